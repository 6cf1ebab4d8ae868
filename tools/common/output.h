#pragma once
// The one way the tools write a named output, and its policy:
//  - a path that does not exist yet, or names a regular file, is replaced
//    whole: the bytes go to a hidden temporary beside it (".NAME.XXXXXX"),
//    are flushed to disk, and the temporary is renamed over the name only
//    then, so that a reader sees the old file or the complete new one;
//  - anything else (a symbolic link, a device, a FIFO) is written in place,
//    through the link: a link is never replaced by a file, and /dev/stdout or
//    a pipe work as outputs;
//  - a replaced file keeps its permission bits; a new one gets 0666 less the
//    umask, as any program's new file does.
// The temporary is removed when the output is dropped before commit(), or
// when a signal ends the tool (cleanup.h).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace host {

class PendingOutput {
 public:
  // Makes the temporary at once, so that an unwritable place is found before
  // any long work. On failure nothing and the reason in `error`.
  static std::optional<PendingOutput> prepare(const std::filesystem::path& target, std::string& error);

  PendingOutput(PendingOutput&& other) noexcept;
  PendingOutput& operator=(PendingOutput&& other) noexcept;
  ~PendingOutput();

  bool in_place() const { return !replaces_; }
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

  // The whole contents; a replaced output is flushed to disk here.
  bool write(std::span<const std::uint8_t> bytes, std::string& error);
  // Renames the temporary over the target (nothing to do in place);
  // `rename` stands in for std::rename where a caller needs to see it fail.
  using Rename = int (*)(const char* from, const char* to);
  bool commit(std::string& error, Rename rename = nullptr);

 private:
  PendingOutput(std::filesystem::path target, std::filesystem::path temporary, int fd, mode_t mode);

  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty when written in place
  int fd_ = -1;
  mode_t mode_ = 0;
  bool replaces_ = false;
};

// prepare(), write() and commit() in one.
bool write_output(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace host
