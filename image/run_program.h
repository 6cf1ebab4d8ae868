#pragma once
// Runs a helper program (the cross linker, 7zz) to completion: looked up on
// PATH unless its name holds a '/', stdin from /dev/null, stdout and stderr
// both into one file.
#include <filesystem>
#include <string>
#include <vector>

namespace image {

struct ProgramRun {
  int spawn_error = 0;   // why it could not be started (an errno value), else 0
  int exit_status = -1;  // its exit status; -1 when it did not start or a signal ended it
  bool succeeded() const { return spawn_error == 0 && exit_status == 0; }
};

// `arguments[0]` is the program. `output` is created or truncated ("/dev/null"
// to discard).
ProgramRun run_program(const std::vector<std::string>& arguments, const std::filesystem::path& output);

}  // namespace image
