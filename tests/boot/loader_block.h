#pragma once
// What the boot tests share: the loader linked around a payload stream by the
// real link step, streams made by an independent encoder (lzma_alone), and
// the disassembly of the linked code.
#include <cstdint>
#include <string>
#include <vector>

#include "image/link.h"

namespace boot_test {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path);

// The loader linked around `stream`; fails the calling test on a link error.
image::LinkedBlock link(const Bytes& stream);

// The stand-alone LZMA stream of `kernel` as `lzma_alone e -lc1 -lp2 -pb2
// -d23` writes it (or with other properties): the header holds the exact
// size, no end marker follows.
Bytes compress(const Bytes& kernel, const std::string& properties = "-lc1 -lp2 -pb2");

// The 13-byte header's uncompressed size, rewritten (the high word zero).
void set_header_size(Bytes& stream, std::uint32_t size);

// Bytes that do not compress, from a fixed seed.
Bytes noise(std::size_t size, std::uint32_t seed);

struct Instruction {
  std::uint32_t address;
  std::uint32_t word;
  std::string mnemonic;
  std::string operands;
};

// The code region [link_address, link_address + code_bytes) as the cross
// objdump reads it.
std::vector<Instruction> disassemble(const image::LinkedBlock& linked);

std::string hex8(std::uint32_t value);

}  // namespace boot_test
