// The host's extended-JSON reader and writer (libbson), with the BSON
// corpus's valid cases as the table: each case's canonical extended JSON reads
// to its canonical bytes and is what those bytes write; relaxed and degenerate
// forms read as the corpus says.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bson_corpus.h"
#include "idata/idata.h"
#include "json.h"
#include "record_test_support.h"

using namespace qbservice;
using tessera::host::bsonFromExtendedJson;
using tessera::host::extendedJsonFromBson;
using tessera::host::kJsonBytesPerDocumentByte;
using tessera::host::kMaxJsonDocumentSize;

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// What the host's fromJson does: the text through libbson, then the checked entry.
std::string readJson(const std::string& text) {
    const std::string bytes = bsonFromExtendedJson(text, "fromJson");
    bson::bo checked = checkedDocument(bytes.data(), bytes.size());
    return std::string(checked.objdata(), static_cast<std::size_t>(checked.objsize()));
}

std::string writeJson(const std::string& bytes, bool relaxed) {
    return extendedJsonFromBson(bytes.data(), bytes.size(), relaxed, "toJson");
}

// Two JSON texts are compared by what they read as: the corpus and libbson
// space, escape and format numbers differently ("1.2345678921232E+18" and
// "1234567892123200000.0" are one double).
TEST(HostJson, CorpusValidCasesReadAndWriteAsTheCorpusSays) {
    REQUIRE_BSON_CORPUS();
    int canonical = 0, relaxed = 0, degenerate = 0, codeWithNul = 0;
    for (const CorpusCase& c : bsonCorpus().valid) {
        SCOPED_TRACE(c.file + ": " + c.description);
        ASSERT_FALSE(c.canonicalJson.empty());
        // JavaScript code with a NUL in it: libbson reads such code cut at the
        // NUL, so toJson refuses to write text that would read back shorter.
        if (c.description.find("mbedded null") != std::string::npos && c.file.rfind("code", 0) == 0) {
            EXPECT_THROW(writeJson(c.bytes, false), std::invalid_argument);
            EXPECT_THROW(writeJson(c.bytes, true), std::invalid_argument);
            ++codeWithNul;
            continue;
        }
        // libbson keeps the deprecated types (DBPointer, symbol, undefined) as
        // they are, so their JSON reads to the canonical bytes, not converted ones.
        std::string read;
        ASSERT_NO_THROW(read = readJson(c.canonicalJson)) << c.canonicalJson;
        if (!c.lossy) {
            EXPECT_EQ(hex(read), hex(c.bytes)) << c.canonicalJson;
        }
        // What toJson writes reads as the corpus's text does, and fromJson
        // reads it back to the same bytes.
        std::string written;
        ASSERT_NO_THROW(written = writeJson(c.bytes, false));
        EXPECT_EQ(hex(readJson(written)), hex(read));
        if (!c.lossy) {
            EXPECT_EQ(hex(readJson(written)), hex(c.bytes)) << written;
        }
        ++canonical;
        if (!c.relaxedJson.empty()) {
            const std::string relaxedWritten = writeJson(c.bytes, true);
            EXPECT_EQ(hex(readJson(relaxedWritten)), hex(readJson(c.relaxedJson))) << relaxedWritten;
            ++relaxed;
        }
        if (!c.degenerateJson.empty()) {
            std::string fromDegenerate;
            ASSERT_NO_THROW(fromDegenerate = readJson(c.degenerateJson)) << c.degenerateJson;
            if (!c.lossy) {
                EXPECT_EQ(hex(fromDegenerate), hex(c.bytes)) << c.degenerateJson;
            }
            ++degenerate;
        }
    }
    // The corpus's files carry these many of each form; far fewer means the
    // reader of the corpus lost some.
    EXPECT_GE(canonical, 100);
    EXPECT_GE(relaxed, 25);
    EXPECT_GE(degenerate, 5);
    EXPECT_EQ(codeWithNul, 2) << "code.json and code_w_scope.json each hold one";
}

TEST(HostJson, RefusesWhatIsNotOneJsonObject) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "no JSON document in the text"},
        {" \n\t", "no JSON document in the text"},
        {"[1, 2]", "the text is not a JSON object"},
        {"42", "the text is not a JSON object"},
        {"{\"a\": 1}{\"b\": 2}", "unexpected text after the document"},
        {"{\"a\": 1} x", "fromJson: "},
        {"{\"a\": 1", "fromJson: "},
        {std::string("{\"a\": \"x\0y\"}", 12), "fromJson: "},
        {std::string("{}\0", 3), "fromJson: "},
        {"{\"a\": /x/}", "fromJson: "},
        {"{\"a\": {\"$numberLong\": 5}}", "fromJson: "},
        {"{\"a\\u0000b\": 1}", "fromJson: "},
        {"{\"a\": \"\xc4\xe3\"}", "UTF8"},
        {"{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "LEVELS_EXCEEDED"},
    };
    for (const auto& c : cases) {
        try {
            (void)bsonFromExtendedJson(c.text, "fromJson");
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 60);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(0u, std::string(e.what()).find("fromJson: ")) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text.substr(0, 60) << ": "
                                                                                 << e.what();
        }
    }
    // Blanks around the one object are fine; a string may hold a NUL character.
    EXPECT_EQ(bsonFromExtendedJson("\n {} \t\n", "fromJson"), std::string("\x05\0\0\0\0", 5));
    EXPECT_EQ(hex(bsonFromExtendedJson("{\"a\": \"x\\u0000y\"}", "fromJson")), "10000000026100040000007800790000");
}

