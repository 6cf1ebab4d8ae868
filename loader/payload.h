#pragma once
// The payload stream's 13-byte header and the byte cursor through which it is read.
#include <cstdint>

extern "C" {

// Points payload_cursor at the whole stream: payload_start, payload_end - payload_start bytes.
void init_payload_cursor();

// Takes the next stream byte. The caller never calls it with nothing left.
std::uint8_t read_payload_byte();

// Consumes the 13 header bytes, stores kernel_image_size, and on an accepted
// properties byte (below 225) the lc, lp and pb words of decoder_state.
bool read_payload_header();

}  // extern "C"
