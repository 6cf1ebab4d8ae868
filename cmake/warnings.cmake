# Warnings on every target of the project (the third-party sources are
# defined before this is included): the ones the code passes cleanly, with
# g++, the cross compiler and clang alike. CI turns them into errors.
option(QUORVEL_WERROR "Treat compiler warnings as errors" OFF)
set(QUORVEL_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wundef -Wcast-qual -Wdouble-promotion -Wredundant-decls)
if(QUORVEL_WERROR)
  list(APPEND QUORVEL_WARNING_FLAGS -Werror)
endif()
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:${QUORVEL_WARNING_FLAGS}>"
  "$<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>"
  "$<$<COMPILE_LANG_AND_ID:C,GNU>:-Wduplicated-cond;-Wlogical-op>"
  "$<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wduplicated-cond;-Wlogical-op>")
