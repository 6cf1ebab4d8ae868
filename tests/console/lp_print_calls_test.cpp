// lp_Print linked with a console_write that records every call: the pieces
// handed over, their lengths, and whether literal text was passed in place.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/platform.h"

namespace {

// Checks how lp_Print divides its output, by putting a recorder in the place of console_write. A
// test calls start, makes one console_printf call, then reads the record through writes for
// addresses and lengths or through pieces for contents alone. All tests share that one record, so
// a call made without start would add to the previous call's pieces.
struct Write {
  std::int32_t first;
  const char* buffer;
  std::int32_t length;
  // Copied during the call, so the contents stay readable whatever later happens to the memory
  // behind buffer, which is kept only to compare addresses.
  std::string bytes;
};

std::vector<Write>& writes() {
  static std::vector<Write> w;
  return w;
}

std::vector<std::string> pieces() {
  std::vector<std::string> p;
  for (const Write& w : writes()) p.push_back(w.bytes);
  return p;
}

void start() {
  writes().clear();
  platform::host::reset();
}

// Built from a count because a string made from the literal "\0" would stop at the NUL and be
// empty.
const std::string nul(1, '\0');
const std::string fatal_message = "fatal error in lp_Print!";

}  // namespace

// Defined outside the unnamed namespace to have external linkage, so that the engine's calls
// arrive here. A length of zero or less is recorded as an empty piece without reading the buffer.
extern "C" void console_write(std::int32_t first, const char* buffer, std::int32_t length) {
  writes().push_back({first, buffer, length, length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : ""});
}

namespace {

TEST(LpPrintCalls, StartMessageIsFourPiecesAndTheClosingNul) {
  const char* format = "Starting kernel at %08x...\n\n";
  start();
  console_printf(format, 0x80060000u);
  ASSERT_EQ(writes().size(), 4u);
  EXPECT_EQ(pieces(), (std::vector<std::string>{"Starting kernel at ", "80060000", "...\n\n", nul}));
  for (const Write& w : writes()) EXPECT_EQ(w.first, 0);
  // Literal runs are passed from the format itself, never copied.
  EXPECT_EQ(writes()[0].buffer, format);
  EXPECT_EQ(writes()[0].length, 19);
  // The first run is 19 bytes and "%08x" is 4, so the second run starts at 23. Its 5 bytes end at
  // 28, the format's own NUL.
  EXPECT_EQ(writes()[2].buffer, format + 23);
  EXPECT_EQ(writes()[2].length, 5);
  // The number comes from the field, not from the format.
  EXPECT_EQ(writes()[1].length, 8);
  EXPECT_TRUE(writes()[1].buffer < format || writes()[1].buffer > format + 28);
  EXPECT_EQ(writes()[3].length, 1);
}

struct CallCase {
  const char* call;
  std::function<void()> print;
  std::vector<std::string> pieces;
};

// The list of pieces needs its own parentheses at each use, since the preprocessor would split it
// at the commas inside the braces.
#define CALLS(pieces, ...) CallCase{#__VA_ARGS__, [] { console_printf(__VA_ARGS__); }, pieces}
using Pieces = std::vector<std::string>;

// A literal run is written before each directive and after the last one, even with no text there:
// "%d%d" gives an empty run, 1, an empty run, 2, an empty run and the closing NUL.
TEST(LpPrintCalls, EveryRunIsOneWriteAlsoWhenEmpty) {
  const CallCase cases[] = {
      CALLS((Pieces{"", nul}), ""),
      CALLS((Pieces{"", "1", "", "2", "", nul}), "%d%d", 1, 2),
      CALLS((Pieces{"abc", "", nul}), "abc%"),
      CALLS((Pieces{"", "", nul}), "%-05"),
      CALLS((Pieces{"", "%", "x", nul}), "%5%x"),
      CALLS((Pieces{"a", "B", "", "5", "b", nul}), "a%B%db", 5),
      CALLS((Pieces{"", nul, "", nul}), "%c", 0),  // the field's NUL, silenced by console_write
      CALLS((Pieces{"", " " + nul, "", nul}), "%2c", 0),
  };
  for (const CallCase& c : cases) {
    start();
    c.print();
    EXPECT_EQ(pieces(), c.pieces) << "console_printf(" << c.call << ")";
  }
}

TEST(LpPrintCalls, NonConversionByteIsWrittenInPlace) {
  const char* format = "%-5Q";
  start();
  console_printf(format);
  ASSERT_EQ(writes().size(), 4u);
  // Offset 3 is the Q, after "%", "-" and "5".
  EXPECT_EQ(writes()[1].buffer, format + 3);
  EXPECT_EQ(writes()[1].length, 1);
}

// The four fatal causes at their limits: 256 passes as one piece; 257 prints
// the message in place of the piece, after everything before it, then halts.
struct LimitCase {
  std::string name;
  std::function<void()> print;
  Pieces pieces;
  bool halts;
};

TEST(LpPrintCalls, FieldAndRunLimits) {
  // Static so that the lambdas below, which capture nothing, can still name these strings.
  static const std::string run256(256, 'r');
  static const std::string run257(257, 'r');
  static const std::string fmt256 = "<%d" + run256;
  static const std::string fmt257 = "<%d" + run257;
  static const std::string str256(256, 's');
  static const std::string str257(257, 's');
  const std::string pad255(255, ' ');
  // Width and string length are limited separately: "%3s" has a small width but still halts on 257
  // characters.
  const LimitCase cases[] = {
      {"literal run 256", [] { console_printf(fmt256.c_str(), 1); }, {"<", "1", run256, nul}, false},
      {"literal run 257", [] { console_printf(fmt257.c_str(), 1); }, {"<", "1", fatal_message}, true},
      {"%d width 256", [] { console_printf("ab%256d", 1); }, {"ab", pad255 + "1", "", nul}, false},
      {"%d width 257", [] { console_printf("ab%257d", 1); }, {"ab", fatal_message}, true},
      {"%-0d width 257", [] { console_printf("%d%-0257d", 4, 1); }, {"", "4", "", fatal_message}, true},
      {"%c width 256", [] { console_printf("ab%256c", 'x'); }, {"ab", pad255 + "x", "", nul}, false},
      {"%c width 257", [] { console_printf("ab%257c", 'x'); }, {"ab", fatal_message}, true},
      {"%s width 256", [] { console_printf("ab%256s", "x"); }, {"ab", pad255 + "x", "", nul}, false},
      {"%s width 257", [] { console_printf("ab%-257s", "x"); }, {"ab", fatal_message}, true},
      {"%s length 256", [] { console_printf("ab%s", str256.c_str()); }, {"ab", str256, "", nul}, false},
      {"%s length 257", [] { console_printf("ab%s", str257.c_str()); }, {"ab", fatal_message}, true},
      {"%s length 257, width 3", [] { console_printf("%3s", str257.c_str()); }, {"", fatal_message}, true},
  };
  for (const LimitCase& c : cases) {
    start();
    bool halted = false;
    // The host's halt arrives as an exception that unwinds out of console_printf, so the loop can
    // go on to the next case.
    try {
      c.print();
    } catch (const platform::host::Halted&) {
      halted = true;
    }
    EXPECT_EQ(halted, c.halts) << c.name;
    // Comparing the whole list also shows that after the fatal message nothing more is written,
    // not even the closing NUL.
    EXPECT_EQ(pieces(), c.pieces) << c.name;
    if (c.halts) {
      EXPECT_EQ(writes().back().length, 24) << c.name;
      EXPECT_EQ(writes().back().first, 0) << c.name;
    }
  }
}

}  // namespace
