// Boot cost on the emulated board: the instructions of each phase of the
// loader's boot, from the block's first instruction to the kernel's, against
// the bare LZMA SDK decoder decoding the same stream on the same board; one
// column pair per loader build (e.g. -Os and -O2). Then the board's own speed:
// the same boot with every model on against the bare emulation.
//
//   boot_bench KERNEL STREAM [--decoding-target RATIO] --build NAME TARGET_OUT BARE_DECODER_BIN [--build ...]
//
// Targets: decoding at most RATIO (default 1.00) times the bare decoder's
// instructions; everything else in the boot at most 1 % of the bare
// decoder's instructions, a share that a faster decoder cannot shrink.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "boot/layout.h"
#include "image/link.h"
#include "sim/board.h"
#include "sim/mips_decode.h"
#include "tools/common/bytes.h"
#include "tools/common/files.h"

namespace {

// The regions of the bare run must not overlap: the program has 8 MiB before the stream, and the
// stream 16 MiB (0x83000000 - 0x82000000) before the probability array.
constexpr std::uint32_t bare_program_address = 0x81800000u;
constexpr std::uint32_t bare_stream_address = 0x82000000u;
constexpr std::uint32_t bare_probs_address = 0x83000000u;
constexpr std::uint32_t word_sync = 0x0000000fu;
constexpr std::uint32_t word_jr_t9 = 0x03200008u;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "boot_bench: %s\n", message.c_str());
  std::exit(1);
}

// The whole file, or the run ends with the reason.
host::Bytes read_or_die(const std::string& path) {
  std::string why;
  std::optional<host::Bytes> bytes = host::read_file(path, why);
  if (!bytes) die(path + ": " + why);
  return std::move(*bytes);
}

// The order is that of phase_names, and phase_count must stay last because it sizes both that
// array and Build::phases. phase_of never returns the two startup phases; code_ranges assigns
// them.
enum Phase { startup_copy, startup_cache, console, header, decoding, kernel_cache, other, phase_count };
constexpr const char* phase_names[phase_count] = {
    "startup: set-up, copy, data", "startup: cache maintenance", "console output", "payload header",
    "decoding", "kernel cache maintenance", "boot_kernel, boot_sequence"};

// Sorts a symbol into a phase by substring. The first match wins, so the order of the tests
// matters: a name with both read_payload and decode in it counts as header. The argument may hold
// several names that share an address, and what matches nothing falls to other.
Phase phase_of(const std::string& name) {
  for (const char* n : {"uart_put_char", "console_write", "format_number", "console_printf", "lp_Print",
                        "write_padded", "fatal"})
    if (name.find(n) != std::string::npos) return console;
  if (name.find("payload_cursor") != std::string::npos || name.find("read_payload") != std::string::npos)
    return header;
  if (name.find("make_image_fetchable") != std::string::npos) return kernel_cache;
  for (const char* n : {"decode", "memcpy", "memset"})
    if (name.find(n) != std::string::npos) return decoding;
  return other;
}

std::uint32_t word(const std::vector<std::uint8_t>& b, std::uint32_t offset) { return host::be32(b, offset); }

struct Build {
  std::string name;
  image::LinkedBlock linked;
  std::vector<std::uint8_t> bare_program;
  // boot_loader adds its counts here, so a second call on the same Build would double them; after
  // one call they sum to boot.
  std::uint64_t phases[phase_count] = {};
  std::uint64_t boot = 0;
  std::uint64_t bare = 0;
  std::uint32_t jr_t9 = 0;  // boot_kernel's jump into the kernel
};

// True for the branches with a 16-bit PC-relative offset: opcode 1 is the REGIMM group (bltz,
// bgez), 4 to 7 are beq, bne, blez and bgtz, 20 to 23 their likely forms. j and jal are left out
// because split_cache_loop computes the target from such an offset.
bool is_branch(std::uint32_t w) {
  const std::uint32_t op = sim::mips::opcode(w);
  return op == 1 || (op >= 4 && op <= 7) || (op >= 20 && op <= 23);
}

