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
#include "test_input.h"
#include "tools/common/bytes.h"
#include "tools/common/files.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Args = std::vector<std::string>;
using host::file_bytes;

void write(const fs::path& p, const Bytes& b) { ASSERT_TRUE(host::write_file(p, b)) << p; }

// Every file below a directory, with its contents.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? file_bytes(e.path()) : Bytes{};
  return files;
}

class ImageTool : public ::testing::Test {
 protected:
  // Runs the tool; stdout and stderr together, in order.
  static host::ProcessResult tool(Args args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), QUORVEL_IMAGE_TOOL);
    return host::run_process(args, {.merge_stderr = true, .environment = std::move(environment)});
  }
  fs::path kernel(const Bytes& bytes, const std::string& name = "kernel.bin") {
    write(dir_ / name, bytes);
    return dir_ / name;
  }
  host::ScratchDirectory scratch_{"quorvel-cli"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(ImageTool, WritesBlockAndBootImageAndOneSummaryLine) {
  const Bytes k = image_test::kernel_like(120'000);
  const auto r = tool({kernel(k), "-o", dir_ / "out/deeper"});
  ASSERT_EQ(r.exit_status, 0) << r.out;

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

  const Bytes block = file_bytes(dir_ / "out/deeper/loader.bin");
  ASSERT_EQ(block.size(), block_bytes);
  // The stream is the block's tail and decodes back to the kernel.
  const Bytes stream(block.begin() + code + strings, block.end());
  std::string error;
  EXPECT_TRUE(image::stream_decodes_to(stream, k, error)) << error;
  EXPECT_EQ(file_bytes(dir_ / "out/deeper/loader.elf"), image::write_elf(block));
  EXPECT_EQ(snapshot(dir_ / "out/deeper").size(), 2u) << "a temporary file was left";
  // startup's first instruction leads the block.
  EXPECT_NE(host::be32(block, 0), 0u);
}

TEST_F(ImageTool, HelpAndVersion) {
  const auto help = tool({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("usage: quorvel-image KERNEL -o DIR"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("created if it does not exist"), std::string::npos) << help.out;
  const auto version = tool({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(quorvel-image \d+\.\d+\.\d+\n)"))) << version.out;
}

// The image limit: an image that ends exactly at the link address is kept.
TEST_F(ImageTool, KeepsAnImageThatEndsAtTheLinkAddress) {
  const fs::path k = dir_ / "zeros.bin";
  std::ofstream(k, std::ios::binary).close();
  fs::resize_file(k, 0x17A0000);
  const auto r = tool({k, "-o", dir_ / "out"});
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("kernel 24772608 bytes"), std::string::npos) << r.out;
  const Bytes block = file_bytes(dir_ / "out/loader.bin");
  const std::string needle{'\x6D', '\x00', '\x00', '\x80', '\x00', '\x00', '\x00', '\x7A', '\x01', 0, 0, 0, 0};
  EXPECT_NE(std::string(block.begin(), block.end()).find(needle), std::string::npos) << "stream header";
}

}  // namespace
