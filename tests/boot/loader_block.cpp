#include "tests/boot/loader_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "boot/layout.h"
#include "tools/common/files.h"

namespace boot_test {
namespace {

namespace fs = std::filesystem;

// A file name in a fresh directory of its own, removed afterwards.
class ScratchFiles {
 public:
  ScratchFiles() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-boot-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~ScratchFiles() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  std::string operator()(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

Bytes read_file(const std::string& path) { return host::file_bytes(path); }

image::LinkedBlock link(const Bytes& stream) {
  image::LinkInputs inputs;
  inputs.target_out = QUORVEL_TARGET_OUT;
  inputs.cross_ld = QUORVEL_CROSS_LD;
  std::string error;
  auto linked = image::link_block(stream, inputs, error);
  if (!linked) {
    ADD_FAILURE() << "link failed: " << error;
    return {};
  }
  return *linked;
}

Bytes compress(const Bytes& kernel, const std::string& properties) {
  ScratchFiles files;
  write_file(files("kernel.bin"), kernel);
  const std::string command = std::string(QUORVEL_LZMA_ALONE) + " e " + properties + " -d23 '" +
                              files("kernel.bin") + "' '" + files("kernel.lzma") + "' >/dev/null 2>&1";
  if (run(command) != 0) {
    ADD_FAILURE() << "lzma_alone failed: " << command;
    return {};
  }
  return read_file(files("kernel.lzma"));
}

void set_header_size(Bytes& stream, std::uint32_t size) {
  for (int i = 0; i < 8; ++i) stream.at(5 + i) = i < 4 ? static_cast<std::uint8_t>(size >> (8 * i)) : 0;
}

Bytes noise(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  std::uint32_t x = seed | 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

std::vector<Instruction> disassemble(const image::LinkedBlock& linked) {
  ScratchFiles files;
  write_file(files("code.bin"), Bytes(linked.block.begin(), linked.block.begin() + linked.code_bytes));
  const std::string command = std::string(QUORVEL_CROSS_OBJDUMP) +
                              " -D -b binary -m mips:isa32r2 -EB -M cp0-names=mips32r2"
                              " --adjust-vma=" + std::to_string(layout::link_address) + " '" +
                              files("code.bin") + "' > '" + files("code.txt") + "'";
  if (run(command) != 0) {
    ADD_FAILURE() << "objdump failed: " << command;
    return {};
  }
  std::vector<Instruction> out;
  std::istringstream text(std::string(
      [&] {
        const Bytes bytes = read_file(files("code.txt"));
        return std::string(bytes.begin(), bytes.end());
      }()));
  // Lines read "818000a0:\t3c088180 \tlui\tt0,0x8180".
  for (std::string line; std::getline(text, line);) {
    std::istringstream fields(line);
    std::string address, word, mnemonic, operands;
    if (!std::getline(fields, address, '\t') || address.empty() || address.back() != ':') continue;
    if (!std::getline(fields, word, '\t')) continue;
    std::getline(fields, mnemonic, '\t');
    std::getline(fields, operands);
    try {
      out.push_back({static_cast<std::uint32_t>(std::stoul(address, nullptr, 16)),
                     static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)), mnemonic, operands});
    } catch (const std::exception&) {
    }
  }
  return out;
}

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace boot_test
