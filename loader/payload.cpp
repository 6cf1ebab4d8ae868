/*
 * Points the shared cursor at the payload stream, then takes its header apart byte by byte: five
 * bytes of properties and dictionary, then a little-endian size. init_payload_cursor has to run
 * first, since each read moves the cursor on.
 */
#include "loader/payload.h"

#include "boot/layout.h"
#include "loader/state.h"

namespace {

constexpr std::uint32_t properties_limit = 9 * 5 * 5;  // lc 0..8, lp 0..4, pb 0..4
constexpr std::uint32_t pb_step = 9 * 5;
constexpr std::uint32_t lp_step = 9;

}  // namespace

extern "C" {

void init_payload_cursor() {
  payload_cursor.next = payload_start;
  payload_cursor.count = static_cast<std::uint32_t>(payload_end - payload_start);
}

std::uint8_t read_payload_byte() {
  payload_cursor.count -= 1;
  const std::uint8_t byte = *payload_cursor.next;
  payload_cursor.next += 1;
  return byte;
}

bool read_payload_header() {
  std::uint8_t props_and_dictionary[5];
  for (std::uint8_t& b : props_and_dictionary) b = read_payload_byte();

  std::uint32_t size = 0;
  for (std::uint32_t shift = 0; shift < 32; shift += 8)
    size |= static_cast<std::uint32_t>(read_payload_byte()) << shift;
  kernel_image_size = size;

  // The high half of the 64-bit size: consumed, never used.
  for (int i = 0; i < 4; ++i) read_payload_byte();

  const std::uint32_t p = props_and_dictionary[0];
  if (p >= properties_limit) return false;
  // For 0x5D, which is 93, pb is 93 / 45 = 2, lp is 3 / 9 = 0 and lc is 93 % 9 = 3.
  decoder_state.pb = p / pb_step;
  decoder_state.lp = (p % pb_step) / lp_step;
  decoder_state.lc = p % lp_step;
  return true;
}

}  // extern "C"
