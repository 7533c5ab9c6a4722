// Reading, writing, comparing and copying the scalar field kinds, through the
// parsers of the test record TAllKinds.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "record_test_support.h"

using namespace qbservice;

namespace {

class ScalarFields : public ::testing::Test {
protected:
    void SetUp() override { registerAllModules(); }
};

// One element named "v" of a given BSON type.
struct Element {
    const char* label;
    std::function<void(bson::bob&)> append;
};

bson::bo renamed(const Element& element, const char* name) {
    bson::bob inner;
    element.append(inner);
    bson::bo one = inner.obj();
    bson::bob outer;
    outer.appendAs(one.firstElement(), name);
    return outer.obj();
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Each row: an element, and what it gives in an int, long long, double and bool
// field that start at 11 / 11 / 11.0 / true.
TEST_F(ScalarFields, ConversionTable) {
    struct Row {
        Element element;
        int asInt;
        long long asInt64;
        double asDouble;
        bool asBool;
    };
    const Row rows[] = {
        {{"Double 3.9", [](bson::bob& b) { b.append("v", 3.9); }}, 3, 3, 3.9, false},
        {{"Double -3.9", [](bson::bob& b) { b.append("v", -3.9); }}, -3, -3, -3.9, false},
        {{"Double 1e10", [](bson::bob& b) { b.append("v", 1e10); }}, INT_MIN, 10000000000LL, 1e10, false},
        {{"Double 1e19", [](bson::bob& b) { b.append("v", 1e19); }}, INT_MIN, LLONG_MIN, 1e19, false},
        {{"Double NaN", [](bson::bob& b) { b.append("v", kNaN); }}, INT_MIN, LLONG_MIN, kNaN, false},
        {{"Double 1.0", [](bson::bob& b) { b.append("v", 1.0); }}, 1, 1, 1.0, false},
        {{"Double -2147483648.9", [](bson::bob& b) { b.append("v", -2147483648.9); }}, INT_MIN, -2147483648LL,
         -2147483648.9, false},
        {{"Double 2147483648.0", [](bson::bob& b) { b.append("v", 2147483648.0); }}, INT_MIN, 2147483648LL,
         2147483648.0, false},
        {{"String", [](bson::bob& b) { b.append("v", "12"); }}, 0, 0, 0.0, false},
        {{"Object", [](bson::bob& b) { b.append("v", BSON("a" << 1)); }}, 0, 0, 0.0, false},
        {{"Array", [](bson::bob& b) { b.appendArray("v", BSON_ARRAY(1 << 2)); }}, 0, 0, 0.0, false},
        {{"Bool true", [](bson::bob& b) { b.appendBool("v", true); }}, 0, 0, 0.0, true},
        {{"Bool false", [](bson::bob& b) { b.appendBool("v", false); }}, 0, 0, 0.0, false},
        {{"Int32 -1", [](bson::bob& b) { b.append("v", -1); }}, -1, -1, -1.0, false},
        {{"Int32 1", [](bson::bob& b) { b.append("v", 1); }}, 1, 1, 1.0, false},
        {{"Int64 2^32+1", [](bson::bob& b) { b.append("v", (1LL << 32) + 1); }}, 1, (1LL << 32) + 1, 4294967297.0,
         false},
        {{"Int64 2147483648", [](bson::bob& b) { b.append("v", 2147483648LL); }}, INT_MIN, 2147483648LL,
         2147483648.0, false},
        {{"Int64 2^53+1", [](bson::bob& b) { b.append("v", (1LL << 53) + 1); }}, 1, (1LL << 53) + 1,
         9007199254740992.0, false},
        {{"Int64 -1", [](bson::bob& b) { b.append("v", -1LL); }}, -1, -1, -1.0, false},
        {{"null", [](bson::bob& b) { b.appendNull("v"); }}, 0, 0, 0.0, false},
        {{"Date", [](bson::bob& b) { b.appendDate("v", mongo::Date_t(5)); }}, 0, 0, 0.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.element.label);
        TAllKinds record;
        record.m_nInt = 11;
        record.m_nLong = 11;
        record.m_dValue = 11.0;
        record.m_bFlag = true;
        record.m_eColor = static_cast<ETestColor>(11);
        for (const char* name : {"m_nInt", "m_nLong", "m_dValue", "m_bFlag", "m_eColor"}) {
            record.bsonValueFromObj(renamed(row.element, name));
        }
        EXPECT_EQ(row.asInt, record.m_nInt);
        EXPECT_EQ(row.asInt, static_cast<int>(record.m_eColor)) << "enumerations read by the int rules";
        EXPECT_EQ(row.asInt64, record.m_nLong);
        if (std::isnan(row.asDouble)) {
            EXPECT_TRUE(std::isnan(record.m_dValue));
        } else {
            EXPECT_EQ(row.asDouble, record.m_dValue);
        }
        EXPECT_EQ(row.asBool, record.m_bFlag);
    }
}

TEST_F(ScalarFields, EnumerationReaderEdgeValues) {
    struct Row {
        Element element;
        int expected;
    };
    const Row rows[] = {
        {{"Double 49.7", [](bson::bob& b) { b.append("v", 49.7); }}, 49},
        {{"Double -0.5", [](bson::bob& b) { b.append("v", -0.5); }}, 0},
        {{"Double 3e9", [](bson::bob& b) { b.append("v", 3e9); }}, INT_MIN},
        {{"Int64 2^32+49", [](bson::bob& b) { b.append("v", (1LL << 32) + 49); }}, 49},
        {{"String \"1\"", [](bson::bob& b) { b.append("v", "1"); }}, 0},
        {{"Int32 12345", [](bson::bob& b) { b.append("v", 12345); }}, 12345},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.element.label);
        TAllKinds record;
        record.bsonValueFromObj(renamed(row.element, "m_eColor"));
        EXPECT_EQ(row.expected, static_cast<int>(record.m_eColor));
    }
    // Any int value is stored and written back unchanged.
    TAllKinds record;
    record.m_eColor = static_cast<ETestColor>(12345);
    bson::bo named = encodeNamed(record);
    EXPECT_EQ(mongo::NumberInt, named["m_eColor"].type());
    EXPECT_EQ(12345, named["m_eColor"].Int());
}

TEST_F(ScalarFields, MissingElementLeavesEveryKindUnchanged) {
    TAllKinds record;
    record.m_nInt = 5;
    record.m_strText = "kept";
    record.m_raw = BSON("k" << 1);
    record.m_dValue = 2.5;
    record.m_eColor = TEST_COLOR_ONE;
    record.bsonValueFromObj(BSON("unknownMember" << 1));
    EXPECT_EQ(5, record.m_nInt);
    EXPECT_EQ("kept", record.m_strText);
    EXPECT_EQ(1, record.m_raw["k"].Int());
    EXPECT_EQ(2.5, record.m_dValue);
    EXPECT_EQ(TEST_COLOR_ONE, record.m_eColor);
}

TEST_F(ScalarFields, StringsAndRawDocumentsIgnoreOtherTypes) {
    TAllKinds record;
    record.m_strText = "kept";
    record.m_raw = BSON("k" << 1);
    for (const char* name : {"m_strText", "m_raw"}) {
        bson::bob b;
        b.appendNull(name);
        record.bsonValueFromObj(b.obj());
        bson::bob c;
        c.append(name, 3);
        record.bsonValueFromObj(c.obj());
    }
    EXPECT_EQ("kept", record.m_strText);
    EXPECT_EQ(1, record.m_raw["k"].Int());
}

// Writers keep every byte of a text; every reader takes a text up to its
// first zero byte, so a peer's text padded with zeros to its buffer's size
// reads as the text. Each text kind, through both encodings and the checked
// byte entry point.
TEST_F(ScalarFields, TextsEndAtTheirFirstZeroByte) {
    struct Text {
        std::string sent;
        std::string read;
    };
    const Text texts[] = {
        {std::string("8800\0\0\0\0", 8), "8800"},         // padded to a fixed-size buffer
        {std::string("ab\0cd\0", 6), "ab"},                 // bytes after the zero are not text
        {std::string("\0x", 2), ""},                         // a zero first: the empty text
        {gbk("交易") + std::string(3, '\0'), gbk("交易")},  // GBK bytes are kept up to the padding
        {"8800", "8800"},
    };
    struct Case {
        const char* kind;
        std::function<void(TAllKinds&, const std::string&)> put;
        std::function<std::string(const TAllKinds&)> get;
    };
    const Case cases[] = {
        {"string field", [](TAllKinds& r, const std::string& t) { r.m_strText = t; },
         [](const TAllKinds& r) { return r.m_strText; }},
        {"secret string field", [](TAllKinds& r, const std::string& t) { r.m_strPassword = t; },
         [](const TAllKinds& r) { return r.m_strPassword; }},
        {"vector item", [](TAllKinds& r, const std::string& t) { r.m_vStrings = {"x", t}; },
         [](const TAllKinds& r) { return r.m_vStrings.size() == 2 ? r.m_vStrings[1] : std::string("?"); }},
        {"map key", [](TAllKinds& r, const std::string& t) { r.m_mInts = {{t, 1}}; },
         [](const TAllKinds& r) { return r.m_mInts.size() == 1 ? r.m_mInts.begin()->first : std::string("?"); }},
        {"map value", [](TAllKinds& r, const std::string& t) { r.m_mStrings = {{"k", t}}; },
         [](const TAllKinds& r) { return r.m_mStrings.count("k") ? r.m_mStrings.at("k") : std::string("?"); }},
        {"list in a map value", [](TAllKinds& r, const std::string& t) { r.m_mLists = {{1, {t}}}; },
         [](const TAllKinds& r) {
             return r.m_mLists.count(1) && r.m_mLists.at(1).size() == 1 ? r.m_mLists.at(1)[0] : std::string("?");
         }},
        {"nested record's string",
         [](TAllKinds& r, const std::string& t) {
             r.m_inner.reset(new TInner);
             r.m_inner->m_strCode = t;
         },
         [](const TAllKinds& r) { return r.m_inner ? r.m_inner->m_strCode : std::string("?"); }},
    };
    for (const Case& c : cases) {
        for (const Text& text : texts) {
            SCOPED_TRACE(std::string(c.kind) + ", sent \"" +
                         escapeBytes(reinterpret_cast<const unsigned char*>(text.sent.data()), text.sent.size()) +
                         "\"");
            TAllKinds record;
            c.put(record, text.sent);
            for (bool compact : {false, true}) {
                bson::bo document = compact ? encodeCompact(record) : encodeNamed(record);
                const std::string bytes(document.objdata(), static_cast<std::size_t>(document.objsize()));
                EXPECT_NE(std::string::npos, bytes.find(text.sent + '\0')) << "every byte is written";
                TAllKinds back;
                back.bsonValueFromObj(document);
                EXPECT_EQ(text.read, c.get(back)) << (compact ? "compact" : "member-name");
                IDataPtr parsed = TypeManager::instance()->parse(document.objdata(), bytes.size());
                ASSERT_TRUE(dynamic_cast<TAllKinds*>(parsed.get()));
                EXPECT_EQ(text.read, c.get(*static_cast<TAllKinds*>(parsed.get()))) << "checked bytes";
            }
        }
    }
    // The by-name reader of hand-written records too, dotted paths included.
    for (const Text& text : texts) {
        bson::bob inner;
        appendString(inner, "name", text.sent);
        bson::bo inside = inner.obj();
        bson::bob outer;
        appendString(outer, "name", text.sent);
        outer.append("doc", inside);
        bson::bo document = outer.obj();
        for (const char* name : {"name", "doc.name"}) {
            std::string read = "unchanged";
            EXPECT_TRUE(readObjectField_String(document, name, read)) << name;
            EXPECT_EQ(text.read, read) << name;
        }
    }
}

// A text read into a member that already holds one (a record read again) is
// written over the old bytes when it is no longer than they are; the result
// is the same as into an empty member, whatever both lengths (shorter,
// as long, longer; within and beyond a string's in-place buffer) and
// wherever the first zero byte is.
TEST_F(ScalarFields, TextsReadOverHeldTextsEndAtTheirFirstZeroByte) {
    const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 63, 64, 65, 66, 100};
    std::vector<std::string> sent;
    for (std::size_t size : sizes) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
        sent.push_back(text);
        // The same bytes with a zero at the start, in the middle, in the last
        // word and as the last byte, and with zeros after a short text.
        for (std::size_t zero : {std::size_t(0), size / 2, size > 3 ? size - 3 : 0, size > 0 ? size - 1 : 0}) {
            if (zero >= size) continue;
            std::string padded = text;
            padded[zero] = '\0';
            sent.push_back(padded);
        }
        sent.push_back(text + std::string(8, '\0'));
    }
    const std::size_t held[] = {0, 3, 8, 17, 40, 120};
    for (const std::string& bytes : sent) {
        const std::string expected(bytes.c_str());  // up to the first zero byte
        for (std::size_t heldSize : held) {
            SCOPED_TRACE("sent " + std::to_string(bytes.size()) + " bytes reading as " +
                         std::to_string(expected.size()) + ", over a held text of " + std::to_string(heldSize));
            const std::string old(heldSize, '#');
            bson::bob b;
            b.append("_t", TAllKinds::s_desc.m_nStructId);
            appendString(b, "m_strText", bytes);
            bson::bob items;
            appendString(items, "0", bytes);
            appendString(items, "1", bytes);
            b.appendArray("m_vStrings", items.obj());
            bson::bo document = b.obj();
            TAllKinds record;
            record.m_strText = old;
            record.m_vStrings = {old, "x"};
            record.bsonValueFromObj(document);
            EXPECT_EQ(expected, record.m_strText) << "field";
            EXPECT_EQ((std::vector<std::string>{expected, expected}), record.m_vStrings) << "vector items";
            EXPECT_EQ('\0', record.m_strText.c_str()[record.m_strText.size()]) << "terminated";
            std::string byName = old;
            EXPECT_TRUE(readObjectField_String(document, "m_strText", byName));
            EXPECT_EQ(expected, byName) << "by-name reader";
            IDataPtr parsed = TypeManager::instance()->parse(document.objdata(), static_cast<std::size_t>(document.objsize()));
            ASSERT_TRUE(dynamic_cast<TAllKinds*>(parsed.get()));
            EXPECT_EQ(expected, static_cast<TAllKinds&>(*parsed).m_strText) << "checked bytes";
        }
    }
}

