#pragma once
// A private directory under the temporary directory ($TMPDIR or /tmp) for
// the files a helper program reads and writes. It goes, with everything in
// it, when the object goes out of scope or a signal ends the tool.
#include <filesystem>
#include <string>

namespace host {

class ScratchDirectory {
 public:
  // `prefix` names it; on failure ok() is false and error() says why.
  explicit ScratchDirectory(const std::string& prefix);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::string error_;
};

}  // namespace host
