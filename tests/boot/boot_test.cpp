// The linked loader booted on the emulated board: what it prints, what the
// kernel finds at its first instruction, the coprocessor 0 writes, both
// start-up paths, the cache maintenance over the decoded image, and the
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "boot/layout.h"
#include "sample/crc32.h"
#include "sample/image.h"
#include "sim/board.h"
#include "tests/boot/loader_block.h"
#include "tests/fixtures/lzma_writer.h"
#include "tests/model/lzma_model.h"
#include "tools/common/bytes.h"

namespace {

using boot_test::Bytes;
using boot_test::hex8;

constexpr std::uint32_t load_address = layout::kernel_load_address;
constexpr std::uint32_t link_address = layout::link_address;
constexpr std::uint32_t kseg1_load_address = load_address + 0x20000000u;  // the same bytes, uncached

const std::string banner = "\n\r\n\rQuorvel kernel loader for AR7XXX/AR9XXX\n\r";
const std::string notice = "Written by the quorvel developers; quorvel boots compressed kernels.\n\r";
const std::string good_boot = banner + notice + "Decompressing kernel... done!\n\rStarting kernel at 80060000...\n\r\n\r";
const std::string halted = "\n\rSystem halted!\n\r";

const Bytes& sample_kernel() {
  static const Bytes kernel = boot_test::read_file(QUORVEL_SAMPLE_KERNEL);
  return kernel;
}

// The loader around the sample kernel, linked once.
const image::LinkedBlock& sample_block() {
  static const image::LinkedBlock block = boot_test::link(boot_test::compress(sample_kernel()));
  return block;
}

std::uint32_t symbol(const image::LinkedBlock& block, const std::string& name) {
  const auto found = block.symbols.find(name);
  return found == block.symbols.end() ? 0 : found->second;
}

sim::Result boot(const image::LinkedBlock& block, sim::Config config = {}, std::uint32_t at = load_address) {
  return sim::boot(sim::raw_image(block.block, at), config);
}

// Stops at boot_kernel's first instruction, as startup leaves the CPU there.
sim::Config stop_at_boot_kernel(const image::LinkedBlock& block, std::uint32_t run_address) {
  sim::Config config;
  config.kernel_entry = symbol(block, "boot_kernel");
  config.loader_base = run_address;
  return config;
}

// The address that follows startup's BAL and its delay slot, at link_address.
std::uint32_t after_bal(const image::LinkedBlock& block) {
  for (std::uint32_t at = 0; at + 4 <= block.code_bytes; at += 4) {
    const std::uint32_t word = (block.block[at] << 24) | (block.block[at + 1] << 16) | (block.block[at + 2] << 8) |
                               block.block[at + 3];
    if ((word & 0xffff0000u) == 0x04110000u) return link_address + at + 8;
  }
  ADD_FAILURE() << "no BAL in startup";
  return 0;
}

// The cache operations after startup's SYNC (all of them when there is none).
std::vector<sim::CacheOp> kernel_phase(const sim::Result& result) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < result.cache_ops.size(); ++i)
    if (result.cache_ops[i].kind == sim::CacheOp::Kind::sync) from = i + 1;
  return {result.cache_ops.begin() + from, result.cache_ops.end()};
}

// Pairs of data then instruction operation on each line from `first` up to
// `last` in steps of one line, and nothing else.
void expect_line_pairs(const std::vector<sim::CacheOp>& ops, std::uint32_t first, std::uint32_t last) {
  const std::uint32_t lines = (last - first) / 32 + 1;
  ASSERT_EQ(ops.size(), 2u * lines);
  for (std::uint32_t i = 0; i < lines; ++i) {
    const std::uint32_t line = first + 32 * i;
    ASSERT_EQ(ops[2 * i].kind, sim::CacheOp::Kind::d_wbinv) << "line " << hex8(line);
    ASSERT_EQ(ops[2 * i].line, line);
    ASSERT_EQ(ops[2 * i + 1].kind, sim::CacheOp::Kind::i_inv) << "line " << hex8(line);
    ASSERT_EQ(ops[2 * i + 1].line, line);
  }
}

sim::Config run_on_into_the_kernel() {
  sim::Config config;
  config.run_kernel = true;
  return config;
}

// Boots `block` from the load address on `board` (configured to run on) into
// the sample kernel, which ends in its halt having reported the firmware's
// arguments and the CRC of `image`, the image it was entered with.
sim::Result boot_into_the_sample_kernel(sim::Board& board, const image::LinkedBlock& block, const Bytes& image) {
  board.load(sim::raw_image(block.block, load_address));
  const sim::Result result = board.run();
  EXPECT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
  EXPECT_EQ(result.kernel_run, sim::Outcome::halted) << result.fault;
  const sim::Registers firmware = sim::default_firmware_registers();
  EXPECT_EQ(result.console, good_boot + "sample kernel: a0=" + hex8(firmware.get("a0")) + " a1=" +
                                hex8(firmware.get("a1")) + " a2=" + hex8(firmware.get("a2")) + " a3=" +
                                hex8(firmware.get("a3")) + "\n\rsample kernel: crc32 " + hex8(sample::crc32(image)) +
                                " over " + std::to_string(image.size()) + " bytes\n\r");
  return result;
}

