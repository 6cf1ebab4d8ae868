/* Entry of the sample kernel. The image starts with 0x400 zero bytes (nops),
   then the jump to the entry code and the length word, which the linker fills
   in (image_bytes, kernel.ld); the layout is fixed, see image.h. Nothing may
   use the stack before sp is set: the stack the boot loader used is not the
   kernel's to keep. Delay slots are indented by one space. */
	.section .text.head, "ax"
	.set noreorder
	.set nomacro

	.globl _start
_start:
	.space 0x400

	j	entry
	 nop

	.globl image_length
	.type image_length, @object
image_length:
	.word	image_bytes

entry:
	/* sp = 0x8005fff0, just below the image; a0..a3 pass straight through
	   to sample_main, whose 16-byte argument area lies above sp. */
	lui	$sp, 0x8006
	addiu	$sp, $sp, -16
	jal	sample_main
	 nop
halt:
	b	halt
	 nop
