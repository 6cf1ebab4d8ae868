/*
 * Reads and writes 16-bit and 32-bit big-endian words at byte offsets, whatever the host's own
 * order. No bounds are checked: the caller makes sure that the whole word lies inside the buffer.
 * The append functions make their own room.
 */
#pragma once
// Byte buffers and the big-endian words of MIPS files and images.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace host {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
inline void put_be16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  // High half first: 0x12345678 puts 0x1234 at `at` and 0x5678 at `at` + 2.
  put_be16(b, at, static_cast<std::uint16_t>(v >> 16));
  put_be16(b, at + 2, static_cast<std::uint16_t>(v));
}
inline void append_be16(Bytes& b, std::uint16_t v) {
  b.resize(b.size() + 2);
  put_be16(b, b.size() - 2, v);
}
inline void append_be32(Bytes& b, std::uint32_t v) {
  // Growing first gives the word its room: a 3-byte buffer becomes 7 long and the word starts at
  // 3.
  b.resize(b.size() + 4);
  put_be32(b, b.size() - 4, v);
}

}  // namespace host
