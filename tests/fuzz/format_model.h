#pragma once
// A second, independent reading of the format language, written from the
// rules rather than from the engine: it tells which argument word each
// directive takes and as what, whether the format ends in the fatal error,
// and what reaches the line before that.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace format_model {

enum class Takes { number, character, string };

struct Expectation {
  std::vector<Takes> arguments;  // in the order the directives take them
  bool fatal = false;
  // False when the format reaches a "%c" with a width that reads as negative:
  // what follows is the implementer's choice, so only memory safety is checked.
  bool defined = true;
  std::string text;  // the bytes handed to console_write, before the line-end rule
};

// Plan pass: only the argument kinds (strings are not known yet).
std::vector<Takes> plan(const std::string& format);

// Full pass. words[i] is the i-th argument word; for a string argument,
// strings[i] is the string it points to.
Expectation expect(const std::string& format, const std::vector<std::uint32_t>& words,
                   const std::vector<std::string>& strings);

// The line as the UART sees it: a CR after every LF.
std::string on_the_line(const std::string& text);

}  // namespace format_model
