# tessera_imported_library(<target> <library file> <include dir>)
#
# Defines <target> as an imported library at <library file> whose include
# directory is <include dir>. The include directory is left off the target
# when it is one the compiler searches anyway (/usr/include), so it is never
# forced ahead of the system headers of a consumer. Used by the find modules
# beside this file; does nothing when <target> exists already.
function(tessera_imported_library target library include_dir)
  if(TARGET ${target})
    return()
  endif()
  add_library(${target} UNKNOWN IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${library}")
  set(implicit ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} /usr/include /usr/local/include)
  if(NOT include_dir IN_LIST implicit)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${include_dir}")
  endif()
endfunction()
