#include "bench/payload_of_block.h"

#include "boot/layout.h"
#include "image/payload_stream.h"

namespace bench {

std::optional<std::vector<std::uint8_t>> payload_of_block(const std::vector<std::uint8_t>& block,
                                                          const image::LinkInputs& inputs, std::string& error) {
  const auto header = image::payload::header(1);
  std::vector<std::uint8_t> stand_in(header.begin(), header.end());
  stand_in.resize(stand_in.size() + 5, 0);
  const auto linked = image::link_block(stand_in, inputs, error);
  if (!linked) return std::nullopt;
  const std::uint32_t offset = linked->payload_start - layout::link_address;
  // The code holds the stream's end address, so only the header can be checked.
  if (block.size() < offset + image::payload::header_bytes ||
      !std::equal(header.begin(), header.begin() + 5, block.begin() + offset)) {
    error = "the block was not linked from this loader build";
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(block.begin() + offset, block.end());
}

}  // namespace bench
