# Target build of boot/: startup joins the loader archive; the linker script
# goes next to the archive for the link step.
target_sources(quorvel_loader PRIVATE ${CMAKE_SOURCE_DIR}/boot/startup.S ${CMAKE_SOURCE_DIR}/boot/memory.cpp)
add_custom_command(TARGET quorvel_loader POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/boot/loader.ld ${QUORVEL_TARGET_OUT}/loader.ld)
