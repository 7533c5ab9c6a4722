// The two ways a record is written and read: its class's generated codec
// (StructDes::codec(), what the runtime uses) and its fields' parsers one by
// one (IFieldParse, the public per-field interface). Both must give the same
// bytes and the same records. Needs the library only, so the tests and the
// fuzz target share it.
#pragma once

#include <string>

#include "idata/idata.h"

namespace qbservice {
namespace codec_paths {

// A whole document: the type element, then every field through the class's
// codec (writeNamed / writeCompact) or through each field's parser
// (appendNamed / appendCompact), in field order.
bson::bo writeNamedByCodec(const IData& record);
bson::bo writeCompactByCodec(const IData& record, bool all);
bson::bo writeNamedByParsers(const IData& record);
bson::bo writeCompactByParsers(const IData& record, bool all);

// Reads every element of a document that names a field into that field, by
// the codec's readField or by the field's parser's readFromElement. A name is
// the field's position when it is a canonical decimal below the field count,
// else a member name; "_t" and unknown names are skipped.
void readByCodec(IData& record, const bson::bo& document);
void readByParsers(IData& record, const bson::bo& document);

// Every field equal by its parser's isEqual.
bool equalByParsers(const IData& a, const IData& b);

// Where the two paths part for this record, or empty when they agree:
// - the member-name, compact and compact-with-all documents written by the
//   codec, by the parsers and by the runtime (appendElements,
//   appendElements_v2) are the same bytes;
// - each of those documents read by the runtime (bsonValueFromObj), by the
//   codec and by the parsers into new records of the class gives records
//   that write the same bytes in both encodings and that the codec's equal
//   and the parsers' isEqual both find equal to each other;
// - the codec's equal and the parsers' isEqual agree on the record against
//   itself, its copy, a default record and the records read back;
// - a default record assigned field by field through the parsers writes the
//   record's bytes.
// Errors the runtime raises on the way (limits, oversized documents) pass
// through to the caller.
std::string disagreement(const IData& record);

// Where reading one document (any document, e.g. hostile input) into new
// records of structId by the codec and by the parsers parts, or empty: both
// raise an error or neither, and the two records write the same bytes in
// both encodings.
std::string readDisagreement(int structId, const bson::bo& document);

}  // namespace codec_paths
}  // namespace qbservice
