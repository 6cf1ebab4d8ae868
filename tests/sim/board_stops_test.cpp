// How a run ends: halt loops, faults, the instruction budget, kernel entry;
// and what is seen on the way (watched instructions in code written at run
// time, the stack low-water mark).
#include <gtest/gtest.h>

#include "assemble.h"

namespace sim::test {
namespace {

struct HaltCase {
  const char* name;
  const char* loop;  // at label "here", 8 bytes after the entry
};

void PrintTo(const HaltCase& c, std::ostream* os) { *os << c.name; }

class BoardHalt : public ::testing::TestWithParam<HaltCase> {};

TEST_P(BoardHalt, BranchToItselfIsAHaltAtTheLoop) {
  const Result r = boot(program(std::string("  nop\n  nop\nhere: ") + GetParam().loop + "\n  nop\n"));
  EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(r.stop_pc, default_load_address + 8);
  EXPECT_TRUE(r.fault.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardHalt,
                         ::testing::Values(HaltCase{"b", "b here"}, HaltCase{"beq_zero", "beq $zero, $zero, here"},
                                           HaltCase{"beq_same_reg", "beq $t3, $t3, here"},
                                           HaltCase{"bgez_zero", "bgez $zero, here"}, HaltCase{"j", "j here"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
  const char* name;
  const char* code;
  const char* reason;
  std::uint32_t address;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class BoardFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BoardFault, StopsWithTheAddressAndAReason) {
  Config config;
  config.max_instructions = 1000;
  const Result r = boot(program(GetParam().code), config);
  EXPECT_EQ(r.outcome, Outcome::fault);
  EXPECT_NE(r.fault.find(GetParam().reason), std::string::npos) << r.fault;
  EXPECT_EQ(r.fault.find('\n'), std::string::npos);
  EXPECT_EQ(r.fault_address, GetParam().address);
  EXPECT_LE(r.instructions, 1000u);
  EXPECT_EQ(r.hang, std::string(GetParam().name) == "budget");
}

// The default budget runs the largest legal boot, a block at the copy limit
// (about 5.1e9 instructions), with room to spare.
TEST(BoardBudget, TheDefaultRunsBeyondTheLargestBoot) {
  const Result r = boot(program(R"(
  li $t0, 11000000
loop:
  .rept 498
  nop
  .endr
  addiu $t0, -1
  bnez $t0, loop
  nop
  b .
  nop
)"));
  EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_GT(r.instructions, 5'500'000'000u);
}

// Each address of a watched instruction costs a code hook; code that runs
// more of them than the board keeps stops with a fault, not a growing board.
TEST(BoardDiscovery, TooManyWatchedInstructionsAreAFault) {
  Config config;
  config.limits.watched_instructions = 4;
  const Result r = boot(program("  nop\n  sync\n  sync\n  sync\n  sync\n  sync\n  b .\n  nop"), config);
  EXPECT_EQ(r.outcome, Outcome::fault);
  EXPECT_NE(r.fault.find("more than 4 distinct CP0 move, CACHE, SYNC and halt-loop addresses"), std::string::npos)
      << r.fault;
  EXPECT_EQ(r.fault_address, 0x80060014u) << "the fifth SYNC";
  EXPECT_EQ(boot(program("  nop\n  sync\n  sync\n  sync\n  b .\n  nop"), config).outcome, Outcome::halted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardFault,
    ::testing::Values(
        FaultCase{"read_past_ram", "li $t0, 0x84000000\n lw $t1, 0($t0)\n b .\n nop", "unmapped read", 0x84000000},
        FaultCase{"write_past_ram", "li $t0, 0x84000010\n sw $t1, 0($t0)\n b .\n nop", "unmapped write",
                  0x84000010},
        FaultCase{"write_kseg2", "li $t0, 0xc0000000\n sw $t1, 0($t0)\n b .\n nop", "", 0xc0000000},
        FaultCase{"jump_past_ram", "li $t0, 0x84000000\n jr $t0\n nop", "unmapped fetch", 0x84000000},
        FaultCase{"budget", "loop: addiu $t0, $t0, 1\n b loop\n nop", "instruction budget of 1000", 0x80060000},
        FaultCase{"break", "nop\n break\n nop", "breakpoint", 0x80060000},
        FaultCase{"unaligned_load", "li $t0, 0x80100001\n lw $t1, 0($t0)\n b .\n nop", "address error", 0x80060000},
        FaultCase{"reserved_instruction", ".word 0xfc000000\n b .\n nop", "reserved instruction", 0x80060000}),
    [](const auto& info) { return std::string(info.param.name); });

// Code copied at run time is scanned when it first runs and again after it
// is overwritten: CP0 writes, CACHE and the halt inside it are all seen.
TEST(BoardDiscovery, WatchedInstructionsInCodeWrittenAtRunTimeAreSeen) {
  const Result r = boot(program(R"(
  li $s0, 0x80100000
  la $a0, first
  jal install
  nop
  jalr $s0
  nop
  la $a0, second
  jal install
  nop
  jr $s0
  nop
install:
  li $t3, 4
  move $t1, $s0
copy: lw $t2, 0($a0)
  sw $t2, 0($t1)
  addiu $a0, $a0, 4
  addiu $t3, $t3, -1
  bnez $t3, copy
  addiu $t1, $t1, 4
  cache 0x15, 0($s0)
  cache 0x10, 0($s0)
  jr $ra
  sync
first:
  li $t5, 0x1111
  jr $ra
  nop
  nop
second:
  li $t5, 0x2222
  mtc0 $t5, $11
  b .
  nop
)"));
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_EQ(r.stop_pc, 0x80100008u);
  ASSERT_EQ(r.cp0_writes.size(), 1u);
  EXPECT_EQ(r.cp0_writes[0].name, "Compare");
  EXPECT_EQ(r.cp0_writes[0].value, 0x2222u);
  EXPECT_EQ(r.cp0_writes[0].pc, 0x80100004u);
  EXPECT_EQ(r.cache_counts.d_wbinv, 2u);
  EXPECT_EQ(r.cache_counts.sync, 2u);
}

// A loader at the link address jumping to the kernel load address.
const char* const enter_kernel = R"(
  li $t9, 0x80060000
  jr $t9
  nop
)";
const char* const kernel = R"(
  lui $t0, 0xb802
  li $t1, 0x4b
  sw $t1, 0($t0)
  li $a0, 5
  b .
  nop
)";

TEST(BoardKernelEntry, ArrivalFromTheLinkAddressIsKernelEntry) {
  Config config;
  config.firmware.gpr[5] = 0xA1A1A1A1;
  Board board(config);
  board.load(program(enter_kernel, default_loader_base));
  board.write_memory(default_kernel_entry, assemble(kernel, default_kernel_entry));
  const Result r = board.run();
  ASSERT_EQ(r.outcome, Outcome::kernel_entered) << r.fault;
  ASSERT_TRUE(r.kernel_entry.has_value());
  EXPECT_EQ(r.kernel_entry->pc, default_kernel_entry);
  EXPECT_EQ(r.kernel_entry->get("t9"), default_kernel_entry);
  EXPECT_EQ(r.kernel_entry->get("a1"), 0xA1A1A1A1u);
  EXPECT_EQ(r.kernel_entry->get("a0"), config.firmware.gpr[4]);
  EXPECT_TRUE(r.console.empty());  // the kernel did not run
  EXPECT_FALSE(r.kernel_run.has_value());
}

TEST(BoardKernelEntry, RunKernelAppendsItsOutputAndKeepsTheEntryRegisters) {
  Config config;
  config.run_kernel = true;
  Board board(config);
  board.load(program(enter_kernel, default_loader_base));
  board.write_memory(default_kernel_entry, assemble(kernel, default_kernel_entry));
  const Result r = board.run();
  ASSERT_EQ(r.outcome, Outcome::kernel_entered) << r.fault;
  EXPECT_EQ(r.kernel_run, Outcome::halted);
  EXPECT_EQ(r.console, "K");
  EXPECT_EQ(r.kernel_entry->get("a0"), config.firmware.gpr[4]);
  EXPECT_EQ(r.at_stop.get("a0"), 5u);
  EXPECT_EQ(r.stop_pc, default_kernel_entry + 16);
  EXPECT_EQ(r.loader_instructions, 3u);  // lui, jr and its delay slot
  EXPECT_EQ(r.kernel_instructions(), r.instructions - 3);
  EXPECT_GE(r.kernel_instructions(), 5u);
}

TEST(BoardKernelEntry, ReachingTheLoadAddressFromBelowTheLinkAddressIsNot) {
  // Runs at the load address and branches back to its own first byte once.
  const Result r = boot(program(R"(
  bnez $s7, again
  li $s7, 0
  li $t9, 0x80060000
  li $s7, 1
  jr $t9
  nop
again:
  b .
  nop
)"));
  EXPECT_EQ(r.outcome, Outcome::halted) << r.fault;
  EXPECT_FALSE(r.kernel_entry.has_value());
}

TEST(BoardStack, LowWaterMarkIsTheLowestWriteInTheWatchedRange) {
  Config config;
  config.stack_watch = StackWatch{0x81ccc420, 0x81cce420};
  const Result r = boot(program(R"(
  li $sp, 0x81cce410
  sw $ra, -4($sp)
  sw $ra, -0x104($sp)
  sb $ra, -0x103($sp)
  li $t0, 0x81ccc400
  sw $ra, 0($t0)
  sw $ra, 0x1c($t0)
  sw $ra, 0x10($sp)
  b .
  nop
)", default_loader_base), config);
  ASSERT_EQ(r.outcome, Outcome::halted) << r.fault;
  ASSERT_TRUE(r.stack_low_water.has_value());
  EXPECT_EQ(*r.stack_low_water, 0x81cce410u - 0x104);
  EXPECT_FALSE(boot(program("b .\n nop"), config).stack_low_water.has_value());
}

}  // namespace
}  // namespace sim::test
