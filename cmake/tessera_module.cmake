# tessera_module(<module> SCHEMA <schema> SCRIPTED <scripted list> [IMPORTS ...] [SOURCES ...])
#
# A record module with a library of its own, libtessera_<module>, installed
# and exported with the others: its records generated from SCHEMA by the
# record generator (IMPORTS: schemas of other modules whose enumerations or
# records it uses; nothing of them is generated again), SOURCES written by
# hand, and, in builds with the host (luabind), the script initialisation of
# the classes the scripted list names, by the shared binder generator. The
# list's header must be <module>_script.h.
function(tessera_module module)
  cmake_parse_arguments(M "" "SCHEMA;SCRIPTED" "IMPORTS;SOURCES" ${ARGN})
  set(target tessera_${module})
  tessera_generate(${module} ${TESSERA_GEN_DIR} generated SCHEMAS ${M_SCHEMA} IMPORTS ${M_IMPORTS})
  add_library(${target} SHARED ${generated} ${M_SOURCES})
  target_link_libraries(${target} PUBLIC tessera)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 0)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
  # Installed and exported with the other libraries (top-level TESSERA_EXPORTED_TARGETS).

  set(script_package)
  if(TESSERA_HOST)
    tessera_generate_bindings(${M_SCRIPTED} ${TESSERA_GEN_DIR}/script script_generated 1
      HEADER ${module}_script.h MODULE_HEADER ${module}_module.h SCHEMAS ${M_SCHEMA} IMPORTS ${M_IMPORTS})
    target_sources(${target} PRIVATE ${script_generated})
    target_link_libraries(${target} PUBLIC tessera_script)
    install(FILES ${TESSERA_GEN_DIR}/script/${module}_script.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessera/script)
    # <module>_script.h declares its function with lua_State forward-declared:
    # a program that calls it links the module only.
    set(script_package REQUIRES_PRIVATE tessera_script)
  endif()
  tessera_pkg_config(${target} "The ${module} module of the Tessera records" REQUIRES tessera ${script_package})
endfunction()
