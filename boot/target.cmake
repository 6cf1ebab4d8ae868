# Target build of boot/: startup joins the loader archive; the linker script
# goes next to the archive for the link step, copied again whenever it changes.
target_sources(quorvel_loader PRIVATE ${CMAKE_SOURCE_DIR}/boot/startup.S ${CMAKE_SOURCE_DIR}/boot/memory.cpp)
add_custom_command(OUTPUT ${QUORVEL_TARGET_OUT}/loader.ld
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/boot/loader.ld ${QUORVEL_TARGET_OUT}/loader.ld
  DEPENDS ${CMAKE_SOURCE_DIR}/boot/loader.ld
  VERBATIM)
add_custom_target(quorvel_loader_script ALL DEPENDS ${QUORVEL_TARGET_OUT}/loader.ld)
