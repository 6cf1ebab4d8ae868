// Entry of the format engine's probe (probe.h): the stack below the image,
// then one call with the boot firmware's a0, then a spin that the board sees
// as a halt. Delay slots are indented by one space.
	.set	noreorder

	.section .text.probe_start, "ax", @progbits
	.align	2
	.globl	probe_start
	.type	probe_start, @function
probe_start:
	la	$sp, probe_stack_top - 16
	jal	probe_main
	 nop
	.globl	probe_done
probe_done:
	b	probe_done
	 nop
	.size	probe_start, . - probe_start
