// Write watch: stores to RAM outside the allowed ranges are counted, by
// physical address, with the first one's address and pc; the run goes on.
#include <gtest/gtest.h>

#include <cstdio>

#include "assemble.h"

namespace sim::test {
namespace {

// Boots small generated programs under a watch on RAM writes and checks which stores the run
// reports as outside the allowed ranges. The parameterised test builds one program around each
// case's store and boots it with the ranges from watching(); the run must still halt, since a
// stray store is counted without stopping it. The later tests cover several strays in one run, a
// run without ranges, and ranges that the board refuses.
struct StoreCase {
  const char* name;
  const char* store;  // "sw", "sh" or "sb"
  std::uint32_t address;
  bool outside;
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

// One range given through kseg0 with an end that is not word-aligned, one
// through kseg1.
Config watching() {
  Config config;
  // Ends are exclusive: 0x80100101 is the last byte the first range allows, so a word stored at
  // 0x80100100 runs two bytes past it and counts as outside.
  config.allowed_writes = {{0x80100000u, 0x80100102u}, {0xA0300000u, 0xA0300010u}};
  return config;
}

class BoardWriteWatch : public ::testing::TestWithParam<StoreCase> {};

TEST_P(BoardWriteWatch, StoreIsJudgedByItsPhysicalBytes) {
  const StoreCase& c = GetParam();
  char source[160];
  // lui/ori always take two words, so the store sits at entry + 8.
  std::snprintf(source, sizeof source, "  lui $t0, 0x%04x\n  ori $t0, $t0, 0x%04x\n  %s $t1, 0($t0)\n  b .\n  nop\n",
                c.address >> 16, c.address & 0xFFFF, c.store);
  const Result r = boot(program(source), watching());
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(r.writes_outside, c.outside ? 1u : 0u);
  ASSERT_EQ(r.first_write_outside.has_value(), c.outside);
  if (c.outside) {
    // The address comes back as the program used it: a stray through kseg1 gives 0xA0200000 here,
    // not the physical 0x00200000.
    EXPECT_EQ(r.first_write_outside->address, c.address);
    EXPECT_EQ(r.first_write_outside->pc, default_load_address + 8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardWriteWatch,
    ::testing::Values(StoreCase{"kseg0_inside", "sw", 0x80100000u, false},
                      StoreCase{"kseg1_alias_inside", "sw", 0xA0100004u, false},
                      StoreCase{"kseg0_alias_of_a_kseg1_range", "sw", 0x8030000Cu, false},
                      StoreCase{"last_byte", "sb", 0x80100101u, false},
                      StoreCase{"byte_at_the_end", "sb", 0x80100102u, true},
                      StoreCase{"word_over_the_end", "sw", 0x80100100u, true},
                      StoreCase{"half_just_below", "sh", 0x800FFFFEu, true},
                      StoreCase{"kseg1_alias_outside", "sw", 0xA0200000u, true},
                      StoreCase{"kseg1_just_past_a_range", "sw", 0xA0300010u, true},
                      StoreCase{"uart_is_not_ram", "sw", uart_address + uart_thr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardWriteWatchRun, EveryStrayStoreCountsAndTheFirstIsKept) {
  const std::string source = R"(
  li $t0, 0x80100000
  li $t2, 0xa0200000
  sw $t1, 0($t0)
  sw $t1, 8($t2)
  sw $t1, 4($t0)
  sb $t1, 0($t2)
  sh $t1, 0x200($t0)
  b .
  nop
)";
  const Result watched = boot(program(source), watching());
  ASSERT_EQ(watched.outcome, Outcome::halted) << watched.fault;
  // The strays are the word at 0xA0200008, the byte at 0xA0200000 and the half at 0x80100200; the
  // words at 0x80100000 and 0x80100004 are allowed.
  EXPECT_EQ(watched.writes_outside, 3u);
  ASSERT_TRUE(watched.first_write_outside.has_value());
  EXPECT_EQ(watched.first_write_outside->address, 0xA0200008u);
  EXPECT_EQ(watched.first_write_outside->size, 4u);
  // Both li values have a zero low half and take one instruction each, so the first stray is the
  // fourth instruction, at 3 * 4 bytes.
  EXPECT_EQ(watched.first_write_outside->pc, default_load_address + 12);

  // Without the ranges of watching() the same stores run and none is counted.
  const Result unwatched = boot(program(source));
  EXPECT_EQ(unwatched.writes_outside, 0u);
  EXPECT_FALSE(unwatched.first_write_outside.has_value());
}

TEST(BoardWriteWatchRun, RangesOutsideKseg01OrReversedAreRefused) {
  Config config;
  config.allowed_writes = {{0x00100000u, 0x00200000u}};
  EXPECT_THROW(Board{config}, std::invalid_argument);
  config.allowed_writes = {{0x80200000u, 0x80100000u}};
  EXPECT_THROW(Board{config}, std::invalid_argument);
}

}  // namespace
}  // namespace sim::test
