/*
 * Decodes the ELF header, then the program and section header tables, then the symbol tables, and
 * stops at the first thing that does not fit. The order matters: sections are range-checked before
 * contents() cuts spans out of them for the symbols. The view keeps a span and not a copy of the
 * file, so the caller's bytes must outlive it and the spans it hands out; names are copied into
 * strings.
 */
#include "tools/common/elf32.h"

#include <cstring>

#include "tools/common/bytes.h"

namespace host {

namespace {

// Subtracts rather than adds, so that no sum can wrap. In a 100-byte file, offset 90 with size 20
// fails because only 10 bytes remain; offset 100 with size 0 passes.
bool inside(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t size) {
  return offset <= file.size() && size <= file.size() - offset;
}

// An offset past the table gives an empty name, and strnlen stops at the table's end when the last
// name has no terminating zero.
std::string text_at(std::span<const std::uint8_t> table, std::uint32_t at) {
  if (at >= table.size()) return {};
  const char* start = reinterpret_cast<const char*>(table.data() + at);
  return std::string(start, strnlen(start, table.size() - at));
}

}  // namespace

std::optional<Elf32View> Elf32View::parse(std::span<const std::uint8_t> f, std::string& error) {
  Elf32View v;
  v.file_ = f;
  if (f.size() < sizeof(Elf32_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0) {
    error = "not an ELF file";
    return std::nullopt;
  }
  if (f[EI_CLASS] != ELFCLASS32 || f[EI_DATA] != ELFDATA2MSB) {
    error = "not a 32-bit big-endian ELF file";
    return std::nullopt;
  }
  Elf32_Ehdr& h = v.header_;
  std::memcpy(h.e_ident, f.data(), EI_NIDENT);
  // Field by field, because a plain copy of the struct would leave the numbers in file order on a
  // little-endian host. The offsets are those of Elf32_Ehdr.
  h.e_type = be16(f, 16);
  h.e_machine = be16(f, 18);
  h.e_version = be32(f, 20);
  h.e_entry = be32(f, 24);
  h.e_phoff = be32(f, 28);
  h.e_shoff = be32(f, 32);
  h.e_flags = be32(f, 36);
  h.e_ehsize = be16(f, 40);
  h.e_phentsize = be16(f, 42);
  h.e_phnum = be16(f, 44);
  h.e_shentsize = be16(f, 46);
  h.e_shnum = be16(f, 48);
  h.e_shstrndx = be16(f, 50);

  if (h.e_phnum != 0) {
    // Only the table itself is checked here. The segments' own p_offset and p_filesz are stored as
    // read, so code that uses them to reach into file() has to check them.
    if (h.e_phentsize != sizeof(Elf32_Phdr) || !inside(f, h.e_phoff, std::uint64_t{h.e_phnum} * sizeof(Elf32_Phdr))) {
      error = "the program header table lies outside the file";
      return std::nullopt;
    }
    for (std::uint32_t i = 0; i < h.e_phnum; ++i) {
      const std::uint32_t at = h.e_phoff + i * sizeof(Elf32_Phdr);
      v.segments_.push_back({be32(f, at), be32(f, at + 4), be32(f, at + 8), be32(f, at + 12), be32(f, at + 16),
                             be32(f, at + 20), be32(f, at + 24), be32(f, at + 28)});
    }
  }
  if (h.e_shnum != 0) {
    if (h.e_shentsize != sizeof(Elf32_Shdr) || !inside(f, h.e_shoff, std::uint64_t{h.e_shnum} * sizeof(Elf32_Shdr))) {
      error = "the section header table lies outside the file";
      return std::nullopt;
    }
    for (std::uint32_t i = 0; i < h.e_shnum; ++i) {
      const std::uint32_t at = h.e_shoff + i * sizeof(Elf32_Shdr);
      Elf32_Shdr s{be32(f, at), be32(f, at + 4), be32(f, at + 8), be32(f, at + 12), be32(f, at + 16),
                   be32(f, at + 20), be32(f, at + 24), be32(f, at + 28), be32(f, at + 32), be32(f, at + 36)};
      // A SHT_NOBITS section such as .bss takes no space in the file, so its offset and size may
      // well point past the end.
      if (s.sh_type != SHT_NOBITS && !inside(f, s.sh_offset, s.sh_size)) {
        error = "a section lies outside the file";
        return std::nullopt;
      }
      v.sections_.push_back(s);
    }
  }
  // A second pass, since sh_link may name a string table that comes later in the section table.
  for (const Elf32_Shdr& s : v.sections_) {
    if (s.sh_type != SHT_SYMTAB) continue;
    if (s.sh_link >= v.sections_.size() || s.sh_entsize != sizeof(Elf32_Sym)) {
      error = "a symbol table is malformed";
      return std::nullopt;
    }
    const auto names = v.contents(v.sections_[s.sh_link]);
    const auto table = v.contents(s);
    // An incomplete entry at the end of the table is left out.
    for (std::size_t at = 0; at + sizeof(Elf32_Sym) <= table.size(); at += sizeof(Elf32_Sym)) {
      std::string name = text_at(names, be32(table, at));
      // When a name occurs more than once, the last one read wins, across all symbol tables.
      if (!name.empty()) v.symbols_[std::move(name)] = be32(table, at + 4);
    }
  }
  return v;
}

std::optional<Elf32_Addr> Elf32View::symbol(const std::string& name) const {
  const auto found = symbols_.find(name);
  if (found == symbols_.end()) return std::nullopt;
  return found->second;
}

// `section` must come from this view's sections(): parse() has checked those ranges, and subspan
// checks nothing.
std::span<const std::uint8_t> Elf32View::contents(const Elf32_Shdr& section) const {
  if (section.sh_type == SHT_NOBITS) return {};
  return file_.subspan(section.sh_offset, section.sh_size);
}

std::string Elf32View::section_name(const Elf32_Shdr& section) const {
  if (header_.e_shstrndx >= sections_.size()) return {};
  return text_at(contents(sections_[header_.e_shstrndx]), section.sh_name);
}

}  // namespace host
