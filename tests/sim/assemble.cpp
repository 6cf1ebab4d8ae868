/*
 * Turns MIPS assembly text into the raw bytes of its .text, or into an image the board can load,
 * by running the cross assembler, linker and objcopy in turn. Each tool reads the file the one
 * before it wrote, so the order is fixed. The first failure throws with the source and the tool's
 * output.
 */
#include "assemble.h"

#include <stdexcept>

#include "tools/common/files.h"
#include "tools/common/hex.h"
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace sim::test {

std::vector<std::uint8_t> assemble(const std::string& source, std::uint32_t address) {
  const host::ScratchDirectory dir("quorvel-sim");
  const std::string text = "  .set noreorder\n  .text\n  .globl _start\n_start:\n" + source + "\n";
  if (!host::write_file(dir / "p.S", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}))
    throw std::runtime_error("cannot write the source to " + dir.path().string());
  const auto in = [&](const char* name) { return (dir / name).string(); };
  // Linking at the run address makes absolute references such as la and j come out right; objcopy
  // keeps .text alone, so a program's data words must lie there too.
  const std::vector<std::vector<std::string>> steps = {
      {QUORVEL_CROSS_AS, "-EB", "-march=mips32r2", "-o", in("p.o"), in("p.S")},
      {QUORVEL_CROSS_LD, "-EB", "-static", "-nostdlib", "-e", "_start", "-Ttext=" + host::hex32(address), "-o",
       in("p.elf"), in("p.o")},
      {QUORVEL_CROSS_OBJCOPY, "-O", "binary", "-j", ".text", in("p.elf"), in("p.bin")}};
  for (const auto& step : steps) {
    const auto ran = host::run_process(step, host::RunOptions().merged());
    if (!ran.succeeded()) throw std::runtime_error("cannot assemble:\n" + source + "\n" + ran.out);
  }
  return host::file_bytes(dir / "p.bin");
}

Image program(const std::string& source, std::uint32_t address) {
  return raw_image(assemble(source, address), address);
}

}  // namespace sim::test
