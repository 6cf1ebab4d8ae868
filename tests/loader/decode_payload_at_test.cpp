// decode_payload's work on the loader's state words: what it reads, what it
// writes, and the room limit with the layout's own room.
#include <gtest/gtest.h>

#include <cstring>

#include "boot/layout.h"
#include "loader/decode_payload_at.h"
#include "loader/payload.h"
#include "loader/state.h"
#include "tests/loader/decode_support.h"

namespace {

using namespace decode_support;

struct Board {
  std::unique_ptr<std::uint8_t[]> stream;
  std::unique_ptr<std::uint8_t[]> out;
  std::size_t out_size;
  std::unique_ptr<std::uint32_t[]> workspace;
};

// Puts a whole .lzma stream behind the cursor and reads its header, as
// boot_kernel does before it calls the decoding.
Board load(const Bytes& file, std::size_t out_size) {
  Board b{std::make_unique<std::uint8_t[]>(file.size()), std::make_unique<std::uint8_t[]>(out_size), out_size, {}};
  std::copy(file.begin(), file.end(), b.stream.get());
  std::fill_n(b.out.get(), out_size, sentinel);
  std::memset(&decoder_state, 0, sizeof decoder_state);
  payload_cursor = {static_cast<std::uint32_t>(file.size()), b.stream.get()};
  EXPECT_TRUE(read_payload_header());
  b.workspace = std::make_unique<std::uint32_t[]>(loader::probability_cells(decoder_state.lc, decoder_state.lp));
  return b;
}

Bytes output_of(const Board& b) { return Bytes(b.out.get(), b.out.get() + b.out_size); }

TEST(DecodePayloadAt, UsesTheStateWordsAndLeavesTheCursorAlone) {
  const Stream s = make({1, 2, 2}, [](LzmaWriter& w) { w.literals({'k', 'e', 'r', 'n'}).match(4, 12); });
  Board b = load(fixtures::lzma_file(1, 2, 2, 1u << 23, s.output.size(), s.data), s.output.size());
  const PayloadCursor before = payload_cursor;
  ASSERT_EQ(before.next, b.stream.get() + layout::header_bytes);

  EXPECT_EQ(loader::decode_payload_at(b.out.get(), b.workspace.get()), Verdict::ok);
  EXPECT_TRUE(wrote(output_of(b), s.output));
  EXPECT_EQ(decoder_state.probs, b.workspace.get());
  EXPECT_EQ(payload_cursor.next, before.next);
  EXPECT_EQ(payload_cursor.count, before.count);
}

TEST(DecodePayloadAt, HeaderDictionarySizePlaysNoPart) {
  const Stream s = make({3, 0, 2}, [](LzmaWriter& w) {
    for (std::uint32_t i = 0; i < 11000; ++i) w.literal(static_cast<std::uint8_t>(i * 13 + (i >> 7)));
    w.match(11000, 200);
  });
  for (std::uint32_t dictionary : {4096u, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(dictionary);
    Board b = load(fixtures::lzma_file(3, 0, 2, dictionary, s.output.size(), s.data), s.output.size());
    EXPECT_EQ(loader::decode_payload_at(b.out.get(), b.workspace.get()), Verdict::ok);
    EXPECT_TRUE(wrote(output_of(b), s.output));
  }
}

TEST(DecodePayloadAt, SizeBeyondTheRoom) {
  // A header recording no size: an end marker early on boots.
  const Stream marked = make({3, 0, 2}, [](LzmaWriter& w) { w.literals({'o', 'k'}).end_marker(); });
  Board small = load(fixtures::lzma_file(3, 0, 2, 1u << 23, fixtures::unknown_size, marked.data), 64);
  EXPECT_EQ(loader::decode_payload_at(small.out.get(), small.workspace.get()), Verdict::ok);
  EXPECT_TRUE(wrote(output_of(small), {'o', 'k'}));

  // A stream that runs past the room is decoded up to the room's end, then
  // stopped with an error.
  const Stream long_run = make({3, 0, 2}, [](LzmaWriter& w) {
    w.literal('L');
    for (std::uint32_t n = 1; n < layout::kernel_room + 300; n += 273) w.match(1, 273);
  });
  ASSERT_GT(long_run.output.size(), layout::kernel_room);
  for (std::uint64_t size : {std::uint64_t{layout::kernel_room} + 1, fixtures::unknown_size}) {
    SCOPED_TRACE(size);
    Board b = load(fixtures::lzma_file(3, 0, 2, 1u << 23, size, long_run.data), layout::kernel_room);
    EXPECT_EQ(loader::decode_payload_at(b.out.get(), b.workspace.get()), Verdict::data_error);
    EXPECT_TRUE(wrote(output_of(b), first(long_run.output, layout::kernel_room)));
  }

  // Exactly the room is still a size like any other.
  Board b = load(fixtures::lzma_file(3, 0, 2, 1u << 23, layout::kernel_room, long_run.data), layout::kernel_room);
  EXPECT_EQ(loader::decode_payload_at(b.out.get(), b.workspace.get()), Verdict::ok);
  EXPECT_TRUE(wrote(output_of(b), first(long_run.output, layout::kernel_room)));
}

}  // namespace