// Canonical JSON wraps values in objects, so a document near the reader's
// nesting limit can have canonical text deeper than the limit: fromJson
// refuses such a document rather than build one toJson cannot hand back.
// libbson names a DBPointer or a code-with-scope inside an array with a
// stray byte instead of its index: fromJson refuses those arrays.
TEST(HostJson, EveryDocumentFromJsonWritesCanonicalTextThatReadsBack) {
    const struct {
        const char* value;
        bool readsInArrays;
    } innermost[] = {
        {"1", true},
        {"\"text\"", true},
        {"{}", true},
        {"{\"$numberLong\": \"5\"}", true},
        {"{\"$binary\": {\"base64\": \"AQI=\", \"subType\": \"00\"}}", true},
        {"{\"$date\": {\"$numberLong\": \"1\"}}", true},
        {"{\"$dbPointer\": {\"$ref\": \"c\", \"$id\": {\"$oid\": \"56e1fc72e0c917e9c4714161\"}}}", false},
        {"{\"$code\": \"f()\", \"$scope\": {\"x\": 1}}", false},
    };
    const struct {
        const char* open;
        const char* close;
        bool array;
    } containers[] = {{"[", "]", true}, {"{\"a\": ", "}", false}};
    for (const auto& inner : innermost) {
        for (const auto& container : containers) {
            int accepted = 0;
            for (int depth = 85; depth <= 100; ++depth) {
                SCOPED_TRACE(std::string(inner.value) + " in " + std::to_string(depth) + " of " + container.open);
                std::string text = inner.value;
                for (int i = 0; i < depth; ++i) text = container.open + text + container.close;
                text = "{\"a\": " + text + "}";
                std::string bytes;
                try {
                    bytes = readJson(text);
                } catch (const std::invalid_argument& e) {
                    const std::string what = e.what();
                    // libbson misreads such values inside arrays (the element
                    // names it writes are not initialised), so it refuses them
                    // in more than one way; any refusal is a clean one there.
                    EXPECT_TRUE(what.find("LEVELS_EXCEEDED") != std::string::npos ||
                                what.find("nests too deeply") != std::string::npos || !inner.readsInArrays)
                        << what;
                    continue;
                }
                ++accepted;
                if (inner.readsInArrays) {
                    EXPECT_EQ(hex(readJson(writeJson(bytes, false))), hex(bytes));
                    EXPECT_NO_THROW(readJson(writeJson(bytes, true)));
                } else {
                    // What libbson reads back is right or refused, never wrong.
                    try {
                        EXPECT_EQ(hex(readJson(writeJson(bytes, false))), hex(bytes));
                    } catch (const std::invalid_argument&) {
                    }
                }
            }
            if (!inner.readsInArrays) {
                // libbson's element names for these are not initialised, so
                // they are refused (or, when the names happen to come out
                // right, read correctly) at random; never 100 levels deep.
                EXPECT_LT(accepted, 16) << inner.value << " in " << container.open;
            } else {
                // Shallow enough, every kind reads; 100 levels deep, none does.
                EXPECT_GE(accepted, 5) << inner.value << " in " << container.open;
                EXPECT_LT(accepted, 16) << inner.value << " in " << container.open;
            }
        }
    }
    // In an array one level down, both are refused (libbson misreads them
    // there, in more than one way); outside arrays they read as they should.
    for (const char* text : {R"j({"a": [{"$code": "f()", "$scope": {}}]})j",
                             R"j({"a": [1, {"$dbPointer": {"$ref": "c", "$id": {"$oid": "56e1fc72e0c917e9c4714161"}}}]})j"}) {
        try {
            // When libbson's names happen to come out right, the document is right.
            const std::string bytes = readJson(text);
            EXPECT_EQ(hex(readJson(writeJson(bytes, false))), hex(bytes)) << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(0u, std::string(e.what()).find("fromJson: ")) << e.what();
        }
    }
    EXPECT_EQ(hex(readJson("{\"a\": {\"$code\": \"f()\", \"$scope\": {}}}")),
              "190000000F6100110000000400000066282900050000000000");
}

