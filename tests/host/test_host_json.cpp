// The host's extended-JSON reader and writer (libbson), with the BSON
// corpus's valid cases as the table: each case's canonical extended JSON reads
// to its canonical bytes and is what those bytes write; relaxed and degenerate
// forms read as the corpus says.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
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
        {"{\"a\": \"x\"},", "unexpected text after the document"},
        {"{} , ", "unexpected text after the document"},
        {R"({"a": ["x" "y"]})", "a comma is missing between two values of an array"},
        {R"({"a": [{}"x"]})", "a comma is missing between two values of an array"},
        {R"({"a": [[]"x", 1]})", "a comma is missing between two values of an array"},
        {R"({"a": [true "x"]})", "a comma is missing between two values of an array"},
        {R"({"a": [1.5 "x"]})", "a comma is missing between two values of an array"},
        {R"({"a": "\ud83d0\ude00"})", "the escape \\ud83d (a high surrogate) is not followed by a low surrogate's"},
        {R"({"\ud83dx\ude00": 1})", "the escape \\ud83d (a high surrogate) is not followed"},
        {R"({"p": {"$dbPointer": {"$ref": "\ud83d\n\ude00", "$id": {"$oid": "56e1fc72e0c917e9c4714161"}}}})",
         "is not followed by a low surrogate's escape"},
        {R"({"B": {"$binary": {"base64": "AQI=", "subType": "03"}, "M": {"$minKey": 1}, "N": null})",
         "the $binary has the key \"M\" beside it"},
        {R"({"a": [1}, "b": 2]})", "a '}' closes an array"},
        {R"({"a": {"b": 1]})", "a ']' closes an object"},
        {"{\"a\": 1} x", "fromJson: "},
        {"{\"a\": 1", "fromJson: "},
        {std::string("{\"a\": \"x\0y\"}", 12), "fromJson: "},
        {std::string("{}\0", 3), "fromJson: "},
        {std::string("{\"a\":NaN\0}", 10), "a NUL character outside a string"},
        {std::string("{\"a\": [NaN\0]}", 13), "a NUL character outside a string"},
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

