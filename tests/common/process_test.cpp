// Running a helper program: its exit status and what it wrote, a program that
// cannot be started told apart from one that fails, and the options that
// replace a shell's redirections.
#include "tools/common/process.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tools/common/files.h"
#include "tools/common/scratch.h"

namespace {

TEST(RunProcess, ExitStatusAndBothOutputStreams) {
  // When a signal ends the program, status is -1 and signal holds its number; otherwise signal is
  // 0.
  struct Case {
    const char* script;
    bool merge;
    int status, signal;
    const char* out;
    const char* err;
  };
  // The merged case expects out, err, more in the order written, which needs both streams to share
  // one destination. The read case shows that a program given no input meets end of file at once
  // instead of waiting.
  for (const Case c : {Case{"echo out; echo err >&2", false, 0, 0, "out\n", "err\n"},
                       Case{"echo out; echo err >&2; echo more", true, 0, 0, "out\nerr\nmore\n", ""},
                       Case{"echo why >&2; exit 3", false, 3, 0, "", "why\n"},
                       Case{"read line || echo no input", false, 0, 0, "no input\n", ""},
                       Case{"kill -9 $$", false, -1, 9, "", ""}}) {
    SCOPED_TRACE(c.script);
    const host::ProcessResult ran = host::run_process({"sh", "-c", c.script}, host::RunOptions().merged(c.merge));
    EXPECT_EQ(ran.spawn_error, 0);
    EXPECT_EQ(ran.exit_status, c.status);
    EXPECT_EQ(ran.signal, c.signal);
    EXPECT_EQ(ran.succeeded(), c.status == 0);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, c.err);
  }
}

TEST(RunProcess, AProgramThatCannotStartIsASpawnError) {
  // The first name has a slash and is used as a path; the second has none and is searched for in
  // PATH. Both must end in ENOENT, not in an exit status such as the 127 a shell would give.
  for (const char* name : {"/nonexistent/quorvel-tool", "quorvel-no-such-program"}) {
    const host::ProcessResult ran = host::run_process({name});
    EXPECT_EQ(ran.spawn_error, ENOENT) << name;
    EXPECT_FALSE(ran.succeeded()) << name;
    EXPECT_EQ(ran.failure(), "not found") << name;
  }
}

// Arguments reach the program as they are: no shell splits or expands them.
TEST(RunProcess, InputOutputFileDirectoryEnvironmentAndArgumentsAsGiven) {
  host::ScratchDirectory scratch("quorvel-run-test");
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  ASSERT_TRUE(host::write_file(scratch / "in", host::Bytes{'a', 'b', '\n'}));
  // The sh after the script becomes $0, so "$@" starts at "two words". printf repeats its format
  // for each argument, so every bar in the output marks where one argument ended.
  const auto ran = host::run_process(
      {"sh", "-c", "cat; pwd; echo \"$QUORVEL_X\"; printf '%s|' \"$@\"", "sh", "two words", "$HOME", "*"},
      host::RunOptions().reading(scratch / "in").writing(scratch / "out").in(scratch.path()).with({"QUORVEL_X=set here"}));
  ASSERT_TRUE(ran.succeeded()) << ran.failure() << ran.err;
  // Standard output went to the file, so nothing is left to capture.
  EXPECT_EQ(ran.out, "");
  const auto written = host::file_bytes(scratch / "out");
  EXPECT_EQ(std::string(written.begin(), written.end()),
            "ab\n" + scratch.path().string() + "\nset here\ntwo words|$HOME|*|");
}

TEST(ScratchDirectory, IsRemovedWithItsFiles) {
  // Declared outside the block so the path can still be checked after the destructor has run.
  std::filesystem::path kept;
  {
    host::ScratchDirectory scratch("quorvel-scratch-test");
    ASSERT_TRUE(scratch.ok());
    kept = scratch.path();
    // With a file inside, removing the directory has to be recursive; a plain rmdir would fail.
    ASSERT_TRUE(host::write_file(kept / "f", host::Bytes{1, 2, 3}));
    EXPECT_EQ(host::file_bytes(kept / "f"), (host::Bytes{1, 2, 3}));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
