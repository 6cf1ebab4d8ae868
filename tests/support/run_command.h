#pragma once
// Runs a shell command line and gives back its exit status, its standard
// output and how long it took; shared by the tests and the benchmarks.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace shell {

struct CommandResult {
  int status = -1;      // exit status; -1 if it could not run or a signal ended it
  std::string out;      // stdout, with stderr too when the command line redirects it
  double seconds = 0;   // wall time, for the benchmarks' tables
};

inline CommandResult run(const std::string& command) {
  CommandResult r;
  const auto start = std::chrono::steady_clock::now();
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// `s` as one shell word.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace shell
