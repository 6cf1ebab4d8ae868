/*
 * Loads whole image files and picks big-endian words out of them, for checks on headers and file
 * signatures.
 */
#pragma once
// Reading kernel image files in tests.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tools/common/bytes.h"
#include "tools/common/files.h"

namespace reference {

inline std::vector<std::uint8_t> read_file(const std::string& path) { return host::file_bytes(path); }

// Needs offset + 4 <= bytes.size(), since the subspan may not reach past the end.
inline std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return host::be32(std::span(bytes).subspan(0, offset + 4), offset);
}

}  // namespace reference
