// Coprocessor 0 as the boot firmware leaves it and as the loader's start-up
// sequence changes it; registers at a stop.
#include <gtest/gtest.h>

#include "assemble.h"

namespace sim::test {
namespace {

// The start-up sequence: clear the watch and cause registers, fix Status and
// Config, zero Count and Compare; s0..s3 keep what MFC0 read before and after.
const char* const cp0_setup = R"(
  mtc0 $zero, $18
  mtc0 $zero, $19
  mtc0 $zero, $13
  mfc0 $s0, $12
  li $t1, 0x1000001f
  or $t0, $s0, $t1
  xori $t0, $t0, 0x1f
  mtc0 $t0, $12
  ehb
  mfc0 $s1, $16
  li $t1, -8
  and $t0, $s1, $t1
  ori $t0, $t0, 3
  mtc0 $t0, $16
  nop
  mtc0 $zero, $9
  mtc0 $zero, $11
  ehb
  mfc0 $s2, $12
  mfc0 $s3, $16
halt: b halt
  nop
)";

struct Cp0Case {
  const char* name;
  std::uint32_t status, config;
  std::uint32_t status_written, config_written;
};

void PrintTo(const Cp0Case& c, std::ostream* os) { *os << c.name; }

class BoardCp0 : public ::testing::TestWithParam<Cp0Case> {};

TEST_P(BoardCp0, MfcReadsTheChosenValuesAndEveryMtcIsLoggedInOrder) {
  const Cp0Case& c = GetParam();
  Config config;
  config.status = c.status;
  config.config = c.config;
  const Result r = boot(program(cp0_setup), config);
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(r.at_stop.get("s0"), c.status);
  EXPECT_EQ(r.at_stop.get("s1"), c.config);
  EXPECT_EQ(r.at_stop.get("s2"), c.status_written);  // the write took effect
  EXPECT_EQ(r.at_stop.get("s3"), c.config_written);

  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"WatchLo", 0}, {"WatchHi", 0},  {"Cause", 0}, {"Status", c.status_written}, {"Config", c.config_written},
      {"Count", 0},   {"Compare", 0}};
  ASSERT_EQ(r.cp0_writes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.cp0_writes[i].name, expected[i].first) << i;
    EXPECT_EQ(r.cp0_writes[i].value, expected[i].second) << i;
    EXPECT_EQ(r.cp0_writes[i].sel, 0u);
  }
  EXPECT_EQ(r.cp0_writes[3].pc, default_load_address + 8 * 4);  // li of 0x1000001f is two instructions
  ASSERT_EQ(r.cp0_reads.size(), 4u);
  EXPECT_EQ(r.cp0_reads[1].name, "Config");
  EXPECT_EQ(r.cp0_reads[1].value, c.config);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardCp0,
    ::testing::Values(Cp0Case{"defaults", Config{}.status, Config{}.config, 0x10400000, 0x80008483},
                      Cp0Case{"mode_bits_set", 0x0040ff17, 0x80008480, 0x1040ff00, 0x80008483},
                      Cp0Case{"k0_already_3", 0x10000000, 0x00000003, 0x10000000, 0x00000003}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardCp0, SkippedConfigReadIsCountedOnce) {
  // An MFC0 of Config is done by the board: the instructions after it in the
  // same block must not be counted twice.
  const Result r = boot(program(R"(
  nop
  mfc0 $t0, $16
  nop
  nop
  nop
halt: b halt
  nop
)"));
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(r.at_stop.get("t0"), Config{}.config);
  EXPECT_EQ(r.instructions, 7u);
}

TEST(BoardRegisters, FirmwareValuesReachTheProgramAndTheStopShowsAll) {
  Config config;
  config.firmware.gpr[4] = 0x11111111;
  config.firmware.gpr[7] = 0x44444444;
  const Result r = boot(program(R"(
  li $t0, 0x12345678
  move $v0, $a3
  mthi $a0
halt: b halt
  nop
)"), config);
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(r.stop_pc, default_load_address + 16);
  EXPECT_EQ(r.at_stop.pc, r.stop_pc);
  EXPECT_EQ(r.at_stop.get("t0"), 0x12345678u);
  EXPECT_EQ(r.at_stop.get("v0"), 0x44444444u);
  EXPECT_EQ(r.at_stop.get("hi"), 0x11111111u);
  EXPECT_EQ(r.at_stop.get("lo"), config.firmware.lo);
  // Every register the program did not touch holds the firmware's value, and
  // those values are all distinct.
  for (std::uint32_t i = 1; i < 32; ++i) {
    if (i == 8 || i == 2 || i == 1) continue;  // t0, v0, and at (used by li)
    EXPECT_EQ(r.at_stop.gpr[i], config.firmware.gpr[i]) << gpr_names()[i];
    for (std::uint32_t j = 1; j < i; ++j) EXPECT_NE(config.firmware.gpr[i], config.firmware.gpr[j]);
  }
  EXPECT_EQ(r.at_stop.get("s8"), r.at_stop.get("fp"));
  EXPECT_THROW(r.at_stop.get("x9"), std::out_of_range);
}

}  // namespace
}  // namespace sim::test
