// The record framework: what every generated record class is built from.
//
// - element readers and writers for each field kind (readInt, appendString, ...)
// - the field kinds: one policy per kind saying how a member is read from an
//   element, written under a name (member-name and compact encodings),
//   compared, assigned and rendered as text
// - KindParser, the parser of every field of one kind; a field is data
//   (offset, position, name, default in its class's prototype)
// - nested-record and container converters
// - keys (KEY_SPLITTER, KeyWriter), TypeCreator<C>, registration helpers
//
// Generated code names a kind per field, registers its data, and writes a
// straight-line writer and reader per record (RecordCodec) that the runtime
// uses for whole records; nothing here knows a particular record class.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "idata/idata.h"
#include "framework/release.h"

#pragma GCC visibility push(default)

namespace qbservice {

// Key separator written between key parts.
extern const std::string KEY_SPLITTER;
// The system user's name, GBK bytes CF B5 CD B3; scripts see it as SYSTEM_USER.
extern const std::string SYSTEM_USER_NAME;

// ---------------------------------------------------------------------------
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
// (The bytes are appended to the cleared target rather than assigned: the
// source never overlaps the target, and appending skips assign's checks.)
inline void readText(const bson::BSONElement& element, std::string& target) {
    target.clear();
    target.append(element.valuestr(), textLength(element));
}
// A String element holding all bytes of value (embedded zeros included: the
// writers keep every byte, the readers stop at the first zero).
void appendString(bson::BSONObjBuilder& builder, mongo::StringData name, const std::string& value);
// An Object element holding the bytes of value.
void appendBsonObj(bson::BSONObjBuilder& builder, mongo::StringData name, const bson::bo& value);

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

// ---------------------------------------------------------------------------
// Nested records.

// Object element: the target points at a new default C filled from the
// document; the record it pointed at before is not touched, so records that
// share it keep it as it was. Every Object makes a record, the empty document
// included: a null pointer is written as {} and reads back as a default
// record, which callers rely on when they dereference the field after a read.
template <class C>
void createRecordFromObject(const bson::BSONElement& element, boost::shared_ptr<C>& target) {
    NestingGuard guard("reading");
    boost::shared_ptr<C> record(new C);
    target = record;
    record->bsonValueFromObj(element.embeddedObject());
}
template <class C>
void readRecordPtr(const bson::BSONElement& element, boost::shared_ptr<C>& target) {
    if (element.type() == mongo::Object) createRecordFromObject(element, target);
}
// Object element: read into the record in place (absent members keep their values).
template <class C>
void readRecordField(const bson::BSONElement& element, C& target) {
    if (element.type() == mongo::Object) target.bsonValueFromObj(element.embeddedObject());
}

// A record a pointer holds (a null pointer: an empty document) as an embedded
// document, built in place in the builder's buffer; counts one nesting level.
void appendRecordPtrNamed(bson::BSONObjBuilder& builder, mongo::StringData name, const IData* record);
void appendRecordPtrCompact(bson::BSONObjBuilder& builder, mongo::StringData name, const IData* record);
// A record held by value as an embedded document.
void appendRecordFieldNamed(bson::BSONObjBuilder& builder, mongo::StringData name, const IData& record);
void appendRecordFieldCompact(bson::BSONObjBuilder& builder, mongo::StringData name, const IData& record);
// The same as the next item of an array.
void appendRecordPtrElementNamed(bson::BSONArrayBuilder& array, const IData* record);
void appendRecordPtrElementCompact(bson::BSONArrayBuilder& array, const IData* record);
void appendRecordElementNamed(bson::BSONArrayBuilder& array, const IData& record);
void appendRecordElementCompact(bson::BSONArrayBuilder& array, const IData& record);

// The pointer writers take the record pointer of any record class as well
// (CAccountInfoPtr, IDataPtr, ...).
template <class C>
void appendRecordPtrNamed(bson::BSONObjBuilder& builder, mongo::StringData name, const boost::shared_ptr<C>& record) {
    appendRecordPtrNamed(builder, name, static_cast<const IData*>(record.get()));
}
template <class C>
void appendRecordPtrCompact(bson::BSONObjBuilder& builder, mongo::StringData name,
                            const boost::shared_ptr<C>& record) {
    appendRecordPtrCompact(builder, name, static_cast<const IData*>(record.get()));
}
template <class C>
void appendRecordPtrElementNamed(bson::BSONArrayBuilder& array, const boost::shared_ptr<C>& record) {
    appendRecordPtrElementNamed(array, static_cast<const IData*>(record.get()));
}
template <class C>
void appendRecordPtrElementCompact(bson::BSONArrayBuilder& array, const boost::shared_ptr<C>& record) {
    appendRecordPtrElementCompact(array, static_cast<const IData*>(record.get()));
}

// A whole document of a record in the compact encoding (the member-name one
// is IData::toBsonWithBson).
bson::bo toCompactBson(const IData& record, bool all = false);

// An IDataPtr item or value: an Object or Array's document through
// TypeManager::parse; anything else raises the driver's assertion 10065
// ("invalid parameter: expected an object (<name>)").
IDataPtr parseRecordItem(const bson::BSONElement& element);

// ---------------------------------------------------------------------------
// Container position lists. The items of an array are placed by their names
// read as unsigned decimal numbers ("007" is 7, later duplicates win, other
// names skipped); positions nobody names are gaps, read as EOO elements.
// Positions are bounded by the array's own size: a highest position of
// 2 * items + 16 or more is rejected with LimitError, so a small document can
// never allocate a large container.
class PositionList {
public:
    PositionList(const bson::BSONElement& array, const char* what);
    ~PositionList() {
        if (m_check) m_check->leave();
    }
    PositionList(const PositionList&) = delete;
    PositionList& operator=(const PositionList&) = delete;
    std::size_t size() const { return m_size; }
    // Every position in order, its item (an EOO element for a gap) to apply.
    // Under a check of the bytes, each item's embedded document is offered to
    // apply and settled after it (see DocumentCheck).
    template <class F>
    void forEach(F apply) const {
        if (m_offer) {
            forEachOffered(apply);
            return;
        }
        if (m_sequential && m_size <= INLINE_ITEMS) {
            // The names of a sequential array are one digit or two, "0" to
            // "15": each item's name size follows from its place.
            for (std::size_t i = 0; i < m_size; ++i) apply(i, inlineItem(i));
        } else if (m_sequential) {
            ElementWalker walker(m_items);
            bson::BSONElement item;
            std::size_t length;
            for (std::size_t i = 0; i < m_size && walker.next(item, length); ++i) apply(i, item);
        } else {
            for (std::size_t i = 0; i < m_size; ++i) apply(i, m_slots[i]);
        }
    }

private:
    bson::BSONElement inlineItem(std::size_t i) const {
        return bson::BSONElement(m_inline[i], i < 10 ? 2 : 3, bson::BSONElement::FieldNameSizeTag());
    }
    template <class F>
    void forEachOffered(F apply) const {
        auto one = [this, &apply](std::size_t i, const bson::BSONElement& item) {
            const char* nested = embeddedDocumentOf(item);
            if (nested) m_check->offer(nested);
            apply(i, item);
            if (nested) m_check->settle(nested);
        };
        if (m_size <= INLINE_ITEMS) {
            for (std::size_t i = 0; i < m_size; ++i) one(i, inlineItem(i));
        } else {
            ElementWalker walker(m_items);
            bson::BSONElement item;
            std::size_t length;
            for (std::size_t i = 0; i < m_size && walker.next(item, length); ++i) one(i, item);
        }
    }

