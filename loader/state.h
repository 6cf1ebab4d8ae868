#pragma once
// Everything the loader keeps: eight 32-bit words of zero-initialised data at
// bss_start, in this order (the linker script places them so):
//   payload_cursor (count, next), decoder_state (lc, lp, pb, probs),
//   kernel_image_size, kernel_load_address.
// startup clears them before anything reads them.
#include <cstdint>

extern "C" {

struct PayloadCursor {
  std::uint32_t count;         // stream bytes not yet consumed
  const std::uint8_t* next;    // address of the next one
};

struct DecoderState {
  std::uint32_t lc;       // literal context bits, 0..8
  std::uint32_t lp;       // literal position bits, 0..4
  std::uint32_t pb;       // position bits, 0..4
  std::uint32_t* probs;   // the probability array, 32-bit cells
};

extern PayloadCursor payload_cursor;
extern DecoderState decoder_state;
extern std::uint32_t kernel_image_size;
extern std::uint32_t kernel_load_address;

}  // extern "C"

#if defined(QUORVEL_TARGET)
static_assert(sizeof(PayloadCursor) == 8 && sizeof(DecoderState) == 16, "the layout fixes eight words");
#endif
