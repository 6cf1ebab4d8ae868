#pragma once
// Board backend of platform.h: every operation is one machine access.
#include <cstdint>

namespace platform {

inline std::uint32_t uart_line_status() {
  return *reinterpret_cast<volatile std::uint32_t*>(uart_base + uart_lsr_offset);
}

inline void uart_transmit(std::uint32_t word) {
  *reinterpret_cast<volatile std::uint32_t*>(uart_base + uart_thr_offset) = word;
}

inline void dcache_writeback_invalidate_line(std::uint32_t address) {
  asm volatile("cache 0x15, 0(%0)" : : "r"(address) : "memory");
}

inline void icache_invalidate_line(std::uint32_t address) {
  asm volatile("cache 0x10, 0(%0)" : : "r"(address) : "memory");
}

// Interrupts are off from startup on, so a branch to itself never ends.
[[noreturn]] inline void halt() {
  asm volatile("1: b 1b\n\tnop" : : : "memory");
  __builtin_unreachable();
}

}  // namespace platform
