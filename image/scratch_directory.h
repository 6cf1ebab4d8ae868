#pragma once
// A private temporary directory for the files a helper program reads and
// writes; removed with everything in it when it goes out of scope.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace image {

class ScratchDirectory {
 public:
  // `prefix` names it in the temporary directory; on failure path() is empty.
  explicit ScratchDirectory(const std::string& prefix);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file at `path` is `bytes`; false when it could not be written.
bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// The file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace image