// libbson converts some values without a check: integers of 2^64 and past
// wrap (18446744073709551621 read as Int32 5), a timestamp's t and i past 32
// bits wrap, an invalid $numberDecimal reads as NaN, a longer binary subtype
// by its first two digits, non-hex $oid digits as zeros, unknown regular
// expression options are dropped, 31 February becomes 3 March. Each is
// refused, naming what it refuses; the values at the edges read exactly.
TEST(HostJson, NoValueIsReadWrongly) {
    const struct {
        std::string text;
        const char* expected;  // the document's bytes in hex, or a part of the refusal
    } cases[] = {
        // Integers: past the 64-bit range on either side, however far.
        {R"({"a": 18446744073709551621})", "the number 18446744073709551621 is out of range of a 64-bit integer"},
        {R"({"a": 100000000000000000000})", "the number 100000000000000000000 is out of range"},
        {R"({"a": -18446744073709551616})", "the number -18446744073709551616 is out of range"},
        {R"({"a": [1, 36893488147419103232]})", "the number 36893488147419103232 is out of range"},
        {R"({"a": 9223372036854775808})", "the number 9223372036854775808 is out of range"},
        {R"({"a": -9223372036854775809})", "the number -9223372036854775809 is out of range"},
        {R"({"a": 00000000000000000000018446744073709551621})", "fromJson: "},
        {"{\"a\": " + std::string(400, '9') + "}", "is out of range of a 64-bit integer"},
        {R"({"a": {"$date": 18446744073709551621}})", "the number 18446744073709551621 is out of range"},
        {R"({"a": {"$minKey": 18446744073709551617}})", "the number 18446744073709551617 is out of range"},
        {R"({"a": -9223372036854775808})", "10000000126100000000000000008000"},
        {R"({"a": 9223372036854775807})", "10000000126100FFFFFFFFFFFFFF7F00"},
        {R"({"a": 2147483648, "b": -2147483648})", "1700000012610000000080000000001062000000008000"},
        {R"({"a": -0})", "0C0000001061000000000000"},
        {R"({"a": {"$date": -9223372036854775808}})", "10000000096100000000000000008000"},
        // A timestamp's t and i: 0 to 2^32-1, however the key is spelled.
        {R"({"a": {"$timestamp": {"t": 4294967296, "i": 1}}})", "the number 4294967296 is out of range of a timestamp's t"},
        {R"({"a": {"$timestamp": {"t": 1, "i": 18446744073709551617}}})", "timestamp's i (0 to 4294967295)"},
        {R"({"a": {"\u0024timestamp": {"\u0074": 4294967296, "i": 1}}})", "out of range of a timestamp's t"},
        {R"({"a": {"$timestamp": {"t": -1, "i": 1}}})", "fromJson: "},
        {R"({"a": {"$timestamp": {"t": 4294967295, "i": 4294967295}}})", "10000000116100FFFFFFFFFFFFFFFF00"},
        {R"({"a": {"$timestamp": {"t": 0, "i": 0}}})", "10000000116100000000000000000000"},
        // Doubles: past the range refused (by libbson); the largest reads.
        {R"({"a": 1e400})", "out of range"},
        {R"({"a": 1.7976931348623157e308})", "10000000016100FFFFFFFFFFFFEF7F00"},
        // The other $-forms libbson converts without a check.
        {R"({"a": {"$numberDecimal": "abc"}})", "the $numberDecimal \"abc\" is not a decimal128 number"},
        {R"({"a": {"$numberDecimal": ""}})", "is not a decimal128 number"},
        {R"({"a": {"$numberDecimal": "12345678901234567890123456789012345"}})", "is not a decimal128 number"},
        {R"({"a": {"$numberDecimal": "NaN"}})", "180000001361000000000000000000000000000000007C00"},
        {R"({"a": {"$numberDecimal": "1E+6111"}})", "180000001361000100000000000000000000000000FE5F00"},
        {R"({"a": {"$binary": {"base64": "", "subType": "100"}}})", "the binary subtype \"100\" is not one or two"},
        {R"({"a": {"$binary": {"base64": "", "subType": "0g"}}})", "the binary subtype \"0g\""},
        {R"({"a": {"$binary": "", "$type": "1ff"}})", "the binary subtype \"1ff\""},
        {R"({"a": {"$type": "1ff", "$binary": ""}})", "the binary subtype \"1ff\""},
        {R"({"a": {"$binary": {"base64": "", "subType": "8"}}})", "0D000000056100000000000800"},
        {R"({"a": {"$type": "string"}})", "1F000000036100170000000224747970650007000000737472696E67000000"},
        {R"({"a": {"$oid": "56e1fc72e0c917e9c47141zz"}})", "the $oid \"56e1fc72e0c917e9c47141zz\" is not hexadecimal"},
        {R"({"a": {"$dbPointer": {"$ref": "c", "$id": {"$oid": "56e1fc72e0c917e9c47141zz"}}}})", "is not hexadecimal"},
        {R"({"a": {"$regularExpression": {"pattern": "x", "options": "q"}}})", "options \"q\" hold a letter"},
        {R"({"a": {"$regex": "x", "$options": "iq"}})", "options \"iq\" hold a letter"},
        {R"({"a": {"$regularExpression": {"pattern": "x", "options": "xi"}}})", "0D0000000B6100780069780000"},
        {R"({"a": {"$date": "1970-02-31T00:00:00Z"}})", "the $date \"1970-02-31T00:00:00Z\" is no calendar date"},
        {R"({"a": {"$date": "1900-02-29T00:00:00Z"}})", "is no calendar date"},
        {R"({"a": {"$date": "2000-02-29T00:00:00Z"}})", "1000000009610000E0A69ADD00000000"},
        // The same keys outside their forms are ordinary text.
        {R"({"t": 4294967296, "subType": "100", "options": "q"})",
         "3000000012740000000000010000000273756254797065000400000031303000026F7074696F6E730002000000710000"},
        // A negative number with a leading zero (libbson read these as 0),
        // refused as "05" is; -0 and fractions below one read.
        {R"({"n": -05})", "the number -05 has a leading zero"},
        {R"({"n": -0123456789})", "the number -0123456789 has a leading zero"},
        {R"({"n": [-07, 3]})", "the number -07 has a leading zero"},
        {R"({"n": -00})", "the number -00 has a leading zero"},
        {R"({"n": -05.5})", "the number -05.5 has a leading zero"},
        {R"({"d": {"$date": -01}})", "the number -01 has a leading zero"},
        {R"({"d": {"$date": {}}})", "the $date holds an empty document"},
        {R"({"u": {"$undefined": false}})", "the $undefined holds false, not true"},
        {R"({"c": {"$code": "f", "$regularExpression": {"pattern": "p", "options": ""}}})",
         "the $code has the key \"$regularExpression\" beside it"},
        {R"({"c": {"$numberLong": "1", "x": 2}})", "the $numberLong has the key \"x\" beside it"},
        {R"({"n": 05})", "fromJson: "},
        // Tokens outside strings: JSON's, and libbson's Infinity, -Infinity
        // and NaN (in any case); libbson read "n" as 0.
        {R"({"a": n})", "the token n is not a JSON value"},
        {R"({"a": [1, N]})", "the token N is not a JSON value"},
        {R"({"a": NaN, "b": nan, "c": -Infinity})", "26000000016100000000000000F87F016200000000000000F87F016300000000000000F0FF00"},
        {R"({"n": -0.5, "m": -0e1})", "1B000000016E00000000000000E0BF016D00000000000000008000"},
        // $numberDouble: a decimal number, Infinity, -Infinity or NaN, no
        // other text strtod would take a start of.
        {R"({"x": {"$numberDouble": "1,5"}})", "the $numberDouble \"1,5\" is not a decimal number"},
        {R"({"x": {"$numberDouble": "12abc"}})", "the $numberDouble \"12abc\" is not"},
        {R"({"x": {"$numberDouble": "1e"}})", "the $numberDouble \"1e\" is not"},
        {R"({"x": {"$numberDouble": "1.0.0"}})", "the $numberDouble \"1.0.0\" is not"},
        {R"({"x": {"$numberDouble": "5\u00009"}})", "the $numberDouble \"5\\u00009\" is not a decimal number"},
        {R"({"x": {"$numberDouble": ""}})", "the $numberDouble \"\" is not"},
        {R"({"x": {"$numberDouble": "   "}})", "the $numberDouble \"   \" is not"},
        {R"({"x": {"$numberDouble": " 1"}})", "the $numberDouble \" 1\" is not"},
        {R"({"x": {"$numberDouble": "0x10"}})", "the $numberDouble \"0x10\" is not"},
        {R"({"x": {"$numberDouble": "Infinityx"}})", "the $numberDouble \"Infinityx\" is not"},
        {R"({"x": {"$numberDouble": "inf"}})", "the $numberDouble \"inf\" is not"},
        {R"j({"x": {"$numberDouble": "nan(123)"}})j", "the $numberDouble \"nan(123)\" is not"},
        {R"({"x": {"$numberDouble": "-NaN"}})", "the $numberDouble \"-NaN\" is not"},
        {R"({"x": {"$numberDouble": "1e400"}})", "fromJson: "},
        {R"({"x": {"$numberDouble": "-1.5E+2"}, "y": {"$numberDouble": "+1"}, "z": {"$numberDouble": ".5"}})",
         "260000000178000000000000C062C0017900000000000000F03F017A00000000000000E03F00"},
        {R"({"x": {"$numberDouble": "-Infinity"}, "y": {"$numberDouble": "NaN"}})",
         "1B000000017800000000000000F0FF017900000000000000F87F00"},
        // Base64 digits: libbson stops at a NUL character.
        {R"({"b": {"$binary": {"base64": "\u0000AQI=", "subType": "00"}}})", "the $binary's base64 text holds a NUL"},
        {R"({"b": {"$binary": "AQI=\u0000AQI=", "$type": "00"}})", "the $binary's base64 text holds a NUL"},
        {R"({"b": {"$binary": {"base64": "AQI=", "subType": "00"}}, "base64": "\u0000"})",
         "1D00000005620002000000000102026261736536340002000000000000"},
        // A $uuid: libbson takes any byte for a hex digit.
        {R"({"u": {"$uuid": "73ffd264-44b3-4m69-90e8-e7d1dfc035d4"}})", "the $uuid \"73ffd264-44b3-4m69-90e8-e7d1dfc035d4\" is not"},
        {R"({"u": {"$uuid": "73ffd264-44b3-4c69-90e8-e7d1dfc035d"}})", "is not 32 hexadecimal digits in groups of 8-4-4-4-12"},
        {R"({"u": {"$uuid": "73FFD264-44b3-4c69-90e8-e7d1dfc035d4"}})", "1D000000057500100000000473FFD26444B34C6990E8E7D1DFC035D400"},
        // Code and a DBPointer's collection are counted texts; libbson's
        // reader cut them at a NUL character.
        {R"({"c": {"$code": "a\u0000b"}})", "the $code text holds a NUL character"},
        {R"({"c": {"$code": "a\u0000b", "$scope": {}}})", "the $code text holds a NUL character"},
        {R"({"c": {"$scope": {}, "$code": "a\u0000b"}})", "the $code text holds a NUL character"},
        {R"({"p": {"$dbPointer": {"$ref": "db.a\u0000b", "$id": {"$oid": "56e1fc72e0c917e9c4714161"}}}})",
         "the $ref text holds a NUL character"},
        {R"({"s": {"$symbol": "a\u0000b"}, "t": "a\u0000b"})", "1B0000000E73000400000061006200027400040000006100620000"},
        // $-form keys that are not a nested object's first key, and every key
        // at the top of the text or of a code's scope, are ordinary keys: such
        // objects are documents, read as their text says.
        {R"({"a": {"x": 1, "$oid": "zz", "$numberDouble": "1,5", "$code": "a\u0000b", "$date": "1970-02-31"}})",
         "5D000000036100550000001078000100000002246F696400030000007A7A0002246E756D626572446F75626C650004000000312C35000224"
         "636F6465000400000061006200022464617465000B000000313937302D30322D3331000000"},
        {R"({"$numberDouble": "1,5", "$oid": "zz", "n": {"x": 1, "$timestamp": {"t": 4294967296, "i": 0}}})",
         "5B00000002246E756D626572446F75626C650004000000312C350002246F696400030000007A7A00036E002F000000107800010000000324"
         "74696D657374616D700017000000127400000000000100000010690000000000000000"},
        {R"({"$numberDouble": "1,5"})", "1C00000002246E756D626572446F75626C650004000000312C350000"},
        {R"({"c": {"$code": "f", "$scope": {"$numberDouble": "1,5"}}})",
         "2E0000000F6300260000000200000066001C00000002246E756D626572446F75626C650004000000312C35000000"},
        // Inside a code's scope, at any depth, libbson's reader takes every
        // form but code's, which it reads there as a document.
        {R"({"c": {"$code": "f", "$scope": {"x": {"$code": "g", "$scope": {}}}}})",
         "the $code form is inside a code's $scope, where libbson's reader takes it as a document"},
        {R"({"c": {"$scope": {"x": [1, {"y": {"$code": "g"}}]}, "$code": "f"}})", "the $code form is inside"},
        {R"({"c": {"$code": "f", "$scope": {"x": {"$scope": {}, "$code": "g"}}}})", "the $scope form is inside"},
        {R"({"c": {"$code": "f", "$scope": {"x": {"$numberLong": "5"}, "$code": "g"}}, "d": {"$code": "h"}})",
         "380000000F6300270000000200000066001D00000012780005000000000000000224636F646500020000006700000D640002000000680000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        std::string bytes;
        std::string message;
        try {
            // libbson's part of fromJson: the checked entry after it knows no decimal128.
            bytes = bsonFromExtendedJson(c.text, "fromJson");
        } catch (const std::invalid_argument& e) {
            message = e.what();
        }
        const std::string expected = c.expected;
        if (expected.find("fromJson: ") != std::string::npos || expected.find(' ') != std::string::npos) {
            EXPECT_EQ(message.rfind("fromJson: ", 0), 0u) << "read as " << hex(bytes);
            EXPECT_NE(message.find(expected), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(hex(bytes), expected);
        }
    }
}

// A document whose first key is an extended-JSON keyword is a document at the
// top of the text (and of a code's scope), but libbson's reader takes it as a
// type wrapper anywhere else: written as it is, it would read back as another
// value or not at all. Such a document nested in another, as a peer or a
// script may send it, is refused by toJson, naming the key and its path;
// keyword documents that read back the same (a query's lone $type, a
// keyword that is not the first key, a DBRef's $ref) are written.
TEST(HostJson, KeywordDocumentsNestedInOthersReadBackTheSameOrAreRefused) {
    const struct {
        std::function<void(bson::bob&)> keys;
        bool readsBack;
    } kinds[] = {
        // Read back as another type.
        {[](bson::bob& b) { b.append("$numberLong", "5"); }, false},
        {[](bson::bob& b) { b.append("$oid", "56e1fc72e0c917e9c4714161"); }, false},
        {[](bson::bob& b) { b.append("$regex", "x"); b.append("$options", "i"); }, false},
        {[](bson::bob& b) { b.append("$binary", "AQI="); b.append("$type", "00"); }, false},
        {[](bson::bob& b) { b.append("$code", "f()"); }, false},
        {[](bson::bob& b) { b.append("$undefined", true); }, false},
        {[](bson::bob& b) { b.append("$symbol", "s"); }, false},
        {[](bson::bob& b) { b.append("$uuid", "00112233-4455-6677-8899-aabbccddeeff"); }, false},
        {[](bson::bob& b) { b.append("$numberInt", "5"); }, false},
        {[](bson::bob& b) { b.append("$numberDouble", "1.5"); }, false},
        // Not read back at all.
        {[](bson::bob& b) { b.append("$date", "x"); }, false},
        {[](bson::bob& b) { b.append("$date", 5); }, false},
        {[](bson::bob& b) { b.append("$minKey", 5); }, false},
        {[](bson::bob& b) { b.append("$timestamp", BSON("t" << 1 << "i" << 2)); }, false},
        {[](bson::bob& b) { b.append("$numberLong", 5LL); }, false},
        // Read back the same.
        {[](bson::bob& b) { b.append("$type", "string"); }, true},
        {[](bson::bob& b) { b.append("$type", 2); }, true},
        {[](bson::bob& b) { b.append("$type", BSON("a" << 1.5)); }, true},
        {[](bson::bob& b) { b.append("x", 1); b.append("$numberLong", "5"); }, true},
        {[](bson::bob& b) { b.append("$ref", "c"); b.append("$id", 5); }, true},
        {[](bson::bob& b) { b.append("$foo", "5"); }, true},
    };
    for (const auto& kind : kinds) {
        bson::bob inner;
        kind.keys(inner);
        const bson::bo keyword = inner.obj();
        SCOPED_TRACE(keyword.toString());
        const std::string firstKey = keyword.firstElementFieldName();
        // At the top it is a document, and reads back as one.
        const std::string top(keyword.objdata(), static_cast<std::size_t>(keyword.objsize()));
        EXPECT_EQ(hex(readJson(writeJson(top, false))), hex(top));
        // A code's scope is a top too; one level into it is not.
        bson::bob scope;
        scope.append("s", keyword);
        bson::bob withCode;
        withCode.appendCodeWScope("c", "f()", keyword);
        const bson::bo scopeTop = withCode.obj();
        const std::string scopeTopBytes(scopeTop.objdata(), static_cast<std::size_t>(scopeTop.objsize()));
        EXPECT_EQ(hex(readJson(writeJson(scopeTopBytes, false))), hex(scopeTopBytes));
        bson::bob deeper;
        deeper.appendCodeWScope("c", "f()", scope.obj());
        const struct {
            bson::bo document;
            const char* path;
        } nested[] = {
            {BSON("m" << keyword), "m"},
            {BSON("a" << BSON_ARRAY(1 << keyword)), "a.1"},
            {BSON("r" << BSON("m" << BSON_ARRAY(BSON("x" << keyword)))), "r.m.0.x"},
            {deeper.obj(), "c.s"},
        };
        for (const auto& n : nested) {
            const std::string bytes(n.document.objdata(), static_cast<std::size_t>(n.document.objsize()));
            for (const bool relaxed : {false, true}) {
                SCOPED_TRACE(std::string(n.path) + (relaxed ? ", relaxed" : ", canonical"));
                if (kind.readsBack) {
                    EXPECT_EQ(hex(readJson(writeJson(bytes, relaxed))), hex(bytes));
                    continue;
                }
                try {
                    const std::string text = writeJson(bytes, relaxed);
                    ADD_FAILURE() << "written as " << text;
                } catch (const std::invalid_argument& e) {
                    EXPECT_EQ(std::string(e.what()),
                              "toJson: the document at \"" + std::string(n.path) + "\" begins with the key \"" +
                                  firstKey + "\", which extended JSON reads as a type wrapper: written as JSON, it "
                                             "would not read back as this document");
                }
            }
        }
    }
}

// A DBPointer's collection holding a NUL character: fromJson refuses the text
// (libbson would cut the collection at it) and toJson the bytes.
TEST(HostJson, DBPointerWithNulInItsCollectionIsRefusedBothWays) {
    std::string pointer("\x0Cp\0\x07\0\0\0db.a\0b\0", 14);
    pointer += std::string("\x56\xe1\xfc\x72\xe0\xc9\x17\xe9\xc4\x71\x41\x61", 12);
    const std::uint32_t size = static_cast<std::uint32_t>(4 + pointer.size() + 1);
    const std::string bytes = std::string(reinterpret_cast<const char*>(&size), 4) + pointer + '\0';
    ASSERT_NO_THROW(checkedDocument(bytes.data(), bytes.size()));
    for (const bool relaxed : {false, true}) {
        try {
            ADD_FAILURE() << "written as " << writeJson(bytes, relaxed);
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("a DBPointer whose collection holds a NUL character"), std::string::npos)
                << e.what();
        }
    }
    // Without the NUL it writes and reads back.
    std::string plain = bytes;
    plain[15] = '_';
    EXPECT_EQ(hex(readJson(writeJson(plain, false))), hex(plain));
}

// libbson's reader takes {"$code": ...} inside a code's scope, at any depth,
// as a document: fromJson refuses such text (a row of the table above), and
// toJson refuses code there, naming where it is. Code beside a scope, and a
// scope holding other values, write and read back.
TEST(HostJson, CodeInsideACodesScopeIsRefusedBothWays) {
    const auto withScope = [](const bson::bo& scope) {
        bson::bob b;
        b.appendCodeWScope("c", "f()", scope);
        return b.obj();
    };
    const auto code = [](const char* key) {
        bson::bob b;
        b.appendCode(key, "g()");
        return b.obj();
    };
    const struct {
        bson::bo document;
        const char* path;  // of the code toJson refuses, or nullptr
    } cases[] = {
        {withScope(code("x")), "c.x"},
        {withScope(BSON("y" << BSON_ARRAY(1 << code("z")))), "c.y.1.z"},
        {withScope(BSON("y" << BSON("z" << BSON_ARRAY(withScope(BSON("a" << 1)))))), "c.y.z.0.c"},
        {withScope(BSON("x" << withScope(BSON("y" << 1)))), "c.x.c"},
        {withScope(BSON("y" << BSON("z" << 1.5) << "$code" << "g()")), nullptr},
        {BSON("a" << withScope(BSON("x" << 1)) << "b" << code("x") << "d" << BSON("e" << code("x"))), nullptr},
    };
    for (const auto& c : cases) {
        const std::string bytes(c.document.objdata(), static_cast<std::size_t>(c.document.objsize()));
        for (const bool relaxed : {false, true}) {
            SCOPED_TRACE(c.document.toString() + (relaxed ? ", relaxed" : ", canonical"));
            if (c.path == nullptr) {
                EXPECT_EQ(hex(readJson(writeJson(bytes, relaxed))), hex(bytes));
                continue;
            }
            try {
                ADD_FAILURE() << "written as " << writeJson(bytes, relaxed);
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), "toJson: the JavaScript code at \"" + std::string(c.path) +
                                                     "\" is inside a code's scope, where libbson reads {\"$code\": "
                                                     "...} back as a document: it cannot be written as JSON");
            }
        }
    }
}

