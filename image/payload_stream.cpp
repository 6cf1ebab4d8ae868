#include "image/payload_stream.h"

namespace image::payload {

std::array<std::uint8_t, header_bytes> header(std::uint32_t image_bytes) {
  std::array<std::uint8_t, header_bytes> h{};
  h[0] = properties;
  for (int i = 0; i < 4; ++i) h[1 + i] = static_cast<std::uint8_t>(dictionary_size >> (8 * i));
  // The image limit keeps the size below 2^32, so the upper four bytes stay zero.
  for (int i = 0; i < 4; ++i) h[5 + i] = static_cast<std::uint8_t>(image_bytes >> (8 * i));
  return h;
}

}  // namespace image::payload
