#pragma once
// A small kernel-like input: 0x400 zero bytes, a jump, then text, repeated
// runs at near and far distances and noise, so that an encoder uses literals,
// matches and repeats alike.
#include <cstdint>
#include <string_view>
#include <vector>

namespace image_test {

inline std::vector<std::uint8_t> kernel_like(std::size_t bytes = 300'000) {
  std::vector<std::uint8_t> d(0x400, 0);
  for (std::uint8_t b : {0x08, 0x16, 0xe6, 0x48, 0, 0, 0, 0}) d.push_back(b);
  std::uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  constexpr std::string_view text = "Linux version 5.4 (builder@host) mips32r2 big-endian; console=ttyS0,115200 ";
  while (d.size() < bytes) {
    switch (next() >> 29) {
      case 0: case 1: d.insert(d.end(), text.begin(), text.end()); break;
      case 2: case 3: {  // a run copied from somewhere earlier
        const std::size_t len = 8 + (next() >> 24), from = (next() >> 8) % (d.size() - len);
        for (std::size_t i = 0; i < len; ++i) d.push_back(d[from + i]);
        break;
      }
      default:
        for (int i = 0; i < 64; ++i) d.push_back(static_cast<std::uint8_t>(next() >> 24));
    }
  }
  d.resize(bytes);
  return d;
}

}  // namespace image_test
