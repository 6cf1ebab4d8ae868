#include "loader/state.h"

// Each variable in its own section, so that the linker script can lay the
// eight words out in their fixed order whatever the compiler's order is.
extern "C" {
__attribute__((section(".bss.payload_cursor"))) PayloadCursor payload_cursor;
__attribute__((section(".bss.decoder_state"))) DecoderState decoder_state;
__attribute__((section(".bss.kernel_image_size"))) std::uint32_t kernel_image_size;
__attribute__((section(".bss.kernel_load_address"))) std::uint32_t kernel_load_address;
}
