# The cross build: everything that runs on the board. Each directory that has
# target code contributes a target.cmake fragment; they add their sources to
# the loader library or define their own targets (the sample kernel), and copy
# their outputs into QUORVEL_TARGET_OUT.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_FLAGS_RELEASE "${QUORVEL_LOADER_OPT}")
set(CMAKE_CXX_FLAGS_RELEASE "${QUORVEL_LOADER_OPT}")
set(CMAKE_ASM_FLAGS_RELEASE "")
file(MAKE_DIRECTORY ${QUORVEL_TARGET_OUT})

# The loader's C++ and C code (console, loader, the LZMA decoder): one archive.
add_library(quorvel_loader STATIC)
target_include_directories(quorvel_loader PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(quorvel_loader PUBLIC QUORVEL_TARGET=1)

foreach(dir platform console loader boot sample tests/console)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/target.cmake)
    include(${CMAKE_SOURCE_DIR}/${dir}/target.cmake)
  endif()
endforeach()

add_custom_command(TARGET quorvel_loader POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quorvel_loader> ${QUORVEL_TARGET_OUT}/libquorvel_loader.a)
