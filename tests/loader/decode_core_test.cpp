// The decoding rules at their edges, on crafted streams: every cause of a data
// error, and the streams that must decode although a stricter decoder would
// refuse them. Each case holds for the loader's decoder and for the plain
// model alike: the verdict, and the output area byte for byte afterwards, the
// bytes of the last whole symbol included and every byte after them untouched.
#include <gtest/gtest.h>

#include "tests/loader/decode_support.h"

namespace {

using namespace decode_support;

// Builds small LZMA streams symbol by symbol with LzmaWriter and runs each through the loader's
// decoder and the model. A Case pairs input, limit and properties with the expected cause and
// output, and check() performs both runs. The streams have no .lzma header, so size and properties
// travel beside them. Where a stream is cut, the expected result comes from the writer's record of
// how many bytes the symbols had consumed.
struct Case {
  const char* name;
  Bytes in;
  std::uint32_t limit;
  Cause cause;    // Cause::none: ok
  Bytes written;  // exactly these bytes, the rest untouched
  std::size_t buffer = same_as_limit;
  OutputLimit kind = OutputLimit::image_size;
  Props props = {};
};

// Each cause except none means data_error. The decoder is held to the verdict alone and the model
// to the exact cause, so a case that fails for the wrong reason is noticed there.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const Verdict verdict = c.cause == Cause::none ? Verdict::ok : Verdict::data_error;
  const Outcome o = decode(c.in, c.limit, c.kind, c.props, c.buffer);
  EXPECT_EQ(o.verdict, verdict) << "decoder";
  EXPECT_TRUE(wrote(o.out, c.written)) << "decoder";
  const ModelOutcome m = decode_model(c.in, c.limit, c.kind, c.props, c.buffer);
  EXPECT_EQ(m.result.verdict, verdict) << "model";
  EXPECT_STREQ(model::to_string(m.result.cause), model::to_string(c.cause)) << "model";
  EXPECT_TRUE(wrote(m.out, c.written)) << "model";
}

constexpr Cause ok = Cause::none;

const Props p{};

// The limits lie above the output, so it is the marker that ends these streams, not the size.
TEST(DecodeLzma, EndMarker) {
  const Stream first = make(p, [](LzmaWriter& w) { w.end_marker(); });
  const Stream after_two = make(p, [](LzmaWriter& w) { w.literals({'h', 'i'}).end_marker(); });
  const Stream after_match = make(p, [](LzmaWriter& w) { w.literals({1, 2}).match(2, 30).end_marker(273); });
  // The same stream with a higher value inside the final interval decodes to
  // the same symbols but leaves a nonzero code value behind the end marker.
  Bytes nonzero_code = after_two.data;
  // The last byte must have room for the increment: 0xFF would wrap to 0 and lower the value
  // instead of raising it.
  ASSERT_LT(nonzero_code.back(), 0xFF);
  nonzero_code.back() += 1;
  // The case with size 0xFFFFFFFF names a buffer of 16 bytes, since a buffer as large as the limit
  // would take 4 GiB. Bytes behind the marker are ignored.
  const Case cases[] = {
      {"first symbol", first.data, 16, ok, {}},
      {"first symbol, size all ones", first.data, 0xFFFFFFFFu, ok, {}, 16},
      {"after two literals, size 100", after_two.data, 100, ok, {'h', 'i'}},
      {"after a match", after_match.data, 200, ok, after_match.output},
      {"nonzero code value", nonzero_code, 100, ok, {'h', 'i'}},
      {"bytes left over", append(append(after_two.data, 0x12), 0x34), 100, ok, {'h', 'i'}},
  };
  for (const Case& c : cases) check(c);
}

// The range coder takes five bytes before the first symbol, and they are required even when the
// size is 0. After them the range is still full, so the final test asks for no further byte.
TEST(DecodeLzma, InputShorterThanTheRangeCoderStart) {
  const Case cases[] = {
      {"size 0, five bytes", {0, 0, 0, 0, 0}, 0, ok, {}},
      {"size 0, five bytes, first nonzero", {0xFF, 0, 0, 0, 0}, 0, ok, {}},
      {"size 0, four bytes", {0, 0, 0, 0}, 0, Cause::short_input, {}},
      {"size 0, no bytes", {}, 0, Cause::short_input, {}},
      {"size 10, four bytes", {0, 0, 0, 0}, 10, Cause::short_input, {}},
  };
  for (const Case& c : cases) check(c);
}