// One good boot of the sample kernel, shared by the tests that only look.
const sim::Result& good_result() {
  static const sim::Result result = [] {
    sim::Config config;
    config.stack_watch = sim::StackWatch{sample_block().bss_end, sample_block().stack_top};
    return boot(sample_block(), config);
  }();
  return result;
}

TEST(GoodBoot, PrintsTheBannerProgressAndStartMessage) {
  const sim::Result& result = good_result();
  ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
  EXPECT_EQ(result.console, good_boot);
}

TEST(GoodBoot, LeavesTheKernelDecodedAtItsLoadAddress) {
  sim::Board board;
  board.load(sim::raw_image(sample_block().block, load_address));
  const sim::Result result = board.run();
  ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
  EXPECT_EQ(board.read_memory(load_address, static_cast<std::uint32_t>(sample_kernel().size())), sample_kernel());
}

TEST(GoodBoot, EntersTheKernelInTheHandOffState) {
  const sim::Result& result = good_result();
  ASSERT_TRUE(result.kernel_entry.has_value()) << result.fault;
  const sim::Registers& at = *result.kernel_entry;
  const sim::Registers firmware = sim::default_firmware_registers();
  EXPECT_EQ(at.pc, load_address);
  EXPECT_EQ(at.get("t9"), load_address);
  EXPECT_EQ(at.get("sp"), sample_block().stack_top - 16);
  EXPECT_EQ(at.get("ra"), load_address + (after_bal(sample_block()) - link_address)) << "what startup left";
  for (const char* name : {"a0", "a1", "a2", "a3", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "fp", "gp", "k0",
                           "k1"})
    EXPECT_EQ(at.get(name), firmware.get(name)) << name;
}

TEST(GoodBoot, StaysWithinItsStack) {
  const sim::Result& result = good_result();
  ASSERT_TRUE(result.stack_low_water.has_value());
  EXPECT_GE(*result.stack_low_water, sample_block().bss_end);
  EXPECT_LT(*result.stack_low_water, sample_block().stack_top - 16);
}

// The decoding runs between "Decompressing kernel... " and "done!": up to the
// blank the load area still holds the loaded block, from "done!" on the
// kernel. Its lines are clean by the time the start message goes out.
TEST(GoodBoot, DecodesAndCleansTheImageBetweenItsMessages) {
  const Bytes& kernel = sample_kernel();
  const auto size = static_cast<std::uint32_t>(kernel.size());
  sim::Board* running = nullptr;
  struct Snapshot {
    bool kernel_in_place;
    std::uint32_t unclean_lines;
  };
  std::vector<Snapshot> at_byte;  // as each console byte is sent
  sim::Config config;
  config.console_sink = [&](std::uint8_t) {
    at_byte.push_back({running->read_memory(load_address, size) == kernel, running->unclean_lines(load_address, size)});
  };
  sim::Board board(config);
  running = &board;
  board.load(sim::raw_image(sample_block().block, load_address));
  const sim::Result result = board.run();
  ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
  ASSERT_EQ(result.console, good_boot);
  const std::size_t done = good_boot.find("done!");
  const std::size_t start = good_boot.find("Starting");
  ASSERT_EQ(good_boot[done - 1], ' ');
  for (std::size_t i = 0; i < at_byte.size(); ++i) {
    SCOPED_TRACE("console byte " + std::to_string(i));
    EXPECT_EQ(at_byte[i].kernel_in_place, i >= done);
    if (i >= done && i < start) {
      EXPECT_GT(at_byte[i].unclean_lines, 0u);
    }
    if (i >= start) {
      EXPECT_EQ(at_byte[i].unclean_lines, 0u);
    }
  }
}

// At the jump the eight words hold what the boot put there: the cursor on the
// first range-coded byte (the decoding never moves it), the split properties
// with the array at workspace_start, the header's size and the load address.
// The array fills exactly its cells, each an 11-bit probability.
TEST(GoodBoot, LeavesItsStateWordsAndTheProbabilityArrayInPlace) {
  const auto& block = sample_block();
  const std::uint32_t cells = 1846 + (768u << (1 + 2));
  sim::Board board;
  board.load(sim::raw_image(block.block, load_address));
  board.write_memory(block.workspace_start, Bytes(4 * cells + 64, 0xA5));
  const sim::Result result = board.run();
  ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;

  std::vector<std::uint32_t> words;
  for (std::uint32_t at = block.bss_start; at < block.bss_end; at += 4) words.push_back(board.read_word(at));
  const std::vector<std::uint32_t> expected = {block.payload_end - block.payload_start - 13,
                                               block.payload_start + 13,
                                               1,
                                               2,
                                               2,
                                               block.workspace_start,
                                               static_cast<std::uint32_t>(sample_kernel().size()),
                                               load_address};
  EXPECT_EQ(words, expected);

  std::uint32_t out_of_scale = 0;
  for (std::uint32_t i = 0; i < cells; ++i) {
    const std::uint32_t cell = board.read_word(block.workspace_start + 4 * i);
    out_of_scale += cell == 0 || cell >= 0x800;
  }
  EXPECT_EQ(out_of_scale, 0u);
  EXPECT_EQ(board.read_memory(block.workspace_start + 4 * cells, 64), Bytes(64, 0xA5));
}

