#pragma once
// The loader's main routine. boot_kernel (boot_kernel.S) is entered by a jump
// from startup with the boot firmware's a0..a3; it keeps them and the
// callee-saved registers in its frame, runs boot_sequence and hands off to
// the kernel at the address boot_sequence returns.
#include <cstdint>

extern "C" {

[[noreturn]] void boot_kernel(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3);

// Banner, payload header, decoding, cache maintenance over the decoded image,
// start message. Returns the kernel's entry address; on a bad header or a
// data error it prints why and halts, never returning.
std::uint32_t boot_sequence();

// Writes back and invalidates the data-cache lines and invalidates the
// instruction-cache lines of `size` bytes from `address`, data cache first on
// each line. The range is cut to the room below link_address; a size of 0
// treats no line.
void make_image_fetchable(std::uint32_t address, std::uint32_t size);

}  // extern "C"