    // The first items of a sequential array, as the walk found them, so
    // short arrays are walked once.
    static constexpr std::size_t INLINE_ITEMS = 16;
    const char* m_inline[INLINE_ITEMS];
    bson::BSONObj m_items;
    bool m_sequential = true;
    // Under a check: the array was claimed (its level is left with the
    // list) and, for a sequential array, its items are offered one by one.
    bool m_offer = false;
    DocumentCheck* m_check = nullptr;
    std::size_t m_size = 0;
    std::vector<bson::BSONElement> m_slots;
};

// On the generated writers: inline everything they call, so each scalar
// field is the driver's append in place, however large the unit (the
// compiler's inlining budget for a unit of many records runs out otherwise).
// Container reads, writes and comparisons stay calls (TESSERA_NOINLINE): one
// copy per kind, shared by every record that has one.
#define TESSERA_FLATTEN __attribute__((flatten))
// A branch the compiler lays out of the straight path.
#define TESSERA_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#define TESSERA_NOINLINE __attribute__((noinline))

// ---------------------------------------------------------------------------
// Field kinds. Each kind K has: value_type, a type code, read (non-EOO
// element into the member), appendNamed / appendCompact (under a name),
// equal, render. Assignment is the member type's own. The readers take the
// element type every writer uses in line and leave the conversions of the
// other types to the out-of-line element readers.

struct BoolKind {
    typedef bool value_type;
    static void read(const bson::BSONElement& e, bool& t) {
        if (e.type() == mongo::Bool) {
            t = *e.value() != 0;
        } else {
            readBool(e, t);
        }
    }
    template <std::size_t N>
    static void put(bson::BSONObjBuilder& b, const char (&head)[N], bool v) { putBoolElement(b, head, v); }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, bool v) { b.appendBool(n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, bool v) { b.appendBool(n, v); }
    static bool equal(bool a, bool b) { return a == b; }
    static void render(std::ostream& o, bool v) { o << (v ? "true" : "false"); }
};

struct IntKind {
    typedef int value_type;
    static void read(const bson::BSONElement& e, int& t) {
        if (e.type() == mongo::NumberInt) {
            t = e._numberInt();
        } else {
            readInt(e, t);
        }
    }
    template <std::size_t N>
    static void put(bson::BSONObjBuilder& b, const char (&head)[N], int v) { putElement(b, head, v); }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, int v) { b.append(n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, int v) { b.append(n, v); }
    static bool equal(int a, int b) { return a == b; }
    static void render(std::ostream& o, int v) { o << v; }
};

struct Int64Kind {
    typedef long long value_type;
    static void read(const bson::BSONElement& e, long long& t) {
        if (e.type() == mongo::NumberLong) {
            t = e._numberLong();
        } else {
            readInt64(e, t);
        }
    }
    template <std::size_t N>
    static void put(bson::BSONObjBuilder& b, const char (&head)[N], long long v) { putElement(b, head, v); }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, long long v) { b.append(n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, long long v) { b.append(n, v); }
    static bool equal(long long a, long long b) { return a == b; }
    static void render(std::ostream& o, long long v) { o << v; }
};

struct DoubleKind {
    typedef double value_type;
    static void read(const bson::BSONElement& e, double& t) {
        if (e.type() == mongo::NumberDouble) {
            t = e._numberDouble();
        } else {
            readDouble(e, t);
        }
    }
    template <std::size_t N>
    static void put(bson::BSONObjBuilder& b, const char (&head)[N], double v) { putElement(b, head, v); }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, double v) { b.append(n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, double v) { b.append(n, v); }
    static bool equal(double a, double b) { return doublesEqual(a, b); }
    static void render(std::ostream& o, double v) { renderDouble(o, v); }
};

struct StringKind {
    typedef std::string value_type;
    static void read(const bson::BSONElement& e, std::string& t) {
        if (e.type() == mongo::String) readText(e, t);
    }
    template <std::size_t N>
    static void put(bson::BSONObjBuilder& b, const char (&head)[N], const std::string& v) {
        putStringElement(b, head, v);
    }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, const std::string& v) { appendString(b, n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, const std::string& v) { appendString(b, n, v); }
    static bool equal(const std::string& a, const std::string& b) { return a == b; }
    static void render(std::ostream& o, const std::string& v) { renderString(o, v); }
};

template <class E>
struct EnumKind {
    typedef E value_type;
    static void read(const bson::BSONElement& e, E& t) {
        if (e.type() == mongo::NumberInt) {
            t = static_cast<E>(e._numberInt());
        } else {
            readEnumField(e, t);
        }
    }
    template <std::size_t N>
    static void put(bson::BSONObjBuilder& b, const char (&head)[N], E v) { putElement(b, head, static_cast<int>(v)); }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, E v) { b.append(n, static_cast<int>(v)); }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, E v) { b.append(n, static_cast<int>(v)); }
    static bool equal(E a, E b) { return a == b; }
    static void render(std::ostream& o, E v) { o << static_cast<int>(v); }
};

