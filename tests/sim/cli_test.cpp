// quorvel-boot as a user runs it: exit statuses, stdout/stderr, the report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "assemble.h"
#include "elf_builder.h"
#include "sim/report.h"
#include "tools/common/bytes.h"
#include "tools/common/files.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace sim::test {
namespace {

using nlohmann::json;

using Args = std::vector<std::string>;

struct ToolRun {
  int status;
  std::string out, err, report;
  json parsed() const { return json::parse(report); }
};

// For failure messages: the arguments as one line.
std::string joined(const Args& args) {
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "'" : " '") + a + "'";
  return line;
}

class BootTool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()) << scratch_.error(); }

  std::string path(const std::string& name) const { return (scratch_ / name).string(); }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string file = path(name);
    EXPECT_TRUE(host::write_file(file, bytes)) << file;
    return file;
  }
  std::string elf(const std::string& source, std::uint32_t address = default_load_address) {
    ElfSpec spec;
    spec.vaddr = spec.entry = address;
    spec.segment = assemble(source, address);
    return write("image.elf", make_elf(spec));
  }
  // A boot image whose one segment is a loader at the link address: it
  // stores the words of `kernel` at the kernel load address, cleans and
  // invalidates their lines, and jumps there.
  std::string loader_and_kernel(const std::string& kernel) {
    const std::vector<std::uint8_t> k = assemble(kernel, default_kernel_entry);
    std::string source = "  li $t0, 0x80060000\n";
    for (std::size_t i = 0; i < k.size(); i += 4) {
      const std::uint32_t w = host::be32(k, i);
      source += "  li $t1, " + std::to_string(w) + "\n  sw $t1, " + std::to_string(i) + "($t0)\n";
    }
    source += "  li $t9, 0x80060000\n";
    for (std::size_t i = 0; i < k.size(); i += 32) source += "  cache 0x15, " + std::to_string(i) + "($t0)\n";
    for (std::size_t i = 0; i < k.size(); i += 32) source += "  cache 0x10, " + std::to_string(i) + "($t0)\n";
    source += "  jr $t9\n  nop\n";
    return elf(source, default_loader_base);
  }
  static std::string slurp(const std::string& file) {
    const auto bytes = host::file_bytes(file);
    return {bytes.begin(), bytes.end()};
  }
  // quorvel-boot with `args`: stdout goes into the file "out" (a regular
  // file, as a user's redirection makes it) unless `options` sends it
  // elsewhere; stderr is captured unless `options` merges it into stdout.
  ToolRun run(const Args& args, host::RunOptions options = {}) {
    std::filesystem::remove(report_path());
    std::filesystem::remove(path("out"));
    if (options.output.empty()) options.writing(path("out"));
    Args argv = {QUORVEL_BOOT_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const host::ProcessResult ran = host::run_process(argv, options);
    EXPECT_EQ(ran.spawn_error, 0) << ran.failure();
    return {ran.exit_status, slurp(path("out")), ran.err, slurp(report_path())};
  }
  std::string report_path() const { return path("report.json"); }
  // `args` followed by --report and the report's path.
  Args reporting(Args args) const {
    args.insert(args.end(), {"--report", report_path()});
    return args;
  }

  host::ScratchDirectory scratch_{"quorvel-sim"};
};

const char* const say_hi_and_enter = R"(
  lui $t0, 0xb802
  li $t1, 0x48
  sw $t1, 0($t0)
  li $t1, 0x22
  sw $t1, 0($t0)
  li $t1, 0x0a
  sw $t1, 0($t0)
  li $t9, 0x80060000
  jr $t9
  nop
)";

