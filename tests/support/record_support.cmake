# The descriptor-driven record filler and the comparison of the two codec
# paths: the library only, no test framework, so the tests, the fuzz target
# and the bench share one copy. Included by each of their CMake files.
if(NOT TARGET tessera_record_support)
  add_library(tessera_record_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/record_fill.cpp
    ${CMAKE_CURRENT_LIST_DIR}/codec_paths.cpp)
  target_include_directories(tessera_record_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tessera_record_support PUBLIC tessera)
endif()
