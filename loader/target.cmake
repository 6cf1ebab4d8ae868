# Target build of loader/: added to the loader archive.
set(QUORVEL_LZMA_SDK_DIR /usr/include/lzma)
target_sources(quorvel_loader PRIVATE
  ${CMAKE_SOURCE_DIR}/loader/state.cpp
  ${CMAKE_SOURCE_DIR}/loader/payload.cpp
  ${CMAKE_SOURCE_DIR}/loader/decode_core.cpp
  ${CMAKE_SOURCE_DIR}/loader/decode_payload_at.cpp
  ${CMAKE_SOURCE_DIR}/loader/decode.cpp
  ${QUORVEL_LZMA_SDK_DIR}/LzmaDec.c)
target_compile_definitions(quorvel_loader PRIVATE _LZMA_PROB32)
target_include_directories(quorvel_loader SYSTEM PRIVATE ${QUORVEL_LZMA_SDK_DIR})
target_sources(quorvel_loader PRIVATE ${CMAKE_SOURCE_DIR}/loader/boot_kernel.S ${CMAKE_SOURCE_DIR}/loader/boot_kernel.cpp)
