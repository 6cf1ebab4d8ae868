/*
 * Replaces a set of files in one directory so that a failure part-way brings the old set back.
 * Preparation creates missing directories and one temporary per output; committing fills the
 * temporaries, locks the directory, keeps the old files under hidden names and then renames.
 * Directories, temporaries and backups made here are also registered with host::cleanup, so they
 * have to be unregistered once they are gone or meant to stay. A prepared set that is not
 * committed is undone by its destructor.
 */
#include "image/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/common/cleanup.h"
#include "tools/common/files.h"

namespace image {
namespace fs = std::filesystem;

std::string output_dir_problem(const fs::path& dir) {
  std::error_code ec;
  fs::path p = dir;
  bool exact = true;
  while (!p.empty()) {
    // Climbs until something exists. If /a is a file, /a/b/c and /a/b both count as not found, and
    // /a then gives the "cannot create" message. `exact` is true only for `dir` itself.
    const auto st = fs::status(p, ec);
    if (st.type() == fs::file_type::directory) return {};
    if (st.type() != fs::file_type::not_found) {
      return exact ? "output directory '" + dir.string() + "' is not a directory"
                   : "cannot create output directory '" + dir.string() + "': '" + p.string() + "' is not a directory";
    }
    // Stops at the root. A relative path such as out/x instead ends as an empty path, which ends
    // the loop, and counts as usable.
    if (!p.has_relative_path() || p.parent_path() == p) break;
    p = p.parent_path();
    exact = false;
  }
  return {};
}

namespace {

std::string cannot_write(const fs::path& path, const std::string& why) {
  return "cannot write '" + path.string() + "': " + why;
}

// The old output, kept under a hidden name until the new set is in place.
class Backup {
 public:
  Backup() = default;
  // Empties the source, so that one object alone removes the file.
  Backup(Backup&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ~Backup() { drop(); }

  // Nothing to keep when `target` does not exist. A hard link costs nothing;
  // where one is not allowed (an immutable file, a foreign one), a copy.
  bool keep(const fs::path& target, std::string& error) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      // path_ stays empty here, which restore() takes to mean that there was no old file.
      if (errno == ENOENT) return true;
      error = std::strerror(errno);
      return false;
    }
    // Held from before the file is made until it is registered, so that signal clean-up cannot run
    // in between and miss it.
    const auto lock = host::cleanup::hold();
    for (int attempt = 0; attempt < 100; ++attempt) {
      // For loader.bin in process 4242 the first name is ".loader.bin.old-4242-0". A name already
      // taken moves on to the next attempt number.
      const fs::path name = target.parent_path() / ("." + target.filename().string() + ".old-" +
                                                    std::to_string(::getpid()) + "-" + std::to_string(attempt));
      if (::link(target.c_str(), name.c_str()) == 0) return registered(name);
      if (errno == EEXIST) continue;
      std::string why;
      const auto bytes = host::read_file(target, why);
      if (!bytes) {
        error = "cannot keep the old file: " + why;
        return false;
      }
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
      if (fd < 0 && errno == EEXIST) continue;
      // The umask may have cleared bits from the mode given to open(), so fchmod() sets the old
      // file's mode again.
      const bool ok = fd >= 0 && host::write_all(fd, *bytes) && ::fchmod(fd, st.st_mode & 07777) == 0;
      // Saved because close() and unlink() may change errno before the message is built.
      const int saved = errno;
      if (fd >= 0) ::close(fd);
      if (!ok) {
        ::unlink(name.c_str());
        error = std::string("cannot keep the old file: ") + std::strerror(saved);
        return false;
      }
      return registered(name);
    }
    error = "cannot keep the old file: no free name";
    return false;
  }
  // Puts the old output back over `target`, or removes `target` when there
  // was none.
  void restore(const fs::path& target, Rename rename) {
    if (path_.empty()) {
      ::unlink(target.c_str());
      return;
    }
    // The rename takes the backup's name away, so it is only forgotten, not unlinked.
    if (rename(path_.c_str(), target.c_str()) == 0) forget();
  }
  void drop() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    forget();
  }

 private:
  bool registered(const fs::path& name) {
    path_ = name;
    host::cleanup::add_path(path_);
    return true;
  }
  void forget() {
    host::cleanup::remove_path(path_);
    path_.clear();
  }
  fs::path path_;
};

