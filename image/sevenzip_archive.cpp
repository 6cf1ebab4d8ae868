/*
 * Finds the one LZMA stream inside a 7z archive held in memory, without decompressing anything.
 * find_lzma_stream checks the fixed 32-byte start, uses the offset and size stored there to cut
 * out the header, and reads that front to back through a Reader. The Reader's position is the only
 * parsing state, so the reads must keep the order in which the fields are stored. A failed check
 * throws Malformed, which find_lzma_stream turns into its error text.
 */
#include "image/sevenzip_archive.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace image::sevenzip {
namespace {

constexpr std::array<std::uint8_t, 6> signature{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t signature_header_bytes = 32;

// Property ids of the header.
enum : std::uint8_t {
  k_end = 0x00,
  k_header = 0x01,
  k_archive_properties = 0x02,
  k_additional_streams_info = 0x03,
  k_main_streams_info = 0x04,
  k_pack_info = 0x06,
  k_unpack_info = 0x07,
  k_size = 0x09,
  k_crc = 0x0A,
  k_folder = 0x0B,
  k_coders_unpack_size = 0x0C,
  k_encoded_header = 0x17,
};

constexpr std::array<std::uint8_t, 3> lzma_coder_id{0x03, 0x01, 0x01};

struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t byte() {
    if (pos_ >= data_.size()) throw Malformed("the archive header ends early");
    return data_[pos_++];
  }
  std::span<const std::uint8_t> take(std::uint64_t n) {
    // Compares with what is left instead of adding n to pos_, since a 64-bit n from the archive
    // could wrap the sum. pos_ never passes the size, so the subtraction cannot wrap.
    if (n > data_.size() - pos_) throw Malformed("the archive header ends early");
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  // 7z's variable-length number: the leading one bits of the first byte count
  // the little-endian bytes that follow; its remaining bits are the top.
  std::uint64_t number() {
    const std::uint8_t first = byte();
    std::uint64_t value = 0;
    std::uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      // For the bytes 81 02, the top bit is set, so 02 becomes the low byte; the next bit is
      // clear, so the remaining bits of 81 (value 1) go in at bit 8, giving 258. A first byte of
      // FF has no clear bit and leaves the loop with eight full bytes.
      if ((first & mask) == 0) return value | (std::uint64_t(first & (mask - 1u)) << (8 * i));
      value |= std::uint64_t(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  void expect(std::uint8_t id, const char* what) {
    if (byte() != id) throw Malformed(std::string("the archive header lacks ") + what);
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Does no bounds check: the caller must know that at + n lies within b.
std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

void skip_digests(Reader& r, std::uint64_t count) {
  if (r.byte() == 0) {  // not all defined: a bit vector says which are
    for (std::uint64_t i = 0; i < (count + 7) / 8; ++i) r.byte();
    throw Malformed("the archive's checksums are incomplete");
  }
  // One four-byte CRC for each stream.
  r.take(4 * count);
}

}  // namespace

std::optional<LzmaStream> find_lzma_stream(std::span<const std::uint8_t> archive, std::string& error) {
  try {
    if (archive.size() < signature_header_bytes || !std::equal(signature.begin(), signature.end(), archive.begin()))
      throw Malformed("not a 7z archive");
    const std::uint64_t next_offset = le(archive, 12, 8);
    const std::uint64_t next_size = le(archive, 20, 8);
    const std::uint64_t tail = archive.size() - signature_header_bytes;
    // Tested in two steps so that offset plus size cannot wrap. In a 100-byte file the tail is 68,
    // so offset 60 allows a size of 8 but not 9.
    if (next_offset > tail || next_size > tail - next_offset) throw Malformed("the archive header lies outside the file");
    Reader r(archive.subspan(signature_header_bytes + next_offset, next_size));

    const std::uint8_t kind = r.byte();
    if (kind == k_encoded_header) throw Malformed("the archive header is compressed");
    if (kind != k_header) throw Malformed("the archive header is not recognised");
    std::uint8_t id = r.byte();
    if (id == k_archive_properties || id == k_additional_streams_info)
      throw Malformed("the archive carries unexpected properties");
    if (id != k_main_streams_info) throw Malformed("the archive holds no streams");

    LzmaStream s;
    r.expect(k_pack_info, "pack information");
    const std::uint64_t pack_pos = r.number();
    if (r.number() != 1) throw Malformed("the archive does not hold exactly one packed stream");
    r.expect(k_size, "the packed size");
    s.size = r.number();
    id = r.byte();
    if (id == k_crc) {
      skip_digests(r, 1);
      id = r.byte();
    }
    if (id != k_end) throw Malformed("the pack information is not recognised");

    r.expect(k_unpack_info, "coder information");
    r.expect(k_folder, "a folder");
    if (r.number() != 1) throw Malformed("the archive does not hold exactly one folder");
    if (r.byte() != 0) throw Malformed("the archive's folders are stored elsewhere");
    if (r.number() != 1) throw Malformed("the folder does not have exactly one coder");
    // The low four bits give the length of the coder id, 0x20 says that properties follow; LZMA
    // with properties is thus 0x23.
    const std::uint8_t flags = r.byte();
    if (flags & 0xC0) throw Malformed("the coder record is not recognised");
    const auto coder = r.take(flags & 0x0F);
    // With both end iterators given, an id of another length fails too.
    if (!std::equal(coder.begin(), coder.end(), lzma_coder_id.begin(), lzma_coder_id.end()))
      throw Malformed("the coder is not LZMA");
    if (flags & 0x10) throw Malformed("the LZMA coder has more than one stream");
    if (!(flags & 0x20)) throw Malformed("the LZMA coder has no properties");
    const auto props = r.take(r.number());
    s.properties.assign(props.begin(), props.end());
    r.expect(k_coders_unpack_size, "the unpacked size");
    s.unpacked_size = r.number();

    s.offset = signature_header_bytes + pack_pos;
    // pack_pos and next_offset count from the same point, and the stream must end before the
    // header starts. As next_offset was checked against the file, a returned range always lies
    // inside the archive.
    if (pack_pos > next_offset || s.size > next_offset - pack_pos)
      throw Malformed("the packed stream lies outside the file");
    return s;
  } catch (const Malformed& m) {
    error = m.what();
    return std::nullopt;
  }
}

}  // namespace image::sevenzip
