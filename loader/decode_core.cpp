#include "loader/decode_core.h"

#include "LzmaDec.h"

namespace loader {
namespace {

// The SDK decoder's remainLen after it has decoded the end marker.
constexpr unsigned end_marker_seen = 2 + 8 + 8 + 256;
constexpr std::uint32_t range_top = 1u << 24;
// A dictionary size the output never reaches: with it the SDK checks distances
// against the bytes written and never against the header's dictionary size.
constexpr std::uint32_t unbounded_dictionary = 0xFFFFFFFFu;

}  // namespace

Verdict decode_lzma(const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out,
                    std::uint32_t out_limit, OutputLimit limit_kind, std::uint32_t lc,
                    std::uint32_t lp, std::uint32_t pb, std::uint32_t* probs) {
  const std::uint32_t cells = probability_cells(lc, lp);
  for (std::uint32_t i = 0; i < cells; ++i) probs[i] = probability_initial;

  if (in_size < range_coder_init_bytes) return Verdict::data_error;

  CLzmaDec dec;
  dec.prop.lc = lc;
  dec.prop.lp = lp;
  dec.prop.pb = pb;
  dec.prop.dicSize = unbounded_dictionary;
  dec.probs = probs;
  dec.dic = out;
  dec.dicBufSize = out_limit;
  LzmaDec_Init(&dec);
  // The model is already in its initial state: the array was filled above, so
  // the SDK's own fill (the same cells again) is skipped.
  dec.reps[0] = dec.reps[1] = dec.reps[2] = dec.reps[3] = 1;
  dec.state = 0;
  dec.needInitState = 0;
  // The code value is built from the first five bytes, the first dropping out
  // of the 32-bit word; the SDK insists on that byte being 0. It collects the
  // five bytes in tempBuf, so it gets a 0 there and the other four from the
  // input, and the whole rest of the buffer in the same call.
  dec.tempBuf[0] = 0;
  dec.tempBufSize = 1;

  SizeT consumed = in_size - 1;
  ELzmaStatus status;
  const SRes res = LzmaDec_DecodeToDic(&dec, out_limit, in + 1, &consumed,
                                       limit_kind == OutputLimit::room ? LZMA_FINISH_END : LZMA_FINISH_ANY,
                                       &status);
  consumed += 1;

  const bool end_marker = dec.remainLen == end_marker_seen;
  // After the end marker the SDK rejects a nonzero code value; the end marker
  // stands at any code.
  if (res != SZ_OK && !end_marker) return Verdict::data_error;
  // Its trial decoding of a symbol near the end of the input asks for more
  // input exactly when a normalisation of that symbol would find none.
  if (status == LZMA_STATUS_NEEDS_MORE_INPUT) return Verdict::data_error;
  if (limit_kind == OutputLimit::room && !end_marker) return Verdict::data_error;
  // The final test. The SDK normalises once more after its last symbol (its
  // look-ahead guarantees the byte is there), so the range is at or above 2^24
  // here after any successful run; the test keeps the rule independent of that.
  if (dec.range < range_top && consumed >= in_size) return Verdict::data_error;
  return Verdict::ok;
}

}  // namespace loader
