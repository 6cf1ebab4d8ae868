#pragma once
// Host backend of platform.h: recording doubles for host tests. The UART
// double keeps every access in order and can report the holding register busy
// for a number of line-status reads; halt() throws platform::host::Halted so
// that a test regains control where the board would spin. The cache
// operations have no double: the only code that uses them, boot_kernel, is
// tested on the emulated board, whose cache model sees every line.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

std::uint32_t uart_line_status();
void uart_transmit(std::uint32_t word);
[[noreturn]] void halt();

namespace host {

struct UartAccess {
  enum class Kind { read_line_status, write_transmit };
  Kind kind;
  std::uint32_t value;  // the word read or written
  bool operator==(const UartAccess&) const = default;
};

// Thrown by halt(): the loader's final stop, made observable.
struct Halted {};

// Clears every record; the next `busy_reads` line-status reads show the
// holding register busy.
void reset(unsigned busy_reads = 0);

const std::vector<UartAccess>& uart_log();
// Bits 0..7 of every word written to the transmit holding register, in order.
std::string uart_bytes();
unsigned halt_count();

}  // namespace host
}  // namespace platform
