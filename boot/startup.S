// startup: the block's first byte, where the boot firmware jumps.
//
// It runs before there is a stack and, as a rule, not where the block is
// linked: the firmware places the block at kernel_load_address while every
// absolute address in the code belongs to link_address. It sets coprocessor 0
// to a known state, finds its run address, moves the block to link_address,
// makes the copy visible to instruction fetch, clears the zero-initialised
// data, sets the stack and jumps to boot_kernel at its link address.
//
// Only at, t0..t3, ra and sp are written: a0..a3 carry the firmware's boot
// arguments through to boot_kernel, and every other register passes untouched.
//
// Branch delay slots are indented by one space; a comment marks those that do
// work.

#define CP0_WATCHLO $18
#define CP0_WATCHHI $19
#define CP0_CAUSE $13
#define CP0_STATUS $12
#define CP0_CONFIG $16
#define CP0_COUNT $9
#define CP0_COMPARE $11

#define STATUS_CU0 0x10000000
#define STATUS_LOW_FIVE 0x1f      // KSU, ERL, EXL, IE
#define CONFIG_K0_MASK 7
#define CONFIG_K0_CACHED 3        // cacheable, non-coherent, write-back

#define CACHE_LINE 32
#define HIT_WRITEBACK_INV_D 0x15
#define HIT_INVALIDATE_I 0x10

	.set	noreorder
	.set	noat

	.section .text.startup, "ax", @progbits
	.align	2
	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	// No watchpoint, no software interrupt request, no deferred watch.
	mtc0	$zero, CP0_WATCHLO, 0
	mtc0	$zero, CP0_WATCHHI, 0
	mtc0	$zero, CP0_CAUSE, 0

	// CU0 on; kernel mode, normal level, interrupts off, whatever the firmware
	// left: setting the five low bits first lets one XOR clear all of them.
	mfc0	$t0, CP0_STATUS, 0
	li	$t1, STATUS_CU0 | STATUS_LOW_FIVE
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_LOW_FIVE
	mtc0	$t0, CP0_STATUS, 0
	ehb

	// kseg0 cacheable write-back; the other Config bits are the firmware's.
	mfc0	$t0, CP0_CONFIG, 0
	li	$t1, ~CONFIG_K0_MASK
	and	$t0, $t0, $t1
	ori	$t0, $t0, CONFIG_K0_CACHED
	mtc0	$t0, CP0_CONFIG, 0
	nop

	// Restart the cycle counter and drop any pending timer interrupt. The one
	// barrier covers the Config, Count and Compare writes.
	mtc0	$zero, CP0_COUNT, 0
	mtc0	$zero, CP0_COMPARE, 0
	ehb

	// The run address: ra gets where the label really is; t0 holds where the link
	// put it. Their difference is the relocation offset.
	la	$t0, .Lhere
	bal	.Lhere
	 nop
.Lhere:
	subu	$t1, $ra, $t0
	beq	$t1, $zero, .Lclear_bss
	 nop

	// Ascending word copy from the run address to link_address, up to
	// bss_start. Both ranges lie in kseg0, in the upper half of the address
	// space, where a signed compare orders them like unsigned addresses.
	la	$t2, link_address
	addu	$t0, $t2, $t1
	la	$t3, bss_start
.Lcopy_word:
	lw	$at, 0($t0)
	addiu	$t0, $t0, 4
	sw	$at, 0($t2)
	addiu	$t2, $t2, 4
	slt	$at, $t2, $t3
	bne	$at, $zero, .Lcopy_word
	 nop

	// The copy went through the data cache: write it back to memory and drop
	// any instruction-cache copy of those lines before fetching from them.
	// bss_start is line aligned, so the last copied line is treated.
	la	$t2, link_address
	li	$at, -CACHE_LINE
	and	$t2, $t2, $at
	and	$t3, $t3, $at
.Lnext_line:
	beq	$t2, $t3, .Llines_done
	 nop
	cache	HIT_WRITEBACK_INV_D, 0($t2)
	cache	HIT_INVALIDATE_I, 0($t2)
	b	.Lnext_line
	 addiu	$t2, $t2, CACHE_LINE		// delay slot: on to the next line
.Llines_done:
	sync

.Lclear_bss:
	la	$t0, bss_start
	la	$t1, bss_end
.Lclear_word:
	beq	$t0, $t1, .Lbss_clear
	 nop
	sw	$zero, 0($t0)
	b	.Lclear_word
	 addiu	$t0, $t0, 4			// delay slot: on to the next word
.Lbss_clear:

	la	$sp, stack_top
	addiu	$sp, $sp, -16

	// An absolute jump through a register: on the copy path control leaves the
	// loaded block for the copy at link_address here.
	la	$t0, boot_kernel
	jr	$t0
	 nop
	.end	startup
	.size	startup, . - startup
