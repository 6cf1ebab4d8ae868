/*
 * Gives the boot tests their inputs and views of the loader by driving the link step, lzma_alone
 * and the cross objdump. Payload bytes go into a linked block, and that block's code comes back as
 * parsed instructions; the two command-line tools exchange data with the tests through files in a
 * scratch directory. A failed link, file write or tool run is recorded with ADD_FAILURE and yields
 * an empty value, so the calling test keeps running and has to check what it got.
 */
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
#include "tools/common/process.h"
#include "tools/common/scratch.h"

namespace boot_test {
namespace {

namespace fs = std::filesystem;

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
  const host::ScratchDirectory files("quorvel-boot-test");
  if (!host::write_file(files / "kernel.bin", kernel)) {
    ADD_FAILURE() << "cannot write the kernel to " << files.path();
    return {};
  }
  std::vector<std::string> command{QUORVEL_LZMA_ALONE, "e"};
  // Split at whitespace, since each option must reach the encoder as its own argument.
  std::istringstream words(properties);
  for (std::string w; words >> w;) command.push_back(w);
  command.insert(command.end(), {"-d23", (files / "kernel.bin").string(), (files / "kernel.lzma").string()});
  const auto ran = host::run_process(command);
  if (!ran.succeeded()) {
    ADD_FAILURE() << "lzma_alone " << ran.failure() << ": " << ran.err;
    return {};
  }
  return read_file(files / "kernel.lzma");
}

void set_header_size(Bytes& stream, std::uint32_t size) {
  // Little-endian in bytes 5 to 12: 0x00012345 becomes 45 23 01 00, then four zeros. The test on i
  // also avoids shifting a 32-bit value by 32 or more, which is undefined.
  for (int i = 0; i < 8; ++i) stream.at(5 + i) = i < 4 ? static_cast<std::uint8_t>(size >> (8 * i)) : 0;
}

Bytes noise(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  // Xorshift never leaves a zero state, so the low bit is forced on; seeds 6 and 7 therefore give
  // the same bytes.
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
  const host::ScratchDirectory files("quorvel-boot-test");
  // Only the code goes in, as objdump would decode strings and payload as instructions too.
  if (!host::write_file(files / "code.bin", Bytes(linked.block.begin(), linked.block.begin() + linked.code_bytes))) {
    ADD_FAILURE() << "cannot write the code to " << files.path();
    return {};
  }
  const auto ran = host::run_process({QUORVEL_CROSS_OBJDUMP, "-D", "-b", "binary", "-m", "mips:isa32r2", "-EB", "-M",
                                      "cp0-names=mips32r2", "--adjust-vma=" + std::to_string(layout::link_address),
                                      (files / "code.bin").string()});
  if (!ran.succeeded()) {
    ADD_FAILURE() << "objdump " << ran.failure() << ": " << ran.err;
    return {};
  }
  std::vector<Instruction> out;
  std::istringstream text(ran.out);
  // Lines read "818000a0:\t3c088180 \tlui\tt0,0x8180".
  for (std::string line; std::getline(text, line);) {
    std::istringstream fields(line);
    std::string address, word, mnemonic, operands;
    if (!std::getline(fields, address, '\t') || address.empty() || address.back() != ':') continue;
    // Headings such as "Disassembly of section .data:" also end in a colon but have no tab, so
    // they drop out here.
    if (!std::getline(fields, word, '\t')) continue;
    std::getline(fields, mnemonic, '\t');
    // An instruction without operands, such as nop, leaves this string empty.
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