// sp starts 16 bytes below stack_top; boot_kernel's frame lies below sp, so
// those 16 bytes keep whatever they held.
TEST(GoodBoot, LeavesTheSixteenBytesAboveItsFirstFrameAlone) {
  const auto& block = sample_block();
  sim::Board board;
  board.load(sim::raw_image(block.block, load_address));
  const Bytes pattern = boot_test::noise(16, 23);
  board.write_memory(block.stack_top - 16, pattern);
  const sim::Result result = board.run();
  ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
  EXPECT_EQ(board.read_memory(block.stack_top - 16, 16), pattern);
}

// A holding register that reads busy for the first reads: the loader waits
// it out before its first byte and sends the same bytes, each store between
// two line-status reads that show the register empty.
TEST(GoodBoot, WaitsOutABusyUart) {
  constexpr std::uint32_t busy_reads = 57;
  sim::Config config;
  config.uart_busy_reads = busy_reads;
  const sim::Result result = boot(sample_block(), config);
  ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
  EXPECT_EQ(result.console, good_boot);

  using Kind = sim::UartAccess::Kind;
  const auto reads = [](const sim::Result& r) {
    return std::count_if(r.uart.begin(), r.uart.end(), [](const sim::UartAccess& a) { return a.kind == Kind::read; });
  };
  EXPECT_EQ(reads(result), reads(good_result()) + busy_reads);
  const auto first_store = std::find_if(result.uart.begin(), result.uart.end(),
                                        [](const sim::UartAccess& a) { return a.kind == Kind::write; });
  ASSERT_NE(first_store, result.uart.end());
  EXPECT_EQ(first_store - result.uart.begin(), busy_reads + 1) << "the stores wait for the busy reads";
  for (std::size_t i = 0; i < result.uart.size(); ++i) {
    if (result.uart[i].kind != Kind::write) continue;
    ASSERT_GT(i, 0u);
    ASSERT_LT(i + 1, result.uart.size());
    for (const sim::UartAccess& around : {result.uart[i - 1], result.uart[i + 1]}) {
      EXPECT_EQ(around.kind, Kind::read) << "store " << i;
      EXPECT_NE(around.value & sim::uart_lsr_thre, 0u) << "store " << i;
    }
  }
}

// The deepest chain of calls the loader has: the main routine, the formatted
// print, the format engine with its 256-byte field, its fatal error and the
// counted write. A notice line stretched to a 257-byte literal run (the
// block's strings are patched before the boot) takes that path; its stack
// low-water mark stays inside the 8 KiB stack, and a whole good boot, the
// decoding included, goes no deeper.
TEST(Stack, DeepestUseIsTheFormatEnginesFatalPath) {
  const auto& block = sample_block();
  Bytes patched = block.block;
  const std::string notice_start = notice.substr(0, 10);
  const auto at = std::search(patched.begin() + block.code_bytes, patched.end(), notice_start.begin(),
                              notice_start.end());
  ASSERT_NE(at, patched.end());
  ASSERT_LT(at - patched.begin() + 258, static_cast<std::ptrdiff_t>(patched.size()));
  std::fill(at, at + 257, 'n');
  *(at + 257) = 0;

  sim::Config config;
  config.stack_watch = sim::StackWatch{block.bss_end, block.stack_top};
  const sim::Result result = sim::boot(sim::raw_image(patched, load_address), config);
  ASSERT_EQ(result.outcome, sim::Outcome::halted) << result.fault;
  EXPECT_EQ(result.console, banner + "fatal error in lp_Print!");

  ASSERT_TRUE(result.stack_low_water.has_value());
  ASSERT_TRUE(good_result().stack_low_water.has_value());
  const std::uint32_t depth = block.stack_top - *result.stack_low_water;
  RecordProperty("fatal_path_stack_bytes", static_cast<int>(depth));
  RecordProperty("good_boot_stack_bytes", static_cast<int>(block.stack_top - *good_result().stack_low_water));
  EXPECT_GE(*result.stack_low_water, block.bss_end) << "within the stack";
  EXPECT_GT(depth, 16u + 256u) << "the field lies on the stack";
  EXPECT_LE(*result.stack_low_water, *good_result().stack_low_water) << "a good boot goes no deeper";
}

TEST(GoodBoot, RunsOnIntoTheSampleKernel) {
  sim::Board board(run_on_into_the_kernel());
  boot_into_the_sample_kernel(board, sample_block(), sample_kernel());
}

// The boot arguments reach the kernel untouched whatever their value, from
// either start-up path.
TEST(BootArguments, ReachTheKernelUnchanged) {
  const std::uint32_t patterns[][4] = {{0, 0, 0, 0},
                                       {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu},
                                       {0x00000001u, 0x80000000u, 0x12345678u, 0xdeadbeefu},
                                       {0x81cce410u, 0x80060000u, 0x81800000u, 0x0000ffffu},
                                       {0xa5a5a5a5u, 0x5a5a5a5au, 0xfffffffeu, 0x7fffffffu},
                                       {0x00000003u, 0x00000002u, 0x00000001u, 0x00000000u}};
  for (const auto& args : patterns) {
    for (std::uint32_t run_address : {load_address, kseg1_load_address, link_address}) {
      SCOPED_TRACE(hex8(args[0]) + " " + hex8(args[1]) + " " + hex8(args[2]) + " " + hex8(args[3]) + " from " +
                   hex8(run_address));
      sim::Config config;
      for (int i = 0; i < 4; ++i) config.firmware.gpr[4 + i] = args[i];
      const sim::Result result = boot(sample_block(), config, run_address);
      ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(result.kernel_entry->gpr[4 + i], args[i]) << "a" << i;
    }
  }
}

