#pragma once
// Random damage to the payload stream inside a boot block: flipped bits,
// overwritten or zeroed runs, a new properties byte, a new size field. The
// block keeps its length. Every variant comes from (seed, index) alone, so any
// one of them can be made again.
#include <cstdint>
#include <string>
#include <vector>

namespace campaign {

using Bytes = std::vector<std::uint8_t>;

// splitmix64: small, fast, and the same sequence on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  std::uint32_t below(std::uint32_t n);  // 0 .. n-1 (n > 0)

 private:
  std::uint64_t state_;
};

// Offsets within the block: the stream's header starts at stream_offset and
// the stream runs to the block's end.
struct StreamPlace {
  std::uint32_t stream_offset;
  std::uint32_t block_size;
};

// Damages `block` in place and says what was done, e.g. "flip 3 bits at
// +0x1a2" (offsets from the stream's first byte).
std::string damage(Bytes& block, const StreamPlace& place, std::uint64_t seed, std::uint64_t index);

}  // namespace campaign
