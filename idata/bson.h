// The BSON names the record code uses, as aliases of the legacy MongoDB C++
// driver's types. Everything that touches BSON includes this header.
#pragma once

#include <mongo/bson/bson.h>

namespace bson {
using mongo::BSONArray;
using mongo::BSONArrayBuilder;
using mongo::BSONElement;
using mongo::BSONObj;
using mongo::BSONObjBuilder;
using mongo::BSONObjIterator;
using mongo::BSONType;
typedef mongo::BSONObj bo;
typedef mongo::BSONObjBuilder bob;
typedef mongo::BSONElement be;
typedef mongo::BSONArrayBuilder bab;
// The driver's assertion exceptions (they derive from std::exception and carry
// the numeric code, e.g. 10065 for "expected an object").
typedef mongo::AssertionException assertion;
}  // namespace bson
