/*
 * Runs one worker thread per encoder, each filling its own slot in a vector that is sized
 * beforehand and not resized, so no lock is needed. A slot ends up with either a stream that
 * passed the decode check or an error text. The slots are compared only after the threads have
 * been joined.
 */
#include "image/compress.h"

#include <algorithm>
#include <thread>

#include "image/decode_check.h"
#include "image/payload_stream.h"

namespace image {
namespace {

struct Candidate {
  std::optional<std::vector<std::uint8_t>> stream;
  std::string error;
};

void make_candidate(Encoder& encoder, const std::vector<std::uint8_t>& image, const Progress& progress,
                    Candidate& out) {
  auto data = encoder.encode(image, progress, out.error);
  if (!data) return;
  const auto header = payload::header(static_cast<std::uint32_t>(image.size()));
  std::vector<std::uint8_t> stream(header.size() + data->size());
  std::copy(header.begin(), header.end(), stream.begin());
  std::copy(data->begin(), data->end(), stream.begin() + header.size());
  if (!stream_decodes_to(stream, image, out.error)) {
    out.error = encoder.name() + ": " + out.error;
    return;
  }
  out.stream = std::move(stream);
}

}  // namespace

std::optional<CompressedStream> compress_image(const std::vector<std::uint8_t>& image,
                                               std::vector<std::unique_ptr<Encoder>> encoders,
                                               const Progress& progress, std::string& error) {
  std::vector<Candidate> candidates(encoders.size());
  {
    // jthread joins in its destructor, so the end of this scope is what makes the candidates
    // complete before they are read.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < encoders.size(); ++i) {
      workers.emplace_back([&, i] {
        // Holds no target: an encoder has to test the callback before calling it.
        static const Progress silent;
        make_candidate(*encoders[i], image, i == 0 ? progress : silent, candidates[i]);
      });
    }
  }
  std::optional<CompressedStream> best;
  for (std::size_t i = 0; i < encoders.size(); ++i) {
    auto& c = candidates[i];
    // A tie keeps the earlier encoder: sizes 900, 850, 850 pick the second.
    if (c.stream && (!best || c.stream->size() < best->stream.size()))
      best = CompressedStream{std::move(*c.stream), encoders[i]->name()};
  }
  // The general text stands only if no candidate left a reason, as with an empty encoder list.
  if (!best) {
    error = "compression failed";
    for (const auto& c : candidates)
      if (!c.error.empty()) {
        error = c.error;
        break;
      }
  }
  return best;
}

}  // namespace image
