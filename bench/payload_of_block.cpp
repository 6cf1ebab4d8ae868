/*
 * Cuts the payload out of a linked block: the loader's size from the link inputs gives the offset,
 * and everything from there to the block's end is returned.
 */
#include "bench/payload_of_block.h"

#include "boot/layout.h"
#include "image/payload_stream.h"

namespace bench {

std::optional<std::vector<std::uint8_t>> payload_of_block(const std::vector<std::uint8_t>& block,
                                                          const image::LinkInputs& inputs, std::string& error) {
  // Five bytes are compared, the LZMA properties and dictionary size; the size field after them is
  // not.
  const auto header = image::payload::header(1);
  const auto loader = image::loader_bytes(inputs, error);
  if (!loader) return std::nullopt;
  const std::uint32_t offset = *loader;
  // The code holds the stream's end address, so only the header can be checked.
  if (block.size() < offset + image::payload::header_bytes ||
      !std::equal(header.begin(), header.begin() + 5, block.begin() + offset)) {
    error = "the block was not linked from this loader build";
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(block.begin() + offset, block.end());
}

}  // namespace bench
