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

include(${CMAKE_CURRENT_LIST_DIR}/target-flags.cmake)
list(JOIN QUORVEL_TARGET_C_FLAGS " " CMAKE_C_FLAGS_INIT)
list(JOIN QUORVEL_TARGET_CXX_FLAGS " " CMAKE_CXX_FLAGS_INIT)
list(JOIN QUORVEL_TARGET_ASM_FLAGS " " CMAKE_ASM_FLAGS_INIT)
list(JOIN QUORVEL_TARGET_LINK_FLAGS " " CMAKE_EXE_LINKER_FLAGS_INIT)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