// Every key and text fromJson takes is well-formed UTF-8, in every $-form,
// and toJson refuses the same bytes in a document: what one takes, the other
// writes, and the text reads back the same. libbson's reader let the overlong
// NUL C0 80 through (which its writer then refused).
TEST(HostJson, EveryTextIsWellFormedUtf8BothWays) {
    const std::string malformed[] = {
        "\xc0\x80",          // NUL, overlong
        "\xc1\xbf",          // U+007F, overlong
        "\xe0\x80\x80",      // overlong in three bytes
        "\xf0\x80\x80\x80",  // and in four
        "\xed\xa0\x80",      // the surrogate U+D800
        "\xed\xbf\xbf",      // U+DFFF
        "\xf4\x90\x80\x80",  // U+110000
        "\xf5\x80\x80\x80",
        "\xc4\xe3",          // GBK
        "\x80",
        "x\xe4\xb8",         // cut short
    };
    // Each place a text can be in, with @ where it goes.
    const std::string places[] = {
        R"({"a": "@"})",
        R"({"@": 1})",
        R"({"a": {"b": ["@"]}})",
        R"({"a": [{"@": 1}]})",
        R"({"a": {"$symbol": "@"}})",
        R"({"a": {"$code": "@"}})",
        R"({"a": {"$code": "@", "$scope": {}}})",
        R"({"a": {"$code": "f", "$scope": {"@": 1}}})",
        R"({"a": {"$regularExpression": {"pattern": "@", "options": ""}}})",
        R"({"a": {"$regex": "@", "$options": ""}})",
        R"({"a": {"$dbPointer": {"$ref": "@", "$id": {"$oid": "56e1fc72e0c917e9c4714161"}}}})",
    };
    const auto in = [](const std::string& place, const std::string& text) {
        std::string out = place;
        out.replace(out.find('@'), 1, text);
        return out;
    };
    for (const std::string& place : places) {
        for (const std::string& text : malformed) {
            SCOPED_TRACE(in(place, hex(text)));
            try {
                const std::string bytes = readJson(in(place, text));
                ADD_FAILURE() << "read as " << hex(bytes);
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()).rfind("fromJson: ", 0), 0u) << e.what();
            }
        }
        // Well-formed text, up to U+10FFFF and as escapes, reads, writes and reads back.
        for (const std::string text : {"\xf4\x8f\xbf\xbf", "\xef\xbf\xbf\xc2\x80", "\\ud83d\\ude00", "\\u00e9"}) {
            SCOPED_TRACE(in(place, text));
            std::string bytes;
            ASSERT_NO_THROW(bytes = readJson(in(place, text)));
            EXPECT_EQ(hex(readJson(writeJson(bytes, false))), hex(bytes));
            EXPECT_EQ(hex(readJson(writeJson(bytes, true))), hex(bytes));
        }
    }
    // Unpaired surrogates as escapes are refused (by libbson's reader).
    for (const char* text : {R"({"a": "\ud800"})", R"({"a": "\udc00x"})", R"({"\ud83dx": 1})"}) {
        EXPECT_THROW(readJson(text), std::invalid_argument) << text;
    }

    // toJson of documents holding the same bytes, as a peer or the record
    // layer may build them.
    for (const std::string& text : malformed) {
        SCOPED_TRACE(hex(text));
        bson::bob scope;
        scope.append(text, 1);
        bson::bob b;
        b.append("s", text);
        bson::bo documents[] = {
            b.obj(),
            BSON(text << 1),
            BSON("a" << BSON_ARRAY(BSON(text << 1))),
            BSON("a" << BSON("b" << text)),
            [&] { bson::bob d; d.appendSymbol("a", text); return d.obj(); }(),
            [&] { bson::bob d; d.appendCode("a", text); return d.obj(); }(),
            [&] { bson::bob d; d.appendCodeWScope("a", text, BSON("x" << 1)); return d.obj(); }(),
            [&] { bson::bob d; d.appendCodeWScope("a", "f", scope.obj()); return d.obj(); }(),
            [&] { bson::bob d; d.appendRegex("a", text, ""); return d.obj(); }(),
        };
        for (const bson::bo& document : documents) {
            const std::string bytes(document.objdata(), static_cast<std::size_t>(document.objsize()));
            EXPECT_THROW(writeJson(bytes, false), std::invalid_argument) << hex(bytes);
            EXPECT_THROW(writeJson(bytes, true), std::invalid_argument) << hex(bytes);
        }
    }
}

