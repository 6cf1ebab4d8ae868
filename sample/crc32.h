#pragma once
// Host-side CRC-32 as the sample kernel computes it: reflected, polynomial
// 0xEDB88320, initial value and final xor 0xFFFFFFFF (the zlib / xz CRC-32).
// Tests use it to predict the sample kernel's crc32 line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sample/image.h"

namespace sample {

inline constexpr std::array<std::uint32_t, 256> crc32_table = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ crc32_polynomial : c >> 1;
    table[i] = c;
  }
  return table;
}();

constexpr std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (std::uint8_t b : bytes) crc = crc32_table[(crc ^ b) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

}  // namespace sample