TEST_F(BootTool, KernelEnteredExitsZeroAndReportsTheEntry) {
  const std::string image = elf(say_hi_and_enter, default_loader_base);
  const ToolRun r = run(reporting({image, "--a0", "0x12345678", "--a3", "42"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "H\"\n");
  EXPECT_NE(r.err.find("kernel entered at 0x80060000 after 10 instructions"), std::string::npos) << r.err;
  const json j = r.parsed();
  EXPECT_EQ(j["outcome"], "kernel-entered");
  EXPECT_EQ(j["fault"], nullptr);
  EXPECT_EQ(j["console"], "H\"\n");
  EXPECT_EQ(j["registers"]["pc"], "0x80060000");
  EXPECT_EQ(j["registers"]["a0"], "0x12345678");
  EXPECT_EQ(j["registers"]["a3"], "0x0000002a");
  EXPECT_EQ(j["registers"]["t9"], "0x80060000");
  EXPECT_EQ(j["cp0_writes"], json::array());
  EXPECT_EQ(j["cache_ops"]["d_wbinv"], 0);
  EXPECT_EQ(j["cache_ops"]["i_inv"], 0);
  EXPECT_EQ(j["cache_ops"]["sync"], 0);
  EXPECT_EQ(j["instructions"], 10);
  EXPECT_EQ(j["loader_instructions"], 10);
  EXPECT_EQ(j["kernel_instructions"], 0);
  EXPECT_EQ(j["stack_low_water"], nullptr);
  EXPECT_EQ(j["dropped"]["uart_accesses"], 0);
  EXPECT_EQ(r.report.rfind("{\n  \"outcome\": ", 0), 0u) << "the outcome comes first";
}

TEST_F(BootTool, ExitStatusFollowsTheOutcome) {
  EXPECT_EQ(run({elf("  b .\n  nop")}).status, 3);
  const ToolRun fault = run(reporting({elf("  break\n  nop")}));
  EXPECT_EQ(fault.status, 4);
  EXPECT_NE(fault.err.find("fault: CPU exception: breakpoint"), std::string::npos) << fault.err;
  EXPECT_EQ(fault.parsed()["outcome"], "fault");
  EXPECT_EQ(fault.parsed()["fault"].get<std::string>().rfind("CPU exception", 0), 0u);
  EXPECT_EQ(fault.parsed()["hang"], false);
  EXPECT_EQ(fault.parsed()["registers"], nullptr);
  EXPECT_EQ(run({elf("loop: b loop\n  addiu $t0, 1"), "--max-instructions", "100"}).status, 3);
  const ToolRun hang = run(reporting({elf("loop: addiu $t0, 1\n  b loop\n  nop"), "--max-instructions", "0x100"}));
  EXPECT_EQ(hang.status, 4);
  EXPECT_NE(hang.err.find("fault: hang: instruction budget of 256 exhausted at 0x80060000"), std::string::npos)
      << hang.err;
  EXPECT_EQ(hang.parsed()["hang"], true);
}

// With --run-kernel the kernel's run decides: its halt is success, a crash or
// a hang in it is a fault, and the summary names the kernel's part.
TEST_F(BootTool, RunKernelTheKernelsRunDecides) {
  struct Case {
    const char* name;
    const char* kernel;
    int status;
    const char* summary;
  };
  const Case cases[] = {
      {"halts", "  lui $t0, 0xb802\n  li $t1, 0x4b\n  sw $t1, 0($t0)\n  b .\n  nop", 0,
       "kernel entered at 0x80060000 after {L} loader instructions; the kernel halted at 0x8006000c after {K} "
       "instructions"},
      {"crashes", "  nop\n  .word 0xfc000000\n  b .\n  nop", 4,
       "fault in the kernel: CPU exception: reserved instruction in the block at 0x80060000; kernel entered at "
       "0x80060000 after {L} loader instructions, then {K} kernel instructions"},
      {"hangs", "loop: addiu $t0, 1\n  b loop\n  nop", 4,
       "fault in the kernel: hang: instruction budget of 1000 exhausted at 0x80060000; kernel entered at "
       "0x80060000 after {L} loader instructions, then {K} kernel instructions"},
  };
  for (const Case& c : cases) {
    const std::string image = loader_and_kernel(c.kernel);
    // Without --run-kernel the same boot stops at the entry: the loader's count.
    const ToolRun entry = run(reporting({image}));
    ASSERT_EQ(entry.status, 0) << c.name << ": " << entry.err;
    const std::uint64_t loader = entry.parsed()["instructions"];
    const ToolRun r = run(reporting({image, "--run-kernel", "--max-instructions", "1000"}));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    const json j = r.parsed();
    EXPECT_EQ(j["outcome"], "kernel-entered") << c.name;
    EXPECT_EQ(j["kernel_run"], c.status == 0 ? "halted" : "fault") << c.name;
    EXPECT_EQ(j["loader_instructions"], loader) << c.name;
    const std::uint64_t kernel = j["kernel_instructions"];
    EXPECT_EQ(j["instructions"], loader + kernel) << c.name;
    if (std::string(c.name) == "hangs") {
      EXPECT_EQ(loader + kernel, 1000u);
    }
    std::string summary = c.summary;
    summary.replace(summary.find("{L}"), 3, std::to_string(loader));
    summary.replace(summary.find("{K}"), 3, std::to_string(kernel));
    EXPECT_EQ(r.err, "quorvel-boot: " + summary + "\n") << c.name;
  }
  // The loader's own halt stays a halt, its fault a fault in the loader.
  EXPECT_EQ(run({elf("  b .\n  nop"), "--run-kernel"}).status, 3);
  const ToolRun loader_fault = run({elf("  break\n  nop"), "--run-kernel"});
  EXPECT_EQ(loader_fault.status, 4);
  EXPECT_NE(loader_fault.err.find("fault in the loader: CPU exception: breakpoint"), std::string::npos)
      << loader_fault.err;
}

TEST_F(BootTool, RawBlockAtALoadAddressAndRunKernel) {
  const std::string block = write("block.bin", assemble(say_hi_and_enter, default_loader_base));
  EXPECT_EQ(run({block, "--raw", "--load-address", "0x81800000"}).status, 0);
  // Loaded at 0x80060000 the same block jumps to itself: no kernel entry, it
  // runs around until the budget ends.
  EXPECT_EQ(run({block, "--raw", "--max-instructions", "1000"}).status, 4);
}

TEST_F(BootTool, StackWatchFillsTheLowWaterMark) {
  const ToolRun r = run(reporting(
      {elf("  li $sp, 0x81cce410\n  sw $ra, -8($sp)\n  b .\n  nop"), "--stack-watch", "0x81ccc420,0x81cce420"}));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.parsed()["stack_low_water"], "0x81cce408") << r.report;
}

TEST_F(BootTool, UsageAndInputErrorsExitOneWithOneLine) {
  const std::string good = elf("  b .\n  nop");
  const std::string not_elf = write("text.elf", {'h', 'e', 'l', 'l', 'o'});
  ElfSpec le;
  le.segment = {0, 0, 0, 0};
  le.data = 1;
  const std::string little = write("le.elf", make_elf(le));
  ElfSpec high;
  high.segment = {0, 0, 0, 0};
  high.vaddr = high.entry = 0x84000000;
  const std::string outside = write("high.elf", make_elf(high));
  struct Case {
    Args args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "no IMAGE given"},
      {{path("missing.elf")}, "cannot open"},
      {{not_elf}, "not an ELF file"},
      {{little}, "not a big-endian ELF file"},
      {{outside}, "lies outside RAM"},
      {{good, "--a0"}, "--a0 needs a value"},
      {{good, "--a1", "12abc"}, "not a number"},
      {{good, "--max-instructions", "-5"}, "not a number"},
      {{good, "--max-instructions", " -5"}, "--max-instructions: not a number: ' -5'"},
      {{good, "--max-instructions=+5"}, "--max-instructions: not a number: '+5'"},
      {{good, "--uart-busy", " 5"}, "--uart-busy: not a number: ' 5'"},
      {{good, "--a2", "0x"}, "--a2: not a number"},
      {{good, "--a2", "0x-1"}, "--a2: not a number"},
      {{good, "--a2", "0x100000000"}, "--a2: out of range"},
      {{good, "--ram-mib", "0"}, "--ram-mib: out of range"},
      {{good, "--load-address", "0x81800000"}, "--load-address needs --raw"},
      {{good, "--frobnicate"}, "unknown option --frobnicate"},
      {{good, "--frobnicate=1"}, "unknown option --frobnicate"},
      {{good, "--raw=1"}, "--raw takes no value"},
      {{good, "-x"}, "unknown option -x"},
      {{good, good}, "more than one IMAGE"},
      {{"--", good, "--raw"}, "more than one IMAGE"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << joined(c.args);
    EXPECT_EQ(r.err.rfind("quorvel-boot: error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined(c.args) << ": " << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// Only the board's RAM (and room for headers) is read of an ELF file: one
// whose segment comes first boots however much follows it.
TEST_F(BootTool, AnElfLongerThanRamBootsFromItsFirstBytes) {
  const std::string image = elf("  b .\n  nop");
  std::filesystem::resize_file(image, 80u << 20);
  const ToolRun r = run({image});
  EXPECT_EQ(r.status, 3) << r.err;
}

TEST_F(BootTool, LongOptionsTakeEqualsValuesAndDoubleDashEndsThem) {
  const std::string block = write("-block.bin", assemble(say_hi_and_enter, default_loader_base));
  const ToolRun r = run({"--raw", "--load-address=0x81800000", "--a0=7", "--report", report_path(), "--", block});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.parsed()["registers"]["a0"], "0x00000007");
}

TEST_F(BootTool, HelpDescribesTheOptionsAndVersionNamesIt) {
  const ToolRun r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* opt : {"--raw", "--load-address", "--a0", "--run-kernel", "--report", "--max-instructions",
                          "--stack-watch", "--uart-busy", "--ram-mib", "--version", "Exit status",
                          "with --run-kernel, the kernel then halted"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  const ToolRun v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("quorvel-boot ", 0), 0u) << v.out;
  EXPECT_EQ(v.out.back(), '\n');
  EXPECT_EQ(run({"--help"}, host::RunOptions().writing("/dev/full")).status, 1);
}

// The console bytes that reached stdout must be all the console, or the run
// is an error: with stdout on a full device nothing is shown.
TEST_F(BootTool, AConsoleThatCannotBeWrittenIsAnError) {
  const ToolRun r = run({elf(say_hi_and_enter, default_loader_base)}, host::RunOptions().writing("/dev/full"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("quorvel-boot: error: cannot write the console to stdout: No space left on device"),
            std::string::npos)
      << r.err;
}

// Where stdout and stderr share a terminal or file, the summary follows a
// console that ended mid-line on a line of its own; stdout alone stays the
// console's bytes exactly.
TEST_F(BootTool, TheSummaryStartsOnItsOwnLine) {
  const std::string image = elf("  lui $t0, 0xb802\n  li $t1, 0x48\n  sw $t1, 0($t0)\n  b .\n  nop");
  const ToolRun apart = run({image});
  EXPECT_EQ(apart.out, "H");
  EXPECT_EQ(apart.err.rfind("quorvel-boot: halted", 0), 0u) << apart.err;
  const ToolRun together = run({image}, host::RunOptions().merged());
  EXPECT_EQ(together.out.rfind("H\nquorvel-boot: halted", 0), 0u) << together.out;
  const ToolRun ended_line = run({elf(say_hi_and_enter, default_loader_base)}, host::RunOptions().merged());
  EXPECT_EQ(ended_line.out.rfind("H\"\nquorvel-boot: kernel entered", 0), 0u) << ended_line.out;
}

// A regular report is replaced by rename; anything else is written in place:
// a symlink stays a symlink and its target gets the report, a FIFO is read
// by whoever holds its other end.
TEST_F(BootTool, TheReportReplacesOnlyRegularFiles) {
  namespace fs = std::filesystem;
  const std::string image = elf("  b .\n  nop");
  const std::string old = "old and longer than nothing at all, so truncation shows";
  write("target.json", {old.begin(), old.end()});
  fs::create_symlink("target.json", path("link.json"));
  const ToolRun linked = run({image, "--report", path("link.json")});
  EXPECT_EQ(linked.status, 3) << linked.err;
  EXPECT_TRUE(fs::is_symlink(path("link.json")));
  EXPECT_EQ(json::parse(slurp(path("target.json")))["outcome"], "halted");

  const std::string fifo_path = path("fifo");
  ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
  // The read end opens first, without waiting, and a write end of our own
  // keeps the reader from seeing the end before the tool has written (and
  // keeps it from waiting for ever when the tool never opens the FIFO).
  const int read_end = ::open(fifo_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(read_end, 0);
  const int write_end = ::open(fifo_path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_end, 0);
  ASSERT_EQ(::fcntl(read_end, F_SETFL, 0), 0);
  std::string from_fifo;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_end, buf, sizeof buf)) != 0)
      if (n > 0) from_fifo.append(buf, static_cast<std::size_t>(n));
      else if (errno != EINTR) break;
  });
  const ToolRun fifo = run({"--report", fifo_path, image});
  ::close(write_end);
  reader.join();
  ::close(read_end);
  EXPECT_EQ(fifo.status, 3) << fifo.err;
  struct stat st {};
  ASSERT_EQ(::lstat(fifo_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(json::parse(from_fifo)["outcome"], "halted");
}

// Every byte value the UART can send survives the report: the JSON parses,
// and the console string gives the bytes back one code point each.
TEST_F(BootTool, TheReportCarriesEveryConsoleByte) {
  const ToolRun r = run(reporting({elf(R"(
  lui $t0, 0xb802
  li $t1, 0
next:
  sw $t1, 0($t0)
  li $t2, 255
  bne $t1, $t2, next
  addiu $t1, 1
  b .
  nop
)")}));
  ASSERT_EQ(r.status, 3) << r.err;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(r.out, all);
  const json j = r.parsed();
  EXPECT_EQ(console_bytes(j["console"].get<std::string>()), all);
  for (const char c : r.report) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "the report is ASCII";
  EXPECT_NE(r.report.find("\\u00ff"), std::string::npos);
  EXPECT_THROW(console_bytes("\xe2\x82\xac"), std::invalid_argument);  // U+20AC is no console byte
}

// Peak memory of the last finished child of this test process.
long max_child_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

// A program that polls the UART forever, and a loader kept waiting by a
// transmitter that is never free, stop at the budget with the recordings
// capped: memory stays near the board's RAM however long they run.
TEST_F(BootTool, EndlessPollingStaysBoundedAndSaysWhatWasDropped) {
  const std::string poll = write("poll.bin", assemble("  lui $t0, 0xb802\nloop: lw $t1, 0x14($t0)\n  b loop\n  nop"));
  const std::string wait =
      elf("  lui $t0, 0xb802\nbusy: lw $t1, 0x14($t0)\n  andi $t1, 0x20\n  beqz $t1, busy\n  nop\n"
          "  li $t1, 0x48\n  sw $t1, 0($t0)\n  b .\n  nop");
  // Unbounded, 100 million instructions of polling would keep 25 to 33
  // million UART accesses, 300 to 400 MB; capped, the board stays near its
  // RAM and the recordings' fixed size.
  for (Args args : std::vector<Args>{{"--raw", poll}, {wait, "--uart-busy", "4294967295"}}) {
    args.insert(args.end(), {"--ram-mib", "16", "--max-instructions", "100000000"});
    const ToolRun r = run(reporting(args));
    EXPECT_EQ(r.status, 4) << joined(args) << ": " << r.err;
    EXPECT_NE(r.err.find("fault: hang: instruction budget of 100000000 exhausted at 0x8006000"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the recordings kept only their first entries; dropped "), std::string::npos) << r.err;
    const json j = r.parsed();
    EXPECT_GT(j["dropped"]["uart_accesses"].get<std::uint64_t>(), 15'000'000u) << joined(args);
    EXPECT_EQ(j["uart_accesses"].get<std::uint64_t>(),
              (4u << 20) + j["dropped"]["uart_accesses"].get<std::uint64_t>());
  }
  EXPECT_LT(max_child_rss_kib(), 200 * 1024) << "KiB";
}

}  // namespace
}  // namespace sim::test
