// The console UART: what goes on the line, the order of accesses, busy
// transmitter, and every access the loader must never make.
#include <gtest/gtest.h>

#include "assemble.h"

namespace sim::test {
namespace {

using Kind = UartAccess::Kind;

// Sends each word of `words` through the THR after waiting for THRE, then halts.
const char* const send_three = R"(
  lui $t0, 0xb802
  la $t2, words
  li $t3, 3
next:
wait: lw $t1, 0x14($t0)
  andi $t1, $t1, 0x20
  beqz $t1, wait
  nop
  lw $t4, 0($t2)
  sw $t4, 0($t0)
  addiu $t3, $t3, -1
  bnez $t3, next
  addiu $t2, $t2, 4
halt: b halt
  nop
words: .word 0x48, 0x0a, 0xffffff80
)";

TEST(BoardUart, SendsBitsZeroToSevenOfEachThrWriteInOrder) {
  const Result r = boot(program(send_three));
  EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(r.console, std::string("H\n\x80"));
  const std::vector<UartAccess> expected = {
      {Kind::read, 0x14, 0x60}, {Kind::write, 0x00, 0x48},       {Kind::read, 0x14, 0x60},
      {Kind::write, 0x00, 0x0a}, {Kind::read, 0x14, 0x60}, {Kind::write, 0x00, 0xffffff80}};
  EXPECT_EQ(r.uart, expected);
}

TEST(BoardUart, BusyTransmitterShowsThreClearForTheFirstReads) {
  Config config;
  config.uart_busy_reads = 3;
  const Result r = boot(program(send_three), config);
  EXPECT_EQ(r.console, std::string("H\n\x80"));
  ASSERT_GE(r.uart.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.uart[i], (UartAccess{Kind::read, 0x14, 0x00})) << i;
  EXPECT_EQ(r.uart[3], (UartAccess{Kind::read, 0x14, 0x60}));
  EXPECT_EQ(r.uart[4], (UartAccess{Kind::write, 0x00, 0x48}));
  EXPECT_EQ(r.uart.size(), 9u);
}

TEST(BoardUart, ConsoleSinkSeesEachByteAsSent) {
  std::string seen;
  Config config;
  config.console_sink = [&](std::uint8_t b) { seen.push_back(static_cast<char>(b)); };
  const Result r = boot(program(send_three), config);
  EXPECT_EQ(seen, r.console);
}

struct BadAccess {
  const char* name;
  const char* instruction;  // with $t0 = the UART base through kseg1, $t1 = 0x41
  std::uint32_t address;
  const char* reason;
};

void PrintTo(const BadAccess& c, std::ostream* os) { *os << c.name; }

class BoardUartFault : public ::testing::TestWithParam<BadAccess> {};

TEST_P(BoardUartFault, IsAFaultAtTheRegisterAddress) {
  const BadAccess& c = GetParam();
  const Result r = boot(program(std::string(R"(
  lui $t0, 0xb802
  li $t1, 0x41
  )") + c.instruction + R"(
  nop
halt: b halt
  nop
)"));
  EXPECT_EQ(r.outcome, Outcome::fault);
  EXPECT_NE(r.fault.find(c.reason), std::string::npos) << r.fault;
  EXPECT_EQ(r.fault_address, c.address);
  EXPECT_TRUE(r.console.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardUartFault,
    ::testing::Values(BadAccess{"byte_write_thr", "sb $t1, 0($t0)", 0xB8020000, "1-byte write"},
                      BadAccess{"byte_write_thr_lane3", "sb $t1, 3($t0)", 0xB8020003, "1-byte write"},
                      BadAccess{"half_read_lsr", "lhu $t2, 0x14($t0)", 0xB8020014, "2-byte read"},
                      BadAccess{"read_thr", "lw $t2, 0($t0)", 0xB8020000, "only the line status register"},
                      BadAccess{"read_ier", "lw $t2, 4($t0)", 0xB8020004, "only the line status register"},
                      BadAccess{"write_lsr", "sw $t1, 0x14($t0)", 0xB8020014, "only the transmit holding"},
                      BadAccess{"write_lcr", "sw $t1, 0x0c($t0)", 0xB802000C, "only the transmit holding"},
                      BadAccess{"cached_write", "lui $t0, 0x9802\n sw $t1, 0($t0)", 0x98020000, "cached segment"},
                      BadAccess{"cached_read", "lui $t0, 0x9802\n lw $t1, 0x14($t0)", 0x98020014,
                                "cached segment"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::test
