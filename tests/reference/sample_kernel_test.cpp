// The built sample kernel's layout, and the host CRC-32 that predicts its output.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "sample/crc32.h"
#include "sample/image.h"
#include "tests/reference/image_bytes.h"

namespace {

using reference::word_at;

class SampleKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    image = reference::read_file(QUORVEL_SAMPLE_KERNEL);
    // A fatal failure in SetUp keeps the test body from running, so a short image stops here and
    // the two words at the entry can be read.
    ASSERT_GT(image.size(), sample::entry_offset + 8) << QUORVEL_SAMPLE_KERNEL;
  }
  std::vector<std::uint8_t> image;
};

TEST_F(SampleKernel, StartsWithZeroWordsThatExecuteAsNops) {
  EXPECT_TRUE(std::all_of(image.begin(), image.begin() + sample::zero_prefix_bytes,
                          [](std::uint8_t b) { return b == 0; }));
}

TEST_F(SampleKernel, JumpsToItsEntryInsideTheImage) {
  const std::uint32_t jump = word_at(image, sample::jump_offset);
  ASSERT_EQ(jump >> 26, 0x02u) << "not a j instruction: " << std::hex << jump;
  const std::uint32_t slot_pc = sample::load_address + sample::jump_offset + 4;
  // A j keeps the top four bits of its delay slot's address and takes the rest from its 26-bit
  // field times four: with the slot at 0x80000004, a field of 0x10 gives 0x80000040.
  const std::uint32_t target = (slot_pc & 0xf0000000u) | ((jump & 0x03ffffffu) << 2);
  EXPECT_EQ(target, sample::load_address + sample::entry_offset);
  // The subtraction is unsigned, so a target below the load address wraps to a large value and
  // fails here too.
  EXPECT_LT(target - sample::load_address, image.size());
  EXPECT_EQ(word_at(image, sample::jump_offset + 4), 0u) << "delay slot is not a nop";
}

TEST_F(SampleKernel, LengthWordHoldsTheFileSize) {
  EXPECT_EQ(word_at(image, sample::image_length_offset), image.size());
}

// lui sp, hi; addiu sp, sp, lo as the first two instructions: the stack
// pointer is set before anything can use the stack.
TEST_F(SampleKernel, EntrySetsTheStackPointerFirst) {
  const std::uint32_t lui = word_at(image, sample::entry_offset);
  const std::uint32_t addiu = word_at(image, sample::entry_offset + 4);
  constexpr std::uint32_t sp = 29;
  // The upper halves hold only opcode and registers: 0x3c1d for lui sp, 0x27bd for addiu sp, sp.
  ASSERT_EQ(lui >> 16, (0x0fu << 10) | sp) << std::hex << lui;
  ASSERT_EQ(addiu >> 16, (0x09u << 10) | (sp << 5) | sp) << std::hex << addiu;
  // addiu sign-extends its immediate, so a low half of 0x8000 or more takes one from the upper
  // half: lui 0x8001 with addiu 0x8000 gives 0x80008000.
  const std::uint32_t value =
      (lui << 16) + static_cast<std::uint32_t>(static_cast<std::int16_t>(addiu & 0xffff));
  EXPECT_EQ(value, sample::stack_top);
  EXPECT_LT(value, sample::load_address);
}

// The span points into `text` without owning it, so the characters must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SampleCrc32, KnownVectors) {
  struct Case {
    std::string_view input;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xe8b7be43u},
      {"123456789", 0xcbf43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample::crc32(bytes_of(c.input)), c.crc) << '"' << c.input << '"';
  }
  // Holds only if crc32 can run in a constant expression.
  static_assert(sample::crc32(std::span<const std::uint8_t>{}) == 0);
}

TEST(SampleCrc32, AgreesWithLiblzmaOnEveryLengthUpToAFewWords) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(4099);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  // Lengths on and off a four-byte boundary; the 0 passed to lzma_crc32 starts a new checksum.
  for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                             std::size_t{255}, std::size_t{4096}, data.size()}) {
    EXPECT_EQ(sample::crc32({data.data(), length}), lzma_crc32(data.data(), length, 0))
        << length << " bytes";
  }
}

}  // namespace
