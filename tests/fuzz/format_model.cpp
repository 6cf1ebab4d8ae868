/*
 * Predicts, from a format and its argument words, the text the console engine should print and
 * whether it should halt. A small parser cuts the format into literal runs and directives, and
 * both passes walk that same list, so the argument kinds that plan reports match the index that
 * expect advances. The caller runs plan first, because it tells which words must be turned into
 * strings before expect can use them. expect stops at the first fatal piece and keeps the text
 * gathered before it; the line-end rule is a separate last step.
 */
#include "tests/fuzz/format_model.h"

#include <cstddef>

namespace format_model {
namespace {

// Inclusive: 256 passes and 257 is fatal. Signed 64-bit, so comparing it with a negative width
// does not wrap.
constexpr std::int64_t field_limit = 256;

struct Directive {
  bool left = false;
  char fill = ' ';
  std::int32_t width = 0;
  char conversion = '\0';  // '\0': the format ended inside the directive
};

// A piece is a literal run or a directive.
struct Piece {
  bool literal;
  std::string text;  // the run
  Directive directive;
};

// Runs and directives alternate and the list ends with a run, which may be empty: "%d" gives an
// empty run, the directive, an empty run.
std::vector<Piece> pieces(const std::string& format) {
  std::vector<Piece> out;
  const auto at = [&](std::size_t i) { return i < format.size() ? format[i] : '\0'; };
  std::size_t p = 0;
  for (;;) {
    std::size_t q = p;
    while (q < format.size() && format[q] != '%') ++q;
    out.push_back({true, format.substr(p, q - p), {}});
    if (q >= format.size()) return out;
    std::size_t s = q + 1;
    Directive d;
    // Only one 'l' is skipped, so in "%lld" the second becomes the conversion and "d" starts the
    // next run: it prints "ld".
    if (at(s) == 'l') ++s;
    if (at(s) == '-') d.left = true, ++s;
    if (at(s) == '0') d.fill = '0', ++s;
    std::uint32_t width = 0;
    while (at(s) >= '0' && at(s) <= '9') width = width * 10u + static_cast<std::uint32_t>(at(s++) - '0');
    d.width = static_cast<std::int32_t>(width);
    if (at(s) == '.') {
      ++s;
      while (at(s) >= '0' && at(s) <= '9') ++s;
    }
    d.conversion = at(s);
    out.push_back({false, {}, d});
    if (d.conversion == '\0') {
      out.push_back({true, {}, {}});
      return out;
    }
    p = s + 1;
  }
}

bool is_numeric(char c) {
  switch (c) {
    case 'b': case 'd': case 'D': case 'o': case 'O': case 'u': case 'U': case 'x': case 'X':
      return true;
    default:
      return false;
  }
}

std::optional<Takes> takes(char c) {
  if (is_numeric(c)) return Takes::number;
  if (c == 'c') return Takes::character;
  if (c == 's') return Takes::string;
  return std::nullopt;
}

std::string number_field(char conversion, std::uint32_t word, const Directive& d) {
  std::uint32_t base = 10;
  if (conversion == 'b') base = 2;
  if (conversion == 'o' || conversion == 'O') base = 8;
  if (conversion == 'x' || conversion == 'X') base = 16;
  const bool is_signed = conversion == 'd' || conversion == 'D';
  const bool negative = is_signed && static_cast<std::int32_t>(word) < 0;
  // Widened before the negation: 0x80000000 has no positive 32-bit counterpart, but gives
  // 2147483648 here.
  std::uint64_t magnitude = negative ? -static_cast<std::int64_t>(static_cast<std::int32_t>(word)) : word;
  const char* letters = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // Runs at least once, so zero prints as "0".
  do {
    digits.insert(digits.begin(), letters[magnitude % base]);
    magnitude /= base;
  } while (magnitude != 0);
  const std::int64_t number_length = static_cast<std::int64_t>(digits.size()) + (negative ? 1 : 0);
  const std::int64_t fill = d.width > number_length ? d.width - number_length : 0;
  const std::string sign = negative ? "-" : "";
  if (d.left) return sign + digits + std::string(static_cast<std::size_t>(fill), ' ');
  // Zeros go between sign and digits, spaces before the sign: -12 in width 5 is "-0012" or "
  // -12".
  if (negative && d.fill == '0') return sign + std::string(static_cast<std::size_t>(fill), '0') + digits;
  return std::string(static_cast<std::size_t>(fill), d.fill) + sign + digits;
}

// n must be at least the text's length, or the cast turns a negative count into a huge one.
std::string padded(const std::string& text, std::int64_t n, bool left) {
  const std::string spaces(static_cast<std::size_t>(n - static_cast<std::int64_t>(text.size())), ' ');
  return left ? text + spaces : spaces + text;
}

}  // namespace

std::vector<Takes> plan(const std::string& format) {
  std::vector<Takes> kinds;
  for (const Piece& piece : pieces(format))
    if (!piece.literal)
      if (auto kind = takes(piece.directive.conversion)) kinds.push_back(*kind);
  return kinds;
}

Expectation expect(const std::string& format, const std::vector<std::uint32_t>& words,
                   const std::vector<std::string>& strings) {
  Expectation e;
  e.arguments = plan(format);
  std::size_t next = 0;
  for (const Piece& piece : pieces(format)) {
    if (piece.literal) {
      if (static_cast<std::int64_t>(piece.text.size()) > field_limit) {
        e.fatal = true;
        return e;
      }
      e.text += piece.text;
      continue;
    }
    const Directive& d = piece.directive;
    if (d.conversion == '\0') continue;
    // An unknown conversion prints itself and takes no argument, so "%%" gives "%" and next stays
    // put.
    if (!takes(d.conversion)) {
      e.text += d.conversion;
      continue;
    }
    const std::size_t index = next++;
    const std::uint32_t word = index < words.size() ? words[index] : 0;
    if (is_numeric(d.conversion)) {
      if (d.width > field_limit) {
        e.fatal = true;
        return e;
      }
      e.text += number_field(d.conversion, word, d);
    } else if (d.conversion == 'c') {
      if (d.width < 0) {
        e.defined = false;
        return e;
      }
      const std::int64_t n = d.width == 0 ? 1 : d.width;
      if (n > field_limit) {
        e.fatal = true;
        return e;
      }
      // A one-byte field holding NUL is the empty-string write: nothing shows.
      const std::string character(1, static_cast<char>(word & 0xFF));
      if (!(n == 1 && character[0] == '\0')) e.text += padded(character, n, d.left);
    } else {
      const std::string& text = strings.at(index);
      const std::int64_t length = static_cast<std::int64_t>(text.size());
      // The width only widens: "hello" in width 3 stays whole, and a negative width counts as
      // none.
      const std::int64_t n = d.width > length ? d.width : length;
      if (n > field_limit) {
        e.fatal = true;
        return e;
      }
      e.text += padded(text, n, d.left);
    }
  }
  return e;
}

std::string on_the_line(const std::string& text) {
  std::string line;
  for (char c : text) {
    line += c;
    if (c == '\n') line += '\r';
  }
  return line;
}

}  // namespace format_model
