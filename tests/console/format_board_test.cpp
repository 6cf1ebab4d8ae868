// The format engine as the loader's target build compiles it, run on the
// emulated board: the probe (tests/console/board) makes each case's calls
// with the MIPS o32 convention, which passes variable arguments differently
// from the host's, and the console bytes must be exactly these.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim/board.h"
#include "tests/console/board/probe.h"

namespace {

using namespace std::string_literals;

const std::string fatal = "fatal error in lp_Print!";
const std::string spaces_255(255, ' ');

struct BoardCase {
  const char* name;
  probe::Case number;
  std::string console;
  bool halts_in_lp_print;  // the fatal error, not the probe's own end
};

void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

const BoardCase cases[] = {
    {"eight_words", probe::eight_words, "1 2 3 4 5 6 7 8\n\r", false},
    {"numbers", probe::numbers, "101 -5 -2147483648 10 10 4294967295 7 ff FF " + std::string(32, '1'), false},
    {"flags_and_widths", probe::flags_and_widths,
     "[80060000][-12  ][-0012][   12][12][7][12   ][ab   ][" + spaces_255 + "1]", false},
    {"characters_and_strings", probe::characters_and_strings,
     "A    AA        A||   |   hello|hello   |   hello|hello|a%db|~\xE9", false},
    {"zero_characters", probe::zero_characters, "|| \0|\0 |9"s, false},
    {"not_conversions", probe::not_conversions, "%|%|%|B|C|S|ld|l5d|.2d|-5d|5", false},
    {"widths_wrap", probe::widths_wrap, "         7|8|ab|9", false},
    {"unfinished_directives", probe::unfinished_directives, "abcxy", false},
    {"fields_of_256", probe::fields_of_256,
     std::string(256, 'a') + spaces_255 + "x" + spaces_255 + "y" + "2" + spaces_255 + ".", false},
    {"literal_of_257", probe::literal_of_257, "3" + fatal, true},
    {"number_of_257", probe::number_of_257, "1 2 3 4 5 " + fatal, true},
    {"character_of_257", probe::character_of_257, "c:" + fatal, true},
    {"string_field_of_257", probe::string_field_of_257, spaces_255 + "s" + fatal, true},
    {"string_of_257", probe::string_of_257, "1" + fatal, true},
};

class FormatOnTheBoard : public ::testing::TestWithParam<BoardCase> {};

TEST_P(FormatOnTheBoard, PrintsExactlyTheseBytes) {
  const BoardCase& c = GetParam();
  sim::Config config;
  config.ram_bytes = 4u << 20;
  config.firmware.gpr[4] = c.number;  // a0
  sim::Board board(config);
  board.load(sim::read_elf_file(QUORVEL_FORMAT_PROBE));
  const sim::Result result = board.run();

  ASSERT_EQ(result.outcome, sim::Outcome::halted) << result.fault;
  EXPECT_EQ(result.console, c.console);
  if (c.halts_in_lp_print) {
    // A one-instruction loop of the engine's own; the probe never got back.
    EXPECT_NE(result.stop_pc, probe::done_address);
    EXPECT_EQ(board.read_word(result.stop_pc), 0x1000ffffu) << "b . at " << std::hex << result.stop_pc;
  } else {
    EXPECT_EQ(result.stop_pc, probe::done_address) << "the calls returned";
  }
}

INSTANTIATE_TEST_SUITE_P(Probe, FormatOnTheBoard, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every case of the probe has its expected bytes here.
static_assert(std::size(cases) == probe::case_count);

}  // namespace
