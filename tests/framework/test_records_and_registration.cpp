// The record pattern, keys, registration and whole-record operations, on the
// test records and on CAccountInfo.
#include <clocale>
#include <locale>

#include "record_test_support.h"

#include <functional>

using namespace qbservice;

namespace {

// Pins down what a record promises its callers: the defaults and key of a new object, the
// documents it is written to and read back from, its descriptors, copying and comparing, and the
// errors it raises. The tests share one process-wide registry, TypeManager, which must be filled
// before a struct id can be looked up or a document parsed, so the fixture registers the modules
// first. Most round trips follow one path: set members, encode, parse back into an IDataPtr whose
// class comes from the document's type element, then compare. CAccountInfo stands for a real
// record, while the T classes cover field kinds it lacks.
class Records : public ::testing::Test {
protected:
    // GoogleTest calls this before each test, so registration has to stand being repeated within
    // one process.
    void SetUp() override { registerAllModules(); }
};


}  // namespace

// The key joins six parts with five separators, and an empty string still takes its place. With
// the defaults, the empty broker id leaves two separators side by side between 0 and 2147483647,
// and the two empty strings at the end leave two more.
TEST_F(Records, AccountInfoDefaultsAndKey) {
    CAccountInfo a;
    EXPECT_EQ(2147483647, a.m_nBrokerType);
    EXPECT_EQ(0, a.m_nPlatformID);
    EXPECT_EQ("CTP", a.m_strApiType);
    EXPECT_EQ(2147483647, a.m_nAccountType);
    EXPECT_EQ(1, static_cast<int>(a.m_iStatus));
    EXPECT_TRUE(a.m_addresses.empty());
    const std::string expected = "2147483647____0________2147483647________";
    EXPECT_EQ(expected, a.getKey());
    // The static genKey must agree with getKey, so that a key can be built from plain values
    // without a record.
    EXPECT_EQ(expected, CAccountInfo::genKey(a.m_nBrokerType, a.m_nPlatformID, a.m_strBrokerID, a.m_nAccountType,
                                             a.m_strAccountID, a.m_strSubAccount));
    EXPECT_EQ("-1____-2____B____-3____A____S", CAccountInfo::genKey(-1, -2, "B", -3, "A", "S"));
    // These constants are the field ids: 504 * 100 + position + 1, so the first field is 50401 and
    // the tenth 50410. Moving a field in the declaration changes its id.
    EXPECT_EQ(50401, CAccountInfo::ITEM_m_nBrokerType);
    EXPECT_EQ(50410, CAccountInfo::ITEM_m_strSubAccount);
    EXPECT_EQ(50420, CAccountInfo::ITEM_m_strSgtAccount);
}

// The compact form names elements by position and leaves out fields that equal their default,
// while the named form writes them all. Reading therefore has to begin with a default record, or
// the omitted fields would be lost.
TEST_F(Records, AccountInfoEncodings) {
    CAccountInfo a;
    EXPECT_EQ(std::vector<std::string>{"_t"}, elementNames(encodeCompact(a)));
    a.m_strApiType.clear();
    // A field is omitted for being equal to its default, not for being empty. The default here is
    // "CTP", so the cleared string must be written, as element "2", the zero-based position of
    // field 50403.
    EXPECT_EQ((std::vector<std::string>{"_t", "2"}), elementNames(encodeCompact(a)));

    a.m_strAccountID = "8800";
    a.m_addresses = {"tcp://1", "tcp://2"};
    a.m_strPassword = "secret";
    bson::bo named = encodeNamed(a);
    // Every field by its member name, in declaration order, after the type element.
    std::vector<std::string> names = {TYPE_ELEMENT};
    // The expected names come from the descriptor's ordered field list, so a new field joins this
    // check without an edit here.
    for (const FieldDes& field : CAccountInfo::s_desc.m_vFields) names.push_back(field.m_strName);
    EXPECT_EQ(names, elementNames(named));
    // A BSON array keys its elements by decimal index, so "1" is the second address.
    EXPECT_EQ("tcp://2", named["m_addresses"].Obj()["1"].String());
    // The reader is not told which form it gets: one parse call has to recognise named and compact
    // documents alike and give back an equal record.
    for (const bson::bo& document : {named, encodeCompact(a), encodeCompact(a, true)}) {
        IDataPtr back = parseBack(document);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(&a)) << document.toString();
        EXPECT_EQ("secret", dynamic_cast<CAccountInfo&>(*back).m_strPassword) << "secrets travel as the format needs";
    }
    // A nested account read from a document lacking some fields starts from the defaults.
    CAccountInfo nested;
    // Only one field is present here, so the two values checked next can come from nothing but the
    // defaults.
    nested.bsonValueFromObj(BSON("m_strAccountID" << "x"));
    EXPECT_EQ("CTP", nested.m_strApiType);
    EXPECT_EQ(1, static_cast<int>(nested.m_iStatus));
}

