#pragma once
// Decodes a payload stream (header included) with the loader's own decoding
// core and compares the result with the kernel image it must reproduce.
#include <cstdint>
#include <string>
#include <vector>

namespace image {

// true when the header is the one the build writes for `image` and the data
// decode to exactly `image`; otherwise one line in `error`.
bool stream_decodes_to(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& image,
                       std::string& error);

}  // namespace image
