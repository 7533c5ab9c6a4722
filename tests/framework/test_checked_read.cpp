// TypeManager::parse(data, length) checks the bytes in the pass that reads
// them: the record reader checks what it walks, and whatever it does not walk
// (unknown elements, fields of another type, raw documents) is checked in
// full when its element has been read. These tests put one malformed embedded
// document in every place a reader may or may not walk, and expect the entry
// to refuse it exactly as checkDocument does, while the same document intact
// is read as the trusted parse reads it. The places are made from the
// descriptors of the test record TAllKinds, field by field by its kind tag,
// so a field of a new kind gets its places (or fails here until it has them).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "record_fill.h"
#include "record_test_support.h"
#include "test_module.h"

using namespace qbservice;

namespace {

class CheckedRead : public ::testing::Test {
protected:
    static void SetUpTestSuite() { regist_TestStructs(); }
};

std::string int32Bytes(std::int32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(&bytes[0], &value, 4);
    return bytes;
}

// A document of the given element bytes (size and terminator added).
std::string documentOf(const std::string& elements) {
    return int32Bytes(static_cast<std::int32_t>(4 + elements.size() + 1)) + elements + std::string(1, '\0');
}

std::string element(char type, const std::string& name, const std::string& value) {
    return std::string(1, type) + name + std::string(1, '\0') + value;
}

std::string text(const std::string& s) {
    return int32Bytes(static_cast<std::int32_t>(s.size() + 1)) + s + std::string(1, '\0');
}

// An array item: its element type and value bytes.
typedef std::pair<char, std::string> Item;

// An array of the given items, named 0, 1, 2, ... unless names are given.
std::string arrayOf(const std::vector<Item>& items, const std::vector<std::string>& names = {}) {
    std::string elements;
    for (std::size_t i = 0; i < items.size(); ++i) {
        elements += element(items[i].first, names.empty() ? std::to_string(i) : names[i], items[i].second);
    }
    return documentOf(elements);
}
// An array of documents.
std::string arrayOf(const std::vector<std::string>& documents, const std::vector<std::string>& names = {}) {
    std::vector<Item> items;
    for (const std::string& document : documents) items.emplace_back('\x03', document);
    return arrayOf(items, names);
}

const int kInnerId = 901;  // TInner
const int kAllKindsId = 903;

// A record document of the struct id with an unknown Bool element "zz" and a
// text: the corruptions below damage one of its parts.
std::string innerDocument(int structId = kInnerId) {
    return documentOf(element('\x10', "_t", int32Bytes(structId)) + element('\x02', "m_strCode", text("abc")) +
                      element('\x08', "zz", std::string(1, '\x01')) + element('\x10', "m_nNumber", int32Bytes(5)));
}

struct Corruption {
    const char* what;
    void (*apply)(std::string& doc);
};

const Corruption kCorruptions[] = {
    {"a Bool byte of 2", [](std::string& d) { d[d.find(std::string("zz\0", 3)) + 3] = '\x02'; }},
    {"a string without its terminator", [](std::string& d) { d[d.find("abc") + 3] = 'd'; }},
    {"a document terminator that is not zero", [](std::string& d) { d[d.size() - 1] = '\x01'; }},
    {"a document that ends before its size", [](std::string& d) { d[d.find("m_nNumber") - 1] = '\0'; }},
    {"an unknown element type", [](std::string& d) { d[d.find(std::string("zz\0", 3)) - 1] = '\x20'; }},
    // Past every byte given, by far: a reader that trusted the length would
    // copy from beyond the bytes (the text stays terminated, so a reader
    // that reads up to the first zero would not see it).
    {"a string whose length runs past the end of the bytes",
     [](std::string& d) {
         const std::int32_t length = 0x3FFFFFF0;
         std::memcpy(&d[d.find("abc") - 4], &length, 4);
     }},
};

// The embedded document a place holds, by the struct id of the record it
// stands for (a record a field or an item names; for anything else, the
// holding record's own): intact, damaged, too deep, ...
typedef std::function<std::string(int structId)> Inner;

// Where the embedded document goes in a TAllKinds document: the element
// bytes that put it there. anyRecord: the document is the record an item or
// a map value of records of any type holds, under the field's member name.
struct Place {
    std::string what;
    std::function<std::string(const Inner& inner)> elements;
    bool anyRecord = false;
};

// How one value of a kind (a field's, an item's) holds the embedded
// document: the value's element type and bytes.
struct Shape {
    std::string what;
    char type;
    std::function<std::string(const Inner& inner)> value;
    bool anyRecord = false;
};

const char* kindName(FieldKind kind) {
    switch (kind) {
    case FieldKind::Bool: return "bool";
    case FieldKind::Int: return "int";
    case FieldKind::Int64: return "long long";
    case FieldKind::Double: return "double";
    case FieldKind::String: return "text";
    case FieldKind::Enum: return "enumeration";
    case FieldKind::Bson: return "raw document";
    case FieldKind::IDataPtr: return "record of any type";
    case FieldKind::RecordPtr: return "record pointer";
    case FieldKind::Record: return "record by value";
    case FieldKind::Vector: return "vector";
    case FieldKind::Map: return "map";
    default: return "?";
    }
}

[[noreturn]] void noPlaces(const FieldDes& field, const char* part) {
    throw std::logic_error("field " + field.m_strName + ": no places for its " + part +
                           " kind; give the kind its places in test_checked_read.cpp");
}

// The kinds whose reader meets a document as a value of another type.
bool isScalar(FieldKind kind) {
    return kind == FieldKind::Bool || kind == FieldKind::Int || kind == FieldKind::Int64 ||
           kind == FieldKind::Double || kind == FieldKind::String || kind == FieldKind::Enum;
}

// The embedded document of a record of the struct id.
std::function<std::string(const Inner&)> documentOfRecord(int structId) {
    return [structId](const Inner& in) { return in(structId); };
}

// One item of a vector or one value of a map holding the embedded document:
// an Object, which the item's reader walks as a record or, for texts and
// numbers, meets as an item of another type; a list value holds it as its
// item.
Shape itemShape(const FieldDes& field, const KindTag& kind, int ownId) {
    if (isScalar(kind.item)) {
        return {std::string("a document where a ") + kindName(kind.item) + " is expected", '\x03',
                documentOfRecord(ownId)};
    }
    switch (kind.item) {
    case FieldKind::IDataPtr:
        return {"a record", '\x03', documentOfRecord(ownId), true};
    case FieldKind::RecordPtr:
    case FieldKind::Record:
        return {"a record", '\x03', documentOfRecord(kind.recordId)};
    case FieldKind::Vector:
        if (kind.valueItem == FieldKind::String) {
            return {"a document as the item of a list", '\x04',
                    [ownId](const Inner& in) { return arrayOf({in(ownId)}); }};
        }
        noPlaces(field, "list value's item");
    default:
        noPlaces(field, "item");
    }
}

// A map's key item, by the key's kind: a text, or an int (enumerations too).
Item keyItem(const FieldDes& field, FieldKind key, int which) {
    switch (key) {
    case FieldKind::String: return Item('\x02', text("k" + std::to_string(which)));
    case FieldKind::Int:
    case FieldKind::Enum: return Item('\x10', int32Bytes(48 + which));
    default: noPlaces(field, "key");
    }
}

// The shapes of a field's value that hold the embedded document.
std::vector<Shape> shapesOf(const FieldDes& field, int ownId) {
    const KindTag& kind = fillKind(field);
    const Inner intact = [](int id) { return innerDocument(id); };
    const auto own = documentOfRecord(ownId);
    if (isScalar(kind.kind)) return {{std::string("a document in a ") + kindName(kind.kind) + " field", '\x03', own}};
    switch (kind.kind) {
    case FieldKind::Bson:
        return {{"a raw document", '\x03', own}, {"a raw array", '\x04', own}};
    case FieldKind::RecordPtr:
    case FieldKind::Record:
        return {{kindName(kind.kind), '\x03', documentOfRecord(kind.recordId)}};
    case FieldKind::Vector: {
        const Shape item = itemShape(field, kind, ownId);
        const auto one = [item](const Inner& in) { return Item(item.type, item.value(in)); };
        return {
            {"the array: the document itself", '\x04', own},
            {"an item: " + item.what, '\x04', [=](const Inner& in) { return arrayOf({one(in)}); }, item.anyRecord},
            {"an item of an array out of order: " + item.what, '\x04',
             [=](const Inner& in) { return arrayOf({one(intact), one(in)}, {"1", "0"}); }},
            {"the last item of a long array: " + item.what, '\x04',
             [=](const Inner& in) {
                 std::vector<Item> items(20, one(intact));
                 items.back() = one(in);
                 return arrayOf(items);
             }},
        };
    }
    case FieldKind::Map: {
        const Shape item = itemShape(field, kind, ownId);
        const auto value = [item](const Inner& in) { return Item(item.type, item.value(in)); };
        const Item k0 = keyItem(field, kind.key, 0);
        const Item k1 = keyItem(field, kind.key, 1);
        std::vector<Shape> shapes = {
            {"the array: the document itself", '\x04', own},
            {"a value: " + item.what, '\x04', [=](const Inner& in) { return arrayOf({k0, value(in)}); },
             item.anyRecord},
            {"a value after a repeated key: " + item.what, '\x04',
             [=](const Inner& in) { return arrayOf({k0, value(intact), k0, value(in)}); }},
            {"a value of an array out of order: " + item.what, '\x04',
             [=](const Inner& in) { return arrayOf({k0, value(intact), k1, value(in)}, {"2", "3", "0", "1"}); }},
            {"a key", '\x04',
             [=](const Inner& in) { return arrayOf({Item('\x03', in(ownId)), value(intact)}); }},
        };
        if (kind.item == FieldKind::Vector) {
            shapes.push_back({"a list value: the document itself", '\x04',
                              [=](const Inner& in) { return arrayOf({k0, Item('\x04', in(ownId))}); }});
        }
        return shapes;
    }
    default:
        noPlaces(field, "field");
    }
}

// Every place of the record's fields, by member name and by ordinal, and
// each field given twice (an intact element, then the one holding the
// document: a vector's items and a map's entries are then read over what the
// first one left), plus the places no field names.
std::vector<Place> fieldPlaces(const StructDes& desc) {
    const int ownId = desc.m_nStructId;
    const Inner intact = [](int id) { return innerDocument(id); };
    std::vector<Place> places;
    for (std::size_t position = 0; position < desc.m_vFields.size(); ++position) {
        const FieldDes& field = desc.m_vFields[position];
        const std::string name = field.m_strName;
        const std::string ordinal = std::to_string(position);
        bool first = true;
        for (const Shape& shape : shapesOf(field, ownId)) {
            const std::string what = name + ", " + shape.what;
            const char type = shape.type;
            const auto value = shape.value;
            places.push_back({what, [=](const Inner& in) { return element(type, name, value(in)); }, shape.anyRecord});
            places.push_back(
                {what + ", by ordinal", [=](const Inner& in) { return element(type, ordinal, value(in)); }});
            if (first) {
                places.push_back({what + ", the field given twice", [=](const Inner& in) {
                                      return element(type, name, value(intact)) + element(type, name, value(in));
                                  }});
                first = false;
            }
        }
    }
    places.push_back(
        {"an unknown member", [ownId](const Inner& in) { return element('\x03', "m_unknown", in(ownId)); }});
    places.push_back({"the scope of code with scope", [ownId](const Inner& in) {
                          const std::string code = text("f()");
                          const std::string scope = in(ownId);
                          return element('\x0f', "m_unknown",
                                         int32Bytes(static_cast<std::int32_t>(4 + code.size() + scope.size())) + code +
                                             scope);
                      }});
    return places;
}

// The places of TAllKinds, and each of them again inside the record that an
// item or a map value of records of any type holds (a record of TAllKinds'
// own type, as the filler makes them): the document one record further down.
const std::vector<Place>& places() {
    static const std::vector<Place> all = [] {
        const StructDes& desc = *TypeManager::instance()->findType(kAllKindsId);
        const std::vector<Place> top = fieldPlaces(desc);
        std::vector<Place> out = top;
        for (const Place& holder : top) {
            if (!holder.anyRecord) continue;
            for (const Place& inside : top) {
                const auto outer = holder.elements;
                const auto nested = inside.elements;
                out.push_back({inside.what + ", in a record " + holder.what, [outer, nested](const Inner& in) {
                                   return outer([&](int structId) {
                                       return documentOf(element('\x10', "_t", int32Bytes(structId)) + nested(in));
                                   });
                               }});
            }
        }
        return out;
    }();
    return all;
}

std::string allKinds(const std::string& elements) {
    return documentOf(element('\x10', "_t", int32Bytes(kAllKindsId)) + element('\x10', "m_nLong", int32Bytes(3)) +
                      elements + element('\x02', "m_strText", text("after")));
}

enum class Verdict { Accepted, BsonFormat, Limit, Other };

template <class F>
Verdict verdictOf(F read) {
    try {
        read();
        return Verdict::Accepted;
    } catch (const BsonFormatError&) {
        return Verdict::BsonFormat;
    } catch (const LimitError&) {
        return Verdict::Limit;
    } catch (...) {
        return Verdict::Other;
    }
}

// The bytes are copied into a block of their own size, so that a read past
// their end is a sanitizer's finding.
Verdict checkVerdict(const std::string& bytes, TextCheck text = TextCheck::Bytes) {
    const std::vector<char> exact(bytes.begin(), bytes.end());
    return verdictOf([&] { checkDocument(exact.data(), exact.size(), text); });
}
Verdict parseVerdict(const std::string& bytes, TextCheck text = TextCheck::Bytes) {
    const std::vector<char> exact(bytes.begin(), bytes.end());
    return verdictOf([&] { TypeManager::instance()->parse(exact.data(), exact.size(), text); });
}

TEST_F(CheckedRead, IntactDocumentsReadAsTheTrustedParseReadsThem) {
    const Inner intact = [](int id) { return innerDocument(id); };
    for (const Place& place : places()) {
        SCOPED_TRACE(place.what);
        const std::string bytes = allKinds(place.elements(intact));
        ASSERT_EQ(Verdict::Accepted, checkVerdict(bytes));
        IDataPtr checked = TypeManager::instance()->parse(bytes.data(), bytes.size());
        IDataPtr trusted = TypeManager::instance()->parse(bson::BSONObj(bytes.data()));
        ASSERT_TRUE(checked && trusted);
        EXPECT_TRUE(checked->toBsonWithBson().binaryEqual(trusted->toBsonWithBson())) << checked->toString();
        // The element after the embedded document is read too.
        EXPECT_EQ("after", dynamic_cast<const TAllKinds&>(*checked).m_strText);
    }
}

// Every field of TAllKinds has its places, and so has every kind it holds,
// a list inside a map value and records inside records of any type included.
TEST_F(CheckedRead, EveryFieldAndEveryKindHasItsPlaces) {
    const StructDes& desc = *TypeManager::instance()->findType(kAllKindsId);
    for (const FieldDes& field : desc.m_vFields) {
        SCOPED_TRACE(field.m_strName);
        const auto named = std::count_if(places().begin(), places().end(), [&](const Place& place) {
            return place.what.compare(0, field.m_strName.size() + 2, field.m_strName + ", ") == 0;
        });
        EXPECT_GE(named, 3);
    }
    const char* const expected[] = {
        "m_mLists, a value: a document as the item of a list",
        "m_inner, record pointer, in a record m_vAny, an item: a record",
        "m_mLists, a value: a document as the item of a list, in a record m_mAny, a value: a record",
    };
    for (const char* what : expected) {
        EXPECT_TRUE(std::any_of(places().begin(), places().end(),
                                [&](const Place& place) { return place.what == what; }))
            << what;
    }
}

TEST_F(CheckedRead, EveryPlaceRefusesWhatTheCheckRefuses) {
    for (const Place& place : places()) {
        for (const Corruption& corruption : kCorruptions) {
            SCOPED_TRACE(place.what + ", " + corruption.what);
            const std::string bytes = allKinds(place.elements([&corruption](int id) {
                std::string inner = innerDocument(id);
                corruption.apply(inner);
                return inner;
            }));
            const Verdict expected = checkVerdict(bytes);
            ASSERT_EQ(Verdict::BsonFormat, expected);
            EXPECT_EQ(expected, parseVerdict(bytes));
            EXPECT_EQ(expected, parseVerdict(bytes, TextCheck::Strict));
        }
    }
}

// The bytes' own verdict comes before the reader's: a document that names an
// unknown type, or an IDataPtr item of an unknown type, and is malformed
// further on is refused as malformed.
TEST_F(CheckedRead, MalformedBytesAreRefusedAsSuchWhateverTheReaderFindsFirst) {
    std::string broken = innerDocument();
    kCorruptions[1].apply(broken);
    const std::string unknownType =
        documentOf(element('\x10', "_t", int32Bytes(99999)) + element('\x03', "m_raw", broken));
    EXPECT_EQ(Verdict::BsonFormat, parseVerdict(unknownType));
    const std::string unknownItem =
        allKinds(element('\x04', "m_vAny", arrayOf({documentOf(element('\x10', "_t", int32Bytes(7)))})) +
                 element('\x03', "m_raw", broken));
    EXPECT_EQ(Verdict::BsonFormat, parseVerdict(unknownItem));
    // Intact, the reader's own exception stands.
    const std::string intactItem =
        allKinds(element('\x04', "m_vAny", arrayOf({documentOf(element('\x10', "_t", int32Bytes(7)))})));
    EXPECT_THROW(TypeManager::instance()->parse(intactItem.data(), intactItem.size()), TypeError);
}

// k arrays nested in one another, as the value of an element.
std::string nestedArrays(int k) {
    std::string doc = documentOf("");
    for (int i = 0; i < k; ++i) doc = documentOf(element('\x04', "", doc));
    return doc;
}

// Documents nest at most 400 levels below the top one, wherever they are:
// in a part the reader walks or in one it leaves to the full check. Each
// place holds a record whose unknown element holds k arrays nested in one
// another, for k on both sides of the limit (the place itself is at most
// six levels down).
TEST_F(CheckedRead, TheDepthLimitHoldsInEveryPlace) {
    for (const Place& place : places()) {
        SCOPED_TRACE(place.what);
        std::vector<Verdict> seen;
        for (int k = 392; k <= 400; ++k) {
            SCOPED_TRACE(k);
            const std::string bytes = allKinds(place.elements([k](int id) {
                return documentOf(element('\x10', "_t", int32Bytes(id)) + element('\x04', "zz", nestedArrays(k)));
            }));
            const Verdict expected = checkVerdict(bytes);
            ASSERT_TRUE(expected == Verdict::Accepted || expected == Verdict::Limit);
            EXPECT_EQ(expected, parseVerdict(bytes));
            seen.push_back(expected);
        }
        EXPECT_EQ(Verdict::Accepted, seen.front());
        EXPECT_EQ(Verdict::Limit, seen.back());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));  // accepted up to a depth, refused past it
    }
}