TEST(DecodeLzma, ProbabilityArrayIsSetUpEvenWhenNothingIsDecoded) {
  // Five bytes decode to an empty output and four are an error; the array must be filled in either
  // case.
  for (const Bytes& in : {Bytes{0, 0, 0, 0, 0}, Bytes{0, 0, 0, 0}}) {
    const Props big{8, 4, 4};
    const Outcome o = decode(in, 0, OutputLimit::image_size, big);
    const std::uint32_t cells = loader::probability_cells(big.lc, big.lp);
    // The largest properties need 1846 + (768 << (8 + 4)) = 3147574 cells.
    ASSERT_EQ(cells, 3147574u);
    std::uint32_t wrong = 0;
    // 0x400 is half of the 11-bit probability scale, the even chance that each LZMA probability
    // starts from.
    for (std::uint32_t i = 0; i < cells; ++i) wrong += o.probs[i] != 0x400;
    EXPECT_EQ(wrong, 0u) << in.size() << " input bytes";
  }
}

TEST(DecodeLzma, SizeSmallerThanTheStream) {
  const Stream s = make(p, [](LzmaWriter& w) { w.literals({'x', 'y', 'z'}).match(2, 12).literals({'!', '?'}); });
  // The output is 3 literals, 12 match bytes and 2 literals, 17 in all. Size 8 therefore takes 5
  // bytes of the match, and size 15 ends exactly with it. Reaching the size is a success even
  // though more symbols follow.
  const Case cases[] = {
      {"whole stream", s.data, 17, ok, s.output},
      {"stops after the literals", s.data, 3, ok, first(s.output, 3)},
      {"stops inside the match", s.data, 8, ok, first(s.output, 8)},
      {"stops on the match's last byte", s.data, 15, ok, first(s.output, 15)},
      {"stops before the first symbol", s.data, 0, ok, {}},
  };
  for (const Case& c : cases) check(c);
}

// Streams whose decoder range ends below 2^24 need one byte more than their
// symbols; those ending at or above it need none.
Stream ending(bool below_top, bool with_end_marker) {
  for (std::uint8_t n = 1;; ++n) {
    // The range left at the end depends on all the symbols before it, so literals are added one at
    // a time until the writer reports the wanted side.
    Stream s = make(p, [&](LzmaWriter& w) {
      for (std::uint8_t i = 0; i < n; ++i) w.literal(static_cast<std::uint8_t>('A' + i * 3));
      if (with_end_marker) w.end_marker();
    });
    if (s.final_range_below_top == below_top) return s;
  }
}

TEST(DecodeLzma, FinalTest) {
  for (bool with_end_marker : {false, true}) {
    SCOPED_TRACE(with_end_marker ? "end marker" : "size reached");
    // 0 stands for "use the stream's own output size"; with an end marker the limit lies well
    // above the output.
    const std::uint32_t limit = with_end_marker ? 1000 : 0;
    const Stream below = ending(true, with_end_marker);
    const Stream above = ending(false, with_end_marker);
    const auto size = [&](const Stream& s) { return limit ? limit : static_cast<std::uint32_t>(s.output.size()); };
    const Bytes bare = cut(below.data, 1);  // what the symbols themselves consume
    // The extra byte has to be there, but its value plays no part: 0x00 and 0xFF both pass.
    // Without it the verdict is an error, yet all of the output has been written by then.
    const Case cases[] = {
        {"range below 2^24, next byte present", below.data, size(below), ok, below.output},
        {"range below 2^24, cut after the last consumed byte", bare, size(below), Cause::final_test,
         below.output},
        {"the cut stream with 0x00 appended", append(bare, 0x00), size(below), ok, below.output},
        {"the cut stream with 0xFF appended", append(bare, 0xFF), size(below), ok, below.output},
        {"range at or above 2^24, every byte consumed", above.data, size(above), ok, above.output},
    };
    for (const Case& c : cases) check(c);
  }
}

TEST(DecodeLzma, StreamCutShort) {
  const Stream s = make(p, [](LzmaWriter& w) {
    for (int i = 0; i < 64; ++i) w.literal(static_cast<std::uint8_t>(i * 11 + 1));
    w.match(64, 100);
  });
  const auto size = static_cast<std::uint32_t>(s.output.size());
  const std::size_t half = s.data.size() / 2;
  // With a final range below 2^24 the last byte would belong to the final test, and the cut would
  // report another cause.
  ASSERT_FALSE(s.final_range_below_top) << "one byte short must fall inside the last symbol";
  // One byte short leaves the 64 literals and nothing of the match, because a match copies only
  // after its length and distance are fully decoded.
  const Case cases[] = {
      {"half the stream", first(s.data, half), size, Cause::missing_byte, written_by_cut(s, half)},
      {"one byte short", cut(s.data, 1), size, Cause::missing_byte, first(s.output, 64)},
      {"only the range coder start", first(s.data, 5), size, Cause::missing_byte, written_by_cut(s, 5)},
  };
  for (const Case& c : cases) check(c);
  // Not vacuous: half the stream leaves decoded bytes in place.
  EXPECT_GT(written_by_cut(s, half).size(), 8u);
}

