/*
 * Formats through snprintf into a fixed buffer; the longest result, 0x and 16 digits, fits with
 * its terminator.
 */
#include "tools/common/hex.h"

#include <cstdio>

namespace host {

std::string hex(std::uint64_t value) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(value));
  return b;
}

std::string hex32(std::uint64_t value) {
  char b[24];
  // The 8 is a minimum width: 0x100000000 keeps its nine digits.
  std::snprintf(b, sizeof b, "0x%08llx", static_cast<unsigned long long>(value));
  return b;
}

}  // namespace host
