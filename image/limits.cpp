/*
 * Both checks compare the bytes startup would copy with the distance between the two fixed
 * addresses and return a message, or an empty string when the copy fits; equality fits, since the
 * source then ends just where the destination begins.
 */
#include "image/limits.h"

#include "boot/layout.h"
#include "tools/common/hex.h"

namespace image {

namespace {
std::string room() {
  return std::to_string(layout::kernel_room) + " (" + host::hex(layout::kernel_room) +
         ") between the load address and the link address";
}
}  // namespace

std::string copy_limit_problem(const LinkedBlock& block) {
  const std::uint64_t copied = std::uint64_t(block.bss_start) - layout::link_address;
  if (copied <= layout::kernel_room) return {};
  return "the block is too large: startup would copy " + std::to_string(copied) +
         " bytes up to bss_start, more than the " + room();
}

// Works from sizes alone, so its rounding must agree with the linker script's: 5000 + 1000 = 6000
// bytes count as 6016.
std::string copy_limit_problem(std::uint64_t kernel_bytes, std::uint64_t loader_bytes, std::uint64_t stream_bytes) {
  // bss_start: the first cache line boundary at or above the block's end.
  const std::uint64_t copied = (loader_bytes + stream_bytes + 31) / 32 * 32;
  if (copied <= layout::kernel_room) return {};
  return "the kernel image does not compress enough: its " + std::to_string(kernel_bytes) + " bytes make a " +
         std::to_string(stream_bytes) + "-byte stream, and with the loader's " + std::to_string(loader_bytes) +
         " bytes startup would copy " + std::to_string(copied) + " bytes, more than the " + room();
}

}  // namespace image
