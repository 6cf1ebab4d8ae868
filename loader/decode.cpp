#include "loader/decode.h"

#include "boot/layout.h"
#include "loader/decode_payload_at.h"

extern "C" bool decode_payload() {
  // The output goes where the kernel is entered, a build-time constant; the
  // kernel_load_address word is boot_kernel's and is not read here.
  return loader::decode_payload_at(reinterpret_cast<std::uint8_t*>(layout::kernel_load_address),
                                   reinterpret_cast<std::uint32_t*>(workspace_start)) ==
         loader::Verdict::ok;
}