TEST_F(CheckedRead, StrictTextIsCheckedInEveryPlace) {
    // 0xFF is neither UTF-8 nor GBK.
    const Inner inner = [](int id) {
        return documentOf(element('\x10', "_t", int32Bytes(id)) +
                          element('\x02', "m_strCode", text(std::string("a\xFF", 2))));
    };
    for (const Place& place : places()) {
        SCOPED_TRACE(place.what);
        const std::string bytes = allKinds(place.elements(inner));
        EXPECT_EQ(Verdict::Accepted, parseVerdict(bytes));
        EXPECT_EQ(Verdict::BsonFormat, checkVerdict(bytes, TextCheck::Strict));
        EXPECT_EQ(Verdict::BsonFormat, parseVerdict(bytes, TextCheck::Strict));
    }
    // Names too, at the top.
    const std::string name = allKinds(element('\x10', std::string("m_\xFF", 3), int32Bytes(1)));
    EXPECT_EQ(Verdict::Accepted, parseVerdict(name));
    EXPECT_EQ(Verdict::BsonFormat, parseVerdict(name, TextCheck::Strict));
}

std::string int64Bytes(std::int64_t value) {
    std::string bytes(8, '\0');
    std::memcpy(&bytes[0], &value, 8);
    return bytes;
}