// Every cut of one stream of all kinds of symbols: the symbols that the bytes
// finish stand in the output, then nothing.
TEST(DecodeLzma, StreamCutAtEveryLength) {
  for (bool with_end_marker : {false, true}) {
    // The mix holds literals, plain matches, short repeats and all four repeat slots, so the cuts
    // fall into each kind of symbol.
    const Stream s = make({1, 2, 2}, [&](LzmaWriter& w) {
      w.literals({'c', 'u', 't', 's'}).match(4, 9).short_rep().literal('!').rep(0, 5);
      w.match(2, 30).rep(1, 4).literal(0xC4).rep(2, 3).rep(3, 2).short_rep();
      for (int i = 0; i < 40; ++i) w.literal(static_cast<std::uint8_t>(i * 37));
      w.match(59, 273).literal('.');
      if (with_end_marker) w.end_marker();
    });
    const std::uint32_t limit = with_end_marker ? 1000 : static_cast<std::uint32_t>(s.output.size());
    for (std::size_t n = 0; n <= s.data.size(); ++n) {
      SCOPED_TRACE(testing::Message() << (with_end_marker ? "end marker, " : "size reached, ") << n << " of "
                                      << s.data.size() << " bytes");
      // The causes follow one another as n grows. If the symbols consume 60 bytes and the final
      // test needs 61, then n = 60 gives final_test and n = 61 is ok. When the range ends at or
      // above 2^24 both counts agree and the final_test step disappears.
      const Cause cause = n < 5                       ? Cause::short_input
                          : n < symbols_consume(s)    ? Cause::missing_byte
                          : n < final_test_needs(s)   ? Cause::final_test
                                                      : ok;
      check({"cut", first(s.data, n), limit, cause, written_by_cut(s, n), same_as_limit, OutputLimit::image_size,
             {1, 2, 2}});
    }
  }
}

// The edges that the SDK decoder's look-ahead got wrong: the last symbol's
// bytes stand in the output whatever follows, and the final test fails only
// for want of one byte that it never reads.
TEST(DecodeLzma, LastSymbolBeforeADataErrorStands) {
  const Props props{1, 2, 2};
  const Stream a = make(props, [](LzmaWriter& w) { w.literal('A'); });
  // Otherwise the literal's own bytes would be enough, and the cut below would decode without an
  // error.
  ASSERT_TRUE(a.final_range_below_top) << "the literal's stream must end with the range below 2^24";
  const Bytes bare_a = first(a.data, symbols_consume(a));
  const Stream long_match = make(props, [](LzmaWriter& w) {
    for (std::uint32_t i = 0; i < 3000; ++i) w.literal(static_cast<std::uint8_t>(i * 7 + (i >> 5)));
    w.match(2900, 273);
  });
  // ends[2999] is the state after the last of the 3000 literals, ends[3000] the state after the
  // match.
  const std::size_t before_match = long_match.ends[2999].consumed, after_match = long_match.ends[3000].consumed;
  // With three bytes or more, the midpoint lies past the literals and differs from the cut one
  // byte before the match's end: for 3 bytes it is 1 in and 2 short.
  ASSERT_GE(after_match - before_match, 3u) << "the match must take bytes of its own";
  const std::size_t inside = (before_match + after_match) / 2;
  // The output fills inside a match whose last bit leaves the range below 2^24.
  Stream mid_match;
  // Searches for a literal count whose match ends with the range below 2^24; the match reaches
  // back to the first byte each time.
  for (std::uint32_t n = 11;; ++n) {
    mid_match = make(props, [&](LzmaWriter& w) {
      for (std::uint32_t i = 0; i < n; ++i) w.literal(static_cast<std::uint8_t>('a' + i % 26));
      w.match(n, 40);
    });
    if (mid_match.final_range_below_top) break;
  }
  // The output is n + 40 bytes, so this size stops halfway through the match: for n = 11, at byte
  // 31 of 51.
  const auto mid = static_cast<std::uint32_t>(mid_match.output.size() - 20);
  // The one-byte cases get a buffer of 4, so that a write behind the limit would show. The limit
  // 4000 lies above the 3273 bytes of the long stream, so there only the missing input can stop
  // the decoder.
  const Case cases[] = {
      {"literal 'A', size 1, cut after its bytes", bare_a, 1, Cause::final_test, {'A'}, 4, OutputLimit::image_size,
       props},
      {"literal 'A', size 1, one byte appended", append(bare_a, 0x00), 1, ok, {'A'}, 4, OutputLimit::image_size, props},
      {"cut inside a match", first(long_match.data, inside), 4000, Cause::missing_byte,
       first(long_match.output, 3000), same_as_limit, OutputLimit::image_size, props},
      {"cut right before a match's last byte", first(long_match.data, after_match - 1), 4000, Cause::missing_byte,
       first(long_match.output, 3000), same_as_limit, OutputLimit::image_size, props},
      {"size reached inside a match, cut after its bytes", first(mid_match.data, symbols_consume(mid_match)), mid,
       Cause::final_test, first(mid_match.output, mid), same_as_limit, OutputLimit::image_size, props},
      {"size reached inside a match, all bytes", mid_match.data, mid, ok, first(mid_match.output, mid),
       same_as_limit, OutputLimit::image_size, props},
  };
  for (const Case& c : cases) check(c);
}

