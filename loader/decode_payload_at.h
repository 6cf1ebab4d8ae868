#pragma once
// decode_payload's work with the two addresses as parameters, so the host can
// run it against the same state words the loader uses.
#include <cstdint>

#include "loader/decode_core.h"

namespace loader {

// Reads payload_cursor (once, never writing it), the lc, lp and pb words of
// decoder_state and kernel_image_size; writes workspace into decoder_state's
// fourth word; decodes into out. The output never passes layout::kernel_room:
// an image size beyond it is decoded into the room, and a stream that fills
// the room before its end marker is a data error.
Verdict decode_payload_at(std::uint8_t* out, std::uint32_t* workspace);

}  // namespace loader
