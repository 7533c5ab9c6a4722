# Finds Lua 5.2 (Debian: liblua5.2-dev) and defines the imported target
# Lua52::lua.
#
#   find_package(Lua52 [REQUIRED])
#
# Sets Lua52_FOUND, Lua52_VERSION, Lua52_LIBRARY and Lua52_INCLUDE_DIR (the
# folder of lua.hpp). Headers of another Lua version are refused: luabind and
# the script bindings are built for 5.2. pkg-config, when present, only gives
# hints.
include(${CMAKE_CURRENT_LIST_DIR}/TesseraImportedLibrary.cmake)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_Lua52 QUIET lua5.2)
endif()
find_path(Lua52_INCLUDE_DIR lua.hpp HINTS ${PC_Lua52_INCLUDE_DIRS} PATH_SUFFIXES lua5.2)
find_library(Lua52_LIBRARY NAMES lua5.2 lua52 HINTS ${PC_Lua52_LIBRARY_DIRS})

set(Lua52_VERSION_OK)
set(_lua52_reason "Lua 5.2 is missing: install the Debian package liblua5.2-dev")
if(Lua52_INCLUDE_DIR AND EXISTS "${Lua52_INCLUDE_DIR}/lua.h")
  file(STRINGS "${Lua52_INCLUDE_DIR}/lua.h" _lua52_version REGEX "^#define LUA_VERSION_(MAJOR|MINOR|RELEASE)[ \t]")
  string(REGEX REPLACE ".*LUA_VERSION_MAJOR[ \t]+\"([0-9]+)\".*" "\\1" _lua52_major "${_lua52_version}")
  string(REGEX REPLACE ".*LUA_VERSION_MINOR[ \t]+\"([0-9]+)\".*" "\\1" _lua52_minor "${_lua52_version}")
  string(REGEX REPLACE ".*LUA_VERSION_RELEASE[ \t]+\"([0-9]+)\".*" "\\1" _lua52_release "${_lua52_version}")
  set(Lua52_VERSION "${_lua52_major}.${_lua52_minor}.${_lua52_release}")
  if(_lua52_major EQUAL 5 AND _lua52_minor EQUAL 2)
    set(Lua52_VERSION_OK TRUE)
  else()
    set(_lua52_reason "${Lua52_INCLUDE_DIR} holds Lua ${Lua52_VERSION}, not 5.2: install the Debian package "
      "liblua5.2-dev or set Lua52_INCLUDE_DIR and Lua52_LIBRARY")
  endif()
  unset(_lua52_version)
  unset(_lua52_major)
  unset(_lua52_minor)
  unset(_lua52_release)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Lua52 REQUIRED_VARS Lua52_LIBRARY Lua52_INCLUDE_DIR Lua52_VERSION_OK
  VERSION_VAR Lua52_VERSION REASON_FAILURE_MESSAGE "${_lua52_reason}")
mark_as_advanced(Lua52_INCLUDE_DIR Lua52_LIBRARY)
unset(_lua52_reason)

if(Lua52_FOUND)
  tessera_imported_library(Lua52::lua "${Lua52_LIBRARY}" "${Lua52_INCLUDE_DIR}")
endif()
