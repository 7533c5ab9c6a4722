// Plain records: structs with public members, no base class, no descriptor
// and no registration, read and written in the member-name form by their own
// bsonValueFromObj and appendElements.
//
// Each plain record is declared once, in common/service_common.toml; the
// generated code gives it a table of its members (name, kind, how to append
// and read it) and two functions that run the generic loops below over that
// table. What a member kind does lives here, once per kind:
//
//   std::string    String, every byte; read from a String only, up to its
//                  first zero byte (other types leave the member)
//   bool           Bool; a Bool gives its value, any other type false
//   int            Int32; Double truncated toward zero, Int32, Int64 cut to
//                  its low 32 bits, any other type 0
//   long long      Int64; Double truncated, Int32 sign-extended, Int64, any
//                  other type 0
//   double         Double; Double, Int32/Int64 converted, any other type 0.0
//   bson::BSONObj  an embedded Object; read from an Object or an Array as an
//                  owned copy (never a view of the caller's buffer), other
//                  types leave the member
//   vector of shared pointers to a plain record
//                  an Array of embedded Objects ("0", "1", ...; a null item is
//                  the empty Object); read by item positions (see
//                  PlainMember<std::vector<...>>)
//
// A member the document does not name keeps its value: reading does not reset
// the record first. Elements the record has no member for are ignored.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/framework.h"
#include "idata/bson.h"