// Compares the registered descriptor with literal values, so that an accidental change to an id,
// type, description or hook shows up by field name.
TEST_F(Records, AccountInfoDescriptors) {
    const StructDes* desc = TypeManager::instance()->findType(504);
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ("CAccountInfo", desc->m_strName);
    EXPECT_EQ(-1, desc->m_nParentId);
    // Without this check the id loop below would pass on an empty map.
    ASSERT_FALSE(desc->m_mapFields.empty());
    EXPECT_EQ(CAccountInfo::s_desc.m_mapFields.size(), desc->m_mapFields.size());
    // Field ids run from 50401 without a gap: struct * 100 + position + 1.
    int expectedId = 50401;
    // The loop relies on the map going through its ids in ascending order. If 50404 were absent,
    // 50405 would meet an expected 50404 and each later field would fail too.
    for (const auto& field : desc->m_mapFields) EXPECT_EQ(expectedId++, field.first) << field.second.m_strName;

    struct Row {
        int id;
        const char* name;
        EQY_DATA_TYPE type;
        const char* typeName;
        const char* desc;
        double number;
        const char* brokers;
        std::map<int, bool> intBool;
    };
    const char* all14 = "0,1,2,3,4,5,6,7,8,9,10,11,12,13";
    // The same list as above without broker 11.
    const char* no11 = "0,1,2,3,4,5,6,7,8,9,10,12,13";
    // A selection of the fields. Those without a row, such as 50404, are covered here by the id
    // loop alone.
    const Row rows[] = {
        {50401, "m_nBrokerType", DT_INT, "int", "券商,经纪公司类别,经纪公司类别,券商", 2.0, "", {}},
        {50402, "m_nPlatformID", DT_INT, "int", "平台号", 2.0, "", {}},
        {50403, "m_strApiType", DT_STRING, "std::string", "接口类型", 1.0, "", {}},
        {50405, "m_strBrokerName", DT_STRING, "std::string",
         "证券公司,期货公司,经纪公司,证券公司,股票期权公司,证券公司,证券公司,证券公司,经纪公司,经纪公司,经纪公司,证券公司,"
         "证券公司,期货期权公司",
         1.0, no11, {{2, true}}},
        {50406, "m_nAccountType", DT_INT, "int", "账号类型编号", 1.0, "", {}},
        {50407, "m_strAccountID", DT_STRING, "std::string", "资金账号,账号,账号,资金账号", 1.0, all14, {{11, true}}},
        {50408, "m_strPassword", DT_STRING, "std::string", "密码", 1.0, "", {}},
        {50409, "m_strAccountName", DT_STRING, "std::string", "账号名称", 1.0, all14, {{2, true}}},
        {50410, "m_strSubAccount", DT_STRING, "std::string", "账号类型", 1.0, no11, {}},
        {50414, "m_addresses", DT_VECTOR_STRING, "std::vector< std::string >", "地址", 1.0, "", {}},
        {50415, "m_iStatus", DT_ENUM, "qbservice::EBROKER_LOGIN_STATUS", "登录状态", 1.0, "", {}},
        {50416, "m_strCTPPassword", DT_STRING, "std::string", "透明代理登录密码", 1.0, "", {}},
        {50419, "m_strIpAddress4IB", DT_STRING, "std::string", "盈透IP地址端口", 1.0, "7", {}},
        {50420, "m_strSgtAccount", DT_STRING, "std::string", "深港通主账号", 1.0, "", {}},
    };
    // The trace adds the field's name to a failure, which would otherwise show just the two
    // values.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FieldDes& f = fieldDes(504, row.id);
        EXPECT_EQ(row.id, f.m_nFieldId);
        EXPECT_EQ(row.name, f.m_strName);
        EXPECT_EQ(row.type, f.m_eType);
        EXPECT_EQ(row.typeName, f.m_strTypeName);
        // Descriptors hold their text in GBK, so the literal is converted before it is compared.
        EXPECT_EQ(gbk(row.desc), f.m_strDesc);
        EXPECT_EQ(row.number, f.m_dNumber);
        EXPECT_EQ(0, f.m_nFlags);
        EXPECT_EQ(-1, f.m_nPointeeId);
        EXPECT_EQ(row.brokers, f.m_strBrokers);
        EXPECT_EQ(row.intBool, f.m_mapIntBool);
        EXPECT_FALSE(f.m_bLast);
        EXPECT_TRUE(f.m_parser);
    }
    // The numbers in a hook are field ids: getDisplayID on the account id refers to 50410, the sub
    // account.
    EXPECT_EQ((HookMap{{"getDisplayID", {{50410}}}}), fieldDes(504, 50407).m_mapHooks);
    EXPECT_EQ((HookMap{{"getAccountType", {}}, {"visibleDeploy", {}}}), fieldDes(504, 50410).m_mapHooks);
    EXPECT_TRUE(fieldDes(504, 50401).m_mapHooks.empty());
    // Offsets locate the members.
    CAccountInfo a;
    // Written through the member and read by id, so a wrong offset or type in the descriptor would
    // return something other than 77.
    a.m_nAccountType = 77;
    EXPECT_EQ(77, a.getInt(50406));
    // Offsets count from the IData base, hence the cast. Measuring from the address of the whole
    // object would give another number if that base did not lie at its start.
    EXPECT_EQ(reinterpret_cast<const char*>(&a.m_strSgtAccount) - reinterpret_cast<const char*>(static_cast<IData*>(&a)),
              a.getOffset(50420));
}