// A member name that is not the next in declaration order is looked up; the
// reader remembers where it found the name at that place of the document,
// for the next document of the same shape. Documents that name other
// fields at the same place (names of the same length among them), in
// records of two classes, are each read into the fields they name.
TEST_F(ScalarFields, MemberNamesOutOfOrderAreFoundWhateverTheDocumentBeforeNamed) {
    struct Shape {
        const char* first;   // the element after the type element
        const char* second;  // and the one after it
    };
    // m_dValue and m_eColor, m_vBools and m_mBools, m_vStrings and m_mStrings
    // have the same lengths; m_nInt is the next field after m_bFlag.
    const Shape shapes[] = {
        {"m_dValue", "m_vStrings"}, {"m_eColor", "m_mStrings"}, {"m_dValue", "m_mStrings"},
        {"m_bFlag", "m_nInt"},      {"m_eColor", "m_vStrings"}, {"unknown_", "m_vStrings"},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(shape.first) + " then " + shape.second + ", round " + std::to_string(round));
            bson::bob b;
            b.append("_t", TAllKinds::s_desc.m_nStructId);
            for (const char* name : {shape.first, shape.second}) {
                const std::string n(name);
                if (n == "m_dValue") b.append(name, 2.5);
                if (n == "m_eColor" || n == "m_nInt") b.append(name, 2);
                if (n == "m_bFlag") b.appendBool(name, true);
                if (n == "unknown_") b.append(name, 9);
                if (n == "m_vStrings") b.append(name, BSON_ARRAY("v"));
                if (n == "m_mStrings") b.append(name, BSON_ARRAY("k" << "v"));
            }
            const bson::bo document = b.obj();
            TAllKinds record;
            const TAllKinds defaults;
            record.bsonValueFromObj(document);
            auto named = [&shape](const char* name) {
                return std::strcmp(shape.first, name) == 0 || std::strcmp(shape.second, name) == 0;
            };
            EXPECT_EQ(named("m_dValue") ? 2.5 : defaults.m_dValue, record.m_dValue);
            EXPECT_EQ(named("m_eColor") ? 2 : static_cast<int>(defaults.m_eColor), static_cast<int>(record.m_eColor));
            EXPECT_EQ(named("m_nInt") ? 2 : defaults.m_nInt, record.m_nInt);
            EXPECT_EQ(named("m_bFlag") ? true : defaults.m_bFlag, record.m_bFlag);
            const std::vector<std::string> item{"v"};
            EXPECT_EQ(named("m_vStrings") ? item : std::vector<std::string>(), record.m_vStrings);
            const std::map<std::string, std::string> pair{{"k", "v"}}, none;
            EXPECT_EQ(named("m_mStrings") ? pair : none, record.m_mStrings);
            // A record of another class read between: its names are its own.
            TInner inner;
            inner.bsonValueFromObj(BSON("_t" << TInner::s_desc.m_nStructId << "m_nNumber" << 7 << "m_strCode"
                                             << "c"));
            EXPECT_EQ(7, inner.m_nNumber);
            EXPECT_EQ("c", inner.m_strCode);
        }
    }
}

