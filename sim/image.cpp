// The boot firmware's view of a boot image: an ELF32 big-endian MIPS
// executable whose loadable segment is placed in RAM, or a raw block.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sim/board.h"

namespace sim {
namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint32_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 8 | b[at + 1];
}

constexpr std::uint32_t pt_load = 1;
constexpr std::uint32_t em_mips = 8;
constexpr std::size_t ehdr_size = 52;
constexpr std::size_t phdr_size = 32;

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path) {
  // A directory opens as a stream on Linux and fails only on the first read.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw ImageError("is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError(std::string("cannot open: ") + std::strerror(errno));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw ImageError("cannot read");
  return bytes;
}

Image read_elf(const std::vector<std::uint8_t>& f) {
  if (f.size() < ehdr_size || f[0] != 0x7F || f[1] != 'E' || f[2] != 'L' || f[3] != 'F')
    throw ImageError("not an ELF file");
  if (f[4] != 1) throw ImageError("not a 32-bit ELF file");
  if (f[5] != 2) throw ImageError("not a big-endian ELF file");
  if (be16(f, 18) != em_mips) throw ImageError("not a MIPS ELF file");
  const std::uint32_t phoff = be32(f, 28);
  const std::uint32_t phentsize = be16(f, 42);
  const std::uint32_t phnum = be16(f, 44);
  if (phnum != 0 && phentsize < phdr_size) throw ImageError("malformed ELF program header table");
  if (std::uint64_t{phoff} + std::uint64_t{phnum} * phentsize > f.size())
    throw ImageError("ELF program header table lies outside the file");
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::size_t ph = phoff + std::size_t{i} * phentsize;
    if (be32(f, ph) != pt_load) continue;
    const std::uint32_t offset = be32(f, ph + 4);
    const std::uint32_t vaddr = be32(f, ph + 8);
    const std::uint32_t filesz = be32(f, ph + 16);
    const std::uint32_t memsz = be32(f, ph + 20);
    if (std::uint64_t{offset} + filesz > f.size()) throw ImageError("PT_LOAD segment lies outside the file");
    Image image;
    image.bytes.assign(f.begin() + offset, f.begin() + offset + filesz);
    image.bytes.resize(std::max(filesz, memsz), 0);
    image.load_address = vaddr;
    image.entry = be32(f, 24);
    return image;
  }
  throw ImageError("ELF file has no PT_LOAD segment");
}

Image read_elf_file(const std::string& path) { return read_elf(read_file(path)); }

Image raw_image(std::vector<std::uint8_t> bytes, std::uint32_t address) {
  Image image;
  image.bytes = std::move(bytes);
  image.load_address = address;
  image.entry = address;
  return image;
}

}  // namespace sim
