// The outputs as a set: both new, or both as they were, whichever rename
// fails; nothing hidden left behind; a directory made for them goes again.
#include "image/output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

#include "tools/common/files.h"
#include "tools/common/scratch.h"

namespace {

namespace fs = std::filesystem;
using host::Bytes;

// Drives image::prepare_outputs and the commit that follows it, then compares the whole directory
// with what should be there. files() turns a directory into a map from name to contents, hidden
// names included, so one comparison shows both wrong contents and leftover temporaries. To make a
// commit fail, a test sets the shared counters and passes failing_rename in place of the real
// rename. The counters must be set anew before each such commit.
std::map<std::string, std::string> files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const Bytes b = host::file_bytes(e.path());
    out[e.path().filename().string()] = std::string(b.begin(), b.end());
  }
  return out;
}

// Fails the n-th rename (counting from 1) with EPERM, as an immutable target does.
int renames = 0, fail_at = 0;
int failing_rename(const char* from, const char* to) {
  // Only the n-th call fails; later ones reach the real rename again.
  if (++renames == fail_at) {
    errno = EPERM;
    return -1;
  }
  return std::rename(from, to);
}

const Bytes bin{'n', 'e', 'w', 'b'}, elf{'n', 'e', 'w', 'e'};

TEST(OutputPair, AFailedRenameLeavesBothOldOutputs) {
  // With 2, one rename has already gone through when the failure comes, so stopping there is not
  // enough to keep the old pair.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    host::ScratchDirectory dir("quorvel-pair");
    ASSERT_TRUE(host::write_file(dir / "loader.bin", Bytes{'o', 'l', 'd', 'b'}));
    ASSERT_TRUE(host::write_file(dir / "loader.elf", Bytes{'o', 'l', 'd', 'e'}));
    std::string error;
    auto out = image::prepare_outputs(dir.path(), {"loader.bin", "loader.elf"}, error);
    ASSERT_TRUE(out) << error;
    renames = 0, fail_at = failing;
    EXPECT_FALSE(out->commit({bin, elf}, error, failing_rename));
    EXPECT_NE(error.find("Operation not permitted"), std::string::npos) << error;
    // `out` is still alive here, so the commit itself must have restored the files and removed its
    // temporaries, not the destructor.
    EXPECT_EQ(files(dir.path()), (std::map<std::string, std::string>{{"loader.bin", "oldb"}, {"loader.elf", "olde"}}));
  }
}

TEST(OutputPair, AFailedRenameWithNoOldOutputsLeavesNoneAndNoDirectory) {
  host::ScratchDirectory dir("quorvel-pair");
  std::string error;
  auto out = image::prepare_outputs(dir / "new/deeper", {"loader.bin", "loader.elf"}, error);
  ASSERT_TRUE(out) << error;
  EXPECT_TRUE(fs::is_directory(dir / "new/deeper")) << "made before the long work";
  renames = 0, fail_at = 2;
  EXPECT_FALSE(out->commit({bin, elf}, error, failing_rename));
  // Checking the parent shows that both directory levels made for the outputs are gone, not just
  // the deepest.
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(OutputPair, ACommitReplacesBothKeepsTheirBitsAndLeavesNothingElse) {
  host::ScratchDirectory dir("quorvel-pair");
  ASSERT_TRUE(host::write_file(dir / "loader.bin", Bytes{'o', 'l', 'd'}));
  ::chmod((dir / "loader.bin").c_str(), 0640);
  std::string error;
  auto out = image::prepare_outputs(dir.path(), {"loader.bin", "loader.elf"}, error);
  ASSERT_TRUE(out) << error;
  // The old loader.bin plus one temporary for each output; loader.elf does not exist yet.
  EXPECT_EQ(files(dir.path()).size(), 3u) << "the temporaries exist from the start";
  ASSERT_TRUE(out->commit({bin, elf}, error)) << error;
  EXPECT_EQ(files(dir.path()), (std::map<std::string, std::string>{{"loader.bin", "newb"}, {"loader.elf", "newe"}}));
  struct stat st {};
  ::stat((dir / "loader.bin").c_str(), &st);
  // A rename brings the new file's own mode along, so 0640 survives only if it was carried over to
  // the replacement.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(OutputPair, RefusesAnOutputNameThatIsNotARegularFile) {
  host::ScratchDirectory dir("quorvel-pair");
  // The link's target does not exist, so a check that followed the link would take the name for a
  // free one.
  fs::create_symlink("elsewhere", dir / "loader.elf");
  std::string error;
  EXPECT_FALSE(image::prepare_outputs(dir.path(), {"loader.bin", "loader.elf"}, error));
  EXPECT_NE(error.find("loader.elf': it is not a regular file"), std::string::npos) << error;
  // Only the link remains: nothing was left behind for loader.bin either, though that name was
  // acceptable.
  EXPECT_EQ(files(dir.path()).size(), 1u);
}

}  // namespace