TEST(DecodeLzma, FirstRangeCodedByteIsIgnored) {
  const auto symbols = [](LzmaWriter& w) { w.literals({'b', 'o', 'o', 't'}).match(4, 8).short_rep(); };
  // Encoders write 0 here and the SDK's decoder refuses anything else; both decoders under test
  // must skip the byte without looking at its value.
  for (std::uint8_t first_byte : {0x01, 0x5A, 0xFF}) {
    const Stream s = make(p, symbols, first_byte);
    check({"nonzero first byte", s.data, static_cast<std::uint32_t>(s.output.size()), ok, s.output});
  }
}

TEST(DecodeLzma, DistancesAgainstTheBytesWritten) {
  const Stream dist3 = make(p, [](LzmaWriter& w) { w.literals({'a', 'b', 'c'}).match(3, 4); });
  const Stream dist4 = make(p, [](LzmaWriter& w) { w.literals({'a', 'b', 'c'}).match(4, 4); });
  const Stream match_first = make(p, [](LzmaWriter& w) { w.match(1, 2); });
  const Stream short_first = make(p, [](LzmaWriter& w) { w.short_rep(); });
  const Stream short_second = make(p, [](LzmaWriter& w) { w.literal('k').short_rep(); });
  const Stream run = make(p, [](LzmaWriter& w) { w.literal('r').match(1, 20).end_marker(); });
  const Stream rep_later = make(p, [](LzmaWriter& w) {
    // The four matches leave the slots at distances 3, 6, 5, 2, newest first. rep(3) then uses 2
    // and moves it to the front, giving 2, 3, 6, 5; rep(2) uses 6, rep(1) uses 2 again, and rep(0)
    // stays with 2.
    w.literals({1, 2, 3, 4, 5, 6}).match(2, 3).match(5, 2).match(6, 2).match(3, 2);
    w.rep(3, 5).rep(2, 4).rep(1, 3).rep(0, 2).short_rep();
  });
  // A distance may equal the number of bytes written but not exceed it, and a refused match writes
  // nothing. The run of 'r' copies bytes that it has only just written, so it must go byte by
  // byte. Its limit of 22 is one above its 21 bytes, which leaves the end to the marker.
  const Case cases[] = {
      {"distance 3 after three literals", dist3.data, 7, ok, {'a', 'b', 'c', 'a', 'b', 'c', 'a'}},
      {"distance 4 after three literals", dist4.data, 7, Cause::distance, {'a', 'b', 'c'}},
      {"match as the first symbol", match_first.data, 8, Cause::distance, {}},
      {"short rep as the first symbol", short_first.data, 8, Cause::short_rep_at_start, {}},
      {"short rep after a literal", short_second.data, 2, ok, {'k', 'k'}},
      {"distance 1, length 20", run.data, 22, ok, Bytes(21, 'r')},
      {"every repeat slot", rep_later.data, static_cast<std::uint32_t>(rep_later.output.size()), ok,
       rep_later.output},
  };
  for (const Case& c : cases) check(c);
  // LZMA starts all four slots at distance 1, which is still too far back while nothing has been
  // written. A short repeat in this place has a cause of its own.
  for (unsigned index = 0; index < 4; ++index) {
    const Stream rep_first = make(p, [&](LzmaWriter& w) { w.rep(index, 3); });
    check({"repeat as the first symbol", rep_first.data, 8, Cause::distance, {}});
  }
}

