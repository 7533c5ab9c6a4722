// TypeManager::parse(data, length) checks the bytes in the pass that reads
// them: the record reader checks what it walks, and whatever it does not walk
// (unknown elements, fields of another type, raw documents) is checked in
// full when its element has been read. These tests put one malformed embedded
// document in every place a reader may or may not walk, and expect the entry
// to refuse it exactly as checkDocument does, while the same document intact
// is read as the trusted parse reads it.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

std::string text(const std::string& s);

// An array of the given item documents, named 0, 1, 2, ... unless names are given.
std::string arrayOf(const std::vector<std::string>& items, const std::vector<std::string>& names = {}) {
    std::string elements;
    for (std::size_t i = 0; i < items.size(); ++i) {
        elements += element('\x03', names.empty() ? std::to_string(i) : names[i], items[i]);
    }
    return documentOf(elements);
}

// A map's array: key, value, key, value, ... with text keys and document values.
std::string mapOf(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string elements;
    int i = 0;
    for (const auto& pair : pairs) {
        elements += element('\x02', std::to_string(i++), text(pair.first));
        elements += element('\x03', std::to_string(i++), pair.second);
    }
    return documentOf(elements);
}

std::string text(const std::string& s) {
    return int32Bytes(static_cast<std::int32_t>(s.size() + 1)) + s + std::string(1, '\0');
}

// A TInner document with an unknown Bool element "zz" and a text: the
// corruptions below damage one of its parts.
std::string innerDocument() {
    return documentOf(element('\x10', "_t", int32Bytes(901)) + element('\x02', "m_strCode", text("abc")) +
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
};

// Where the embedded document goes in a TAllKinds document: what the reader
// walks (records, items, map values) and what it does not (a raw document,
// an unknown name, a field of another type, the scope of code with scope).
struct Place {
    const char* what;
    std::string (*elements)(const std::string& inner);
};

const Place kPlaces[] = {
    {"a record pointer", [](const std::string& in) { return element('\x03', "m_inner", in); }},
    {"a record by value", [](const std::string& in) { return element('\x03', "m_byValue", in); }},
    {"a raw document", [](const std::string& in) { return element('\x03', "m_raw", in); }},
    {"an unknown member", [](const std::string& in) { return element('\x03', "m_unknown", in); }},
    {"an int field", [](const std::string& in) { return element('\x03', "m_nInt", in); }},
    {"an ordinal", [](const std::string& in) { return element('\x03', "1", in); }},
    {"a vector of records by value", [](const std::string& in) { return element('\x04', "m_vInners", arrayOf({in})); }},
    {"a vector of record pointers",
     [](const std::string& in) { return element('\x04', "m_vInnerPtrs", arrayOf({in, in})); }},
    {"an IDataPtr vector", [](const std::string& in) { return element('\x04', "m_vAny", arrayOf({in})); }},
    {"a vector of texts", [](const std::string& in) { return element('\x04', "m_vStrings", arrayOf({in})); }},
    {"a map of records", [](const std::string& in) { return element('\x04', "m_mInnerPtrs", mapOf({{"k", in}})); }},
    {"an IDataPtr map", [](const std::string& in) { return element('\x04', "m_mAny", mapOf({{"k", in}})); }},
    {"a map value after a repeated key",
     [](const std::string& in) {
         return element('\x04', "m_mInnerPtrs", mapOf({{"k", innerDocument()}, {"k", in}}));
     }},
    {"an array out of order",
     [](const std::string& in) { return element('\x04', "m_vInners", arrayOf({in, in}, {"1", "0"})); }},
    {"the last item of a long array",
     [](const std::string& in) {
         std::vector<std::string> items(20, innerDocument());
         items.back() = in;
         return element('\x04', "m_vInners", arrayOf(items));
     }},
    {"a record in a record",
     [](const std::string& in) {
         return element('\x04', "m_vAny",
                        arrayOf({documentOf(element('\x10', "_t", int32Bytes(903)) + element('\x03', "m_inner", in))}));
     }},
    {"the scope of code with scope",
     [](const std::string& in) {
         const std::string code = text("f()");
         return element('\x0f', "m_unknown", int32Bytes(static_cast<std::int32_t>(4 + code.size() + in.size())) + code + in);
     }},
};

std::string allKinds(const std::string& elements) {
    return documentOf(element('\x10', "_t", int32Bytes(903)) + element('\x10', "m_nLong", int32Bytes(3)) + elements +
                      element('\x02', "m_strText", text("after")));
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

Verdict checkVerdict(const std::string& bytes, TextCheck text = TextCheck::Bytes) {
    return verdictOf([&] { checkDocument(bytes.data(), bytes.size(), text); });
}
Verdict parseVerdict(const std::string& bytes, TextCheck text = TextCheck::Bytes) {
    return verdictOf([&] { TypeManager::instance()->parse(bytes.data(), bytes.size(), text); });
}

TEST_F(CheckedRead, IntactDocumentsReadAsTheTrustedParseReadsThem) {
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.what);
        const std::string bytes = allKinds(place.elements(innerDocument()));
        ASSERT_EQ(Verdict::Accepted, checkVerdict(bytes));
        IDataPtr checked = TypeManager::instance()->parse(bytes.data(), bytes.size());
        IDataPtr trusted = TypeManager::instance()->parse(bson::BSONObj(bytes.data()));
        ASSERT_TRUE(checked && trusted);
        EXPECT_TRUE(checked->toBsonWithBson().binaryEqual(trusted->toBsonWithBson())) << checked->toString();
        // The element after the embedded document is read too.
        EXPECT_EQ("after", dynamic_cast<const TAllKinds&>(*checked).m_strText);
    }
}

TEST_F(CheckedRead, EveryPlaceRefusesWhatTheCheckRefuses) {
    for (const Place& place : kPlaces) {
        for (const Corruption& corruption : kCorruptions) {
            SCOPED_TRACE(std::string(place.what) + ", " + corruption.what);
            std::string inner = innerDocument();
            corruption.apply(inner);
            const std::string bytes = allKinds(place.elements(inner));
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
// in a part the reader walks or in one it leaves to the full check.
TEST_F(CheckedRead, TheDepthLimitHoldsInEveryPlace) {
    // The top document is level 0, the raw document level 1 and its arrays
    // the levels below; in the other case the vector is level 1, its item 2
    // and the item's array 3.
    for (int k : {398, 399, 400}) {
        SCOPED_TRACE(k);
        const std::string raw = allKinds(element('\x03', "m_raw", nestedArrays(k)));
        const std::string item =
            allKinds(element('\x04', "m_vInners", arrayOf({documentOf(element('\x04', "zz", nestedArrays(k - 2)))})));
        for (const std::string& bytes : {raw, item}) {
            const Verdict expected = checkVerdict(bytes);
            EXPECT_EQ(k < 400 ? Verdict::Accepted : Verdict::Limit, expected);
            EXPECT_EQ(expected, parseVerdict(bytes));
        }
    }
}

TEST_F(CheckedRead, StrictTextIsCheckedInEveryPlace) {
    // 0xFF is neither UTF-8 nor GBK.
    const std::string inner = documentOf(element('\x10', "_t", int32Bytes(901)) +
                                         element('\x02', "m_strCode", text(std::string("a\xFF", 2))));
    for (const Place& place : kPlaces) {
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
