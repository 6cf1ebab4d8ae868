// The per-range instruction profile: every executed instruction counted in
// the range it lies in, also where a block spans several ranges or is cut
// short by the board's own MFC0 of Config.
#include <gtest/gtest.h>

#include "assemble.h"

namespace sim::test {
namespace {

TEST(BoardProfile, CountsEachInstructionInItsRangeOnce) {
  Config config;
  config.profile = {{0x80060004u, 0x80060010u}, {0x80060010u, 0x80060018u}, {0x80060018u, 0x80060024u}};
  const Result r = boot(program(R"(
  li $t0, 5
loop:
  addiu $t0, $t0, -1
  bne $t0, $zero, loop
  nop
  mfc0 $t1, $16
  nop
  nop
halt: b halt
  nop
)"),
                        config);
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(r.instructions, 21u);
  // The loop five times; the Config read and the nop after it, which runs
  // again in a new block; the rest up to the halt. The li lies in no range.
  EXPECT_EQ(r.profile, (std::vector<std::uint64_t>{15, 2, 3}));
}

TEST(BoardProfile, RangesMustBeSortedAndDisjoint) {
  for (const auto& ranges : std::vector<std::vector<ProfileRange>>{
           {{0x80060010u, 0x80060020u}, {0x80060000u, 0x80060008u}},
           {{0x80060000u, 0x80060010u}, {0x8006000cu, 0x80060020u}},
           {{0x80060000u, 0x80060000u}}}) {
    Config config;
    config.profile = ranges;
    EXPECT_THROW(Board{config}, std::invalid_argument);
  }
}

}  // namespace
}  // namespace sim::test
