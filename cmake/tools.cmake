# The programs that the host build, the tests and the benchmarks run, and the
# host libraries they link, found once. A missing one is a configure error:
# tests that need a tool fail without it, they are never skipped.
foreach(tool as ld ar nm objcopy objdump readelf)
  string(TOUPPER ${tool} name)
  find_program(QUORVEL_CROSS_${name} mips-linux-gnu-${tool} REQUIRED)
endforeach()
find_program(QUORVEL_LZMA_ALONE lzma_alone REQUIRED)
find_program(QUORVEL_XZ xz REQUIRED)
find_program(QUORVEL_7ZZ 7zz REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBLZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

# The tools' paths for test and benchmark programs, as QUORVEL_<NAME> strings.
add_library(quorvel_tool_paths INTERFACE)
target_compile_definitions(quorvel_tool_paths INTERFACE
  QUORVEL_CROSS_AS="${QUORVEL_CROSS_AS}"
  QUORVEL_CROSS_LD="${QUORVEL_CROSS_LD}"
  QUORVEL_CROSS_OBJCOPY="${QUORVEL_CROSS_OBJCOPY}"
  QUORVEL_CROSS_OBJDUMP="${QUORVEL_CROSS_OBJDUMP}"
  QUORVEL_CROSS_READELF="${QUORVEL_CROSS_READELF}"
  QUORVEL_LZMA_ALONE="${QUORVEL_LZMA_ALONE}"
  QUORVEL_XZ="${QUORVEL_XZ}"
  QUORVEL_7ZZ="${QUORVEL_7ZZ}")
