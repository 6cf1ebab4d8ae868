// boot_kernel: the frame and the hand-off around the C++ boot sequence.
//
// A C++ function cannot promise what the kernel needs: a0..a3 exactly as the
// boot firmware passed them, s0..s7, fp and ra as they were at entry, sp back
// at stack_top - 16 and a plain jump through t9. So the registers are held
// here, the sequence runs in C++ and returns the entry address (or never
// returns), and these few instructions restore everything and jump.

#define FRAME 72          // 16 bytes of argument area for the callee, 14 saved words
#define SAVE_A0 16
#define SAVE_S0 32
#define SAVE_FP 64
#define SAVE_RA 68

	.set	noreorder

	.section .text.boot_kernel, "ax", @progbits
	.align	2
	.globl	boot_kernel
	.type	boot_kernel, @function
	.ent	boot_kernel
boot_kernel:
	addiu	$sp, $sp, -FRAME
	sw	$a0, SAVE_A0 + 0($sp)
	sw	$a1, SAVE_A0 + 4($sp)
	sw	$a2, SAVE_A0 + 8($sp)
	sw	$a3, SAVE_A0 + 12($sp)
	sw	$s0, SAVE_S0 + 0($sp)
	sw	$s1, SAVE_S0 + 4($sp)
	sw	$s2, SAVE_S0 + 8($sp)
	sw	$s3, SAVE_S0 + 12($sp)
	sw	$s4, SAVE_S0 + 16($sp)
	sw	$s5, SAVE_S0 + 20($sp)
	sw	$s6, SAVE_S0 + 24($sp)
	sw	$s7, SAVE_S0 + 28($sp)
	sw	$fp, SAVE_FP($sp)
	// Stored before the call: the link of jal is already in ra in its delay slot.
	sw	$ra, SAVE_RA($sp)
	jal	boot_sequence
	nop

	// The entry address is taken before any register is restored.
	move	$t9, $v0
	lw	$a0, SAVE_A0 + 0($sp)
	lw	$a1, SAVE_A0 + 4($sp)
	lw	$a2, SAVE_A0 + 8($sp)
	lw	$a3, SAVE_A0 + 12($sp)
	lw	$s0, SAVE_S0 + 0($sp)
	lw	$s1, SAVE_S0 + 4($sp)
	lw	$s2, SAVE_S0 + 8($sp)
	lw	$s3, SAVE_S0 + 12($sp)
	lw	$s4, SAVE_S0 + 16($sp)
	lw	$s5, SAVE_S0 + 20($sp)
	lw	$s6, SAVE_S0 + 24($sp)
	lw	$s7, SAVE_S0 + 28($sp)
	lw	$fp, SAVE_FP($sp)
	lw	$ra, SAVE_RA($sp)
	addiu	$sp, $sp, FRAME
	// A jump, not a call: ra keeps what startup left in it.
	jr	$t9
	nop
	.end	boot_kernel
	.size	boot_kernel, . - boot_kernel
