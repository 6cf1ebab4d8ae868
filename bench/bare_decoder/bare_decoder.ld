/* One output section from 0x81800000: the entry first, then code and
 * constants. The program keeps no data of its own. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0x81800000;
  .text : SUBALIGN(4)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.rodata .rodata.* .rdata .rdata.*)
    . = ALIGN(4);
  }
  .unexpected (NOLOAD) : { *(.data .data.* .sdata .sdata.* .sbss .sbss.* .bss .bss.* COMMON) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note .note.*) *(.eh_frame) }
}
ASSERT(SIZEOF(.unexpected) == 0, "the bare decoder keeps no data")
