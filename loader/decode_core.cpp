#include "loader/decode_core.h"

// One function, so that the range, the code value and the input and output
// positions stay in registers for the whole decoding. Bits are decoded at a
// few places only (the symbol kind, the two literal loops, the repeat
// decisions, one loop for the length and slot trees, the reverse trees and
// the direct bits), which keeps the MIPS code small.

namespace loader {
namespace {

// The probability model, in cells of the array, part after part.
constexpr std::uint32_t states = 12;
constexpr std::uint32_t pos_states_max = 1u << 4;  // pb up to 4
constexpr std::uint32_t len_low_symbols = 1u << 3;
constexpr std::uint32_t len_mid_symbols = 1u << 3;
constexpr std::uint32_t len_high_symbols = 1u << 8;
constexpr std::uint32_t len_choices = 2;  // choice, choice2
constexpr std::uint32_t len_low = len_choices;
constexpr std::uint32_t len_mid = len_low + pos_states_max * len_low_symbols;
constexpr std::uint32_t len_high = len_mid + pos_states_max * len_mid_symbols;
constexpr std::uint32_t len_cells = len_high + len_high_symbols;

constexpr std::uint32_t len_to_pos_states = 4;
constexpr std::uint32_t pos_slot_bits = 6;
constexpr std::uint32_t start_pos_model = 4;  // slots below this are the distance itself
constexpr std::uint32_t end_pos_model = 14;   // slots from here on code direct bits, then the align bits
constexpr std::uint32_t full_distances = 1u << (end_pos_model >> 1);
constexpr std::uint32_t align_bits = 4;

// is_rep, is_rep_g0, is_rep_g1 and is_rep_g2 lie one after the other, one
// cell per state each: the decisions of a repeat walk down them.
constexpr std::uint32_t is_match = 0;
constexpr std::uint32_t is_rep = is_match + states * pos_states_max;
constexpr std::uint32_t rep_decisions = 4;
constexpr std::uint32_t is_rep0_long = is_rep + rep_decisions * states;
constexpr std::uint32_t pos_slot = is_rep0_long + states * pos_states_max;
// The low bits of the distances of slots 4 to 13, one reverse bit tree per slot.
constexpr std::uint32_t short_distance_bits = pos_slot + (len_to_pos_states << pos_slot_bits);
constexpr std::uint32_t align = short_distance_bits + full_distances - end_pos_model;
constexpr std::uint32_t len_coder = align + (1u << align_bits);
constexpr std::uint32_t rep_len_coder = len_coder + len_cells;
constexpr std::uint32_t literal = rep_len_coder + len_cells;
static_assert(literal == probability_base_cells, "the model's fixed part");
constexpr std::uint32_t literal_coder_cells = 0x300;
static_assert(literal_coder_cells == probability_literal_cells);

constexpr std::uint32_t cell_bytes = sizeof(std::uint32_t);
// The unit in which the node of a bit tree counts. On MIPS it is the cell's
// size, so that a node is its cell's byte offset as it stands and no shift
// is needed to reach the cell; elsewhere addressing scales by itself and
// node * 2 + 1 is one instruction.
#if defined(__mips__)
constexpr std::uint32_t node_unit = cell_bytes;
#else
constexpr std::uint32_t node_unit = 1;
#endif
constexpr std::uint32_t bit_model_total = 1u << 11;
constexpr std::uint32_t move_bits = 5;
constexpr std::uint32_t range_top = 1u << 24;
constexpr std::uint32_t min_match = 2;
constexpr std::uint32_t end_marker = 0xFFFFFFFFu;  // as a coded distance
// States 0..6 follow a literal, 7..11 a match or a repeat.
constexpr std::uint32_t first_match_state = 7;

// Two steps of every bit, each in the form that costs least where it runs.
// On MIPS a constant takes a register, and the bit loops have none to spare:
// there the range is tested by its top byte, and 2048 - p (a probability
// stays within 31..2017) is taken as -p in 11 bits. Elsewhere compares and
// subtractions take the constant as it stands.
constexpr bool range_is_low(std::uint32_t range) {
#if defined(__mips__)
  return (range >> 24) == 0;
#else
  return range < range_top;
#endif
}
constexpr std::uint32_t raise_by(std::uint32_t p) {  // 2048 - p
#if defined(__mips__)
  return (0u - p) & (bit_model_total - 1);
#else
  return bit_model_total - p;
#endif
}

// Words at any byte address, for match copies (on MIPS lwl/lwr and swl/swr,
// which move a word's bytes in ascending order). The long one is used only
// where a machine word holds 8 bytes.
template <typename Word>
struct __attribute__((packed, may_alias)) Unaligned {
  Word value;
};
template <typename Word>
__attribute__((always_inline)) inline void copy_word(std::uint8_t* to, const std::uint8_t* from) {
  reinterpret_cast<Unaligned<Word>*>(to)->value = reinterpret_cast<const Unaligned<Word>*>(from)->value;
}

}  // namespace

// On the board the decoder is built for speed at -O2 inside a loader built for
// size: -Os spends more instructions per bit, -O3 more bytes than it saves.
#if defined(__mips__)
#define LOADER_DECODER_OPTIMIZE __attribute__((optimize("O2")))
#else
#define LOADER_DECODER_OPTIMIZE
#endif

LOADER_DECODER_OPTIMIZE Verdict decode_lzma(const std::uint8_t* in, std::uint32_t in_size,
                                            std::uint8_t* out, std::uint32_t out_limit,
                                            OutputLimit limit_kind, std::uint32_t lc, std::uint32_t lp,
                                            std::uint32_t pb, std::uint32_t* probs) {
  {
    std::uint32_t* p = probs;
    std::uint32_t* const end = probs + probability_cells(lc, lp);
    do *p++ = probability_initial;
    while (p != end);
  }
  if (in_size < range_coder_init_bytes) return Verdict::data_error;

  const std::uint8_t* const in_end = in + in_size;
  // The first byte drops out of the 32-bit code; any value of it is fine.
  std::uint32_t code = 0;
  for (const std::uint8_t* const start_end = in + range_coder_init_bytes; in != start_end;)
    code = code << 8 | *in++;
  std::uint32_t range = 0xFFFFFFFFu;
  // A normalisation that finds no input byte left sets the range to 0, which
  // no decoding step can give: from then on every bit decodes as 1 without
  // reading, the symbol is dropped before anything of it is written, and the
  // decoding ends with a data error.
  auto normalize = [&]() __attribute__((always_inline)) {
    if (range_is_low(range)) {
      if (in == in_end) {
        range = 0;
      } else {
        range <<= 8;
        code = code << 8 | *in++;
      }
    }
  };
  // One bit with the probability in the cell `node` (in node units) above
  // `cells`: the node of a bit tree. The bit goes into the node from below:
  // node * 2 + bit, in node units.
  auto bit = [&](std::uint32_t* cells, std::uint32_t& node) __attribute__((always_inline)) {
    std::uint32_t* const cell =
        reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(cells) + node * (cell_bytes / node_unit));
    const std::uint32_t p = *cell;
    normalize();
    const std::uint32_t bound = (range >> 11) * p;
    if (code < bound) {
      range = bound;
      *cell = p + (raise_by(p) >> move_bits);
      node = node + node;
    } else {
      range -= bound;
      code -= bound;
      *cell = p - (p >> move_bits);
      node = node + node + node_unit;
    }
  };
  // One bit alone: true for a 1.
  auto one = [&](std::uint32_t* cell) __attribute__((always_inline)) -> bool {
    std::uint32_t node = 0;
    bit(cell, node);
    return node != 0;
  };
  auto starved = [&]() __attribute__((always_inline)) { return range == 0; };

