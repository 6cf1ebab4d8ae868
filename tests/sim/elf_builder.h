#pragma once
// Writes minimal ELF32 executables for the loading tests, with knobs to break
// each field the board checks.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace sim::test {

struct ElfSpec {
  std::vector<std::uint8_t> segment;
  std::uint32_t vaddr = 0x80060000;
  std::uint32_t entry = 0x80060000;
  std::uint32_t memsz_extra = 0;  // bytes of zero fill after the file bytes
  std::uint8_t elf_class = 1;     // 1: 32-bit
  std::uint8_t data = 2;          // 2: big-endian
  std::uint16_t machine = 8;      // MIPS
  std::uint32_t p_type = 1;       // PT_LOAD
  std::uint32_t filesz_extra = 0; // claim more file bytes than there are
};

inline std::vector<std::uint8_t> make_elf(const ElfSpec& s) {
  constexpr std::uint32_t offset = 52 + 32;  // the segment follows the headers
  std::vector<std::uint8_t> f(offset + s.segment.size(), 0);
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v >> 8);
    f[at + 1] = static_cast<std::uint8_t>(v);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v >> 16);
    put16(at + 2, v & 0xFFFF);
  };
  f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = s.elf_class, f[5] = s.data, f[6] = 1;
  put16(16, 2);  // ET_EXEC
  put16(18, s.machine);
  put32(20, 1);
  put32(24, s.entry);
  put32(28, 52);  // e_phoff
  put16(40, 52);
  put16(42, 32);
  put16(44, 1);
  put16(46, 40);
  put32(52, s.p_type);
  put32(56, offset);
  put32(60, s.vaddr);
  put32(64, s.vaddr);
  put32(68, static_cast<std::uint32_t>(s.segment.size()) + s.filesz_extra);
  put32(72, static_cast<std::uint32_t>(s.segment.size()) + s.memsz_extra);
  put32(76, 5);  // R+X
  put32(80, 16);
  std::copy(s.segment.begin(), s.segment.end(), f.begin() + offset);
  return f;
}

}  // namespace sim::test
