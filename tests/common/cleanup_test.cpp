// SIGTERM, SIGINT or SIGHUP in the middle of work: the helper program is
// stopped, the scratch directory and the output's temporary are removed, the
// old output stays, and the tool dies of the signal it got.
#include "tools/common/cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/common/files.h"
#include "tools/common/output.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace {

namespace fs = std::filesystem;

// 'Z' for a zombie, 0 when the process is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

template <class Predicate>
bool eventually(Predicate p) {
  for (int i = 0; i < 500; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class SignalCleanup : public ::testing::TestWithParam<int> {};

TEST_P(SignalCleanup, RemovesEveryTemporaryStopsTheHelperAndDiesOfTheSignal) {
  const int signal = GetParam();
  // Made by hand: the child inherits the registry, and must not remove this.
  std::string pattern = (fs::temp_directory_path() / "quorvel-cleanup-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path outside = pattern;
  ASSERT_TRUE(host::write_file(outside / "report", host::Bytes{'o', 'l', 'd'}));
  const fs::path note = outside / "note";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    host::cleanup::install();
    host::ScratchDirectory scratch("quorvel-cleanup-child");
    std::string error;
    auto out = host::PendingOutput::prepare(outside / "report", error);
    if (!scratch.ok() || !out || !out->write(host::Bytes{'n', 'e', 'w'}, error)) ::_exit(2);
    {
      std::ofstream(note.string() + ".tmp") << scratch.path().string() << "\n" << out->temporary().string() << "\n";
    }
    std::thread([&] {
      host::run_process({"sh", "-c", "echo $$ > \"$1\"/helper.pid; exec sleep 60", "sh", scratch.path().string()});
    }).detach();
    while (!fs::exists(scratch / "helper.pid")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fs::rename(note.string() + ".tmp", note);
    ::pause();
    ::_exit(3);
  }

  // Whatever fails below, the child and its helper do not outlive the test:
  // an orphan would hold the test runner's output open.
  pid_t helper = 0;
  struct Reaper {
    pid_t& child;
    pid_t& helper;
    ~Reaper() {
      if (helper > 0) ::kill(helper, SIGKILL);
      if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
      }
      child = 0;
    }
  };
  pid_t unreaped = child;
  const Reaper reaper{unreaped, helper};
  ASSERT_TRUE(eventually([&] { return fs::exists(note); })) << "the child did not get ready";
  std::ifstream in(note);
  std::string scratch, temporary;
  std::getline(in, scratch);
  std::getline(in, temporary);
  std::string pid_text;
  std::ifstream(fs::path(scratch) / "helper.pid") >> pid_text;
  helper = std::stoi(pid_text);
  ASSERT_TRUE(fs::exists(temporary));
  ASSERT_TRUE(eventually([&] { return process_state(helper) == 'S'; })) << "the helper is not asleep";

  ASSERT_EQ(::kill(child, signal), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  unreaped = 0;
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_FALSE(fs::exists(temporary));
  const auto old = host::file_bytes(outside / "report");
  EXPECT_EQ(std::string(old.begin(), old.end()), "old");
  EXPECT_TRUE(eventually([&] { const char s = process_state(helper); return s == 0 || s == 'Z'; }))
      << "the helper still runs";
  helper = 0;
  fs::remove_all(outside);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalCleanup, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