// One field of each kind, showing how a C++ type maps to a type code. Several kinds share
// DT_OBJECT: a raw document, a nested record, a pointer to one and the maps, so the type name is
// needed to tell them apart.
TEST_F(Records, DescriptorValuesOfEveryKind) {
    struct Row {
        int id;
        EQY_DATA_TYPE type;
        const char* typeName;
        int pointee;
    };
    // The pointee id is set just for the single TInnerPtr field. The record held by value, the
    // vector of pointers and the map with pointer values keep -1.
    const Row rows[] = {
        {90301, DT_BOOL, "bool", -1},
        {90303, DT_INT64, "long long", -1},
        {90304, DT_DOUBLE, "double", -1},
        {90307, DT_ENUM, "qbservice::ETestColor", -1},
        {90308, DT_OBJECT, "bson::bo", -1},
        {90309, DT_OBJECT, "qbservice::TInnerPtr", 901},
        {90310, DT_OBJECT, "qbservice::TInner", -1},
        {90311, DT_VECTOR_STRING, "std::vector< std::string >", -1},
        {90312, DT_VECTOR_INT, "std::vector< int >", -1},
        {90315, DT_VECTOR_OBJECT, "std::vector< qbservice::IDataPtr >", -1},
        {90316, DT_VECTOR_OBJECT, "std::vector< qbservice::TInnerPtr >", -1},
        {90317, DT_VECTOR_OBJECT, "std::vector< qbservice::TInner >", -1},
        {90318, DT_OBJECT, "std::map< std::string, double >", -1},
        {90324, DT_OBJECT, "std::map< qbservice::ETestColor, qbservice::TInnerPtr >", -1},
        {90325, DT_OBJECT, "std::map< int, std::vector< std::string > >", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typeName);
        const FieldDes& f = fieldDes(903, row.id);
        EXPECT_EQ(row.type, f.m_eType);
        EXPECT_EQ(row.typeName, f.m_strTypeName);
        EXPECT_EQ(row.pointee, f.m_nPointeeId);
    }
    const FieldDes& n = fieldDes(903, 90302);
    EXPECT_EQ(gbk("整数"), n.m_strDesc);
    EXPECT_EQ(2.0, n.m_dNumber);
    EXPECT_EQ(0x10000, n.m_nFlags);
    EXPECT_EQ("0,1,2", n.m_strBrokers);
    EXPECT_EQ((std::map<int, bool>{{6, true}, {11, true}}), n.m_mapIntBool);
    // A hook may carry several id lists, and a list may reach into another struct: 90101 is the
    // first field of struct 901.
    EXPECT_EQ((HookMap{{"getColor", {}}, {"getPrecision", {{90302}, {90301, 90101}}}}), n.m_mapHooks);
    EXPECT_TRUE(fieldDes(903, 90317).m_bLast);

    // Field ids run from S*100+1 without gaps, in declaration order.
    const StructDes& desc = TAllKinds::s_desc;
    int expected = 90301;
    for (const FieldDes& f : desc.m_vFields) EXPECT_EQ(expected++, f.m_nFieldId);
    // The counter stops one past the last id, so this fixes the count at 26 fields, 90301 to
    // 90326.
    EXPECT_EQ(90326, expected - 1);
}