// The message bsonFromExtendedJson refuses text with, or "" when it reads it.
std::string refusal(std::string_view text, std::size_t maxDocumentSize) {
    try {
        (void)bsonFromExtendedJson(text, "fromJson", maxDocumentSize);
        return "";
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

// {"a": "x..."}: 13 bytes of BSON around the text.
std::string documentOfSize(std::size_t size) { return "{\"a\": \"" + std::string(size - 13, 'x') + "\"}"; }

// Both bounds on each side, with a small limit: the text's length (checked
// before libbson reads a byte of it, so unreadable text of that length gets
// the same answer) and the document's size, also when a short text expands
// past it (the read stops soon after; garbage further on is never reached).
TEST(HostJson, TextAndDocumentSizeAreBoundedOnBothSidesOfTheLimit) {
    constexpr std::size_t limit = 10000;
    constexpr std::size_t longest = kJsonBytesPerDocumentByte * limit;
    const std::string padding(longest - 2, ' ');
    const std::string expanding = "{\"a\": [" + [] {
        std::string ones;
        for (int i = 0; i < 60000; ++i) ones += "1,";
        return ones;
    }();
    const struct {
        const char* label;
        std::string text;
        const char* message;  // "" when it reads
    } cases[] = {
        {"text of the longest length", "{}" + padding, ""},
        {"text one byte longer", "{}" + padding + " ", "the JSON text is 200001 bytes, more than the 200000"},
        {"unreadable text one byte longer", std::string(longest + 1, '@'), "the JSON text is 200001 bytes"},
        {"a document of the limit's size", documentOfSize(limit), ""},
        {"a document one byte larger", documentOfSize(limit + 1), "the document is larger than the size limit of 10000"},
        {"a short text that expands past the limit, then garbage",
         expanding + std::string(longest - expanding.size() - 10, '@'), "larger than the size limit of 10000"},
        {"a second document past the limit", "{} " + documentOfSize(4 * limit), "unexpected text after the document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string message = refusal(c.text, limit);
        if (*c.message == '\0') {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_EQ(message.rfind("fromJson: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
    EXPECT_EQ(bsonFromExtendedJson(documentOfSize(limit), "fromJson", limit).size(), limit);
}

// At the real limit, without allocating the text: an untouched anonymous
// mapping reads as zero bytes, and only the part libbson is fed is touched.
class MappedText {
public:
    explicit MappedText(std::size_t size) : size_(size) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~MappedText() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;
    char* data() const { return data_; }
    std::string_view view() const { return std::string_view(data_, size_); }

private:
    std::size_t size_;
    char* data_;
};

// What fromJson answers the texts that used to make libbson abort: 600 MB of
// text, and text within the bound whose document would grow to gigabytes.
std::string hugeTextRefusals() {
    MappedText longText(600u * 1000 * 1000);
    MappedText expanding(kJsonBytesPerDocumentByte * kMaxJsonDocumentSize);
    if (longText.data() == nullptr || expanding.data() == nullptr) return "mmap failed";
    std::string out = refusal(longText.view(), kMaxJsonDocumentSize) + "\n";
    // 8 MB of "1," expand to some 40 MB of BSON; the zero bytes after them
    // are never read.
    const char head[] = "{\"a\": [";
    std::memcpy(expanding.data(), head, sizeof head - 1);
    for (std::size_t i = sizeof head - 1; i + 1 < 8u * 1000 * 1000; i += 2) {
        expanding.data()[i] = '1';
        expanding.data()[i + 1] = ',';
    }
    return out + refusal(expanding.view(), kMaxJsonDocumentSize);
}

TEST(HostJson, TextThatWouldExhaustMemoryIsRefusedWithoutReadingIt) {
    const std::string refusals = hugeTextRefusals();
    EXPECT_NE(refusals.find("fromJson: the JSON text is 600000000 bytes, more than the 335872000 that a document "
                            "within the size limit of 16793600 bytes can take\n"),
              std::string::npos)
        << refusals;
    EXPECT_NE(refusals.find("\nfromJson: the document is larger than the size limit of 16793600 bytes"),
              std::string::npos)
        << refusals;
}

#if !defined(__SANITIZE_ADDRESS__)
// The same in a process limited to 3 GB of address space, where libbson
// aborted before: the child must exit normally with both refusals.
TEST(HostJson, HugeTextIsRefusedUnderAnAddressSpaceLimit) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{3ul << 30, 3ul << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        const std::string refusals = hugeTextRefusals();
        _exit(refusals.find("the JSON text is 600000000 bytes") != std::string::npos &&
                      refusals.find("larger than the size limit") != std::string::npos
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(HostJson, WritingRefusesBytesThatAreNoDocumentOrTextThatIsNoUtf8) {
    // A GBK string ("\xc4\xe3" is one character) is a valid document for the
    // record layer but not JSON text.
    bson::bob b;
    b.append("s", "\xc4\xe3\xba\xc3");
    bson::bo gbkDocument = b.obj();
    EXPECT_THROW(extendedJsonFromBson(gbkDocument.objdata(), static_cast<std::size_t>(gbkDocument.objsize()), false,
                                      "toJson"),
                 std::invalid_argument);
    const std::string notADocument("\x07\0\0\0\0", 5);
    EXPECT_THROW(extendedJsonFromBson(notADocument.data(), notADocument.size(), true, "toJson"), std::invalid_argument);
}

}  // namespace
