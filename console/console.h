#pragma once
// The console chain: console_printf -> lp_Print -> format_number / console_write
// -> uart_put_char -> the UART's transmit holding register. Output only.
#include <cstdarg>
#include <cstdint>

extern "C" {

// Sends one character by polling the line status before and after the store.
void uart_put_char(std::int32_t character);

// Sends `length` bytes from `buffer`, a CR after every LF. A one-byte buffer
// holding NUL and a length of 0 or less send nothing. `first` is unused.
void console_write(std::int32_t first, const char* buffer, std::int32_t length);

// Formats `value` into `buffer` and returns the field length (at least 1).
std::int32_t format_number(char* buffer, std::uint32_t value, std::uint32_t base, std::int32_t negative,
                           std::int32_t width, std::int32_t left_adjust, char fill, std::int32_t upper_case);

// The format engine; halts with "fatal error in lp_Print!" on an over-long piece.
void lp_Print(const char* format, va_list arguments);

void console_printf(const char* format, ...);

}  // extern "C"