struct Cp0Case {
  std::uint32_t status, status_written;
  std::uint32_t config, config_written;
};

// Each case: the Status and Config the firmware leaves, and what startup must
// write back. Nothing after startup writes coprocessor 0.
TEST(Coprocessor0, StartupWritesTheKnownStateInOrder) {
  const Cp0Case cases[] = {
      {0x00400004u, 0x10400000u, 0x80008482u, 0x80008483u},  // as reset leaves it; kseg0 uncached
      {0x0000ff03u, 0x1000ff00u, 0x80008483u, 0x80008483u},  // EXL, IE, all interrupt masks; K0 already 3
      {0x10400000u, 0x10400000u, 0x80008487u, 0x80008483u},  // already clean; K0 7
      {0xeffffffeu, 0xffffffe0u, 0xfffffffau, 0xfffffffbu},  // every other bit kept
  };
  for (const Cp0Case& c : cases) {
    SCOPED_TRACE("Status " + hex8(c.status) + " Config " + hex8(c.config));
    sim::Config config;
    config.status = c.status;
    config.config = c.config;
    const sim::Result result = boot(sample_block(), config);
    ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
    std::vector<std::pair<std::string, std::uint32_t>> writes;
    for (const auto& w : result.cp0_writes) writes.emplace_back(w.name, w.value);
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"WatchLo", 0}, {"WatchHi", 0}, {"Cause", 0}, {"Status", c.status_written}, {"Config", c.config_written},
        {"Count", 0},   {"Compare", 0}};
    EXPECT_EQ(writes, expected);
  }
}

// Garbage in the eight words before the boot: startup clears them either way.
void fill_bss_with_garbage(sim::Board& board, const image::LinkedBlock& block) {
  board.write_memory(block.bss_start, boot_test::noise(block.bss_end - block.bss_start, 99));
}

// startup writes only at, t0..t3, ra and sp: everything else reaches
// boot_kernel as the firmware left it, on either path.
void expect_registers_passed_through(const sim::Registers& at) {
  const sim::Registers firmware = sim::default_firmware_registers();
  for (const char* name : {"a0", "a1", "a2", "a3", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "fp", "gp", "k0",
                           "k1", "v0", "v1", "t4", "t5", "t6", "t7", "t8", "t9", "hi", "lo"})
    EXPECT_EQ(at.get(name), firmware.get(name)) << name;
}

// A block whose bss_start, bss_end and stack_top all have bit 15 set: the
// low half of each address is negative as a 16-bit immediate, so a high half
// not paired with its sign-extending low half loads a wrong address.
const image::LinkedBlock& bit15_block() {
  static const image::LinkedBlock block = [] {
    const image::LinkedBlock linked = boot_test::link(boot_test::compress(boot_test::noise(0x7500, 15)));
    for (std::uint32_t address : {linked.bss_start, linked.bss_end, linked.stack_top - 16})
      EXPECT_NE(address & 0x8000u, 0u) << "the layout no longer sets bit 15 of " << hex8(address);
    return linked;
  }();
  return block;
}

struct StartupCase {
  const char* name;
  const image::LinkedBlock& (*block)();
};

const StartupCase startup_cases[] = {{"sample kernel", sample_block}, {"addresses with bit 15 set", bit15_block}};

// The firmware's load address, the same through the uncached segment, and
// another one: the copy starts wherever the block was entered.
TEST(Startup, CopyPathMovesTheBlockAndCleansItsLines) {
  for (const auto& [name, block_of] : startup_cases) {
    const auto& block = block_of();
    SCOPED_TRACE(name);
    for (std::uint32_t run_address : {load_address, kseg1_load_address, 0x80200000u}) {
      SCOPED_TRACE("entered at " + hex8(run_address));
      sim::Board board(stop_at_boot_kernel(block, run_address));
      board.load(sim::raw_image(block.block, run_address));
      // What lies behind the loaded block lands in the gap before bss_start.
      const Bytes behind = boot_test::noise(32, 5);
      board.write_memory(run_address + static_cast<std::uint32_t>(block.block.size()), behind);
      fill_bss_with_garbage(board, block);
      const sim::Result result = board.run();

      ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
      EXPECT_EQ(result.kernel_entry->pc, symbol(block, "boot_kernel"));
      EXPECT_EQ(result.kernel_entry->get("sp"), block.stack_top - 16);
      EXPECT_EQ(result.kernel_entry->get("ra"), run_address + (after_bal(block) - link_address));
      expect_registers_passed_through(*result.kernel_entry);
      EXPECT_EQ(board.read_memory(link_address, static_cast<std::uint32_t>(block.block.size())), block.block);
      EXPECT_EQ(board.read_memory(run_address, static_cast<std::uint32_t>(block.block.size())), block.block)
          << "the loaded block is only read";
      const std::uint32_t gap = block.bss_start - block.payload_end;
      EXPECT_EQ(board.read_memory(block.payload_end, gap), Bytes(behind.begin(), behind.begin() + gap));
      EXPECT_EQ(board.read_memory(block.bss_start, 32), Bytes(32, 0));

      ASSERT_FALSE(result.cache_ops.empty());
      EXPECT_EQ(result.cache_ops.back().kind, sim::CacheOp::Kind::sync);
      EXPECT_EQ(result.cache_counts.sync, 1u);
      const std::vector<sim::CacheOp> lines(result.cache_ops.begin(), result.cache_ops.end() - 1);
      expect_line_pairs(lines, link_address, block.bss_start - 32);
      EXPECT_EQ(lines.size() / 2, (block.bss_start - link_address) / 32);
    }
  }
}

