#include "tests/model/lzma_model.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace model {
namespace {

using loader::OutputLimit;
using loader::Verdict;

constexpr std::uint32_t top = 1u << 24;
constexpr unsigned probability_bits = 11;
constexpr unsigned move_bits = 5;
constexpr std::uint32_t init_bytes = 5;
constexpr std::uint32_t end_marker_distance = 0xFFFFFFFFu;  // coded, one less than the distance
constexpr unsigned literal_states = 7;                       // states 0..6 follow a literal
constexpr std::uint32_t min_length = 2;

struct DataError {
  Cause cause;
};

// One cell of the probability model, one half to begin with.
struct Prob {
  std::uint32_t p = 0x400;
};

// The range decoder: the code value from the first five bytes, the range at
// 0xFFFFFFFF, and before every bit a byte shifted in if the range is below 2^24.
class RangeDecoder {
 public:
  RangeDecoder(const std::uint8_t* in, std::uint32_t size) : in_(in), size_(size) {
    if (size < init_bytes) throw DataError{Cause::short_input};
    for (std::uint32_t i = 0; i < init_bytes; ++i) code_ = (code_ << 8) | take();
  }

  unsigned bit(Prob& cell) {
    normalise();
    const std::uint32_t bound = (range_ >> probability_bits) * cell.p;
    if (code_ < bound) {
      range_ = bound;
      cell.p += ((1u << probability_bits) - cell.p) >> move_bits;
      return 0;
    }
    range_ -= bound;
    code_ -= bound;
    cell.p -= cell.p >> move_bits;
    return 1;
  }

  // A bit at probability one half. The halved range is taken off the code
  // and put back when that leaves the code's top bit set: in a stream that an
  // encoder wrote the code is below the range and this is "code >= range";
  // damage can leave the code at or above the range, and there the top bit
  // decides, as in the LZMA decoders this system is checked against.
  unsigned direct() {
    normalise();
    range_ >>= 1;
    code_ -= range_;
    if (code_ & 0x80000000u) {
      code_ += range_;
      return 0;
    }
    return 1;
  }

  bool final_test_passes() const { return range_ >= top || pos_ < size_; }
  std::uint32_t consumed() const { return pos_; }

 private:
  void normalise() {
    if (range_ >= top) return;
    range_ <<= 8;
    code_ = (code_ << 8) | take();
  }

  std::uint8_t take() {
    if (pos_ == size_) throw DataError{Cause::missing_byte};
    return in_[pos_++];
  }

  const std::uint8_t* in_;
  std::uint32_t size_;
  std::uint32_t pos_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint32_t code_ = 0;
};

// Bit tree, most significant bit first; cells[1] is the root.
std::uint32_t tree(RangeDecoder& rc, Prob* cells, unsigned bits) {
  std::uint32_t m = 1;
  for (unsigned i = 0; i < bits; ++i) m = (m << 1) | rc.bit(cells[m]);
  return m - (1u << bits);
}

// Bit tree, least significant bit first; cells[1] is the root.
std::uint32_t reverse_tree(RangeDecoder& rc, Prob* cells, unsigned bits) {
  std::uint32_t m = 1, value = 0;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned b = rc.bit(cells[m]);
    m = (m << 1) | b;
    value |= b << i;
  }
  return value;
}

struct LengthModel {
  Prob choice, choice2;
  std::array<std::array<Prob, 8>, 16> low, mid;  // per position state
  std::array<Prob, 256> high;
};

class Decoder {
 public:
  Decoder(const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out, std::uint32_t limit, OutputLimit kind,
          std::uint32_t lc, std::uint32_t lp, std::uint32_t pb)
      : rc_(in, in_size), out_(out), limit_(limit), kind_(kind), lc_(lc), lp_(lp), pb_(pb),
        literal_(std::size_t{1} << (lc + lp)) {}

  // Symbols until the output is full or the end marker comes, then the final test.
  void run() {
    for (;;) {
      if (written_ == limit_) {
        if (kind_ == OutputLimit::image_size) break;
        if (!next_is_end_marker()) throw DataError{Cause::room_full};
        end_marker_ = true;
        break;
      }
      const std::uint32_t pos_state = written_ & ((1u << pb_) - 1);
      if (rc_.bit(is_match_[state_][pos_state]) == 0) {
        literal();
      } else if (rc_.bit(is_rep_[state_]) == 0) {
        if (!match(pos_state)) {
          end_marker_ = true;
          break;
        }
      } else {
        repeat(pos_state);
      }
    }
    if (!rc_.final_test_passes()) throw DataError{Cause::final_test};
  }

  std::uint32_t written() const { return written_; }
  std::uint32_t consumed() const { return rc_.consumed(); }
  bool end_marker() const { return end_marker_; }

 private:
  void literal() {
    const std::uint32_t previous = written_ == 0 ? 0 : out_[written_ - 1];
    const std::uint32_t context = ((written_ & ((1u << lp_) - 1)) << lc_) + (previous >> (8 - lc_));
    std::vector<Prob>& cells = literal_[context];
    if (cells.empty()) cells.resize(0x300);
    std::uint32_t symbol = 1;
    if (state_ < literal_states) {
      while (symbol < 0x100) symbol = (symbol << 1) | rc_.bit(cells[symbol]);
    } else {
      // After a match: while the bits agree with the byte rep0 back, they
      // are coded with the cells of that byte's bit value.
      const std::uint32_t match_byte = out_[written_ - reps_[0]];
      bool agree = true;
      for (int i = 7; i >= 0; --i) {
        const std::uint32_t match_bit = (match_byte >> i) & 1;
        unsigned b;
        if (agree) {
          b = rc_.bit(cells[0x100 + (match_bit << 8) + symbol]);
          agree = b == match_bit;
        } else {
          b = rc_.bit(cells[symbol]);
        }
        symbol = (symbol << 1) | b;
      }
    }
    state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
    out_[written_++] = static_cast<std::uint8_t>(symbol);
  }