// Serialises the renames of concurrent runs into one directory.
class DirectoryLock {
 public:
  explicit DirectoryLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    // Blocks while another run holds the lock; a wait cut short by a signal starts again.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

std::optional<PreparedOutputs> prepare_outputs(const fs::path& dir, const std::vector<std::string>& names,
                                               std::string& error) {
  if (auto problem = output_dir_problem(dir); !problem.empty()) {
    error = problem;
    return std::nullopt;
  }
  PreparedOutputs prepared;
  prepared.dir_ = dir;
  std::error_code ec;
  {
    const auto lock = host::cleanup::hold();
    std::vector<fs::path> missing;
    // Inserting at the front puts parents before children: with only a present, a/b/c gives a/b,
    // then a/b/c, the order mkdir() needs.
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      missing.insert(missing.begin(), p);
      if (p.parent_path() == p) break;
    }
    for (const fs::path& p : missing) {
      // EEXIST is accepted because another run may have made the directory since the check above.
      if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot create output directory '" + dir.string() + "': " + std::strerror(errno);
        prepared.abandon();
        return std::nullopt;
      }
      prepared.created_.push_back(p);
      // Removed only while empty: a run that shares it keeps its files.
      host::cleanup::add_path(p);
    }
  }
  for (const std::string& name : names) {
    const fs::path target = dir / name;
    // Looks at the name itself, so a symbolic link is refused even when it points to a regular
    // file.
    const auto st = fs::symlink_status(target, ec);
    if (st.type() == fs::file_type::directory) {
      error = cannot_write(target, "it is a directory");
    } else if (st.type() != fs::file_type::not_found && st.type() != fs::file_type::regular) {
      error = cannot_write(target, "it is not a regular file");
    } else if (std::string why; auto out = host::PendingOutput::prepare(target, why)) {
      prepared.outputs_.push_back(std::move(*out));
      continue;
    } else {
      error = "cannot write into '" + dir.string() + "': " + why;
    }
    prepared.abandon();
    return std::nullopt;
  }
  return prepared;
}

PreparedOutputs::~PreparedOutputs() {
  // An object that was moved from has empty lists, so abandon() finds nothing to remove.
  if (!done_) abandon();
}

void PreparedOutputs::abandon() {
  done_ = true;
  // Must come before the rmdir() calls, which fail on a directory that still holds temporaries.
  // The reverse walk then takes children before parents.
  outputs_.clear();  // removes the temporaries
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    ::rmdir(it->c_str());
    host::cleanup::remove_path(*it);
  }
  created_.clear();
}

bool PreparedOutputs::commit(const std::vector<std::span<const std::uint8_t>>& contents, std::string& error,
                             Rename rename) {
  const Rename move = rename ? rename : Rename(std::rename);
  // All contents are written before the lock is taken, so a full disk shows up while the old files
  // are untouched and other runs do not wait for the writing.
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    std::string why;
    if (!outputs_[i].write(contents.at(i), why)) {
      error = cannot_write(outputs_[i].target(), why);
      abandon();
      return false;
    }
  }
  DirectoryLock dir_lock(dir_);
  if (!dir_lock.ok()) {
    error = "cannot lock '" + dir_.string() + "': " + std::strerror(errno);
    abandon();
    return false;
  }
  // No signal clean-up between the first rename and the last.
  const auto hold = host::cleanup::hold();
  // Declared after the lock and the hold, so it is destroyed first: the backups are deleted while
  // both are still in force.
  std::vector<Backup> backups(outputs_.size());
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    std::string why;
    if (!backups[i].keep(outputs_[i].target(), why)) {
      error = "cannot replace '" + outputs_[i].target().string() + "': " + why;
      abandon();
      return false;
    }
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    std::string why;
    if (outputs_[i].commit(why, move)) continue;
    error = cannot_write(outputs_[i].target(), why);
    // Output i was not moved, so the undo starts at i - 1. With i = 1 it restores output 0; with i
    // = 0 it does nothing.
    for (std::size_t j = i; j-- > 0;) backups[j].restore(outputs_[j].target(), move);
    abandon();
    return false;
  }
  outputs_.clear();
  // The directories stay from now on, so signal clean-up must no longer know them.
  for (const fs::path& p : created_) host::cleanup::remove_path(p);
  created_.clear();
  done_ = true;
  return true;
}

}  // namespace image
