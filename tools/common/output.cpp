/*
 * Carries an output through prepare(), write() and commit(), in that order. A non-empty
 * `temporary_` means that a file on disk still has to be renamed or removed, and that it is
 * registered with the signal clean-up; commit() clears it on success, discard() otherwise.
 * In-place outputs never have one, and open their target only in write().
 */
#include "tools/common/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/common/cleanup.h"
#include "tools/common/files.h"

namespace host {
namespace fs = std::filesystem;

namespace {

// The umask can be read only by setting it, so it is changed and put back at once, and just on the
// first call. A umask of 027 gives new files 0640.
mode_t new_file_mode() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

}  // namespace

std::optional<PendingOutput> PendingOutput::prepare(const fs::path& target, std::string& error) {
  struct stat st {};
  // lstat looks at a link itself, so a symbolic link is not taken for a regular file and goes the
  // in-place way below.
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    error = std::strerror(EISDIR);
    return std::nullopt;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // access follows a link, so one that points nowhere is refused here.
    if (::access(target.c_str(), W_OK) != 0) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    return PendingOutput(target, {}, -1, 0);
  }
  // In the target's own directory, because rename cannot cross file systems.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // Held until the temporary is registered; a signal clean-up in between would not know about the
  // file and would leave it behind.
  const auto lock = cleanup::hold();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  cleanup::add_path(pattern);
  return PendingOutput(target, pattern, fd, exists ? (st.st_mode & 07777) : new_file_mode());
}

// `replaces_` is fixed here from the member, which is initialized earlier than it. It stays true
// after commit() has emptied `temporary_`, so in_place() keeps its answer.
PendingOutput::PendingOutput(fs::path target, fs::path temporary, int fd, mode_t mode)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd), mode_(mode), replaces_(!temporary_.empty()) {}

// Takes the descriptor and the temporary away from `other`, whose destructor would otherwise close
// and delete what now belongs here.
PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      replaces_(other.replaces_) {}

PendingOutput& PendingOutput::operator=(PendingOutput&& other) noexcept {
  if (this != &other) {
    // Drops this object's own temporary first; once overwritten, its name would be lost. The
    // self-check keeps an output from discarding itself.
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
    replaces_ = other.replaces_;
  }
  return *this;
}

PendingOutput::~PendingOutput() { discard(); }

void PendingOutput::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (temporary_.empty()) return;
  ::unlink(temporary_.c_str());
  // Unregistered only after the unlink, so a signal between the two still finds the path listed.
  cleanup::remove_path(temporary_);
  temporary_.clear();
}

bool PendingOutput::write(std::span<const std::uint8_t> bytes, std::string& error) {
  if (in_place()) {
    // O_TRUNC is ignored by FIFOs and devices; a link is followed.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && write_all(fd, bytes);
    // close may change errno, so the reason of a failed open or write is kept first.
    const int saved = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      error = std::strerror(errno);
      return false;
    }
    if (!ok) error = std::strerror(saved);
    return ok;
  }
  if (fd_ < 0 || temporary_.empty()) {
    error = std::strerror(EBADF);
    return false;
  }
  // mkstemp makes the file private; the policy above gives it its bits.
  const bool ok = ::ftruncate(fd_, 0) == 0 && write_all(fd_, bytes) && ::fchmod(fd_, mode_) == 0 &&
                  ::fsync(fd_) == 0;
  if (!ok) error = std::strerror(errno);
  return ok;
}

// Does not know whether write() succeeded: a caller must not commit after a failed one. When the
// rename fails the temporary stays, and the destructor removes it.
bool PendingOutput::commit(std::string& error, Rename rename) {
  if (in_place()) return true;
  if (temporary_.empty()) {
    error = std::strerror(EBADF);
    return false;
  }
  if (fd_ >= 0 && ::close(fd_) != 0) {
    fd_ = -1;
    error = std::strerror(errno);
    return false;
  }
  fd_ = -1;
  const auto lock = cleanup::hold();
  if ((rename ? rename : std::rename)(temporary_.c_str(), target_.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  cleanup::remove_path(temporary_);
  temporary_.clear();
  return true;
}

bool write_output(const fs::path& target, std::span<const std::uint8_t> bytes, std::string& error) {
  auto out = PendingOutput::prepare(target, error);
  // A failure at any step skips the rest, and leaving the function discards the temporary.
  return out && out->write(bytes, error) && out->commit(error);
}

}  // namespace host
