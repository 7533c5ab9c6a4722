# Finds luabind (Debian: libluabind-dev) and the Lua 5.2 it binds (through
# FindLua52.cmake beside this file), and defines the imported target
# Luabind::luabind, which brings Lua52::lua.
#
#   find_package(Luabind [REQUIRED])
#
# Sets Luabind_FOUND, Luabind_LIBRARY and Luabind_INCLUDE_DIR. Debian's
# luabind is built with LUABIND_USE_CXX11, so the target defines it: every
# unit that includes luabind's headers must, or class layouts differ from the
# library's. Under GCC the target also turns off the tracking of macro
# expansions in diagnostics (-ftrack-macro-expansion=0): luabind's headers
# expand Boost.Preprocessor iterations whose location maps GCC otherwise keeps,
# about 0.5 GB of compiler memory in every unit that includes them, for error
# messages that are no clearer with them.
include(${CMAKE_CURRENT_LIST_DIR}/TesseraImportedLibrary.cmake)
set(_luabind_module_path "${CMAKE_MODULE_PATH}")
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
find_package(Lua52 QUIET)
set(CMAKE_MODULE_PATH "${_luabind_module_path}")
unset(_luabind_module_path)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_Luabind QUIET luabind)
endif()
find_path(Luabind_INCLUDE_DIR luabind/luabind.hpp HINTS ${PC_Luabind_INCLUDE_DIRS})
find_library(Luabind_LIBRARY luabind HINTS ${PC_Luabind_LIBRARY_DIRS})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Luabind REQUIRED_VARS Luabind_LIBRARY Luabind_INCLUDE_DIR Lua52_FOUND
  REASON_FAILURE_MESSAGE "luabind for Lua 5.2 is missing: install the Debian packages libluabind-dev and liblua5.2-dev")
mark_as_advanced(Luabind_INCLUDE_DIR Luabind_LIBRARY)

if(Luabind_FOUND AND NOT TARGET Luabind::luabind)
  tessera_imported_library(Luabind::luabind "${Luabind_LIBRARY}" "${Luabind_INCLUDE_DIR}")
  set_target_properties(Luabind::luabind PROPERTIES INTERFACE_LINK_LIBRARIES Lua52::lua
    INTERFACE_COMPILE_DEFINITIONS LUABIND_USE_CXX11
    INTERFACE_COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-ftrack-macro-expansion=0>")
endif()
