# The descriptor-driven record filler: the library only, no test framework,
# so the tests, the fuzz seeds and the bench share one copy. Included by each of their CMake files.
if(NOT TARGET tessera_record_support)
  add_library(tessera_record_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/record_fill.cpp)
  target_include_directories(tessera_record_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tessera_record_support PUBLIC tessera)
endif()
