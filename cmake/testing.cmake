# Test helpers. A test is named after the folder that holds it and carries
# that folder's name as its label, so `ctest -R '^console\.'` and
# `ctest -L console` both select the console tests.
include(CTest)

function(quorvel_test_group out)
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME group)
  set_property(DIRECTORY PROPERTY LABELS ${group})
  set(${out} ${group} PARENT_SCOPE)
endfunction()

# quorvel_add_gtests(TARGET [gtest_discover_tests options...])
function(quorvel_add_gtests target)
  quorvel_test_group(group)
  gtest_discover_tests(${target} TEST_PREFIX "${group}." DISCOVERY_TIMEOUT 60 ${ARGN})
endfunction()

# quorvel_add_test(NAME COMMAND...): add_test with the folder's prefix. The
# label is set on the test itself too: CTest drops the directory's labels from
# a test with a WORKING_DIRECTORY of its own.
function(quorvel_add_test name)
  quorvel_test_group(group)
  add_test(NAME ${group}.${name} ${ARGN})
  set_tests_properties(${group}.${name} PROPERTIES LABELS ${group})
endfunction()

# quorvel_require_files(VAR FILE...): the files as absolute paths, each of
# which must exist: a script or data file that a test runs is as much part of
# the test as its sources, and losing one is a configure error.
function(quorvel_require_files out)
  set(paths)
  foreach(file IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "missing test file: ${path}")
    endif()
    list(APPEND paths ${path})
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# quorvel_sources_of(VAR TARGET): a library's sources as absolute paths.
function(quorvel_sources_of out target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(paths)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
    list(APPEND paths ${path})
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# quorvel_sanitized_copy(NAME LIBRARY...): the libraries' own sources built
# once more, with the address and undefined-behaviour sanitizers, into one
# static library that is linked in front of them. A test linked with it
# fails on any access outside an exactly sized buffer in the code under test.
set(QUORVEL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
function(quorvel_sanitized_copy name)
  add_library(${name} STATIC)
  foreach(library IN LISTS ARGN)
    quorvel_sources_of(sources ${library})
    target_sources(${name} PRIVATE ${sources})
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
  endforeach()
  target_compile_options(${name} PRIVATE ${QUORVEL_SANITIZE_FLAGS})
  target_link_options(${name} PUBLIC ${QUORVEL_SANITIZE_FLAGS})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()
