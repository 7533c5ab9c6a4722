// TAllKinds (the test module's record with one field of every kind): nested
// records through a pointer, by value, in vectors and in maps, next to
// scalars, scalar vectors, maps and a raw document, through the library and
// through hand-written code on the same driver.
#include <cfloat>
#include <climits>
#include <cstring>

#include "bench_support.h"
#include "test_module.h"

namespace tessera_bench {
namespace {

using qbservice::IDataPtr;
using qbservice::TAllKinds;
using qbservice::TInner;
using qbservice::TInnerPtr;
using qbservice::TypeManager;

// Indexed by field position, so entry 10 is the text "10". The strings are constants, which spares
// the writer a number conversion per field. There are 26 entries for positions 0 to 25, and a
// further field needs a further entry.
const char* const kOrdinal[] = {"0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11", "12",
                                "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25"};

// The decode target for nested records. Its initial values must be the ones writeInner leaves out,
// "X", 7 and the empty text, because a compact document does not mention them and the reader
// relies on the constructor.
struct PlainInner {
    std::string m_strCode = "X";
    int m_nNumber = 7;
    std::string m_strSecret;
};
typedef boost::shared_ptr<PlainInner> PlainInnerPtr;

// The hand-written reader's counterpart of TAllKinds, with members in position order from 0 to 25.
// The initial values repeat the defaults tested in writeAllKinds; if one differed, a field omitted
// from a compact document would come back wrong.
struct PlainAllKinds {
    bool m_bFlag = false;
    int m_nInt = INT_MAX;
    long long m_nLong = LLONG_MAX;
    double m_dValue = DBL_MAX;
    double m_dZero = 0.0;
    std::string m_strText = "CTP";
    // The enumeration is kept as its number. The default 48 is the value the compact writer leaves
    // out.
    int m_eColor = 48;
    bson::BSONObj m_raw;
    PlainInnerPtr m_inner;
    PlainInner m_byValue;
    std::vector<std::string> m_vStrings;
    std::vector<int> m_vInts;
    std::vector<bool> m_vBools;
    std::vector<double> m_vDoubles;
    std::vector<PlainInnerPtr> m_vAny;  // the only record type this reader knows is TInner
    std::vector<PlainInnerPtr> m_vInnerPtrs;
    std::vector<PlainInner> m_vInners;
    std::map<std::string, double> m_mDoubles;
    std::map<std::string, std::string> m_mStrings;
    std::map<std::string, int> m_mInts;
    std::map<std::string, bool> m_mBools;
    std::map<std::string, PlainInnerPtr> m_mAny;
    std::map<std::string, PlainInnerPtr> m_mInnerPtrs;
    // Keyed by int where the record uses an enumeration, matching the integer keys that the writer
    // puts in the document.
    std::map<int, PlainInnerPtr> m_mByColor;
    std::map<int, std::vector<std::string>> m_mLists;
    std::string m_strPassword;
};

// Found by same() through the plain structs' namespace.
bool sameRecord(const PlainInner& a, const qbservice::IData& b) {
    // The other side may arrive as the base type, as the entries of m_vAny do. A record of another
    // type gives a null pointer here, and the test that comes first turns that into "not the same"
    // before anything is dereferenced.
    const TInner* inner = dynamic_cast<const TInner*>(&b);
    return inner != nullptr && same(a.m_strCode, inner->m_strCode) && same(a.m_nNumber, inner->m_nNumber) &&
           same(a.m_strSecret, inner->m_strSecret);
}

// Compares 26 fields, nested records by content. The reader checks rest on this function, so a
// field missing here could be read wrongly without a check failing.
bool sameRecord(const PlainAllKinds& a, const TAllKinds& b) {
    return same(a.m_bFlag, b.m_bFlag) && same(a.m_nInt, b.m_nInt) && same(a.m_nLong, b.m_nLong) &&
           same(a.m_dValue, b.m_dValue) && same(a.m_dZero, b.m_dZero) && same(a.m_strText, b.m_strText) &&
           same(a.m_eColor, b.m_eColor) && same(a.m_raw, b.m_raw) && same(a.m_inner, b.m_inner) &&
           same(a.m_byValue, b.m_byValue) && same(a.m_vStrings, b.m_vStrings) && same(a.m_vInts, b.m_vInts) &&
           same(a.m_vBools, b.m_vBools) && same(a.m_vDoubles, b.m_vDoubles) && same(a.m_vAny, b.m_vAny) &&
           same(a.m_vInnerPtrs, b.m_vInnerPtrs) && same(a.m_vInners, b.m_vInners) &&
           same(a.m_mDoubles, b.m_mDoubles) && same(a.m_mStrings, b.m_mStrings) && same(a.m_mInts, b.m_mInts) &&
           same(a.m_mBools, b.m_mBools) && same(a.m_mAny, b.m_mAny) && same(a.m_mInnerPtrs, b.m_mInnerPtrs) &&
           same(a.m_mByColor, b.m_mByColor) && same(a.m_mLists, b.m_mLists) &&
           same(a.m_strPassword, b.m_strPassword);
}

// ---------------------------------------------------------------------------
// Hand-written writer. Nested records carry their own type element; a null
// pointer is an empty document; compact fields equal to their default are
// left out (records in containers and pointees are always compact when the
// outer record is).
template <bool Compact>
void writeInner(bson::BSONObjBuilder& b, const TInner& r) {
    // Written even when the three fields are defaults, so a default record in compact form is a
    // document with one element and stays distinct from the empty document of a null pointer.
    // anyOf looks for this same 901.
    b.append("_t", 901);
    // The ordinals count from 0 within TInner and have nothing to do with the position of the
    // field that holds the record.
    if (!Compact || r.m_strCode != "X") b.append(Compact ? "0" : "m_strCode", r.m_strCode);
    if (!Compact || r.m_nNumber != 7) b.append(Compact ? "1" : "m_nNumber", r.m_nNumber);
    if (!Compact || !r.m_strSecret.empty()) b.append(Compact ? "2" : "m_strSecret", r.m_strSecret);
}

// Writes a nested record under a name. With member names a null m_inner gets here and becomes an
// empty document; in compact form writeAllKinds has already left it out.
template <bool Compact>
void writeInnerField(bson::BSONObjBuilder& b, const char* name, const TInner* r) {
    // The nested builder writes into the parent's buffer, so it must be finished with done()
    // before the parent appends again.
    bson::BSONObjBuilder sub(b.subobjStart(name));
    if (r) writeInner<Compact>(sub, *r);
    sub.done();
}

// The same for a slot of an array, where the array builder supplies the name. A null entry is
// written in compact form too, as an empty document: dropping it would shift the later items and,
// in a map, separate keys from their values.
template <bool Compact>
void writeInnerItem(bson::BSONArrayBuilder& a, const TInner* r) {
    bson::BSONObjBuilder sub(a.subobjStart());
    if (r) writeInner<Compact>(sub, *r);
    sub.done();
}

// Decides whether m_byValue can be left out. Pointers are tested for null instead, so a pointer to
// a default record is still written. The three values must agree with the compares in writeInner.
bool isDefaultInner(const TInner& r) { return r.m_strCode == "X" && r.m_nNumber == 7 && r.m_strSecret.empty(); }

// Writes the type element and positions 0 to 25 in order. The checks compare the result with the
// library's document byte for byte, so order, element types and the choice of omitted fields all
// matter. Containers are omitted in compact form just when they are empty.
template <bool Compact>
void writeAllKinds(bson::BSONObjBuilder& b, const TAllKinds& r) {
    auto name = [](int position, const char* member) { return Compact ? kOrdinal[position] : member; };
    // The number that parseAllKinds switches on, and it has to be the first element because that
    // is where parseAllKinds looks.
    b.append("_t", 903);
    if (!Compact || r.m_bFlag) b.appendBool(name(0, "m_bFlag"), r.m_bFlag);
    if (!Compact || r.m_nInt != INT_MAX) b.append(name(1, "m_nInt"), r.m_nInt);
    if (!Compact || r.m_nLong != LLONG_MAX) b.append(name(2, "m_nLong"), r.m_nLong);
    if (!Compact || r.m_dValue != DBL_MAX) b.append(name(3, "m_dValue"), r.m_dValue);
    // The sample leaves this one field at its default, so its compact document has no element "4".
    // A negative zero compares equal to 0.0 and is omitted as well.
    if (!Compact || r.m_dZero != 0.0) b.append(name(4, "m_dZero"), r.m_dZero);
    if (!Compact || r.m_strText != "CTP") b.append(name(5, "m_strText"), r.m_strText);
    if (!Compact || r.m_eColor != 48) b.append(name(6, "m_eColor"), static_cast<int>(r.m_eColor));
    if (!Compact || !r.m_raw.isEmpty()) b.append(name(7, "m_raw"), r.m_raw);
    if (!Compact || r.m_inner) writeInnerField<Compact>(b, name(8, "m_inner"), r.m_inner.get());
    // A record held by value has no null state, so its content decides: a changed code or number
    // is enough to write the whole nested document.
    if (!Compact || !isDefaultInner(r.m_byValue)) writeInnerField<Compact>(b, name(9, "m_byValue"), &r.m_byValue);
    if (!Compact || !r.m_vStrings.empty()) {
        // The braces limit the array builder to its own block, and done() closes the array inside
        // the shared buffer before the next field is appended.
        bson::BSONArrayBuilder a(b.subarrayStart(name(10, "m_vStrings")));
        for (const std::string& s : r.m_vStrings) a.append(s);
        a.done();
    }
    if (!Compact || !r.m_vInts.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(11, "m_vInts")));
        for (int v : r.m_vInts) a.append(v);
        a.done();
    }
    if (!Compact || !r.m_vBools.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(12, "m_vBools")));
        // appendBool stores a BSON boolean for each flag, the same element type as the scalar flag
        // at position 0.
        for (bool v : r.m_vBools) a.appendBool(v);
        a.done();
    }
    if (!Compact || !r.m_vDoubles.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(13, "m_vDoubles")));
        for (double v : r.m_vDoubles) a.append(v);
        a.done();
    }
    if (!Compact || !r.m_vAny.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(14, "m_vAny")));
        // The downcast is not checked at run time, so the entries must be TInner records or null,
        // which holds for the sample built below.
        for (const IDataPtr& v : r.m_vAny) writeInnerItem<Compact>(a, static_cast<const TInner*>(v.get()));
        a.done();
    }
    if (!Compact || !r.m_vInnerPtrs.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(15, "m_vInnerPtrs")));
        for (const TInnerPtr& v : r.m_vInnerPtrs) writeInnerItem<Compact>(a, v.get());
        a.done();
    }
    if (!Compact || !r.m_vInners.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(16, "m_vInners")));
        for (const TInner& v : r.m_vInners) writeInnerItem<Compact>(a, &v);
        a.done();
    }
    if (!Compact || !r.m_mDoubles.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(17, "m_mDoubles")));
        // A map becomes one flat array with key and value in turns. The sample's two doubles come
        // out as "fee", 0.0003, "margin", 0.12, since std::map iterates in key order and not in
        // the order of insertion.
        for (const auto& kv : r.m_mDoubles) a.append(kv.first).append(kv.second);
        a.done();
    }
    if (!Compact || !r.m_mStrings.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(18, "m_mStrings")));
        for (const auto& kv : r.m_mStrings) a.append(kv.first).append(kv.second);
        a.done();
    }
    if (!Compact || !r.m_mInts.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(19, "m_mInts")));
        for (const auto& kv : r.m_mInts) a.append(kv.first).append(kv.second);
        a.done();
    }
    if (!Compact || !r.m_mBools.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(20, "m_mBools")));
        for (const auto& kv : r.m_mBools) a.append(kv.first).appendBool(kv.second);
        a.done();
    }
    if (!Compact || !r.m_mAny.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(21, "m_mAny")));
        for (const auto& kv : r.m_mAny) {
            // The key has to come directly before its record, because the reader pairs
            // neighbouring items.
            a.append(kv.first);
            writeInnerItem<Compact>(a, static_cast<const TInner*>(kv.second.get()));
        }
        a.done();
    }
    if (!Compact || !r.m_mInnerPtrs.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(22, "m_mInnerPtrs")));
        for (const auto& kv : r.m_mInnerPtrs) {
            a.append(kv.first);
            writeInnerItem<Compact>(a, kv.second.get());
        }
        a.done();
    }
    if (!Compact || !r.m_mByColor.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(23, "m_mByColor")));
        for (const auto& kv : r.m_mByColor) {
            // An enumeration key is stored as its number; the reader takes it back with the same
            // conversion it uses for ints.
            a.append(static_cast<int>(kv.first));
            writeInnerItem<Compact>(a, kv.second.get());
        }
        a.done();
    }
    if (!Compact || !r.m_mLists.empty()) {
        bson::BSONArrayBuilder a(b.subarrayStart(name(24, "m_mLists")));
        for (const auto& kv : r.m_mLists) {
            a.append(kv.first);
            // The value of a pair is itself an array here: the sample's entry becomes 1 followed
            // by ["a", "b"]. The inner list must be closed before the next key is appended to the
            // outer array.
            bson::BSONArrayBuilder list(a.subarrayStart());
            for (const std::string& s : kv.second) list.append(s);
            list.done();
        }
        a.done();
    }
    if (!Compact || !r.m_strPassword.empty()) b.append(name(25, "m_strPassword"), r.m_strPassword);
}

