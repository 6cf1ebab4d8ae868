/* The block: startup at its first byte, the other routines, the strings
 * area, then the payload stream, all linked at link_address. Above it, on
 * the next cache-line boundary, the eight words of zero-initialised data,
 * then the 8 KiB stack and the decoder's workspace, which the block does not
 * contain.
 *
 * The payload stream comes in as a raw binary input file named
 * payload.lzma (ld -b binary), whose one section is .data. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)
EXTERN(startup boot_kernel)

link_address = 0x81800000;

SECTIONS
{
  . = link_address;

  /* Code. Every input keeps no more than word alignment, so that no padding
   * appears between routines (the assembler gives empty .text sections 16).
   * Constant tables, if the compiler makes any, stay with the code; only
   * strings go to the strings area. */
  .text : SUBALIGN(4)
  {
    KEEP(*(.text.startup))
    *(.text .text.*)
    INPUT_SECTION_FLAGS(!SHF_STRINGS) *(.rodata .rodata.* .rdata .rdata.*)
    . = ALIGN(4);
  }

  /* The strings area: each distinct string once, on a 4-byte boundary, NUL
   * and zero bytes up to the next one. The format engine's two strings come
   * first, from sections it names itself (the empty string, then its fatal
   * message), then the merged literals of everyone else. */
  strings_start = .;
  .strings.lp_Print : SUBALIGN(4)
  {
    KEEP(*(.strings.lp_Print.end))
    . = ALIGN(4);
    KEEP(*(.strings.lp_Print.fatal))
    . = ALIGN(4);
  }
  .strings : SUBALIGN(4)
  {
    INPUT_SECTION_FLAGS(SHF_STRINGS) *(.rodata .rodata.* .rdata .rdata.*)
    . = ALIGN(4);
  }
  strings_end = .;

  /* The payload stream's bytes, unchanged: the block ends with its last byte. */
  .payload :
  {
    payload_start = .;
    KEEP(*payload.lzma(.data))
    payload_end = .;
  }

  /* One cache line past the block, so that the copy is whole lines. */
  . = ALIGN(32);
  bss_start = .;
  .bss (NOLOAD) :
  {
    KEEP(*(.bss.payload_cursor))
    KEEP(*(.bss.decoder_state))
    KEEP(*(.bss.kernel_image_size))
    KEEP(*(.bss.kernel_load_address))
  }
  bss_end = .;
  stack_top = bss_end + 0x2000;
  workspace_start = stack_top;

  /* Nothing else may need memory: the loader keeps only the eight words. */
  .unexpected (NOLOAD) :
  {
    *(.data .data.* .sdata .sdata.* .sbss .sbss.* .bss .bss.* COMMON .scommon .lit4 .lit8 .got .got.*)
  }

  /DISCARD/ :
  {
    *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes)
    *(.note .note.*) *(.mdebug.*) *(.eh_frame) *(.gcc_except_table)
  }
}

ASSERT(startup == link_address, "startup must be the block's first byte")
ASSERT(SIZEOF(.unexpected) == 0, "the loader may keep no data besides its eight words")
ASSERT(bss_start % 32 == 0 && bss_start >= payload_end && bss_start - payload_end < 32,
       "bss_start must be the first cache-line boundary at or above payload_end")
ASSERT(bss_end - bss_start == 32, "the zero-initialised data are eight words")
ASSERT(payload_cursor == bss_start && decoder_state == bss_start + 8
       && kernel_image_size == bss_start + 24 && kernel_load_address == bss_start + 28,
       "the eight words are payload_cursor, decoder_state, kernel_image_size, kernel_load_address")
ASSERT(bss_start - link_address <= link_address - 0x80060000,
       "the block must fit below link_address when loaded at 0x80060000")
