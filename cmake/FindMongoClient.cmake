# Finds the legacy MongoDB C++ driver (Debian: libmongoclient-dev) and
# defines the imported target MongoClient::mongoclient.
#
#   find_package(MongoClient [REQUIRED])
#
# Sets MongoClient_FOUND, MongoClient_LIBRARY, MongoClient_INCLUDE_DIR.
include(${CMAKE_CURRENT_LIST_DIR}/TesseraImportedLibrary.cmake)
find_path(MongoClient_INCLUDE_DIR mongo/bson/bson.h)
find_library(MongoClient_LIBRARY mongoclient)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MongoClient REQUIRED_VARS MongoClient_LIBRARY MongoClient_INCLUDE_DIR
  REASON_FAILURE_MESSAGE "the legacy MongoDB C++ driver is missing: install the Debian package libmongoclient-dev")
mark_as_advanced(MongoClient_INCLUDE_DIR MongoClient_LIBRARY)

if(MongoClient_FOUND AND NOT TARGET MongoClient::mongoclient)
  tessera_imported_library(MongoClient::mongoclient "${MongoClient_LIBRARY}" "${MongoClient_INCLUDE_DIR}")
  # The driver's headers use boost::bind's global placeholders.
  set_target_properties(MongoClient::mongoclient PROPERTIES INTERFACE_COMPILE_DEFINITIONS BOOST_BIND_GLOBAL_PLACEHOLDERS)
endif()
