// The sample kernel's main routine: reports the boot arguments and a CRC-32 of
// its own image on the console UART. Output format: see image.h.
#include <cstdint>

#include "sample/image.h"

extern "C" const std::uint32_t image_length;

namespace {

using std::uint32_t;

volatile uint32_t& mmio(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

// The UART is polled before each store, so the holding register is free, and
// after it, so the byte has left before the next one or the halt.
void wait_transmit_empty() {
  while ((mmio(sample::uart_lsr) & sample::uart_lsr_thre) == 0) {
  }
}

void put_byte(uint32_t byte) {
  wait_transmit_empty();
  mmio(sample::uart_thr) = byte;
  wait_transmit_empty();
}

void put_char(char c) {
  put_byte(static_cast<unsigned char>(c));
  if (c == '\n') put_byte('\r');
}

void put_string(const char* s) {
  while (*s != '\0') put_char(*s++);
}

void put_hex(uint32_t value) {
  for (int shift = 28; shift >= 0; shift -= 4) {
    put_char("0123456789abcdef"[(value >> shift) & 0xf]);
  }
}

void put_decimal(uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) put_char(digits[--n]);
}

// Zero-initialised data is placed below the image by the linker script and is
// never cleared: the table is filled completely before it is read.
uint32_t crc_table[256];

void build_crc_table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) ? (c >> 1) ^ sample::crc32_polynomial : c >> 1;
    }
    crc_table[i] = c;
  }
}

uint32_t crc_step(uint32_t crc, uint32_t byte) {
  return crc_table[(crc ^ byte) & 0xff] ^ (crc >> 8);
}

// Whole words first: one load per four bytes keeps a 16 MB image at about
// eight instructions a byte. The image starts word-aligned; the data are
// big-endian, so the first byte is the word's top byte.
uint32_t crc32(uint32_t address, uint32_t length) {
  uint32_t crc = 0xffffffffu;
  const uint32_t* word = reinterpret_cast<const uint32_t*>(address);
  const uint32_t* const words_end = word + length / 4;
  while (word != words_end) {
    const uint32_t w = *word++;
    crc = crc_step(crc, w >> 24);
    crc = crc_step(crc, w >> 16);
    crc = crc_step(crc, w >> 8);
    crc = crc_step(crc, w);
  }
  const unsigned char* byte = reinterpret_cast<const unsigned char*>(words_end);
  for (uint32_t i = 0; i < length % 4; ++i) crc = crc_step(crc, byte[i]);
  return crc ^ 0xffffffffu;
}

}  // namespace

extern "C" void sample_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  put_string("sample kernel: a0=");
  put_hex(a0);
  put_string(" a1=");
  put_hex(a1);
  put_string(" a2=");
  put_hex(a2);
  put_string(" a3=");
  put_hex(a3);
  put_char('\n');

  build_crc_table();
  const uint32_t length = *static_cast<const volatile uint32_t*>(&image_length);
  const uint32_t crc = crc32(sample::load_address, length);
  put_string("sample kernel: crc32 ");
  put_hex(crc);
  put_string(" over ");
  put_decimal(length);
  put_string(" bytes\n");
}
