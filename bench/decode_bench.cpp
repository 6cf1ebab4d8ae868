// Host decoding throughput of the loader's decoding core against the bare
// LZMA SDK decoder it wraps and against liblzma, on the same stream in the
// same process: median of five rounds each, the output checked every round.
//
//   decode_bench KERNEL STREAM
//   decode_bench KERNEL STREAM --once core|bare|liblzma
//
// With --once, one decoder decodes the stream once inside measured_decode(),
// for an instruction count under callgrind (--toggle-collect=*measured_decode*),
// which unlike the times repeats exactly from run to run.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "loader/decode_core.h"
#include "tools/common/files.h"

extern "C" {
#include "LzmaDec.h"
}

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int rounds = 5;
constexpr std::size_t header_bytes = 13;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "decode_bench: %s\n", message.c_str());
  std::exit(1);
}

// The whole file, or the run ends with the reason.
Bytes read_or_die(const std::string& path) {
  std::string why;
  std::optional<Bytes> bytes = host::read_file(path, why);
  if (!bytes) die(path + ": " + why);
  return std::move(*bytes);
}

bool core(const Bytes& stream, Bytes& out) {
  const std::uint32_t p = stream[0];
  const std::uint32_t lc = p % 9, lp = p / 9 % 5, pb = p / 45;
  std::vector<std::uint32_t> probs(loader::probability_cells(lc, lp));
  return loader::decode_lzma(stream.data() + header_bytes, static_cast<std::uint32_t>(stream.size() - header_bytes),
                             out.data(), static_cast<std::uint32_t>(out.size()), loader::OutputLimit::image_size, lc,
                             lp, pb, probs.data()) == loader::Verdict::ok;
}

bool bare_sdk(const Bytes& stream, Bytes& out) {
  CLzmaDec dec;
  if (LzmaProps_Decode(&dec.prop, stream.data(), LZMA_PROPS_SIZE) != SZ_OK) return false;
  std::vector<CLzmaProb> probs(loader::probability_cells(dec.prop.lc, dec.prop.lp));
  dec.probs = probs.data();
  dec.dic = out.data();
  dec.dicBufSize = out.size();
  LzmaDec_Init(&dec);
  SizeT in_bytes = stream.size() - header_bytes;
  ELzmaStatus status;
  return LzmaDec_DecodeToDic(&dec, out.size(), stream.data() + header_bytes, &in_bytes, LZMA_FINISH_ANY, &status) ==
             SZ_OK &&
         dec.dicPos == out.size();
}

bool liblzma(const Bytes& stream, Bytes& out) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return false;
  s.next_in = stream.data();
  s.avail_in = stream.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
  const bool whole = s.avail_out == 0;
  lzma_end(&s);
  return (ret == LZMA_STREAM_END || ret == LZMA_OK) && whole;
}

struct Decoder {
  const char* name;
  std::function<bool(const Bytes&, Bytes&)> run;
  double median = 0;
};

__attribute__((noinline)) bool measured_decode(const Decoder& decoder, const Bytes& stream, Bytes& out) {
  return decoder.run(stream, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--once"))
    die("usage: decode_bench KERNEL STREAM [--once core|bare|liblzma]");
  const Bytes kernel = read_or_die(argv[1]);
  const Bytes stream = read_or_die(argv[2]);
  if (stream.size() < header_bytes + 5) die("the stream is too short");
  std::vector<Decoder> decoders = {{"decoding core (loader)", core},
                                   {"bare LzmaDec.c", bare_sdk},
                                   {"liblzma (lzma_alone_decoder)", liblzma}};
  if (argc == 5) {
    const std::string which = argv[4];
    const int d = which == "core" ? 0 : which == "bare" ? 1 : which == "liblzma" ? 2 : -1;
    if (d < 0) die("--once takes core, bare or liblzma");
    Bytes out(kernel.size(), 0);
    if (!measured_decode(decoders[d], stream, out) || out != kernel)
      die(std::string(decoders[d].name) + ": the output differs from the kernel");
    return 0;
  }
  // One untimed round to warm caches and the allocator, then the rounds
  // interleaved, each led by another decoder, so that a slow moment of the
  // machine hits all alike.
  std::vector<std::vector<double>> times(decoders.size());
  for (int round = -1; round < rounds; ++round)
    for (std::size_t i = 0; i < decoders.size(); ++i) {
      const std::size_t d = (i + static_cast<std::size_t>(round + 1)) % decoders.size();
      Bytes out(kernel.size(), 0);
      const auto start = std::chrono::steady_clock::now();
      const bool ok = decoders[d].run(stream, out);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (round >= 0) times[d].push_back(seconds);
      if (!ok || out != kernel) die(std::string(decoders[d].name) + ": the output differs from the kernel");
    }
  for (std::size_t d = 0; d < decoders.size(); ++d) {
    std::sort(times[d].begin(), times[d].end());
    decoders[d].median = times[d][rounds / 2];
  }
  const double mb = static_cast<double>(kernel.size()) / 1e6;
  const double bare = decoders[1].median;
  std::printf("host decoding, %zu-byte kernel from a %zu-byte stream, median of %d rounds\n", kernel.size(),
              stream.size(), rounds);
  std::printf("  %-30s %10s %10s %14s %10s\n", "decoder", "ms", "MB/s", "speed / bare", "best ms");
  for (std::size_t d = 0; d < decoders.size(); ++d)
    std::printf("  %-30s %10.2f %10.1f %14.3f %10.2f\n", decoders[d].name, decoders[d].median * 1e3,
                mb / decoders[d].median, bare / decoders[d].median, times[d].front() * 1e3);
  // The bare decoder's own rounds show how far two runs of the same code differ here.
  const double core_ratio = decoders[0].median / bare;
  const double spread = (times[1].back() - times[1].front()) / bare;
  std::printf("  spread of the bare decoder's rounds (slowest - fastest) / median: %.3f\n", spread);
  std::printf("  target: decoding core no slower than bare LzmaDec.c: %s (time ratio %.3f)\n\n",
              core_ratio <= 1.0 ? "met" : core_ratio - 1.0 <= spread ? "within the rounds' spread" : "MISSED",
              core_ratio);
  return 0;
}