// The kernel's cache maintenance loop may be inlined into its caller (and its
// first round peeled off): from the routine's first CACHE instruction, or the
// target of the first backward branch after it if that lies before, to that
// branch's delay slot is counted as kernel cache maintenance, the rest of the
// routine as its own phase.
void split_cache_loop(const image::LinkedBlock& l, std::uint32_t begin, std::uint32_t end, Phase phase,
                      std::vector<std::pair<sim::ProfileRange, Phase>>& ranges) {
  std::uint32_t first_cache = 0, loop_begin = 0, loop_end = 0;
  for (std::uint32_t a = begin; a < end && !loop_end; a += 4) {
    const std::uint32_t w = word(l.block, a - layout::link_address);
    if (!first_cache && sim::mips::is_cache(w)) first_cache = a;
    if (first_cache && is_branch(w)) {
      // The offset counts words from the delay slot: a branch at 0x100 with offset -4 goes to
      // 0x104 - 16 = 0xf4. The cast lets a negative offset wrap, so the unsigned sum still comes
      // out right.
      const std::uint32_t target = a + 4 + static_cast<std::uint32_t>(sim::mips::simm16(w) * 4);
      if (target <= a && target >= begin) {
        // With the first CACHE at 0x110 and a branch back to 0x100 the loop begins at 0x100; with
        // a peeled round whose CACHE lies at 0xf0 it begins there. The end is exclusive, just past
        // the delay slot, and once nonzero it stops the scan.
        loop_begin = std::min(target, first_cache);
        loop_end = a + 8;
      }
    }
  }
  // Without a loop, or in a routine that is kernel cache maintenance as a whole, one range is
  // enough. Otherwise up to three adjoining ranges cover begin to end without a gap, which
  // boot_loader's total depends on.
  if (!loop_end || phase == kernel_cache) {
    ranges.push_back({{begin, end}, phase});
    return;
  }
  if (begin < loop_begin) ranges.push_back({{begin, loop_begin}, phase});
  ranges.push_back({{loop_begin, loop_end}, kernel_cache});
  if (loop_end < end) ranges.push_back({{loop_end, end}, phase});
}

// The code's ranges by symbol, each up to the next symbol, with its phase;
// startup is cut at its cache maintenance loop (from the instruction after
// the copy loop's delay slot to the SYNC), and runs where the firmware loaded
// the block, so its ranges lie there.
std::vector<std::pair<sim::ProfileRange, Phase>> code_ranges(Build& b) {
  const auto& l = b.linked;
  const std::uint32_t code_end = layout::link_address + l.code_bytes;
  // Symbols at the same address share one entry, so that the same code does not land in two
  // ranges. The space after each name lets the searches below match the end of a name.
  std::map<std::uint32_t, std::string> by_address;
  for (const auto& [name, address] : l.symbols)
    if (address >= layout::link_address && address < code_end) by_address[address] += name + " ";
  std::vector<std::pair<sim::ProfileRange, Phase>> ranges;
  for (auto it = by_address.begin(); it != by_address.end(); ++it) {
    const auto next = std::next(it);
    const std::uint32_t end = next == by_address.end() ? code_end : next->first;
    const std::uint32_t begin = it->first;
    // The name must stand whole, at the start of the entry or after a space, so that a longer name
    // ending in boot_kernel does not match. If several jr $t9 lie in the range, the last is kept.
    if (it->second.find("boot_kernel ") == 0 || it->second.find(" boot_kernel ") != std::string::npos)
      for (std::uint32_t a = begin; a < end; a += 4)
        if (word(l.block, a - layout::link_address) == word_jr_t9) b.jr_t9 = a;
    if (it->second.find("startup ") == std::string::npos) {
      split_cache_loop(l, begin, end, phase_of(it->second), ranges);
      continue;
    }
    std::uint32_t first_cache = 0, sync = 0;
    for (std::uint32_t a = begin; a < end && !sync; a += 4) {
      const std::uint32_t w = word(l.block, a - layout::link_address);
      if (!first_cache && (w >> 26) == 0x2f) first_cache = a;
      if (first_cache && w == word_sync) sync = a;
    }
    // Walks back from the first CACHE to the nearest bne (opcode 5) and its delay slot, which
    // close the copy loop: a bne at 0x20 gives loop_end 0x28. Reaching begin means there was none.
    std::uint32_t loop_end = first_cache;
    while (loop_end > begin && (word(l.block, loop_end - 8 - layout::link_address) >> 26) != 0x05) loop_end -= 4;
    if (!sync || loop_end == begin) die("cannot find startup's cache maintenance loop");
    // Subtracting the shift turns a link address into the address where startup executes. The code
    // before and after the cache loop gets separate ranges, but both count as startup_copy.
    const std::uint32_t shift = layout::link_address - sim::default_load_address;
    ranges.insert(ranges.begin(), {{{begin - shift, loop_end - shift}, startup_copy},
                                   {{loop_end - shift, sync + 4 - shift}, startup_cache},
                                   {{sync + 4 - shift, end - shift}, startup_copy}});
  }
  if (!b.jr_t9) die("cannot find boot_kernel's jump into the kernel");
  return ranges;
}

