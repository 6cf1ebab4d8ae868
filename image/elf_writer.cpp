/*
 * Serialises the boot image front to back into one byte vector: ELF header, program header,
 * padding, the block, then the symbol table, string tables and section headers. BigEndianWriter
 * appends each field, so the order of the calls is the file format. Offsets are computed up front
 * from the block's size, so what is written must match the sizes in elf_layout.
 */
#include "image/elf_writer.h"

#include <elf.h>

#include <algorithm>
#include <string_view>

#include "boot/layout.h"
#include "tools/common/bytes.h"

namespace image {
namespace {

using namespace elf_layout;

// The structs serve for their sizes only; writing field by field keeps the output independent of
// the host's byte order.
constexpr std::uint16_t ehdr_bytes = sizeof(Elf32_Ehdr), phdr_bytes = sizeof(Elf32_Phdr),
                         shdr_bytes = sizeof(Elf32_Shdr);
static_assert(ehdr_bytes == 52 && phdr_bytes == 32 && shdr_bytes == 40);

// Both string tables open with a NUL; each name is followed by one.
constexpr std::string_view shstrtab("\0.symtab\0.strtab\0.shstrtab\0.text\0", shstrtab_bytes);
// Byte offsets into shstrtab: .symtab at 1 takes 7 characters and a NUL, so .strtab starts at 9.
// Renaming a section shifts the offsets after it.
constexpr std::uint32_t shname_symtab = 1, shname_strtab = 9, shname_shstrtab = 17, shname_text = 27;
// The explicit length is needed: without it the view would stop at the leading NUL and be empty.
constexpr std::string_view strtab(
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", strtab_bytes);
constexpr std::uint32_t name_startup = 1, name_size = 9, name_start = 33, name_end = 58;

class BigEndianWriter {
 public:
  explicit BigEndianWriter(host::Bytes& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { host::append_be16(out_, v); }
  void u32(std::uint32_t v) { host::append_be32(out_, v); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  void bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  // The offset must not be below the bytes already written, since the unsigned difference would
  // wrap to a huge count.
  void pad_to(std::size_t offset) { zeros(offset - out_.size()); }

 private:
  host::Bytes& out_;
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
  // For a block of 0x1235 bytes, t is the end 0x2235 rounded up to 0x2238, and shoff is 0x2238 +
  // 212 = 0x230C.
  const std::uint32_t t = tables_offset(size);
  const std::uint32_t shoff = t + shoff_from_tables;

  std::vector<std::uint8_t> out;
  out.reserve(file_bytes(size));
  BigEndianWriter w(out);

  // ELF header.
  w.bytes(std::string_view(ELFMAG, SELFMAG));
  w.u8(ELFCLASS32);
  w.u8(ELFDATA2MSB);
  w.u8(EV_CURRENT);
  w.u8(ELFOSABI_SYSV);
  w.zeros(8);
  w.u16(ET_EXEC);
  w.u16(EM_MIPS);
  w.u32(EV_CURRENT);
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
  w.u32(PT_LOAD);
  w.u32(block_offset);
  w.u32(load);
  w.u32(load);
  w.u32(size);
  w.u32(size);
  w.u32(PF_R | PF_X);
  w.u32(block_offset);

  w.pad_to(block_offset);
  out.insert(out.end(), block.begin(), block.end());
  w.pad_to(t);

  // Local symbols must precede global ones; the .symtab header below gives the first global's
  // index, 2, in its info field. The size symbol is absolute because its value is a length, not an
  // address.
  const Symbol symbols[] = {
      {0, 0, 0, 0},
      {0, load, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), 1},
      {name_startup, load, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 1},
      {name_size, size, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), SHN_ABS},
      {name_start, load, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 1},
      {name_end, load + size, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 1},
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

  // The order fixes indices used elsewhere: symbols refer to section 1, .symtab finds its names
  // through 3, and the ELF header gives 4 for the section names.
  const Section sections[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {shname_text, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, load, block_offset, size, 0, 0, 1, 0},
      {shname_symtab, SHT_SYMTAB, 0, 0, t, symtab_bytes, 3, 2, 4, sizeof(Elf32_Sym)},
      {shname_strtab, SHT_STRTAB, 0, 0, t + symtab_bytes, strtab_bytes, 0, 0, 1, 0},
      {shname_shstrtab, SHT_STRTAB, 0, 0, t + symtab_bytes + strtab_bytes, shstrtab_bytes, 0, 0, 1, 0},
  };
  for (const Section& s : sections) {
    for (std::uint32_t v : {s.name, s.type, s.flags, s.addr, s.offset, s.size, s.link, s.info, s.align, s.entsize})
      w.u32(v);
  }
  return out;
}

}  // namespace image
