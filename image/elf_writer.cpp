#include "image/elf_writer.h"

#include <algorithm>
#include <string_view>

#include "boot/layout.h"

namespace image {
namespace {

using namespace elf_layout;

// ELF32 constants used by this one file shape.
constexpr std::uint8_t elfclass32 = 1;
constexpr std::uint8_t elfdata2msb = 2;
constexpr std::uint8_t ev_current = 1;
constexpr std::uint16_t et_exec = 2;
constexpr std::uint16_t em_mips = 8;
constexpr std::uint32_t pt_load = 1;
constexpr std::uint32_t pf_r = 4, pf_x = 1;
constexpr std::uint32_t sht_progbits = 1, sht_symtab = 2, sht_strtab = 3;
constexpr std::uint32_t shf_alloc = 2, shf_execinstr = 4;
constexpr std::uint16_t shn_abs = 0xFFF1;
constexpr std::uint8_t stb_global = 1, stt_section = 3;
constexpr std::uint16_t ehdr_bytes = 52, phdr_bytes = 32, shdr_bytes = 40;

// Both string tables open with a NUL; each name is followed by one.
constexpr std::string_view shstrtab("\0.symtab\0.strtab\0.shstrtab\0.text\0", shstrtab_bytes);
constexpr std::uint32_t shname_symtab = 1, shname_strtab = 9, shname_shstrtab = 17, shname_text = 27;
constexpr std::string_view strtab(
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", strtab_bytes);
constexpr std::uint32_t name_startup = 1, name_size = 9, name_start = 33, name_end = 58;

class BigEndianWriter {
 public:
  explicit BigEndianWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  void bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void pad_to(std::size_t offset) { zeros(offset - out_.size()); }

 private:
  std::vector<std::uint8_t>& out_;
};

struct Symbol {
  std::uint32_t name, value;
  std::uint8_t info;
  std::uint16_t section;
};

struct Section {
  std::uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
};

}  // namespace

std::vector<std::uint8_t> write_elf(const std::vector<std::uint8_t>& block) {
  const auto size = static_cast<std::uint32_t>(block.size());
  const std::uint32_t load = layout::kernel_load_address;
  const std::uint32_t t = tables_offset(size);
  const std::uint32_t shoff = t + shoff_from_tables;

  std::vector<std::uint8_t> out;
  out.reserve(file_bytes(size));
  BigEndianWriter w(out);

  // ELF header.
  w.bytes(std::string_view("\x7f" "ELF", 4));
  w.u8(elfclass32);
  w.u8(elfdata2msb);
  w.u8(ev_current);
  w.u8(0);  // System V ABI
  w.zeros(8);
  w.u16(et_exec);
  w.u16(em_mips);
  w.u32(ev_current);
  w.u32(load);  // entry: startup, the block's first byte
  w.u32(ehdr_bytes);
  w.u32(shoff);
  w.u32(0);  // no ABI flags: nothing MIPS-specific is recorded
  w.u16(ehdr_bytes);
  w.u16(phdr_bytes);
  w.u16(1);
  w.u16(shdr_bytes);
  w.u16(5);
  w.u16(4);  // .shstrtab

  // The one loadable segment: exactly the block, nothing zero-filled after it.
  w.u32(pt_load);
  w.u32(block_offset);
  w.u32(load);
  w.u32(load);
  w.u32(size);
  w.u32(size);
  w.u32(pf_r | pf_x);
  w.u32(block_offset);

  w.pad_to(block_offset);
  out.insert(out.end(), block.begin(), block.end());
  w.pad_to(t);

  const Symbol symbols[] = {
      {0, 0, 0, 0},
      {0, load, stt_section, 1},
      {name_startup, load, stb_global << 4, 1},
      {name_size, size, stb_global << 4, shn_abs},
      {name_start, load, stb_global << 4, 1},
      {name_end, load + size, stb_global << 4, 1},
  };
  for (const Symbol& s : symbols) {
    w.u32(s.name);
    w.u32(s.value);
    w.u32(0);  // size
    w.u8(s.info);
    w.u8(0);  // other
    w.u16(s.section);
  }
  w.bytes(strtab);
  w.bytes(shstrtab);
  w.zeros(2);

  const Section sections[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {shname_text, sht_progbits, shf_alloc | shf_execinstr, load, block_offset, size, 0, 0, 1, 0},
      {shname_symtab, sht_symtab, 0, 0, t, symtab_bytes, 3, 2, 4, 16},
      {shname_strtab, sht_strtab, 0, 0, t + symtab_bytes, strtab_bytes, 0, 0, 1, 0},
      {shname_shstrtab, sht_strtab, 0, 0, t + symtab_bytes + strtab_bytes, shstrtab_bytes, 0, 0, 1, 0},
  };
  for (const Section& s : sections) {
    for (std::uint32_t v : {s.name, s.type, s.flags, s.addr, s.offset, s.size, s.link, s.info, s.align, s.entsize})
      w.u32(v);
  }
  return out;
}

}  // namespace image