void boot_loader(Build& b, const std::vector<std::uint8_t>& kernel) {
  const auto ranges = code_ranges(b);
  sim::Config config;
  config.record_cache_lines = false;
  for (const auto& r : ranges) config.profile.push_back(r.first);
  sim::Board board(config);
  board.load(sim::raw_image(b.linked.block));
  const sim::Result result = board.run();
  if (result.outcome != sim::Outcome::kernel_entered) die(b.name + " loader: " + result.fault);
  if (board.read_memory(layout::kernel_load_address, static_cast<std::uint32_t>(kernel.size())) != kernel)
    die(b.name + " loader: the decoded kernel differs");
  b.boot = result.instructions;
  std::uint64_t counted = 0;
  // The counters come back in the order the ranges were pushed, so index i names the same range in
  // both.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    b.phases[ranges[i].second] += result.profile[i];
    counted += result.profile[i];
  }
  // Ranges that neither overlap nor leave out executed code add up to the whole run exactly; with
  // a difference the phase shares would be wrong.
  if (counted != b.boot) die(b.name + " loader: instructions ran outside the loader's code");
}

void boot_bare(Build& b, const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& kernel) {
  sim::Config config;
  config.record_cache_lines = false;
  // Registers 4 to 7 are a0 to a3, the first four arguments in the MIPS calling convention, in the
  // order bare_decode takes them: stream, its length with the header, output, probability array.
  config.firmware.gpr[4] = bare_stream_address;
  config.firmware.gpr[5] = static_cast<std::uint32_t>(stream.size());
  config.firmware.gpr[6] = layout::kernel_load_address;
  config.firmware.gpr[7] = bare_probs_address;
  sim::Board board(config);
  board.load(sim::raw_image(b.bare_program, bare_program_address));
  board.write_memory(bare_stream_address, stream);
  const sim::Result result = board.run();
  if (result.outcome != sim::Outcome::halted) die(b.name + " bare decoder: " + result.fault);
  // v0 holds the function's return value; 0 is SZ_OK, which bare_decode gives only when the output
  // is full.
  if (result.at_stop.get("v0") != 0) die(b.name + " bare decoder: result " + std::to_string(result.at_stop.get("v0")));
  if (board.read_memory(layout::kernel_load_address, static_cast<std::uint32_t>(kernel.size())) != kernel)
    die(b.name + " bare decoder: the decoded kernel differs");
  b.bare = result.instructions;
}

