// quorvel-image as a user runs it: its outputs, its summary and its errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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
    return host::run_process(args, host::RunOptions().merged().with(std::move(environment)));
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

// A pair is matching when the boot image wraps exactly the block beside it.
void expect_matching_pair(const fs::path& dir) {
  const Bytes block = file_bytes(dir / "loader.bin");
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(file_bytes(dir / "loader.elf"), image::write_elf(block)) << "loader.elf does not wrap loader.bin";
}

// Files whose first bytes say they are not a flat image: one warning line
// that says what to give instead, and the build runs all the same.
TEST_F(ImageTool, WarnsOfAKernelThatIsNotAFlatImageAndBuildsAnyway) {
  struct Case {
    const char* what;
    Bytes magic;
    const char* kind;  // in the warning; nullptr: no warning
  };
  const Case cases[] = {
      {"ELF", {0x7F, 'E', 'L', 'F', 1, 2, 1}, "an ELF file"},
      {"U-Boot legacy image", {0x27, 0x05, 0x19, 0x56}, "a U-Boot legacy image"},
      {"gzip", {0x1F, 0x8B, 0x08, 0x00}, "gzip data"},
      {"xz", {0xFD, '7', 'z', 'X', 'Z', 0x00}, "xz data"},
      {"lzma", {0x5D, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "lzma data"},
      {"flat image", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes k = image_test::kernel_like(20'000);
    std::copy(c.magic.begin(), c.magic.end(), k.begin());
    const auto r = host::run_process({QUORVEL_IMAGE_TOOL, kernel(k), "-o", dir_ / "out"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("kernel 20000 bytes, ")) << r.out;
    if (!c.kind) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_TRUE(std::regex_match(r.err, std::regex("quorvel-image: warning: [^\n]+\n"))) << r.err;
    EXPECT_NE(r.err.find(c.kind), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("as objcopy -O binary makes it"), std::string::npos) << r.err;
  }
}

// getopt_long's forms: --opt=value, -oDIR, options after the operand, and
// "--" before a kernel whose name starts with a dash.
TEST_F(ImageTool, TakesTheUsualOptionForms) {
  const fs::path k = kernel(image_test::kernel_like(9'000), "-dash.bin");
  const Args forms[] = {
      {"--output=" + (dir_ / "a").string(), k},
      {"-o" + (dir_ / "b").string(), k},
      {"--cross-compile=mips-linux-gnu-", "--output", dir_ / "c", "--", k},
  };
  for (const Args& args : forms) {
    SCOPED_TRACE(args[0]);
    const auto r = tool(args);
    EXPECT_EQ(r.exit_status, 0) << r.out;
  }
  for (const char* out : {"a", "b", "c"}) expect_matching_pair(dir_ / out);
}

// Runs into one directory at once end with one run's matching pair; the
// renames wait for the directory's lock.
TEST_F(ImageTool, ConcurrentRunsIntoOneDirectoryEndWithAMatchingPair) {
  std::vector<fs::path> kernels;
  for (int i = 0; i < 4; ++i) kernels.push_back(kernel(image_test::kernel_like(30'000 + 997 * i), "k" + std::to_string(i)));
  std::vector<std::thread> runs;
  std::vector<int> status(kernels.size(), -1);
  for (std::size_t i = 0; i < kernels.size(); ++i)
    runs.emplace_back([&, i] { status[i] = tool({kernels[i], "-o", dir_ / "out"}).exit_status; });
  for (auto& t : runs) t.join();
  for (int s : status) EXPECT_EQ(s, 0);
  expect_matching_pair(dir_ / "out");
  EXPECT_EQ(snapshot(dir_ / "out").size(), 2u) << "a temporary file was left";

  // With the lock held elsewhere, a run keeps the old pair until it is released.
  const int fd = ::open((dir_ / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const Bytes before = file_bytes(dir_ / "out" / "loader.bin");
  std::thread run([&] { status[0] = tool({kernels[0], "-o", dir_ / "out"}).exit_status; });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(file_bytes(dir_ / "out" / "loader.bin"), before);
  ::close(fd);
  run.join();
  EXPECT_EQ(status[0], 0);
  expect_matching_pair(dir_ / "out");
}

// A signal while compressing: every temporary goes (the hidden ones in DIR
// and the scratch copies under TMPDIR), the old pair stays, and the tool dies
// of the signal as a shell expects.
class ImageToolSignal : public ImageTool, public ::testing::WithParamInterface<int> {};

TEST_P(ImageToolSignal, RemovesEveryTemporaryAndKeepsTheOldPair) {
  const fs::path k = kernel(image_test::kernel_like(6'000'000));
  const fs::path out = dir_ / "out", tmp = dir_ / "tmp";
  fs::create_directories(out);
  fs::create_directories(tmp);
  write(out / "loader.bin", {'o', 'l', 'd'});
  write(out / "loader.elf", {'o', 'l', 'd', '!'});
  const std::string tmpdir = "TMPDIR=" + tmp.string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::putenv(const_cast<char*>(tmpdir.c_str()));
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execl(QUORVEL_IMAGE_TOOL, QUORVEL_IMAGE_TOOL, k.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Compressing: the outputs' temporaries are in DIR, a scratch copy of the
  // kernel under TMPDIR.
  bool compressing = false;
  for (int i = 0; i < 1000 && !compressing; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool hidden = snapshot(out).size() == 4;
    bool copy = false;
    for (const auto& e : fs::recursive_directory_iterator(tmp))
      copy = copy || (e.path().filename() == "kernel" && e.file_size() == 6'000'000);
    compressing = hidden && copy;
  }
  EXPECT_TRUE(compressing);
  ASSERT_EQ(::kill(pid, GetParam()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_EQ(snapshot(out), (std::map<std::string, Bytes>{{"loader.bin", {'o', 'l', 'd'}},
                                                        {"loader.elf", {'o', 'l', 'd', '!'}}}));
  EXPECT_EQ(snapshot(tmp).size(), 0u) << "left under TMPDIR: " << (snapshot(tmp).empty() ? "" : snapshot(tmp).begin()->first);
}

INSTANTIATE_TEST_SUITE_P(Signals, ImageToolSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
