# Target build of sample/: the bundled sample kernel, a flat image linked at
# the kernel load address. Not part of the loader archive.
add_executable(quorvel_sample_kernel
  ${CMAKE_SOURCE_DIR}/sample/start.S
  ${CMAKE_SOURCE_DIR}/sample/main.cpp)
target_include_directories(quorvel_sample_kernel PRIVATE ${CMAKE_SOURCE_DIR})
# Its own optimisation, not the loader's: the CRC loop over a 16 MB image is
# worth inlining. Loops that look like memset/memcpy must stay loops: there is
# no C library.
target_compile_options(quorvel_sample_kernel PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-O2 -fno-tree-loop-distribute-patterns>)
target_link_options(quorvel_sample_kernel PRIVATE
  -nostdlib -static -no-pie -Wl,--build-id=none
  -T ${CMAKE_SOURCE_DIR}/sample/kernel.ld)
set_target_properties(quorvel_sample_kernel PROPERTIES
  OUTPUT_NAME sample-kernel.elf
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/sample/kernel.ld)

set(QUORVEL_SAMPLE_BIN ${CMAKE_CURRENT_BINARY_DIR}/sample-kernel.bin)
add_custom_command(TARGET quorvel_sample_kernel POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary -j .text $<TARGET_FILE:quorvel_sample_kernel> ${QUORVEL_SAMPLE_BIN}
  COMMAND ${CMAKE_COMMAND} -E copy ${QUORVEL_SAMPLE_BIN} ${QUORVEL_TARGET_OUT}/sample-kernel.bin
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quorvel_sample_kernel> ${QUORVEL_TARGET_OUT}/sample-kernel.elf
  VERBATIM)
