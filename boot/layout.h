#pragma once
// The link layout. Two addresses are fixed; every other one is worked out by
// the linker script (boot/loader.ld) from the lengths of the code, the strings
// and the payload stream, and reaches the code as a symbol whose address is
// the value.
#include <cstdint>

namespace layout {

inline constexpr std::uint32_t link_address = 0x81800000u;         // where the block runs
inline constexpr std::uint32_t kernel_load_address = 0x80060000u;  // where it is loaded; where the kernel goes
// Room for the decoded kernel: it must end at or below link_address, or the
// decoding would overwrite the running loader and its own input.
inline constexpr std::uint32_t kernel_room = link_address - kernel_load_address;  // 0x17A0000
inline constexpr std::uint32_t header_bytes = 13;  // LZMA stand-alone stream header

}  // namespace layout

// Link-layout symbols, defined by the linker script.
extern "C" {
extern const std::uint8_t payload_start[];
extern const std::uint8_t payload_end[];
extern std::uint8_t bss_start[];
extern std::uint8_t bss_end[];
extern std::uint8_t stack_top[];
extern std::uint8_t workspace_start[];
}
