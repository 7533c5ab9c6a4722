// The BSON format's own decoder test files, read through the checked entry
// point: every malformed document must be refused with BsonFormatError, every
// well-formed one accepted unchanged and safe to hand to the record layer.
#include <cstring>
#include <string>
#include <vector>

#include "bson_corpus.h"
#include "record_test_support.h"
#include "test_module.h"

using namespace qbservice;

namespace {

const Corpus& corpus() { return bsonCorpus(); }

class BsonCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        regist_Structs();
        regist_TestStructs();
    }
};

}  // namespace

TEST_F(BsonCorpus, FilesHoldTheExpectedCases) {
    REQUIRE_BSON_CORPUS();
    // 22 files of the corpus hold about 120 valid and 75 malformed documents;
    // far fewer means the reader above lost some.
    EXPECT_GE(corpus().valid.size(), 100u);
    EXPECT_GE(corpus().decodeErrors.size(), 70u);
}

// The structural cases are refused in both text modes. The cases of invalid
// UTF-8 are well-formed documents whose text is no UTF-8 (nor GBK): only the
// strict mode refuses them; by default their bytes reach the record as sent.
TEST_F(BsonCorpus, EveryDecodeErrorIsRefusedWithBsonFormatError) {
    REQUIRE_BSON_CORPUS();
    int textCases = 0;
    for (const CorpusCase& c : corpus().decodeErrors) {
        SCOPED_TRACE(c.file + ": " + c.description);
        const bool textCase = c.description.find("UTF-8") != std::string::npos;
        textCases += textCase;
        for (TextCheck mode : {TextCheck::Bytes, TextCheck::Strict}) {
            SCOPED_TRACE(mode == TextCheck::Strict ? "strict text" : "text as bytes");
            if (textCase && mode == TextCheck::Bytes) {
                EXPECT_NO_THROW(checkDocument(c.bytes.data(), c.bytes.size(), mode));
                continue;
            }
            try {
                checkedDocument(c.bytes.data(), c.bytes.size(), mode);
                ADD_FAILURE() << "accepted";
            } catch (const BsonFormatError& e) {
                EXPECT_EQ(0u, std::string(e.what()).find("invalid BSON")) << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "refused with another exception: " << e.what();
            }
            // The host's entry point refuses it the same way.
            EXPECT_THROW(TypeManager::instance()->parse(c.bytes.data(), c.bytes.size(), mode), BsonFormatError);
        }
    }
    EXPECT_EQ(4, textCases) << "the corpus's invalid UTF-8 cases (string, symbol, code, DBPointer)";
}

TEST_F(BsonCorpus, EveryValidDocumentIsAcceptedUnchanged) {
    REQUIRE_BSON_CORPUS();
    for (const CorpusCase& c : corpus().valid) {
        SCOPED_TRACE(c.file + ": " + c.description);
        bson::bo document;
        ASSERT_NO_THROW(document = checkedDocument(c.bytes.data(), c.bytes.size()));
        ASSERT_EQ(c.bytes.size(), static_cast<std::size_t>(document.objsize()));
        EXPECT_EQ(0, std::memcmp(c.bytes.data(), document.objdata(), c.bytes.size()));
        // No corpus document names a record type: the empty one is a null
        // record, any other one lacks the type element.
        if (document.isEmpty()) {
            EXPECT_FALSE(TypeManager::instance()->parse(c.bytes.data(), c.bytes.size()));
        } else {
            EXPECT_THROW(TypeManager::instance()->parse(c.bytes.data(), c.bytes.size()), TypeError);
        }
    }
}

TEST_F(BsonCorpus, EveryValidDocumentReadsIntoEveryRecordType) {
    REQUIRE_BSON_CORPUS();
    const std::vector<int> ids = TypeManager::instance()->structIds();
    ASSERT_FALSE(ids.empty());
    for (const CorpusCase& c : corpus().valid) {
        SCOPED_TRACE(c.file + ": " + c.description);
        bson::bo document = checkedDocument(c.bytes.data(), c.bytes.size());
        for (int id : ids) {
            IDataPtr record = TypeManager::instance()->create(id);
            IDataPtr untouched = TypeManager::instance()->create(id);
            // Corpus element names are no member names or ordinals of any
            // record, so the record keeps its defaults.
            ASSERT_NO_THROW(record->bsonValueFromObj(document)) << "struct id " << id;
            EXPECT_TRUE(encodeNamed(*record).binaryEqual(encodeNamed(*untouched))) << "struct id " << id;
        }
    }
}

TEST_F(BsonCorpus, EveryValidDocumentSurvivesARawFieldByteForByte) {
    REQUIRE_BSON_CORPUS();
    for (const CorpusCase& c : corpus().valid) {
        SCOPED_TRACE(c.file + ": " + c.description);
        TAllKinds record;
        record.m_raw = checkedDocument(c.bytes.data(), c.bytes.size());
        for (bool compact : {false, true}) {
            bson::bo written = compact ? encodeCompact(record) : encodeNamed(record);
            IDataPtr back = TypeManager::instance()->parse(written.objdata(), static_cast<std::size_t>(written.objsize()));
            TAllKinds* read = dynamic_cast<TAllKinds*>(back.get());
            ASSERT_NE(nullptr, read);
            ASSERT_EQ(c.bytes.size(), static_cast<std::size_t>(read->m_raw.objsize()));
            EXPECT_EQ(0, std::memcmp(c.bytes.data(), read->m_raw.objdata(), c.bytes.size()))
                << (compact ? "compact" : "member-name");
        }
    }
}
