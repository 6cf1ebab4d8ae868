// The cache model: code written by stores must be written back from the data
// cache and dropped from the instruction cache before it is fetched.
#include <gtest/gtest.h>

#include "assemble.h"

namespace sim::test {
namespace {

// Copies `count` words of `routine` to the address in $s0, runs `maintenance`,
// then calls the copy; the routine sets v0 and returns.
std::string copy_and_call(std::uint32_t dest, const std::string& maintenance, int count = 4) {
  char head[64];
  std::snprintf(head, sizeof head, "  li $s0, 0x%08x\n  li $t3, %d\n", dest, count);
  return std::string(head) + R"(
  la $t0, routine
  move $t1, $s0
copy: lw $t2, 0($t0)
  sw $t2, 0($t1)
  addiu $t0, $t0, 4
  addiu $t3, $t3, -1
  bnez $t3, copy
  addiu $t1, $t1, 4
)" + maintenance + R"(
  jalr $s0
  nop
halt: b halt
  nop
routine:
  nop
  nop
  jr $ra
  li $v0, 0x77
)";
}

struct CacheCase {
  const char* name;
  std::uint32_t dest;
  const char* maintenance;
  int words;
  const char* fault;           // nullptr: runs through
  std::uint32_t fault_line;
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class BoardCacheModel : public ::testing::TestWithParam<CacheCase> {};

TEST_P(BoardCacheModel, FetchFromAnUnmaintainedLineIsAFault) {
  const CacheCase& c = GetParam();
  const Result r = boot(program(copy_and_call(c.dest, c.maintenance, c.words)));
  if (c.fault == nullptr) {
    EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;
    EXPECT_EQ(r.at_stop.get("v0"), 0x77u);
  } else {
    EXPECT_EQ(r.outcome, Outcome::fault);
    EXPECT_NE(r.fault.find(c.fault), std::string::npos) << r.fault;
    EXPECT_EQ(r.fault_address, c.fault_line);
    EXPECT_NE(r.at_stop.get("v0"), 0x77u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardCacheModel,
    ::testing::Values(
        CacheCase{"no_maintenance", 0x80100000, "", 4, "dirty in the data cache", 0x80100000},
        CacheCase{"writeback_only", 0x80100000, "cache 0x15, 0($s0)\n sync", 4, "stale in the instruction cache",
                  0x80100000},
        CacheCase{"invalidate_only", 0x80100000, "cache 0x10, 0($s0)", 4, "dirty in the data cache", 0x80100000},
        CacheCase{"both", 0x80100000, "cache 0x15, 0($s0)\n cache 0x10, 0($s0)\n sync", 4, nullptr, 0},
        // The op works on the line holding its address, wherever in the line.
        CacheCase{"both_by_last_byte", 0x80100000, "cache 0x15, 31($s0)\n cache 0x10, 31($s0)", 4, nullptr, 0},
        // Copied over two lines, only the first maintained: the second faults
        // when the routine runs into it.
        CacheCase{"second_line_missed", 0x80100018, "cache 0x15, 0($s0)\n cache 0x10, 0($s0)", 4,
                  "dirty in the data cache", 0x80100020},
        // Stores through kseg1 bypass the data cache; an uncached fetch
        // reads memory, so nothing is stale for it.
        CacheCase{"uncached_store_and_fetch", 0xA0100000, "", 4, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardCacheOps, EveryOpIsRecordedWithItsLineAndCounted) {
  const Result r = boot(program(R"(
  li $t0, 0x80200004
  li $t1, 3
loop: cache 0x15, 0($t0)
  cache 0x10, 0($t0)
  addiu $t1, $t1, -1
  bnez $t1, loop
  addiu $t0, $t0, 32
  sync
  cache 0x01, 0($t0)
halt: b halt
  nop
)"));
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(r.cache_counts.d_wbinv, 3u);
  EXPECT_EQ(r.cache_counts.i_inv, 3u);
  EXPECT_EQ(r.cache_counts.sync, 1u);
  EXPECT_EQ(r.cache_counts.other, 1u);
  using K = CacheOp::Kind;
  const std::vector<std::pair<K, std::uint32_t>> expected = {
      {K::d_wbinv, 0x80200000}, {K::i_inv, 0x80200000}, {K::d_wbinv, 0x80200020}, {K::i_inv, 0x80200020},
      {K::d_wbinv, 0x80200040}, {K::i_inv, 0x80200040}, {K::sync, 0},            {K::other, 0x80200060}};
  ASSERT_EQ(r.cache_ops.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.cache_ops[i].kind, expected[i].first) << i;
    EXPECT_EQ(r.cache_ops[i].line, expected[i].second) << i;
  }
  EXPECT_EQ(r.cache_ops[7].op, 0x01u);
}

TEST(BoardCacheOps, UncleanLinesAreVisibleAfterTheRun) {
  Board board;
  board.load(program(R"(
  li $t0, 0x80300000
  sw $t0, 0($t0)
  sw $t0, 0x40($t0)
  cache 0x15, 0x40($t0)
  cache 0x10, 0x40($t0)
halt: b halt
  nop
)"));
  const Result r = board.run();
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(board.unclean_lines(0x80300000, 0x60), 1u);
  EXPECT_EQ(board.unclean_lines(0x80300040, 0x20), 0u);
  EXPECT_EQ(board.read_word(0x80300040), 0x80300000u);
}

}  // namespace
}  // namespace sim::test
