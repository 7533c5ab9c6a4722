# Run by the uninstall target (cmake --build <build> --target uninstall):
# removes what the last install from that build folder wrote, as its
# install_manifest.txt lists it, under $ENV{DESTDIR} as cmake --install put it
# there (the manifest holds the paths without DESTDIR). Then removes the
# package's own directories (include/tessera, lib/cmake/tessera,
# share/doc/tessera and those below them) that the removal left empty;
# directories shared with other packages (bin, lib, lib/pkgconfig) stay.
#
# Fails, naming them, when any listed file is still there afterwards. A file
# the manifest lists that is not there any more counts as removed, so a
# second run succeeds and says so.
#
# Expects TESSERA_MANIFEST: the build folder's install_manifest.txt;
# TESSERA_OWNED_DIRS: the package's own directories, as install destinations.
if(NOT TESSERA_MANIFEST)
  message(FATAL_ERROR "TESSERA_MANIFEST is not set")
endif()
if(NOT EXISTS "${TESSERA_MANIFEST}")
  message(FATAL_ERROR "uninstall: nothing was installed from this build folder (no ${TESSERA_MANIFEST})")
endif()

set(_destdir "$ENV{DESTDIR}")
if(_destdir AND NOT IS_ABSOLUTE "${_destdir}")
  # cmake --install took it relative to the directory it ran in, which this
  # step cannot know (the build tool runs it in the build folder).
  message(FATAL_ERROR "uninstall: DESTDIR must be an absolute path, not '${_destdir}'")
endif()
string(REGEX REPLACE "/+$" "" _destdir "${_destdir}")

file(STRINGS "${TESSERA_MANIFEST}" _files)
list(REMOVE_DUPLICATES _files)
set(_removed 0)
set(_absent 0)
set(_left)
set(_dirs)
foreach(_file ${_files})
  set(_path "${_destdir}${_file}")
  if(IS_SYMLINK "${_path}" OR EXISTS "${_path}")
    if(IS_DIRECTORY "${_path}" AND NOT IS_SYMLINK "${_path}")
      # The manifest lists files and links only: a directory there now is
      # not what the install wrote, and is left alone.
      list(APPEND _left "${_path} (now a directory)")
      continue()
    endif()
    file(REMOVE "${_path}")
    if(IS_SYMLINK "${_path}" OR EXISTS "${_path}")
      list(APPEND _left "${_path}")
    else()
      math(EXPR _removed "${_removed} + 1")
    endif()
  else()
    math(EXPR _absent "${_absent} + 1")
  endif()
  get_filename_component(_dir "${_path}" DIRECTORY)
  list(APPEND _dirs "${_dir}")
endforeach()

# The package's own directories, deepest first, while they are empty: those
# at and below the package directories TESSERA_OWNED_DIRS names (relative to
# the install prefix, or absolute), whatever prefix the install was given.
set(_candidates)
list(REMOVE_DUPLICATES _dirs)
foreach(_dir ${_dirs})
  set(_top)
  foreach(_owned ${TESSERA_OWNED_DIRS})
    if(IS_ABSOLUTE "${_owned}")
      string(FIND "${_dir}/" "${_destdir}${_owned}/" _at)
      if(_at EQUAL 0)
        set(_top "${_destdir}${_owned}")
      endif()
    else()
      string(FIND "${_dir}/" "/${_owned}/" _at REVERSE)
      if(_at GREATER -1)
        string(LENGTH "/${_owned}" _length)
        math(EXPR _end "${_at} + ${_length}")
        string(SUBSTRING "${_dir}" 0 ${_end} _top)
      endif()
    endif()
  endforeach()
  if(NOT _top)
    continue()
  endif()
  string(LENGTH "${_top}" _top_length)
  string(LENGTH "${_dir}" _length)
  while(_length GREATER_EQUAL _top_length)
    list(APPEND _candidates "${_dir}")
    get_filename_component(_dir "${_dir}" DIRECTORY)
    string(LENGTH "${_dir}" _length)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES _candidates)
# Longer paths first: a directory's children before itself.
set(_by_depth)
foreach(_dir ${_candidates})
  string(REGEX REPLACE "[^/]" "" _slashes "${_dir}")
  string(LENGTH "${_slashes}" _depth)
  math(EXPR _key "1000 + ${_depth}")
  list(APPEND _by_depth "${_key}|${_dir}")
endforeach()
list(SORT _by_depth)
list(REVERSE _by_depth)
foreach(_entry ${_by_depth})
  string(REGEX REPLACE "^[0-9]+\\|" "" _dir "${_entry}")
  if(IS_DIRECTORY "${_dir}" AND NOT IS_SYMLINK "${_dir}")
    file(GLOB _inside LIST_DIRECTORIES true "${_dir}/*" "${_dir}/.*")
    if(NOT _inside)
      # Empty, so removing it "recursively" removes the directory alone.
      file(REMOVE_RECURSE "${_dir}")
    endif()
  endif()
endforeach()

if(_left)
  list(LENGTH _left _count)
  string(REPLACE ";" "\n  " _list "${_left}")
  message(FATAL_ERROR "uninstall: ${_count} installed file(s) could not be removed:\n  ${_list}")
endif()
if(_absent GREATER 0)
  message(STATUS "uninstall: removed ${_removed} file(s); ${_absent} listed in ${TESSERA_MANIFEST} were not there")
else()
  message(STATUS "uninstall: removed ${_removed} file(s)")
endif()