// A derived class has its own struct id and key but reuses the parent's field descriptors, so its
// fields keep ids of the 903 range although the struct is 904.
TEST_F(Records, DerivedRecordsShareTheParentsFields) {
    const StructDes& derived = TDerived::s_desc;
    EXPECT_EQ(904, derived.m_nStructId);
    EXPECT_EQ(903, derived.m_nParentId);
    EXPECT_EQ("TDerived", derived.m_strName);
    ASSERT_EQ(TAllKinds::s_desc.m_mapFields.size(), derived.m_mapFields.size());
    EXPECT_EQ(TAllKinds::s_desc.m_vFields[0].m_parser, derived.m_vFields[0].m_parser);
    EXPECT_EQ(90301, derived.m_vFields[0].m_nFieldId);

    TDerived record;
    record.m_strText = "d";
    EXPECT_EQ(&TDerived::s_desc, &record.getStructDes());
    bson::bo named = encodeNamed(record);
    // The document must carry the derived id. With 903 the parser would build a TAllKinds and the
    // cast below would give null.
    EXPECT_EQ(904, named["_t"].Int());
    IDataPtr back = parseBack(named);
    ASSERT_TRUE(dynamic_cast<TDerived*>(back.get()));
    EXPECT_EQ("d", dynamic_cast<TDerived&>(*back).m_strText);
    // The derived class has its own key: its text alone, without the separators and other parts of
    // the parent's key.
    EXPECT_EQ("d", record.getKey());
    // A parent and a derived record are records of different classes.
    TAllKinds parent;
    parent.m_strText = "d";
    // Equality looks at the class before the values count: even records with the same text differ
    // when one is a parent and the other derived. Assignment across the two throws instead of
    // copying the shared fields.
    EXPECT_FALSE(parent.isEqual(&record));
    EXPECT_THROW(parent.assign(&record), TypeError);
}

// Shows how each kind of part turns into text: a bool as 0 or 1, an enumeration as its number, a
// nested record as its own key.
TEST_F(Records, KeysRenderEachPartKind) {
    TAllKinds record;  // key: m_inner, m_strText, m_nInt, m_bFlag, m_dValue, m_eColor, m_byValue
    record.m_strText = "SH";
    record.m_nInt = -1;
    record.m_dValue = 0.5;
    // The null pointer's separator stays, so the key starts with one. With the pointer set, that
    // single empty part becomes the two parts IN and 7, so the number of parts in a key depends on
    // the data.
    EXPECT_EQ("____SH____-1____0____0.5____48____X____7", record.getKey()) << "a null pointer part renders nothing";
    record.m_inner = TInnerPtr(new TInner);
    record.m_inner->m_strCode = "IN";
    record.m_bFlag = true;
    EXPECT_EQ("IN____7____SH____-1____1____0.5____48____X____7", record.getKey());

    struct Row {
        double value;
        const char* text;
    };
    // Doubles take the default stream format of six significant digits, with an exponent below
    // 0.0001 or from a million up. Values that differ only after the sixth digit therefore give
    // the same key: 1234567 and 1234568 both become 1.23457e+06.
    const Row doubles[] = {{0.5, "0.5"},          {100.0, "100"},          {3.14159265, "3.14159"},
                           {0.0001, "0.0001"},    {0.00001, "1e-05"},      {1234567.0, "1.23457e+06"},
                           {1.7976931348623157e308, "1.79769e+308"}};
    for (const Row& row : doubles) {
        EXPECT_EQ(std::string("____") + "____0____0____" + row.text + "____48____X____7",
                  TAllKinds::genKey(TInnerPtr(), "", 0, false, row.value, TEST_COLOR_ZERO, TInner()));
    }
    // Keys are not escaped.
    EXPECT_EQ(TInner::genKey("a____b", 1), "a____b____1");
    EXPECT_EQ("", TKeyless::genKey());
    std::ostringstream stream;
    stream << "kept";
    TKeyless().toStream(stream);
    EXPECT_EQ("kept", stream.str());
    TInner().toStream(stream);
    EXPECT_EQ("keptX____7", stream.str()) << "toStream appends with no separator before the key";
    std::ostringstream log;
    // For this record the log form returns the stream it was given and writes nothing to it.
    EXPECT_EQ(&log, &TInner().toLogStream(log));
    EXPECT_TRUE(log.str().empty());
}

