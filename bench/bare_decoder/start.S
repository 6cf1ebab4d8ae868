# The bare decoder's entry: a stack, one call, then a branch to itself that
# the board takes as the halt. The firmware's a0..a3 carry the stream's
# address and length, the output address and the probability array.
	.set	noreorder
	.section .text.start, "ax", @progbits
	.globl	_start
_start:
	lui	$sp, %hi(0x83800000)
	jal	bare_decode
	addiu	$sp, $sp, -16
1:	b	1b
	nop
