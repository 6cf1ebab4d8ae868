#pragma once
// The LZMA decoding core: raw range-coded data (no 13-byte header) into a
// caller's buffer. No fixed address in here, so the host tools and tests use it
// exactly as the loader does.
#include <cstdint>

namespace loader {

enum class Verdict : std::uint8_t { ok, data_error };

// What reaching out_limit means.
enum class OutputLimit : std::uint8_t {
  // out_limit is the image size: once that many bytes are written the
  // decoding is complete (the final test still applies).
  image_size,
  // out_limit is the room the output may use, smaller than the image size:
  // filling it before the end marker is decoded is a data error, while an end
  // marker within it (also as the symbol right after it fills) is fine.
  room,
};

inline constexpr std::uint32_t probability_base_cells = 1846;
inline constexpr std::uint32_t probability_literal_cells = 768;
inline constexpr std::uint32_t probability_initial = 0x400;  // one half on the 11-bit scale
inline constexpr std::uint32_t range_coder_init_bytes = 5;

// Cells of the probability array for these literal context and position bits.
constexpr std::uint32_t probability_cells(std::uint32_t lc, std::uint32_t lp) {
  return probability_base_cells + (probability_literal_cells << (lc + lp));
}

// Decodes in[0 .. in_size) into out[0 .. out_limit).
//   lc 0..8, lp 0..4, pb 0..4: the split properties byte.
//   probs: probability_cells(lc, lp) 32-bit cells; every one is set to 0x400
//          first, whatever follows, and no other cell is touched.
// The dictionary is the output itself: a match may reach back to out[0],
// however far, and no further. The first range-coded byte is ignored. The
// end marker ends the decoding at any position, whatever the code value.
// Data error on: fewer than five input bytes; an input byte missing at a
// normalisation; a match reaching before out[0]; a short rep at position 0;
// the range below 2^24 with no input byte left when the decoding stops; with
// OutputLimit::room, the room filled without an end marker.
// Writes only out[0 .. out_limit), ascending, each byte once; bytes after the
// last decoded one keep their contents. Reads no input outside its buffer.
Verdict decode_lzma(const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out,
                    std::uint32_t out_limit, OutputLimit limit_kind, std::uint32_t lc,
                    std::uint32_t lp, std::uint32_t pb, std::uint32_t* probs);

}  // namespace loader
