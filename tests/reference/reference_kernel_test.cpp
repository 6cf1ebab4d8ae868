// The reference kernel images as the build leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sample/image.h"
#include "tests/reference/image_bytes.h"

namespace {

using reference::word_at;

constexpr std::uint32_t reference_length = 15'926'501;

// Everything but the length word is the sample kernel, unchanged.
void expect_sample_prefix(const std::vector<std::uint8_t>& image,
                          const std::vector<std::uint8_t>& sample_image) {
  // Also guards the comparison below, which takes its length from the sample and reads that many
  // bytes of the image.
  ASSERT_GT(image.size(), sample_image.size());
  auto patched = sample_image;
  // Carries the image's own length word into the copy, so that the one field allowed to differ
  // compares equal and every other byte must match.
  std::copy_n(image.begin() + sample::image_length_offset, 4,
              patched.begin() + sample::image_length_offset);
  EXPECT_TRUE(std::equal(patched.begin(), patched.end(), image.begin()));
}

TEST(ReferenceKernel, IsTheSampleKernelFollowedByMipsBinaries) {
  const auto image = reference::read_file(QUORVEL_REFERENCE_KERNEL);
  const auto sample_image = reference::read_file(QUORVEL_SAMPLE_KERNEL);
  ASSERT_EQ(image.size(), reference_length);
  EXPECT_EQ(word_at(image, sample::image_length_offset), reference_length);
  expect_sample_prefix(image, sample_image);
  // The first appended file is a 32-bit big-endian MIPS ELF or an ar archive.
  const std::size_t next = sample_image.size();
  // The magic 0x7F "ELF", then class 1 for 32-bit, data encoding 2 for big-endian, and machine
  // number 8 for MIPS in the big-endian halfword at offset 18.
  const bool elf = word_at(image, next) == 0x7f454c46u && image[next + 4] == 1 &&
                   image[next + 5] == 2 && image[next + 18] == 0 && image[next + 19] == 8;
  const bool archive = std::equal(image.begin() + next, image.begin() + next + 8, "!<arch>\n");
  EXPECT_TRUE(elf || archive);
}

TEST(ReferenceKernel, DenseInputIsSampleKernelAndSharedLibraries) {
  const auto image = reference::read_file(QUORVEL_REFERENCE_DENSE_KERNEL);
  const auto sample_image = reference::read_file(QUORVEL_SAMPLE_KERNEL);
  // This image has no fixed size, only an upper bound, so its length word is held against the
  // actual file size.
  ASSERT_LE(image.size(), reference_length);
  EXPECT_EQ(word_at(image, sample::image_length_offset), image.size());
  expect_sample_prefix(image, sample_image);
  // Only an ELF file is accepted right after the sample, with no archive alternative as in the
  // test above.
  EXPECT_EQ(word_at(image, sample_image.size()), 0x7f454c46u);
}

}  // namespace
