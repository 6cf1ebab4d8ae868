// libFuzzer target for the decoding core. Every buffer it hands the core is a
// heap block of exactly the stated size, so the address sanitizer stops any
// access outside the input, the output or the probability array. Beyond
// that it checks, on every input, damaged streams included:
//  - the plain model of the rules gives the same verdict and leaves the same
//    output area, byte for byte (with two different prefills, so that a
//    byte written with the fill's value shows too);
//  - the input is only read;
//  - agreement with the SDK decoder (LzmaDec.c) and liblzma wherever they
//    accept the stream.
//
// Input: [properties] [mode] [size, 16 bits little-endian] [range-coded data].
// The properties byte is taken modulo 225; mode bit 0 selects OutputLimit::room.
//
// How the references' rules relate to the core's:
//  - both reject a nonzero first byte, the core ignores it: they get a copy
//    whose first byte is 0.
//  - liblzma only takes lc + lp <= 4; the SDK decoder takes every split.
//  - both want the code value 0 after the end marker (liblzma also after the
//    last symbol); the core does not look at it. So a stream they reject may
//    be fine for the core, and nothing is concluded from their errors.
//  - liblzma does not do the core's final test (one byte present when the
//    range is below 2^24). So where liblzma is ok having used up the whole
//    input, the core may still give data error; its bytes must then agree with
//    liblzma's as far as it wrote them. The SDK decoder normalises after
//    each bit, so its success already holds that byte.
//  - With a known size liblzma accepts an end marker only after the last
//    byte; an early end marker is checked against liblzma's unknown-size mode,
//    which needs an end marker.
#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "LzmaDec.h"
#include "loader/decode_core.h"
#include "tests/model/lzma_model.h"

namespace {

using loader::OutputLimit;
using loader::Verdict;

constexpr std::size_t header_bytes = 4;
constexpr std::uint8_t fill_a = 0x00;
constexpr std::uint8_t fill_b = 0xFF;

// A finding names the check's line, then stops the run with the input saved.
void check(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "decode_fuzz: check at line %d failed\n", line);
  __builtin_trap();
}

struct Run {
  Verdict verdict;
  std::vector<std::uint8_t> out;
};

// One exact-size array per lc + lp, kept across runs: the largest is 12 MiB,
// too slow to allocate afresh for every input.
template <typename Cell>
Cell* cells_for(std::uint32_t lc, std::uint32_t lp) {
  static std::unique_ptr<Cell[]> arrays[13];
  std::unique_ptr<Cell[]>& cells = arrays[lc + lp];
  if (!cells) cells.reset(new Cell[loader::probability_cells(lc, lp)]);
  return cells.get();
}

Run run_core(const std::uint8_t* data, std::size_t size, std::uint32_t limit, OutputLimit kind,
             std::uint32_t lc, std::uint32_t lp, std::uint32_t pb, std::uint8_t fill) {
  // Exact-size heap copies: no slack for a stray access to land in.
  std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[size]);
  if (size != 0) std::memcpy(in.get(), data, size);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[limit]);
  std::memset(out.get(), fill, limit);
  const Verdict verdict = loader::decode_lzma(in.get(), static_cast<std::uint32_t>(size), out.get(), limit,
                                              kind, lc, lp, pb, cells_for<std::uint32_t>(lc, lp));
  // Input is only read.
  check(size == 0 || std::memcmp(in.get(), data, size) == 0);
  return {verdict, std::vector<std::uint8_t>(out.get(), out.get() + limit)};
}

struct ModelRun {
  model::Result result;
  std::vector<std::uint8_t> out;
};

ModelRun run_model(const std::uint8_t* data, std::size_t size, std::uint32_t limit, OutputLimit kind,
                   std::uint32_t lc, std::uint32_t lp, std::uint32_t pb, std::uint8_t fill) {
  ModelRun m{{}, std::vector<std::uint8_t>(limit, fill)};
  m.result = model::decode(data, static_cast<std::uint32_t>(size), m.out.data(), limit, kind, lc, lp, pb);
  check(m.result.written <= limit && m.result.consumed <= size);
  return m;
}

struct Reference {
  bool usable = false;        // the reference took the properties
  bool ok = false;            // it reached its end: the output full, or the end marker
  bool used_all_input = false;
  std::vector<std::uint8_t> out;  // what it produced
};

// The SDK decoder over a buffer of `limit` bytes, with the output as its
// dictionary (a dictionary size it never reaches, so distances are checked
// against the bytes written only).
Reference run_sdk(const std::uint8_t* data, std::size_t size, std::uint32_t limit, std::uint32_t lc,
                  std::uint32_t lp, std::uint32_t pb) {
  Reference ref;
  ref.usable = true;
  std::vector<std::uint8_t> in(data, data + size);
  if (!in.empty()) in[0] = 0;
  ref.out.resize(limit);
  CLzmaDec dec;
  LzmaDec_Construct(&dec);
  dec.prop.lc = lc;
  dec.prop.lp = lp;
  dec.prop.pb = pb;
  dec.prop.dicSize = 0xFFFFFFFFu;
  dec.probs = cells_for<CLzmaProb>(lc, lp);
  dec.dic = ref.out.data();
  dec.dicBufSize = limit;
  LzmaDec_Init(&dec);
  SizeT consumed = in.size();
  ELzmaStatus status;
  const SRes res = LzmaDec_DecodeToDic(&dec, limit, in.data(), &consumed, LZMA_FINISH_ANY, &status);
  ref.ok = res == SZ_OK && status != LZMA_STATUS_NEEDS_MORE_INPUT &&
           (status == LZMA_STATUS_FINISHED_WITH_MARK || dec.dicPos == limit);
  ref.used_all_input = consumed == in.size();
  ref.out.resize(dec.dicPos);
  return ref;
}