// Keys identify records, so they must not vary with the host's settings. A stream that took up
// this locale would write 2147483647 as 2,147,483,647.
TEST_F(Records, KeysIgnoreTheGlobalLocale) {
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale owns the facet and deletes it with its last user, so nothing here frees it. The
    // call returns the former global locale, which is kept for restoring.
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    CAccountInfo a;
    const std::string key = a.getKey();
    const std::string generated = CAccountInfo::genKey(1234567, 0, "", 0, "", "");
    // Restored before the checks, so that neither their output nor later tests run under the
    // grouping locale.
    std::locale::global(previous);
    EXPECT_EQ("2147483647____0________2147483647________", key);
    EXPECT_EQ("1234567____0________0________", generated);
}

// Copying is shallow for nested records: the pointers are copied, so source and copy see the same
// inner object, while plain fields are separate.
TEST_F(Records, CopiesShareNestedRecordsAndKeepTheTag) {
    TAllKinds source;
    source.m_inner = TInnerPtr(new TInner);
    source.m_vAny = {IDataPtr(new TInner)};
    source.m_strTag = "tag";
    TAllKinds copied(source);
    EXPECT_EQ(source.m_inner, copied.m_inner);
    EXPECT_EQ(source.m_vAny[0], copied.m_vAny[0]);
    EXPECT_EQ("tag", copied.m_strTag);
    source.m_inner->m_nNumber = 42;
    EXPECT_EQ(42, copied.m_inner->m_nNumber);

    IDataPtr viaCopy = source.copy();
    EXPECT_NE(viaCopy.get(), &source);
    EXPECT_TRUE(viaCopy->isEqual(&source));
    // A change through the copy must leave the source at its default, unlike the change to the
    // shared inner record above.
    dynamic_cast<TAllKinds&>(*viaCopy).m_nInt = 1;
    EXPECT_EQ(2147483647, source.m_nInt);

    TAllKinds assigned;
    TAllKinds& result = (assigned = source);
    EXPECT_EQ(&assigned, &result);
    // Holds although the tags differ at this point, so the tag takes no part in equality.
    EXPECT_TRUE(assigned == source);
    EXPECT_EQ(assigned == source, assigned.isEqual(&source));
    EXPECT_TRUE(assigned.m_strTag.empty()) << "assignment copies fields, not the tag";
    EXPECT_FALSE(source.isEqual(nullptr));
    // The temporary pointer lives until the whole expression ends, which keeps the new record
    // alive during the comparison.
    EXPECT_FALSE(source.isEqual(&*TypeManager::instance()->create(901)));
    // Null is an ordinary "not equal" to isEqual but an error to assign, which has no source to
    // copy from.
    EXPECT_THROW(assigned.assign(nullptr), ArgumentError);
}

