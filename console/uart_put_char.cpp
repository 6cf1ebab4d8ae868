#include "console/console.h"
#include "platform/platform.h"

namespace {

// The 16550 takes a character only while its holding register is empty; the
// transmitter-empty bit (0x40) is deliberately not waited for.
void wait_for_holding_register() {
  while ((platform::uart_line_status() & platform::uart_lsr_thre) == 0) {
  }
}

}  // namespace

extern "C" void uart_put_char(std::int32_t character) {
  wait_for_holding_register();
  // One 32-bit store of the word as passed; the device uses bits 0..7 only.
  platform::uart_transmit(static_cast<std::uint32_t>(character));
  // Waiting here too leaves the holding register empty on return, so the
  // wait above only ever spins on the loader's first character.
  wait_for_holding_register();
}