// known_size: the uncompressed size, or LZMA_VLI_UNKNOWN to require an end
// marker. out_room: how much output liblzma may produce.
Reference run_liblzma(const std::uint8_t* data, std::size_t size, std::uint32_t lc, std::uint32_t lp,
                      std::uint32_t pb, std::uint64_t known_size, std::size_t out_room) {
  Reference ref;
  lzma_options_lzma options{};
  options.dict_size = std::max<std::uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<std::uint32_t>(out_room));
  options.lc = lc;
  options.lp = lp;
  options.pb = pb;
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(options, known_size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
    lzma_end(&stream);
    return ref;
  }
  ref.usable = true;
  std::vector<std::uint8_t> in(data, data + size);
  if (!in.empty()) in[0] = 0;
  ref.out.resize(out_room);
  stream.next_in = in.data();
  stream.avail_in = in.size();
  stream.next_out = ref.out.data();
  stream.avail_out = ref.out.size();
  lzma_ret ret = LZMA_OK;
  // Repeat while it makes progress: LZMA_FINISH with everything at hand.
  for (;;) {
    const std::size_t before_in = stream.avail_in, before_out = stream.avail_out;
    ret = lzma_code(&stream, LZMA_FINISH);
    if (ret != LZMA_OK) break;
    if (stream.avail_in == before_in && stream.avail_out == before_out) break;
  }
  ref.ok = ret == LZMA_STREAM_END;
  ref.used_all_input = stream.avail_in == 0;
  ref.out.resize(out_room - stream.avail_out);
  lzma_end(&stream);
  return ref;
}

// A reference's success binds the core: the same bytes, and ok unless only
// the final test can tell them apart.
void agree(const Reference& ref, Verdict verdict, const std::vector<std::uint8_t>& out, std::size_t written) {
  if (!ref.usable || !ref.ok) return;
  if (verdict == Verdict::ok) {
    check(written == ref.out.size());
  } else {
    check(ref.used_all_input);
    check(written <= ref.out.size());
  }
  check(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written), ref.out.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < header_bytes) return -1;
  const std::uint32_t properties = data[0] % 225u;
  const std::uint32_t lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45;
  const OutputLimit kind = (data[1] & 1) ? OutputLimit::room : OutputLimit::image_size;
  const std::uint32_t limit = data[2] | (std::uint32_t{data[3]} << 8);
  const std::uint8_t* stream = data + header_bytes;
  const std::size_t stream_size = size - header_bytes;

  const Run a = run_core(stream, stream_size, limit, kind, lc, lp, pb, fill_a);
  const Run b = run_core(stream, stream_size, limit, kind, lc, lp, pb, fill_b);
  const ModelRun m = run_model(stream, stream_size, limit, kind, lc, lp, pb, fill_a);
  // The model's verdict, and its output area whatever the fill.
  check(a.verdict == m.result.verdict && b.verdict == m.result.verdict);
  check(a.out == m.out);
  const std::size_t written = m.result.written;
  check(std::equal(b.out.begin(), b.out.begin() + static_cast<std::ptrdiff_t>(written), m.out.begin()));
  check(std::all_of(b.out.begin() + static_cast<std::ptrdiff_t>(written), b.out.end(),
                    [](std::uint8_t byte) { return byte == fill_b; }));

  // The references, on what they accept. An ok from the SDK decoder holds
  // with the room too when it ended at the end marker.
  const Reference sdk = run_sdk(stream, stream_size, limit, lc, lp, pb);
  if (kind == OutputLimit::image_size || sdk.out.size() < limit) agree(sdk, a.verdict, a.out, written);
  // Filling the room without an end marker is an error, so an ok there
  // cannot have come from a full room unless the end marker followed at once;
  // liblzma's unknown-size mode with one byte more decides both.
  if (lc + lp <= 4) {
    if (kind == OutputLimit::image_size) {
      agree(run_liblzma(stream, stream_size, lc, lp, pb, limit, limit), a.verdict, a.out, written);
    }
    const Reference marked = run_liblzma(stream, stream_size, lc, lp, pb, LZMA_VLI_UNKNOWN, std::size_t{limit} + 1);
    if (marked.usable && marked.out.size() > limit) {
      // The stream holds more than the output takes before its end marker.
      if (kind == OutputLimit::room) check(a.verdict == Verdict::data_error);
      check(std::equal(a.out.begin(), a.out.begin() + static_cast<std::ptrdiff_t>(written), marked.out.begin()));
    } else {
      agree(marked, a.verdict, a.out, written);
    }
  }
  return 0;
}