TEST(Startup, InPlacePathCopiesNothingButStillClearsTheWords) {
  for (const auto& [name, block_of] : startup_cases) {
    const auto& block = block_of();
    SCOPED_TRACE(name);
    sim::Board board(stop_at_boot_kernel(block, link_address));
    board.load(sim::raw_image(block.block, link_address));
    fill_bss_with_garbage(board, block);
    const sim::Result result = board.run();

    ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
    EXPECT_EQ(result.kernel_entry->pc, symbol(block, "boot_kernel"));
    EXPECT_EQ(result.kernel_entry->get("sp"), block.stack_top - 16);
    EXPECT_EQ(result.kernel_entry->get("ra"), after_bal(block)) << "the relocation offset is 0";
    EXPECT_TRUE(result.cache_ops.empty());
    EXPECT_EQ(result.cache_counts.d_wbinv + result.cache_counts.i_inv + result.cache_counts.sync, 0u);
    EXPECT_EQ(board.read_memory(block.bss_start, 32), Bytes(32, 0));
    expect_registers_passed_through(*result.kernel_entry);
  }
}

// A stream whose end marker comes first, with the header claiming `size`:
// decoding stops at the marker, and the maintenance follows the header.
Bytes end_marker_stream(std::uint32_t size) {
  fixtures::LzmaWriter writer(1, 2, 2);
  writer.literals({0x00, 0x00, 0x00, 0x00}).end_marker();
  return fixtures::lzma_file(1, 2, 2, 0x00800000u, size, writer.finish());
}

struct LineCase {
  const char* name;
  Bytes stream;
  std::uint32_t lines;  // 0: none
  std::uint32_t last;
};

