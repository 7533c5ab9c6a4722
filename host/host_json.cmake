# tessera_host_json: the host's extended-JSON reader and writer (json.cpp)
# over Debian's libbson. Included by the host and by the fuzzing build,
# which has no host.
if(NOT TARGET tessera_host_json)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TESSERA_LIBBSON REQUIRED IMPORTED_TARGET libbson-1.0)
  add_library(tessera_host_json STATIC ${CMAKE_CURRENT_LIST_DIR}/json.cpp)
  target_include_directories(tessera_host_json PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tessera_host_json PRIVATE PkgConfig::TESSERA_LIBBSON)
  target_compile_features(tessera_host_json PUBLIC cxx_std_17)
endif()