// ---------------------------------------------------------------------------
// Hand-written reader: one pass over the elements, the name mapped to the
// member, the element converted into it.
int innerPositionOfName(const char* n) {
    // Works for member names alone; compact documents go through ordinalOfName instead. "_t" has
    // length 2 and falls through to -1.
    switch (std::strlen(n)) {
    case 9:
        if (!std::strcmp(n, "m_strCode")) return 0;
        if (!std::strcmp(n, "m_nNumber")) return 1;
        break;
    case 11:
        if (!std::strcmp(n, "m_strSecret")) return 2;
        break;
    }
    return -1;
}

// Maps a member name to the position that writeAllKinds gave it. For "m_vInts" the length 7
// selects six candidates and the fifth compare returns 11. A new member must be listed under its
// exact length.
int allKindsPositionOfName(const char* n) {
    switch (std::strlen(n)) {
    case 5:
        if (!std::strcmp(n, "m_raw")) return 7;
        break;
    case 6:
        if (!std::strcmp(n, "m_nInt")) return 1;
        if (!std::strcmp(n, "m_vAny")) return 14;
        if (!std::strcmp(n, "m_mAny")) return 21;
        break;
    case 7:
        if (!std::strcmp(n, "m_bFlag")) return 0;
        if (!std::strcmp(n, "m_nLong")) return 2;
        if (!std::strcmp(n, "m_dZero")) return 4;
        if (!std::strcmp(n, "m_inner")) return 8;
        if (!std::strcmp(n, "m_vInts")) return 11;
        if (!std::strcmp(n, "m_mInts")) return 19;
        break;
    case 8:
        if (!std::strcmp(n, "m_dValue")) return 3;
        if (!std::strcmp(n, "m_eColor")) return 6;
        if (!std::strcmp(n, "m_vBools")) return 12;
        if (!std::strcmp(n, "m_mBools")) return 20;
        if (!std::strcmp(n, "m_mLists")) return 24;
        break;
    case 9:
        if (!std::strcmp(n, "m_strText")) return 5;
        if (!std::strcmp(n, "m_byValue")) return 9;
        if (!std::strcmp(n, "m_vInners")) return 16;
        break;
    case 10:
        if (!std::strcmp(n, "m_vStrings")) return 10;
        if (!std::strcmp(n, "m_vDoubles")) return 13;
        if (!std::strcmp(n, "m_mDoubles")) return 17;
        if (!std::strcmp(n, "m_mStrings")) return 18;
        if (!std::strcmp(n, "m_mByColor")) return 23;
        break;
    case 12:
        if (!std::strcmp(n, "m_vInnerPtrs")) return 15;
        if (!std::strcmp(n, "m_mInnerPtrs")) return 22;
        break;
    case 13:
        if (!std::strcmp(n, "m_strPassword")) return 25;
        break;
    }
    return -1;
}

