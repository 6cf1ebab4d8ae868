/*
 * Moves whole files between disk and memory with plain POSIX calls, repeating reads and writes
 * that are interrupted or come up short. The readers all end in read_file_up_to() and the file
 * writers in write_all(). Errors travel as errno and become text at the point of failure, before
 * another call can change it.
 */
#include "tools/common/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace host {

namespace {

// Owns one descriptor and closes it on every way out of a function. It cannot be copied, as two
// owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a late write error (NFS, quota) is seen.
  bool close() {
    const int fd = fd_;
    // Forgotten before the result is known, so that the destructor does not close the number
    // again.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<Bytes> read_file_up_to(const std::filesystem::path& path, std::uint64_t limit, std::string& error) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  Bytes data;
  // One byte beyond the limit reveals a longer input: with limit 10, a 50-byte file yields 11
  // bytes. The largest limit is kept as it is, because adding 1 would wrap to 0 and read nothing.
  const std::uint64_t wanted = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
  constexpr std::size_t chunk = 1 << 20;
  while (data.size() < wanted) {
    const std::size_t at = data.size();
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, wanted - at));
    data.resize(at + step);
    const ssize_t n = ::read(fd.get(), data.data() + at, step);
    if (n < 0 && errno == EINTR) {
      data.resize(at);
      continue;
    }
    if (n < 0) {
      error = std::strerror(errno);
      return std::nullopt;
    }
    // Cuts the buffer back to what arrived, so data.size() is again the count of bytes read and
    // the next place to read into.
    data.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return data;
}

std::optional<Bytes> read_file(const std::filesystem::path& path, std::string& error) {
  return read_file_up_to(path, std::numeric_limits<std::uint64_t>::max(), error);
}

Bytes file_bytes(const std::filesystem::path& path) {
  std::string ignored;
  auto bytes = read_file(path, ignored);
  return bytes ? std::move(*bytes) : Bytes{};
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // write may take only part of the bytes, to a pipe for instance; the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  // Stops at the first step that fails, so errno belongs to that step. A failed write leaves the
  // file truncated or partly written.
  if (fd.get() < 0 || !write_all(fd.get(), bytes) || !fd.close()) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::string ignored;
  return write_file(path, bytes, ignored);
}

}  // namespace host
