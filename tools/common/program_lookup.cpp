/*
 * Turns a program name into a path that can be run, or nothing. Candidates are tried in PATH
 * order, and the first one that passes executable() wins.
 */
#include "tools/common/program_lookup.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace host {

namespace {
// A directory can have its execute bit set as well, hence the test for a regular file, which
// follows links.
bool executable(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  while (true) {
    const auto colon = path.find(':');
    // Without a further colon this takes all that is left. An empty entry means the current
    // directory: /bin::/opt tries /bin, then ., then /opt.
    const std::string_view dir = path.substr(0, colon);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
    if (executable(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

}  // namespace host
