/*
 * Runs a command through popen, collecting its output until end of file before pclose waits for
 * the exit status.
 */
#pragma once
// Shell commands for the benchmarks: run one, timed, with its output kept.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace bench {

struct Ran {
  // Stays -1 if popen fails, and is -1 if the shell did not exit normally.
  int status = -1;
  double seconds = 0;
  std::string out;  // stdout
};

inline Ran run_timed(const std::string& command) {
  Ran r;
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

// Single-quotes a word for the shell; an inner quote closes, escapes and reopens, so a'b becomes
// 'a'\''b'.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace bench
