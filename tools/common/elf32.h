#pragma once
// A read-only view of a 32-bit big-endian ELF file, in the <elf.h> types with
// every field already in host order. It checks that each table and section it
// hands out lies inside the file.
#include <elf.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host {

class Elf32View {
 public:
  // On failure nothing and one line in `error`.
  static std::optional<Elf32View> parse(std::span<const std::uint8_t> file, std::string& error);

  const Elf32_Ehdr& header() const { return header_; }
  const std::vector<Elf32_Phdr>& segments() const { return segments_; }
  const std::vector<Elf32_Shdr>& sections() const { return sections_; }
  // Every named symbol's value, from every symbol table.
  const std::map<std::string, Elf32_Addr>& symbols() const { return symbols_; }
  std::optional<Elf32_Addr> symbol(const std::string& name) const;
  // The bytes a section holds in the file (none for SHT_NOBITS).
  std::span<const std::uint8_t> contents(const Elf32_Shdr& section) const;
  std::string section_name(const Elf32_Shdr& section) const;
  std::span<const std::uint8_t> file() const { return file_; }

 private:
  std::span<const std::uint8_t> file_;
  Elf32_Ehdr header_{};
  std::vector<Elf32_Phdr> segments_;
  std::vector<Elf32_Shdr> sections_;
  std::map<std::string, Elf32_Addr> symbols_;
};

}  // namespace host