struct BsonKind {
    typedef bson::bo value_type;
    static void read(const bson::BSONElement& e, bson::bo& t) { readBsonObj(e, t); }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, const bson::bo& v) { appendBsonObj(b, n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, const bson::bo& v) { appendBsonObj(b, n, v); }
    static bool equal(const bson::bo& a, const bson::bo& b) { return a.woCompare(b, bson::BSONObj(), true) == 0; }
    static void render(std::ostream& o, const bson::bo& v) { renderBson(o, v); }
};

// A single record pointer: pointers compare by identity.
template <class C>
struct RecordPtrKind {
    typedef boost::shared_ptr<C> value_type;
    static void read(const bson::BSONElement& e, value_type& t) { readRecordPtr(e, t); }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, const value_type& v) {
        appendRecordPtrNamed(b, n, v.get());
    }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, const value_type& v) {
        appendRecordPtrCompact(b, n, v.get());
    }
    static bool equal(const value_type& a, const value_type& b) { return a == b; }
    static void render(std::ostream& o, const value_type& v) { renderRecord(o, v.get()); }
};

// A record held by value: compared and assigned as a whole record.
template <class C>
struct RecordKind {
    typedef C value_type;
    static void read(const bson::BSONElement& e, C& t) { readRecordField(e, t); }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, const C& v) { appendRecordFieldNamed(b, n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, const C& v) {
        appendRecordFieldCompact(b, n, v);
    }
    static bool equal(const C& a, const C& b) { return a.isEqual(&b); }
    static void render(std::ostream& o, const C& v) { renderRecordValue(o, v); }
};

// ---------------------------------------------------------------------------
// Container items: how one item of a vector (or one map value) is read from a
// list element (a gap is an EOO element), written as the next array item,
// compared and rendered.

