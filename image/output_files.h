#pragma once
// Writes the build's outputs into a directory so that each file is either the
// old one or the complete new one: the bytes go to a temporary name in the same
// directory and are renamed over the final name only when all are written.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace image {

struct OutputFile {
  std::string name;  // inside the directory
  const std::vector<std::uint8_t>* bytes;
};

// Why `dir` cannot take the outputs (it or its nearest existing ancestor is
// not a directory), or empty when it looks usable. Cheap: for failing early.
std::string output_dir_problem(const std::filesystem::path& dir);

// Creates `dir` (with its parents) when missing. On failure: no temporary file
// left, no existing file changed, a directory created here removed again, and
// one line in `error`.
bool write_outputs(const std::filesystem::path& dir, const std::vector<OutputFile>& files, std::string& error);

}  // namespace image
