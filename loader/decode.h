#pragma once
// Decoding the payload stream into memory at kernel_load_address.
#include <cstdint>

extern "C" {

// Decodes the rest of the stream (as payload_cursor describes it) into
// kernel_image_size bytes from kernel_load_address, with the probability array
// at workspace_start. true: ok; false: data error.
bool decode_payload();

}  // extern "C"