struct StringItem {
    typedef std::string value_type;
    static void read(const bson::BSONElement& e, std::string& t) {  // other types leave the item
        if (e.type() == mongo::String) readText(e, t);
    }
    static std::string value(const bson::BSONElement& e) {  // as a map value: other types give ""
        return e.type() == mongo::String ? elementText(e) : std::string();
    }
    static void appendNamed(bson::BSONArrayBuilder& a, const std::string& v) { a.append(v); }
    static void appendCompact(bson::BSONArrayBuilder& a, const std::string& v) { a.append(v); }
    static bool equal(const std::string& a, const std::string& b) { return a == b; }
    static void render(std::ostream& o, const std::string& v) { renderString(o, v); }
};

// Scalar items are always set: every type converts, a gap gives zero.
template <class T, void (*Read)(const bson::BSONElement&, T&)>
struct ScalarItem {
    typedef T value_type;
    static T value(const bson::BSONElement& e) {
        T v = T();
        Read(e, v);
        return v;
    }
    static void read(const bson::BSONElement& e, T& t) { t = value(e); }
    static void appendNamed(bson::BSONArrayBuilder& a, T v) { a.append(v); }
    static void appendCompact(bson::BSONArrayBuilder& a, T v) { a.append(v); }
};
struct IntItem : ScalarItem<int, readInt> {
    static bool equal(int a, int b) { return a == b; }
    static void render(std::ostream& o, int v) { o << v; }
};
struct DoubleItem : ScalarItem<double, readDouble> {
    static bool equal(double a, double b) { return doublesEqual(a, b); }
    static void render(std::ostream& o, double v) { renderDouble(o, v); }
};
struct BoolItem : ScalarItem<bool, readBool> {
    static void appendNamed(bson::BSONArrayBuilder& a, bool v) { a.appendBool(v); }
    static void appendCompact(bson::BSONArrayBuilder& a, bool v) { a.appendBool(v); }
    static bool equal(bool a, bool b) { return a == b; }
    static void render(std::ostream& o, bool v) { o << (v ? "true" : "false"); }
};

// Records of any registered type, through TypeManager::parse.
struct IDataPtrItem {
    typedef IDataPtr value_type;
    static void read(const bson::BSONElement& e, IDataPtr& t) { t = parseRecordItem(e); }
    static IDataPtr value(const bson::BSONElement& e) { return parseRecordItem(e); }
    static void appendNamed(bson::BSONArrayBuilder& a, const IDataPtr& v) { appendRecordPtrElementNamed(a, v.get()); }
    static void appendCompact(bson::BSONArrayBuilder& a, const IDataPtr& v) {
        appendRecordPtrElementCompact(a, v.get());
    }
    static bool equal(const IDataPtr& a, const IDataPtr& b) { return a == b; }
    static void render(std::ostream& o, const IDataPtr& v) { renderRecord(o, v.get()); }
};

template <class C>
struct RecordPtrItem {
    typedef boost::shared_ptr<C> value_type;
    // Vector item: an Object gives a new record, anything else leaves the item.
    static void read(const bson::BSONElement& e, value_type& t) { readRecordPtr(e, t); }
    // Map value: an Object gives a new record, anything else a null pointer.
    static value_type value(const bson::BSONElement& e) {
        value_type v;
        if (e.type() == mongo::Object) createRecordFromObject(e, v);
        return v;
    }
    static void appendNamed(bson::BSONArrayBuilder& a, const value_type& v) { appendRecordPtrElementNamed(a, v.get()); }
    static void appendCompact(bson::BSONArrayBuilder& a, const value_type& v) {
        appendRecordPtrElementCompact(a, v.get());
    }
    static bool equal(const value_type& a, const value_type& b) { return a == b; }
    static void render(std::ostream& o, const value_type& v) { renderRecord(o, v.get()); }
};

template <class C>
struct RecordItem {
    typedef C value_type;
    static void read(const bson::BSONElement& e, C& t) { readRecordField(e, t); }
    static void appendNamed(bson::BSONArrayBuilder& a, const C& v) { appendRecordElementNamed(a, v); }
    static void appendCompact(bson::BSONArrayBuilder& a, const C& v) { appendRecordElementCompact(a, v); }
    static bool equal(const C& a, const C& b) { return a.isEqual(&b); }
    static void render(std::ostream& o, const C& v) { renderRecordValue(o, v); }
};

