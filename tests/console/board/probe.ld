/* The format engine's probe as one loadable segment at 0x80100000: entry
 * first, then code, constants and the few buffers it fills before use. The
 * addresses are those of probe.h. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(probe_start)

SECTIONS
{
  . = 0x80100000;
  .text : SUBALIGN(4)
  {
    KEEP(*(.text.probe_start))
    *(.text .text.*)
    *(.rodata .rodata.* .strings.*)
    *(.data .data.* .bss .bss.* COMMON)
    . = ALIGN(4);
  }
  probe_stack_top = 0x80100000;

  /DISCARD/ :
  {
    *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes)
    *(.note .note.*) *(.mdebug.*) *(.eh_frame)
  }
}

ASSERT(probe_start == 0x80100000, "the probe must start at its load address")
ASSERT(probe_done == 0x80100010, "probe_done must be where probe.h says")
