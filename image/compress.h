#pragma once
// Compresses the kernel image into the payload stream: runs every encoder
// (side by side), checks each stream by decoding it, keeps the smallest.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/encoder.h"

namespace image {

struct CompressedStream {
  std::vector<std::uint8_t> stream;  // 13-byte header, then the range-coded data
  std::string encoder;               // the name of the encoder that made it
};

// `progress` follows the first encoder. Fails (one line in `error`) only when
// no encoder produced a stream that decodes back to `image`.
std::optional<CompressedStream> compress_image(const std::vector<std::uint8_t>& image,
                                               std::vector<std::unique_ptr<Encoder>> encoders,
                                               const Progress& progress, std::string& error);

}  // namespace image