// Vectors: resized to the position count, new items default-constructed in
// place (a record item is not copied from a default one), each
// position applied to its item by the item rule.
template <class Item>
struct VectorKind {
    typedef std::vector<typename Item::value_type> value_type;
    TESSERA_NOINLINE static void read(const bson::BSONElement& e, value_type& t) {
        if (e.type() != mongo::Array) return;
        PositionList list(e, "vector");
        if (list.size() < t.size()) {
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(list.size()), t.end());
        } else if (list.size() > t.size()) {
            t.resize(list.size());
        }
        list.forEach([&t](std::size_t i, const bson::BSONElement& item) {
            if constexpr (std::is_same<typename Item::value_type, bool>::value) {
                t[i] = Item::value(item);  // vector<bool> has no bool& items
            } else {
                Item::read(item, t[i]);
            }
        });
    }
    template <bool Named>
    TESSERA_NOINLINE static void append(bson::BSONObjBuilder& b, mongo::StringData n, const value_type& v) {
        bson::BSONArrayBuilder array(b.subarrayStart(n));
        for (const auto& item : v) {
            if (Named) {
                Item::appendNamed(array, item);
            } else {
                Item::appendCompact(array, item);
            }
        }
        array.done();
    }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, const value_type& v) { append<true>(b, n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, const value_type& v) { append<false>(b, n, v); }
    TESSERA_NOINLINE static bool equal(const value_type& a, const value_type& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!Item::equal(a[i], b[i])) return false;
        }
        return true;
    }
    static void render(std::ostream& o, const value_type& v) {
        o << '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) o << ", ";
            Item::render(o, v[i]);
        }
        o << ']';
    }
};

// Vector of strings as a map value (an Array is read into a new vector).
struct VectorStringItem {
    typedef std::vector<std::string> value_type;
    static value_type value(const bson::BSONElement& e) {
        value_type v;
        VectorKind<StringItem>::read(e, v);
        return v;
    }
    static void append(bson::BSONArrayBuilder& a, const value_type& v) {
        bson::BSONArrayBuilder inner(a.subarrayStart());
        for (const auto& s : v) inner.append(s);
        inner.done();
    }
    static void appendNamed(bson::BSONArrayBuilder& a, const value_type& v) { append(a, v); }
    static void appendCompact(bson::BSONArrayBuilder& a, const value_type& v) { append(a, v); }
    static bool equal(const value_type& a, const value_type& b) { return VectorKind<StringItem>::equal(a, b); }
    static void render(std::ostream& o, const value_type& v) { VectorKind<StringItem>::render(o, v); }
};

// Map keys. String keys: a String sets the key holder, anything else keeps the
// previous key (initially empty). Int and enumeration keys: the int rules, a
// gap or any other type gives 0.
struct StringKey {
    typedef std::string value_type;
    // True when the element set the key holder.
    static bool read(const bson::BSONElement& e, std::string& holder) {
        if (e.type() != mongo::String) return false;
        readText(e, holder);
        return true;
    }
    static void append(bson::BSONArrayBuilder& a, const std::string& k) { a.append(k); }
    static void render(std::ostream& o, const std::string& k) { renderString(o, k); }
};
template <class K>
struct IntKey {
    typedef K value_type;
    static bool read(const bson::BSONElement& e, K& holder) {
        int v = 0;
        readInt(e, v);
        holder = static_cast<K>(v);
        return true;
    }
    static void append(bson::BSONArrayBuilder& a, K k) { a.append(static_cast<int>(k)); }
    static void render(std::ostream& o, K k) { o << static_cast<int>(k); }
};

// Maps: alternating key and value items. The map is not cleared; within one
// array the first pair for a key wins; a key the document names takes the
// document's value; entries the document does not name stay.
template <class Key, class Value>
struct MapKind {
    typedef std::map<typename Key::value_type, typename Value::value_type> value_type;
    TESSERA_NOINLINE static void read(const bson::BSONElement& e, value_type& t) {
        if (e.type() != mongo::Array) return;
        PositionList list(e, "map");
        typename Key::value_type key = typename Key::value_type();
        // Into an empty map the first pair for a key simply wins. Into a map
        // that held entries before, a key the document names takes the
        // document's first value, so the keys taken are remembered.
        const bool merge = !t.empty();
        std::set<typename Key::value_type> seen;
        // Whether the key holder may name a key not seen yet. A key item of
        // another type keeps the holder, whose pair was then already decided:
        // skipping the lookup keeps a long key repeated through many gaps at
        // linear cost.
        bool fresh = true;
        list.forEach([&](std::size_t i, const bson::BSONElement& item) {
            if (i % 2 == 0) {
                if (Key::read(item, key)) fresh = true;
                return;
            }
            typename Value::value_type value = Value::value(item);
            if (!fresh) return;
            fresh = false;
            if (!merge) {
                t.try_emplace(key, std::move(value));
            } else if (seen.insert(key).second) {
                t[key] = std::move(value);
            }
        });
    }
    template <bool Named>
    TESSERA_NOINLINE static void append(bson::BSONObjBuilder& b, mongo::StringData n, const value_type& v) {
        bson::BSONArrayBuilder array(b.subarrayStart(n));
        for (const auto& entry : v) {
            Key::append(array, entry.first);
            if (Named) {
                Value::appendNamed(array, entry.second);
            } else {
                Value::appendCompact(array, entry.second);
            }
        }
        array.done();
    }
    static void appendNamed(bson::BSONObjBuilder& b, mongo::StringData n, const value_type& v) { append<true>(b, n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, mongo::StringData n, const value_type& v) { append<false>(b, n, v); }
    TESSERA_NOINLINE static bool equal(const value_type& a, const value_type& b) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i->first != j->first || !Value::equal(i->second, j->second)) return false;
        }
        return true;
    }
    static void render(std::ostream& o, const value_type& v) {
        o << '{';
        bool first = true;
        for (const auto& entry : v) {
            if (!first) o << ", ";
            first = false;
            Key::render(o, entry.first);
            o << ": ";
            Value::render(o, entry.second);
        }
        o << '}';
    }
};

