#pragma once
// The boot image: a minimal 32-bit big-endian MIPS ELF executable whose one
// loadable segment and one allocated section (.text) hold the block at the
// load address, with a small symbol table naming its first byte.
#include <cstdint>
#include <vector>

namespace image {

namespace elf_layout {
inline constexpr std::uint32_t block_offset = 0x1000;  // file offset of the block, page aligned
inline constexpr std::uint32_t symtab_bytes = 6 * 16;
inline constexpr std::uint32_t strtab_bytes = 81;
inline constexpr std::uint32_t shstrtab_bytes = 33;
inline constexpr std::uint32_t section_header_bytes = 5 * 40;
// From T, the first multiple of 4 at or above the block's end: the tables,
// two zero bytes that align the section headers to 4, and the section headers.
inline constexpr std::uint32_t shoff_from_tables = symtab_bytes + strtab_bytes + shstrtab_bytes + 2;
inline constexpr std::uint32_t tail_bytes = shoff_from_tables + section_header_bytes;

// T: where .symtab starts for a block of `block_bytes`.
constexpr std::uint32_t tables_offset(std::uint32_t block_bytes) {
  return (block_offset + block_bytes + 3u) & ~3u;
}
constexpr std::uint32_t file_bytes(std::uint32_t block_bytes) { return tables_offset(block_bytes) + tail_bytes; }
}  // namespace elf_layout

// The whole boot image file for `block`, entered and loaded at kernel_load_address.
std::vector<std::uint8_t> write_elf(const std::vector<std::uint8_t>& block);

}  // namespace image
