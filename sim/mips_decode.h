#pragma once
// Field decoding of the few MIPS32 instructions the board watches: the
// coprocessor 0 moves, CACHE, SYNC, the branches to themselves that mean
// "halted", the branches and jumps that own a delay slot, and the stores.
#include <cstdint>

namespace sim::mips {

constexpr std::uint32_t opcode(std::uint32_t w) { return w >> 26; }
constexpr std::uint32_t rs(std::uint32_t w) { return (w >> 21) & 31; }
constexpr std::uint32_t rt(std::uint32_t w) { return (w >> 16) & 31; }
constexpr std::uint32_t rd(std::uint32_t w) { return (w >> 11) & 31; }
constexpr std::int32_t simm16(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }

// MFC0/MTC0 rt, rd, sel: COP0 with rs 0 (from) or 4 (to) and bits 10..3 clear.
constexpr bool is_mfc0(std::uint32_t w) { return (w & 0xFFE007F8u) == 0x40000000u; }
constexpr bool is_mtc0(std::uint32_t w) { return (w & 0xFFE007F8u) == 0x40800000u; }
constexpr std::uint32_t cp0_sel(std::uint32_t w) { return w & 7; }

// CACHE op, offset(base): the op is in the rt field.
constexpr bool is_cache(std::uint32_t w) { return opcode(w) == 0x2F; }
// SYNC stype: SPECIAL, function 0x0F.
constexpr bool is_sync(std::uint32_t w) { return (w & 0xFC00003Fu) == 0x0000000Fu; }

// A branch that always lands on itself: beq r,r,. (b .), bgez zero,. (also b .),
// or j to its own address.
constexpr bool is_branch_to_self(std::uint32_t w, std::uint32_t pc) {
  if (opcode(w) == 0x04 && rs(w) == rt(w) && (w & 0xFFFF) == 0xFFFF) return true;
  if (opcode(w) == 0x01 && rs(w) == 0 && rt(w) == 0x01 && (w & 0xFFFF) == 0xFFFF) return true;
  if (opcode(w) == 0x02 && (w & 0x03FFFFFFu) == ((pc >> 2) & 0x03FFFFFFu)) return true;
  return false;
}

// Stores to memory: SB, SH, SWL, SW, SWR, SC, SWC1, SDC1 (base in rs, offset in the immediate).
constexpr bool is_store(std::uint32_t w) {
  switch (opcode(w)) {
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E: case 0x38: case 0x39: case 0x3D: return true;
    default: return false;
  }
}

// Instructions with a delay slot (the likely forms included).
constexpr bool has_delay_slot(std::uint32_t w) {
  const std::uint32_t op = opcode(w);
  if (op == 0x00) return (w & 0x3F) == 0x08 || (w & 0x3F) == 0x09;  // jr, jalr
  if (op == 0x01) {
    const std::uint32_t r = rt(w);
    return r <= 0x03 || (r >= 0x10 && r <= 0x13);
  }
  return (op >= 0x02 && op <= 0x07) || (op >= 0x14 && op <= 0x17);
}

// Names of the CP0 registers the loader writes, by (register, select).
constexpr const char* cp0_name(std::uint32_t reg, std::uint32_t sel) {
  if (sel != 0) return nullptr;
  switch (reg) {
    case 9: return "Count";
    case 11: return "Compare";
    case 12: return "Status";
    case 13: return "Cause";
    case 16: return "Config";
    case 18: return "WatchLo";
    case 19: return "WatchHi";
    default: return nullptr;
  }
}

}  // namespace sim::mips