// Scalar map values (anything unexpected gives the zero or empty value).
struct DoubleValue : DoubleItem {};
struct IntValue : IntItem {};
struct BoolValue : BoolItem {};
struct StringValue : StringItem {};

// The container converters by the names hosts know them.
void readVectorField_String(const bson::BSONElement& element, std::vector<std::string>& target);
void readVectorField_Int(const bson::BSONElement& element, std::vector<int>& target);
void readVectorField_IDataPtr(const bson::BSONElement& element, std::vector<IDataPtr>& target);
void appendVector_String(bson::BSONObjBuilder& builder, const char* name, const std::vector<std::string>& value);
void appendVector_Int(bson::BSONObjBuilder& builder, const char* name, const std::vector<int>& value);
void appendVectorNamed_IDataPtr(bson::BSONObjBuilder& builder, const char* name, const std::vector<IDataPtr>& value);
void appendVectorCompact_IDataPtr(bson::BSONObjBuilder& builder, const char* name, const std::vector<IDataPtr>& value);
void appendVectorElement_String(bson::BSONArrayBuilder& array, const std::vector<std::string>& value);
void readMapField_String_Double(const bson::BSONElement& element, std::map<std::string, double>& target);
void readMapField_String_String(const bson::BSONElement& element, std::map<std::string, std::string>& target);
void readMapField_String_Int(const bson::BSONElement& element, std::map<std::string, int>& target);
void readMapField_String_Bool(const bson::BSONElement& element, std::map<std::string, bool>& target);
void appendMap_String_Double(bson::BSONObjBuilder& builder, const char* name, const std::map<std::string, double>& value);
void appendMap_String_String(bson::BSONObjBuilder& builder, const char* name,
                             const std::map<std::string, std::string>& value);
void appendMap_String_Int(bson::BSONObjBuilder& builder, const char* name, const std::map<std::string, int>& value);
// Maps of string to bool and of int to vectors of strings hold no records, so
// their member-name and compact writers are one writer under two names.
void appendMapNamed_String_Bool(bson::BSONObjBuilder& builder, const char* name,
                                const std::map<std::string, bool>& value);
void appendMapCompact_String_Bool(bson::BSONObjBuilder& builder, const char* name,
                                  const std::map<std::string, bool>& value);
void readMapField_Int_VectorString(const bson::BSONElement& element,
                                   std::map<int, std::vector<std::string>>& target);
void appendMapNamed_Int_VectorString(bson::BSONObjBuilder& builder, const char* name,
                                     const std::map<int, std::vector<std::string>>& value);
void appendMapCompact_Int_VectorString(bson::BSONObjBuilder& builder, const char* name,
                                       const std::map<int, std::vector<std::string>>& value);
// Maps of string to records of any registered type (values through TypeManager::parse).
void readMapField_String_IDataPtr(const bson::BSONElement& element, std::map<std::string, IDataPtr>& target);
void appendMapNamed_String_IDataPtr(bson::BSONObjBuilder& builder, const char* name,
                                    const std::map<std::string, IDataPtr>& value);
void appendMapCompact_String_IDataPtr(bson::BSONObjBuilder& builder, const char* name,
                                      const std::map<std::string, IDataPtr>& value);

// ---------------------------------------------------------------------------
// The parser of every field of kind K. A field is described by data: the
// member's offset from the record's IData base, its position (the compact
// element name), its member name and its default, which lives in the one
// prototype record of its class. So the template is instantiated once per
// kind, not once per field. The generated parser classes <Class>_<member>
// derive it and fill in their field's data.
template <class K>
class TESSERA_LOCAL KindParser : public IFieldParse, public IFieldRender {
public:
    typedef typename K::value_type value_type;

    // offset: of the member from the IData base; defaultValue: the member of
    // the class's prototype, which outlives every parser.
    KindParser(int offset, int position, const char* memberName, const value_type* defaultValue)
        : m_offset(offset), m_ordinalKey(std::to_string(position)), m_name(memberName), m_default(defaultValue) {}
    // Named parser classes derive this one; whichever class a parser was made
    // as, it is destroyed as that class.
    virtual ~KindParser() = default;
    // The same, for member M of the prototype of class C.
    template <class C>
    KindParser(const C& prototype, value_type C::*member, int position, const char* memberName)
        : KindParser(memberOffset(prototype, prototype.*member), position, memberName, &(prototype.*member)) {}

