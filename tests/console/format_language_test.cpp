// The format language end to end: console_printf down to the bytes the UART
// double receives (with the CR that console_write adds after each LF).
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/platform.h"

namespace {

using namespace std::string_literals;

// Runs console_printf on the host and compares the bytes that reach the recorded UART with the
// expected text. Each test builds a table of rows with PRINTS, and expect_prints plays them one at
// a time. The recording is shared between rows, so each one starts with a reset.
struct PrintCase {
  std::string expected;
  const char* call;
  // Held as a callable so that the reset can run before console_printf does. The lambda from
  // PRINTS captures nothing, so a row's arguments must be literals or constants such as
  // kernel_entry.
  std::function<void()> print;
};

// One row: the bytes on the line, then the console_printf arguments.
#define PRINTS(expected, ...) PrintCase{expected, #__VA_ARGS__, [] { console_printf(__VA_ARGS__); }}

constexpr std::uint32_t kernel_entry = 0x80060000u;

void expect_prints(const PrintCase& c) {
  // Without this, the bytes of earlier rows would still stand in front of this row's.
  platform::host::reset();
  c.print();
  EXPECT_EQ(platform::host::uart_bytes(), c.expected) << "console_printf(" << c.call << ")";
  EXPECT_EQ(platform::host::halt_count(), 0u) << c.call;
}

TEST(FormatLanguage, LiteralsAndTheStartMessage) {
  const PrintCase cases[] = {
      PRINTS("", ""),
      PRINTS("plain text", "plain text"),
      PRINTS("two\n\rlines\n\r", "two\nlines\n"),
      PRINTS("Starting kernel at 80060000...\n\r\n\r", "Starting kernel at %08x...\n\n", kernel_entry),
      PRINTS("\x80\xFF", "\x80\xFF"),
  };
  for (const PrintCase& c : cases) expect_prints(c);
}

// The sign takes a place in the field: -12 under "%05d" is one sign, two zeros and two digits. The
// magnitude of INT32_MIN, 2147483648, does not fit in an int32_t.
TEST(FormatLanguage, NumericConversions) {
  const PrintCase cases[] = {
      PRINTS("-5", "%d", -5),
      PRINTS("0", "%d", 0),
      PRINTS("-2147483648", "%d", INT32_MIN),
      PRINTS("2147483647", "%D", INT32_MAX),
      PRINTS("4294967295", "%u", 0xFFFFFFFFu),
      PRINTS("4294967295", "%U", 0xFFFFFFFFu),
      PRINTS("101", "%b", 5),
      PRINTS(std::string(32, '1'), "%b", 0xFFFFFFFFu),
      PRINTS("10", "%o", 8),
      PRINTS("10", "%O", 8),
      PRINTS("ff", "%x", 255),
      PRINTS("FF", "%X", 255),
      PRINTS("fffffffb", "%x", -5),  // only "d" and "D" are signed
      PRINTS("4294967291", "%u", -5),
      PRINTS("80060000", "%08x", kernel_entry),
      PRINTS("-12  ", "%-05d", -12),
      PRINTS("-0012", "%05d", -12),
      PRINTS("   12", "%5d", 12),
      PRINTS("1 2 3 4 5 6", "%d %d %d %d %d %d", 1, 2, 3, 4, 5, 6),
      PRINTS("<0>", "<%x>", 0),
  };
  for (const PrintCase& c : cases) expect_prints(c);
}

// The order is one "l", one "-", one "0", the width digits, then a dot with its digits. A byte out
// of order ends the directive and prints itself: in "%0-5d%d" the "-" follows the "0", so "-"
// prints, "5d" is literal text and 7 goes to "%d".
TEST(FormatLanguage, DirectiveParsedInItsFixedOrder) {
  // A trailing "%d" of 7 shows whether the directive before it took a word.
  const PrintCase cases[] = {
      PRINTS("-12  ", "%-05d", -12),
      PRINTS("-5d7", "%0-5d%d", 7),
      PRINTS("12   ", "%l-5d", 12),
      PRINTS("ld7", "%lld%d", 7),
      PRINTS("12", "%ld", 12),
      PRINTS("l5d7", "%-l5d%d", 7),
      PRINTS("   12", "%5.3d", 12),
      PRINTS("12", "%.d", 12),
      PRINTS(".2d7", "%5.3.2d%d", 7),
      PRINTS("   12", "%5.10d", 12),  // every precision digit is stepped over
      PRINTS("00012", "%005d", 12),           // the second "0" starts the width
      PRINTS("        12", "%4294967306d", 12),  // 2^32 + 10 wraps to 10
      PRINTS("12", "%4294967295d", 12),          // 2^32 - 1 reads as -1: no fill
      PRINTS("ab", "%4294967295s", "ab"),
  };
  for (const PrintCase& c : cases) expect_prints(c);
}

// Flags, width and precision are dropped for a byte that is no conversion, so "%-08.3q" prints a
// bare q. A format that ends inside a directive prints nothing for it.
TEST(FormatLanguage, NonConversionsPrintThemselves) {
  const PrintCase cases[] = {
      PRINTS("%", "%%"),
      PRINTS("%", "%5%"),
      PRINTS("%", "%-05%"),
      PRINTS("B5", "%B%d", 5),
      PRINTS("C5", "%C%d", 5),
      PRINTS("S5", "%S%d", 5),
      PRINTS("q5", "%-08.3q%d", 5),
      PRINTS("abc", "abc%"),
      PRINTS("x", "x%-05"),
      PRINTS("x", "x%-05.7"),
      PRINTS("100%", "100%%"),
  };
  for (const PrintCase& c : cases) expect_prints(c);
}

// Only the low eight bits of a "%c" word print: 0x141 gives 0x41, an A. Fill is spaces even under
// the "0" flag, and neither a short width nor a precision cuts a string.
TEST(FormatLanguage, CharacterAndStringFields) {
  const PrintCase cases[] = {
      PRINTS("A", "%c", 0x141),
      PRINTS("\xE9", "%c", 0xE9),
      PRINTS("    A", "%5c", 0x41),
      PRINTS("A    ", "%-5c", 0x41),
      PRINTS("    A", "%05c", 0x41),
      PRINTS("", "%c", 0),
      PRINTS("", "%1c", 0),
      PRINTS(" \0"s, "%2c", 0),
      PRINTS("\0 "s, "%-2c", 0),
      PRINTS("\n\r", "%c", '\n'),
      PRINTS("A", "%4294967295c", 0x41),  // a negative width gives no fill
      PRINTS("", "%s", ""),
      PRINTS("   ", "%3s", ""),
      PRINTS("hello", "%s", "hello"),
      PRINTS("hello", "%3s", "hello"),
      PRINTS("   hello", "%8s", "hello"),
      PRINTS("hello   ", "%-8s", "hello"),
      PRINTS("   hello", "%08s", "hello"),
      PRINTS("hello", "%.2s", "hello"),
      PRINTS("a%db", "%s", "a%db"),
      PRINTS("[x] 3", "[%s] %d", "x", 3),
  };
  for (const PrintCase& c : cases) expect_prints(c);
}

// The log holds status reads as well as stores, so an empty log also rules out polling, which the
// bytes alone would not show.
TEST(FormatLanguage, ZeroCharacterInNarrowFieldMakesNoUartAccess) {
  platform::host::reset();
  console_printf("%c", 0);
  EXPECT_TRUE(platform::host::uart_log().empty());
}

}  // namespace
