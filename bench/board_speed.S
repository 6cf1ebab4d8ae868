# Writes 16 MiB of code at the kernel load address (straight-line adds ending
# in a halt loop), writes it back and invalidates it line by line, and runs it.
  .set noreorder
  .text
  .globl _start
_start:
  li $t0, 0x80060000
  li $t1, 0x81060000 - 8
  li $t2, 0x24420001          # addiu $v0, $v0, 1
fill:
  sw $t2, 0($t0)
  addiu $t0, $t0, 4
  bne $t0, $t1, fill
  nop
  li $t3, 0x1000ffff          # b .
  sw $t3, 0($t0)
  sw $zero, 4($t0)
  li $t0, 0x80060000
  li $t1, 0x81060000
clean:
  cache 0x15, 0($t0)
  cache 0x10, 0($t0)
  addiu $t0, $t0, 32
  bne $t0, $t1, clean
  nop
  sync
  li $t9, 0x80060000
  jr $t9
  nop
