#pragma once
// Whole files in and out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "tools/common/bytes.h"

namespace host {

// The whole file, or nothing and the reason ("Is a directory", ...) in `error`.
std::optional<Bytes> read_file(const std::filesystem::path& path, std::string& error);
// Reads no more than `limit` + 1 bytes, so that an endless input (a pipe, a
// device) ends and a result longer than `limit` shows that there was more.
std::optional<Bytes> read_file_up_to(const std::filesystem::path& path, std::uint64_t limit, std::string& error);
// For tests and benchmarks, whose own checks report a missing file: the bytes,
// or none when the file cannot be read.
Bytes file_bytes(const std::filesystem::path& path);

// Creates or truncates `path` and writes all of `bytes` (not atomically: for
// scratch files; outputs go through output.h). false and the reason in `error`.
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error);
// The same for tests and benchmarks, which only need to know it worked.
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes all of `bytes` to an open descriptor; false with errno set.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace host