TEST(DecodeLzma, MatchesReachBackAsFarAsTheOutput) {
  // The SDK decoder's default minimum dictionary is 4 KiB; the output is the
  // dictionary here, so a match 11,000 bytes back is as good as one 1 back.
  const Stream s = make(p, [](LzmaWriter& w) {
    for (std::uint32_t i = 0; i < 11000; ++i) w.literal(static_cast<std::uint8_t>(i ^ (i >> 8)));
    // The second match begins at position 11273 and again reaches the very first byte; rep(1) then
    // goes back to distance 11000. The output is 11000 + 273 + 2 + 40 = 11315 bytes.
    w.match(11000, 273).match(11273, 2).rep(1, 40);
  });
  const auto size = static_cast<std::uint32_t>(s.output.size());
  check({"11,000 back", s.data, size, ok, s.output});
  const Stream too_far = make(p, [](LzmaWriter& w) {
    for (std::uint32_t i = 0; i < 11000; ++i) w.literal(static_cast<std::uint8_t>(i));
    w.match(11001, 2);
  });
  // The limit of 11002 has room for the two match bytes, so the distance alone is what fails.
  check({"11,001 back", too_far.data, 11002, Cause::distance, first(too_far.output, 11000)});
}

TEST(DecodeLzma, EveryPropertiesSplitDecodes) {
  // Each of lc, lp and pb at its maximum alone, then all together, all at zero, and two ordinary
  // mixes. The size of the probability array and the choice of literal and position contexts
  // depend on them.
  const Props props[] = {{0, 0, 0}, {8, 0, 0}, {0, 4, 0}, {0, 0, 4}, {1, 2, 2}, {3, 0, 2}, {8, 4, 4}};
  for (const Props& q : props) {
    const Stream s = make(q, [](LzmaWriter& w) {
      for (int i = 0; i < 300; ++i) w.literal(static_cast<std::uint8_t>(i * i + (i >> 3)));
      // A literal right after a match is decoded with the help of the byte at the last distance, a
      // separate path that plain runs of literals never enter.
      w.match(7, 9).literal(0x3C).rep(0, 3).literal(0xC3).rep(1, 12).short_rep().match(250, 60);
      w.rep(2, 2).rep(3, 100).literal(0).literal(0xFF).match(1, 273);
    });
    SCOPED_TRACE(testing::Message() << "lc " << q.lc << " lp " << q.lp << " pb " << q.pb);
    check({"mixed symbols", s.data, static_cast<std::uint32_t>(s.output.size()), ok, s.output,
           same_as_limit, OutputLimit::image_size, q});
  }
}

// A limit of kind room is a bound, not a size: filling it is an error unless the end marker comes
// next.
TEST(DecodeLzma, RoomLimit) {
  const auto literals_then = [](std::uint32_t n, bool marker) {
    return make(p, [=](LzmaWriter& w) {
      for (std::uint32_t i = 0; i < n; ++i) w.literal(static_cast<std::uint8_t>(i + 1));
      if (marker) w.end_marker();
    });
  };
  const Stream over = literals_then(60, false);
  const Stream over_marked = literals_then(60, true);
  const Stream within = literals_then(40, true);
  const Stream exact = literals_then(50, true);
  const Stream exact_unmarked = literals_then(50, false);
  const Stream match_over = make(p, [](LzmaWriter& w) { w.literals({7, 8}).match(2, 60).end_marker(); });
  const OutputLimit room = OutputLimit::room;
  // Fifty bytes with a marker pass and the same fifty without one are room_full. The long match
  // gets 48 of its 60 bytes in behind two literals before the room ends, and those bytes stay in
  // the output.
  const Case cases[] = {
      {"fills the room, no end marker", over.data, 50, Cause::room_full, first(over.output, 50),
       same_as_limit, room},
      {"fills the room before its end marker", over_marked.data, 50, Cause::room_full,
       first(over_marked.output, 50), same_as_limit, room},
      {"end marker within the room", within.data, 50, ok, within.output, same_as_limit, room},
      {"end marker right after the room fills", exact.data, 50, ok, exact.output, same_as_limit, room},
      {"room filled exactly, stream ends", exact_unmarked.data, 50, Cause::room_full, exact_unmarked.output,
       same_as_limit, room},
      {"a match runs past the room", match_over.data, 50, Cause::room_full, first(match_over.output, 50),
       same_as_limit, room},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
