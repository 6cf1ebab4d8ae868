#pragma once
// The payload stream (13-byte header and data) held by a built loader.bin.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/link.h"

namespace bench {

// The size of the block's code and strings does not depend on the stream, so
// a link around a stand-in shows where the payload starts. On failure nothing
// and one line in `error`.
std::optional<std::vector<std::uint8_t>> payload_of_block(const std::vector<std::uint8_t>& block,
                                                          const image::LinkInputs& inputs, std::string& error);

}  // namespace bench