// Sets the members found in the document and leaves the others alone, so a caller that wants
// defaults must pass a fresh record. It does not look at the type element; anyOf does that before
// calling it.
template <bool Compact>
void readInner(const bson::BSONObj& doc, PlainInner& r) {
    bson::BSONObjIterator it(doc);
    while (it.more()) {
        bson::BSONElement e = it.next();
        // Compact is a compile-time constant, so one of the two lookups remains in each
        // instantiation. Positions outside 0 to 2 are passed over.
        switch (Compact ? ordinalOfName(e.fieldName()) : innerPositionOfName(e.fieldName())) {
        case 0: readString(e, r.m_strCode); break;
        case 1: r.m_nNumber = e.numberInt(); break;
        case 2: readString(e, r.m_strSecret); break;
        default: break;
        }
    }
}

// An Object element as a new record (the empty document, how a null pointer
// travels, as a default record); any other element is null.
template <bool Compact>
PlainInnerPtr innerOf(const bson::BSONElement& e) {
    if (e.type() != mongo::Object) return PlainInnerPtr();
    // A view into the enclosing document and not a copy. That is enough, because the values are
    // copied into the record before the function returns.
    bson::BSONObj doc = e.embeddedObject();
    PlainInnerPtr record(new PlainInner);
    readInner<Compact>(doc, *record);
    return record;
}

