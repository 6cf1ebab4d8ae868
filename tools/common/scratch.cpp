/*
 * Makes a uniquely named directory on construction and removes it with all its contents on
 * destruction. A failure does not throw: it leaves `path_` empty and the reason in `error_`.
 */
#include "tools/common/scratch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/cleanup.h"

namespace host {
namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory(const std::string& prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    error_ = "no temporary directory: " + ec.message();
    return;
  }
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  // Spans creation and registration, so a signal clean-up cannot fall between them and miss the
  // new directory.
  const auto lock = cleanup::hold();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot create a directory in " + base.string() + ": " + std::strerror(errno);
    return;
  }
  path_ = pattern;
  cleanup::add_path(path_, cleanup::Removal::tree);
}

ScratchDirectory::~ScratchDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  // Last, so that a signal during the removal still finds the tree registered and finishes the
  // job.
  cleanup::remove_path(path_);
}

}  // namespace host
