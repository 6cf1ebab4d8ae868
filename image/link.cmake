# The link step: the loader archive and linker script from the target build,
# linked around a payload stream by the cross linker at run time.
add_library(quorvel_link STATIC ${CMAKE_CURRENT_LIST_DIR}/link.cpp)
target_include_directories(quorvel_link PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quorvel_link PUBLIC quorvel_host_support)
add_dependencies(quorvel_link quorvel_target)
