// boot_kernel: the frame and the hand-off around the C++ boot sequence.
//
// A C++ function cannot promise what the kernel needs: a0..a3 exactly as the
// boot firmware passed them, s0..s7, fp and ra as they were at entry, sp back
// at stack_top - 16 and a plain jump through t9. So the registers are held
// here, the sequence runs in C++ and returns the entry address (or never
// returns), and these few instructions restore everything and jump.

#define FRAME 72          // 16 bytes of argument area for the callee, 14 saved words

	.set	noreorder

// One list of the held registers and their slots, for the saves and the
// restores alike: \op is sw or lw.
	.macro	held_registers op
	\op	$a0, 16($sp)
	\op	$a1, 20($sp)
	\op	$a2, 24($sp)
	\op	$a3, 28($sp)
	\op	$s0, 32($sp)
	\op	$s1, 36($sp)
	\op	$s2, 40($sp)
	\op	$s3, 44($sp)
	\op	$s4, 48($sp)
	\op	$s5, 52($sp)
	\op	$s6, 56($sp)
	\op	$s7, 60($sp)
	\op	$fp, 64($sp)
	\op	$ra, 68($sp)
	.endm

	.section .text.boot_kernel, "ax", @progbits
	.align	2
	.globl	boot_kernel
	.type	boot_kernel, @function
	.ent	boot_kernel
boot_kernel:
	addiu	$sp, $sp, -FRAME
	// ra among them, stored before the call: jal sets it in its delay slot.
	held_registers sw
	jal	boot_sequence
	nop

	// The entry address is taken before any register is restored.
	move	$t9, $v0
	held_registers lw
	addiu	$sp, $sp, FRAME
	// A jump, not a call: ra keeps what startup left in it.
	jr	$t9
	nop
	.end	boot_kernel
	.size	boot_kernel, . - boot_kernel
