/*
 * Names the simulated board's registers, gives them their firmware start values and turns values
 * and outcomes into text; gpr_names() is indexed by register number, so get() and the report's
 * register listing both depend on its order.
 */
#include <cstdio>
#include <stdexcept>
#include <string>

#include "sim/board.h"
#include "tools/common/hex.h"

namespace sim {

const std::array<std::string_view, 32>& gpr_names() {
  static const std::array<std::string_view, 32> names = {
      "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
      "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  return names;
}

std::uint32_t Registers::get(std::string_view name) const {
  if (name == "pc") return pc;
  if (name == "hi") return hi;
  if (name == "lo") return lo;
  // The table lists register 30 as "fp", so its second name needs a case of its own.
  if (name == "s8") return gpr[30];
  const auto& names = gpr_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return gpr[i];
  }
  throw std::out_of_range("no register named " + std::string(name));
}

Registers default_firmware_registers() {
  // 0x5Fnnnnnn with the register number in each of the low three bytes:
  // distinct, odd-looking, and never a valid RAM address.
  Registers r;
  // Register 29, for example, starts as 0x5F1D1D1D. Register 0 is skipped because MIPS fixes it at
  // zero.
  for (std::uint32_t i = 1; i < 32; ++i) r.gpr[i] = 0x5F000000u | (i << 16) | (i << 8) | i;
  r.hi = 0x5F4849AAu;
  r.lo = 0x5F4C4FBBu;
  return r;
}

std::string hex(std::uint64_t value) { return host::hex32(value); }

std::string_view to_string(Outcome outcome) {
  switch (outcome) {
    case Outcome::kernel_entered: return "kernel-entered";
    case Outcome::halted: return "halted";
    case Outcome::fault: return "fault";
  }
  // Reached only by a value outside the enumerators above.
  return "fault";
}

}  // namespace sim