// The type element is read where the writers put it (an Int32 first) and
// searched for anywhere else; the first one found names the record, both
// through the checked entry and through the trusted parse.
TEST_F(CheckedRead, TheTypeElementNamesTheRecordWhereverItStands) {
    const std::string number = element('\x10', "m_nNumber", int32Bytes(5));
    const std::string inner = element('\x10', "_t", int32Bytes(901));
    const struct {
        const char* what;
        std::string document;
        int structId;
    } cases[] = {
        {"an Int32 first", documentOf(inner + number), 901},
        {"an Int32 first and alone", documentOf(inner), 901},
        {"an Int64 first", documentOf(element('\x12', "_t", int64Bytes(901)) + number), 901},
        {"after a field", documentOf(number + inner), 901},
        {"after a field of the same name's prefix", documentOf(element('\x10', "_tt", int32Bytes(903)) + inner), 901},
        {"the first of two, an Int32 first", documentOf(inner + element('\x10', "_t", int32Bytes(903))), 901},
        {"the first of two, an Int64 first",
         documentOf(element('\x12', "_t", int64Bytes(903)) + element('\x10', "_t", int32Bytes(901))), 903},
        {"the first of two, after a field",
         documentOf(number + element('\x10', "_t", int32Bytes(903)) + inner), 903},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IDataPtr checked = TypeManager::instance()->parse(c.document.data(), c.document.size());
        IDataPtr trusted = TypeManager::instance()->parseDocument(bson::BSONObj(c.document.data()));
        ASSERT_TRUE(checked && trusted);
        EXPECT_EQ(c.structId, checked->getStructDes().m_nStructId);
        EXPECT_EQ(c.structId, trusted->getStructDes().m_nStructId);
        EXPECT_TRUE(checked->toBsonWithBson().binaryEqual(trusted->toBsonWithBson())) << checked->toString();
    }
    // An Int32 type element cut short is no type element read in place: the
    // bytes are refused as malformed.
    std::string cut = documentOf(element('\x10', "_t", std::string(3, '\x01')));
    EXPECT_EQ(12u, cut.size());
    EXPECT_EQ(Verdict::BsonFormat, checkVerdict(cut));
    EXPECT_EQ(Verdict::BsonFormat, parseVerdict(cut));
}

