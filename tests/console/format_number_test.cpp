// format_number: the field it builds, and that it writes nothing past it.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "console/console.h"

namespace {

struct NumberCase {
  std::uint32_t value;
  std::uint32_t base;
  std::int32_t negative;
  std::int32_t width;
  std::int32_t left_adjust;
  char fill;
  std::int32_t upper_case;
  std::string field;
};

constexpr std::uint32_t kernel_entry = 0x80060000u;
constexpr std::uint32_t all_ones = 0xFFFFFFFFu;
constexpr char sentinel = '#';

const NumberCase cases[] = {
    // Zero in every base, then with fills.
    {0, 2, 0, 0, 0, ' ', 0, "0"},
    {0, 8, 0, 0, 0, ' ', 0, "0"},
    {0, 10, 0, 0, 0, ' ', 0, "0"},
    {0, 16, 0, 0, 0, ' ', 0, "0"},
    {0, 16, 0, 4, 0, '0', 0, "0000"},
    {0, 10, 0, 3, 1, ' ', 0, "0  "},
    // A width that is zero, negative or short asks for nothing.
    {kernel_entry, 16, 0, 3, 0, '0', 0, "80060000"},
    {kernel_entry, 16, 0, -5, 0, '0', 0, "80060000"},
    {kernel_entry, 16, 0, INT32_MIN, 1, ' ', 0, "80060000"},
    {kernel_entry, 16, 0, 8, 0, '0', 0, "80060000"},
    {kernel_entry, 16, 0, 10, 0, '0', 0, "0080060000"},
    {kernel_entry, 16, 0, 10, 1, '0', 0, "80060000  "},
    // Signs with zero fill go in front of the zeros.
    {12, 10, 1, 6, 0, '0', 0, "-00012"},
    {12, 10, 1, 5, 0, '0', 0, "-0012"},
    {12, 10, 1, 4, 0, '0', 0, "-012"},
    {12, 10, 1, 3, 0, '0', 0, "-12"},
    {12, 10, 1, 2, 0, '0', 0, "-12"},
    {12, 10, 1, 5, 0, ' ', 0, "  -12"},
    {12, 10, 1, 5, 0, '*', 0, "**-12"},
    {12, 10, 0, 5, 0, '0', 0, "00012"},
    // Left adjustment always pads with spaces.
    {12, 10, 1, 5, 1, ' ', 0, "-12  "},
    {12, 10, 1, 5, 1, '0', 0, "-12  "},
    {12, 10, 0, 5, 1, '0', 0, "12   "},
    // Letters and case.
    {255, 16, 0, 0, 0, ' ', 0, "ff"},
    {255, 16, 0, 0, 0, ' ', 1, "FF"},
    {0xABCDEF01u, 16, 0, 0, 0, ' ', 0, "abcdef01"},
    {all_ones, 16, 0, 12, 1, '0', 1, "FFFFFFFF    "},
    {8, 8, 0, 0, 0, ' ', 1, "10"},  // the case flag touches letters only
    // The longest numbers.
    {all_ones, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
    {all_ones, 8, 0, 0, 0, ' ', 0, "37777777777"},
    {all_ones, 10, 0, 0, 0, ' ', 0, "4294967295"},
    {all_ones, 16, 0, 0, 0, ' ', 0, "ffffffff"},
    {2147483648u, 10, 1, 0, 0, ' ', 0, "-2147483648"},
    {all_ones, 2, 1, 0, 0, ' ', 0, "-" + std::string(32, '1')},
    {5, 2, 0, 0, 0, ' ', 0, "101"},
    // The negative flag alone decides the sign; any nonzero flag word is set.
    {0, 10, 1, 0, 0, ' ', 0, "-0"},
    {7, 10, -1, 4, 0x100, '0', 0, "-7  "},
    {0xAB, 16, 2, 5, 0, '0', INT32_MIN, "-00AB"},
    // The largest field the format engine can ask for.
    {1, 10, 0, 256, 0, ' ', 0, std::string(255, ' ') + "1"},
};

TEST(FormatNumber, BuildsTheFieldAndWritesNothingPastIt) {
  for (const NumberCase& c : cases) {
    char buffer[300];
    std::fill(std::begin(buffer), std::end(buffer), sentinel);
    const std::int32_t length =
        format_number(buffer, c.value, c.base, c.negative, c.width, c.left_adjust, c.fill, c.upper_case);
    const std::string where = "value " + std::to_string(c.value) + " base " + std::to_string(c.base) +
                              " width " + std::to_string(c.width) + " expecting \"" + c.field + "\"";
    ASSERT_EQ(length, static_cast<std::int32_t>(c.field.size())) << where;
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), c.field) << where;
    EXPECT_EQ(std::string(buffer + length, buffer + sizeof buffer), std::string(sizeof buffer - length, sentinel))
        << where;
  }
}

}  // namespace
