/*
 * Compresses an image in memory through the LZMA SDK's C interface. The encoder pulls input,
 * pushes output and reports progress through three small structs, each a callback table followed
 * by its own state. SdkEncoder sets the format from the payload constants and the search effort
 * from its settings. The result is the raw range-coded data, without the 13-byte header.
 */
#include <cstring>

#include "image/encoder.h"
#include "image/payload_stream.h"

extern "C" {
#include "LzmaEnc.h"
}

namespace image {
namespace {

// The nothrow form reports failure as null, as the C code expects; an exception must not pass
// through it.
void* sz_alloc(void*, std::size_t size) { return size ? ::operator new(size, std::nothrow) : nullptr; }
void sz_free(void*, void* address) { ::operator delete(address); }
ISzAlloc allocator{sz_alloc, sz_free};

struct MemoryIn {
  // Has to stay the first member: the callback receives the address of `vt` and casts it to the
  // whole struct. The other two adapters rely on the same.
  ISeqInStream vt;
  const std::uint8_t* data;
  std::size_t left;
};

SRes memory_read(void* p, void* buf, std::size_t* size) {
  auto* in = static_cast<MemoryIn*>(p);
  // Gives at most what is left; a count of 0 tells the encoder that the input has ended.
  const std::size_t n = *size < in->left ? *size : in->left;
  std::memcpy(buf, in->data, n);
  in->data += n;
  in->left -= n;
  *size = n;
  return SZ_OK;
}

struct VectorOut {
  ISeqOutStream vt;
  std::vector<std::uint8_t>* out;
};

std::size_t vector_write(void* p, const void* buf, std::size_t size) {
  auto* o = static_cast<VectorOut*>(p);
  const auto* b = static_cast<const std::uint8_t*>(buf);
  o->out->insert(o->out->end(), b, b + size);
  return size;
}

struct ProgressAdapter {
  ICompressProgress vt;
  const Progress* progress;
  std::uint64_t total;
};

SRes progress_report(void* p, UInt64 in_size, UInt64) {
  auto* a = static_cast<ProgressAdapter*>(p);
  // The SDK passes -1 for an unknown size, which would spoil the percentage. An empty `progress`
  // is skipped.
  if (*a->progress && in_size != static_cast<UInt64>(-1)) (*a->progress)(in_size, a->total);
  return SZ_OK;
}

class SdkEncoder final : public Encoder {
 public:
  explicit SdkEncoder(const SdkSettings& s) : settings_(s) {}

  std::string name() const override {
    // Settings of fb 64, bt_mode 1 and 4 hash bytes give "LZMA SDK fb 64 bt4".
    return "LZMA SDK fb " + std::to_string(settings_.fb) + (settings_.bt_mode ? " bt" : " hc") +
           std::to_string(settings_.hash_bytes);
  }

  std::optional<std::vector<std::uint8_t>> encode(const std::vector<std::uint8_t>& image, const Progress& progress,
                                                  std::string& error) override {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = settings_.level;
    props.dictSize = payload::dictionary_size;
    props.lc = payload::lc;
    props.lp = payload::lp;
    props.pb = payload::pb;
    props.algo = 1;
    props.fb = settings_.fb;
    props.btMode = settings_.bt_mode;
    props.numHashBytes = settings_.hash_bytes;
    props.mc = settings_.mc;
    // Without an end mark, a decoder needs the uncompressed size from the header.
    props.writeEndMark = 0;
    props.numThreads = 1;

    CLzmaEncHandle enc = LzmaEnc_Create(&allocator);
    if (!enc) {
      error = "out of memory for the LZMA encoder";
      return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(image.size() / 2 + 64);
    MemoryIn in{{memory_read}, image.data(), image.size()};
    VectorOut vo{{vector_write}, &out};
    ProgressAdapter pa{{progress_report}, &progress, image.size()};
    SRes res = LzmaEnc_SetProps(enc, &props);
    if (res == SZ_OK) res = LzmaEnc_Encode(enc, &vo.vt, &in.vt, &pa.vt, &allocator, &allocator);
    // Runs before the result is checked, so the handle is freed on failure too.
    LzmaEnc_Destroy(enc, &allocator, &allocator);
    if (res != SZ_OK) {
      error = "the LZMA encoder failed (code " + std::to_string(res) + ")";
      return std::nullopt;
    }
    return out;
  }

 private:
  SdkSettings settings_;
};

}  // namespace

std::unique_ptr<Encoder> make_sdk_encoder(const SdkSettings& settings) {
  return std::make_unique<SdkEncoder>(settings);
}

}  // namespace image
