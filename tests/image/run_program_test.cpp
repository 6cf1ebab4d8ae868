// Running a helper program: its exit status, its output in one file, and a
// program that cannot be started told apart from one that fails.
#include "image/run_program.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "image/scratch_directory.h"

namespace {

// Runs small shell scripts and missing programs through image::run_program and checks how each
// ending is reported. A program that started gives an exit status and a log of its output, while
// one that could not start gives an errno value in spawn_error. The last test covers the scratch
// directory that holds such logs.
TEST(RunProgram, ExitStatusAndBothOutputStreamsInTheFile) {
  image::ScratchDirectory scratch("quorvel-run-test");
  ASSERT_TRUE(scratch.ok());
  const auto log = scratch.path() / "log";
  struct Case {
    const char* script;
    int status;
    const char* output;
  };
  // The third script shows that standard input is at its end, and the last that death by a signal
  // gives status -1 with no spawn error.
  for (const Case c : {Case{"echo out; echo err >&2", 0, "out\nerr\n"}, Case{"echo why >&2; exit 3", 3, "why\n"},
                       Case{"read line || echo no input", 0, "no input\n"}, Case{"kill -9 $$", -1, ""}}) {
    SCOPED_TRACE(c.script);
    const image::ProgramRun ran = image::run_program({"sh", "-c", c.script}, log);
    EXPECT_EQ(ran.spawn_error, 0);
    EXPECT_EQ(ran.exit_status, c.status);
    EXPECT_EQ(ran.succeeded(), c.status == 0);
    // One log serves all the cases, so each run must replace what the one before wrote.
    const auto bytes = image::read_file(log);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.output);
  }
}

TEST(RunProgram, AProgramThatCannotStartIsASpawnError) {
  // One name is a path, the other is looked up on PATH.
  for (const char* name : {"/nonexistent/quorvel-tool", "quorvel-no-such-program"}) {
    const image::ProgramRun ran = image::run_program({name}, "/dev/null");
    EXPECT_EQ(ran.spawn_error, ENOENT) << name;
    EXPECT_FALSE(ran.succeeded()) << name;
  }
}

TEST(ScratchDirectory, IsRemovedWithItsFiles) {
  std::filesystem::path kept;
  {
    image::ScratchDirectory scratch("quorvel-scratch-test");
    ASSERT_TRUE(scratch.ok());
    // The path is kept outside the block, because the directory object is gone when it is checked.
    kept = scratch.path();
    ASSERT_TRUE(image::write_file(kept / "f", {1, 2, 3}));
    EXPECT_EQ(image::read_file(kept / "f"), (std::vector<std::uint8_t>{1, 2, 3}));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
