#pragma once
// The payload stream's settings and its 13-byte header: properties byte,
// dictionary size (4 bytes LE), uncompressed size (8 bytes LE), then the raw
// range-coded data with no end marker.
#include <array>
#include <cstdint>

namespace image::payload {

inline constexpr int lc = 1;
inline constexpr int lp = 2;
inline constexpr int pb = 2;
inline constexpr std::uint8_t properties = (pb * 5 + lp) * 9 + lc;  // 0x6D
inline constexpr std::uint32_t dictionary_size = 0x00800000;       // 8 MiB
inline constexpr unsigned dictionary_log2 = 23;
inline constexpr std::size_t header_bytes = 13;

static_assert(properties == 0x6D);
static_assert(dictionary_size == 1u << dictionary_log2);

std::array<std::uint8_t, header_bytes> header(std::uint32_t image_bytes);

}  // namespace image::payload
