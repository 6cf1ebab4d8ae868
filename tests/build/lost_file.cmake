# Configures a copy of the source tree SOURCE in SCRATCH, with the file REMOVE
# (relative to the tree) taken out when it is given. Without REMOVE the
# configure must succeed; with it, it must fail and name the lost file.
file(REMOVE_RECURSE ${SCRATCH})
file(GLOB entries RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^(build.*|\\.git)$")
    file(COPY ${SOURCE}/${entry} DESTINATION ${SCRATCH}/source)
  endif()
endforeach()

if(REMOVE)
  if(NOT EXISTS ${SCRATCH}/source/${REMOVE})
    message(FATAL_ERROR "${REMOVE} is not in the tree: nothing to remove")
  endif()
  file(REMOVE ${SCRATCH}/source/${REMOVE})
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SCRATCH}/source -B ${SCRATCH}/build -G ${GENERATOR}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${SCRATCH})

if(NOT REMOVE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the copy of the tree does not configure:\n${errors}")
  endif()
  message(STATUS "the copy of the tree configures")
  return()
endif()
cmake_path(GET REMOVE FILENAME name)
if(status EQUAL 0)
  message(FATAL_ERROR "the tree without ${REMOVE} still configures")
endif()
string(FIND "${errors}" "${name}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the configure without ${REMOVE} failed without naming it:\n${errors}")
endif()
message(STATUS "without ${REMOVE} the configure fails and names it")
