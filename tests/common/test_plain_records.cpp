// Tests of the plain records: their default documents (against stored dumps),
// the reading rules of every member kind (one table of cases applied to every
// member of that kind), round trips driven by the member tables, and the
// irregular members by hand (the volume profile and the carried document).
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/service_common.h"
#include "record_test_support.h"

using namespace qbservice;

namespace {

// ---------------------------------------------------------------------------
// Every plain record with the member count its definition states.
template <class C>
struct Record {
    // A generic lambda receives the Record as a value and has no name for its class, so it gets it
    // back through typename decltype(record)::type.
    typedef C type;
    const char* name;
    // This number is written by hand and compared with both the member table and the written
    // document. A member dropped from both of those would still be noticed here.
    std::size_t members;
};

// The list is kept by hand because the classes share no common container. Apply is called with a
// different type on each line, so it has to be a generic callable. A new plain record needs a line
// here to be covered by the table-driven tests, and a stored dump under the same name.
template <class F>
void forEachRecord(F apply) {
    apply(Record<CGlobalInfo>{"CGlobalInfo", 39});
    apply(Record<CVersionInfo>{"CVersionInfo", 9});
    apply(Record<CClientInfo>{"CClientInfo", 2});
    apply(Record<CFakeProductAssets>{"CFakeProductAssets", 1});
    apply(Record<PositionAdjustItem>{"PositionAdjustItem", 7});
    apply(Record<COpenPriceAdjustItem>{"COpenPriceAdjustItem", 9});
    apply(Record<ParentStatics>{"ParentStatics", 7});
    apply(Record<CInterBankBondInfoConfig>{"CInterBankBondInfoConfig", 9});
    apply(Record<CInterBankCounterpartyConfig>{"CInterBankCounterpartyConfig", 5});
    apply(Record<CHistVolData>{"CHistVolData", 4});
    apply(Record<CHistStockData>{"CHistStockData", 11});
    apply(Record<CFileInfo>{"CFileInfo", 5});
}

// The record only appends its elements; finishing the document is left to the caller, which is
// done here by obj(). The returned document owns its bytes and outlives the builder.
template <class C>
bson::BSONObj write(const C& record) {
    bson::BSONObjBuilder builder;
    record.appendElements(builder);
    return builder.obj();
}

// The record is taken by value, so the caller's object stays as it was and the changed copy is
// returned. Tests use this to start from a default record or from one already filled.
template <class C>
C readInto(C record, const bson::BSONObj& document) {
    record.bsonValueFromObj(document);
    return record;
}

// The comparison is by type, name and raw bytes, which is stricter than comparing numbers: Int32 1
// and Double 1.0 differ, and so do 0.0 and -0.0. Two NaN values with the same bits count as equal.
// The sizes are compared before memcmp, so it does not read past the shorter value.
bool sameElement(const bson::BSONElement& a, const bson::BSONElement& b) {
    return a.type() == b.type() && std::strcmp(a.fieldName(), b.fieldName()) == 0 && a.valuesize() == b.valuesize() &&
           std::memcmp(a.value(), b.value(), a.valuesize()) == 0;
}

// ---------------------------------------------------------------------------
// A document as text, one element a line: type, name, value; embedded
// documents and arrays indented below their element.
void dumpTo(std::ostream& out, const bson::BSONObj& document, int indent) {
    bson::BSONObjIterator it(document);
    while (it.more()) {
        bson::BSONElement e = it.next();
        out << std::string(indent, ' ');
        switch (e.type()) {
        case mongo::String:
            // The stored size of a BSON string includes its closing zero byte, hence the minus
            // one. Using the size instead of stopping at the first zero also shows zero bytes
            // inside the text.
            out << "String " << e.fieldName() << " \""
                << escapeBytes(reinterpret_cast<const unsigned char*>(e.valuestr()), e.valuestrsize() - 1) << "\"\n";
            break;
        case mongo::Bool:
            out << "Bool " << e.fieldName() << ' ' << (e.boolean() ? "true" : "false") << '\n';
            break;
        case mongo::NumberInt:
            out << "Int32 " << e.fieldName() << ' ' << e._numberInt() << '\n';
            break;
        case mongo::NumberLong:
            out << "Int64 " << e.fieldName() << ' ' << e._numberLong() << '\n';
            break;
        case mongo::NumberDouble:
            // Seventeen significant digits are enough to tell any two different doubles apart, so
            // a default that changed in its last bit changes the dump.
            out << "Double " << e.fieldName() << ' ' << std::setprecision(17) << e._numberDouble() << '\n';
            break;
        case mongo::Object:
        case mongo::Array:
            // An empty document or array would otherwise print just its heading line, so it gets
            // an explicit mark. The recursion below then adds no lines for it.
            out << (e.type() == mongo::Object ? "Object " : "Array ") << e.fieldName()
                << (e.embeddedObject().isEmpty() ? " (empty)" : "") << '\n';
            dumpTo(out, e.embeddedObject(), indent + 2);
            break;
        default:
            // Types without a case print their number and name but no value, so two such elements
            // with different contents would give the same line.
            out << "type" << static_cast<int>(e.type()) << ' ' << e.fieldName() << '\n';
        }
    }
}

std::string dump(const bson::BSONObj& document) {
    std::ostringstream out;
    dumpTo(out, document, 0);
    return out.str();
}

std::string storedDump(const std::string& name) {
    // Binary mode keeps the line endings as stored, so they have to be plain newlines to match
    // dump(). A file that cannot be opened yields an empty text, which then fails the comparison
    // because every listed record writes at least one element.
    std::ifstream in(std::string(TESSERA_COMMON_DUMPS_DIR) + "/" + name + ".txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------------------
// A value of each kind away from any default, different per member position.
// A vector member takes the Array that two empty items read and write back as.
template <class C>
void appendDistinctValue(bson::BSONObjBuilder& builder, const PlainField<C>& field, std::size_t position,
                         const bson::BSONObj& defaults) {
    // The position goes into most of the values so that two members of one kind do not hold the
    // same thing. A reader that stored one member's value in its neighbour would otherwise pass
    // the round trip.
    const int n = static_cast<int>(position);
    switch (field.kind) {
    case PlainKind::String:
        // GBK bytes: every byte must survive.
        appendString(builder, field.name, "v" + std::to_string(n) + gbk("交易"));
        break;
    case PlainKind::Bool:
        // A Bool has no third value to choose, so the opposite of the default is taken. This is
        // the one case that needs the defaults document, and two Bool members may well end up with
        // the same value.
        builder.appendBool(field.name, !defaults.getField(field.name).boolean());
        break;
    case PlainKind::Int:
        builder.append(field.name, -1000 - n);
        break;
    case PlainKind::Int64:
        // The base lies above 2 to the 32nd, 4294967296, so a member that passed through a 32-bit
        // integer on its way would lose its high bits and fail the round trip.
        builder.append(field.name, 5000000000LL + n);
        break;
    case PlainKind::Double:
        // A quarter plus a small whole number has an exact binary form, so the bytes can be
        // compared after reading and writing.
        builder.append(field.name, 0.25 + n);
        break;
    case PlainKind::Document:
        builder.append(field.name, BSON("a" << n << "s" << "x"));
        break;
    // Two empty items are first read into a record, which turns them into items with default
    // members, and the array is taken from what that record writes. Appending the empty objects
    // directly would not survive the byte comparison, because they come back with their members
    // filled in.
    case PlainKind::RecordVector: {
        C record;
        bson::BSONObjBuilder items;
        bson::BSONArrayBuilder array(items.subarrayStart(field.name));
        array.append(bson::BSONObj());
        array.append(bson::BSONObj());
        // The inner array builder writes into the buffer of items, so it has to be closed before
        // items.obj() finishes the outer document.
        array.done();
        record.bsonValueFromObj(items.obj());
        // The element points into the temporary document that write() returns. That document lives
        // until the end of this statement, and append copies the element before then.
        builder.append(write(record).getField(field.name));
        break;
    }
    }
}

template <class C>
bson::BSONObj distinctDocument() {
    // Elements are added in the order of the member table, which is also the order in which a
    // record writes them. This is what allows the tests to compare whole documents byte by byte.
    const bson::BSONObj defaults = write(C());
    bson::BSONObjBuilder builder;
    std::size_t position = 0;
    for (const PlainField<C>& field : plainFields<C>()) appendDistinctValue(builder, field, position++, defaults);
    return builder.obj();
}

// ---------------------------------------------------------------------------
// How an element of each type reads into a member of each kind. `expected`
// holds the element the member is written as afterwards, under "x"; an empty
// `expected` means the member keeps its default.
struct ReadCase {
    PlainKind kind;
    const char* what;
    bson::BSONObj given;  // the element under "x"
    bson::BSONObj expected;
};

// This builds a one-element document through a callback, for the elements written with a builder
// call instead of the BSON macro: nulls and texts with zero bytes in them.
bson::BSONObj one(const std::function<void(bson::BSONObjBuilder&)>& append) {
    bson::BSONObjBuilder b;
    append(b);
    return b.obj();
}

// An empty document can serve as the mark for "keeps its default" because a real expectation has
// an element named "x".
const bson::BSONObj kUnchanged;

// Vectors of records have no cases here; their rules depend on positions and old pointers and are
// tested by hand further down. A new member kind without cases in this table would pass the check
// in silence.
std::vector<ReadCase> readCases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const bson::BSONObj str12 = BSON("x" << "12");
    const bson::BSONObj boolTrue = BSON("x" << true);
    const bson::BSONObj null = one([](bson::BSONObjBuilder& b) { b.appendNull("x"); });
    const bson::BSONObj object = BSON("x" << BSON("a" << 1));
    // Numeric kinds and Bool take a wrong type as zero or false, overwriting the default, while
    // texts and documents ignore it. For an int, an Int64 keeps its low 32 bits, so 4294967297
    // gives 1, but a Double that does not fit, or NaN, gives the smallest int. A text is cut at
    // its first zero byte, so "8800" padded to eight bytes reads as "8800".
    return {
        // int
        {PlainKind::Int, "Double 2.9 truncates", BSON("x" << 2.9), BSON("x" << 2)},
        {PlainKind::Int, "Double -2.9 truncates toward zero", BSON("x" << -2.9), BSON("x" << -2)},
        {PlainKind::Int, "Int32 taken", BSON("x" << -7), BSON("x" << -7)},
        {PlainKind::Int, "Int64 2^32+1 keeps the low bits", BSON("x" << 4294967297LL), BSON("x" << 1)},
        {PlainKind::Int, "Int64 -1", BSON("x" << -1LL), BSON("x" << -1)},
        {PlainKind::Int, "Double out of range", BSON("x" << 1e300), BSON("x" << std::numeric_limits<int>::min())},
        {PlainKind::Int, "Double NaN", BSON("x" << nan), BSON("x" << std::numeric_limits<int>::min())},
        {PlainKind::Int, "String gives 0", str12, BSON("x" << 0)},
        {PlainKind::Int, "Bool gives 0", boolTrue, BSON("x" << 0)},
        {PlainKind::Int, "Null gives 0", null, BSON("x" << 0)},
        // long long
        {PlainKind::Int64, "Double truncates", BSON("x" << -2.9), BSON("x" << -2LL)},
        {PlainKind::Int64, "Int32 sign-extended", BSON("x" << -5), BSON("x" << -5LL)},
        {PlainKind::Int64, "Int64 taken", BSON("x" << 1099511627776LL), BSON("x" << 1099511627776LL)},
        {PlainKind::Int64, "String gives 0", str12, BSON("x" << 0LL)},
        {PlainKind::Int64, "Object gives 0", object, BSON("x" << 0LL)},
        // double
        {PlainKind::Double, "Double taken", BSON("x" << 1.25), BSON("x" << 1.25)},
        {PlainKind::Double, "Int32 converted", BSON("x" << 3), BSON("x" << 3.0)},
        {PlainKind::Double, "Int64 converted", BSON("x" << 1099511627776LL), BSON("x" << 1099511627776.0)},
        {PlainKind::Double, "String gives 0.0", str12, BSON("x" << 0.0)},
        {PlainKind::Double, "Bool gives 0.0", boolTrue, BSON("x" << 0.0)},
        // bool
        {PlainKind::Bool, "Bool true", boolTrue, BSON("x" << true)},
        {PlainKind::Bool, "Bool false", BSON("x" << false), BSON("x" << false)},
        {PlainKind::Bool, "Int32 1 gives false", BSON("x" << 1), BSON("x" << false)},
        {PlainKind::Bool, "Double 1.0 gives false", BSON("x" << 1.0), BSON("x" << false)},
        {PlainKind::Bool, "String gives false", BSON("x" << "true"), BSON("x" << false)},
        // std::string
        {PlainKind::String, "String taken", BSON("x" << "abc"), BSON("x" << "abc")},
        {PlainKind::String, "every byte of a String", BSON("x" << gbk("系统")), BSON("x" << gbk("系统"))},
        {PlainKind::String, "a String ends at its first zero byte",
         one([](bson::BSONObjBuilder& b) { appendString(b, "x", gbk("系统") + std::string("\0b", 2)); }),
         BSON("x" << gbk("系统"))},
        {PlainKind::String, "a String padded to its buffer's size",
         one([](bson::BSONObjBuilder& b) { appendString(b, "x", std::string("8800\0\0\0\0", 8)); }),
         BSON("x" << "8800")},
        {PlainKind::String, "Int32 leaves the text", BSON("x" << 12), kUnchanged},
        {PlainKind::String, "Bool leaves the text", boolTrue, kUnchanged},
        {PlainKind::String, "Null leaves the text", null, kUnchanged},
        // embedded document
        {PlainKind::Document, "Object copied", BSON("x" << BSON("a" << 1 << "b" << "t")),
         BSON("x" << BSON("a" << 1 << "b" << "t"))},
        {PlainKind::Document, "Array becomes its own document", BSON("x" << BSON_ARRAY(1 << 2)),
         BSON("x" << BSON("0" << 1 << "1" << 2))},
        {PlainKind::Document, "String leaves the document", str12, kUnchanged},
        {PlainKind::Document, "Int32 leaves the document", BSON("x" << 7), kUnchanged},
    };
}

// The document with element "x" renamed to name.
bson::BSONObj renamed(const bson::BSONObj& document, const char* name) {
    // The cases are written once under the name "x", and appendAs copies type and value under the
    // real member name. This lets one table serve each member of a kind.
    bson::BSONObjBuilder b;
    b.appendAs(document.getField("x"), name);
    return b.obj();
}

template <class C>
void checkReadCases(const char* className) {
    const bson::BSONObj defaults = write(C());
    for (const PlainField<C>& field : plainFields<C>()) {
        for (const ReadCase& c : readCases()) {
            if (c.kind != field.kind) continue;
            SCOPED_TRACE(std::string(className) + "::" + field.name + ": " + c.what);
            // Every case starts from a fresh default record, so a value left by an earlier case
            // cannot hide a member that was not read.
            const bson::BSONObj written = write(readInto(C(), renamed(c.given, field.name)));
            const bson::BSONObj expectedDocument = c.expected.isEmpty() ? defaults : renamed(c.expected, field.name);
            // The element is a view into expectedDocument, so that document has to stay a named
            // variable for as long as the element is used.
            const bson::BSONElement expected = expectedDocument.getField(field.name);
            // Only this member changed, and to what the case says.
            bson::BSONObjIterator got(written), before(defaults);
            // Both documents list the same members in the same order, so they are walked side by
            // side. The loop stops at the end of the shorter one, and the comparison of element
            // counts after it catches a missing or extra element.
            while (got.more() && before.more()) {
                bson::BSONElement g = got.next(), d = before.next();
                if (std::strcmp(g.fieldName(), field.name) == 0) {
                    EXPECT_TRUE(sameElement(expected, g)) << "written as " << g.toString();
                } else {
                    EXPECT_TRUE(sameElement(d, g)) << g.toString();
                }
            }
            EXPECT_EQ(defaults.nFields(), written.nFields());
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
TEST(PlainRecords, DefaultDocumentsMatchTheStoredDumps) {
    forEachRecord([](auto record) {
        typedef typename decltype(record)::type C;
        SCOPED_TRACE(record.name);
        const bson::BSONObj document = write(C());
        // The hand-written count is held against the member table and against the written
        // document, and the list of names then fixes their order as well. With those settled, a
        // difference in the text dump points to a changed type or default value.
        EXPECT_EQ(record.members, plainFields<C>().size());
        EXPECT_EQ(static_cast<int>(record.members), document.nFields());
        std::vector<std::string> names;
        for (const PlainField<C>& field : plainFields<C>()) names.push_back(field.name);
        EXPECT_EQ(names, elementNames(document));
        EXPECT_EQ(storedDump(record.name), dump(document));
    });
}

TEST(PlainRecords, EveryKindReadsByItsRules) {
    forEachRecord([](auto record) { checkReadCases<typename decltype(record)::type>(record.name); });
}

TEST(PlainRecords, EveryMemberRoundTripsAndCopies) {
    forEachRecord([](auto record) {
        typedef typename decltype(record)::type C;
        SCOPED_TRACE(record.name);
        const bson::BSONObj document = distinctDocument<C>();
        const C read = readInto(C(), document);
        // Binary equality covers types, names, order and values together, so an Int64 member
        // written back as an Int32 fails even if the number is the same. Both dumps go into the
        // message because the comparison itself gives just true or false.
        EXPECT_TRUE(write(read).binaryEqual(document)) << dump(write(read)) << "\nexpected\n" << dump(document);
        const C copied(read);
        EXPECT_TRUE(write(copied).binaryEqual(document));
        C assigned;
        assigned = read;
        EXPECT_TRUE(write(assigned).binaryEqual(document));
        // Differs from the default in every member.
        const bson::BSONObj defaults = write(C());
        bson::BSONObjIterator a(document), d(defaults);
        // This guards the test itself. If a distinct value happened to equal the default, a member
        // that was never read would still pass the round trip above.
        while (a.more() && d.more()) {
            bson::BSONElement x = a.next(), y = d.next();
            EXPECT_FALSE(sameElement(x, y)) << x.fieldName();
        }
    });
}

TEST(PlainRecords, ReadingKeepsWhatTheDocumentDoesNotName) {
    forEachRecord([](auto record) {
        typedef typename decltype(record)::type C;
        SCOPED_TRACE(record.name);
        const bson::BSONObj document = distinctDocument<C>();
        C used = readInto(C(), document);
        // An empty document and one of foreign names change nothing.
        used.bsonValueFromObj(bson::BSONObj());
        // The name "m_" is a beginning shared by real member names, so a reader that compared
        // prefixes would take this element for a member.
        used.bsonValueFromObj(BSON("unknown" << 1 << "m_" << "x"));
        EXPECT_TRUE(write(used).binaryEqual(document));
        // One member read into a used record: the others keep their values.
        const PlainField<C>& first = *plainFields<C>().begin();
        const bson::BSONObj defaults = write(C());
        bson::BSONObjBuilder b;
        b.append(defaults.getField(first.name));
        used.bsonValueFromObj(b.obj());
        const bson::BSONObj after = write(used);
        EXPECT_TRUE(sameElement(defaults.firstElement(), after.firstElement()));
        bson::BSONObjIterator x(after), y(document);
        // The first element is the one changed on purpose and was checked above, so both iterators
        // step over it before the rest is compared.
        x.next();
        y.next();
        while (x.more() && y.more()) EXPECT_TRUE(sameElement(y.next(), x.next()));
    });
}

TEST(PlainRecords, ElementOrderDoesNotMatterAndTheFirstOfARepeatedNameCounts) {
    forEachRecord([](auto record) {
        typedef typename decltype(record)::type C;
        SCOPED_TRACE(record.name);
        const bson::BSONObj document = distinctDocument<C>();
        const bson::BSONObj defaults = write(C());
        // Reversed order, every name followed later by its default value again.
        std::vector<bson::BSONElement> elements;
        bson::BSONObjIterator it(document);
        while (it.more()) elements.push_back(it.next());
        bson::BSONObjBuilder b;
        // The document built here holds each name twice: first the distinct value, in reversed
        // order, then the default. If the last occurrence counted, the record would come out equal
        // to the defaults, and if order mattered, some members would be missed.
        for (auto e = elements.rbegin(); e != elements.rend(); ++e) b.append(*e);
        bson::BSONObjIterator later(defaults);
        while (later.more()) b.append(later.next());
        EXPECT_TRUE(write(readInto(C(), b.obj())).binaryEqual(document));
    });
}

TEST(PlainRecords, AppendingLeavesTheBuilderToTheCaller) {
    CClientInfo client;
    client.m_nClientID = 7;
    client.m_strUserName = "u";
    bson::BSONObjBuilder builder;
    // Elements before and after the record show that appendElements neither clears the caller's
    // builder nor finishes it. A finished builder could not take the last element.
    builder.append("before", 1);
    client.appendElements(builder);
    builder.append("after", 2);
    EXPECT_EQ((std::vector<std::string>{"before", "m_nClientID", "m_strUserName", "after"}),
              elementNames(builder.obj()));
}

// ---------------------------------------------------------------------------
// What the definitions say in prose.

TEST(GlobalInfo, DefaultDocumentLandmarks) {
    const bson::BSONObj document = write(CGlobalInfo());
    std::vector<bson::BSONElement> e;
    bson::BSONObjIterator it(document);
    while (it.more()) e.push_back(it.next());
    // The assertion has to come before the fixed indexes below, the last of which is 38. The
    // elements are views into document, which stays alive to the end of the test.
    ASSERT_EQ(39u, e.size());
    EXPECT_STREQ("m_strSeviceAddress", e[0].fieldName());
    EXPECT_EQ(mongo::String, e[0].type());
    EXPECT_STREQ("", e[0].valuestr());
    EXPECT_STREQ("m_nTradeThreadMaxParam", e[11].fieldName());
    EXPECT_EQ(mongo::NumberInt, e[11].type());
    EXPECT_EQ(200, e[11]._numberInt());
    EXPECT_STREQ("m_strRestartTime", e[18].fieldName());
    EXPECT_STREQ("085000", e[18].valuestr());
    EXPECT_STREQ("m_bRestartEnable", e[38].fieldName());
    EXPECT_EQ(mongo::Bool, e[38].type());
    EXPECT_TRUE(e[38].boolean());
}

TEST(GlobalInfo, MailAccountDefaults) {
    const CGlobalInfo info;
    // The sender's user name starts as the sender account; no password is built in.
    EXPECT_EQ(info.m_strFeedBackSenderAccount, info.m_strFeedBackSenderUserName);
    EXPECT_TRUE(info.m_strFeedBackSenderPass.empty());
}

TEST(GlobalInfo, MisspelledMembersAreMembersOfTheirOwn) {
    // The three names given are two spellings that are both members and one, m_strServiceAddress,
    // that is not. The unknown one is skipped, so the member m_strSeviceAddress stays empty.
    // Correcting a spelling in the class would break the reading of documents that use the present
    // names.
    const CGlobalInfo info = readInto(
        CGlobalInfo(), BSON("m_strPortalUrl" << "portal" << "m_strProtalUrl" << "protal" << "m_strServiceAddress"
                                             << "with r"));
    EXPECT_EQ("portal", info.m_strPortalUrl);
    EXPECT_EQ("protal", info.m_strProtalUrl);
    EXPECT_EQ("", info.m_strSeviceAddress);
    EXPECT_EQ("x", readInto(CGlobalInfo(), BSON("m_strSeviceAddress" << "x")).m_strSeviceAddress);
}

TEST(GlobalInfo, DottedNamesAreNotPaths) {
    // Member names are compared whole: a nested document does not feed a member.
    const CClientInfo client = readInto(CClientInfo(), BSON("m_strUserName" << BSON("x" << "y") << "m_nClientID.a" << 1));
    EXPECT_EQ("", client.m_strUserName);
    EXPECT_EQ(2147483647, client.m_nClientID);
}

TEST(ClientInfo, MissingIdKeepsItsDefault) {
    const CClientInfo client = readInto(CClientInfo(), BSON("m_strUserName" << "trader"));
    EXPECT_EQ(2147483647, client.m_nClientID);
    EXPECT_EQ("trader", client.m_strUserName);
}

TEST(ParentStatics, PositionsAreInt64) {
    const bson::BSONObj document = write(ParentStatics());
    EXPECT_EQ(mongo::NumberLong, document.getField("m_nTodayPosition").type());
    EXPECT_EQ(0, document.getField("m_nTodayPosition")._numberLong());
    // The macro writes -5 as an Int32, so this also shows that a negative 32-bit value is widened
    // with its sign.
    EXPECT_EQ(-5, readInto(ParentStatics(), BSON("m_nTodayPosition" << -5)).m_nTodayPosition);
}

TEST(HistVolData, Defaults) {
    const CHistVolData item;
    // The two times start at the largest int, meaning not set, whereas the volume starts at zero.
    // The tests of null items below rely on these four defaults.
    EXPECT_EQ(2147483647, item.m_startTime);
    EXPECT_EQ(2147483647, item.m_endTime);
    EXPECT_EQ(0, item.m_volume);
    EXPECT_EQ(0.0, item.m_volumePercent);
}

// ---------------------------------------------------------------------------
// The volume profile.

namespace {

// Items differ by their start time, with the end one later: item(7) has 7 and 8. Volume and
// percent are the same in all of them, so tests tell items apart by time or by pointer.
CHistVolDataPtr item(int start) {
    CHistVolDataPtr p = boost::make_shared<CHistVolData>();
    p->m_startTime = start;
    p->m_endTime = start + 1;
    p->m_volume = 10;
    p->m_volumePercent = 0.5;
    return p;
}

// {"m_volData": [...]} with the items named as given.
bson::BSONObj profile(const std::vector<std::pair<std::string, bson::BSONObj>>& items) {
    // Names are passed through as given, so a case can have gaps, repeated positions or names that
    // are not numbers, which a normal array builder would not produce.
    bson::BSONObjBuilder b;
    bson::BSONObjBuilder array(b.subarrayStart("m_volData"));
    for (const auto& i : items) {
        // A document whose first element is called "v" is a wrapper, and its bare value goes into
        // the array: BSON("v" << 5) under "0" becomes the number 5 at position 0. Anything else,
        // an empty document included, is added as an Object. An item whose own first member were
        // named "v" could not be passed this way.
        if (i.second.isEmpty() || i.second.firstElement().fieldName() != std::string("v")) {
            array.append(i.first, i.second);  // an embedded Object
        } else {
            array.appendAs(i.second.firstElement(), i.first);  // any other element
        }
    }
    // The array shares the buffer of the outer builder and has to be closed before obj() is called
    // on it.
    array.done();
    return b.obj();
}

}  // namespace

TEST(HistStockData, WritesItemsAndNullItemsAsObjects) {
    CHistStockData data;
    data.m_volData = {item(1), CHistVolDataPtr()};
    const bson::BSONObj document = write(data);
    const bson::BSONElement array = document.getField("m_volData");
    ASSERT_EQ(mongo::Array, array.type());
    std::vector<bson::BSONElement> items;
    bson::BSONObjIterator it(array.embeddedObject());
    while (it.more()) items.push_back(it.next());
    ASSERT_EQ(2u, items.size());
    EXPECT_STREQ("0", items[0].fieldName());
    EXPECT_STREQ("1", items[1].fieldName());
    EXPECT_EQ(mongo::Object, items[0].type());
    EXPECT_EQ(mongo::Object, items[1].type());
    EXPECT_EQ((std::vector<std::string>{"m_startTime", "m_endTime", "m_volume", "m_volumePercent"}),
              elementNames(items[0].embeddedObject()));
    // A null item is written as an empty Object to hold its position. Reading it back gives an
    // item with default members, not a null, so a round trip keeps the number of items but not
    // which of them were null.
    EXPECT_TRUE(items[1].embeddedObject().isEmpty());
    const CHistStockData back = readInto(CHistStockData(), document);
    ASSERT_EQ(2u, back.m_volData.size());
    ASSERT_TRUE(back.m_volData[0] && back.m_volData[1]);
    EXPECT_EQ(1, back.m_volData[0]->m_startTime);
    EXPECT_EQ(10, back.m_volData[0]->m_volume);
    EXPECT_EQ(2147483647, back.m_volData[1]->m_startTime);
    EXPECT_EQ(2147483647, back.m_volData[1]->m_endTime);
    EXPECT_EQ(0, back.m_volData[1]->m_volume);
    EXPECT_EQ(0.0, back.m_volData[1]->m_volumePercent);
    EXPECT_EQ(mongo::Array, write(CHistStockData()).getField("m_volData").type());
    // A vector without items is still written, as an empty Array. This matters on reading, where
    // an empty array empties the vector but a missing element leaves it as it was.
    EXPECT_TRUE(write(CHistStockData()).getField("m_volData").embeddedObject().isEmpty());
}

TEST(HistStockData, ReadsItemsByPosition) {
    const bson::BSONObj full = write(*item(7));
    // The old items start at 100, 200 and 300 while the item in the documents starts at 7, so an
    // old item that survived cannot be mistaken for a new one.
    const CHistVolDataPtr p0 = item(100), p1 = item(200), p2 = item(300);
    struct Case {
        const char* what;
        std::vector<CHistVolDataPtr> before;
        bson::BSONObj document;
        // After reading: for each position, the old pointer kept (an index
        // into before), or -1 for a new item read from the document, or -2 null.
        std::vector<int> after;
    };
    // The new size is the highest valid position plus one. Positions "0" and "2" give three
    // places, and place 1 keeps its old pointer, or null if there was none. For a repeated
    // position the last element decides, and if that is not an Object the old pointer comes back
    // even though an earlier one held an item. A value that is not an Array leaves the whole
    // vector alone.
    const std::vector<Case> cases = {
        {"a gap keeps the null of a default record", {}, profile({{"0", full}, {"2", full}}), {-1, -2, -1}},
        {"a gap keeps the old pointer", {p0, p1, p2}, profile({{"0", full}, {"2", full}}), {-1, 1, -1}},
        {"a shorter array drops the rest", {p0, p1, p2}, profile({{"0", full}}), {-1}},
        {"an item that is not an Object keeps the old pointer", {p0, p1, p2},
         profile({{"0", BSON("v" << 5)}, {"1", full}}), {0, -1}},
        {"an item that is not an Object in a default record stays null", {}, profile({{"0", BSON("v" << "t")}}),
         {-2}},
        {"the later of two equal positions counts", {p0}, profile({{"0", BSON("v" << 1)}, {"0", full}}), {-1}},
        {"the later of two equal positions counts, either way", {p0}, profile({{"0", full}, {"0", BSON("v" << 1)}}),
         {0}},
        {"names that are not decimal numbers are skipped", {p0},
         profile({{"x", full}, {"-1", full}, {"", full}, {"1", full}}), {0, -1}},
        {"leading zeros name the same position", {}, profile({{"00", full}, {"01", full}}), {-1, -1}},
        {"an empty array empties the vector", {p0, p1}, profile({}), {}},
        {"an Object instead of an Array changes nothing", {p0, p1}, BSON("m_volData" << BSON("0" << full)), {0, 1}},
        {"a String instead of an Array changes nothing", {p0}, BSON("m_volData" << "0"), {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CHistStockData data;
        // Copying the vector copies the pointers and not the items, so before and m_volData refer
        // to the same objects and can be compared by address afterwards.
        data.m_volData = c.before;
        data.bsonValueFromObj(c.document);
        // The sizes have to agree before the loop, which indexes both vectors with the same
        // counter.
        ASSERT_EQ(c.after.size(), data.m_volData.size());
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            SCOPED_TRACE("position " + std::to_string(i));
            const CHistVolDataPtr& got = data.m_volData[i];
            if (c.after[i] >= 0) {
                EXPECT_EQ(c.before[c.after[i]], got);
            } else if (c.after[i] == -2) {
                EXPECT_FALSE(got);
            } else {
                ASSERT_TRUE(got);
                // A position read from the document gets a new object; the old item is not
                // overwritten. Other records that share the old item therefore do not change when
                // this one is read.
                for (const CHistVolDataPtr& old : c.before) EXPECT_NE(old, got);
                EXPECT_EQ(7, got->m_startTime);
                EXPECT_EQ(8, got->m_endTime);
            }
        }
    }
}

TEST(HistStockData, HugePositionsAreRefusedBeforeTheVectorChanges) {
    const bson::BSONObj full = write(*item(7));
    const CHistVolDataPtr p0 = item(100);
    // The second name is 2 to the 32nd, which would wrap to position 0 in 32 bits, and the third
    // does not fit into 64 bits. Both have to be refused as numbers that are too large and not
    // accepted after wrapping.
    for (const char* name : {"1000000", "4294967296", "99999999999999999999999999999"}) {
        SCOPED_TRACE(name);
        CHistStockData data;
        data.m_volData = {p0};
        // A valid item at "0" comes before the bad name, so a reader that stored items as it went
        // would already have replaced p0. The old pointer still being there shows that the
        // positions are checked first.
        EXPECT_THROW(data.bsonValueFromObj(profile({{"0", full}, {name, full}})), LimitError);
        ASSERT_EQ(1u, data.m_volData.size());
        EXPECT_EQ(p0, data.m_volData[0]);
    }
    // Positions within the array's own bound still read, gaps included.
    CHistStockData data;
    // Position 17 makes the vector 18 long although the array has two elements. The limit is thus
    // not the number of elements, and the places between stay null in a default record.
    data.bsonValueFromObj(profile({{"0", full}, {"17", full}}));
    EXPECT_EQ(18u, data.m_volData.size());
}

TEST(HistStockData, CopiesShareTheItems) {
    CHistStockData data;
    data.m_volData = {item(1), CHistVolDataPtr()};
    const CHistStockData copied(data);
    CHistStockData assigned;
    assigned = data;
    // Equal pointers mean that copying is shallow: a change made to an item through one record is
    // seen through the other. Reading a document avoids this by putting new items in place.
    EXPECT_EQ(data.m_volData[0], copied.m_volData[0]);
    EXPECT_EQ(data.m_volData[0], assigned.m_volData[0]);
    EXPECT_FALSE(copied.m_volData[1]);
}

// ---------------------------------------------------------------------------
// The carried document.

TEST(FileInfo, DefaultWritesAnEmptyDocumentAndCompressZero) {
    const bson::BSONObj document = write(CFileInfo());
    EXPECT_EQ(mongo::Object, document.getField("m_bindata").type());
    EXPECT_TRUE(document.getField("m_bindata").embeddedObject().isEmpty());
    // An empty BSON document is five bytes, a four-byte length and the closing zero. The default
    // member is thus a valid document that can be written without a special case.
    EXPECT_EQ(5, CFileInfo().m_bindata.objsize());
    EXPECT_EQ(mongo::NumberInt, document.getField("m_compress").type());
    EXPECT_EQ(0, document.getField("m_compress")._numberInt());
}

TEST(FileInfo, AnArrayIsWrittenBackAsAnObject) {
    const CFileInfo file = readInto(CFileInfo(), BSON("m_bindata" << BSON_ARRAY(1 << 2)));
    const bson::BSONObj document = write(file);
    const bson::BSONElement written = document.getField("m_bindata");
    // The member holds just a document and does not remember that it came from an Array. The items
    // survive under the names "0" and "1", but the element type changes to Object.
    EXPECT_EQ(mongo::Object, written.type());
    EXPECT_EQ((std::vector<std::string>{"0", "1"}), elementNames(written.embeddedObject()));
    // The starting record already carries a document, so this shows that a wrong type keeps the
    // present content and does not fall back to the empty default.
    EXPECT_TRUE(readInto(file, BSON("m_bindata" << "text")).m_bindata.binaryEqual(file.m_bindata));
}

TEST(FileInfo, TheDocumentOutlivesTheBufferItWasReadFrom) {
    CFileInfo file;
    const bson::BSONObj inner = BSON("name" << "payload" << "n" << 42);
    {
        const bson::BSONObj source = BSON("m_filename" << "f.bin" << "m_bindata" << inner);
        // The bytes are copied into a buffer that the test controls, so it can overwrite and
        // release them while the record lives on.
        std::vector<char> buffer(source.objdata(), source.objdata() + source.objsize());
        // A view of the caller's bytes, as a host hands over a received buffer.
        file.bsonValueFromObj(bson::BSONObj(buffer.data()));
        const char* begin = buffer.data();
        const char* end = begin + buffer.size();
        // The document's data has to lie outside the caller's buffer. This catches a stored view
        // directly, even where its content would still look right at this point.
        EXPECT_TRUE(file.m_bindata.objdata() < begin || file.m_bindata.objdata() >= end);
        // Overwriting the buffer before it is released makes the later comparison fail reliably if
        // anything still pointed into it. Freed memory alone might keep its old content for a
        // while.
        std::memset(buffer.data(), 0x5A, buffer.size());
    }
    // Ownership means the bytes are held by the document's own counted buffer, so they last as
    // long as some copy of it does.
    EXPECT_TRUE(file.m_bindata.isOwned());
    EXPECT_TRUE(file.m_bindata.binaryEqual(inner));
    EXPECT_EQ("f.bin", file.m_filename);
    // Copies share the (immutable) document.
    const CFileInfo copied(file);
    // The same address in both records shows that copying a record does not copy the payload,
    // however large it is.
    EXPECT_EQ(file.m_bindata.objdata(), copied.m_bindata.objdata());
}
