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
  // Each character costs one status read, whose 0x60 includes the 0x20 bit the program waits for,
  // and one write. The record keeps the whole stored word: 0xffffff80 here, though only 0x80 goes
  // on the line.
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
  // Stops the test before the indexing below could run past the end.
  ASSERT_GE(r.uart.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.uart[i], (UartAccess{Kind::read, 0x14, 0x00})) << i;
  EXPECT_EQ(r.uart[3], (UartAccess{Kind::read, 0x14, 0x60}));
  EXPECT_EQ(r.uart[4], (UartAccess{Kind::write, 0x00, 0x48}));
  // Three busy reads plus the usual six accesses: the transmitter is busy only at the start, not
  // again after each byte.
  EXPECT_EQ(r.uart.size(), 9u);
}

TEST(BoardUart, ConsoleSinkSeesEachByteAsSent) {
  std::string seen;
  Config config;
  // The sink holds a reference to `seen`, which must outlive the run.
  config.console_sink = [&](std::uint8_t b) { seen.push_back(static_cast<char>(b)); };
  const Result r = boot(program(send_three), config);
  EXPECT_EQ(seen, r.console);
}

// Past its limit a recording keeps counting: the first entries stay, the
// rest are counted as dropped, and the counts and cache line range stay whole.
TEST(BoardRecordings, KeepTheFirstEntriesAndCountTheRest) {
  Config config;
  config.limits.console_bytes = 2;
  config.limits.uart_accesses = 4;
  config.limits.cp0_accesses = 1;
  config.limits.cache_ops = 2;
  std::string seen;
  config.console_sink = [&](std::uint8_t b) { seen.push_back(static_cast<char>(b)); };
  // These instructions come first because send_three ends in a halt loop. They make four cache
  // operations, two CP0 writes and two CP0 reads, each more than its limit above.
  const Result r = boot(program(std::string(R"(
  li $t5, 0x80100000
  cache 0x15, 0($t5)
  sync
  cache 0x10, 0x20($t5)
  cache 0x15, 0x40($t5)
  mtc0 $zero, $11
  mtc0 $zero, $9
  mfc0 $t6, $12
  mfc0 $t6, $16
)") + send_three), config);
  EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(seen, std::string("H\n\x80")) << "the console sink sees every byte";
  EXPECT_EQ(r.console, "H\n");
  EXPECT_EQ(r.dropped.console_bytes, 1u);
  const std::vector<UartAccess> first = {
      {Kind::read, 0x14, 0x60}, {Kind::write, 0x00, 0x48}, {Kind::read, 0x14, 0x60}, {Kind::write, 0x00, 0x0a}};
  EXPECT_EQ(r.uart, first);
  // The program makes six accesses, a read and a write for each of three bytes; four are kept.
  EXPECT_EQ(r.dropped.uart_accesses, 2u);
  ASSERT_EQ(r.cp0_writes.size(), 1u);
  EXPECT_EQ(r.cp0_writes[0].name, "Compare");
  EXPECT_EQ(r.dropped.cp0_writes, 1u);
  ASSERT_EQ(r.cp0_reads.size(), 1u);
  EXPECT_EQ(r.cp0_reads[0].name, "Status");
  EXPECT_EQ(r.dropped.cp0_reads, 1u);
  ASSERT_EQ(r.cache_ops.size(), 2u);
  // SYNC takes a place in the same list as the CACHE operations, so it fills the second and last
  // entry.
  EXPECT_EQ(r.cache_ops[1].kind, CacheOp::Kind::sync);
  EXPECT_EQ(r.dropped.cache_ops, 2u);
  EXPECT_EQ(r.cache_counts.d_wbinv, 2u);
  EXPECT_EQ(r.cache_counts.i_inv, 1u);
  EXPECT_EQ(r.cache_counts.sync, 1u);
  // The last line comes from an operation that was dropped from the list, so the range must be
  // updated before the limit applies or apart from it. SYNC names no line and must not pull the
  // first line down to 0.
  EXPECT_EQ(r.cache_counts.first_line, 0x80100000u);
  EXPECT_EQ(r.cache_counts.last_line, 0x80100040u);
  EXPECT_TRUE(r.dropped.any());
  EXPECT_FALSE(boot(program(send_three)).dropped.any());
}

// One access the UART model must refuse. `address` is the virtual address as the program used it,
// with its byte lane and segment, and `reason` need only be a part of the fault text.
struct BadAccess {
  const char* name;
  const char* instruction;  // with $t0 = the UART base through kseg1, $t1 = 0x41
  std::uint32_t address;
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const BadAccess& c, std::ostream* os) { *os << c.name; }

class BoardUartFault : public ::testing::TestWithParam<BadAccess> {};

TEST_P(BoardUartFault, IsAFaultAtTheRegisterAddress) {
  const BadAccess& c = GetParam();
  // The halt loop after the access ends the run if no fault is raised, so a missed fault shows up
  // as a halted outcome.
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
  // A refused write must not put its byte on the line.
  EXPECT_TRUE(r.console.empty());
}

// The cached cases load $t0 again with 0x9802: 0x98020000 in kseg0 and 0xb8020000 in kseg1 are
// both physical 0x18020000, so the register is the same and only the segment is wrong. The lane 3
// case shows that a byte store is refused at any offset tried, with the fault at the exact byte,
// 0xB8020003.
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
