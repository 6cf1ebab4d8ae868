# Drives the cross build of this tree as an external project. Its install
# rules put what the host side consumes into QUORVEL_TARGET_OUT; host targets
# that need those files depend on quorvel_target.
include(ExternalProject)

set(QUORVEL_LOADER_OPT "-Os" CACHE STRING "Optimisation flag for the loader's target code")
set(QUORVEL_TARGET_OUT ${PROJECT_BINARY_DIR}/target-out)

ExternalProject_Add(quorvel_target
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/target
  INSTALL_DIR ${QUORVEL_TARGET_OUT}
  CMAKE_ARGS
    -DQUORVEL_TARGET=ON
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mips32r2-be.cmake
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_MESSAGE=LAZY
    -DQUORVEL_LZMA_SDK_DIR=${QUORVEL_LZMA_SDK_DIR}
    -DQUORVEL_LOADER_OPT=${QUORVEL_LOADER_OPT}
    -DQUORVEL_WERROR=${QUORVEL_WERROR}
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON
  USES_TERMINAL_INSTALL ON
)