// A record of any type: the empty document is null, the type element says
// which struct (TInner is the only one the sample holds).
template <bool Compact>
PlainInnerPtr anyOf(const bson::BSONElement& e) {
    bson::BSONObj doc = e.embeddedObject();
    // Tested before the first element is examined, since an empty document has no type element and
    // would otherwise end in the exception below.
    if (doc.isEmpty()) return PlainInnerPtr();
    bson::BSONElement type = doc.firstElement();
    // The element type is checked first because _numberInt reads the bytes as an int without
    // looking. A foreign type id stops the decoding with an exception instead of giving a
    // half-filled record.
    if (type.type() != mongo::NumberInt || type._numberInt() != 901) throw std::runtime_error("unexpected record");
    PlainInnerPtr record(new PlainInner);
    readInner<Compact>(doc, *record);
    return record;
}

// Visits the items in document order and ignores their names, so it serves arrays whatever their
// indexes say.
template <class F>
void forEachItem(const bson::BSONElement& e, F apply) {
    bson::BSONObjIterator it(e.embeddedObject());
    while (it.more()) apply(it.next());
}

// Replaces the vector's content with the converted items. An element that is not an array leaves
// the target as it was, which is why the test comes before the clear.
template <class T, class F>
void readVector(const bson::BSONElement& e, std::vector<T>& target, F item) {
    if (e.type() != mongo::Array) return;
    target.clear();
    // Counting the items costs an extra pass over the array but lets the vector allocate once
    // instead of growing while it is filled.
    target.reserve(static_cast<std::size_t>(e.embeddedObject().nFields()));
    forEachItem(e, [&](const bson::BSONElement& x) { target.push_back(item(x)); });
}