    void readFromElement(IData* record, const bson::BSONElement& element) override {
        if (!element.eoo()) K::read(element, member(record));
    }
    void appendNamed(bson::BSONObjBuilder& builder, const IData* record) override {
        K::appendNamed(builder, m_name, member(record));
    }
    void appendCompact(bson::BSONObjBuilder& builder, const IData* record, const bool& all) override {
        const value_type& value = member(record);
        if (!all && K::equal(value, *m_default)) return;
        K::appendCompact(builder, mongo::StringData(m_ordinalKey), value);
    }
    bool isEqual(const IData* a, const IData* b) override { return K::equal(member(a), member(b)); }
    void assign(IData* destination, const IData* source) override { member(destination) = member(source); }
    void render(std::ostream& out, const IData* record) const override { K::render(out, member(record)); }

    int offset() const { return m_offset; }
    const std::string& ordinalKey() const { return m_ordinalKey; }

    // Offset of a member of a record from the record's IData base.
    template <class C>
    static int memberOffset(const C& record, const value_type& memberOfRecord) {
        const IData* base = &record;
        return static_cast<int>(reinterpret_cast<const char*>(&memberOfRecord) - reinterpret_cast<const char*>(base));
    }

private:
    value_type& member(IData* record) const {
        return *reinterpret_cast<value_type*>(reinterpret_cast<char*>(record) + m_offset);
    }
    const value_type& member(const IData* record) const {
        return *reinterpret_cast<const value_type*>(reinterpret_cast<const char*>(record) + m_offset);
    }
    int m_offset;
    std::string m_ordinalKey;
    const char* m_name;  // the member name, a literal of the generated code
    const value_type* m_default;
};

// ---------------------------------------------------------------------------
// Keys: parts joined by KEY_SPLITTER. A record pointer part writes the
// pointee's toStream (nothing when null); a record held by value its own.
class KeyWriter {
public:
    explicit KeyWriter(std::ostringstream& stream) : m_stream(stream) {}
    template <class T, class = typename std::enable_if<!std::is_base_of<IData, T>::value>::type>
    KeyWriter& operator<<(const T& part) {
        separate();
        m_stream << part;
        return *this;
    }
    KeyWriter& operator<<(bool part) {
        separate();
        m_stream << (part ? '1' : '0');
        return *this;
    }
    template <class C>
    KeyWriter& operator<<(const boost::shared_ptr<C>& part) {
        separate();
        if (part) part->toStream(m_stream);
        return *this;
    }
    KeyWriter& operator<<(const IData& part) {
        separate();
        part.toStream(m_stream);
        return *this;
    }

private:
    void separate() {
        if (m_first) {
            m_first = false;
        } else {
            m_stream << KEY_SPLITTER;
        }
    }
    std::ostringstream& m_stream;
    bool m_first = true;
};

// A fresh key stream: classic locale, so a host's global locale can never put
// digit grouping into keys.
class KeyStream {
public:
    KeyStream() { m_stream.imbue(std::locale::classic()); }
    std::ostringstream& stream() { return m_stream; }
    std::string str() const { return m_stream.str(); }

private:
    std::ostringstream m_stream;
};

// ---------------------------------------------------------------------------
// Creators and registration.
template <class C>
class TESSERA_LOCAL TypeCreator final : public IDataCreator {
public:
    IDataPtr createFromBson(bson::BSONObjIterator& it) override {
        boost::shared_ptr<C> record = boost::make_shared<C>();
        record->bsonValueFromObj_v1(it);
        return record;
    }
    IDataPtr createFromBsonCompact(bson::BSONObjIterator& it) override {
        boost::shared_ptr<C> record = boost::make_shared<C>();
        record->bsonValueFromObj_v2(it);
        return record;
    }
    IDataPtr create() override { return boost::make_shared<C>(); }
    IDataPtr createFromDocument(const bson::BSONObj& obj) override {
        boost::shared_ptr<C> record = boost::make_shared<C>();
        record->bsonValueFromObj(obj);
        return record;
    }
    bool checksWhileReading() const override { return true; }
};


// What a field holds, as the generator's kind model names it
// (tools/kinds.py): tools that walk the descriptors ask fieldKind() instead
// of reading the declared-type text.
enum class FieldKind : unsigned char {
    None,
    Bool,
    Int,
    Int64,
    Double,
    String,
    Enum,
    Bson,       // a raw document
    IDataPtr,   // a record of any registered type (vector items and map values only)
    RecordPtr,  // a pointer to a record of one class
    Record,     // a record held by value
    Vector,
    Map,
};

// A field's kind with its arguments.
struct KindTag {
    FieldKind kind = FieldKind::None;
    // The struct id of the record class the type names (the pointer's, the
    // record's, a vector's item's or a map's value's); -1 when none.
    int recordId = -1;
    FieldKind item = FieldKind::None;       // a vector's item, a map's value
    FieldKind key = FieldKind::None;        // a map's key
    FieldKind valueItem = FieldKind::None;  // the item of a map's vector values
};

