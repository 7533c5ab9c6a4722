// The field kinds: one policy per kind saying how a member is read from an
// element, written under a name (member-name and compact encodings),
// compared and rendered as text; and KindParser, the parser of every field
// of one kind (the container kinds are in framework/containers.h).
//
// What a kind's reader does with an embedded document, so that the checked
// entry (TypeManager::parse(data, length)) stays safe. Under it, the element
// a reader gets (a field, a vector item, a map key or value) has been
// checked, but the document it holds (an Object, an Array, the scope of code
// with scope) has not: it is on offer while the reader runs, and is checked
// in full only once the reader returns (readOffered, idata/elements.h). So
// a reader either
//   - leaves the document alone, or copies it whole by its size (readBsonObj:
//     the walk has bounded the size; the copy is refused with the record if
//     the check then fails);
//   - walks it with the library's walkers, which claim the document on offer
//     and check every element as they hand it out: a record's reader
//     (bsonValueFromDocument, readRecordPtr, readRecordField,
//     createRecordFromObject, parseRecordItem, which goes through
//     TypeManager::parseDocument) or an array's (SequentialItems,
//     ShortSequence, PositionList, as VectorKind and MapKind do); a walk of
//     its own claims the document first (claimArray, framework/containers.h,
//     which serves any document and enters its level: leave() it after),
//     walks it with an ElementWalker given the check claimArray returned,
//     and hands each element on through readOffered;
//   - or, before anything else looks inside it (the driver's
//     BSONObjIterator, getField, embeddedObject's accessors, a converter
//     written elsewhere), calls settleBeforeTrusting on it, which checks it
//     in full first.
// Reading an offered document any other way reads unchecked bytes: its
// sizes bound the document, not what is inside it. tests/framework/
// test_checked_read.cpp damages the documents of every field kind of the
// test record TAllKinds (tests/schema/testrecords.toml): a new kind gets a
// field there and its places in that test.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>

#include "idata/idata.h"
#include "framework/attributes.h"
#include "framework/readers.h"
#include "framework/records.h"

#pragma GCC visibility push(default)

