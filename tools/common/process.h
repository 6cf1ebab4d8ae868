#pragma once
// Runs a program from an argument vector, without a shell: nothing to quote,
// and a program that cannot be started is told apart from one that fails.
#include <filesystem>
#include <string>
#include <vector>

namespace host {

struct RunOptions {
  std::filesystem::path input = "/dev/null";  // its standard input
  std::filesystem::path output;               // when set, stdout goes into this file instead of `out`
  bool merge_stderr = false;                  // stderr into stdout (in order), `err` stays empty
  std::filesystem::path directory;            // working directory, when set
  std::vector<std::string> environment;       // "NAME=value" entries that replace or add to ours

  // For one-line calls: run_process(args, RunOptions().merged().in(dir)).
  RunOptions& reading(std::filesystem::path p) { return input = std::move(p), *this; }
  RunOptions& writing(std::filesystem::path p) { return output = std::move(p), *this; }
  RunOptions& merged(bool on = true) { return merge_stderr = on, *this; }
  RunOptions& in(std::filesystem::path p) { return directory = std::move(p), *this; }
  RunOptions& with(std::vector<std::string> entries) { return environment = std::move(entries), *this; }
};

struct ProcessResult {
  int spawn_error = 0;   // why it could not be started (an errno value), else 0
  int exit_status = -1;  // its exit status; -1 when it did not start or a signal ended it
  int signal = 0;        // the signal that ended it, else 0
  std::string out, err;  // what it wrote
  double seconds = 0;    // wall time, for the benchmarks' tables
  bool succeeded() const { return spawn_error == 0 && exit_status == 0; }
  // "not found", "failed with status 3", "killed by signal 9": for messages.
  std::string failure() const;
};

// `arguments[0]` is the program, looked up on PATH unless it holds a '/'.
ProcessResult run_process(const std::vector<std::string>& arguments, const RunOptions& options = {});

}  // namespace host