// A constant list of the generated rows: its first item and its length
// ({} is the empty list).
template <class T>
struct RowList {
    const T* items;
    int count;
};
template <class T, std::size_t N>
constexpr RowList<T> rowList(const T (&items)[N]) {
    return RowList<T>{items, static_cast<int>(N)};
}
// One display hook of a field: its name and its field-id paths.
struct HookRow {
    const char* name;
    RowList<RowList<int>> paths;
};

// One field's registered values, as constant data of the generated code.
struct FieldRow {
    int fieldId;
    EQY_DATA_TYPE type;
    const char* desc;
    double number;
    int flags;
    int pointeeId;
    const char* brokers;
    const char* typeName;
    RowList<int> intBool;  // keys of the int-to-bool map (every value true)
    RowList<HookRow> hooks;
    const char* name;
    bool last;
    bool secret;
    KindTag kind;  // kept beside the descriptor, see fieldKind()
};

// The kind of a field registered from a generated row, by field id; null
// for a field id no registered row has. Like the registry, the table behind
// it is written during registration only.
const KindTag* fieldKind(int fieldId);
// Keeps a record's row table for fieldKind (FieldList does, once per record;
// the rows are constant data that live as long as the library).
void rememberRows(const FieldRow* rows, int count);

// Adds the descriptor of a row with its parser (which also renders the
// field) at the member offset; throws TypeError for a malformed row.
void addFieldRow(std::map<int, FieldDes>& fields, const FieldRow& row, const boost::shared_ptr<IFieldParse>& parser,
                 const IFieldRender* render, int offset);

// The descriptors of one record class's fields as its registration builder
// adds them, in declaration order: each field names its kind and its member
// in the class's prototype; its values come from the class's row table. Only
// add<K> is a template, and only of the kind: one copy per kind for every
// record, kept out of line so a builder is a list of calls.
class FieldList {
public:
    template <class C>
    FieldList(const C& prototype, const FieldRow* rows)
        : m_base(reinterpret_cast<const char*>(static_cast<const IData*>(&prototype))), m_rows(rows) {}

    template <class K>
    TESSERA_NOINLINE void add(const typename K::value_type& member) {
        const int offset = static_cast<int>(reinterpret_cast<const char*>(&member) - m_base);
        const FieldRow& row = m_rows[m_count];
        // One allocation for the parser and its count.
        boost::shared_ptr<KindParser<K>> parser = boost::make_shared<KindParser<K>>(offset, m_count, row.name, &member);
        ++m_count;
        addFieldRow(m_fields, row, parser, parser.get(), offset);
    }
    std::map<int, FieldDes> take() {
        if (m_count) rememberRows(m_rows, m_count);
        return std::move(m_fields);
    }

private:
    const char* m_base;  // the prototype's IData base
    const FieldRow* m_rows;
    int m_count = 0;
    std::map<int, FieldDes> m_fields;
};

// Stores the descriptor in C::s_desc and registers it with a new creator.
// The codec is the class's generated writers and reader.
template <class C>
void registerRecord(int structId, int parentId, const char* className, std::map<int, FieldDes> fields,
                    const RecordCodec& codec = RecordCodec()) {
    C::s_desc = StructDes(structId, parentId, className, std::move(fields));
    C::s_desc.setCodec(codec);
    TypeManager::instance()->registerType(C::s_desc, boost::shared_ptr<IDataCreator>(new TypeCreator<C>));
}

// A derived record takes its registered parent's field descriptors, ids
// unchanged, and its codec (a derived record holds its parent's members).
template <class C, class Parent>
void registerDerivedRecord(int structId, const char* className) {
    const StructDes& parentDesc = Parent::s_desc;
    if (!parentDesc.registered()) {
        throw TypeError(std::string("registering ") + className + ": parent record is not registered yet");
    }
    registerRecord<C>(structId, parentDesc.m_nStructId, className, parentDesc.m_mapFields, parentDesc.codec());
}

// One entry of a module's registration table.
struct RecordBuilder {
    int structId;
    const char* className;
    void (*build)();
    const char* group = "";  // the schema group that declares the record
};

// Runs body unless done is set, then sets done; returns 0 either way. Every
// module registers through this, under one process-wide lock (the registry
// is one for all modules): a caller that finds a registration under way in
// another thread waits until it has finished, and returns with the module
// registered; done is set only once body has returned. When body throws,
// done stays clear and the exception propagates, so the next caller (a
// waiting one included) runs body again instead of seeing success for a
// half-registered module. A call for the same flag from within body, on its
// own thread, returns 0 at once. Once done is set a call costs one atomic load.
int registerOnce(bool& done, const std::function<void()>& body);

// Runs a module's builders (ascending struct id) through registerOnce.
int runRegistration(bool& registered, const RecordBuilder* begin, const RecordBuilder* end);

}  // namespace qbservice

#pragma GCC visibility pop
