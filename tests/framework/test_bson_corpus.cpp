// The BSON format's own decoder test files, read through the checked entry
// point: every malformed document must be refused with BsonFormatError, every
// well-formed one accepted unchanged and safe to hand to the record layer.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "record_test_support.h"
#include "test_module.h"

// After the driver's BSON headers, which it needs but does not include.
#include <mongo/db/json.h>

using namespace qbservice;

namespace {

struct CorpusCase {
    std::string file;
    std::string description;
    std::string bytes;
};

struct Corpus {
    bool present = false;
    std::vector<CorpusCase> valid;
    std::vector<CorpusCase> decodeErrors;
};

std::string unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<CorpusCase> casesOf(const std::string& file, const bson::bo& tests, const char* listName,
                                const char* hexName) {
    std::vector<CorpusCase> cases;
    bson::BSONElement list = tests[listName];
    if (list.type() != mongo::Array) return cases;
    bson::BSONObjIterator it(list.embeddedObject());
    while (it.more()) {
        bson::bo test = it.next().embeddedObject();
        cases.push_back({file, test["description"].String(), unhex(test[hexName].String())});
    }
    return cases;
}

// The corpus files parsed once: the driver's JSON reader takes them as they are.
const Corpus& corpus() {
    static const Corpus loaded = [] {
        Corpus c;
        const std::string dir = TESSERA_BSON_CORPUS_DIR;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return c;
        std::vector<std::string> files;
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) files.push_back(name);
        }
        closedir(d);
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            std::ifstream in(dir + "/" + file);
            std::ostringstream text;
            text << in.rdbuf();
            bson::bo tests = mongo::fromjson(text.str());
            for (auto& v : casesOf(file, tests, "valid", "canonical_bson")) c.valid.push_back(v);
            for (auto& e : casesOf(file, tests, "decodeErrors", "bson")) c.decodeErrors.push_back(e);
        }
        c.present = !files.empty();
        return c;
    }();
    return loaded;
}

#define REQUIRE_CORPUS()                                                                                   \
    do {                                                                                                   \
        if (!corpus().present) GTEST_SKIP() << "no BSON corpus at " TESSERA_BSON_CORPUS_DIR ", skipped"; \
    } while (0)

class BsonCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        regist_Structs();
        regist_TestStructs();
    }
};

}  // namespace

TEST_F(BsonCorpus, FilesHoldTheExpectedCases) {
    REQUIRE_CORPUS();
    // 22 files of the corpus hold about 120 valid and 75 malformed documents;
    // far fewer means the reader above lost some.
    EXPECT_GE(corpus().valid.size(), 100u);
    EXPECT_GE(corpus().decodeErrors.size(), 70u);
}

// The structural cases are refused in both text modes. The cases of invalid
// UTF-8 are well-formed documents whose text is no UTF-8 (nor GBK): only the
// strict mode refuses them; by default their bytes reach the record as sent.
TEST_F(BsonCorpus, EveryDecodeErrorIsRefusedWithBsonFormatError) {
    REQUIRE_CORPUS();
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
    REQUIRE_CORPUS();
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
    REQUIRE_CORPUS();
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
    REQUIRE_CORPUS();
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