// Converts one element into the member at that position. Vectors are replaced as a whole, whereas
// m_byValue is read in place and keeps the members its document does not mention.
template <bool Compact>
void readAllKindsField(int position, const bson::BSONElement& e, PlainAllKinds& r) {
    // Shared by the int vector, the int map values and the two maps with integer keys.
    auto number = [](const bson::BSONElement& x) { return x.numberInt(); };
    switch (position) {
    case 0: r.m_bFlag = boolOf(e); break;
    case 1: r.m_nInt = e.numberInt(); break;
    case 2: r.m_nLong = e.numberLong(); break;
    case 3: r.m_dValue = e.numberDouble(); break;
    case 4: r.m_dZero = e.numberDouble(); break;
    case 5: readString(e, r.m_strText); break;
    case 6: r.m_eColor = e.numberInt(); break;
    case 7:
        // The embedded object points into the document being read. getOwned copies the bytes, so
        // m_raw stays valid after that document is gone.
        if (e.type() == mongo::Object || e.type() == mongo::Array) r.m_raw = e.embeddedObject().getOwned();
        break;
    case 8:
        // The type is tested here as well because innerOf gives null for other elements, and
        // assigning that would drop a record already held.
        if (e.type() == mongo::Object) r.m_inner = innerOf<Compact>(e);
        break;
    case 9:
        if (e.type() == mongo::Object) readInner<Compact>(e.embeddedObject(), r.m_byValue);
        break;
    case 10: readVector(e, r.m_vStrings, stringOf); break;
    case 11: readVector(e, r.m_vInts, number); break;
    case 12: readVector(e, r.m_vBools, boolOf); break;
    case 13: readVector(e, r.m_vDoubles, [](const bson::BSONElement& x) { return x.numberDouble(); }); break;
    // Positions 14 and 15 hold the same kind of pointers in this struct but differ in reading:
    // anyOf turns an empty document into null and insists on the type id, while innerOf makes a
    // default record of it.
    case 14: readVector(e, r.m_vAny, anyOf<Compact>); break;
    case 15: readVector(e, r.m_vInnerPtrs, innerOf<Compact>); break;
    case 16:
        if (e.type() == mongo::Array) {
            r.m_vInners.clear();
            r.m_vInners.reserve(static_cast<std::size_t>(e.embeddedObject().nFields()));
            forEachItem(e, [&](const bson::BSONElement& x) {
                // The record is created in the vector and filled there, which avoids a temporary.
                // An item that is not an object still leaves a default record, so the number of
                // items is kept.
                r.m_vInners.emplace_back();
                if (x.type() == mongo::Object) readInner<Compact>(x.embeddedObject(), r.m_vInners.back());
            });
        }
        break;
    // The first function converts the key and the second the value, in the order the writer
    // appended them.
    case 17: readMap(e, r.m_mDoubles, stringOf, [](const bson::BSONElement& x) { return x.numberDouble(); }); break;
    case 18: readMap(e, r.m_mStrings, stringOf, stringOf); break;
    case 19: readMap(e, r.m_mInts, stringOf, number); break;
    case 20: readMap(e, r.m_mBools, stringOf, boolOf); break;
    case 21: readMap(e, r.m_mAny, stringOf, anyOf<Compact>); break;
    case 22: readMap(e, r.m_mInnerPtrs, stringOf, innerOf<Compact>); break;
    case 23: readMap(e, r.m_mByColor, number, innerOf<Compact>); break;
    case 24:
        // Builds the list for one key. If the value is not an array, readVector leaves the local
        // vector untouched and the key gets an empty list.
        readMap(e, r.m_mLists, number, [](const bson::BSONElement& x) {
            std::vector<std::string> list;
            readVector(x, list, stringOf);
            return list;
        });
        break;
    case 25: readString(e, r.m_strPassword); break;
    default: break;  // the type element, unknown names
    }
}

// One pass with a lookup per element, so the fields may come in another order. If a scalar's name
// appears twice, the later element wins. Fields missing from the document keep the record's
// values.
template <bool Compact>
void readAllKinds(const bson::BSONObj& doc, PlainAllKinds& r) {
    bson::BSONObjIterator it(doc);
    while (it.more()) {
        bson::BSONElement e = it.next();
        readAllKindsField<Compact>(Compact ? ordinalOfName(e.fieldName()) : allKindsPositionOfName(e.fieldName()),
                                   e, r);
    }
}

// Chooses the struct from the document itself, as TypeManager::parse does for the library, and
// returns a new record. The type element must come first; documents without it, or with an unknown
// id, end in an exception.
template <bool Compact>
boost::shared_ptr<PlainAllKinds> parseAllKinds(const bson::BSONObj& doc) {
    bson::BSONElement type = doc.firstElement();
    // An empty document is caught here too: its first element is the end marker, whose name is
    // empty and so differs from "_t".
    if (std::strcmp(type.fieldName(), "_t") != 0 || type.type() != mongo::NumberInt) {
        throw std::runtime_error("no type element");
    }
    switch (type._numberInt()) {
    case 903: {
        // Owned by the smart pointer before reading starts, so an exception from a nested record
        // releases it.
        boost::shared_ptr<PlainAllKinds> record(new PlainAllKinds);
        readAllKinds<Compact>(doc, *record);
        return record;
    }
    default:
        throw std::runtime_error("unknown struct id");
    }
}

