#pragma once
// The JSON report of a run, as quorvel-boot --report writes it.
#include <string>

#include "sim/board.h"

namespace sim {

// Keys: outcome, kernel_run (with --run-kernel: how the kernel's run ended,
// else null), fault (string or null), fault_address, stop_pc, console,
// registers (at kernel entry, or null), stop_registers, cp0_writes
// [{register, select, value}], cp0_reads, cache_ops {d_wbinv, i_inv, sync,
// other, first_line, last_line}, uart_accesses, instructions, stack_low_water
// (or null). Numbers that are addresses or register values are "0x%08x"
// strings. The console string holds each byte as one code point (bytes
// 0x00..0xFF), escaped as JSON requires.
std::string report_json(const Result& result);

std::string json_escape_bytes(const std::string& bytes);

}  // namespace sim