namespace qbservice {

// ---------------------------------------------------------------------------
// Field kinds. Each kind K has: value_type, a type code, read (non-EOO
// element into the member), appendNamed / appendCompact (under a name),
// equal, render. Assignment is the member type's own. The readers take the
// element type every writer uses in line and leave the conversions of the
// other types to the out-of-line element readers.

struct BoolKind {
    typedef bool value_type;
    static void read(const bson::BSONElement& e, bool& t) {
        if (e.type() == bson::Bool) {
            t = *e.value() != 0;
        } else {
            readBool(e, t);
        }
    }
    template <std::size_t N>
    static void put(ElementWriter& w, const char (&head)[N], bool v) { w.putBool(head, v); }
    static void appendNamed(bson::BSONObjBuilder& b, bson::StringData n, bool v) { b.appendBool(n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, bson::StringData n, bool v) { b.appendBool(n, v); }
    static bool equal(bool a, bool b) { return a == b; }
    static void render(std::ostream& o, bool v) { o << (v ? "true" : "false"); }
};

struct IntKind {
    typedef int value_type;
    static void read(const bson::BSONElement& e, int& t) {
        if (e.type() == bson::NumberInt) {
            t = e._numberInt();
        } else {
            readInt(e, t);
        }
    }
    template <std::size_t N>
    static void put(ElementWriter& w, const char (&head)[N], int v) { w.put(head, v); }
    static void appendNamed(bson::BSONObjBuilder& b, bson::StringData n, int v) { b.append(n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, bson::StringData n, int v) { b.append(n, v); }
    static bool equal(int a, int b) { return a == b; }
    static void render(std::ostream& o, int v) { o << v; }
};

struct Int64Kind {
    typedef long long value_type;
    static void read(const bson::BSONElement& e, long long& t) {
        if (e.type() == bson::NumberLong) {
            t = e._numberLong();
        } else {
            readInt64(e, t);
        }
    }
    template <std::size_t N>
    static void put(ElementWriter& w, const char (&head)[N], long long v) { w.put(head, v); }
    static void appendNamed(bson::BSONObjBuilder& b, bson::StringData n, long long v) { b.append(n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, bson::StringData n, long long v) { b.append(n, v); }
    static bool equal(long long a, long long b) { return a == b; }
    static void render(std::ostream& o, long long v) { o << v; }
};

struct DoubleKind {
    typedef double value_type;
    static void read(const bson::BSONElement& e, double& t) {
        if (e.type() == bson::NumberDouble) {
            t = e._numberDouble();
        } else {
            readDouble(e, t);
        }
    }
    template <std::size_t N>
    static void put(ElementWriter& w, const char (&head)[N], double v) { w.put(head, v); }
    static void appendNamed(bson::BSONObjBuilder& b, bson::StringData n, double v) { b.append(n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, bson::StringData n, double v) { b.append(n, v); }
    static bool equal(double a, double b) { return doublesEqual(a, b); }
    static void render(std::ostream& o, double v) { renderDouble(o, v); }
};

struct StringKind {
    typedef std::string value_type;
    static void read(const bson::BSONElement& e, std::string& t) {
        if (e.type() == bson::String) readText(e, t);
    }
    template <std::size_t N>
    static void put(ElementWriter& w, const char (&head)[N], const std::string& v) {
        w.putText(head, v);
    }
    static void appendNamed(bson::BSONObjBuilder& b, bson::StringData n, const std::string& v) { appendString(b, n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, bson::StringData n, const std::string& v) { appendString(b, n, v); }
    static bool equal(const std::string& a, const std::string& b) { return a == b; }
    // Whether v is the text (a field's default, a literal): the length
    // compared, then the bytes, in line (the length of a literal is known
    // when the code is compiled; std::string's compare with a C string is a
    // call that measures it).
    static bool is(const std::string& v, const char* text) {
        const std::size_t n = std::char_traits<char>::length(text);
        return v.size() == n && std::memcmp(v.data(), text, n) == 0;
    }
    static void render(std::ostream& o, const std::string& v) { renderString(o, v); }
};

template <class E>
struct EnumKind {
    typedef E value_type;
    static void read(const bson::BSONElement& e, E& t) {
        if (e.type() == bson::NumberInt) {
            t = static_cast<E>(e._numberInt());
        } else {
            readEnumField(e, t);
        }
    }
    template <std::size_t N>
    static void put(ElementWriter& w, const char (&head)[N], E v) { w.put(head, static_cast<int>(v)); }
    static void appendNamed(bson::BSONObjBuilder& b, bson::StringData n, E v) { b.append(n, static_cast<int>(v)); }
    static void appendCompact(bson::BSONObjBuilder& b, bson::StringData n, E v) { b.append(n, static_cast<int>(v)); }
    static bool equal(E a, E b) { return a == b; }
    static void render(std::ostream& o, E v) { o << static_cast<int>(v); }
};

struct BsonKind {
    typedef bson::bo value_type;
    static void read(const bson::BSONElement& e, bson::bo& t) { readBsonObj(e, t); }
    static void appendNamed(bson::BSONObjBuilder& b, bson::StringData n, const bson::bo& v) { appendBsonObj(b, n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, bson::StringData n, const bson::bo& v) { appendBsonObj(b, n, v); }
    // Under a constant head (the Object type byte, the name, its
    // terminator): the head and the document's bytes in one reservation.
    template <std::size_t N>
    static void put(ElementWriter& w, const char (&head)[N], const bson::bo& v) {
        w.putBytes(head, v.objdata(), v.objsize());
    }
    static bool equal(const bson::bo& a, const bson::bo& b) { return a.woCompare(b, bson::BSONObj(), true) == 0; }
    static void render(std::ostream& o, const bson::bo& v) { renderBson(o, v); }
};

// A single record pointer: pointers compare by identity.
template <class C>
struct RecordPtrKind {
    typedef boost::shared_ptr<C> value_type;
    static void read(const bson::BSONElement& e, value_type& t) { readRecordPtr(e, t); }
    static void appendNamed(bson::BSONObjBuilder& b, bson::StringData n, const value_type& v) {
        appendRecordPtrNamed(b, n, v.get());
    }
    static void appendCompact(bson::BSONObjBuilder& b, bson::StringData n, const value_type& v) {
        appendRecordPtrCompact(b, n, v.get());
    }
    // Under a constant head (the Object type byte, the name, its terminator),
    // written from the writer's cursor; then the document.
    template <std::size_t N>
    static void putNamed(ElementWriter& w, const char (&head)[N], const value_type& v) {
        w.putHead(head);
        w.through(putRecordPtrDocument, static_cast<const IData*>(v.get()), false);
    }
    template <std::size_t N>
    static void putCompact(ElementWriter& w, const char (&head)[N], const value_type& v) {
        w.putHead(head);
        w.through(putRecordPtrDocument, static_cast<const IData*>(v.get()), true);
    }
    static bool equal(const value_type& a, const value_type& b) { return a == b; }
    static void render(std::ostream& o, const value_type& v) { renderRecord(o, v.get()); }
};

// Every field under its ordinal, defaults included (appendElements_v2 with
// all), by the fields' own writers one after another. Writing every field is
// rare: the generated compact writers hand it over here rather than test
// `all` before each field of the common write.
TESSERA_NOINLINE inline void writeEveryFieldCompact(const IData& record, bson::BSONObjBuilder& builder) {
    FieldWrites fields;
    for (IFieldParse* parser : record.getStructDes().parsers()) parser->appendCompact(builder, &record, true);
}

// Two records held by value, both exactly of class C (a member or an item
// of that type is never a derived object): the class's generated comparison
// straight away, without isEqual's dynamic type tests; isEqual before the
// class is registered.
template <class C>
inline bool sameRecordValue(const C& a, const C& b) {
    bool (*const same)(const IData&, const IData&) = C::s_desc.codec().equal;
    return same ? same(a, b) : a.isEqual(&b);
}

// A record held by value: compared and assigned as a whole record.
template <class C>
struct RecordKind {
    typedef C value_type;
    static void read(const bson::BSONElement& e, C& t) { readRecordField(e, t); }
    static void appendNamed(bson::BSONObjBuilder& b, bson::StringData n, const C& v) { appendRecordFieldNamed(b, n, v); }
    static void appendCompact(bson::BSONObjBuilder& b, bson::StringData n, const C& v) {
        appendRecordFieldCompact(b, n, v);
    }
    template <std::size_t N>
    static void putNamed(ElementWriter& w, const char (&head)[N], const C& v) {
        w.putHead(head);
        w.through(putRecordDocument, static_cast<const IData&>(v), false);
    }
    template <std::size_t N>
    static void putCompact(ElementWriter& w, const char (&head)[N], const C& v) {
        w.putHead(head);
        w.through(putRecordDocument, static_cast<const IData&>(v), true);
    }
    static bool equal(const C& a, const C& b) { return sameRecordValue(a, b); }
    static void render(std::ostream& o, const C& v) { renderRecordValue(o, v); }
};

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
        : m_offset(offset), m_name(memberName), m_default(defaultValue) {
        // The position in decimal, kept in the parser itself: no text to
        // allocate or destroy per field.
        char digits[sizeof m_ordinal];
        unsigned value = static_cast<unsigned>(position);
        int length = 0;
        do {
            digits[length++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = 0; i < length; ++i) m_ordinal[i] = digits[length - 1 - i];
        m_ordinal[length] = '\0';
        m_ordinalLength = static_cast<unsigned char>(length);
    }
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
    // One element each (ElementWrite: judged for its depth when something
    // in it may nest too deep, unless a record's write called it).
    void appendNamed(bson::BSONObjBuilder& builder, const IData* record) override {
        ElementWrite write(builder.bb(), "appendNamed", m_name);
        K::appendNamed(builder, m_name, member(record));
        write.done();
    }
    void appendCompact(bson::BSONObjBuilder& builder, const IData* record, const bool& all) override {
        const value_type& value = member(record);
        if (!all && K::equal(value, *m_default)) return;
        ElementWrite write(builder.bb(), "appendCompact", m_name);
        K::appendCompact(builder, ordinalKey(), value);
        write.done();
    }
    bool isEqual(const IData* a, const IData* b) override { return K::equal(member(a), member(b)); }
    void assign(IData* destination, const IData* source) override { member(destination) = member(source); }
    void render(std::ostream& out, const IData* record) const override { K::render(out, member(record)); }

    int offset() const { return m_offset; }
    // The compact element name: the position in decimal.
    bson::StringData ordinalKey() const { return bson::StringData(m_ordinal, m_ordinalLength); }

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
    char m_ordinal[11];  // a position is not negative: at most ten digits
    unsigned char m_ordinalLength;
    const char* m_name;  // the member name, a literal of the generated code
    const value_type* m_default;
};

}  // namespace qbservice

#pragma GCC visibility pop
