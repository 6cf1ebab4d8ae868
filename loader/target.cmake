# Target build of loader/: added to the loader archive.
target_sources(quorvel_loader PRIVATE
  ${CMAKE_SOURCE_DIR}/loader/state.cpp
  ${CMAKE_SOURCE_DIR}/loader/payload.cpp
  ${CMAKE_SOURCE_DIR}/loader/decode_core.cpp
  ${CMAKE_SOURCE_DIR}/loader/decode_payload_at.cpp
  ${CMAKE_SOURCE_DIR}/loader/decode.cpp)
target_sources(quorvel_loader PRIVATE ${CMAKE_SOURCE_DIR}/loader/boot_kernel.S ${CMAKE_SOURCE_DIR}/loader/boot_kernel.cpp)
