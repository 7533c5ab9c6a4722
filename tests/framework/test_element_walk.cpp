// The record reader walks a document's bytes itself (ElementWalker) and
// matches the next member name while it measures it. These tests hold the
// walk to the driver's own iterator on every well-formed document of the BSON
// corpus, show that a document whose elements claim more bytes than it has is
// refused instead of read past its end, and cover the name matching on
// documents that are not in declaration order.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bson_corpus.h"
#include "record_test_support.h"
#include "test_module.h"

using namespace qbservice;

namespace {

class ElementWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() { regist_TestStructs(); }
};

// Walks obj and every document nested in it with both the walker and the
// driver's iterator and expects the same elements (same bytes, same names).
void expectSameWalk(const bson::BSONObj& obj, int depth = 0) {
    ASSERT_LT(depth, 200);
    ElementWalker walker(obj);
    bson::BSONObjIterator it(obj);
    bson::BSONElement mine;
    std::size_t length = 0;
    int count = 0;
    while (it.more()) {
        bson::BSONElement theirs = it.next();
        if (theirs.eoo()) break;
        ASSERT_TRUE(walker.next(mine, length)) << "the walk ended early at element " << count;
        EXPECT_EQ(theirs.rawdata(), mine.rawdata()) << "element " << count;
        EXPECT_EQ(std::strlen(theirs.fieldName()), length) << "element " << count;
        EXPECT_EQ(theirs.type(), mine.type());
        if (theirs.type() == mongo::Object || theirs.type() == mongo::Array) {
            expectSameWalk(mine.embeddedObject(), depth + 1);
        }
        ++count;
    }
    EXPECT_FALSE(walker.next(mine, length)) << "the walk went on after " << count << " elements";
}

TEST_F(ElementWalk, AgreesWithTheDriverOnEveryWellFormedCorpusDocument) {
    REQUIRE_BSON_CORPUS();
    int walked = 0;
    for (const CorpusCase& c : bsonCorpus().valid) {
        SCOPED_TRACE(c.file + ": " + c.description);
        // Only what the checked entry accepts reaches the record layer.
        try {
            checkDocument(c.bytes.data(), c.bytes.size());
        } catch (const BsonFormatError&) {
            continue;
        }
        expectSameWalk(bson::BSONObj(c.bytes.data()));
        ++walked;
    }
    EXPECT_GE(walked, 90);
}

// A document made of the given element bytes, its length prefix and
// terminator added, so the BSONObj itself is sound and only the elements lie.
// Held in a buffer of exactly its size, so a read past its end is one the
// address sanitizer sees.
std::vector<char> document(const std::string& elements) {
    std::string bytes(4, '\0');
    bytes += elements;
    bytes += '\0';
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(&bytes[0], &size, 4);
    return std::vector<char>(bytes.begin(), bytes.end());
}

std::string int32Bytes(std::int32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(&bytes[0], &value, 4);
    return bytes;
}

