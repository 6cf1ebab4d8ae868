# Target build of tests/console/: the format engine's probe, a small program
# for the board linked with the loader's own console objects.
set(probe_dir ${CMAKE_SOURCE_DIR}/tests/console/board)
add_executable(quorvel_format_probe ${probe_dir}/probe_start.S ${probe_dir}/format_probe.cpp)
target_link_libraries(quorvel_format_probe PRIVATE quorvel_loader)
target_link_options(quorvel_format_probe PRIVATE
  -nostdlib -static -no-pie -Wl,--build-id=none -Wl,--gc-sections -T ${probe_dir}/probe.ld)
set_target_properties(quorvel_format_probe PROPERTIES
  OUTPUT_NAME format-probe.elf
  LINK_DEPENDS ${probe_dir}/probe.ld)
add_custom_command(TARGET quorvel_format_probe POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quorvel_format_probe> ${QUORVEL_TARGET_OUT}/format-probe.elf
  VERBATIM)
