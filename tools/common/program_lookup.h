#pragma once
// Finds a program the way exec does: a name with a '/' is a path, any other
// is searched for on PATH.
#include <filesystem>
#include <optional>
#include <string>

namespace host {

std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace host
