// quorvel-boot as a user runs it: exit statuses, stdout/stderr, the report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "assemble.h"
#include "elf_builder.h"

namespace sim::test {
namespace {

struct ToolRun {
  int status;
  std::string out, err, report;
};

class BootTool : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::string elf(const std::string& source, std::uint32_t address = default_load_address) {
    ElfSpec spec;
    spec.vaddr = spec.entry = address;
    spec.segment = assemble(source, address);
    return write("image.elf", make_elf(spec));
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  ToolRun run(const std::string& args) {
    const std::string report = dir_ + "/report.json";
    std::filesystem::remove(report);
    const std::string cmd = std::string(QUORVEL_BOOT_TOOL) + " " + args + " >" + dir_ + "/out 2>" + dir_ + "/err";
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(dir_ + "/out"), slurp(dir_ + "/err"), slurp(report)};
  }
  std::string report_arg() const { return " --report " + dir_ + "/report.json"; }

  std::string dir_;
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
  const ToolRun r = run(image + " --a0 0x12345678 --a3 42" + report_arg());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "H\"\n");
  EXPECT_NE(r.err.find("kernel entered at 0x80060000"), std::string::npos) << r.err;
  for (const char* key :
       {"\"outcome\": \"kernel-entered\"", "\"fault\": null", "\"console\": \"H\\\"\\n\"", "\"pc\": \"0x80060000\"",
        "\"a0\": \"0x12345678\"", "\"a3\": \"0x0000002a\"", "\"t9\": \"0x80060000\"", "\"cp0_writes\": []",
        "\"cache_ops\": {\"d_wbinv\": 0, \"i_inv\": 0, \"sync\": 0", "\"instructions\": 10",
        "\"stack_low_water\": null"})
    EXPECT_NE(r.report.find(key), std::string::npos) << key << "\n" << r.report;
}

TEST_F(BootTool, ExitStatusFollowsTheOutcome) {
  EXPECT_EQ(run(elf("  b .\n  nop")).status, 3);
  const ToolRun fault = run(elf("  break\n  nop") + report_arg());
  EXPECT_EQ(fault.status, 4);
  EXPECT_NE(fault.err.find("fault: CPU exception: breakpoint"), std::string::npos) << fault.err;
  EXPECT_NE(fault.report.find("\"outcome\": \"fault\""), std::string::npos);
  EXPECT_NE(fault.report.find("\"fault\": \"CPU exception"), std::string::npos);
  EXPECT_NE(fault.report.find("\"registers\": null"), std::string::npos);
  EXPECT_EQ(run(elf("loop: b loop\n  addiu $t0, 1") + " --max-instructions 100").status, 3);
  EXPECT_EQ(run(elf("loop: addiu $t0, 1\n  b loop\n  nop") + " --max-instructions 0x100").status, 4);
}

TEST_F(BootTool, RawBlockAtALoadAddressAndRunKernel) {
  const std::string block = write("block.bin", assemble(say_hi_and_enter, default_loader_base));
  EXPECT_EQ(run(block + " --raw --load-address 0x81800000").status, 0);
  // Loaded at 0x80060000 the same block jumps to itself: no kernel entry, it
  // runs around until the budget ends.
  EXPECT_EQ(run(block + " --raw --max-instructions 1000").status, 4);
}

TEST_F(BootTool, StackWatchFillsTheLowWaterMark) {
  const ToolRun r = run(elf("  li $sp, 0x81cce410\n  sw $ra, -8($sp)\n  b .\n  nop") +
                    " --stack-watch 0x81ccc420,0x81cce420" + report_arg());
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.report.find("\"stack_low_water\": \"0x81cce408\""), std::string::npos) << r.report;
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
    std::string args, message;
  };
  const std::vector<Case> cases = {
      {"", "no IMAGE given"},
      {dir_ + "/missing.elf", "cannot open"},
      {not_elf, "not an ELF file"},
      {little, "not a big-endian ELF file"},
      {outside, "lies outside RAM"},
      {good + " --a0", "--a0 needs a value"},
      {good + " --a1 12abc", "not a number"},
      {good + " --max-instructions -5", "not a number"},
      {good + " --load-address 0x81800000", "--load-address needs --raw"},
      {good + " --frobnicate", "unknown option --frobnicate"},
      {good + " " + good, "more than one IMAGE"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err.rfind("quorvel-boot: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST_F(BootTool, HelpDescribesTheOptions) {
  const ToolRun r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* opt : {"--raw", "--load-address", "--a0", "--run-kernel", "--report", "--max-instructions",
                          "--stack-watch", "Exit status"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

}  // namespace
}  // namespace sim::test
