#pragma once
// Reading kernel image files in tests.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/read_bytes.h"

namespace reference {

inline std::vector<std::uint8_t> read_file(const std::string& path) { return support::read_bytes(path); }

inline std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return std::uint32_t{bytes.at(offset)} << 24 | std::uint32_t{bytes.at(offset + 1)} << 16 |
         std::uint32_t{bytes.at(offset + 2)} << 8 | std::uint32_t{bytes.at(offset + 3)};
}

}  // namespace reference
