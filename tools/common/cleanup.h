#pragma once
// Temporary files, scratch directories and helper processes that must not
// outlive the tool when SIGINT, SIGTERM or SIGHUP ends it.
//
// install() blocks the three signals in the calling thread, and so in every
// thread it starts afterwards (call it first in main), and starts one thread
// that waits for them. On a signal that thread, in ordinary context rather
// than in a handler, stops the registered helper processes, removes the
// registered paths, newest first, and then lets the signal end the process.
// Without install() the registry is only bookkeeping.
#include <sys/types.h>

#include <filesystem>
#include <mutex>

namespace host::cleanup {

void install();

enum class Removal {
  entry,            // a file, or a directory only while it is empty
  tree,             // a directory with everything in it
};

void add_path(const std::filesystem::path& path, Removal how = Removal::entry);
void remove_path(const std::filesystem::path& path);
void add_child(pid_t pid);
void remove_child(pid_t pid);

// While held, no signal clean-up runs: a step that must happen whole (make a
// temporary and register it, rename a set of outputs) takes it. Recursive.
std::unique_lock<std::recursive_mutex> hold();

}  // namespace host::cleanup
