#include "assemble.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sim::test {

std::string temp_dir() {
  char pattern[] = "/tmp/quorvel-sim-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::vector<std::uint8_t> assemble(const std::string& source, std::uint32_t address) {
  const std::string dir = temp_dir();
  {
    std::ofstream out(dir + "/p.S");
    out << "  .set noreorder\n  .text\n  .globl _start\n_start:\n" << source << "\n";
  }
  char ttext[32];
  std::snprintf(ttext, sizeof ttext, "0x%08x", address);
  const std::string cmd = std::string(QUORVEL_CROSS_AS) + " -EB -march=mips32r2 -o " + dir + "/p.o " + dir +
                          "/p.S && " + QUORVEL_CROSS_LD + " -EB -static -nostdlib -e _start -Ttext=" + ttext +
                          " -o " + dir + "/p.elf " + dir + "/p.o && " + QUORVEL_CROSS_OBJCOPY +
                          " -O binary -j .text " + dir + "/p.elf " + dir + "/p.bin 2>" + dir + "/err";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot assemble:\n" + source);
  auto bytes = read_file(dir + "/p.bin");
  std::filesystem::remove_all(dir);
  return bytes;
}

Image program(const std::string& source, std::uint32_t address) {
  return raw_image(assemble(source, address), address);
}

}  // namespace sim::test