// Wall time of one whole sim::boot call. The outcome is checked after the clock is read, so that a
// run that ended early cannot pass as a fast one.
double seconds_of(const sim::Image& image, const sim::Config& config, sim::Outcome expected) {
  const auto start = std::chrono::steady_clock::now();
  const sim::Result r = sim::boot(image, config);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.outcome != expected) die("board speed run: " + std::string(sim::to_string(r.outcome)) + " " + r.fault);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    die("usage: boot_bench KERNEL STREAM [--decoding-target RATIO] --build NAME TARGET_OUT BARE_DECODER_BIN "
        "[--build ...]");
  const auto kernel = read_or_die(argv[1]);
  const auto stream = read_or_die(argv[2]);
  std::vector<Build> builds;
  double decoding_target = 1.00;
  int first_build = 3;
  if (argc > 4 && std::string(argv[3]) == "--decoding-target") {
    char* end = nullptr;
    decoding_target = std::strtod(argv[4], &end);
    // An empty argument parses as 0 and is refused with the other non-positive values; writing the
    // test as !(x > 0) also refuses NaN, which x <= 0 would let through.
    if (*end != '\0' || !(decoding_target > 0)) die("--decoding-target takes a positive ratio");
    first_build = 5;
  }
  for (int i = first_build; i < argc; i += 4) {
    if (std::string(argv[i]) != "--build" || i + 3 >= argc) die("expected --build NAME TARGET_OUT BARE_DECODER_BIN");
    Build b;
    b.name = argv[i + 1];
    std::string error;
    auto linked = image::link_block(stream, {.target_out = argv[i + 2]}, error);
    if (!linked) die(error);
    b.linked = std::move(*linked);
    b.bare_program = read_or_die(argv[i + 3]);
    builds.push_back(std::move(b));
  }
  if (builds.empty()) die("no --build given");
  for (auto& b : builds) {
    boot_loader(b, kernel);
    boot_bare(b, stream, kernel);
  }

  const double out_bytes = static_cast<double>(kernel.size());
  std::printf("boot cost on the emulated board: %zu-byte kernel from a %zu-byte stream\n", kernel.size(),
              stream.size());
  std::printf("  %-30s", "instructions");
  for (const auto& b : builds) std::printf(" %14s %8s", b.name.c_str(), "% boot");
  std::printf("\n");
  for (int p = 0; p < phase_count; ++p) {
    std::printf("  %-30s", phase_names[p]);
    for (const auto& b : builds)
      std::printf(" %14llu %8.4f", static_cast<unsigned long long>(b.phases[p]),
                  100.0 * static_cast<double>(b.phases[p]) / static_cast<double>(b.boot));
    std::printf("\n");
  }
  // The format must take the value's type and then a string: the empty one fills the column that
  // holds "% boot" in the phase rows.
  const auto row = [&](const char* label, auto value, const char* format) {
    std::printf("  %-30s", label);
    for (const auto& b : builds) std::printf(format, value(b), "");
    std::printf("\n");
  };
  row("whole boot", [](const Build& b) { return static_cast<unsigned long long>(b.boot); }, " %14llu %8s");
  std::printf("  %-30s", "outside the decoding, % boot");
  for (const auto& b : builds)
    std::printf(" %14.4f %8s", 100.0 * static_cast<double>(b.boot - b.phases[decoding]) / static_cast<double>(b.boot),
                "");
  std::printf("\n");
  row("bare decoder (same board)", [](const Build& b) { return static_cast<unsigned long long>(b.bare); },
      " %14llu %8s");
  std::printf("  %-30s", "decoding per output byte");
  for (const auto& b : builds) std::printf(" %14.3f %8s", static_cast<double>(b.phases[decoding]) / out_bytes, "");
  std::printf("\n  %-30s", "bare decoder per output byte");
  for (const auto& b : builds) std::printf(" %14.3f %8s", static_cast<double>(b.bare) / out_bytes, "");
  std::printf("\n  %-30s", "decoding / bare decoder");
  for (const auto& b : builds)
    std::printf(" %14.4f %8s", static_cast<double>(b.phases[decoding]) / static_cast<double>(b.bare), "");
  std::printf("\n  %-30s", "loader code bytes");
  for (const auto& b : builds) std::printf(" %14u %8s", b.linked.code_bytes, "");
  std::printf("\n  %-30s", "loader strings bytes");
  for (const auto& b : builds) std::printf(" %14u %8s", b.linked.strings_bytes, "");
  std::printf("\n  %-30s", "bare decoder program bytes");
  for (const auto& b : builds) std::printf(" %14zu %8s", b.bare_program.size(), "");
  std::printf("\n");
  const auto fastest = std::min_element(builds.begin(), builds.end(),
                                        [](const Build& a, const Build& b) { return a.boot < b.boot; });
  std::printf("  fewest instructions: %s\n", fastest->name.c_str());
  for (const auto& b : builds) {
    // Both figures divide by the bare decoder's count, not by the boot's. With 1,000,000 bare
    // instructions and a boot of 960,000, of which 952,000 decode, the ratio is 0.952 and the
    // outside share 8,000 / 1,000,000 = 0.8 %, so both default targets are met. A MISSED is only
    // printed; the exit status stays 0.
    const double ratio = static_cast<double>(b.phases[decoding]) / static_cast<double>(b.bare);
    const double outside = static_cast<double>(b.boot - b.phases[decoding]) / static_cast<double>(b.bare);
    std::printf("  targets (%s): decoding <= %.2f x bare: %s; outside the decoding <= 1 %% of bare: %s (%.4f %%)\n",
                b.name.c_str(), decoding_target, ratio <= decoding_target ? "met" : "MISSED",
                outside <= 0.01 ? "met" : "MISSED", 100.0 * outside);
  }

  // The board's own speed, on the first build's boot image.
  const sim::Image image = sim::raw_image(builds.front().linked.block);
  sim::Config on;
  sim::Config profiled;
  profiled.record_cache_lines = false;
  profiled.profile = {{layout::link_address, layout::link_address + builds.front().linked.code_bytes}};
  sim::Config off;
  off.models = false;
  // Without the models the run is stopped at the jump into the kernel, hence the halted outcome
  // expected below. code_ranges found the address, so boot_loader must have run on the first build
  // before this point.
  off.until = builds.front().jr_t9;
  const double t_off = seconds_of(image, off, sim::Outcome::halted);
  const double t_on = seconds_of(image, on, sim::Outcome::kernel_entered);
  const double t_profiled = seconds_of(image, profiled, sim::Outcome::kernel_entered);
  std::printf("\nemulated board speed, the %s boot\n", builds.front().name.c_str());
  std::printf("  %-36s %10s %8s\n", "models", "seconds", "ratio");
  std::printf("  %-36s %10.3f %8.2f\n", "all on (defaults)", t_on, t_on / t_off);
  std::printf("  %-36s %10.3f %8.2f\n", "all on, profile, no cache op list", t_profiled, t_profiled / t_off);
  std::printf("  %-36s %10.3f %8.2f\n", "off (bare emulation, no hooks)", t_off, 1.0);
  std::printf("  target: all on <= 3 x off: %s\n\n", t_on <= 3 * t_off ? "met" : "MISSED");
  return 0;
}
