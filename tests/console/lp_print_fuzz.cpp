// libFuzzer target for the format engine over the whole console chain: any
// format must end either by returning or in the fatal message and halt, and
// never touch memory outside the format, its strings and the field (the
// sanitizers watch that).
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t argument_count = 8;

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Input: the format, then after the first 0xFF byte up to eight strings
// separated by 0xFE. Every directive starts with "%", so a format with at most
// eight of them never takes more words than are passed.
//
// Each argument goes as a string address. On x86-64 every variadic argument
// takes one 8-byte slot and the numeric conversions read the low 32 bits of
// it, which stands in for the board's one 32-bit word per argument.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\xFF');
  std::string format = input.substr(0, split);
  format.resize(format.find('\0') == std::string::npos ? format.size() : format.find('\0'));
  std::size_t directives = 0;
  for (char c : format) directives += c == '%';
  if (directives > argument_count) return -1;

  std::string strings[argument_count];
  if (split != std::string::npos) {
    std::size_t n = 0;
    for (std::size_t i = split + 1; i < input.size() && n < argument_count; ++i) {
      if (input[i] == '\xFE') {
        ++n;
      } else if (input[i] != '\0') {
        strings[n].push_back(input[i]);
      }
    }
  }

  platform::host::reset();
  bool halted = false;
  try {
    console_printf(format.c_str(), strings[0].c_str(), strings[1].c_str(), strings[2].c_str(), strings[3].c_str(),
                   strings[4].c_str(), strings[5].c_str(), strings[6].c_str(), strings[7].c_str());
  } catch (const platform::host::Halted&) {
    halted = true;
  }
  if (halted && !ends_with(platform::host::uart_bytes(), "fatal error in lp_Print!")) __builtin_trap();
  return 0;
}
