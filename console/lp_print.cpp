#include "console/console.h"
#include "platform/platform.h"

namespace {

// Every converted piece is built here; literal runs obey the same limit.
constexpr std::int32_t field_bytes = 256;

// The engine's own two strings open the block's strings area, the empty one
// that ends every format first: the linker script places these sections by
// name, each string on a word boundary with zero bytes up to the next.
[[gnu::section(".strings.lp_Print.end")]] alignas(4) constexpr char end_of_format[] = "";
[[gnu::section(".strings.lp_Print.fatal")]] alignas(4) constexpr char fatal_message[] = "fatal error in lp_Print!";

[[noreturn]] void fatal() {
  console_write(0, fatal_message, sizeof fatal_message - 1);
  platform::halt();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "%c" and "%s": the text padded with spaces to the width, never cut.
void write_padded(char* field, const char* text, std::int32_t length, std::int32_t width,
                  std::int32_t left_adjust) {
  const std::int32_t n = width > length ? width : length;
  if (n > field_bytes) fatal();
  const std::int32_t spaces = n - length;
  char* out = field;
  if (!left_adjust)
    for (std::int32_t i = 0; i < spaces; ++i) *out++ = ' ';
  for (std::int32_t i = 0; i < length; ++i) *out++ = text[i];
  if (left_adjust)
    for (std::int32_t i = 0; i < spaces; ++i) *out++ = ' ';
  console_write(0, field, n);
}

}  // namespace

extern "C" void lp_Print(const char* format, va_list arguments) {
  char field[field_bytes];
  const char* p = format;
  for (;;) {
    const char* q = p;
    while (*q != '\0' && *q != '%') ++q;
    // Literal text goes out in place from the format, never through the field.
    if (q - p > field_bytes) fatal();
    console_write(0, p, static_cast<std::int32_t>(q - p));
    if (*q == '\0') {
      console_write(0, end_of_format, 1);
      return;
    }

    const char* s = q + 1;
    if (*s == 'l') ++s;
    std::int32_t left_adjust = 0;
    if (*s == '-') {
      left_adjust = 1;
      ++s;
    }
    char fill = ' ';
    if (*s == '0') {
      fill = '0';
      ++s;
    }
    std::uint32_t digits = 0;  // wraps modulo 2^32 by design
    while (is_digit(*s)) digits = digits * 10 + static_cast<std::uint32_t>(*s++ - '0');
    const std::int32_t width = static_cast<std::int32_t>(digits);
    if (*s == '.') {
      ++s;
      while (is_digit(*s)) ++s;
    }

    const char conversion = *s;
    std::uint32_t base = 10;
    std::int32_t upper_case = 0;
    bool is_signed = false;
    switch (conversion) {
      case '\0':
        p = s;  // the next pass ends the format
        continue;
      case 'c': {
        const char character = static_cast<char>(va_arg(arguments, std::uint32_t));
        write_padded(field, &character, 1, width, left_adjust);
        p = s + 1;
        continue;
      }
      case 's': {
        const char* text = va_arg(arguments, const char*);
        std::int32_t length = 0;
        while (text[length] != '\0') ++length;
        write_padded(field, text, length, width, left_adjust);
        p = s + 1;
        continue;
      }
      case 'b':
        base = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'x':
        base = 16;
        break;
      case 'X':
        base = 16;
        upper_case = 1;
        break;
      case 'd':
      case 'D':
        is_signed = true;
        break;
      case 'u':
      case 'U':
        break;
      default:
        // Not a conversion: the byte itself, once, flags and width dropped.
        console_write(0, s, 1);
        p = s + 1;
        continue;
    }

    std::uint32_t value = va_arg(arguments, std::uint32_t);
    std::int32_t negative = 0;
    if (is_signed && static_cast<std::int32_t>(value) < 0) {
      negative = 1;
      value = 0u - value;
    }
    // A number is at most 33 bytes, so only the width can overrun the field.
    if (width > field_bytes) fatal();
    console_write(0, field, format_number(field, value, base, negative, width, left_adjust, fill, upper_case));
    p = s + 1;
  }
}

extern "C" void console_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  lp_Print(format, arguments);
  va_end(arguments);
}
