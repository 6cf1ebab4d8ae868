#pragma once
// decode_payload's work with the two addresses as parameters, so the host can
// run it against the same state words the loader uses.
#include <cstdint>

#include "boot/layout.h"
#include "loader/decode_core.h"
#include "loader/state.h"

namespace loader {

// Reads payload_cursor (once, never writing it), the lc, lp and pb words of
// decoder_state and kernel_image_size; writes workspace into decoder_state's
// fourth word; decodes into out. The output never passes layout::kernel_room:
// an image size beyond it is decoded into the room, and a stream that fills
// the room before its end marker is a data error.
// Inline, so that on the board decode_payload is this and one call.
inline Verdict decode_payload_at(std::uint8_t* out, std::uint32_t* workspace) {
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
