/*
 * Changes one stream inside a byte block in place and returns text telling what changed. damage()
 * builds a Random from seed and index, has one() make a single change, and about one time in five
 * calls it again on the bytes already changed. Both calls draw from the same generator, so adding,
 * dropping or reordering a draw changes what later draws give for the same pair.
 */
#include "tests/campaign/damage.h"

#include <algorithm>
#include <cstdio>

namespace campaign {
namespace {

constexpr std::uint32_t properties_at = 0;
constexpr std::uint32_t size_at = 5;  // after the properties byte and the dictionary size
constexpr std::uint32_t header_bytes = 13;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string one(Bytes& block, const StreamPlace& place, Random& random) {
  // The stream must be longer than header_bytes: at exactly 13, case 3 would call below(0) and
  // divide by zero, and a smaller length would wrap around.
  const std::uint32_t length = place.block_size - place.stream_offset;
  std::uint8_t* stream = block.data() + place.stream_offset;
  // Clips the run at the stream's end: with length 100, at 90 and a drawn run of 32, it returns
  // 10. Since at stays below length, a run has at least one byte.
  const auto run_at = [&](std::uint32_t max_run, std::uint32_t& at) {
    at = random.below(length);
    return std::min(1 + random.below(max_run), length - at);
  };
  switch (random.below(6)) {
    case 0: {
      const std::uint32_t bits = 1 + random.below(8);
      std::string what = "flip bits at";
      for (std::uint32_t i = 0; i < bits; ++i) {
        // Bit 19 is byte 2, mask 0x08. Draws are independent, so a bit drawn twice flips back.
        const std::uint32_t bit = random.below(length * 8);
        stream[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        what += " +" + hex(bit / 8) + "." + std::to_string(bit % 8);
      }
      return what;
    }
    case 1: {
      std::uint32_t at;
      const std::uint32_t run = run_at(32, at);
      for (std::uint32_t i = 0; i < run; ++i) stream[at + i] = static_cast<std::uint8_t>(random.next());
      return "overwrite " + std::to_string(run) + " bytes at +" + hex(at);
    }
    case 2: {
      std::uint32_t at;
      const std::uint32_t run = run_at(64, at);
      std::fill(stream + at, stream + at + run, std::uint8_t{0});
      return "zero " + std::to_string(run) + " bytes at +" + hex(at);
    }
    case 3: {
      // The range-coded data only, away from the header: most damage lands here.
      const std::uint32_t data = length - header_bytes;
      const std::uint32_t at = header_bytes + random.below(data);
      const std::uint32_t run = std::min(1 + random.below(4), length - at);
      for (std::uint32_t i = 0; i < run; ++i) stream[at + i] = static_cast<std::uint8_t>(random.next());
      return "overwrite " + std::to_string(run) + " data bytes at +" + hex(at);
    }
    case 4: {
      const std::uint8_t before = stream[properties_at];
      stream[properties_at] = static_cast<std::uint8_t>(random.below(256));
      return "properties " + hex(before) + " -> " + hex(stream[properties_at]);
    }
    default: {
      std::uint32_t size = 0;
      // Lowest byte first: 00 10 00 00 reads as 0x1000.
      for (int i = 0; i < 4; ++i) size |= std::uint32_t{stream[size_at + i]} << (8 * i);
      const std::uint32_t before = size;
      switch (random.below(5)) {
        case 0: size = static_cast<std::uint32_t>(random.next()); break;
        case 1: size += 1 + random.below(4096); break;
        // Clamped at zero, so 10 less a draw of 50 gives 0, whereas the addition above may wrap.
        case 2: size -= std::min(size, 1 + random.below(4096)); break;
        case 3: size = random.below(2) ? 0 : 0xFFFFFFFFu; break;
        default: size ^= 1u << random.below(32); break;
      }
      for (int i = 0; i < 4; ++i) stream[size_at + i] = static_cast<std::uint8_t>(size >> (8 * i));
      // The high word is read and ignored: sometimes it changes too.
      if (random.below(4) == 0) stream[size_at + 4 + random.below(4)] = static_cast<std::uint8_t>(random.next());
      return "size " + hex(before) + " -> " + hex(size);
    }
  }
}

}  // namespace

std::uint64_t Random::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint32_t Random::below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

std::string damage(Bytes& block, const StreamPlace& place, std::uint64_t seed, std::uint64_t index) {
  // Adding 1 keeps the index term nonzero for index 0.
  Random random(seed * 0x100000001B3ull ^ (index + 1) * 0x9E3779B97F4A7C15ull);
  std::string what = one(block, place, random);
  // Now and then a second blow.
  if (random.below(5) == 0) what += "; " + one(block, place, random);
  return what;
}

}  // namespace campaign
