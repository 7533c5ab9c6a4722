// Element readers and writers of the field kinds (readInt, appendString, ...),
// the by-name member readers for hand-written records, the double rules and
// the text rendering of toString.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "idata/idata.h"

#pragma GCC visibility push(default)

namespace qbservice {

// Element readers. An EOO element (the document lacks the field) leaves the
// target unchanged; other types convert as each reader says.

// Bool: true only from a Bool whose byte is not 0; false from any other type.
void readBool(const bson::BSONElement& element, bool& target);
// Int: Double truncated toward zero (NaN or out of range gives INT_MIN), Int32
// taken, Int64 cut to its low 32 bits, any other type 0.
void readInt(const bson::BSONElement& element, int& target);
// Long long: Double truncated (NaN or out of range gives LLONG_MIN), Int32
// sign-extended, Int64 taken, any other type 0.
void readInt64(const bson::BSONElement& element, long long& target);
// Double: Double taken, Int32/Int64 converted, any other type 0.0.
void readDouble(const bson::BSONElement& element, double& target);
// Raw document: an Object or an Array becomes an owned copy of its document;
// any other type leaves the target.
void readBsonObj(const bson::BSONElement& element, bson::bo& target);
// The length of a String element's text: its bytes up to the first zero byte
// (peers pad texts from fixed-size buffers with zeros, so "8800" sent in 8
// bytes reads as "8800"; GBK and UTF-8 text never holds a zero byte). The
// scan never passes the stored length (it counts the terminating zero), so a
// document whose terminator is missing cannot lead it past the element.
inline std::size_t textLength(const bson::BSONElement& element) {
    const int size = element.valuestrsize();
    return size > 1 ? ::strnlen(element.valuestr(), static_cast<std::size_t>(size - 1)) : 0;
}
// The text of a String element, up to its first zero byte.
inline std::string elementText(const bson::BSONElement& element) {
    return std::string(element.valuestr(), textLength(element));
}
// The text of a String element into target. A target that holds at least as
// many bytes (a record read again: its texts are usually the same length) is
// overwritten in place and cut to the text, without the library's append;
// into a shorter one the bytes are appended to the cleared target (the
// source never overlaps the target, and appending skips assign's checks).
void readText(const bson::BSONElement& element, std::string& target);
// A String element holding all bytes of value (embedded zeros included: the
// writers keep every byte, the readers stop at the first zero).
void appendString(bson::BSONObjBuilder& builder, bson::StringData name, const std::string& value);
// An Object element holding the bytes of value.
void appendBsonObj(bson::BSONObjBuilder& builder, bson::StringData name, const bson::bo& value);

// Double conversions with the readers' range rules.
int doubleToInt(double value);
long long doubleToInt64(double value);
// Doubles are equal when a == b or |a - b| < 1e-8; NaN equals nothing.
inline bool doublesEqual(double a, double b) { return a == b || std::fabs(a - b) < 1e-8; }

// By-name member readers for hand-written records: look the name up (dotted
// paths into embedded documents and arrays too); false when absent.
bool readObjectField_String(bson::BSONObj object, const char* name, std::string& target);
bool readObjectField_Bool(bson::BSONObj object, const char* name, bool& target);
bool readObjectField_Int(bson::BSONObj object, const char* name, int& target);
bool readObjectField_Double(bson::BSONObj object, const char* name, double& target);
bool readObjectField_Int64(bson::BSONObj object, const char* name, long long& target);
bool readObjectField_BsonObj(bson::BSONObj object, const char* name, bson::bo& target);

// Enumerations are read by the int rules; any int is stored.
template <class E>
void readEnumField(const bson::BSONElement& element, E& target) {
    int value = static_cast<int>(target);
    readInt(element, value);
    target = static_cast<E>(value);
}

// Text rendering helpers for toString.
void renderString(std::ostream& out, const std::string& value);
void renderDouble(std::ostream& out, double value);
void renderBson(std::ostream& out, const bson::bo& value);
// A record a pointer holds ("null" for none); counts one nesting level.
void renderRecord(std::ostream& out, const IData* record);
// A record held by value.
inline void renderRecordValue(std::ostream& out, const IData& record) { out << record.toString(); }

}  // namespace qbservice

#pragma GCC visibility pop
