// Extended JSON (the standard text form of BSON, canonical or relaxed) read
// and written with libbson. Its reader is an iterative parser with a bounded
// nesting depth, so no script text can exhaust the stack.
//
// These functions deal in raw BSON bytes and include nothing of the legacy
// BSON driver: libbson's headers and the driver's declare clashing names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessera::host {

// Parses text holding exactly one extended-JSON document (blanks around it
// allowed) into its BSON bytes. Throws std::invalid_argument, with a message
// starting with `context` and ": ", when the text is empty, is not extended
// JSON, nests deeper than the reader allows, or has anything after the
// document.
std::string bsonFromExtendedJson(std::string_view text, const char* context);

// Writes the BSON document in data[0, size) as extended JSON: canonical (every
// type spelled out, read back to the same bytes) or relaxed (numbers and
// dates as plain JSON where that loses nothing readable). Throws
// std::invalid_argument when the bytes are not a document libbson can walk,
// or a string in it is not UTF-8 (JSON text is Unicode).
std::string extendedJsonFromBson(const char* data, std::size_t size, bool relaxed, const char* context);

}  // namespace tessera::host
