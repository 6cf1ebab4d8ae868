/*
 * Keeps the UART accesses and halts of host tests in one Recorder, which the platform calls fill
 * and the host functions read back. It lives as long as the process, so a test calls reset first
 * or sees what earlier ones left.
 */
#include "platform/platform.h"

namespace platform {
namespace {

struct Recorder {
  std::vector<host::UartAccess> uart;
  unsigned busy_reads = 0;
  unsigned halts = 0;
};

Recorder& recorder() {
  static Recorder r;
  return r;
}

}  // namespace

std::uint32_t uart_line_status() {
  Recorder& r = recorder();
  std::uint32_t status = 0x40;  // transmitter empty bit of a 16550, never the one we wait on
  if (r.busy_reads > 0) {
    --r.busy_reads;
  } else {
    status |= uart_lsr_thre;
  }
  r.uart.push_back({host::UartAccess::Kind::read_line_status, status});
  return status;
}

void uart_transmit(std::uint32_t word) {
  recorder().uart.push_back({host::UartAccess::Kind::write_transmit, word});
}

void halt() {
  ++recorder().halts;
  // The count goes up before the throw, so halt_count is right once the exception is caught.
  throw host::Halted{};
}

namespace host {

void reset(unsigned busy_reads) {
  Recorder& r = recorder();
  r.uart.clear();
  r.busy_reads = busy_reads;
  r.halts = 0;
}

const std::vector<UartAccess>& uart_log() { return recorder().uart; }

std::string uart_bytes() {
  std::string bytes;
  for (const UartAccess& a : recorder().uart) {
    if (a.kind == UartAccess::Kind::write_transmit) bytes.push_back(static_cast<char>(a.value & 0xFF));
  }
  return bytes;
}

unsigned halt_count() { return recorder().halts; }

}  // namespace host
}  // namespace platform
