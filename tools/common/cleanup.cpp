#include "tools/common/cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <thread>
#include <utility>
#include <vector>

namespace host::cleanup {
namespace {

namespace fs = std::filesystem;

struct Registry {
  std::recursive_mutex mutex;
  std::condition_variable_any children_gone;
  std::vector<std::pair<fs::path, Removal>> paths;
  std::vector<pid_t> children;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: the signal thread may outlive main's statics
  return *r;
}

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

[[noreturn]] void clean_up_and_die(int signal) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  for (pid_t pid : r.children) ::kill(pid, SIGKILL);
  // The threads that started them reap them; give them a moment, so that no
  // helper still writes into a scratch directory while it is removed.
  r.children_gone.wait_for(lock, std::chrono::seconds(2), [&] { return r.children.empty(); });
  // One started while the lock was free for that wait gets no time at all.
  for (pid_t pid : r.children) ::kill(pid, SIGKILL);
  // The other threads still run: one may create a file in a directory while
  // it is being removed, so a tree is removed until it is gone.
  std::error_code ignored;
  for (auto it = r.paths.rbegin(); it != r.paths.rend(); ++it) {
    if (it->second == Removal::entry) {
      fs::remove(it->first, ignored);
      continue;
    }
    for (int attempt = 0; attempt < 10 && fs::exists(fs::symlink_status(it->first, ignored)); ++attempt)
      fs::remove_all(it->first, ignored);
  }
  std::signal(signal, SIG_DFL);
  const sigset_t set = handled_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    registry();
    std::thread([set] {
      int signal = 0;
      while (sigwait(&set, &signal) != 0) {
      }
      clean_up_and_die(signal);
    }).detach();
  });
}

void add_path(const fs::path& path, Removal how) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.paths.emplace_back(path, how);
}

void remove_path(const fs::path& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto found = std::find_if(r.paths.rbegin(), r.paths.rend(), [&](const auto& p) { return p.first == path; });
  if (found != r.paths.rend()) r.paths.erase(std::next(found).base());
}

void add_child(pid_t pid) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.children.push_back(pid);
}

void remove_child(pid_t pid) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.children, pid);
  r.children_gone.notify_all();
}

std::unique_lock<std::recursive_mutex> hold() { return std::unique_lock(registry().mutex); }

}  // namespace host::cleanup
