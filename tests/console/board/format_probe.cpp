// The format engine's probe on the board: each case is one or a few
// console_printf calls with the MIPS o32 calling convention for variable
// arguments, where the format and the first three words travel in a0..a3 and
// every later word on the caller's stack. The expected bytes are in the host
// test (tests/console/format_board_test.cpp).
#include <cstdint>

#include "console/console.h"
#include "tests/console/board/probe.h"

namespace {

// Formats and strings too long to write out, filled before use.
char long_format[300];
char long_text[300];

// `head`, then `count` copies of `c`, then `tail`, with a NUL, at `out`.
const char* repeat(char* out, const char* head, char c, int count, const char* tail = "") {
  char* p = out;
  while (*head != '\0') *p++ = *head++;
  for (int i = 0; i < count; ++i) *p++ = c;
  while ((*p++ = *tail++) != '\0') {
  }
  return out;
}

}  // namespace

extern "C" void probe_main(std::uint32_t which) {
  switch (which) {
    case probe::eight_words:
      console_printf("%d %d %d %d %d %d %d %d\n", 1, 2, 3, 4, 5, 6, 7, 8);
      break;
    case probe::numbers:
      console_printf("%b %d %D %o %O %u %U %x %X %b", 5, -5, -2147483647 - 1, 8, 8, 0xFFFFFFFFu, 7, 255, 255,
                     0xFFFFFFFFu);
      break;
    case probe::flags_and_widths:
      console_printf("[%08x][%-05d][%05d][%5.3d][%.d][%ld][%l-5d][%-5x][%256d]", 0x80060000u, -12, -12, 12, 12, 7, 12,
                     0xab, 1);
      break;
    case probe::characters_and_strings:
      console_printf("%c%5c%-5c%05c|%s|%3s|%8s|%-8s|%08s|%.2s|%s|%c", 0x141, 'A', 'A', 'A', "", "", "hello", "hello",
                     "hello", "hello", "a%db", 0xFFFFFF7Eu);
      console_printf("%c", 0x1E9);
      break;
    case probe::zero_characters:
      console_printf("%c|%1c|%2c|%-2c|%d", 0, 0, 0, 0, 9);
      break;
    case probe::not_conversions:
      console_printf("%%|%5%|%-05%|%B|%C|%S|%lld|%-l5d|%5.3.2d|%0-5d|%d", 5);
      break;
    case probe::widths_wrap:
      console_printf("%4294967306d|%4294967295d|%4294967295s|%d", 7, 8, "ab", 9);
      break;
    case probe::unfinished_directives:
      console_printf("abc%");
      console_printf("x%-05.3");
      console_printf("");
      console_printf("%s", "y");
      break;
    case probe::fields_of_256:
      console_printf(repeat(long_format, "", 'a', 256, "%256s%256c%-256d."), "x", 'y', 2);
      break;
    case probe::literal_of_257:
      console_printf(repeat(long_format, "%d", 'b', 257), 3);
      break;
    case probe::number_of_257:
      console_printf("%d %d %d %d %d %257d", 1, 2, 3, 4, 5, 6);
      break;
    case probe::character_of_257:
      console_printf("%s%257c", "c:", 'c');
      break;
    case probe::string_field_of_257:
      console_printf("%256s%257s", "s", "s");
      break;
    case probe::string_of_257:
      console_printf("%d%s", 1, repeat(long_text, "", 't', 257));
      break;
    default:
      break;
  }
}