TEST_F(ScalarFields, RawDocumentsAreOwnedCopiesAndArraysKeepTheirIndexNames) {
    TAllKinds record;
    {
        bson::bo source = BSON("m_raw" << BSON_ARRAY("x" << 2));
        record.bsonValueFromObj(source);
    }  // the source document is gone; the field holds its own copy
    EXPECT_TRUE(record.m_raw.isOwned());
    EXPECT_EQ((std::vector<std::string>{"0", "1"}), elementNames(record.m_raw));
    bson::bo named = encodeNamed(record);
    EXPECT_EQ(mongo::Object, named["m_raw"].type()) << "written as a document, not an array";
    EXPECT_EQ("x", named["m_raw"].Obj()["0"].String());
}

TEST_F(ScalarFields, DoubleEquality) {
    struct Row {
        double a, b;
        bool equal;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {1.0, 1.000000005, true},
        {1.0, 1.00000002, false},
        {0.0, 5e-9, true},
        {kNaN, kNaN, false},
        {kNaN, 1.0, false},
        {inf, inf, true},  // equal infinities are equal
        {inf, -inf, false},
        {1.7976931348623157e308, 1.7976931348623157e308, true},
    };
    const FieldDes& field = fieldDes(903, TAllKinds::ITEM_m_dValue);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.a) + " vs " + std::to_string(row.b));
        TAllKinds a, b;
        a.m_dValue = row.a;
        b.m_dValue = row.b;
        EXPECT_EQ(row.equal, field.m_parser->isEqual(&a, &b));
        EXPECT_EQ(row.equal, a == b);
    }
}

