#pragma once
// Hexadecimal numbers as the tools print them.
#include <cstdint>
#include <string>

namespace host {

// "0x1a2b": the digits the value needs.
std::string hex(std::uint64_t value);
// "0x00001a2b": a 32-bit word, all eight digits; a wider value (the end of
// a range) shows all of its digits.
std::string hex32(std::uint64_t value);

}  // namespace host
