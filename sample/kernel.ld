/* The sample kernel as one flat image at the kernel load address: the entry
   block of start.S first, then code, read-only data and (never written) data;
   the ABI records the toolchain adds would land in front of it, so they go.
   Zero-initialised data goes below the image, where the CRC does not look. */
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
  . = 0x80060000;
  .text : {
    KEEP(*(.text.head))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(4);
  }
  image_end = .;
  /* The whole image's length, for the length word at offset 0x408. */
  image_bytes = image_end - _start;

  .bss 0x80050000 (NOLOAD) : {
    *(.bss .bss.* .sbss .sbss.* COMMON)
  }
  bss_end = .;

  ASSERT(_start == 0x80060000, "sample kernel: image must start at the load address")
  ASSERT(image_length == 0x80060408, "sample kernel: length word must be at offset 0x408")
  ASSERT(bss_end <= 0x8005f000, "sample kernel: data below the image runs into the stack")

  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.comment) *(.note .note.*) *(.pdr) *(.eh_frame) *(.gnu.attributes) }
}
