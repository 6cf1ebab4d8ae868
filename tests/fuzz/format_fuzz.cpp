// libFuzzer target for the format engine over the whole console chain
// (console_printf -> lp_Print -> format_number / console_write -> the UART
// double). The engine must halt exactly when the rules say fatal (a literal
// run, a numeric width, a "%c" field or a "%s" field above 256 bytes), and put
// on the line exactly what the rules give; the sanitizers watch its 256-byte
// field and the strings it reads.
//
// Input: eight argument words (32 bytes, little-endian), then the format up to
// the first NUL. A word that a "%s" takes picks its string from a fixed table
// (word modulo the table's size), so every string address is a real one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"
#include "tests/fuzz/format_model.h"

namespace {

constexpr std::size_t argument_count = 8;
constexpr std::size_t word_bytes = argument_count * 4;

const std::vector<std::string>& string_table() {
  static const std::vector<std::string> table = {
      "",
      "x",
      "hello",
      "a%db",
      "line\nend",
      "\x80\xfe\xff",
      std::string(255, 'a'),
      std::string(256, 'b'),
      std::string(257, 'c'),
      std::string(600, 'd'),
  };
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint32_t> words(argument_count, 0);
  for (std::size_t i = 0; i < word_bytes && i < size; ++i) words[i / 4] |= std::uint32_t{data[i]} << (8 * (i % 4));
  std::string format;
  for (std::size_t i = word_bytes; i < size && data[i] != 0; ++i) format.push_back(static_cast<char>(data[i]));

  const std::vector<format_model::Takes> kinds = format_model::plan(format);
  if (kinds.size() > argument_count) return -1;

  // Each argument goes in a full 8-byte slot: the low 32 bits are the word the
  // numeric conversions read, or the whole slot is a string's address.
  // Strings go as exact-size heap copies, so reading past a NUL is caught.
  std::vector<std::string> strings(argument_count);
  std::vector<std::unique_ptr<char[]>> storage;
  std::uintptr_t slots[argument_count];
  for (std::size_t i = 0; i < argument_count; ++i) {
    slots[i] = words[i];
    if (i < kinds.size() && kinds[i] == format_model::Takes::string) {
      strings[i] = string_table()[words[i] % string_table().size()];
      storage.emplace_back(new char[strings[i].size() + 1]);
      std::memcpy(storage.back().get(), strings[i].c_str(), strings[i].size() + 1);
      slots[i] = reinterpret_cast<std::uintptr_t>(storage.back().get());
    }
  }
  const format_model::Expectation expected = format_model::expect(format, words, strings);

  // The engine gets its own exact-size copy of the format.
  std::vector<char> copy(format.begin(), format.end());
  copy.push_back('\0');
  platform::host::reset();
  bool halted = false;
  try {
    console_printf(copy.data(), slots[0], slots[1], slots[2], slots[3], slots[4], slots[5], slots[6], slots[7]);
  } catch (const platform::host::Halted&) {
    halted = true;
  }
  if (!expected.defined) return 0;
  if (halted != expected.fatal) __builtin_trap();
  const std::string line =
      format_model::on_the_line(expected.text) + (expected.fatal ? "fatal error in lp_Print!" : "");
  if (platform::host::uart_bytes() != line) __builtin_trap();
  if (std::memcmp(copy.data(), format.c_str(), copy.size()) != 0) __builtin_trap();
  return 0;
}
