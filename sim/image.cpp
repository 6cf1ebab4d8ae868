// The boot firmware's view of a boot image: an ELF32 big-endian MIPS
// executable whose loadable segment is placed in RAM, or a raw block.
// Nothing here reads or allocates more than the board's RAM can hold,
// whatever the file claims or however long it is.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "sim/board.h"
#include "tools/common/bytes.h"
#include "tools/common/files.h"

namespace sim {
namespace {

using host::be16;
using host::be32;

// Headers, a symbol table and whatever else an ELF file holds beside its
// segment: read this much past the largest segment the board can take.
constexpr std::uint64_t elf_slack_bytes = 1u << 20;

std::string type_problem(std::uint32_t type) {
  switch (type) {
    case ET_EXEC: return {};
    case ET_REL: return "an ELF object file (ET_REL), not an executable: link it first";
    case ET_DYN: return "a position-independent ELF file (ET_DYN), not an executable linked to its address";
    default: return "not an executable ELF file (e_type " + std::to_string(type) + ")";
  }
}

// At most `limit` bytes of the file; `truncated` tells whether there is
// more. Throws ImageError ("is a directory", "cannot open: <reason>"), the
// path not included: the caller names it.
std::vector<std::uint8_t> read_prefix(const std::string& path, std::uint64_t limit, bool& truncated) {
  // A directory opens on Linux and fails only on the first read.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw ImageError("is a directory");
  std::string why;
  std::optional<host::Bytes> bytes = host::read_file_up_to(path, limit, why);
  if (!bytes) throw ImageError("cannot open: " + why);
  truncated = bytes->size() > limit;
  if (truncated) bytes->resize(limit);
  return std::move(*bytes);
}

// The segment of a checked ELF file, made from the file's own bytes: they
// move to the front, so a file read up to the board's RAM is held once.
Image take_segment(std::vector<std::uint8_t>&& f, std::uint32_t max_segment_bytes) {
  if (f.size() < sizeof(Elf32_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0)
    throw ImageError("not an ELF file");
  if (f[EI_CLASS] != ELFCLASS32) throw ImageError("not a 32-bit ELF file");
  if (f[EI_DATA] != ELFDATA2MSB) throw ImageError("not a big-endian ELF file");
  if (be16(f, offsetof(Elf32_Ehdr, e_machine)) != EM_MIPS) throw ImageError("not a MIPS ELF file");
  if (const std::string why = type_problem(be16(f, offsetof(Elf32_Ehdr, e_type))); !why.empty())
    throw ImageError(why);
  const std::uint32_t phoff = be32(f, offsetof(Elf32_Ehdr, e_phoff));
  const std::uint32_t phentsize = be16(f, offsetof(Elf32_Ehdr, e_phentsize));
  const std::uint32_t phnum = be16(f, offsetof(Elf32_Ehdr, e_phnum));
  const std::uint32_t entry = be32(f, offsetof(Elf32_Ehdr, e_entry));
  if (phnum != 0 && phentsize < sizeof(Elf32_Phdr)) throw ImageError("malformed ELF program header table");
  if (std::uint64_t{phoff} + std::uint64_t{phnum} * phentsize > f.size())
    throw ImageError("ELF program header table lies outside the file");
  std::optional<std::size_t> load;
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::size_t ph = phoff + std::size_t{i} * phentsize;
    if (be32(f, ph + offsetof(Elf32_Phdr, p_type)) != PT_LOAD) continue;
    if (load) throw ImageError("ELF file has more than one PT_LOAD segment; the boot firmware loads one");
    load = ph;
  }
  if (!load) throw ImageError("ELF file has no PT_LOAD segment");
  const std::uint32_t offset = be32(f, *load + offsetof(Elf32_Phdr, p_offset));
  const std::uint32_t vaddr = be32(f, *load + offsetof(Elf32_Phdr, p_vaddr));
  const std::uint32_t filesz = be32(f, *load + offsetof(Elf32_Phdr, p_filesz));
  const std::uint32_t memsz = std::max(filesz, be32(f, *load + offsetof(Elf32_Phdr, p_memsz)));
  if (memsz > max_segment_bytes)
    throw ImageError("PT_LOAD segment of " + std::to_string(memsz) + " bytes is larger than the board's RAM (" +
                     std::to_string(max_segment_bytes) + " bytes)");
  if (std::uint64_t{offset} + filesz > f.size()) throw ImageError("PT_LOAD segment lies outside the file");
  if (entry < vaddr || std::uint64_t{entry} >= std::uint64_t{vaddr} + memsz)
    throw ImageError("entry point " + hex(entry) + " lies outside the PT_LOAD segment " + hex(vaddr) + ".." +
                     hex(std::uint64_t{vaddr} + memsz));
  Image image;
  f.erase(f.begin(), f.begin() + offset);
  f.resize(filesz);
  f.reserve(memsz);
  f.resize(memsz, 0);
  image.bytes = std::move(f);
  image.load_address = vaddr;
  image.entry = entry;
  return image;
}

}  // namespace

Image read_elf(const std::vector<std::uint8_t>& f, std::uint32_t max_segment_bytes) {
  return take_segment(std::vector<std::uint8_t>(f), max_segment_bytes);
}

Image read_elf_file(const std::string& path, std::uint32_t max_segment_bytes) {
  bool truncated = false;
  std::vector<std::uint8_t> prefix = read_prefix(path, max_segment_bytes + elf_slack_bytes, truncated);
  const std::size_t read = prefix.size();
  try {
    return take_segment(std::move(prefix), max_segment_bytes);
  } catch (const ImageError& e) {
    if (truncated && std::string(e.what()).find("outside the file") != std::string::npos)
      throw ImageError(std::string(e.what()) + " as far as it is read (" + std::to_string(read) +
                       " bytes: the board's RAM and 1 MiB of headers)");
    throw;
  }
}

Image raw_image(std::vector<std::uint8_t> bytes, std::uint32_t address) {
  Image image;
  image.bytes = std::move(bytes);
  image.load_address = address;
  image.entry = address;
  return image;
}

Image read_raw_file(const std::string& path, std::uint32_t address, std::uint32_t max_bytes) {
  bool truncated = false;
  std::vector<std::uint8_t> bytes = read_prefix(path, max_bytes, truncated);
  if (truncated)
    throw ImageError("longer than the board's RAM (" + std::to_string(max_bytes) + " bytes); read no further");
  return raw_image(std::move(bytes), address);
}

}  // namespace sim
