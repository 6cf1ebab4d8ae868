#pragma once
// The few operations the loader needs of the board. One interface, two
// backends chosen by the build: target/ does the real accesses (inline asm and
// uncached MMIO), host/ records the UART accesses and the halt so that host
// tests can see them (the cache operations are board-only, see host/ops.h).
//
//   std::uint32_t platform::uart_line_status();        32-bit load of the LSR
//   void platform::uart_transmit(std::uint32_t word);   32-bit store to the THR
//   void platform::dcache_writeback_invalidate_line(std::uint32_t address);
//   void platform::icache_invalidate_line(std::uint32_t address);
//   [[noreturn]] void platform::halt();                 spin forever
//
// Entering the kernel is not here: it is the few instructions at the end of
// boot_kernel (loader/boot_kernel.S), which restore the boot firmware's
// registers and jump.
#include <cstdint>

namespace platform {

// 16550-compatible console UART, registers on 4-byte boundaries.
inline constexpr std::uint32_t uart_base = 0xB8020000u;  // physical 0x18020000, uncached
inline constexpr std::uint32_t uart_thr_offset = 0x00;
inline constexpr std::uint32_t uart_lsr_offset = 0x14;
inline constexpr std::uint32_t uart_lsr_thre = 0x20;  // transmit holding register empty

inline constexpr std::uint32_t cache_line_bytes = 32;  // taken as fixed, not read from Config1
inline constexpr std::uint32_t cache_op_hit_writeback_inv_d = 0x15;
inline constexpr std::uint32_t cache_op_hit_invalidate_i = 0x10;

}  // namespace platform

#if defined(QUORVEL_TARGET)
#include "platform/target/ops.h"
#else
#include "platform/host/ops.h"
#endif
