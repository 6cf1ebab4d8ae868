#pragma once
// Runs a shell command line for a test and gives back its exit status and output.
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace image_test {

struct CommandResult {
  int status = -1;
  std::string out;  // stdout, with stderr too when the command line redirects it
};

inline CommandResult run(const std::string& command) {
  CommandResult r;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace image_test
