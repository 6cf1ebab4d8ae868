#include "loader/decode_payload_at.h"

#include "boot/layout.h"
#include "loader/state.h"

namespace loader {

Verdict decode_payload_at(std::uint8_t* out, std::uint32_t* workspace) {
  const PayloadCursor input = payload_cursor;
  const std::uint32_t lc = decoder_state.lc;
  const std::uint32_t lp = decoder_state.lp;
  const std::uint32_t pb = decoder_state.pb;
  decoder_state.probs = workspace;

  // Past the room the output would run into the loader and its own input.
  const std::uint32_t size = kernel_image_size;
  const bool beyond_room = size > layout::kernel_room;
  return decode_lzma(input.next, input.count, out, beyond_room ? layout::kernel_room : size,
                     beyond_room ? OutputLimit::room : OutputLimit::image_size, lc, lp, pb,
                     decoder_state.probs);
}

}  // namespace loader
