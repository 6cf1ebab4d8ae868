# The flags of everything built for the board: the loader, the sample kernel
# and the benchmarks' board programs. Read by the toolchain file; nothing else
# states them.
#
# Without -mno-abicalls -fno-pic the Debian cross compiler emits PIC code that
# goes through gp; -G0 keeps small data out of the gp-relative sections. There
# is no C library: -ffreestanding, no exceptions, RTTI or guarded statics.
# Every division divides by a constant, so no trap instruction guards it
# against zero (-mno-check-zero-division).
set(QUORVEL_TARGET_ARCH_FLAGS -march=mips32r2 -EB -mno-abicalls -fno-pic -G0)
set(QUORVEL_TARGET_C_FLAGS ${QUORVEL_TARGET_ARCH_FLAGS}
  -mno-check-zero-division -ffreestanding -nostdlib -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections)
set(QUORVEL_TARGET_CXX_FLAGS ${QUORVEL_TARGET_C_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics)
set(QUORVEL_TARGET_ASM_FLAGS ${QUORVEL_TARGET_ARCH_FLAGS})
# Programs linked by the build (not the loader, which quorvel-image links):
# static, no start files, no build-id note in front of the code.
set(QUORVEL_TARGET_LINK_FLAGS -nostdlib -static -no-pie -Wl,--build-id=none)
