#pragma once
// The bundled sample kernel: a small MIPS32r2 big-endian program that stands
// in for a real kernel image. It is linked at load_address as one flat file:
//
//   offset 0x000  0x400 zero bytes (each zero word executes as a nop)
//   offset 0x400  j entry, with a nop in the delay slot
//   offset 0x408  image_length: a big-endian word, the length of the whole
//                 image in bytes, filled in by the link (the reference kernel
//                 rewrites it when it appends data)
//   offset 0x40c  entry: sets sp to stack_top, then the C++ main routine
//
// On the console UART it prints exactly two lines (LF, each followed by CR on
// the wire) and then halts in a branch to itself:
//
//   sample kernel: a0=XXXXXXXX a1=XXXXXXXX a2=XXXXXXXX a3=XXXXXXXX
//   sample kernel: crc32 XXXXXXXX over N bytes
//
// a0..a3 are the registers it was entered with, in eight lower-case hex
// digits; the CRC-32 (reflected, polynomial 0xEDB88320, initial value and
// final xor 0xFFFFFFFF) covers image_length bytes from load_address, and N is
// image_length in decimal. The CRC table and the stack lie below load_address,
// outside the image, so the image is never written while it is checked.
#include <cstdint>

namespace sample {

inline constexpr std::uint32_t load_address = 0x80060000u;
inline constexpr std::uint32_t zero_prefix_bytes = 0x400u;
inline constexpr std::uint32_t jump_offset = 0x400u;
inline constexpr std::uint32_t image_length_offset = 0x408u;
inline constexpr std::uint32_t entry_offset = 0x40cu;

// Set by the entry code before anything touches the stack (see start.S).
inline constexpr std::uint32_t stack_top = 0x8005fff0u;

// 16550-compatible console UART; 32-bit accesses only.
inline constexpr std::uint32_t uart_thr = 0xB8020000u;
inline constexpr std::uint32_t uart_lsr = 0xB8020014u;
inline constexpr std::uint32_t uart_lsr_thre = 0x20u;

inline constexpr std::uint32_t crc32_polynomial = 0xEDB88320u;

}  // namespace sample
