# Rebuilds the reference kernel into SCRATCH and compares it with REFERENCE.
file(REMOVE ${SCRATCH})
execute_process(
  COMMAND ${PYTHON} ${SCRIPT} --sample ${SAMPLE} -o ${SCRATCH}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "rebuilding the reference kernel failed: ${status}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH} ${REFERENCE}
  RESULT_VARIABLE different)
file(REMOVE ${SCRATCH})
if(NOT different EQUAL 0)
  message(FATAL_ERROR "the rebuilt reference kernel differs from ${REFERENCE}")
endif()