// The compact encoding leaves a field out exactly when it equals its default.
TEST_F(ScalarFields, CompactEncodingLeavesDefaultsOut) {
    TAllKinds defaults;
    EXPECT_EQ(std::vector<std::string>{"_t"}, elementNames(encodeCompact(defaults)));

    struct Row {
        const char* label;
        std::function<void(TAllKinds&)> change;
        bool written;
        const char* key;
    };
    const Row rows[] = {
        {"double 0.0 holding 5e-9", [](TAllKinds& r) { r.m_dZero = 5e-9; }, false, "4"},
        {"double 0.0 holding 2e-8", [](TAllKinds& r) { r.m_dZero = 2e-8; }, true, "4"},
        {"double holding NaN", [](TAllKinds& r) { r.m_dZero = kNaN; }, true, "4"},
        {"double max holding max", [](TAllKinds& r) { r.m_dValue = 1.7976931348623157e308; }, false, "3"},
        {"double max holding 1e308", [](TAllKinds& r) { r.m_dValue = 1e308; }, true, "3"},
        {"string default CTP emptied", [](TAllKinds& r) { r.m_strText.clear(); }, true, "5"},
        {"enumeration default 48 holding 0", [](TAllKinds& r) { r.m_eColor = static_cast<ETestColor>(0); }, true,
         "6"},
        {"raw document holding an element", [](TAllKinds& r) { r.m_raw = BSON("a" << 1); }, true, "7"},
        {"raw document empty", [](TAllKinds& r) { r.m_raw = bson::bo(); }, false, "7"},
        {"record pointer to a default record", [](TAllKinds& r) { r.m_inner.reset(new TInner); }, true, "8"},
        {"record by value changed", [](TAllKinds& r) { r.m_byValue.m_nNumber = 8; }, true, "9"},
        {"long long max default kept", [](TAllKinds& r) { r.m_nLong = 9223372036854775807LL; }, false, "2"},
        {"bool set", [](TAllKinds& r) { r.m_bFlag = true; }, true, "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TAllKinds record;
        row.change(record);
        bson::bo document = encodeCompact(record);
        EXPECT_EQ(row.written, document.hasField(row.key)) << document.toString();
        EXPECT_EQ(row.written ? 2u : 1u, elementNames(document).size()) << "only this one field differs";
    }

    // With all fields requested every field is written, under its ordinal.
    bson::bo all = encodeCompact(defaults, true);
    std::vector<std::string> names = elementNames(all);
    ASSERT_EQ(1 + defaults.getStructDes().m_vFields.size(), names.size());
    for (std::size_t i = 1; i < names.size(); ++i) EXPECT_EQ(std::to_string(i - 1), names[i]);
}

TEST_F(ScalarFields, ElementTypesWrittenPerKind) {
    TAllKinds record;
    record.m_vInts = {1};
    bson::bo named = encodeNamed(record);
    struct Row {
        const char* name;
        mongo::BSONType type;
    };
    const Row rows[] = {{"_t", mongo::NumberInt},         {"m_bFlag", mongo::Bool},      {"m_nInt", mongo::NumberInt},
                        {"m_nLong", mongo::NumberLong},   {"m_dValue", mongo::NumberDouble},
                        {"m_strText", mongo::String},     {"m_eColor", mongo::NumberInt}, {"m_raw", mongo::Object},
                        {"m_inner", mongo::Object},       {"m_byValue", mongo::Object},  {"m_vInts", mongo::Array},
                        {"m_mDoubles", mongo::Array}};
    for (const Row& row : rows) EXPECT_EQ(row.type, named[row.name].type()) << row.name;
    EXPECT_EQ(903, named["_t"].Int());
    EXPECT_TRUE(named["m_inner"].Obj().isEmpty()) << "a null pointer is an empty document";
    EXPECT_EQ(5, named["m_inner"].Obj().objsize());
    // Every field is written under its member name, defaults included.
    EXPECT_EQ(1 + record.getStructDes().m_vFields.size(), elementNames(named).size());
}

TEST_F(ScalarFields, ByNameReadersOfPlainRecords) {
    bson::bo object = BSON("n" << "12" << "s" << 5 << "inner" << BSON("x" << 3) << "list" << BSON_ARRAY(7 << 8)
                               << "a.b" << 9 << "flag" << 1);
    int n = 42;
    EXPECT_FALSE(readObjectField_Int(object, "absent", n));
    EXPECT_EQ(42, n);
    EXPECT_TRUE(readObjectField_Int(object, "n", n));
    EXPECT_EQ(0, n) << "a String gives 0";
    std::string s = "kept";
    EXPECT_TRUE(readObjectField_String(object, "s", s));
    EXPECT_EQ("kept", s) << "an Int32 leaves a text unchanged";
    EXPECT_TRUE(readObjectField_Int(object, "inner.x", n));
    EXPECT_EQ(3, n);
    EXPECT_TRUE(readObjectField_Int(object, "list.1", n));
    EXPECT_EQ(8, n);
    EXPECT_TRUE(readObjectField_Int(object, "a.b", n));
    EXPECT_EQ(9, n) << "a member named with a dot is found first";
    EXPECT_FALSE(readObjectField_Int(object, "inner.y", n));
    EXPECT_FALSE(readObjectField_Int(object, "n.x", n)) << "a prefix of another type is not followed";
    bool flag = true;
    EXPECT_TRUE(readObjectField_Bool(object, "flag", flag));
    EXPECT_FALSE(flag) << "only a Bool gives true";
    double d = 0;
    EXPECT_TRUE(readObjectField_Double(object, "inner.x", d));
    EXPECT_EQ(3.0, d);
    long long ll = 0;
    EXPECT_TRUE(readObjectField_Int64(object, "list.0", ll));
    EXPECT_EQ(7, ll);
}

TEST_F(ScalarFields, CompactKeysFollowPositions) {
    TAllKinds record;
    record.m_bFlag = true;
    record.m_strPassword = "p";
    bson::bo document = encodeCompact(record);
    EXPECT_TRUE(document.hasField("0"));
    EXPECT_TRUE(document.hasField("25")) << document.toString();
    // Reading accepts ordinals and member names mixed, and skips what it does not know.
    TAllKinds back;
    back.bsonValueFromObj(BSON("0" << true << "m_nInt" << 3 << "007" << 1 << "99" << 1 << "5" << "x"));
    EXPECT_TRUE(back.m_bFlag);
    EXPECT_EQ(3, back.m_nInt);
    EXPECT_EQ("x", back.m_strText);
    EXPECT_EQ(48, static_cast<int>(back.m_eColor)) << "\"007\" is no ordinal";
}

// A text's length: every length to 40 bytes, with no zero byte and with the
// first zero at every position (more zeros after it), reads as its bytes up
// to that zero, and never past the stored length (also when the stored
// terminator is not zero).
TEST_F(ScalarFields, TextLengthIsTheFirstZeroByteWithinTheStoredLength) {
    for (std::size_t n = 0; n <= 40; ++n) {
        for (std::size_t zero = 0; zero <= n; ++zero) {  // zero == n: no zero byte inside
            std::string bytes;
            for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>('A' + i % 26);
            if (zero < n) {
                bytes[zero] = '\0';
                if (zero + 2 < n) bytes[zero + 2] = '\0';
            }
            SCOPED_TRACE(std::to_string(n) + " bytes, first zero at " + std::to_string(zero));
            bson::bob b;
            appendString(b, "t", bytes);
            b.append("after", std::string(16, 'z'));
            const bson::bo document = b.obj();
            EXPECT_EQ(zero, textLength(document["t"]));
            EXPECT_EQ(bytes.substr(0, zero), elementText(document["t"]));
            // The stored terminator (after the 4-byte size, the type byte,
            // "t" and its zero, and the text's 4-byte length) made nonzero:
            // the length still ends at the stored size.
            std::string raw(document.objdata(), static_cast<std::size_t>(document.objsize()));
            raw[4 + 3 + 4 + n] = 'x';
            const bson::bo unterminated(raw.data());
            EXPECT_EQ(zero, textLength(unterminated["t"]));
        }
    }
}

// Member names out of order are looked up with a per-thread memory of where
// they were found, freed at thread exit: a record read by a thread_local
// object's destructor after that (it was made before the thread's first
// lookup, so it is destroyed after) still reads every field.
TEST_F(ScalarFields, NamesOutOfOrderAreFoundInThreadExitDestructors) {
    TAllKinds sample;
    sample.m_strText = "text";
    sample.m_nInt = 7;
    sample.m_inner.reset(new TInner);  // a null one reads back as a default record
    const bson::bo inOrder = encodeNamed(sample);
    // The same elements after the type element, last first: no name is where
    // the reader expects it.
    std::vector<bson::BSONElement> elements;
    for (bson::BSONObjIterator it(inOrder); it.more();) elements.push_back(it.next());
    bson::bob reversed;
    reversed.append(elements.front());
    for (std::size_t i = elements.size() - 1; i > 0; --i) reversed.append(elements[i]);
    const bson::bo document = reversed.obj();

    struct ReadsAtExit {
        const bson::bo* document = nullptr;
        bson::bo* written = nullptr;
        ~ReadsAtExit() {
            TAllKinds record;
            record.bsonValueFromObj(*document);
            *written = encodeNamed(record).getOwned();
        }
    };
    bson::bo atExit, inThread;
    std::thread([&] {
        static thread_local ReadsAtExit reader;
        reader.document = &document;
        reader.written = &atExit;
        TAllKinds record;
        record.bsonValueFromObj(document);
        inThread = encodeNamed(record).getOwned();
    }).join();
    EXPECT_EQ(0, inOrder.woCompare(inThread, bson::BSONObj(), false));
    EXPECT_EQ(0, inOrder.woCompare(atExit, bson::BSONObj(), false));
}
