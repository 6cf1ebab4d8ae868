#pragma once
// Running the decoding core, and the plain model of the rules beside it, on
// exactly sized heap buffers, so that the sanitizer sees any access outside
// them, and checking what they wrote.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "loader/decode_core.h"
#include "tests/fixtures/lzma_writer.h"
#include "tests/model/lzma_model.h"

namespace decode_support {

using fixtures::Bytes;
using fixtures::LzmaWriter;
using loader::OutputLimit;
using loader::Verdict;
using model::Cause;

inline constexpr std::uint8_t sentinel = 0xA5;
inline constexpr std::size_t same_as_limit = std::numeric_limits<std::size_t>::max();

struct Props {
  std::uint32_t lc = 3, lp = 0, pb = 2;
};

struct Stream {
  Bytes data;
  Bytes output;  // what the symbols decode to
  bool final_range_below_top;
  std::vector<fixtures::SymbolEnd> ends;  // where a decoder stands after each symbol
};

inline Stream make(Props p, const std::function<void(LzmaWriter&)>& symbols, std::uint8_t first_byte = 0) {
  LzmaWriter w(p.lc, p.lp, p.pb);
  symbols(w);
  Stream s{{}, w.output(), w.final_range_below_top(), w.symbol_ends()};
  s.data = w.finish(first_byte);
  return s;
}

// Input bytes the symbols take, and what the final test needs on top.
inline std::size_t symbols_consume(const Stream& s) { return s.ends.empty() ? 5 : s.ends.back().consumed; }
inline std::size_t final_test_needs(const Stream& s) { return symbols_consume(s) + (s.final_range_below_top ? 1 : 0); }

// What a decoder writes of `s` cut to its first n bytes: every symbol that it
// can finish with them.
inline Bytes written_by_cut(const Stream& s, std::size_t n) {
  std::size_t written = 0;
  for (const fixtures::SymbolEnd& e : s.ends)
    if (e.consumed <= n) written = e.written;
  return Bytes(s.output.begin(), s.output.begin() + static_cast<std::ptrdiff_t>(written));
}

inline Bytes cut(Bytes b, std::size_t n) {
  b.erase(b.end() - static_cast<std::ptrdiff_t>(n), b.end());
  return b;
}

inline Bytes append(Bytes b, std::uint8_t byte) {
  b.push_back(byte);
  return b;
}

inline Bytes first(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }

// Runs decoder(input, input_size, output) on exactly sized heap copies, the
// output prefilled with the sentinel; returns the whole output buffer
// afterwards.
template <typename Decoder>
Bytes on_exact_buffers(const Bytes& in, std::size_t out_size, Decoder&& decoder) {
  auto input = std::make_unique<std::uint8_t[]>(in.size());
  std::copy(in.begin(), in.end(), input.get());
  auto output = std::make_unique<std::uint8_t[]>(out_size);
  std::fill_n(output.get(), out_size, sentinel);
  decoder(input.get(), static_cast<std::uint32_t>(in.size()), output.get());
  return Bytes(output.get(), output.get() + out_size);
}

struct Outcome {
  Verdict verdict;
  Bytes out;                        // the whole output buffer afterwards
  std::unique_ptr<std::uint32_t[]> probs;
};

inline Outcome decode(const Bytes& in, std::uint32_t limit, OutputLimit kind = OutputLimit::image_size,
                      Props p = {}, std::size_t buffer = same_as_limit) {
  Outcome o{Verdict::ok, {}, std::make_unique<std::uint32_t[]>(loader::probability_cells(p.lc, p.lp))};
  o.out = on_exact_buffers(in, buffer == same_as_limit ? limit : buffer,
                           [&](const std::uint8_t* input, std::uint32_t size, std::uint8_t* output) {
                             o.verdict = loader::decode_lzma(input, size, output, limit, kind, p.lc, p.lp, p.pb,
                                                             o.probs.get());
                           });
  return o;
}

struct ModelOutcome {
  model::Result result;
  Bytes out;  // the whole output buffer afterwards
};

inline ModelOutcome decode_model(const Bytes& in, std::uint32_t limit, OutputLimit kind = OutputLimit::image_size,
                                 Props p = {}, std::size_t buffer = same_as_limit) {
  ModelOutcome o{};
  o.out = on_exact_buffers(in, buffer == same_as_limit ? limit : buffer,
                           [&](const std::uint8_t* input, std::uint32_t size, std::uint8_t* output) {
                             o.result = model::decode(input, size, output, limit, kind, p.lc, p.lp, p.pb);
                           });
  return o;
}

// out starts with exactly `written` and holds the sentinel everywhere after.
inline ::testing::AssertionResult wrote(const Bytes& out, const Bytes& written) {
  if (written.size() > out.size()) return ::testing::AssertionFailure() << "more expected than the buffer holds";
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t want = i < written.size() ? written[i] : sentinel;
    if (out[i] != want)
      return ::testing::AssertionFailure() << "byte " << i << " is " << int(out[i]) << ", expected " << int(want);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace decode_support
