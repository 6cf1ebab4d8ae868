// The layout the link works out around streams of different lengths.
#include <gtest/gtest.h>

#include "boot/layout.h"
#include "image/compress.h"
#include "image/decode_check.h"
#include "image/limits.h"
#include "image/link.h"
#include "test_input.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

image::LinkInputs inputs() {
  image::LinkInputs in;
  in.target_out = QUORVEL_TARGET_OUT;
  return in;
}

image::LinkedBlock link(const Bytes& stream) {
  std::string error;
  auto b = image::link_block(stream, inputs(), error);
  EXPECT_TRUE(b) << error;
  return b ? *b : image::LinkedBlock{};
}

void expect_layout_rules(const image::LinkedBlock& b, std::size_t stream_bytes) {
  EXPECT_EQ(b.payload_start, layout::link_address + b.code_bytes + b.strings_bytes);
  EXPECT_EQ(b.payload_end, b.payload_start + stream_bytes);
  EXPECT_EQ(b.bss_start % 32, 0u);
  EXPECT_GE(b.bss_start, b.payload_end);
  EXPECT_LT(b.bss_start - b.payload_end, 32u);
  EXPECT_EQ(b.bss_end, b.bss_start + 32);
  EXPECT_EQ(b.stack_top, b.bss_end + 0x2000);
  EXPECT_EQ(b.workspace_start, b.stack_top);
  EXPECT_EQ(b.block.size(), b.payload_end - layout::link_address);
}

// Two real kernels: the loader's part of the block keeps its length, the stream follows
// it unchanged, and everything after the stream moves with its length.
TEST(Layout, MovesWithTheStreamLength) {
  std::string error;
  std::vector<image::CompressedStream> streams;
  for (std::size_t size : {30'000u, 90'000u}) {
    std::vector<std::unique_ptr<image::Encoder>> enc;
    enc.push_back(image::make_sdk_encoder());
    auto s = image::compress_image(image_test::kernel_like(size), std::move(enc), {}, error);
    ASSERT_TRUE(s) << error;
    streams.push_back(std::move(*s));
  }
  const auto a = link(streams[0].stream), b = link(streams[1].stream);
  ASSERT_NE(streams[0].stream.size(), streams[1].stream.size());
  expect_layout_rules(a, streams[0].stream.size());
  expect_layout_rules(b, streams[1].stream.size());
  EXPECT_EQ(a.payload_start, b.payload_start);
  EXPECT_EQ(b.payload_end - a.payload_end, streams[1].stream.size() - streams[0].stream.size());
  // The code holds the moved addresses; its length and the strings stay.
  EXPECT_EQ(a.code_bytes, b.code_bytes);
  EXPECT_EQ(a.strings_bytes, b.strings_bytes);
  const std::size_t loader = a.payload_start - layout::link_address;
  EXPECT_TRUE(std::equal(a.block.begin() + a.code_bytes, a.block.begin() + loader, b.block.begin() + b.code_bytes))
      << "the strings changed";
  EXPECT_TRUE(std::equal(streams[1].stream.begin(), streams[1].stream.end(), b.block.begin() + loader));
  const Bytes tail(b.block.begin() + loader, b.block.end());
  EXPECT_TRUE(image::stream_decodes_to(tail, image_test::kernel_like(90'000), error)) << error;
}

// The link takes the stream's bytes as they are, so any length shows the gap:
// none when the stream ends on a line boundary, 31 bytes one byte later.
TEST(Layout, GapBeforeTheZeroInitialisedDataIsZeroTo31Bytes) {
  const auto probe = link(Bytes(100, 0x5A));
  const std::uint32_t start = probe.payload_start;
  const std::size_t aligned = 32 * 40 - (start % 32);  // payload_end on a multiple of 32
  struct Case {
    std::size_t stream_bytes;
    std::uint32_t gap;
  };
  for (const Case c : {Case{aligned, 0}, Case{aligned + 1, 31}, Case{aligned + 31, 1}, Case{aligned - 1, 1}}) {
    SCOPED_TRACE(c.stream_bytes);
    const auto b = link(Bytes(c.stream_bytes, 0xA5));
    expect_layout_rules(b, c.stream_bytes);
    EXPECT_EQ(b.bss_start - b.payload_end, c.gap);
    EXPECT_EQ(b.block.back(), 0xA5);  // the block ends with the stream's last byte
  }
}

// The copied range may reach the link address itself, not one line further;
// the link refuses a block beyond that, and so does the build's own check.
TEST(Layout, CopyLimitAllowsTheBlockToFillTheRoomExactly) {
  const std::uint32_t start = link(Bytes(100, 0)).payload_start;
  const std::size_t fits = layout::kernel_room - (start - layout::link_address);  // bss_start == 0x17A0000 past link
  for (const std::size_t bytes : {fits, fits - 31}) {
    SCOPED_TRACE(bytes);
    const auto b = link(Bytes(bytes, 0));
    EXPECT_EQ(b.bss_start - layout::link_address, layout::kernel_room);
    EXPECT_EQ(image::copy_limit_problem(b), "");
  }
  std::string error;
  EXPECT_FALSE(image::link_block(Bytes(fits + 1, 0), inputs(), error));
  EXPECT_FALSE(error.empty());
  image::LinkedBlock over;
  over.bss_start = layout::link_address + layout::kernel_room + 32;
  EXPECT_NE(image::copy_limit_problem(over).find("too large"), std::string::npos);
}

// A linker that cannot be started and one that fails are told apart, the
// failure with the first line the linker printed.
TEST(Layout, LinkerFailuresAreOneLineEach) {
  struct Case {
    const char* cross_ld;
    const char* error;
  };
  for (const Case c : {Case{"/nonexistent/mips-linux-gnu-ld", "cross linker not found: /nonexistent/mips-linux-gnu-ld"},
                       Case{"false", "cross linker failed"}}) {
    image::LinkInputs in = inputs();
    in.cross_ld = c.cross_ld;
    std::string error;
    EXPECT_FALSE(image::link_block(Bytes(100, 0), in, error)) << c.cross_ld;
    EXPECT_EQ(error, c.error);
  }
  // One byte over the copy limit: the linker script's own check speaks.
  const std::uint32_t start = link(Bytes(100, 0)).payload_start;
  std::string error;
  EXPECT_FALSE(image::link_block(Bytes(layout::kernel_room - (start - layout::link_address) + 1, 0), inputs(), error));
  EXPECT_EQ(error.rfind("cross linker failed: ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

}  // namespace
