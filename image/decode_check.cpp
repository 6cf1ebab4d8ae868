/*
 * Checks a stream in three steps: its header against the one built from the image's size, then the
 * decoder's verdict, then the decoded bytes against the image. Each failing step sets its own
 * error text and ends the check.
 */
#include "image/decode_check.h"

#include <algorithm>

#include "image/payload_stream.h"
#include "loader/decode_core.h"

namespace image {

bool stream_decodes_to(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& image,
                       std::string& error) {
  const auto header = payload::header(static_cast<std::uint32_t>(image.size()));
  // The length test comes first because std::equal reads header.size() bytes from the stream.
  if (stream.size() < header.size() || !std::equal(header.begin(), header.end(), stream.begin())) {
    error = "the payload stream's header does not describe the kernel image";
    return false;
  }
  std::vector<std::uint32_t> probs(loader::probability_cells(payload::lc, payload::lp));
  std::vector<std::uint8_t> out(image.size());
  // The decoder starts after the header and takes lc, lp and pb from the build's constants, so the
  // comparison above is the only check the header gets.
  const auto verdict = loader::decode_lzma(stream.data() + header.size(),
                                           static_cast<std::uint32_t>(stream.size() - header.size()), out.data(),
                                           static_cast<std::uint32_t>(out.size()), loader::OutputLimit::image_size,
                                           payload::lc, payload::lp, payload::pb, probs.data());
  if (verdict != loader::Verdict::ok) {
    error = "the payload stream does not decode (data error)";
    return false;
  }
  if (out != image) {
    error = "the payload stream decodes to other bytes than the kernel image";
    return false;
  }
  return true;
}

}  // namespace image
