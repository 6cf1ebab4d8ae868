#include "tools/common/hex.h"

#include <cstdio>

namespace host {

std::string hex(std::uint64_t value) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(value));
  return b;
}

std::string hex32(std::uint32_t value) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(value));
  return b;
}

}  // namespace host