namespace qbservice {

enum class PlainKind { String, Bool, Int, Int64, Double, Document, RecordVector };

// One member of a plain record C.
template <class C>
struct PlainField {
    const char* name;
    PlainKind kind;
    // Appends the member as one element under name.
    void (*append)(bson::BSONObjBuilder& builder, const char* name, const C& record);
    // Reads the member from an element that is present (not EOO).
    void (*read)(const bson::BSONElement& element, C& record);
};

// The members of a plain record in declaration order.
template <class C>
struct PlainFieldTable {
    const PlainField<C>* fields;
    std::size_t count;
    const PlainField<C>* begin() const { return fields; }
    const PlainField<C>* end() const { return fields + count; }
    std::size_t size() const { return count; }
};

// Specialised for every plain record by the generated code.
template <class C>
const PlainFieldTable<C>& plainFields();

// ---------------------------------------------------------------------------
// What each member type does.
template <class T>
struct PlainMember;

template <>
struct PlainMember<std::string> {
    static constexpr PlainKind kind = PlainKind::String;
    static void append(bson::BSONObjBuilder& b, const char* n, const std::string& v) { appendString(b, n, v); }
    // The text up to its first zero byte, as every record text is read.
    static void read(const bson::BSONElement& e, std::string& t) {
        if (e.type() == mongo::String) readText(e, t);
    }
};

// Numbers and Bool: the builder's own append for the type (Bool, Int32, Int64,
// Double) and the framework's element reader.
template <class T, PlainKind K, void (*Read)(const bson::BSONElement&, T&)>
struct PlainScalarMember {
    static constexpr PlainKind kind = K;
    static void append(bson::BSONObjBuilder& b, const char* n, T v) { b.append(n, v); }
    static void read(const bson::BSONElement& e, T& t) { Read(e, t); }
};
template <>
struct PlainMember<bool> : PlainScalarMember<bool, PlainKind::Bool, readBool> {};
template <>
struct PlainMember<int> : PlainScalarMember<int, PlainKind::Int, readInt> {};
template <>
struct PlainMember<long long> : PlainScalarMember<long long, PlainKind::Int64, readInt64> {};
template <>
struct PlainMember<double> : PlainScalarMember<double, PlainKind::Double, readDouble> {};

template <>
struct PlainMember<bson::BSONObj> {
    static constexpr PlainKind kind = PlainKind::Document;
    static void append(bson::BSONObjBuilder& b, const char* n, const bson::BSONObj& v) { appendBsonObj(b, n, v); }
    // readBsonObj copies the document (getOwned of a view into the source).
    static void read(const bson::BSONElement& e, bson::BSONObj& t) { readBsonObj(e, t); }
};

// A vector of shared pointers to the plain record Item.
//
// Reading an Array: the items are placed by their names read as decimal
// positions (later duplicates win, other names are skipped, unnamed positions
// are gaps); the vector is resized to the highest position plus one, keeping
// the pointers below that; each position whose item is an embedded Object gets
// a new default Item filled from it (the empty Object too), any other item or
// a gap keeps the pointer there. Positions are bounded as in every container
// of the library (PositionList): a highest position of 2 * items + 16 or more
// throws LimitError before the vector is touched, so a small document can never
// allocate a large vector. Any other element type leaves the vector unchanged.
template <class Item>
struct PlainMember<std::vector<boost::shared_ptr<Item>>> {
    typedef std::vector<boost::shared_ptr<Item>> value_type;
    static constexpr PlainKind kind = PlainKind::RecordVector;
    static void append(bson::BSONObjBuilder& b, const char* n, const value_type& v) {
        bson::BSONArrayBuilder array(b.subarrayStart(n));
        for (const auto& item : v) {
            bson::BSONObjBuilder document(array.subobjStart());
            if (item) item->appendElements(document);
            document.done();
        }
        array.done();
    }
    static void read(const bson::BSONElement& e, value_type& t) {
        if (e.type() != mongo::Array) return;
        PositionList list(e, "vector");
        t.resize(list.size());
        list.forEach([&](std::size_t i, const bson::BSONElement& item) {
            if (item.type() != mongo::Object) return;
            boost::shared_ptr<Item> record = boost::make_shared<Item>();
            record->bsonValueFromObj(item.embeddedObject());
            t[i] = record;
        });
    }
};

// ---------------------------------------------------------------------------
template <class P>
struct PlainMemberPointer;
template <class C, class T>
struct PlainMemberPointer<T C::*> {
    typedef C record_type;
    typedef T member_type;
};

// The table row of member M (a pointer to member) under its member name.
template <auto M>
PlainField<typename PlainMemberPointer<decltype(M)>::record_type> plainField(const char* name) {
    typedef typename PlainMemberPointer<decltype(M)>::record_type C;
    typedef PlainMember<typename PlainMemberPointer<decltype(M)>::member_type> Member;
    return {name, Member::kind,
            [](bson::BSONObjBuilder& b, const char* n, const C& record) { Member::append(b, n, record.*M); },
            [](const bson::BSONElement& e, C& record) { Member::read(e, record.*M); }};
}

// Every member in declaration order, each under its name; nothing else (the
// caller owns the builder and finishes it).
template <class C>
void appendPlainRecord(bson::BSONObjBuilder& builder, const C& record) {
    for (const PlainField<C>& field : plainFields<C>()) field.append(builder, field.name, record);
}

// The most members a plain record may have: reading keeps one element slot per
// member on the stack (the generator refuses larger records).
constexpr std::size_t MAX_PLAIN_MEMBERS = 64;

// Member name -> position, built once per record type.
template <class C>
const std::unordered_map<std::string_view, std::size_t>& plainIndex() {
    static const std::unordered_map<std::string_view, std::size_t> index = [] {
        std::unordered_map<std::string_view, std::size_t> names;
        std::size_t position = 0;
        for (const PlainField<C>& field : plainFields<C>()) names.emplace(field.name, position++);
        return names;
    }();
    return index;
}

// For every member, in declaration order, the first element of the document
// with exactly its name (no dotted paths); members the document does not name
// keep their values. One pass over the document finds the elements (the member
// after the last one found is tried first, which is every element of a
// document in declaration order), so a large document costs its size, not its
// size times the number of members.
template <class C>
void readPlainRecord(const bson::BSONObj& object, C& record) {
    const PlainFieldTable<C>& table = plainFields<C>();
    const std::unordered_map<std::string_view, std::size_t>& index = plainIndex<C>();
    bson::BSONElement found[MAX_PLAIN_MEMBERS];  // EOO: not named
    std::size_t next = 0;
    bson::BSONObjIterator it(object);
    while (it.more()) {
        const bson::BSONElement element = it.next();
        const char* name = element.fieldName();
        std::size_t position = next;
        if (position >= table.size() || std::strcmp(name, table.fields[position].name) != 0) {
            auto named = index.find(name);
            if (named == index.end()) continue;
            position = named->second;
        }
        next = position + 1;
        if (found[position].eoo()) found[position] = element;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!found[i].eoo()) table.fields[i].read(found[i], record);
    }
}

}  // namespace qbservice
