/*
 * Produces a bare LZMA stream for a kernel image by running an external 7-Zip program on scratch
 * files. encode writes the image out, has the program pack it, locates the stream with
 * find_lzma_stream, and cuts it out once the recorded properties and size agree with what was
 * asked for. The encoders differ only in match finder, fb and mc; the other parameters come from
 * the payload constants.
 */
#include <filesystem>

#include "image/encoder.h"
#include "image/payload_stream.h"
#include "image/sevenzip_archive.h"
#include "tools/common/files.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace image {
namespace {

namespace fs = std::filesystem;

class SevenZipEncoder final : public Encoder {
 public:
  SevenZipEncoder(std::string program, SevenZipSettings settings)
      : program_(std::move(program)), settings_(std::move(settings)) {}

  std::string name() const override {
    return "7-Zip " + settings_.match_finder + " fb " + std::to_string(settings_.fb) + " mc " +
           std::to_string(settings_.mc);
  }

  std::optional<std::vector<std::uint8_t>> encode(const std::vector<std::uint8_t>& image, const Progress& progress,
                                                  std::string& error) override {
    host::ScratchDirectory scratch("quorvel-7z");
    if (!scratch.ok()) {
      error = "cannot make a scratch directory for " + program_ + ": " + scratch.error();
      return std::nullopt;
    }
    const fs::path input = scratch.path() / "kernel";
    const fs::path archive = scratch.path() / "kernel.7z";
    if (std::string why; !host::write_file(input, image, why)) {
      error = "cannot write the scratch copy of the kernel for " + program_ + ": " + why;
      return std::nullopt;
    }
    // The callback may be empty. It hears only the start and the end, as nothing is reported while
    // the program runs.
    if (progress) progress(0, image.size());
    // -mhc=off is required: find_lzma_stream rejects a compressed header. -y answers the program's
    // prompts, so it does not wait for input.
    const host::ProcessResult ran = host::run_process({program_, "a", "-t7z", "-m0=" + settings_.method(), "-mx=9",
                                                       "-mhc=off", "-y", archive.string(), input.string()});
    if (!ran.succeeded()) {
      error = program_ + " " + ran.failure();
      return std::nullopt;
    }
    const std::vector<std::uint8_t> bytes = host::file_bytes(archive);
    auto stream = sevenzip::find_lzma_stream(bytes, error);
    if (!stream) return std::nullopt;
    const auto& p = stream->properties;
    // The length is tested first so that p[0] exists. Of the five bytes only the first, which
    // packs lc, lp and pb, is compared; the other four hold the dictionary size.
    if (p.size() != 5 || p[0] != payload::properties) {
      error = program_ + " did not use the payload's LZMA properties";
      return std::nullopt;
    }
    if (stream->unpacked_size != image.size()) {
      error = program_ + " recorded another size than the kernel's";
      return std::nullopt;
    }
    if (progress) progress(image.size(), image.size());
    // Needs no range check here, because find_lzma_stream returns only ranges within the archive.
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(stream->offset);
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(stream->size));
  }

 private:
  std::string program_;
  SevenZipSettings settings_;
};

}  // namespace

// For the first entry of tool_encoder_settings the string ends in ":fb=273:mc=10000:mf=bt4".
std::string SevenZipSettings::method() const {
  return "LZMA:d=" + std::to_string(payload::dictionary_log2) + ":lc=" + std::to_string(payload::lc) +
         ":lp=" + std::to_string(payload::lp) + ":pb=" + std::to_string(payload::pb) + ":fb=" + std::to_string(fb) +
         ":mc=" + std::to_string(mc) + ":mf=" + match_finder;
}

std::unique_ptr<Encoder> make_7z_encoder(std::string program, SevenZipSettings settings) {
  return std::make_unique<SevenZipEncoder>(std::move(program), std::move(settings));
}

// 273 is the longest match LZMA can code: 2 + 8 + 8 + 255.
std::vector<SevenZipSettings> tool_encoder_settings() {
  return {{"bt4", 273, 10000}, {"bt3", 273, 1000}, {"bt2", 273, 10000}};
}

std::vector<std::unique_ptr<Encoder>> tool_encoders(const std::string& program) {
  std::vector<std::unique_ptr<Encoder>> encoders;
  // The encoders come out in the order of the settings, each with its own copy of the program
  // name.
  for (const auto& s : tool_encoder_settings()) encoders.push_back(make_7z_encoder(program, s));
  return encoders;
}

}  // namespace image
