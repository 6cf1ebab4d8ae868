#pragma once
// A plain model of the payload decoding rules for the tests: slow and obvious,
// one routine per rule, and written apart from the loader's decoder so that
// the two can be held against each other on any input, damaged ones included.
// Same inputs and the same contract as loader::decode_lzma (decode_core.h),
// except that it keeps its probabilities to itself.
#include <cstdint>

#include "loader/decode_core.h"

namespace model {

// Why a decoding ended in data error (the loader does not say; the model does,
// so that a test can show that its stream reaches the edge it is meant to).
enum class Cause : std::uint8_t {
  none,                // ok
  short_input,         // fewer than five input bytes
  missing_byte,        // a normalisation found no input byte left
  distance,            // a match reaching before the first output byte
  short_rep_at_start,  // a short rep at output position 0
  final_test,          // the range below 2^24 and no input byte left at the stop
  room_full,           // OutputLimit::room filled before the end marker
};

const char* to_string(Cause cause);

struct Result {
  loader::Verdict verdict;
  Cause cause;
  std::uint32_t written;   // out[0 .. written) were written, in order, each once
  std::uint32_t consumed;  // in[0 .. consumed) were taken, in order, each once
  bool end_marker;         // the decoding stopped at the end marker
};

Result decode(const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out, std::uint32_t out_limit,
              loader::OutputLimit limit_kind, std::uint32_t lc, std::uint32_t lp, std::uint32_t pb);

}  // namespace model