TEST(KernelLines, CoverTheHeadersSizeFromTheLoadAddress) {
  const LineCase cases[] = {
      {"1 byte", boot_test::compress(boot_test::noise(1, 1)), 1, 0x80060000u},
      {"32 bytes", boot_test::compress(boot_test::noise(32, 2)), 1, 0x80060000u},
      {"33 bytes", boot_test::compress(boot_test::noise(33, 3)), 2, 0x80060020u},
      {"this block's size, early end marker", end_marker_stream(15926501u), 497704, 0x80F904E0u},
      {"the whole room, early end marker", end_marker_stream(0x17A0000u), 774144, 0x817FFFE0u},
      {"past the room, cut to it", end_marker_stream(0x17A0001u), 774144, 0x817FFFE0u},
      {"size 0", end_marker_stream(0), 0, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const image::LinkedBlock block = boot_test::link(c.stream);
    ASSERT_FALSE(block.block.empty());
    const sim::Result result = boot(block);
    ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
    EXPECT_EQ(result.console, good_boot);
    const std::vector<sim::CacheOp> ops = kernel_phase(result);
    if (c.lines == 0) {
      EXPECT_TRUE(ops.empty());
      continue;
    }
    expect_line_pairs(ops, load_address, c.last);
    EXPECT_EQ(ops.size(), 2u * c.lines);
  }
}

// The two layout limits, each met exactly, on full boots that run on into the
// sample kernel, whose CRC line covers the image it was entered with.
// The image limit: a kernel of exactly the room, 0x17A0000 bytes, ends just
// below link_address. The sample kernel, told that length, then zeros, then
// a mark in the last bytes; crafted symbol by symbol, so that it encodes at
// once.
TEST(LayoutLimits, KernelFillingTheRoomBoots) {
  Bytes head = sample_kernel();
  const std::uint32_t room = layout::kernel_room;
  for (int i = 0; i < 4; ++i)
    head.at(sample::image_length_offset + i) = static_cast<std::uint8_t>(room >> (24 - 8 * i));
  const Bytes mark = {'t', 'h', 'e', ' ', 'r', 'o', 'o', 'm', ' ', 'e', 'n', 'd', 's', ' ', 'h', 'e', 'r', 'e'};
  fixtures::LzmaWriter writer(1, 2, 2);
  for (std::uint8_t b : head) writer.literal(b);
  writer.literal(0).match(1, 273);  // zeros from here on, each the byte before
  std::uint32_t left = room - static_cast<std::uint32_t>(head.size() + 1 + 273 + mark.size());
  for (; left > 273; left -= 273) writer.rep(0, 273);
  if (left >= 2) writer.rep(0, left);
  if (left == 1) writer.short_rep();
  for (std::uint8_t b : mark) writer.literal(b);
  const Bytes& kernel = writer.output();
  ASSERT_EQ(kernel.size(), room);
  const image::LinkedBlock block = boot_test::link(fixtures::lzma_file(1, 2, 2, 0x00800000u, room, writer.finish()));
  ASSERT_FALSE(block.block.empty());

  sim::Board board(run_on_into_the_kernel());
  const sim::Result result = boot_into_the_sample_kernel(board, block, kernel);
  EXPECT_EQ(board.read_memory(load_address, room), kernel);
  const auto mark_bytes = static_cast<std::uint32_t>(mark.size());
  EXPECT_EQ(board.read_memory(link_address - mark_bytes, mark_bytes), mark) << "the image ends below link_address";
  const std::vector<sim::CacheOp> ops = kernel_phase(result);
  ASSERT_EQ(ops.size(), 2u * 774144u);
  EXPECT_EQ(ops.front().line, load_address);
  EXPECT_EQ(ops.back().line, 0x817FFFE0u);
}

// The copy limit: a block whose copy extent is exactly the distance from the
// load address to link_address, so that the loaded block ends where the copy
// begins. The sample kernel's stream, then bytes that no one decodes up to
// that length: the copy is at full size, the decoding short.
TEST(LayoutLimits, BlockAtTheCopyLimitBoots) {
  const Bytes stream = boot_test::compress(sample_kernel());
  const std::uint32_t loader_bytes = sample_block().payload_start - link_address;
  Bytes padded = stream;
  const Bytes filler = boot_test::noise(layout::kernel_room - loader_bytes - stream.size(), 31);
  padded.insert(padded.end(), filler.begin(), filler.end());
  const image::LinkedBlock block = boot_test::link(padded);
  ASSERT_FALSE(block.block.empty());
  ASSERT_EQ(block.bss_start - link_address, layout::kernel_room);
  ASSERT_EQ(load_address + block.block.size(), link_address);

  sim::Board board(run_on_into_the_kernel());
  const sim::Result result = boot_into_the_sample_kernel(board, block, sample_kernel());
  EXPECT_EQ(board.read_memory(link_address, static_cast<std::uint32_t>(block.block.size())), block.block)
      << "the whole block arrived at link_address";
  EXPECT_EQ(result.cache_counts.sync, 1u);
  EXPECT_EQ(result.cache_ops.size() - kernel_phase(result).size() - 1, 2u * (layout::kernel_room / 32))
      << "startup's lines: the whole copy";
}

struct FailureCase {
  const char* name;
  Bytes stream;
  std::string console;
};

Bytes with_properties(Bytes stream, std::uint8_t properties) {
  stream.at(0) = properties;
  return stream;
}

Bytes truncated(Bytes stream, std::size_t keep) {
  stream.resize(keep);
  return stream;
}

// A match that reaches before the first byte written.
Bytes distance_too_far() {
  fixtures::LzmaWriter writer(1, 2, 2);
  writer.literal('A').match(5, 2);
  return fixtures::lzma_file(1, 2, 2, 0x00800000u, 3, writer.finish());
}

TEST(Failures, PrintWhyAndHalt) {
  const Bytes good = boot_test::compress(boot_test::noise(4096, 11));
  const std::string data_error = banner + notice + "Decompressing kernel... failed, data error!\n\r" + halted;
  const FailureCase cases[] = {
      {"properties 225", with_properties(good, 225), banner + notice + "Incorrect LZMA stream properties!\n\r" + halted},
      {"properties 255", with_properties(good, 255), banner + notice + "Incorrect LZMA stream properties!\n\r" + halted},
      {"stream cut short", truncated(good, 13 + 40), data_error},
      {"match before the first byte", distance_too_far(), data_error},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const image::LinkedBlock block = boot_test::link(c.stream);
    ASSERT_FALSE(block.block.empty());
    const sim::Result result = boot(block);
    EXPECT_EQ(result.outcome, sim::Outcome::halted) << result.fault;
    EXPECT_EQ(result.console, c.console);
    EXPECT_FALSE(result.kernel_entry.has_value());
    EXPECT_TRUE(kernel_phase(result).empty()) << "no maintenance after a failure";
  }
}

// The sample kernel and some 60 KB of text after it: a stream of literals,
// matches and repeats of every length.
const Bytes& text_kernel() {
  static const Bytes kernel = [] {
    Bytes k = sample_kernel();
    for (std::uint32_t i = 0; k.size() < 64 * 1024; ++i) {
      const std::string line = "line " + std::to_string(i % 397) + ": value " + std::to_string((i * 2654435761u) >> 22) +
                               (i % 3 ? " of the text kernel\n" : " repeated, repeated, repeated\n");
      k.insert(k.end(), line.begin(), line.end());
    }
    return k;
  }();
  return kernel;
}

// The plain model of the decoding over the stream of a linked block, into an
// area that holds what the board holds there before the decoding: the loaded
// block, then zeros.
struct ModelBoot {
  model::Result result;
  Bytes area;
};

ModelBoot model_boot(const image::LinkedBlock& block, std::uint32_t area_bytes) {
  const std::uint32_t stream_at = block.payload_start - link_address;
  const Bytes& b = block.block;
  const std::uint8_t properties = b[stream_at];
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= std::uint32_t{b[stream_at + 5 + i]} << (8 * i);
  ModelBoot m{{}, Bytes(std::max<std::size_t>(area_bytes, size), 0)};
  std::copy_n(b.begin(), std::min(b.size(), m.area.size()), m.area.begin());
  const std::uint32_t data_at = stream_at + layout::header_bytes;
  m.result = model::decode(b.data() + data_at, static_cast<std::uint32_t>(b.size() - data_at), m.area.data(), size,
                           loader::OutputLimit::image_size, properties % 9, properties / 9 % 5, properties / 45);
  m.area.resize(area_bytes);
  return m;
}

// Crafted symbols, lc 1, lp 2, pb 2, as a stream whose header records `size`;
// `keep` cuts the data to that many bytes (0: the data as flushed).
Bytes crafted(const std::function<void(fixtures::LzmaWriter&)>& symbols, std::uint32_t size, std::size_t keep = 0) {
  fixtures::LzmaWriter w(1, 2, 2);
  symbols(w);
  Bytes data = w.finish();
  if (keep != 0) data.resize(keep);
  return fixtures::lzma_file(1, 2, 2, 0x00800000u, size, data);
}

struct ReadCase {
  const char* name;
  Bytes stream;
  bool boots;
};

// The block at its link address is watched from payload_start up to
// bss_start: read_payload_header takes the 13 header bytes one by one; after
// them the decoding reads each byte of the range-coded data at most once, in
// ascending order, every one that it needs and nothing at or past the first
// one it does not need (the final test only asks whether a byte is there).
// The header is not read again, nor anything of the gap after payload_end.
TEST(DecodingReads, EachInputByteAtMostOnceInOrderAndNothingOutsideTheInput) {
  const Bytes good = boot_test::compress(text_kernel());
  fixtures::LzmaWriter a(1, 2, 2);
  a.literal('A');
  ASSERT_TRUE(a.final_range_below_top());
  const auto literal_a = [](fixtures::LzmaWriter& w) { w.literal('A'); };
  Bytes a_and_one = crafted(literal_a, 1, a.consumed());
  a_and_one.push_back(0x5A);
  const ReadCase cases[] = {
      {"the text kernel", good, true},
      {"the text kernel, cut short", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
       false},
      {"literal 'A', cut after its bytes", crafted(literal_a, 1, a.consumed()), false},
      {"literal 'A', one byte appended", a_and_one, true},
      {"match before the first byte", distance_too_far(), false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const image::LinkedBlock block = boot_test::link(c.stream);
    ASSERT_FALSE(block.block.empty());
    sim::Config config;
    config.read_watch = sim::AddressRange{block.payload_start, block.bss_start};
    const sim::Result result = boot(block, config);
    ASSERT_EQ(result.outcome, c.boots ? sim::Outcome::kernel_entered : sim::Outcome::halted) << result.fault;

    const std::vector<sim::DataRead>& reads = result.watched_reads;
    ASSERT_GE(reads.size(), layout::header_bytes);
    for (std::uint32_t i = 0; i < layout::header_bytes; ++i) {
      EXPECT_EQ(reads[i].address, block.payload_start + i) << "header read " << i;
      EXPECT_EQ(reads[i].size, 1u) << "header read " << i;
    }
    const std::uint32_t data_start = block.payload_start + layout::header_bytes;
    const ModelBoot m = model_boot(block, 0);
    const std::uint32_t needed_end = data_start + m.result.consumed;
    ASSERT_EQ(m.result.verdict == loader::Verdict::ok, c.boots) << model::to_string(m.result.cause);
    std::uint32_t next = data_start;
    std::vector<bool> seen(m.result.consumed, false);
    for (std::size_t i = layout::header_bytes; i < reads.size(); ++i) {
      const std::uint32_t at = reads[i].address & ~0x20000000u;  // the kseg0 address
      ASSERT_GE(at, next) << "read " << i << " of " << reads[i].size << " bytes at " << hex8(at)
                          << ": before the next unread byte " << hex8(next);
      ASSERT_LE(at + reads[i].size, needed_end) << "read " << i << " at " << hex8(at) << " reaches past "
                                                << hex8(needed_end);
      for (std::uint32_t k = at; k < at + reads[i].size; ++k) seen[k - data_start] = true;
      next = at + reads[i].size;
    }
    // The first byte drops out of the code value: reading it is optional.
    for (std::uint32_t k = 1; k < m.result.consumed; ++k) ASSERT_TRUE(seen[k]) << "byte " << k << " never read";
  }
}

struct AreaCase {
  const char* name;
  Bytes stream;
  model::Cause cause;  // Cause::none: the kernel is entered
};

// The kernel's place after the boot is the model's, byte for byte, for each
// cause of a data error and for an early end marker: the bytes of the last
// whole symbol stand, and what follows them is the block as it was loaded.
TEST(DecodingOutput, TheBoardLeavesTheModelsBytesForEveryCause) {
  const auto lits = [](fixtures::LzmaWriter& w) {
    for (int i = 0; i < 40; ++i) w.literal(static_cast<std::uint8_t>('a' + i % 26));
  };
  fixtures::LzmaWriter a(1, 2, 2);
  a.literal('A');
  ASSERT_TRUE(a.final_range_below_top());
  fixtures::LzmaWriter m(1, 2, 2);
  lits(m);
  const std::size_t before_match = m.consumed();
  m.match(30, 200);
  ASSERT_GE(m.consumed() - before_match, 2u);
  const AreaCase cases[] = {
      {"four data bytes", fixtures::lzma_file(1, 2, 2, 0x00800000u, 1, {0, 1, 2, 3}), model::Cause::short_input},
      {"cut inside a match", crafted([&](fixtures::LzmaWriter& w) { lits(w); w.match(30, 200); }, 240, m.consumed() - 1),
       model::Cause::missing_byte},
      {"match before the first byte", crafted([&](fixtures::LzmaWriter& w) { lits(w); w.match(41, 2); }, 42),
       model::Cause::distance},
      {"short rep at position 0", crafted([](fixtures::LzmaWriter& w) { w.short_rep().literal('x'); }, 2),
       model::Cause::short_rep_at_start},
      {"literal 'A', size 1, cut after its bytes", crafted([](fixtures::LzmaWriter& w) { w.literal('A'); }, 1, a.consumed()),
       model::Cause::final_test},
      {"end marker after 40 literals, size 100", crafted([&](fixtures::LzmaWriter& w) { lits(w); w.end_marker(); }, 100),
       model::Cause::none},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const image::LinkedBlock block = boot_test::link(c.stream);
    ASSERT_FALSE(block.block.empty());
    sim::Board board;
    board.load(sim::raw_image(block.block, load_address));
    const sim::Result result = board.run();
    const bool ok = c.cause == model::Cause::none;
    ASSERT_EQ(result.outcome, ok ? sim::Outcome::kernel_entered : sim::Outcome::halted) << result.fault;
    if (!ok) {
      EXPECT_NE(result.console.find("failed, data error!"), std::string::npos);
    }
    const ModelBoot expected = model_boot(block, 256);
    EXPECT_STREQ(model::to_string(expected.result.cause), model::to_string(c.cause));
    EXPECT_EQ(board.read_memory(load_address, 256), expected.area);
  }
  // Not vacuous: the literal's byte is not what the loaded block held there.
  const image::LinkedBlock block = boot_test::link(cases[4].stream);
  EXPECT_NE(block.block.at(0), 'A');
  EXPECT_EQ(model_boot(block, 1).area.at(0), 'A');
}

// Properties 224: lc 8, lp 4, pb 4, the largest probability array, 3,147,574
// cells. A real stream with them boots. Bytes left over after the stream's
// data pad the block to this system's length, so that the array begins at
// 0x81cce420 and ends at 0x828d00f8, and nothing past that is touched.
TEST(LargestProperties, BootAndDecodeExactly) {
  Bytes stream = boot_test::compress(text_kernel(), "-lc8 -lp4 -pb4");
  ASSERT_EQ(stream.at(0), 224);
  const image::LinkedBlock unpadded = boot_test::link(stream);
  ASSERT_FALSE(unpadded.block.empty());
  constexpr std::uint32_t payload_end = 0x81ccc3f0u;
  ASSERT_LT(unpadded.payload_end, payload_end);
  stream.resize(stream.size() + (payload_end - unpadded.payload_end), 0);
  const image::LinkedBlock block = boot_test::link(stream);
  ASSERT_FALSE(block.block.empty());
  ASSERT_EQ(block.workspace_start, 0x81cce420u);
  const std::uint32_t cells = 1846 + (768u << 12);
  ASSERT_EQ(block.workspace_start + 4 * cells, 0x828d00f8u);
  sim::Board board;
  board.load(sim::raw_image(block.block, load_address));
  const Bytes beyond = boot_test::noise(64, 224);
  board.write_memory(0x828d00f8u, beyond);
  const sim::Result result = board.run();
  ASSERT_EQ(result.outcome, sim::Outcome::kernel_entered) << result.fault;
  EXPECT_EQ(result.console, good_boot);
  const Bytes& kernel = text_kernel();
  EXPECT_EQ(board.read_memory(load_address, static_cast<std::uint32_t>(kernel.size())), kernel);
  EXPECT_EQ(board.read_word(block.bss_start + 8), 8u) << "lc";
  EXPECT_EQ(board.read_word(block.bss_start + 12), 4u) << "lp";
  EXPECT_EQ(board.read_word(block.bss_start + 16), 4u) << "pb";
  EXPECT_EQ(board.read_memory(0x828d00f8u, 64), beyond);
  std::uint32_t out_of_scale = 0;
  const Bytes array = board.read_memory(block.workspace_start, 4 * cells);
  for (std::uint32_t i = 0; i < cells; ++i) {
    const std::uint32_t cell = host::be32(array, 4 * i);
    out_of_scale += cell == 0 || cell >= 0x800;
  }
  EXPECT_EQ(out_of_scale, 0u) << "every cell of the array holds a probability";
}

}  // namespace
