#include "image/limits.h"

#include "boot/layout.h"

namespace image {

std::string copy_limit_problem(const LinkedBlock& block) {
  const std::uint64_t copied = std::uint64_t(block.bss_start) - layout::link_address;
  if (copied <= layout::kernel_room) return {};
  return "the block is too large: startup would copy " + std::to_string(copied) +
         " bytes up to bss_start, more than the " + std::to_string(layout::kernel_room) +
         " between the load address and the link address";
}

}  // namespace image
