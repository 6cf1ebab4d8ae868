# Drives the cross build of this tree as an external project. Its outputs are
# copied into QUORVEL_TARGET_OUT by the target build itself (see
# target-build.cmake); host targets that need them depend on quorvel_target.
include(ExternalProject)

set(QUORVEL_LOADER_OPT "-Os" CACHE STRING "Optimisation flag for the loader's target code")

ExternalProject_Add(quorvel_target
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/target
  CMAKE_ARGS
    -DQUORVEL_TARGET=ON
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mips32r2-be.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DQUORVEL_TARGET_OUT=${QUORVEL_TARGET_OUT}
    -DQUORVEL_LOADER_OPT=${QUORVEL_LOADER_OPT}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON
)

# The cross tools, for host code and tests that call them at run time.
find_program(QUORVEL_CROSS_LD mips-linux-gnu-ld REQUIRED)
find_program(QUORVEL_CROSS_OBJCOPY mips-linux-gnu-objcopy REQUIRED)
find_program(QUORVEL_CROSS_OBJDUMP mips-linux-gnu-objdump REQUIRED)
find_program(QUORVEL_CROSS_NM mips-linux-gnu-nm REQUIRED)