// Every registered struct id is found, by both entries, create and findType,
// and no other id is: the lookup's table is probed for each id from 0 past
// the highest one registered and for ids at the ends of int.
TEST_F(CheckedRead, EveryRegisteredStructIdAndNoOtherIsFound) {
    registerAllModules();
    TypeManager* types = TypeManager::instance();
    const std::vector<int> ids = types->structIds();
    ASSERT_GT(ids.size(), 100u);
    for (int id : ids) {
        SCOPED_TRACE(id);
        const StructDes* desc = types->findType(id);
        ASSERT_NE(nullptr, desc);
        EXPECT_EQ(id, desc->m_nStructId);
        EXPECT_EQ(id, types->create(id)->getStructDes().m_nStructId);
        const std::string bytes = documentOf(element('\x10', "_t", int32Bytes(id)));
        EXPECT_EQ(id, types->parse(bytes.data(), bytes.size())->getStructDes().m_nStructId);
        EXPECT_EQ(id, types->parseDocument(bson::BSONObj(bytes.data()))->getStructDes().m_nStructId);
    }
    std::vector<int> others = {INT32_MIN, INT32_MIN + 1, -2, -1, INT32_MAX - 1, INT32_MAX};
    for (int id = 0; id <= ids.back() + 1000; ++id) {
        if (!std::binary_search(ids.begin(), ids.end(), id)) others.push_back(id);
    }
    std::vector<int> found;
    for (int id : others) {
        if (types->findType(id) != nullptr) found.push_back(id);
    }
    EXPECT_TRUE(found.empty()) << found.size() << " ids found that are not registered, the first " << found.front();
    for (int id : {INT32_MIN, -1, 0, ids.front() - 1, ids.back() + 1, INT32_MAX}) {
        SCOPED_TRACE(id);
        const std::string bytes = documentOf(element('\x10', "_t", int32Bytes(id)));
        EXPECT_THROW(types->create(id), TypeError);
        EXPECT_THROW(types->parse(bytes.data(), bytes.size()), TypeError);
        EXPECT_THROW(types->parseDocument(bson::BSONObj(bytes.data())), TypeError);
    }
}

