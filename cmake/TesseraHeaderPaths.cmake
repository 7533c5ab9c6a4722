# Run at install time: the installed headers name one another as
# <tessera/...>, so a consumer needs only <prefix>/include on its include path.
# A quoted include that resolves beside the header itself is left as it is;
# one that names a header from the root of the tree (for instance
# "idata/idata.h" from a record group's header) becomes <tessera/idata/idata.h>.
#
# Expects TESSERA_HEADER_ROOT: the installed include/tessera directory.
if(NOT TESSERA_HEADER_ROOT)
  message(FATAL_ERROR "TESSERA_HEADER_ROOT is not set")
endif()
file(GLOB_RECURSE _headers "${TESSERA_HEADER_ROOT}/*.h")
foreach(_header ${_headers})
  get_filename_component(_dir "${_header}" DIRECTORY)
  file(STRINGS "${_header}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
  if(NOT _includes)
    continue()
  endif()
  file(READ "${_header}" _text)
  set(_changed FALSE)
  foreach(_line ${_includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" _name "${_line}")
    if(NOT EXISTS "${_dir}/${_name}" AND EXISTS "${TESSERA_HEADER_ROOT}/${_name}")
      string(REPLACE "#include \"${_name}\"" "#include <tessera/${_name}>" _text "${_text}")
      set(_changed TRUE)
    endif()
  endforeach()
  if(_changed)
    file(WRITE "${_header}" "${_text}")
  endif()
endforeach()
