# The link step: the loader archive and linker script from the target build,
# linked around a payload stream by the cross linker at run time.
add_library(quorvel_link STATIC ${CMAKE_CURRENT_LIST_DIR}/link.cpp)
target_include_directories(quorvel_link PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quorvel_link PUBLIC quorvel_host_support)
add_dependencies(quorvel_link quorvel_target)

# The prefix of the cross tools the installed tool runs; --cross-compile and
# CROSS_COMPILE in the tool's environment override it at run time.
if(DEFINED ENV{CROSS_COMPILE})
  set(cross_compile_default "$ENV{CROSS_COMPILE}")
else()
  set(cross_compile_default "mips-linux-gnu-")
endif()
set(QUORVEL_CROSS_COMPILE "${cross_compile_default}" CACHE STRING "Prefix of the cross tools quorvel-image runs (its linker is <prefix>ld)")
target_compile_definitions(quorvel_link PUBLIC QUORVEL_CROSS_COMPILE="${QUORVEL_CROSS_COMPILE}")