  std::uint32_t length(LengthModel& m, std::uint32_t pos_state) {
    if (rc_.bit(m.choice) == 0) return min_length + tree(rc_, m.low[pos_state].data(), 3);
    if (rc_.bit(m.choice2) == 0) return min_length + 8 + tree(rc_, m.mid[pos_state].data(), 3);
    return min_length + 16 + tree(rc_, m.high.data(), 8);
  }

  // The distance as coded: one less than the distance.
  std::uint32_t coded_distance(std::uint32_t len) {
    const std::uint32_t len_state = std::min<std::uint32_t>(len - min_length, 3);
    const std::uint32_t slot = tree(rc_, slot_[len_state].data(), 6);
    if (slot < 4) return slot;
    const unsigned bits = (slot >> 1) - 1;
    const std::uint32_t base = (2 | (slot & 1)) << bits;
    if (slot < 14) return base + reverse_tree(rc_, low_distance_[slot].data(), bits);
    std::uint32_t middle = 0;
    for (unsigned i = 0; i < bits - 4; ++i) middle = (middle << 1) | rc_.direct();
    return base + (middle << 4) + reverse_tree(rc_, align_.data(), 4);
  }

  // A match with a new distance; false for the end marker.
  bool match(std::uint32_t pos_state) {
    const std::uint32_t len = length(len_, pos_state);
    const std::uint32_t coded = coded_distance(len);
    if (coded == end_marker_distance) return false;
    reps_ = {coded + 1, reps_[0], reps_[1], reps_[2]};
    state_ = state_ < literal_states ? 7 : 10;
    copy(len);
    return true;
  }

  void repeat(std::uint32_t pos_state) {
    if (rc_.bit(is_rep_g0_[state_]) == 0) {
      if (rc_.bit(is_rep0_long_[state_][pos_state]) == 0) {
        if (written_ == 0) throw DataError{Cause::short_rep_at_start};
        state_ = state_ < literal_states ? 9 : 11;
        out_[written_] = out_[written_ - reps_[0]];
        ++written_;
        return;
      }
    } else {
      unsigned index = 1;
      if (rc_.bit(is_rep_g1_[state_]) != 0) index = rc_.bit(is_rep_g2_[state_]) == 0 ? 2 : 3;
      const std::uint32_t distance = reps_[index];
      for (unsigned i = index; i > 0; --i) reps_[i] = reps_[i - 1];
      reps_[0] = distance;
    }
    const std::uint32_t len = length(rep_len_, pos_state);
    state_ = state_ < literal_states ? 8 : 11;
    copy(len);
  }

  // Tested before any byte moves; then one byte at a time, forward, up to the
  // output limit.
  void copy(std::uint32_t len) {
    if (reps_[0] > written_) throw DataError{Cause::distance};
    for (std::uint32_t i = 0; i < len; ++i) {
      if (written_ == limit_) {
        if (kind_ == OutputLimit::room) throw DataError{Cause::room_full};
        return;
      }
      out_[written_] = out_[written_ - reps_[0]];
      ++written_;
    }
  }

  // With the room full, only an end marker may come next.
  bool next_is_end_marker() {
    const std::uint32_t pos_state = written_ & ((1u << pb_) - 1);
    if (rc_.bit(is_match_[state_][pos_state]) == 0) return false;
    if (rc_.bit(is_rep_[state_]) != 0) return false;
    return coded_distance(length(len_, pos_state)) == end_marker_distance;
  }

  RangeDecoder rc_;
  std::uint8_t* out_;
  std::uint32_t limit_;
  OutputLimit kind_;
  std::uint32_t lc_, lp_, pb_;
  std::uint32_t written_ = 0;
  bool end_marker_ = false;
  unsigned state_ = 0;
  std::array<std::uint32_t, 4> reps_{1, 1, 1, 1};

  std::array<std::array<Prob, 16>, 12> is_match_, is_rep0_long_;
  std::array<Prob, 12> is_rep_, is_rep_g0_, is_rep_g1_, is_rep_g2_;
  std::array<std::array<Prob, 64>, 4> slot_;
  std::array<std::array<Prob, 32>, 14> low_distance_;  // per slot 4..13
  std::array<Prob, 16> align_;
  LengthModel len_, rep_len_;
  std::vector<std::vector<Prob>> literal_;  // 0x300 cells per context, made when first used
};

}  // namespace

const char* to_string(Cause cause) {
  switch (cause) {
    case Cause::none: return "none";
    case Cause::short_input: return "fewer than five input bytes";
    case Cause::missing_byte: return "no input byte at a normalisation";
    case Cause::distance: return "match before the first byte";
    case Cause::short_rep_at_start: return "short rep at position 0";
    case Cause::final_test: return "final test";
    case Cause::room_full: return "room filled before the end marker";
  }
  return "?";
}

Result decode(const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out, std::uint32_t out_limit,
              OutputLimit limit_kind, std::uint32_t lc, std::uint32_t lp, std::uint32_t pb) {
  std::unique_ptr<Decoder> d;
  try {
    d = std::make_unique<Decoder>(in, in_size, out, out_limit, limit_kind, lc, lp, pb);
    d->run();
  } catch (const DataError& e) {
    if (!d) return {Verdict::data_error, e.cause, 0, 0, false};
    return {Verdict::data_error, e.cause, d->written(), d->consumed(), false};
  }
  return {Verdict::ok, Cause::none, d->written(), d->consumed(), d->end_marker()};
}

}  // namespace model
