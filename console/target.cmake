# Target build of console/: added to the loader archive.
target_sources(quorvel_loader PRIVATE
  ${CMAKE_SOURCE_DIR}/console/uart_put_char.cpp
  ${CMAKE_SOURCE_DIR}/console/console_write.cpp
  ${CMAKE_SOURCE_DIR}/console/format_number.cpp
  ${CMAKE_SOURCE_DIR}/console/lp_print.cpp)
