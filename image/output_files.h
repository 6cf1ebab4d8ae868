#pragma once
// Writes the build's outputs into a directory as one set: after a run, the
// files are all the old ones or all the new ones, also when a rename fails
// half-way, when a signal ends the tool, or when other runs write into the
// same directory at the same time.
//
// prepare_outputs() runs before any long work: it creates the directory when
// it is missing and makes each output's temporary beside its final name, so
// that an unwritable place is found at once. commit() writes the temporaries,
// takes an exclusive lock on the directory (flock on the directory itself, so
// that no lock file is left behind), keeps a hard link (or a copy) of every
// old output, renames the new ones into place and, when one rename fails,
// puts the old ones back. The lock makes the renames of concurrent runs
// follow one another set by set, so the last run's set is the one that stays.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/common/output.h"

namespace image {

// How an output is moved into place; tests put a failing one in.
using Rename = host::PendingOutput::Rename;

class PreparedOutputs {
 public:
  PreparedOutputs(PreparedOutputs&&) noexcept = default;
  ~PreparedOutputs();

  // `contents` in the order of the names given to prepare_outputs(). On
  // failure: every old output as it was, no temporary left, a directory this
  // run created removed again, and one line in `error`.
  bool commit(const std::vector<std::span<const std::uint8_t>>& contents, std::string& error,
              Rename rename = nullptr);

 private:
  friend std::optional<PreparedOutputs> prepare_outputs(const std::filesystem::path&,
                                                        const std::vector<std::string>&, std::string&);
  PreparedOutputs() = default;
  void abandon();

  std::filesystem::path dir_;
  std::vector<std::filesystem::path> created_;  // directories this run made, outermost first
  std::vector<host::PendingOutput> outputs_;
  bool done_ = false;
};

// Why `dir` cannot take the outputs (it or its nearest existing ancestor is
// not a directory), or empty when it looks usable.
std::string output_dir_problem(const std::filesystem::path& dir);

// Creates `dir` (with its parents) when missing and the temporaries of
// `names` in it. An output name taken by anything but a regular file is
// refused: it could not be part of an all-or-nothing set.
std::optional<PreparedOutputs> prepare_outputs(const std::filesystem::path& dir, const std::vector<std::string>& names,
                                               std::string& error);

}  // namespace image
