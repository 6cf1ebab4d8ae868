/*
 * Starts a helper with posix_spawnp, collects its stdout and stderr through two pipes, and then
 * reaps it. The steps depend on their order: register the child, close our write ends, drain the
 * pipes, wait, unregister. While registered, the child is known to the signal clean-up, which
 * kills it and waits briefly for this code to reap it.
 */
#include "tools/common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <map>

#include "tools/common/cleanup.h"

extern char** environ;

namespace host {

namespace {

// Both ends are close-on-exec, so a helper keeps only the copies that dup2 makes for it. The
// destructor closes whatever is still open, on early returns too.
struct Pipe {
  int read = -1, write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0], write = fds[1];
    return true;
  }
  ~Pipe() {
    for (int fd : {read, write})
      if (fd >= 0) ::close(fd);
  }
};

// Keyed by the text before the '=', so an override replaces our entry instead of standing beside
// it: PATH=/a with the override PATH=/b leaves just PATH=/b. Of two overrides for one name the
// later wins.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    entries[entry.substr(0, entry.find('='))] = entry;
  }
  for (const auto& entry : overrides) entries[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> out;
  for (auto& [name, entry] : entries) out.push_back(std::move(entry));
  return out;
}

// Reads both pipes to their ends, whichever has data.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // Polling both avoids a deadlock: while we waited on one pipe alone, a helper could fill the
  // other and block for good.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN: a hang-up without data must also reach read, whose 0
      // marks the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0)
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        fds[i].fd = -1;
    }
  }
}

}  // namespace

// Meant for a result that did not succeed. A start error is tested first, because exit_status is
// then still -1 and says nothing.
std::string ProcessResult::failure() const {
  if (spawn_error == ENOENT) return "not found";
  if (spawn_error != 0) return std::string("could not be started: ") + std::strerror(spawn_error);
  if (signal != 0) return "killed by signal " + std::to_string(signal);
  return "failed with status " + std::to_string(exit_status);
}

ProcessResult run_process(const std::vector<std::string>& arguments, const RunOptions& options) {
  ProcessResult result;
  const auto start = std::chrono::steady_clock::now();
  if (arguments.empty()) {
    result.spawn_error = EINVAL;
    return result;
  }
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // envp points into these strings, as argv does into `arguments`, so they must live until the
  // spawn.
  const std::vector<std::string> env_strings = merged_environment(options.environment);
  std::vector<char*> envp;
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Pipe out, err;
  if (!out.open() || !err.open()) {
    result.spawn_error = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in the order they are added. Input and output are opened
  // before the change of directory, so relative paths count from the tool's directory, not from
  // options.directory.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.input.c_str(), O_RDONLY, 0);
  if (options.output.empty())
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0666);
  // Comes after stdout is set up, so a merged stderr follows it into the pipe or the output file.
  posix_spawn_file_actions_adddup2(&actions, options.merge_stderr ? STDOUT_FILENO : err.write, STDERR_FILENO);
  if (!options.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

  // The tool may block its termination signals (cleanup.h); the helper must not.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so these go back to their default action in the
  // helper.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  {
    // Keeps the signal clean-up from running between the start and the registration, when it would
    // miss this child.
    const auto lock = cleanup::hold();
    result.spawn_error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    if (result.spawn_error == 0) cleanup::add_child(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result.spawn_error != 0) return result;

  ::close(std::exchange(out.write, -1));
  ::close(std::exchange(err.write, -1));
  // With our write ends closed, the pipes end once the helper's side is closed too; with them
  // open, this would never return. A pipe that the options leave unused ends at once. Waiting for
  // the exit before draining could hang on a helper blocked by a full pipe.
  drain(out.read, err.read, result.out, result.err);
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  cleanup::remove_child(pid);
  // If waitpid itself failed, the status stays -1 and the signal 0, which does not count as
  // success.
  if (waited == pid && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (waited == pid && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace host
