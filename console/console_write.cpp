#include "console/console.h"

extern "C" void console_write(std::int32_t, const char* buffer, std::int32_t length) {
  // A lone NUL is how every format ends; it puts nothing on the line.
  if (length == 1 && buffer[0] == '\0') return;
  for (std::int32_t i = 0; i < length; ++i) {
    const signed char byte = static_cast<signed char>(buffer[i]);
    uart_put_char(byte);  // sign-extended: 0x8A goes out as 0xFFFFFF8A
    if (byte == '\n') uart_put_char('\r');
  }
}
