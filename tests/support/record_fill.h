// Records filled from their descriptors alone, so a suite can run over every
// registered type without code per record.
#pragma once

#include <string>
#include <vector>

#include "framework/framework.h"

namespace qbservice {

// What kind of value a field holds, from its type code and declared type text.
enum class FieldShape {
    Bool,
    Int,
    Int64,
    Double,
    String,
    Enum,
    Bson,
    RecordPtr,   // <C>Ptr
    Record,      // <C> held by value
    VectorBool,
    VectorInt,
    VectorDouble,
    VectorString,
    VectorAny,   // std::vector< IDataPtr >
    VectorRecordPtr,
    VectorRecord,
    Map,
};

struct FieldInfo {
    FieldShape shape;
    std::string className;  // the record class a record field, vector or map value names
    std::string keyType;    // map key type text
    std::string valueType;  // map value type text
};

// The shape of a field; throws std::runtime_error for a declared type the
// descriptors do not describe.
FieldInfo fieldInfo(const FieldDes& field);

// A member-name document (type element included) that moves every field of a
// record of the struct id away from its default: scalars to values derived
// from the field's position (checked against the default record), texts to
// GBK text, containers to two or more items, records to filled records down
// to depth levels of nesting (below that, nested records are left default and
// containers of records empty). Deterministic: the same registry gives the
// same document.
bson::bo filledDocument(int structId, int depth = 2);

// A new record of the struct id read from filledDocument.
IDataPtr filledRecord(int structId, int depth = 2);

// Every registered struct id, ascending.
std::vector<int> registeredStructIds();

}  // namespace qbservice
