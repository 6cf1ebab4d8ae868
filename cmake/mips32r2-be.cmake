# Cross toolchain for bare-metal big-endian MIPS32 release 2 (Debian's
# mips-linux-gnu cross compiler, used without its C library).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(CMAKE_ASM_COMPILER mips-linux-gnu-gcc)
set(CMAKE_AR mips-linux-gnu-ar)
set(CMAKE_RANLIB mips-linux-gnu-ranlib)
set(CMAKE_OBJCOPY mips-linux-gnu-objcopy)
set(CMAKE_LINKER mips-linux-gnu-ld)

# No C library to link a test executable against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Without -mno-abicalls -fno-pic the Debian cross compiler emits PIC code that
# goes through gp; -G0 keeps small data out of the gp-relative sections.
set(QUORVEL_TARGET_FLAGS
  "-march=mips32r2 -EB -mno-abicalls -fno-pic -G0 -ffreestanding -nostdlib -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${QUORVEL_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUORVEL_TARGET_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "-march=mips32r2 -EB -mno-abicalls -fno-pic -G0")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