  const std::uint32_t pos_mask = (1u << pb) - 1;
  // The literal coder follows from the lp low bits of the position and the
  // lc high bits of the byte before: (pos << 8 | prev) shifted right by 8 - lc
  // holds both side by side.
  const std::uint32_t literal_shift = 8 - lc;
  const std::uint32_t literal_mask = (1u << (lc + lp)) - 1;
  const bool in_room = limit_kind == OutputLimit::room;
  // In the room the output may fill up, but then only an end marker may follow.
  const std::uint32_t stop = in_room ? out_limit + 1 : out_limit;
  std::uint32_t pos = 0;
  std::uint32_t state = 0;
  std::uint32_t prev = 0;  // the byte written last, 0 before the first
  // The four most recent distances, coded: 0 names the byte written last.
  std::uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;

  while (pos < stop) {
    const std::uint32_t pos_state = pos & pos_mask;
    if (!one(probs + is_match + state * pos_states_max + pos_state)) {
      std::uint32_t* const coder =
          probs + literal + literal_coder_cells * (((pos << 8 | prev) >> literal_shift) & literal_mask);
      constexpr std::uint32_t byte_done = 0x100 * node_unit;
      std::uint32_t symbol = node_unit;
      if (state < first_match_state) {
        state = state < 4 ? 0 : state - 3;
      } else {
        state = state < 10 ? state - 3 : state - 6;
        // While the bits agree with those of the byte at the last distance,
        // they are coded in the upper half of the coder, in the cells that
        // the byte's next bit chooses; from the first bit that differs on,
        // in the lower half like any other literal.
        std::uint32_t match_byte = std::uint32_t{out[pos - rep0 - 1]} * node_unit;
        std::uint32_t* const matched = coder + 0x100;
        do {
          match_byte <<= 1;
          const std::uint32_t match_bit = match_byte & byte_done;
          bit(matched + match_bit / node_unit, symbol);
          if (((symbol / node_unit) ^ (match_bit / byte_done)) & 1) break;
        } while (symbol < byte_done);
      }
      while (symbol < byte_done) bit(coder, symbol);
      symbol /= node_unit;
      if (starved() || pos == out_limit) return Verdict::data_error;
      prev = symbol & 0xFF;
      out[pos++] = static_cast<std::uint8_t>(prev);
      continue;
    }

    // A match with a new distance (kind 0), or a repeat of the kind-th most
    // recent distance (1 for rep0 up to 4 for rep3).
    std::uint32_t kind = 0;
    while (one(probs + is_rep + kind * states + state) && ++kind != rep_decisions) {
    }
    std::uint32_t* coder = probs + rep_len_coder;
    if (kind == 0) {
      coder = probs + len_coder;
    } else if (kind == 1 && !one(probs + is_rep0_long + state * pos_states_max + pos_state)) {
      // Short rep: one byte at the last distance.
      if (starved() || pos == 0 || pos == out_limit) return Verdict::data_error;
      prev = out[pos - rep0 - 1];
      out[pos++] = static_cast<std::uint8_t>(prev);
      state = state < first_match_state ? 9 : 11;
      continue;
    }

    // The length: low, middle or high tree, then (for a new distance) the
    // distance slot, both through the one bit-tree loop.
    std::uint32_t choice = 0;
    while (choice < len_choices && one(coder + choice)) ++choice;
    std::uint32_t len = min_match;
    std::uint32_t* cells = coder + len_low + pos_state * len_low_symbols;
    std::uint32_t symbols = len_low_symbols;
    if (choice == 1) {
      len += len_low_symbols;
      cells = coder + len_mid + pos_state * len_mid_symbols;
    } else if (choice == 2) {
      len += len_low_symbols + len_mid_symbols;
      cells = coder + len_high;
      symbols = len_high_symbols;
    }
    const bool new_distance = coder == probs + len_coder;
    std::uint32_t distance;
    for (bool slot = false;;) {
      std::uint32_t m = node_unit;
      do bit(cells, m);
      while (m < symbols * node_unit);
      m = m / node_unit - symbols;
      if (slot) {
        distance = m;
        break;
      }
      len += m;
      if (!new_distance) break;
      slot = true;
      const std::uint32_t len_state =
          len - min_match < len_to_pos_states ? len - min_match : len_to_pos_states - 1;
      cells = probs + pos_slot + (len_state << pos_slot_bits);
      symbols = 1u << pos_slot_bits;
    }

    if (new_distance) {
      if (distance >= start_pos_model) {
        const std::uint32_t slot = distance;
        std::uint32_t bits = (slot >> 1) - 1;
        distance = (2 | (slot & 1)) << bits;
        cells = probs + short_distance_bits + distance - slot - 1;
        if (slot >= end_pos_model) {
          // The middle bits, each with probability one half. They are
          // gathered inverted below a marker bit that reaches bit 31 with
          // the last of them, which ends the loop without a counter.
          const std::uint32_t middle_bits = bits - align_bits;
          std::uint32_t inverted = 1u << (31 - middle_bits);
          do {
            normalize();
            range >>= 1;
            // code < 2 * range, so the subtraction wraps exactly when the bit is 0.
            code -= range;
            const std::uint32_t zero = 0u - (code >> 31);
            code += range & zero;
            inverted = (inverted << 1) - zero;
          } while (static_cast<std::int32_t>(inverted) >= 0);
          const std::uint32_t middle = ~inverted & ((1u << middle_bits) - 1);
          distance += middle << align_bits;
          cells = probs + align;
          bits = align_bits;
        }
        // The low bits, least significant first.
        std::uint32_t m = node_unit;
        for (std::uint32_t i = 0; i < bits; ++i) {
          bit(cells, m);
          distance |= (m / node_unit & 1) << i;
        }
      }
      if (starved()) return Verdict::data_error;
      if (distance == end_marker) break;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
    } else {
      if (starved()) return Verdict::data_error;
      if (kind == 1) {
        distance = rep0;
      } else {
        distance = rep1;
        if (kind != 2) {
          distance = rep2;
          if (kind == 4) {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
      }
    }
    rep0 = distance;
    state = state < first_match_state ? (new_distance ? 7 : 8) : (new_distance ? 10 : 11);

    // Before the first byte is copied: the match must start at or after out[0].
    if (rep0 >= pos) return Verdict::data_error;
    const std::uint32_t room = out_limit - pos;
    const std::uint32_t n = len < room ? len : room;
    const std::uint8_t* from = out + pos - rep0 - 1;
    std::uint8_t* to = out + pos;
    pos += n;
    std::uint8_t* const end = to + n;
    // Words where the distance is at least a word, so that no word reads a
    // byte that this match has still to write.
    if constexpr (sizeof(unsigned long) == 8)
      if (rep0 >= 7)
        for (; end - to >= 8; to += 8, from += 8) copy_word<unsigned long>(to, from);
    if (rep0 >= 3)
      for (; end - to >= 4; to += 4, from += 4) copy_word<std::uint32_t>(to, from);
    while (to != end) *to++ = *from++;
    prev = to[-1];
    // A match that runs past the end is cut off there: in the image's size
    // that ends the decoding, past the room it is a data error.
    if (len > n) {
      if (in_room) return Verdict::data_error;
      break;
    }
  }

  // The final test: the range needs no input byte now, or one is there; it is not read.
  if (range_is_low(range) && in == in_end) return Verdict::data_error;
  return Verdict::ok;
}

}  // namespace loader