// ---------------------------------------------------------------------------
TInnerPtr inner(const char* code, int number, const char* secret) {
    TInnerPtr r(new TInner);
    r->m_strCode = code;
    r->m_nNumber = number;
    r->m_strSecret = secret;
    return r;
}

// One record with a value in each kind of field, and its two documents. Fields except m_dZero must
// differ from their defaults, because registerNestedCases counts the compact elements.
struct Samples {
    TAllKinds record;
    bson::BSONObj namedDoc;
    bson::BSONObj compactDoc;

    Samples() {
        TAllKinds& r = record;
        r.m_bFlag = true;
        r.m_nInt = 42;
        r.m_nLong = 1234567890123LL;
        r.m_dValue = 3.25;
        r.m_strText = "rb2410";
        r.m_eColor = qbservice::TEST_COLOR_ONE;
        bson::BSONObjBuilder raw;
        raw.append("source", "bench");
        raw.append("seq", 17);
        r.m_raw = raw.obj();
        r.m_inner = inner("IF2409", 3, "inner-secret");
        r.m_byValue.m_strCode = "cu2410";
        r.m_byValue.m_nNumber = 5;
        r.m_vStrings = {"SHFE", "DCE", "CZCE"};
        r.m_vInts = {1, 2, 3, 5, 8};
        r.m_vBools = {true, false, true, true};
        r.m_vDoubles = {0.5, 1.25, 2.0, 1e-3};
        r.m_vAny = {inner("al2410", 1, "")};
        // The last entry equals a default record. In compact form it shrinks to its type element
        // and must still come back as a record and not as null.
        r.m_vInnerPtrs = {inner("zn2410", 2, ""), inner("ni2410", 4, ""), inner("X", 7, "")};
        r.m_vInners.resize(3);
        // Each of the three records changes a different member, so in compact form they hold the
        // type element plus "0", "1" or "2" respectively.
        r.m_vInners[0].m_strCode = "au2412";
        r.m_vInners[1].m_nNumber = 11;
        r.m_vInners[2].m_strSecret = "s";
        r.m_mDoubles = {{"margin", 0.12}, {"fee", 0.0003}};
        r.m_mStrings = {{"exchange", "SHFE"}, {"product", "rb"}};
        r.m_mInts = {{"volume", 100}, {"multiple", 10}};
        r.m_mBools = {{"closeToday", true}, {"hedge", false}};
        r.m_mAny = {{"last", inner("ag2412", 9, "")}};
        r.m_mInnerPtrs = {{"main", inner("sc2411", 6, "")}};
        r.m_mByColor = {{qbservice::TEST_COLOR_ZERO, inner("pb2410", 8, "")}};
        r.m_mLists = {{1, {"a", "b"}}};
        r.m_strPassword = "secret";

        // Both documents come from the library's own encoders, so the hand-written reader is
        // tested on the library's bytes. They have to be built after the last field above is set.
        bson::BSONObjBuilder nb;
        r.appendElements(nb);
        namedDoc = nb.obj();
        bson::BSONObjBuilder cb;
        r.appendElements_v2(cb);
        compactDoc = cb.obj();
    }
};

const Samples& samples() {
    // Created on first use and kept for the whole run; the benchmark cases hold references to the
    // record and documents inside.
    static const Samples s;
    return s;
}

template <bool Compact>
bson::BSONObj baselineEncode(const TAllKinds& r) {
    bson::BSONObjBuilder b;
    writeAllKinds<Compact>(b, r);
    return b.obj();
}

// Returns a reference to the document in the static sample, so the cases can keep it without a
// copy.
template <bool Compact>
const bson::BSONObj& document() {
    return Compact ? samples().compactDoc : samples().namedDoc;
}

