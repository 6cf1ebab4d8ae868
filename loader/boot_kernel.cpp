#include "loader/boot_kernel.h"

#include "boot/layout.h"
#include "console/console.h"
#include "loader/decode.h"
#include "loader/payload.h"
#include "loader/state.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t line_mask = ~(platform::cache_line_bytes - 1);

[[noreturn]] void system_halted() {
  console_printf("\nSystem halted!\n");
  platform::halt();
}

}  // namespace

extern "C" void make_image_fetchable(std::uint32_t address, std::uint32_t size) {
  // A size of 0 has no last byte, and past the room the lines would run into
  // the loader itself: neither is an image this layout can hold.
  if (size == 0) return;
  if (size > layout::kernel_room) size = layout::kernel_room;
  const std::uint32_t last = (address + size - 1) & line_mask;
  for (std::uint32_t line = address & line_mask;; line += platform::cache_line_bytes) {
    platform::dcache_writeback_invalidate_line(line);
    platform::icache_invalidate_line(line);
    if (line == last) break;
  }
}

extern "C" std::uint32_t boot_sequence() {
  console_printf("\n\nQuorvel kernel loader for AR7XXX/AR9XXX\n");
  console_printf("Written by the quorvel developers; quorvel boots compressed kernels.\n");

  kernel_load_address = layout::kernel_load_address;

  init_payload_cursor();
  if (!read_payload_header()) {
    console_printf("Incorrect LZMA stream properties!\n");
    system_halted();
  }

  console_printf("Decompressing kernel... ");
  if (!decode_payload()) {
    console_printf("failed, ");
    console_printf("data error!\n");
    system_halted();
  }
  console_printf("done!\n");

  // The decoded image went through the data cache; the kernel is fetched
  // through the instruction cache. No barrier is needed before the jump.
  const std::uint32_t entry = kernel_load_address;
  make_image_fetchable(entry, kernel_image_size);

  console_printf("Starting kernel at %08x...\n\n", entry);
  return entry;
}