TEST_F(ElementWalk, ElementsThatRunPastTheirDocumentAreRefused) {
    using std::string;
    struct Case {
        const char* what;
        string elements;
    };
    const Case cases[] = {
        {"string longer than the document", string("\x02m_strText\0", 11) + int32Bytes(100) + "CTP" + string(1, '\0')},
        {"string of negative length", string("\x02m_strText\0", 11) + int32Bytes(-5) + "CTP" + string(1, '\0')},
        {"string of length zero", string("\x02m_strText\0", 11) + int32Bytes(0)},
        {"int32 cut by the terminator", string("\x10m_nInt\0", 8) + "\x01\x02"},
        {"double cut by the terminator", string("\x01m_dValue\0", 10) + "\x01\x02\x03"},
        {"embedded document longer than its parent", string("\x03m_raw\0", 7) + int32Bytes(64) + string(1, '\0')},
        {"embedded document shorter than five bytes", string("\x03m_raw\0", 7) + int32Bytes(3) + string(1, '\0')},
        {"name without terminator", string("\x10m_nInt", 7)},
        {"unknown element type", string("\x20m_nInt\0", 8) + int32Bytes(1)},
        {"decimal128, which no record field reads", string("\x13m_nInt\0", 8) + string(16, '\x01')},
        {"binary data longer than the document", string("\x05m_raw\0", 7) + int32Bytes(50) + string(1, '\0')},
        {"regular expression without terminators", string("\x0bm_raw\0", 7) + "abc"},
        {"bool cut by the terminator", string("\x08m_bFlag\0", 9)},
        {"object id cut by the terminator", string("\x07m_raw\0", 7) + string(11, '\x01')},
        {"db pointer longer than the document", string("\x0cm_raw\0", 7) + int32Bytes(50) + "ab" + string(1, '\0')},
        {"code with scope longer than the document", string("\x0fm_raw\0", 7) + int32Bytes(100) + int32Bytes(2) + "f" +
                                                         string(1, '\0')},
        {"bad element after a good one", string("\x10m_nInt\0", 8) + int32Bytes(7) + string("\x02m_strText\0", 11) +
                                             int32Bytes(1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<char> bytes = document(c.elements);
        const bson::BSONObj obj(bytes.data());
        TAllKinds record;
        try {
            record.bsonValueFromObj(obj);
            ADD_FAILURE() << "read without complaint";
        } catch (const BsonFormatError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("invalid BSON")) << e.what();
        }
        // The registry's parse reads the same way (the type element first).
        const std::vector<char> typed = document(string("\x10_t\0", 4) + int32Bytes(903) + c.elements);
        EXPECT_THROW(TypeManager::instance()->parse(bson::BSONObj(typed.data())), BsonFormatError);
        // And the checked entry refuses the bytes, in full and as it reads
        // them, in either text mode.
        EXPECT_THROW(checkDocument(typed.data(), typed.size()), BsonFormatError);
        for (TextCheck text : {TextCheck::Bytes, TextCheck::Strict}) {
            EXPECT_THROW(TypeManager::instance()->parse(typed.data(), typed.size(), text), BsonFormatError);
        }
    }
}

TEST_F(ElementWalk, ArraysAreWalkedWithTheSameBoundsAsDocuments) {
    // A vector whose second item claims more bytes than the array holds.
    const std::string items = std::string("\x02" "0\0", 3) + int32Bytes(2) + "a" + std::string(1, '\0') +
                              std::string("\x02" "1\0", 3) + int32Bytes(40) + "b" + std::string(1, '\0');
    const std::string array = int32Bytes(static_cast<std::int32_t>(4 + items.size() + 1)) + items + std::string(1, '\0');
    const std::vector<char> bytes = document(std::string("\x04m_vStrings\0", 12) + array);
    TAllKinds record;
    EXPECT_THROW(record.bsonValueFromObj(bson::BSONObj(bytes.data())), BsonFormatError);
}

// Documents not in declaration order, mixing encodings, repeating names or
// naming what the record does not have: every field still gets the value its
// last element gives it.
TEST_F(ElementWalk, NamesAreMatchedInAnyOrderAndEitherEncoding) {
    struct Case {
        const char* what;
        bson::BSONObj doc;
        bool flag;
        int number;
        std::string text;
    };
    const Case cases[] = {
        {"declaration order", BSON("m_bFlag" << true << "m_nInt" << 5 << "m_strText" << "x"), true, 5, "x"},
        {"reverse order", BSON("m_strText" << "x" << "m_nInt" << 5 << "m_bFlag" << true), true, 5, "x"},
        {"ordinals", BSON("0" << true << "1" << 5 << "5" << "x"), true, 5, "x"},
        {"ordinals, then member names", BSON("1" << 5 << "m_bFlag" << true << "m_strText" << "x"), true, 5, "x"},
        {"member names, then ordinals", BSON("m_bFlag" << true << "1" << 5 << "5" << "x"), true, 5, "x"},
        {"a longer name that starts with the next member's",
         BSON("m_bFlagX" << true << "m_nIntX" << 9 << "m_nInt" << 5), false, 5, "CTP"},
        {"a shorter name that starts the next member's", BSON("m_bFla" << true << "m_nIn" << 9), false, INT32_MAX,
         "CTP"},
        {"the last name repeated", BSON("m_nInt" << 1 << "m_nInt" << 2 << "1" << 3), false, 3, "CTP"},
        {"the type element between the fields", BSON("m_bFlag" << true << "_t" << 903 << "m_nInt" << 5), true, 5,
         "CTP"},
        {"non-canonical ordinals are names nobody has", BSON("01" << 9 << "1.0" << 9 << "+1" << 9), false, INT32_MAX,
         "CTP"},
        {"an ordinal past the last field", BSON("999" << 9 << "26" << 9), false, INT32_MAX, "CTP"},
        {"only the last field, whose name ends at the document's end", BSON("m_strPassword" << "p"), false,
         INT32_MAX, "CTP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAllKinds record;
        record.bsonValueFromObj(c.doc);
        EXPECT_EQ(c.flag, record.m_bFlag);
        EXPECT_EQ(c.number, record.m_nInt);
        EXPECT_EQ(c.text, record.m_strText);
    }
    TAllKinds last;
    last.bsonValueFromObj(BSON("m_strPassword" << "p"));
    EXPECT_EQ("p", last.m_strPassword);
}

// The next member's name is compared with the element's in one go; near the
// end of a document fewer bytes are left than that name needs, and the
// comparison must not read past the document.
TEST_F(ElementWalk, TheNextNameIsNotComparedPastTheDocumentsEnd) {
    for (const char* tail : {"m", "m_n", "m_nI", "m_nIn", "m_nInt"}) {
        SCOPED_TRACE(tail);
        // m_bFlag, then a Null element named tail, ending the document.
        const std::vector<char> bytes = document(std::string("\x08m_bFlag\0\x01", 10) + "\x0a" + tail +
                                                 std::string(1, '\0'));
        TAllKinds record;
        record.m_nInt = 1;
        record.bsonValueFromObj(bson::BSONObj(bytes.data()));
        EXPECT_TRUE(record.m_bFlag);
        // Null into an int field gives 0 (any non-number type does).
        EXPECT_EQ(std::string(tail) == "m_nInt" ? 0 : 1, record.m_nInt);
    }
}

}  // namespace
