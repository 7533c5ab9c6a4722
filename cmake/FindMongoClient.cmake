# Finds the legacy MongoDB C++ driver (Debian: libmongoclient-dev) and
# defines the imported target MongoClient::mongoclient.
#
#   find_package(MongoClient [REQUIRED])
#
# Sets MongoClient_FOUND, MongoClient_LIBRARY, MongoClient_INCLUDE_DIR. The
# include directory is left off the target when it is one the compiler
# searches anyway (/usr/include), so it is never forced ahead of the system
# headers of a consumer.
find_path(MongoClient_INCLUDE_DIR mongo/bson/bson.h)
find_library(MongoClient_LIBRARY mongoclient)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MongoClient REQUIRED_VARS MongoClient_LIBRARY MongoClient_INCLUDE_DIR)
mark_as_advanced(MongoClient_INCLUDE_DIR MongoClient_LIBRARY)

if(MongoClient_FOUND AND NOT TARGET MongoClient::mongoclient)
  add_library(MongoClient::mongoclient UNKNOWN IMPORTED)
  set_target_properties(MongoClient::mongoclient PROPERTIES IMPORTED_LOCATION "${MongoClient_LIBRARY}")
  set(_mongoclient_implicit ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} /usr/include /usr/local/include)
  if(NOT MongoClient_INCLUDE_DIR IN_LIST _mongoclient_implicit)
    set_target_properties(MongoClient::mongoclient PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${MongoClient_INCLUDE_DIR}")
  endif()
  unset(_mongoclient_implicit)
  # The driver's headers use boost::bind's global placeholders.
  set_target_properties(MongoClient::mongoclient PROPERTIES INTERFACE_COMPILE_DEFINITIONS BOOST_BIND_GLOBAL_PLACEHOLDERS)
endif()
