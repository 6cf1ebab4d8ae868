#include "console/console.h"

// The field is built back to front in the caller's buffer and reversed in
// place: no digit array, nothing written past the field.
extern "C" std::int32_t format_number(char* buffer, std::uint32_t value, std::uint32_t base,
                                      std::int32_t negative, std::int32_t width, std::int32_t left_adjust,
                                      char fill, std::int32_t upper_case) {
  const char letter = upper_case ? 'A' : 'a';
  char* p = buffer;
  for (;;) {
    const std::uint32_t digit = value % base;
    *p++ = static_cast<char>(digit < 10 ? '0' + digit : letter + (digit - 10));
    if (value < base) break;
    value /= base;
  }
  if (negative) *p++ = '-';

  const std::int32_t length = static_cast<std::int32_t>(p - buffer);
  const std::int32_t field = length < width ? width : length;
  char* const end = buffer + field;
  std::int32_t reversed = field;
  if (left_adjust) {
    while (p < end) *p++ = ' ';
    reversed = length;
  } else if (negative && fill == '0') {
    // The zeros take the sign's place and the sign moves to the far end,
    // which the reversal turns into the front.
    --p;
    while (p < end - 1) *p++ = '0';
    *p = '-';
  } else {
    while (p < end) *p++ = fill;
  }

  for (char *a = buffer, *b = buffer + reversed - 1; a < b; ++a, --b) {
    const char t = *a;
    *a = *b;
    *b = t;
  }
  return field;
}