// Registers the codec cases for one encoding and three checks that both sides do the same work.
// The text ends up in the case names, for example "named/TAllKinds", and has to agree with the
// template argument.
template <bool Compact>
void registerEncoding(const char* encoding) {
    const std::string tag = std::string(encoding) + "/TAllKinds";
    const TAllKinds& r = samples().record;
    const bson::BSONObj& doc = document<Compact>();

    defineCodecCases<TAllKinds, PlainAllKinds, Compact>(tag, r, doc, &baselineEncode<Compact>, &readAllKinds<Compact>, &parseAllKinds<Compact>);

    // Equal bytes are a stricter test than equal fields: they also fix the order of elements,
    // their BSON types and what the compact form omits. The lambda captures nothing and fetches
    // the sample when it runs.
    addCheck("TAllKinds " + std::string(encoding) + ": the hand-written writer writes the library's bytes", [] {
        requireSameBytes(libraryEncode<Compact>(samples().record), baselineEncode<Compact>(samples().record),
                         "writer");
    });
    addCheck("TAllKinds " + std::string(encoding) + ": the hand-written reader reads every field", [] {
        // Starts from defaults, which the compact case needs: m_dZero is absent from that document
        // and must be right without being read.
        PlainAllKinds r;
        readAllKinds<Compact>(document<Compact>(), r);
        require(same(r, samples().record), "the plain struct differs from the record that was written");
        boost::shared_ptr<PlainAllKinds> parsed = parseAllKinds<Compact>(document<Compact>());
        require(same(*parsed, samples().record), "the parsed plain struct differs from the record that was written");
    });
    addCheck("TAllKinds " + std::string(encoding) + ": the library reads back what it wrote", [] {
        // Pointers compare by identity in isEqual, so the read record is
        // written again and compared byte for byte.
        TAllKinds r;
        r.bsonValueFromObj(document<Compact>());
        requireSameBytes(document<Compact>(), libraryEncode<Compact>(r), "bsonValueFromObj, written again");
        IDataPtr parsed = TypeManager::instance()->parse(document<Compact>());
        // parse returns the base type, so the cast confirms that the type id led to a TAllKinds
        // before the record is encoded again.
        const TAllKinds* typed = dynamic_cast<const TAllKinds*>(parsed.get());
        require(typed != nullptr, "TypeManager::parse gave no TAllKinds");
        requireSameBytes(document<Compact>(), libraryEncode<Compact>(*typed), "TypeManager::parse, written again");
    });
}

// ---------------------------------------------------------------------------
// Containers alone: a document holding the type element and one container
// field of TAllKinds, decoded into a fresh record and, for the map, into a
// record that already holds the same keys.
bson::BSONObj mapDocument(int entries) {
    bson::BSONObjBuilder b;
    b.append("_t", 903);
    bson::BSONArrayBuilder a(b.subarrayStart("m_mDoubles"));
    // Sorting the pairs first gives the array the key order that a map written by the library
    // would have. The order is that of texts, so "margin.10" comes before "margin.2".
    std::map<std::string, double> entriesInOrder;
    // Entry 0 holds 0.125 and entry 1 holds 0.375. The values are exact in binary and positive, so
    // none equals the -1.0 that the merge check puts in beforehand.
    for (int i = 0; i < entries; ++i) entriesInOrder["margin." + std::to_string(i)] = 0.25 * i + 0.125;
    for (const auto& kv : entriesInOrder) a.append(kv.first).append(kv.second);
    a.done();
    return b.obj();
}

bson::BSONObj stringsDocument(int items) {
    bson::BSONObjBuilder b;
    b.append("_t", 903);
    bson::BSONArrayBuilder a(b.subarrayStart("m_vStrings"));
    // The part after the dot keeps the texts distinct when the first number repeats: item 105
    // gives "rb2405.105".
    for (int i = 0; i < items; ++i) a.append("rb" + std::to_string(2400 + i % 100) + "." + std::to_string(i));
    a.done();
    return b.obj();
}

// The hand-written merge: every pair of the document sets its key.
void mergeDoubles(const bson::BSONObj& doc, std::map<std::string, double>& target) {
    bson::BSONObjIterator it(doc);
    while (it.more()) {
        bson::BSONElement e = it.next();
        // Skips the type element and whatever else is not the expected array.
        if (e.type() != mongo::Array || std::strcmp(e.fieldName(), "m_mDoubles") != 0) continue;
        bson::BSONObjIterator items(e.embeddedObject());
        while (items.more()) {
            bson::BSONElement k = items.next();
            // Items are taken in pairs, so a last key without a value is dropped.
            if (!items.more()) break;
            bson::BSONElement v = items.next();
            // Overwrites the value of a key already present and inserts a missing one. Keys that
            // the document does not name stay in the map.
            target.insert_or_assign(stringOf(k), v.numberDouble());
        }
    }
}

