#pragma once
// An LZMA encoder that turns the kernel image into the payload stream's
// range-coded data (lc 1, lp 2, pb 2, 8 MiB dictionary, no end marker, no
// header). Several may be tried; the build keeps the smallest stream that
// decodes back to the image.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace image {

// Bytes of input consumed so far, out of the whole image.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual std::string name() const = 0;
  // The raw range-coded data; on failure nothing and one line in `error`.
  virtual std::optional<std::vector<std::uint8_t>> encode(const std::vector<std::uint8_t>& image,
                                                          const Progress& progress, std::string& error) = 0;
};

// The LZMA SDK's encoder, compiled in: it makes streams in-process for the
// tests and the damaged-stream campaign. quorvel-image does not run it (see
// tool_encoders below). Of its settings, the binary tree with 3-byte hashing
// beat bt4 by 0.05-0.3 % on kernel-like inputs.
struct SdkSettings {
  int level = 9;
  int fb = 273;        // fast bytes: the match length at which the optimiser stops looking
  int bt_mode = 1;     // binary-tree match finder
  int hash_bytes = 3;  // bt3
  std::uint32_t mc = 1000;  // match-finder cycles
};
std::unique_ptr<Encoder> make_sdk_encoder(const SdkSettings& settings = {});

// 7-Zip's newer encoder, run as `program` (7zz); its raw data is cut out of the
// .7z archive it writes.
struct SevenZipSettings {
  std::string match_finder = "bt4";
  int fb = 273;
  std::uint32_t mc = 1000;
  std::string method() const;  // the -m0= value, with the payload's lc, lp, pb and dictionary
};
std::unique_ptr<Encoder> make_7z_encoder(std::string program = "7zz", SevenZipSettings settings = {});

// What quorvel-image runs, side by side, keeping the smallest stream: always
// these, whatever else is installed. On the bench kernels 7-Zip's encoder
// beat the SDK's at every setting (0.7 % on the reference kernel, 0.5 % on
// the dense one), and no one setting won on both: bt4 with 10000 cycles on
// the reference kernel, bt2 with 10000 on the dense one, bt3 on others.
std::vector<SevenZipSettings> tool_encoder_settings();
std::vector<std::unique_ptr<Encoder>> tool_encoders(const std::string& program = "7zz");

}  // namespace image
