// The payload stream: what each encoder writes, checked by independent
// decoders, and the choice among encoders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/compress.h"
#include "image/decode_check.h"
#include "image/encoder.h"
#include "image/payload_stream.h"
#include "tools/common/files.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"
#include "test_input.h"

extern "C" {
#include "LzmaDec.h"
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Encodes a kernel-like image with each encoder, puts the payload header in front and has several
// decoders restore it: the decode check, the SDK's decoder, lzma_alone and xz. Further tests hand
// the decode check damaged streams and let compress_image choose among encoders with fixed
// answers. with_header joins header and data for all of them, plain_decode reports how far the SDK
// decoder read, and TempDir holds the files exchanged with the outside programs.
class TempDir {
 public:
  fs::path file(const std::string& name, const Bytes& bytes) const {
    EXPECT_TRUE(host::write_file(scratch_ / name, bytes));
    return scratch_ / name;
  }
  Bytes read(const std::string& name) const { return host::file_bytes(scratch_ / name); }
  const fs::path& path() const { return scratch_.path(); }

 private:
  host::ScratchDirectory scratch_{"quorvel-stream"};
};

// The header depends on the image's size alone. The inner copy returns the place just behind the
// header, which is where the data goes.
Bytes with_header(const Bytes& image, const Bytes& data) {
  const auto h = image::payload::header(static_cast<std::uint32_t>(image.size()));
  Bytes s(h.size() + data.size());
  std::copy(data.begin(), data.end(), std::copy(h.begin(), h.end(), s.begin()));
  return s;
}

void* alloc(void*, size_t n) { return ::operator new(n); }
void release(void*, void* p) { ::operator delete(p); }

// How the SDK's reference decoder ends on `stream` when told the header's size:
// the bytes it consumed and whether it stopped on the size without a marker.
struct PlainDecode {
  Bytes out;
  SizeT consumed = 0;
  bool finished_without_marker = false;
};
// Decodes everything behind the header in one call. `out` is cut to what was really produced, so a
// decode that stops early shows up as a difference from the image.
PlainDecode plain_decode(const Bytes& stream, std::size_t size) {
  PlainDecode r;
  ISzAlloc a{alloc, release};
  CLzmaDec dec;
  // Construct clears the pointers that Allocate inspects, so it has to run first.
  LzmaDec_Construct(&dec);
  EXPECT_EQ(LzmaDec_Allocate(&dec, stream.data(), LZMA_PROPS_SIZE, &a), SZ_OK);
  LzmaDec_Init(&dec);
  r.out.resize(size);
  SizeT out_len = size;
  // The header is 13 bytes: one of properties, four of dictionary size, eight of image size.
  // `consumed` goes in as the bytes available and comes back as the bytes used.
  r.consumed = stream.size() - 13;
  ELzmaStatus status;
  const SRes res = LzmaDec_DecodeToBuf(&dec, r.out.data(), &out_len, stream.data() + 13, &r.consumed, LZMA_FINISH_END,
                                       &status);
  r.out.resize(out_len);
  r.finished_without_marker = res == SZ_OK && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK;
  LzmaDec_Free(&dec, &a);
  return r;
}

// Holds a factory instead of an encoder, so each test run builds its own. `name` becomes part of
// the test's name and may hold only letters, digits and underscores.
struct EncoderCase {
  const char* name;
  std::function<std::unique_ptr<image::Encoder>()> make;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class EveryEncoder : public ::testing::TestWithParam<EncoderCase> {};

// Header exact, data decoded to the image by lzma_alone, xz and the loader's
// own core, the whole stream used, and no end marker in it.
TEST_P(EveryEncoder, StreamDecodesToTheImageEverywhere) {
  const Bytes image = image_test::kernel_like(300'001);
  std::string error;
  std::uint64_t last_done = 0, calls = 0;
  // The progress callback must run at least once, give the image size as the total and never go
  // backwards.
  const auto data = GetParam().make()->encode(
      image,
      [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, image.size());
        EXPECT_GE(done, last_done);
        last_done = done;
        ++calls;
      },
      error);
  ASSERT_TRUE(data) << error;
  EXPECT_GT(calls, 0u);
  // Noise comes in pieces of 64 bytes while copied runs reach 263, so the input holds enough
  // repetition to shrink below half.
  EXPECT_LT(data->size(), image.size() / 2);
  const Bytes stream = with_header(image, *data);
  // Properties 0x6D, then dictionary 0x00800000 (8 MiB) and size 0x000493E1 (300001), both
  // little-endian.
  const Bytes header{0x6D, 0x00, 0x00, 0x80, 0x00, 0xE1, 0x93, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};  // 300001
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 13), header);

  EXPECT_TRUE(image::stream_decodes_to(stream, image, error)) << error;

  const PlainDecode plain = plain_decode(stream, image.size());
  EXPECT_EQ(plain.out, image);
  EXPECT_EQ(plain.consumed, stream.size() - 13) << "bytes left after the data";
  EXPECT_TRUE(plain.finished_without_marker);

  TempDir dir;
  const auto in = dir.file("k.lzma", stream).string();
  const auto la = host::run_process({QUORVEL_LZMA_ALONE, "d", in, (dir.path() / "la.out").string()});
  ASSERT_EQ(la.exit_status, 0) << la.err;
  EXPECT_EQ(dir.read("la.out"), image);
  const auto xz = host::run_process({QUORVEL_XZ, "--format=lzma", "-d", "-c", in}, host::RunOptions().writing(dir.path() / "xz.out"));
  ASSERT_EQ(xz.exit_status, 0) << xz.err;
  EXPECT_EQ(dir.read("xz.out"), image);

  // Told nothing of the size, a decoder runs into the end of the input.
  Bytes unsized = stream;
  // A size field of all ones means that the size is unknown and that only an end marker ends the
  // stream.
  std::fill(unsized.begin() + 5, unsized.begin() + 13, 0xFF);
  const auto in2 = dir.file("unsized.lzma", unsized).string();
  const auto xz2 = host::run_process({QUORVEL_XZ, "--format=lzma", "-d", "-c", in2}, host::RunOptions().writing("/dev/null"));
  // An end marker would let xz finish with status 0, so this failure shows that the encoder wrote
  // none.
  EXPECT_NE(xz2.exit_status, 0);
  EXPECT_NE(xz2.err.find("Unexpected end of input"), std::string::npos) << xz2.err;
}

