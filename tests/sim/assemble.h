#pragma once
// Test programs are small MIPS32r2 big-endian assembly sources, assembled and
// linked with the cross binutils at test time so each case reads as code.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"

namespace sim::test {

// Assembles `source` (after ".set noreorder" and a _start label), links it at
// `address`, and returns the raw bytes of its .text. Throws on a tool error.
std::vector<std::uint8_t> assemble(const std::string& source, std::uint32_t address = default_load_address);

// assemble + raw_image at `address`.
Image program(const std::string& source, std::uint32_t address = default_load_address);

}  // namespace sim::test