// One allocation after another made to fail, in each of fromJson, toJson and
// toJson(true): each failure is a JsonOutOfMemory (libbson would abort the
// process), what the call allocated is freed (the sanitizer build's leak
// check sees every one), and the next call works.
TEST(HostJson, RunningOutOfMemoryInLibbsonIsAnExceptionAtEveryAllocation) {
    const std::string text =
        R"j({"a": [1, {"b": "x\u00e9"}, {"$numberLong": "5"}, {"$timestamp": {"t": 1, "i": 2}}],)j"
        R"j( "c": {"$binary": {"base64": "AQI=", "subType": "00"}}, "d": {"$date": "2000-01-01T00:00:00Z"},)j"
        R"j( "e": {"$code": "f()", "$scope": {"x": 1.5}}, "f": {"$regularExpression": {"pattern": "p", "options": "i"}}})j";
    const std::string bytes = bsonFromExtendedJson(text, "fromJson");
    const struct {
        const char* label;
        std::function<std::string()> call;
    } calls[] = {
        {"fromJson", [&] { return bsonFromExtendedJson(text, "fromJson"); }},
        {"toJson", [&] { return extendedJsonFromBson(bytes.data(), bytes.size(), false, "toJson"); }},
        {"toJson(true)", [&] { return extendedJsonFromBson(bytes.data(), bytes.size(), true, "toJson"); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.label);
        const std::string whole = c.call();
        int failures = 0;
        for (long allowed = 0;; ++allowed) {
            tessera::host::failLibbsonAllocationAfter(allowed);
            std::string result;
            bool failed = false;
            try {
                result = c.call();
            } catch (const tessera::host::JsonOutOfMemory& e) {
                failed = true;
                EXPECT_NE(std::string(e.what()).find(": out of memory"), std::string::npos) << e.what();
            }
            tessera::host::failLibbsonAllocationAfter(-1);
            if (!failed) {
                EXPECT_EQ(result, whole);
                break;
            }
            ++failures;
            EXPECT_EQ(c.call(), whole) << "after failing allocation " << allowed;
            ASSERT_LT(allowed, 100000) << "the calls never completed";
        }
        EXPECT_GE(failures, 3) << "libbson allocates for every call";
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// A process that has filled its address space (3 GB, as `ulimit -v 3000000`
// does) up to a few MB: fromJson of 8 MB of text and toJson and toJson(true)
// of an 8 MB document end in std::bad_alloc, never abort the process, and
// run again once memory is back.
TEST(HostJson, RunningOutOfMemoryUnderAnAddressSpaceLimitIsAnException) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        const std::string text = documentOfSize(8u << 20);
        const std::string bytes = bsonFromExtendedJson(text, "fromJson");
        const rlimit cap{3ul << 30, 3ul << 30};
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
        std::string outcome;
        outcome.reserve(4096);
        int inLibbson = 0;
        for (int call = 0; call < 3; ++call) {
            for (std::size_t freeMb = 0; freeMb <= 40; freeMb += 4) {
                // Fill what malloc can give, a MB at a time and then in small
                // blocks, and give back the last freeMb MB.
                static void* large[4096];
                static void* small[1 << 16];
                std::size_t largeCount = 0, smallCount = 0;
                while (largeCount < 4096 && (large[largeCount] = std::malloc(1 << 20)) != nullptr) ++largeCount;
                while (smallCount < (1 << 16) && (small[smallCount] = std::malloc(4096)) != nullptr) ++smallCount;
                for (std::size_t i = 0; i < freeMb && largeCount > 0; ++i) std::free(large[--largeCount]);
                char result = '+';
                try {
                    if (call == 0) (void)bsonFromExtendedJson(text, "fromJson");
                    if (call == 1) (void)extendedJsonFromBson(bytes.data(), bytes.size(), false, "toJson");
                    if (call == 2) (void)extendedJsonFromBson(bytes.data(), bytes.size(), true, "toJson");
                } catch (const tessera::host::JsonOutOfMemory&) {
                    result = 'L';  // inside libbson
                    ++inLibbson;
                } catch (const std::bad_alloc&) {
                    result = 'C';  // in the C++ around it
                }
                while (largeCount > 0) std::free(large[--largeCount]);
                while (smallCount > 0) std::free(small[--smallCount]);
                outcome += result;
            }
            outcome += ' ';
        }
        // With memory back, each call works.
        const bool works = bsonFromExtendedJson(text, "fromJson") == bytes &&
                           !extendedJsonFromBson(bytes.data(), bytes.size(), true, "toJson").empty();
        outcome += works ? "works" : "fails";
        if (write(report[1], outcome.data(), outcome.size()) < 0) _exit(3);
        _exit(inLibbson > 0 && works ? 0 : 1);
    }
    close(report[1]);
    std::string outcome;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "outcomes (+ read, L out of memory in libbson, C in C++): " << outcome;
}
#endif

}  // namespace