// Registers two comparisons for one map size: decoding into a fresh record, which has to create
// the map's nodes, and decoding into a record that already holds the keys, where values are just
// overwritten. A check then confirms that both sides give equal maps.
void registerMapCases(int entries) {
    // The cases keep references to these documents, so the map is static. Inserting a document for
    // another size does not move the existing ones, because std::map keeps its nodes in place.
    static std::map<int, bson::BSONObj> docs;
    const bson::BSONObj& doc = docs[entries] = mapDocument(entries);
    const std::size_t bytes = static_cast<std::size_t>(doc.objsize());
    const std::string fresh = "named/mDoubles_" + std::to_string(entries);
    const std::string merge = fresh + "_merge";
    // The record lives inside the lambda, so its construction and destruction are part of the
    // measured work on both sides.
    defineCase("decode_" + fresh + "/tessera", bytes, [&doc] {
        TAllKinds record;
        record.bsonValueFromDocument(doc);
        // DoNotOptimize and ClobberMemory keep the compiler from dropping a decode whose result
        // nobody reads.
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    });
    defineCase("decode_" + fresh + "/baseline", bytes, [&doc] {
        PlainAllKinds record;
        readAllKinds<false>(doc, record);
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    });
    addDecodeComparison(fresh);
    // Shared pointers captured by value keep the held records alive after this function returns.
    auto held = boost::make_shared<TAllKinds>();
    // One decode beforehand puts the keys in place, so even the first measured run merges and does
    // not insert.
    held->bsonValueFromDocument(doc);
    auto plainHeld = boost::make_shared<PlainAllKinds>();
    mergeDoubles(doc, plainHeld->m_mDoubles);
    defineCase("decode_" + merge + "/tessera", bytes, [&doc, held] {
        held->bsonValueFromDocument(doc);
        benchmark::DoNotOptimize(held.get());
        benchmark::ClobberMemory();
    });
    defineCase("decode_" + merge + "/baseline", bytes, [&doc, plainHeld] {
        // Calls the merge directly instead of readAllKinds, so this baseline looks for the one
        // array and does not map names to positions.
        mergeDoubles(doc, plainHeld->m_mDoubles);
        benchmark::DoNotOptimize(plainHeld.get());
        benchmark::ClobberMemory();
    });
    addDecodeComparison(merge);
    addCheck("TAllKinds m_mDoubles of " + std::to_string(entries) + ": the hand-written readers read the library's map",
             [&doc, entries] {
                 TAllKinds record;
                 record.bsonValueFromDocument(doc);
                 require(record.m_mDoubles.size() == static_cast<std::size_t>(entries), "the library's map size");
                 PlainAllKinds plain;
                 readAllKinds<false>(doc, plain);
                 require(same(plain.m_mDoubles, record.m_mDoubles), "fresh: the maps differ");
                 // Into a map holding the same keys with other values.
                 TAllKinds into;
                 PlainAllKinds plainInto;
                 for (const auto& kv : record.m_mDoubles) {
                     // Since -1.0 cannot come from the document, an entry that was not overwritten
                     // shows up as a difference between the maps.
                     into.m_mDoubles[kv.first] = -1.0;
                     plainInto.m_mDoubles[kv.first] = -1.0;
                 }
                 // A key the document lacks tells merging from replacing: with 20 entries the map
                 // must end with 21.
                 into.m_mDoubles["stays"] = 2.0;
                 plainInto.m_mDoubles["stays"] = 2.0;
                 into.bsonValueFromDocument(doc);
                 mergeDoubles(doc, plainInto.m_mDoubles);
                 require(into.m_mDoubles.size() == static_cast<std::size_t>(entries) + 1, "merge: the map size");
                 require(same(plainInto.m_mDoubles, into.m_mDoubles), "merge: the maps differ");
             });
}

// The same arrangement for a vector of texts, with a fresh record alone: reading a vector replaces
// its content, so there is no merge to measure.
void registerStringsCase(int items) {
    // Static for the same reason as in registerMapCases: the lambdas refer to the stored document
    // long after this call.
    static std::map<int, bson::BSONObj> docs;
    const bson::BSONObj& doc = docs[items] = stringsDocument(items);
    const std::size_t bytes = static_cast<std::size_t>(doc.objsize());
    const std::string tag = "named/vStrings_" + std::to_string(items);
    defineCase("decode_" + tag + "/tessera", bytes, [&doc] {
        TAllKinds record;
        record.bsonValueFromDocument(doc);
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    });
    defineCase("decode_" + tag + "/baseline", bytes, [&doc] {
        PlainAllKinds record;
        readAllKinds<false>(doc, record);
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    });
    addDecodeComparison(tag);
    addCheck("TAllKinds m_vStrings of " + std::to_string(items) + ": the hand-written reader reads the library's vector",
             [&doc, items] {
                 TAllKinds record;
                 record.bsonValueFromDocument(doc);
                 require(record.m_vStrings.size() == static_cast<std::size_t>(items), "the library's vector size");
                 PlainAllKinds plain;
                 readAllKinds<false>(doc, plain);
                 require(same(plain.m_vStrings, record.m_vStrings), "the vectors differ");
             });
}

}  // namespace

// The entry point for the nested cases: the whole record in both encodings, then single containers
// with member names, with maps of 1, 20 and 1000 entries showing how the cost grows with size.
void registerNestedCases() {
    registerEncoding<false>("named");
    registerEncoding<true>("compact");
    registerMapCases(1);
    registerMapCases(20);
    registerMapCases(1000);
    registerStringsCase(1000);
    addCheck("TAllKinds compact sample: every field but the zero double differs from its default", [] {
        // 26 is the type element plus 25 of the 26 fields, the zero double being left out. The
        // document with member names omits nothing and has 27. Another count means that a sample
        // value has met its default or that the fields have changed.
        require(samples().compactDoc.nFields() == 26,
                "compact document has " + std::to_string(samples().compactDoc.nFields()) + " elements");
        require(samples().namedDoc.nFields() == 27,
                "member-name document has " + std::to_string(samples().namedDoc.nFields()) + " elements");
    });
}

}  // namespace tessera_bench
