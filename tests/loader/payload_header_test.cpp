// The stream header and the cursor through which it is read.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "boot/layout.h"
#include "loader/payload.h"
#include "loader/state.h"

// The link-layout bounds of the stream, which the linker script provides on the
// board: a 13-byte header (this block's) and three data bytes.
extern "C" const std::uint8_t payload_start[16] = {0x6D, 0x00, 0x00, 0x80, 0x00, 0xE5, 0x04, 0xF3,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x22};
// Puts the symbol one past the array's last byte, an address that no C++ definition of its own
// could claim. The cursor's count of 16 depends on this offset, so it must follow the array's
// size.
asm(".globl payload_end\n.set payload_end, payload_start + 16");

namespace {

// The loader's state lives in globals that outlast a test. Clearing them first is what lets a
// rejected header show up as zero properties instead of values left by an earlier case.
void reset_state() {
  std::memset(&payload_cursor, 0, sizeof payload_cursor);
  std::memset(&decoder_state, 0, sizeof decoder_state);
  kernel_image_size = 0;
}

TEST(PayloadCursor, CoversTheWholeStreamAndTheHeaderLeavesItOnTheData) {
  reset_state();
  init_payload_cursor();
  EXPECT_EQ(payload_cursor.next, payload_start);
  EXPECT_EQ(payload_cursor.count, 16u);

  ASSERT_TRUE(read_payload_header());
  EXPECT_EQ(payload_cursor.next, payload_start + layout::header_bytes);
  EXPECT_EQ(payload_cursor.count, 3u);
  // Bytes 5 to 8 are E5 04 F3 00, least significant first: 0x00F304E5 is 15926501.
  EXPECT_EQ(kernel_image_size, 15926501u);
  // The properties byte is 0x6D, or 109, packed as (pb * 5 + lp) * 9 + lc: 109 = 12 * 9 + 1 gives
  // lc 1, and 12 = 2 * 5 + 2 gives lp 2 and pb 2.
  EXPECT_EQ(decoder_state.lc, 1u);
  EXPECT_EQ(decoder_state.lp, 2u);
  EXPECT_EQ(decoder_state.pb, 2u);
  EXPECT_EQ(read_payload_byte(), 0x00);
  EXPECT_EQ(read_payload_byte(), 0x11);
  EXPECT_EQ(read_payload_byte(), 0x22);
  EXPECT_EQ(payload_cursor.count, 0u);
  EXPECT_EQ(payload_cursor.next, payload_start + 16);
}

// A signed return type would turn 0xFF into 0xFFFFFFFF at the cast to unsigned, so both bytes here
// have their top bit set.
TEST(PayloadCursor, ReturnsHighBytesUnsigned) {
  const std::uint8_t bytes[] = {0xFF, 0x80};
  payload_cursor = {2, bytes};
  EXPECT_EQ(static_cast<unsigned>(read_payload_byte()), 0xFFu);
  EXPECT_EQ(static_cast<unsigned>(read_payload_byte()), 0x80u);
}

struct HeaderCase {
  const char* name;
  std::array<std::uint8_t, 13> header;
  bool accepted;
  // The size is checked for rejected headers too, because it is stored whatever the properties
  // byte says.
  std::uint32_t size;
  std::uint32_t lc, lp, pb;  // expected words; 0 (as cleared at start-up) when rejected
};

constexpr std::uint8_t z = 0;
// Byte 0 holds the properties, bytes 1 to 4 the dictionary size, which has no effect on the
// expected values, and bytes 5 to 12 the 64-bit size, of which only the low four bytes count. In
// "dictionary all ones" those four are 80 00 00 80, giving 0x80000080.
const HeaderCase header_cases[] = {
    {"this block", {0x6D, z, z, 0x80, z, 0xE5, 0x04, 0xF3, z, z, z, z, z}, true, 15926501, 1, 2, 2},
    {"properties 0", {0x00, z, z, 0x80, z, 1, z, z, z, z, z, z, z}, true, 1, 0, 0, 0},
    {"properties 93", {0x5D, z, z, 0x80, z, 2, z, z, z, z, z, z, z}, true, 2, 3, 0, 2},
    {"properties 224", {0xE0, z, z, 0x80, z, 3, z, z, z, z, z, z, z}, true, 3, 8, 4, 4},
    {"properties 225", {0xE1, z, z, 0x80, z, 0xE5, 0x04, 0xF3, z, z, z, z, z}, false, 15926501, 0, 0, 0},
    {"properties 0x80", {0x80, z, z, 0x80, z, 9, z, z, z, z, z, z, z}, true, 9, 2, 4, 2},
    {"properties 0xF0", {0xF0, z, z, 0x80, z, 9, z, z, z, z, z, z, z}, false, 9, 0, 0, 0},
    {"properties 0xFF", {0xFF, z, z, 0x80, z, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false,
     0xFFFFFFFF, 0, 0, 0},
    {"size bytes all ones", {0x5D, z, z, z, z, 0xFF, 0xFF, 0xFF, 0xFF, z, z, z, z}, true, 0xFFFFFFFF, 3, 0, 2},
    {"all 64 size bits set", {0x5D, z, z, z, z, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true,
     0xFFFFFFFF, 3, 0, 2},
    {"high half ignored", {0x5D, z, z, z, z, 16, z, z, z, 1, z, z, z}, true, 16, 3, 0, 2},
    {"size 0", {0x5D, z, z, z, z, z, z, z, z, z, z, z, z}, true, 0, 3, 0, 2},
    {"dictionary all ones", {0x5D, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, z, z, 0x80, z, z, z, z}, true, 0x80000080, 3,
     0, 2},
};

TEST(PayloadHeader, ConsumesThirteenBytesStoresTheSizeAndSplitsAcceptedProperties) {
  for (const HeaderCase& c : header_cases) {
    SCOPED_TRACE(c.name);
    reset_state();
    // A byte behind the header that must stay unread.
    std::array<std::uint8_t, 14> stream{};
    std::memcpy(stream.data(), c.header.data(), 13);
    stream[13] = 0xEE;
    payload_cursor = {14, stream.data()};

    EXPECT_EQ(read_payload_header(), c.accepted);
    EXPECT_EQ(kernel_image_size, c.size);
    EXPECT_EQ(decoder_state.lc, c.lc);
    EXPECT_EQ(decoder_state.lp, c.lp);
    EXPECT_EQ(decoder_state.pb, c.pb);
    EXPECT_EQ(decoder_state.probs, nullptr);
    // Acceptance makes no difference to the cursor: all 13 bytes are taken even when the
    // properties are refused.
    EXPECT_EQ(payload_cursor.next, stream.data() + 13);
    EXPECT_EQ(payload_cursor.count, 1u);
  }
}

TEST(PayloadHeader, EveryPropertiesByteBelow225SplitsIntoItsTriple) {
  // The counter is wider than a byte so that it can reach 256 and end the loop; values from 225 up
  // must be refused.
  for (std::uint32_t p = 0; p < 256; ++p) {
    reset_state();
    std::array<std::uint8_t, 13> stream{};
    stream[0] = static_cast<std::uint8_t>(p);
    payload_cursor = {13, stream.data()};
    const bool accepted = read_payload_header();
    ASSERT_EQ(accepted, p < 225) << p;
    if (accepted) {
      // Recombining is not enough by itself: 9 would also come back from lc 9, lp 0. The bounds
      // below leave one triple for each byte, here lc 0, lp 1, pb 0.
      EXPECT_EQ((decoder_state.pb * 5 + decoder_state.lp) * 9 + decoder_state.lc, p);
      EXPECT_LE(decoder_state.lc, 8u);
      EXPECT_LE(decoder_state.lp, 4u);
      EXPECT_LE(decoder_state.pb, 4u);
    }
  }
}

}  // namespace