// The tool cases pick settings by index; a further entry in tool_encoder_settings is tested only
// once it gets a line here.
INSTANTIATE_TEST_SUITE_P(
    Encoders, EveryEncoder,
    ::testing::Values(
        EncoderCase{"sdk_default", [] { return image::make_sdk_encoder(); }},
        EncoderCase{"sdk_fb64_bt4", [] { return image::make_sdk_encoder({.fb = 64, .hash_bytes = 4}); }},
        EncoderCase{"sevenzip", [] { return image::make_7z_encoder(); }},
        // Each encoder quorvel-image runs.
        EncoderCase{"tool_bt4", [] { return image::make_7z_encoder("7zz", image::tool_encoder_settings().at(0)); }},
        EncoderCase{"tool_bt3", [] { return image::make_7z_encoder("7zz", image::tool_encoder_settings().at(1)); }},
        EncoderCase{"tool_bt2", [] { return image::make_7z_encoder("7zz", image::tool_encoder_settings().at(2)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SevenZipEncoder, AMissingProgramIsAnError) {
  std::string error;
  EXPECT_FALSE(image::make_7z_encoder("/nonexistent/7zz")->encode(Bytes(100, 1), {}, error));
  EXPECT_NE(error.find("/nonexistent/7zz not found"), std::string::npos) << error;
}

// The check that stands between the encoder and the outputs.
TEST(DecodeCheck, RejectsStreamsThatDoNotReproduceTheImage) {
  const Bytes image = image_test::kernel_like(50'000);
  std::string error;
  const auto data = image::make_sdk_encoder()->encode(image, {}, error);
  ASSERT_TRUE(data) << error;
  const Bytes good = with_header(image, *data);
  // The undamaged stream has to pass first, or the refusals below would prove nothing.
  ASSERT_TRUE(image::stream_decodes_to(good, image, error)) << error;

  struct Case {
    const char* what;
    Bytes stream;
    Bytes image;
  };
  Bytes wrong_size = good;
  // The low byte of the size field: 50000 is 0xC350, so the header now says 50001.
  wrong_size[5] ^= 1;
  Bytes wrong_props = good;
  // 0x5D is lc 3, lp 0, pb 2: valid properties, but not the ones the data was encoded with.
  wrong_props[0] = 0x5D;
  Bytes wrong_dict = good;
  // The dictionary is now 4 MiB, still far larger than the image. The data would decode all the
  // same, so the header itself has to be checked.
  wrong_dict[3] = 0x40;
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  Bytes other_image = image;
  // Only the last byte differs, so the comparison must run to the very end of the image.
  other_image.back() ^= 1;
  const Case cases[] = {
      {"size field", wrong_size, image},
      {"properties", wrong_props, image},
      {"dictionary size", wrong_dict, image},
      {"damaged data", flipped, image},
      {"truncated", Bytes(good.begin(), good.end() - 1), image},
      {"header only", Bytes(good.begin(), good.begin() + 13), image},
      {"another image", good, other_image},
  };
  for (const auto& c : cases) {
    // `error` is shared by the cases; without clearing it, an earlier message would satisfy the
    // check below.
    error.clear();
    EXPECT_FALSE(image::stream_decodes_to(c.stream, c.image, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

// A test double: hands back fixed data, or fails.
class FixedEncoder final : public image::Encoder {
 public:
  FixedEncoder(std::string name, std::optional<Bytes> data) : name_(std::move(name)), data_(std::move(data)) {}
  std::string name() const override { return name_; }
  // Ignores the image and the progress callback. `error` is set only when there is no data to
  // return.
  std::optional<Bytes> encode(const Bytes&, const image::Progress&, std::string& error) override {
    if (!data_) error = name_ + " broke";
    return data_;
  }

 private:
  std::string name_;
  std::optional<Bytes> data_;
};

TEST(CompressImage, KeepsTheSmallestStreamThatDecodes) {
  const Bytes image = image_test::kernel_like(40'000);
  std::string error;
  // A short match length and a single search step make a valid stream that is larger than the
  // default one.
  const Bytes big = *image::make_sdk_encoder({.fb = 5, .bt_mode = 0, .hash_bytes = 4, .mc = 1})->encode(image, {}, error);
  const Bytes small = *image::make_sdk_encoder()->encode(image, {}, error);
  ASSERT_LT(small.size(), big.size());
  // Ten bytes short, this is the smallest candidate, so a choice by size alone would take it.
  Bytes smaller_but_bad(small.begin(), small.end() - 10);

  std::vector<std::unique_ptr<image::Encoder>> encoders;
  // The order matters: a valid but larger stream comes first and the best one last, behind a bad
  // and a failing encoder. Neither stopping at the first success nor giving up at a failure finds
  // "small".
  encoders.push_back(std::make_unique<FixedEncoder>("big", big));
  encoders.push_back(std::make_unique<FixedEncoder>("bad", smaller_but_bad));
  encoders.push_back(std::make_unique<FixedEncoder>("broken", std::nullopt));
  encoders.push_back(std::make_unique<FixedEncoder>("small", small));
  const auto r = image::compress_image(image, std::move(encoders), {}, error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->encoder, "small");
  EXPECT_EQ(r->stream, with_header(image, small));
}

// The message must still name the encoder whose stream was rejected, although another one failed
// after it.
TEST(CompressImage, FailsWhenNoStreamDecodes) {
  const Bytes image = image_test::kernel_like(10'000);
  std::vector<std::unique_ptr<image::Encoder>> encoders;
  encoders.push_back(std::make_unique<FixedEncoder>("bad", Bytes(20, 0)));
  encoders.push_back(std::make_unique<FixedEncoder>("broken", std::nullopt));
  std::string error;
  EXPECT_FALSE(image::compress_image(image, std::move(encoders), {}, error));
  EXPECT_NE(error.find("bad: "), std::string::npos) << error;
}

}  // namespace