// Text meant for people must not show passwords, at the top level or in a nested record. Only the
// printed form is masked; encoded documents still carry the values.
TEST_F(Records, ToStringMasksSecrets) {
    TAllKinds record;
    record.m_strPassword = "hunter2";
    record.m_inner = TInnerPtr(new TInner);
    record.m_inner->m_strSecret = "inner-secret";
    record.m_vStrings = {"a\"b"};
    const std::string text = record.toString();
    EXPECT_EQ(std::string::npos, text.find("hunter2"));
    EXPECT_EQ(std::string::npos, text.find("inner-secret"));
    // The searches above would also pass if the field were dropped from the text. This one
    // requires it to appear, masked.
    EXPECT_NE(std::string::npos, text.find("m_strPassword=***"));
    EXPECT_NE(std::string::npos, text.find("m_inner=TInner{m_strCode=\"X\", m_nNumber=7, m_strSecret=***}")) << text;
    EXPECT_NE(std::string::npos, text.find("m_vStrings=[\"a\\\"b\"]")) << text;
    EXPECT_EQ(0u, text.find("TAllKinds{m_bFlag=false, m_nInt=2147483647,"));

    CAccountInfo a;
    a.m_strPassword = "pw-one";
    a.m_strCTPPassword = "pw-two";
    // Both passwords begin with "pw-", so one search covers the two.
    EXPECT_EQ(std::string::npos, a.toString().find("pw-"));
    EXPECT_EQ(std::string::npos, a.getKey().find("pw-"));
}

// The typed getters check the field's declared type before reading memory at its offset. A wrong
// type or a foreign id throws instead of reinterpreting bytes.
TEST_F(Records, FieldAccessById) {
    TAllKinds record;
    record.m_bFlag = true;
    record.m_nLong = 5;
    record.m_vInts = {1, 2};
    record.m_vBools = {true};
    record.m_vDoubles = {0.5};
    record.m_vStrings = {"s"};
    EXPECT_TRUE(record.getBool(90301));
    EXPECT_EQ(2147483647, record.getInt(90302));
    EXPECT_EQ(5, record.getInt64(90303));
    EXPECT_EQ(1.7976931348623157e308, record.getDouble(90304));
    EXPECT_EQ("CTP", record.getString(90306));
    EXPECT_EQ(48, record.getInt(90307)) << "enumerations read as ints";
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((std::vector<int>{1, 2}), record.getVInt(90312));
    EXPECT_EQ(std::vector<bool>{true}, record.getVBool(90313));
    EXPECT_EQ(std::vector<double>{0.5}, record.getVDouble(90314));
    EXPECT_EQ(std::vector<std::string>{"s"}, record.getVString(90311));
    EXPECT_THROW(record.getInt(90306), FieldAccessError) << "a string is no int";
    EXPECT_THROW(record.getString(90302), FieldAccessError);
    EXPECT_THROW(record.getInt(50401), FieldAccessError) << "another class's field";
    EXPECT_THROW(record.getVInt(90311), FieldAccessError);
    // Unlike the getters, getOffset reports an unknown id with -1, so a caller must test the
    // result before using it.
    EXPECT_EQ(-1, record.getOffset(12345));
}

// The type element decides which class is created, so parsing is strict about it: it must be an
// integer and name a registered struct.
TEST_F(Records, TypeManagerParse) {
    EXPECT_FALSE(parseBack(bson::bo())) << "the empty document is a null record";
    EXPECT_THROW(parseBack(BSON("m_nInt" << 1)), TypeError) << "no type element";
    EXPECT_THROW(parseBack(BSON("_t" << 999999)), TypeError);
    // 903 is registered, so this and the next line fail on the element's type alone; neither a
    // string nor a double is converted.
    EXPECT_THROW(parseBack(BSON("_t" << "903")), TypeError);
    EXPECT_THROW(parseBack(BSON("_t" << 903.0)), TypeError);
    // Written out by hand because EXPECT_THROW cannot look at the message. FAIL covers the case
    // where nothing is thrown.
    try {
        parseBack(BSON("_t" << 12));
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("12")) << "the message names the id";
    }
    // The type element may stand anywhere; an Int64 id is accepted.
    IDataPtr late = parseBack(BSON("m_nNumber" << 3 << "_t" << 901LL));
    ASSERT_TRUE(late);
    EXPECT_EQ(3, dynamic_cast<TInner&>(*late).m_nNumber);
    EXPECT_THROW(TypeManager::instance()->create(999999), TypeError);
    EXPECT_EQ("TInner", TypeManager::instance()->findType("TInner")->m_strName);
}

