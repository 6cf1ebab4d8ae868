#pragma once
// Just enough of the .7z container to find the one packed stream of an
// archive that holds one file compressed by one LZMA coder, with an
// uncompressed header (7zz -mhc=off).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace image::sevenzip {

struct LzmaStream {
  std::uint64_t offset = 0;            // file offset of the packed stream
  std::uint64_t size = 0;              // its length
  std::vector<std::uint8_t> properties;  // the coder's properties: lc/lp/pb byte and dictionary size
  std::uint64_t unpacked_size = 0;
};

// On failure nothing and one line in `error`.
std::optional<LzmaStream> find_lzma_stream(std::span<const std::uint8_t> archive, std::string& error);

}  // namespace image::sevenzip
