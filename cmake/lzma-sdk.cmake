# The LZMA SDK's C sources as Debian's lzma-dev installs them, compiled from
# there and never copied. Found once by the host configure, which hands the
# same directory to the target configure.
find_path(QUORVEL_LZMA_SDK_DIR LzmaDec.c PATH_SUFFIXES lzma REQUIRED
  DOC "LZMA SDK C sources (Debian lzma-dev)")
foreach(file LzmaDec.c LzmaDec.h LzmaEnc.c LzmaEnc.h LzFind.c LzFind.h Types.h)
  if(NOT EXISTS ${QUORVEL_LZMA_SDK_DIR}/${file})
    message(FATAL_ERROR "QUORVEL_LZMA_SDK_DIR=${QUORVEL_LZMA_SDK_DIR} has no ${file}")
  endif()
endforeach()

# On the host: the SDK decoder, with 32-bit probability cells as the loader's
# are, the reference that tests and benchmarks compare the loader's decoding
# with; and the encoder of quorvel-image. (The board's bare decoder builds
# LzmaDec.c itself, once per optimisation level.)
if(NOT QUORVEL_TARGET)
  add_library(quorvel_lzma_sdk_decoder STATIC ${QUORVEL_LZMA_SDK_DIR}/LzmaDec.c)
  target_compile_definitions(quorvel_lzma_sdk_decoder PUBLIC _LZMA_PROB32)
  target_include_directories(quorvel_lzma_sdk_decoder SYSTEM PUBLIC ${QUORVEL_LZMA_SDK_DIR})

  add_library(quorvel_lzma_sdk_encoder STATIC ${QUORVEL_LZMA_SDK_DIR}/LzmaEnc.c ${QUORVEL_LZMA_SDK_DIR}/LzFind.c)
  target_include_directories(quorvel_lzma_sdk_encoder SYSTEM PUBLIC ${QUORVEL_LZMA_SDK_DIR})
  # Single-threaded: the SDK package ships no multi-threaded match finder.
  target_compile_definitions(quorvel_lzma_sdk_encoder PRIVATE _7ZIP_ST)
endif()
