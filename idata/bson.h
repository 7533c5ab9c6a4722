// The BSON names the record code uses, as aliases of the legacy MongoDB C++
// driver's types. Everything that touches BSON includes this header, and so
// does every public header of the library, before anything that needs C++17.
#pragma once

// The headers need C++17 (std::string_view, nested namespaces, inline
// variables). A program compiled for an older standard stops here with one
// message instead of a page of errors about std::string_view: the include of
// a header that does not exist ends the compilation.
#if __cplusplus < 201703L
#error "Tessera's headers need C++17: compile with -std=c++17 (CMake: link tessera::tessera, which asks for it)"
#include <tessera-needs-cxx17>
#endif

#include <mongo/bson/bson.h>

namespace bson {
using mongo::BSONArray;
using mongo::BSONArrayBuilder;
using mongo::BSONElement;
using mongo::BSONObj;
using mongo::BSONObjBuilder;
using mongo::BSONObjIterator;
using mongo::BSONType;
using mongo::StringData;
// The element types the record code tests for.
using mongo::Array;
using mongo::Bool;
using mongo::NumberDouble;
using mongo::NumberInt;
using mongo::NumberLong;
using mongo::Object;
using mongo::String;
typedef mongo::BSONObj bo;
typedef mongo::BSONObjBuilder bob;
typedef mongo::BSONElement be;
typedef mongo::BSONArrayBuilder bab;
// The driver's assertion exceptions (they derive from std::exception and carry
// the numeric code, e.g. 10065 for "expected an object").
typedef mongo::AssertionException assertion;
}  // namespace bson
