// quorvel-image as a user runs it: its outputs, its summary and its errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "image/decode_check.h"
#include "image/elf_writer.h"
#include "tests/support/run_command.h"
#include "test_input.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using shell::quote;

Bytes read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}
void write(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b.at(at)) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 | b.at(at + 3);
}

// Every file below a directory, with its contents.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? read(e.path()) : Bytes{};
  return files;
}

class ImageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "quorvel-cli-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool with a shell-quoted argument string; stdout and stderr together.
  shell::CommandResult tool(const std::string& args, const std::string& env = "") {
    return shell::run((env.empty() ? "" : "/usr/bin/env " + env + " ") + quote(QUORVEL_IMAGE_TOOL) + " " +
                           args + " 2>&1 </dev/null");
  }
  fs::path kernel(const Bytes& bytes, const std::string& name = "kernel.bin") {
    write(dir_ / name, bytes);
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(ImageTool, WritesBlockAndBootImageAndOneSummaryLine) {
  const Bytes k = image_test::kernel_like(120'000);
  const auto r = tool(quote(kernel(k).string()) + " -o " + quote((dir_ / "out/deeper").string()));
  ASSERT_EQ(r.status, 0) << r.out;

  // Not a terminal: the summary line and nothing else.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m,
                               std::regex(R"(kernel 120000 bytes, stream (\d+) bytes \((\d+\.\d\d) %, [^)]+\), )"
                                          R"(block (\d+) bytes \(loader code (\d+), strings (\d+)\)\n)")))
      << r.out;
  const std::size_t stream_bytes = std::stoul(m[1]), block_bytes = std::stoul(m[3]);
  const std::size_t code = std::stoul(m[4]), strings = std::stoul(m[5]);
  EXPECT_NEAR(std::stod(m[2]), 100.0 * stream_bytes / k.size(), 0.01);
  EXPECT_EQ(block_bytes, code + strings + stream_bytes);
  EXPECT_EQ(code % 4, 0u);
  EXPECT_EQ(strings % 4, 0u);

  const Bytes block = read(dir_ / "out/deeper/loader.bin");
  ASSERT_EQ(block.size(), block_bytes);
  // The stream is the block's tail and decodes back to the kernel.
  const Bytes stream(block.begin() + code + strings, block.end());
  std::string error;
  EXPECT_TRUE(image::stream_decodes_to(stream, k, error)) << error;
  EXPECT_EQ(read(dir_ / "out/deeper/loader.elf"), image::write_elf(block));
  EXPECT_EQ(snapshot(dir_ / "out/deeper").size(), 2u) << "a temporary file was left";
  // startup's first instruction leads the block.
  EXPECT_NE(be32(block, 0), 0u);
}

TEST_F(ImageTool, HelpAndVersion) {
  const auto help = tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: quorvel-image KERNEL -o DIR"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("created if it does not exist"), std::string::npos) << help.out;
  const auto version = tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(quorvel-image \d+\.\d+\.\d+\n)"))) << version.out;
}

// Each bad run: one error line, exit 1, the output directory as it was, no
// temporary file anywhere in it.
TEST_F(ImageTool, RefusesBadRunsAndLeavesEverythingAsItWas) {
  const fs::path good = kernel(image_test::kernel_like(5'000), "good.bin");
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  write(out / "loader.bin", Bytes{'o', 'l', 'd'});
  write(out / "loader.elf", Bytes{'o', 'l', 'd', '!'});
  const fs::path file = kernel({1, 2, 3}, "plain-file");

  struct Case {
    const char* what;
    std::function<std::string()> args;  // prepares the case, gives the arguments
    const char* message;
    std::string env = "";
  };
  const Case cases[] = {
      {"missing kernel", [&] { return quote((dir_ / "absent.bin").string()) + " -o " + quote(out.string()); },
       "cannot read kernel image"},
      {"empty kernel", [&] { return quote(kernel({}, "empty.bin").string()) + " -o " + quote(out.string()); },
       "is empty"},
      {"directory as kernel", [&] { return quote(dir_.string()) + " -o " + quote(out.string()); }, "is a directory"},
      {"kernel one byte over the limit",
       [&] {
         const fs::path big = dir_ / "big.bin";
         std::ofstream(big, std::ios::binary).close();
         fs::resize_file(big, 0x17A0001);
         return quote(big.string()) + " -o " + quote(out.string());
       },
       "too large: 24772609 bytes"},
      {"DIR is a file", [&] { return quote(good.string()) + " -o " + quote(file.string()); }, "is not a directory"},
      {"DIR below a file", [&] { return quote(good.string()) + " -o " + quote((file / "sub").string()); },
       "is not a directory"},
      {"DIR that cannot be made", [&] { return quote(good.string()) + " -o /proc/quorvel-out"; },
       "cannot create output directory '/proc/quorvel-out'"},
      {"no cross linker on PATH", [&] { return quote(good.string()) + " -o " + quote(out.string()); },
       "cross linker 'mips-linux-gnu-ld' not found", "PATH=" + (dir_ / "empty-path").string()},
      {"an output that is a directory",
       [&] {
         fs::remove(out / "loader.elf");
         fs::create_directories(out / "loader.elf" / "x");
         return quote(good.string()) + " -o " + quote(out.string());
       },
       "is a directory"},
      {"no output directory", [&] { return quote(good.string()); }, "no output directory given"},
      {"unknown option", [&] { return quote(good.string()) + " -o " + quote(out.string()) + " --fast"; },
       "unknown option '--fast'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string args = c.args();
    const auto before = snapshot(dir_);
    const auto r = tool(args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("quorvel-image: error: [^\n]+\n"))) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(snapshot(dir_), before);
    EXPECT_FALSE(fs::exists("/proc/quorvel-out"));
  }
}

// The image limit: an image that ends exactly at the link address is kept.
TEST_F(ImageTool, KeepsAnImageThatEndsAtTheLinkAddress) {
  const fs::path k = dir_ / "zeros.bin";
  std::ofstream(k, std::ios::binary).close();
  fs::resize_file(k, 0x17A0000);
  const auto r = tool(quote(k.string()) + " -o " + quote((dir_ / "out").string()) + " --encoder sdk");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("kernel 24772608 bytes"), std::string::npos) << r.out;
  const Bytes block = read(dir_ / "out/loader.bin");
  const std::string needle{'\x6D', '\x00', '\x00', '\x80', '\x00', '\x00', '\x00', '\x7A', '\x01', 0, 0, 0, 0};
  EXPECT_NE(std::string(block.begin(), block.end()).find(needle), std::string::npos) << "stream header";
}

}  // namespace
