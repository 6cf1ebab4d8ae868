// Read watch: the loads that touch the watched physical bytes are recorded in
// order, through either segment, and no other load is.
#include <gtest/gtest.h>

#include "assemble.h"

namespace sim::test {
namespace {

// The range [+3, +0x26) of a line: loads inside it, loads that reach into it
// from either side, a kseg1 alias, and loads that miss it.
TEST(BoardReadWatch, RecordsTheLoadsThatTouchTheRangeInOrder) {
  const std::string source = R"(
  li $t0, 0x80100000
  li $t2, 0xa0100000
  lbu $t1, 4($t0)
  lw $t1, 0x10($t0)
  lbu $t1, 3($t0)
  lhu $t1, 0x20($t2)
  lw $t1, 0x40($t0)
  lw $t1, -4($t0)
  lbu $t1, 2($t0)
  lw $t1, 0($t0)
  lw $t1, 0x24($t0)
  lbu $t1, 0x26($t0)
  b .
  nop
)";
  Config config;
  config.read_watch = AddressRange{0x80100003u, 0x80100026u};
  const Result r = boot(program(source), config);
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {0x80100004u, 1}, {0x80100010u, 4}, {0x80100003u, 1}, {0xA0100020u, 2}, {0x80100000u, 4}, {0x80100024u, 4}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (const DataRead& read : r.watched_reads) seen.emplace_back(read.address, read.size);
  EXPECT_EQ(seen, expected);
}

TEST(BoardReadWatch, OffByDefault) {
  const Result r = boot(program("  li $t0, 0x80100000\n  lw $t1, 0($t0)\n  b .\n  nop\n"));
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_TRUE(r.watched_reads.empty());
}

}  // namespace
}  // namespace sim::test
