#pragma once
// The JSON report of a run, as quorvel-boot --report writes it.
#include <string>

#include "sim/board.h"

namespace sim {

// Keys: outcome, kernel_run (with --run-kernel: how the kernel's run ended,
// else null), fault (string or null), hang (the fault is the instruction
// budget running out), fault_address, stop_pc, console, registers (at kernel
// entry, or null), stop_registers, cp0_writes [{register, select, value, pc}],
// cp0_reads, cache_ops {d_wbinv, i_inv, sync, other, first_line, last_line},
// uart_accesses, instructions, loader_instructions, kernel_instructions,
// stack_low_water (or null), dropped {console_bytes, uart_accesses,
// cp0_writes, cp0_reads, cache_ops} (events counted but not kept). Numbers
// that are addresses or register values are "0x%08x" strings.
//
// The console string holds each byte as one code point, U+0000 to U+00FF
// (Latin-1), so that any byte sequence gives valid JSON; the text is written
// in ASCII, bytes from 0x80 up as \u0080 to \u00ff. console_bytes() turns the
// parsed string (UTF-8) back into the bytes.
std::string report_json(const Result& result);

// The console's bytes from the report's console string as a JSON parser
// gives it (UTF-8 of code points up to U+00FF); throws std::invalid_argument
// on anything else.
std::string console_bytes(const std::string& utf8);

}  // namespace sim
