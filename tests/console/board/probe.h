#pragma once
// The format engine's probe: a small program for the board, built by the
// target build with the loader's own console objects, that makes the calls
// of one case (its number in a0, as the boot firmware passes it) and then
// spins at probe_done. A fatal error instead ends in lp_Print's own spin.
//
//   0x80100000  probe_start: sets sp, calls probe_main(a0)
//   0x80100010  probe_done: a branch to itself
//   0x80100000  down: the probe's stack (sp starts 16 bytes below)
#include <cstdint>

namespace probe {

inline constexpr std::uint32_t load_address = 0x80100000u;
inline constexpr std::uint32_t done_address = load_address + 0x10;
inline constexpr std::uint32_t stack_top = load_address;

// The cases, in the order probe_main numbers them.
enum Case : std::uint32_t {
  eight_words,
  numbers,
  flags_and_widths,
  characters_and_strings,
  zero_characters,
  not_conversions,
  widths_wrap,
  unfinished_directives,
  fields_of_256,
  literal_of_257,
  number_of_257,
  character_of_257,
  string_field_of_257,
  string_of_257,
  case_count
};

}  // namespace probe
