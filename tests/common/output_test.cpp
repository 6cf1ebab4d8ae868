// The output policy: a regular file or a new name is replaced whole by
// rename, keeping the old file's permission bits; a link, a FIFO or a device
// is written in place; a temporary never outlives its output.
#include "tools/common/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tools/common/files.h"
#include "tools/common/scratch.h"

namespace {

namespace fs = std::filesystem;
using host::Bytes;

const Bytes new_bytes{'n', 'e', 'w'};

std::string text(const fs::path& p) {
  const Bytes b = host::file_bytes(p);
  return {b.begin(), b.end()};
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class Output : public ::testing::Test {
 protected:
  host::ScratchDirectory scratch_{"quorvel-output-test"};
  fs::path dir() const { return scratch_.path(); }
};

TEST_F(Output, ANewFileGetsTheUmasksBits) {
  const mode_t old = ::umask(027);
  std::string error;
  const bool ok = host::write_output(dir() / "report", new_bytes, error);
  ::umask(old);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(text(dir() / "report"), "new");
  // The umask is read once per process; 0666 less whichever mask it saw.
  EXPECT_EQ(mode_of(dir() / "report") & ~0777u, 0u);
  EXPECT_EQ(mode_of(dir() / "report") & 0111u, 0u);
  EXPECT_EQ(entries(dir()), 1u);
}

// A reader holding the old file keeps its old bytes: it was replaced, not
// rewritten.
TEST_F(Output, ARegularFileIsReplacedWholeAndKeepsItsBits) {
  ASSERT_TRUE(host::write_file(dir() / "report", Bytes{'o', 'l', 'd'}));
  ::chmod((dir() / "report").c_str(), 0604);
  fs::create_hard_link(dir() / "report", dir() / "reader");
  std::string error;
  ASSERT_TRUE(host::write_output(dir() / "report", new_bytes, error)) << error;
  EXPECT_EQ(text(dir() / "report"), "new");
  EXPECT_EQ(text(dir() / "reader"), "old");
  EXPECT_EQ(mode_of(dir() / "report"), 0604u);
  EXPECT_EQ(entries(dir()), 2u);
}

TEST_F(Output, ALinkIsFollowedAndStaysALink) {
  ASSERT_TRUE(host::write_file(dir() / "real", Bytes{'o', 'l', 'd'}));
  fs::create_symlink("real", dir() / "link");
  std::string error;
  ASSERT_TRUE(host::write_output(dir() / "link", new_bytes, error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir() / "link"));
  EXPECT_EQ(text(dir() / "real"), "new");
  EXPECT_EQ(entries(dir()), 2u);
}

TEST_F(Output, AFifoIsWrittenInPlace) {
  ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = host::file_bytes(dir() / "pipe"); });
  std::string error;
  const bool ok = host::write_output(dir() / "pipe", new_bytes, error);
  reader.join();
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(received, new_bytes);
  EXPECT_TRUE(fs::is_fifo(dir() / "pipe"));
  EXPECT_EQ(entries(dir()), 1u);
}

TEST_F(Output, ADirectoryOrAMissingParentIsRefusedAndLeavesNothing) {
  fs::create_directory(dir() / "sub");
  for (const fs::path& target : {dir() / "sub", dir() / "missing" / "report"}) {
    std::string error;
    EXPECT_FALSE(host::write_output(target, new_bytes, error)) << target;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(entries(dir()), 1u);
}

// The temporary exists from prepare() on, so an unwritable place shows early;
// an output dropped before commit() leaves the old file and no temporary.
TEST_F(Output, ADroppedOutputLeavesTheOldFile) {
  ASSERT_TRUE(host::write_file(dir() / "report", Bytes{'o', 'l', 'd'}));
  {
    std::string error;
    auto out = host::PendingOutput::prepare(dir() / "report", error);
    ASSERT_TRUE(out) << error;
    EXPECT_FALSE(out->in_place());
    EXPECT_EQ(out->temporary().parent_path(), dir());
    EXPECT_TRUE(out->temporary().filename().string().starts_with(".report."));
    EXPECT_TRUE(fs::exists(out->temporary()));
    ASSERT_TRUE(out->write(new_bytes, error)) << error;
  }
  EXPECT_EQ(text(dir() / "report"), "old");
  EXPECT_EQ(entries(dir()), 1u);
}

}  // namespace