// The empty document reads as a null record, after its bytes are checked.
TEST_F(CheckedRead, TheEmptyDocumentIsCheckedToo) {
    const std::string empty = documentOf("");
    EXPECT_FALSE(TypeManager::instance()->parse(empty.data(), empty.size()));
    std::string bad = empty;
    bad[4] = '\x01';
    EXPECT_THROW(TypeManager::instance()->parse(bad.data(), bad.size()), BsonFormatError);
}

// A record read through the check and one read through the trusted parse
// afterwards on the same thread: the check ends with its read.
TEST_F(CheckedRead, TrustedReadsAfterACheckedOneAreNotChecked) {
    std::string broken = innerDocument();
    kCorruptions[0].apply(broken);  // a Bool byte of 2: the trusted reader reads it as true
    const std::string bytes = allKinds(element('\x03', "m_unknown", broken));
    EXPECT_THROW(TypeManager::instance()->parse(bytes.data(), bytes.size()), BsonFormatError);
    IDataPtr trusted = TypeManager::instance()->parse(bson::BSONObj(bytes.data()));
    ASSERT_TRUE(trusted);
    EXPECT_EQ("after", dynamic_cast<const TAllKinds&>(*trusted).m_strText);
    const TAllKinds fine;
    const bson::BSONObj doc = fine.toBsonWithBson();
    EXPECT_TRUE(TypeManager::instance()->parse(doc.objdata(), static_cast<std::size_t>(doc.objsize())));
}

}  // namespace