TEST_F(Records, DefaultDescriptorBeforeRegistration) {
    // A record's descriptor is the default one until its module registers.
    StructDes before;
    // The fixture has already registered the modules, so a fresh StructDes stands in for a class's
    // descriptor in its earlier state.
    EXPECT_EQ(-1, before.m_nStructId);
    // The default parent is 0, whereas a registered record without a parent, such as CAccountInfo,
    // has -1.
    EXPECT_EQ(0, before.m_nParentId);
    EXPECT_TRUE(before.m_mapFields.empty());
}

// Covers the module's own registration first, then the run-once logic on two small builders with a
// flag of their own.
TEST_F(Records, RegistrationRunsOnceAndClearsItsFlagOnFailure) {
    EXPECT_EQ(0, regist_Structs());
    const StructDes* before = TypeManager::instance()->findType(504);
    EXPECT_EQ(0, regist_Structs());
    // The same address matters, not just equal content: pointers to a descriptor obtained earlier
    // stay usable.
    EXPECT_EQ(before, TypeManager::instance()->findType(504)) << "a second call changes nothing";

    std::size_t count = 0;
    const RecordBuilder* table = regist_StructsTable(&count);
    ASSERT_GT(count, 0u);
    // Strictly ascending ids also rule out a struct id listed twice.
    for (std::size_t i = 1; i < count; ++i) EXPECT_LT(table[i - 1].structId, table[i].structId);
    for (std::size_t i = 0; i < count; ++i) {
        const StructDes* desc = TypeManager::instance()->findType(table[i].structId);
        ASSERT_NE(nullptr, desc) << table[i].className;
        EXPECT_EQ(table[i].className, desc->m_strName);
    }

    // Static, so that lambdas without captures can reach them.
    static int calls = 0;
    static bool fail = true;
    calls = 0;
    const RecordBuilder builders[] = {{1, "ok", [] { ++calls; }},
                                      {2, "flaky", [] {
                                           ++calls;
                                           if (fail) throw std::runtime_error("builder failed");
                                       }}};
    bool flag = false;
    EXPECT_THROW(runRegistration(flag, std::begin(builders), std::end(builders)), std::runtime_error);
    EXPECT_FALSE(flag) << "a failed registration can be retried";
    fail = false;
    EXPECT_EQ(0, runRegistration(flag, std::begin(builders), std::end(builders)));
    EXPECT_TRUE(flag);
    // The first run calls both builders and the second one throws; the retry begins again at the
    // first, making 2 + 2 = 4. Builders that had already succeeded run again, so they must
    // tolerate repetition.
    EXPECT_EQ(4, calls);
    // The flag is now set, so this call returns 0 without running a builder and the count stays at
    // 4.
    EXPECT_EQ(0, runRegistration(flag, std::begin(builders), std::end(builders)));
    EXPECT_EQ(4, calls);
}

TEST_F(Records, SystemUserAndSeparator) {
    EXPECT_EQ("____", KEY_SPLITTER);
    // Given as bytes, so the check does not depend on the encoding of this source file. The next
    // line then ties the gbk helper to the same bytes.
    EXPECT_EQ(std::string("\xCF\xB5\xCD\xB3"), SYSTEM_USER_NAME);
    EXPECT_EQ(gbk("系统"), SYSTEM_USER_NAME);
}

// Whatever the runtime itself refuses, it refuses with an IDataError, so a
// host can catch the library's errors in one place.
TEST_F(Records, EveryRuntimeErrorIsAnIDataError) {
    TAllKinds record;
    // Three bytes are fewer than the four-byte length that opens a BSON document, so the parser
    // must refuse them before reading further.
    const char garbage[] = "\x05\x00\x00";
    // The lambdas hold record and garbage by reference and run in the loop below, while both are
    // still in scope.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"unknown struct id", [] { TypeManager::instance()->create(1); }},
        {"field access by a wrong id", [&record] { record.getInt(1); }},
        {"null source of an assignment", [&record] { record.assign(nullptr); }},
        {"bytes that are no document", [&garbage] { TypeManager::instance()->parse(garbage, 3); }},
        {"a document without a type element", [] { TypeManager::instance()->parse(BSON("a" << 1)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // EXPECT_THROW also accepts derived classes, so TypeError, ArgumentError and
        // FieldAccessError pass as long as they derive from IDataError.
        EXPECT_THROW(c.second(), IDataError);
    }
}
