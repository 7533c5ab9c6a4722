// Records of the order-tag group: the broker's and the platform's order tags,
// futures hedge parameters and their pair, basket hedge parameters, baskets
// and the parameter trees of order algorithms.

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "record_checks.h"
#include "record_test_support.h"
#include "records/accounts/accounts_records.h"
#include "records/market/market_records.h"
#include "records/ordercmd/ordercmd_records.h"
#include "records/ordertags/ordertags_records.h"

namespace qbservice {
namespace {

// Every enumeration of the group is int-sized: documents and scripts may set
// any int.
#define ORDERTAGS_INT_ENUM(E) static_assert(std::is_same<std::underlying_type<E>::type, int>::value, #E " must be int")
// The checks run at compile time, so an enumeration that gets another underlying type stops the
// build here instead of failing a test. The tests below lean on this when they cast plain numbers
// such as 49 or 51 to these types.
ORDERTAGS_INT_ENUM(EEntrustBS);
ORDERTAGS_INT_ENUM(EHedge_Flag_Type);
ORDERTAGS_INT_ENUM(EEntrustOption);
ORDERTAGS_INT_ENUM(EQyBasketHedgeType);
ORDERTAGS_INT_ENUM(EQyBasketHedgePriorType);
ORDERTAGS_INT_ENUM(EQyFutureHedgePriorType);
#undef ORDERTAGS_INT_ENUM

// Members whose type does not follow their prefix, and the nested parts.
static_assert(std::is_same<decltype(CQyOrderTag::m_nOption), EEntrustOption>::value, "");
static_assert(std::is_same<decltype(CQyOrderTag::m_nClientID), int>::value, "");
static_assert(std::is_same<decltype(CBasketHedgeParam::m_nHedgeFlag), int>::value, "");
static_assert(std::is_same<decltype(CBasketHedgeParam::m_nHedgeType), EQyBasketHedgeType>::value, "");
// An int in spite of its name, which is why the conversion test further down expects the text "2"
// to read as 0 and the Double 2.9 as 2 for this member.
static_assert(std::is_same<decltype(CAlgorithmsParamNode::m_strType), int>::value, "");
static_assert(std::is_same<decltype(CFutureHedgeParamPair::m_param1), CFutureHedgeParam>::value, "");
static_assert(std::is_same<decltype(CBasketHedgeParam::m_stock), CStockInfo>::value, "");
static_assert(std::is_same<decltype(CBasketHedgeParam::m_opSetting), COrderSetting>::value, "");
// The account is held through a pointer, while the stock and the setting beside it are held by
// value. Copies of the hedge parameters therefore share one account but own their stock and
// setting, and comparing two accounts compares addresses.
static_assert(std::is_same<decltype(CBasketHedgeParam::m_accountInfo), CAccountInfoPtr>::value, "");
// The lists hold items by value, not pointers to them. That is what lets a copied basket or
// algorithm change an item without touching its source.
static_assert(std::is_same<decltype(CQyBasket::m_items), std::vector<CQyBasketItem>>::value, "");
static_assert(std::is_same<decltype(CAlgorithmsParams::m_customParams), std::vector<CAlgorithmsParamNode>>::value,
              "");
// Key signatures: the bool and the by-value parts are taken as such.
static_assert(std::is_same<decltype(&CFutureHedgeParamPair::genKey), std::string (*)(int, int, bool)>::value, "");
// The plain function pointer type also proves that genKey is static: for a non-static method, the
// address would have a pointer-to-member type and the assertion would fail.
static_assert(std::is_same<decltype(&CBasketHedgeParam::genKey),
                           std::string (*)(CStockInfo, EOperationType, COrderSetting)>::value,
              "");
static_assert(std::is_same<decltype(&CQyOrderTag::genKey), std::string (*)(std::string, int)>::value, "");
static_assert(std::is_same<decltype(&CAlgorithmsParamNode::genKey), std::string (*)(int)>::value, "");
static_assert(std::is_same<decltype(&COrderTag::genKey), std::string (*)()>::value, "");

// Compared as one whole string with a field's broker list, so the order of the numbers and the
// absence of 11 count as much as the numbers themselves.
const char* const COMMON = "0,1,2,3,4,5,6,7,8,9,10,12,13";
const char* const UP_TO_10 = "0,1,2,3,4,5,6,7,8,9,10";
// The default of an int that no document has set, such as the broker tag's frontId. It shows up in
// keys as 2147483647.
const int IMAX = std::numeric_limits<int>::max();
const double DMAX = std::numeric_limits<double>::max();

class OrderTagsTest : public ::testing::Test {
protected:
    // Runs before each test, so registration must return 0 again when it is repeated in the same
    // process. A fatal failure here keeps the test body from running, which matters because the
    // tests look up descriptions by structure id.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

// Field element names of a document, the type element left out.
std::vector<std::string> fieldNames(const bson::bo& document) {
    // The names come back in document order, and callers compare them as a sequence. For a named
    // document they are member names, for a compact one the ordinals as text, such as "11".
    std::vector<std::string> names;
    for (const std::string& name : elementNames(document)) {
        if (name != TYPE_ELEMENT) names.push_back(name);
    }
    return names;
}

// Text passed in before is already in the stream when the record writes its key. The result thus
// shows whether toStream appends to earlier output or disturbs it, and for a record without a key
// it must equal before.
std::string streamed(const IData& record, const std::string& before = std::string()) {
    std::ostringstream stream;
    stream << before;
    record.toStream(stream);
    return stream.str();
}

// ---------------------------------------------------------------------------
// Filled records (n varies the values so that items of a list differ).

CAccountInfoPtr makeAccount(const std::string& id) {
    // Each call allocates a new account, so two results with the same id still differ when
    // compared as pointers. Tests that need equal accounts compare their members or the encoded
    // documents.
    CAccountInfoPtr account(new CAccountInfo);
    account->m_nBrokerType = 1;
    account->m_nPlatformID = 21;
    account->m_strBrokerID = "0001";
    account->m_strAccountID = id;
    return account;
}

using qbservice::record_checks::makeStock;

// Takes no argument and gives equal settings on each call, so tests call it a second time to get
// the expected value after a read that must change nothing.
COrderSetting makeOrderSetting() {
    COrderSetting setting;
    setting.m_ePriceType = static_cast<EPriceType>(3);
    setting.m_dPlaceOrderInterval = 12.5;
    setting.m_nMaxOrderCount = 4;
    setting.m_dStopLossValue = 0.75;
    return setting;
}

// With n = 1 the id is 101, the value 2.5, the first total volume 31 and the open switch false;
// with n = 2 they are 102, 5.0, 32 and true. The two legs of a pair built from 1 and 2 therefore
// cannot be mixed up unnoticed.
CFutureHedgeParam makeHedgeParam(int n) {
    CFutureHedgeParam p;
    p.m_nId = 100 + n;
    p.m_strAccountKey1 = "acc-a" + std::to_string(n);
    p.m_strInstrument1 = "IF2301";
    p.m_strAccountKey2 = "acc-b" + std::to_string(n);
    p.m_strInstrument2 = "IF2302";
    p.m_nPriceType1 = 3;
    p.m_nPriceType2 = 4 + n;
    p.m_nSymbol = -1;
    p.m_dValue = 2.5 * n;
    p.m_nOptionType1 = 2;
    p.m_nOptionType2 = 3;
    p.m_strParam1 = "p1";
    p.m_strParam2 = "p2";
    p.m_nSingleVolume1 = 10;
    p.m_nSingleVolume2 = 20;
    p.m_nTotalVolume1 = 30 + n;
    p.m_nTotalVolume2 = 40;
    p.m_dHedgeInterval = 1.5;
    // The priorities default to 0 for the first leg and 1 for the second. Setting 1 here and 0
    // below moves both off their defaults, so a compact document has to carry both.
    p.m_eInst1Prior = static_cast<EQyFutureHedgePriorType>(1);
    p.m_bGiveupOnNotMatch = true;
    p.m_bClosePriority = true;
    p.m_bOpenNonPriority = n % 2 == 0;
    // The character code of '3', away from the default '1', which is 49.
    p.m_eHedgeFlag = static_cast<EHedge_Flag_Type>(51);
    p.m_dMulValue1 = 0.5;
    p.m_dMulValue2 = 2.0;
    p.m_eInst2Prior = static_cast<EQyFutureHedgePriorType>(0);
    return p;
}

// Item 2, for example, has code "000002", weight 0.2, quantity 200 and fixed price 11.5. A
// one-digit n keeps the code at six characters.
CQyBasketItem makeItem(int n) {
    CQyBasketItem item;
    item.m_strMarket = "SZ";
    item.m_strCode = "00000" + std::to_string(n);
    item.m_strCodeName = "股票" + std::to_string(n);
    item.m_dWeight = 0.1 * n;
    item.m_nQuantity = 100 * n;
    // One more than the default 18, just as the direction below is 49 against a default of 48. A
    // test can thereby tell an item that kept its values from one that was created anew.
    item.m_optType = static_cast<EOperationType>(19);
    item.m_bFilter = true;
    item.m_nDirection = static_cast<EEntrustBS>(49);
    item.m_dFixPrice = 9.5 + n;
    item.m_bOrderWithFixPrice = true;
    return item;
}

// The number goes into the id, the name, the default text and the name key: node 2 has id 2,
// default "20" and key "key2". The other members are the same for each node.
CAlgorithmsParamNode makeNode(int n) {
    CAlgorithmsParamNode node;
    node.m_nId = n;
    node.m_strName = "参数" + std::to_string(n);
    node.m_strType = 2;
    node.m_strRange = "0-100";
    node.m_nFlag = 1;
    node.m_strDefault = std::to_string(10 * n);
    node.m_strEnumName = "a|b";
    node.m_strEnumValue = "1|2";
    node.m_strNameKey = "key" + std::to_string(n);
    node.m_strParamsVisible = "1";
    node.m_strParamsUnit = "%";
    return node;
}

// ---------------------------------------------------------------------------
// Registration: the group's records and the field totals their descriptions give.

// Kinds of fields the descriptions count: the tags' texts and ints, the hedge
// parameters' six texts and three switches, a node's three ints and eight texts.
TEST_F(OrderTagsTest, FieldKindsMatchTheStatedCounts) {
    struct Case {
        int structId;
        EQY_DATA_TYPE type;
        int count;
    };
    // Each entry gives a structure id, a field type and how many fields of that type its
    // description must hold. A field that is added, dropped or given another type shifts one of
    // these totals.
    const std::vector<Case> cases = {
        {537, DT_INT, 3}, {537, DT_STRING, 2}, {538, DT_STRING, 14}, {579, DT_STRING, 6},
        {579, DT_BOOL, 3}, {579, DT_ENUM, 3}, {599, DT_OBJECT, 3}, {627, DT_INT, 3},
        {627, DT_STRING, 8}, {628, DT_VECTOR_OBJECT, 3},
    };
    for (const Case& c : cases) {
        const StructDes* desc = TypeManager::instance()->findType(c.structId);
        // Fatal on purpose: the loop below goes through desc, so an unregistered id must end the
        // test before the pointer is used.
        ASSERT_NE(nullptr, desc);
        int count = 0;
        for (const FieldDes& f : desc->m_vFields) count += f.m_eType == c.type ? 1 : 0;
        EXPECT_EQ(c.count, count) << desc->m_strName << " type code " << c.type;
    }
}

// ---------------------------------------------------------------------------
// Keys.

TEST_F(OrderTagsTest, KeysJoinTheirPartsAsDescribed) {
    struct Case {
        const char* what;
        std::function<std::string()> key;
        std::string expected;
    };
    // The first tag stays at its defaults. The second sets four members that are not parts of the
    // key, and a case below expects both keys to be equal.
    CQyOrderTag tag;
    CQyOrderTag otherTag;
    otherTag.m_strUser = "u";
    otherTag.m_nCommandID = 7;
    otherTag.m_dOrderTime = 93000.0;
    otherTag.m_bHasAutoColsePosition = true;

    CBasketHedgeParam hedge;
    hedge.m_stock = makeStock("SH", "600");
    hedge.m_eOperationType = static_cast<EOperationType>(0);
    // Copied before anything is changed, so market, code and operation type stay those of hedge.
    // Everything altered afterwards must leave the key as it was.
    CBasketHedgeParam hedgeChanged = hedge;
    hedgeChanged.m_opSetting = makeOrderSetting();
    hedgeChanged.m_stock.m_strProduct = "other";
    hedgeChanged.m_stock.m_strName = "other";
    hedgeChanged.m_accountInfo = makeAccount("1");
    hedgeChanged.m_nHedgeVolume = 300;

    CFutureHedgeParamPair pair;
    pair.m_bEnableReverse = true;
    pair.m_nLocalId = 3;
    pair.m_nCmdId = -4;
    pair.m_param1 = makeHedgeParam(1);

    CAlgorithmsParams algorithm;
    // A name and a node are filled in so that the empty key expected below cannot be put down to
    // an empty record.
    algorithm.m_strAlgName = "TWAP";
    algorithm.m_params = {makeNode(1)};

    // Parts are joined by four underscores, and an empty part still gets its separator. The
    // default platform tag joins "" and 0 to "____0". The default basket hedge joins empty market,
    // empty code and -1, then adds a separator with nothing after it, giving "________-1____": the
    // order setting is an argument of genKey but contributes no text.
    const std::vector<Case> cases = {
        {"default platform tag", [] { return CQyOrderTag().getKey(); }, "____0"},
        {"platform tag parts", [] { return CQyOrderTag::genKey("A7", 12); }, "A7____12"},
        {"empty session, negative id", [] { return CQyOrderTag::genKey("", -5); }, "____-5"},
        {"nothing escaped", [] { return CQyOrderTag::genKey("x____y", 3); }, "x____y____3"},
        {"other fields take no part", [&] { return otherTag.getKey(); }, tag.getKey()},
        {"toStream appends", [&] { return streamed(tag, "ab"); }, "ab____0"},

        {"broker tag", [] {
             // The broker tag has no key, so its streamed form must be exactly the text that was
             // there before, even with members filled in.
             COrderTag t;
             t.frontId = 1;
             t.orderRef = "000012";
             t.orderSysId = "sys";
             return streamed(t, "keep");
         }, "keep"},
        {"broker tag genKey", [] { return COrderTag::genKey(); }, ""},

        {"default pair", [] { return CFutureHedgeParamPair().getKey(); }, "2147483647____2147483647____0"},
        {"pair parts, bool as 1", [] { return CFutureHedgeParamPair::genKey(12, 345, true); }, "12____345____1"},
        {"pair parts, bool as 0", [] { return CFutureHedgeParamPair::genKey(-1, 0, false); }, "-1____0____0"},
        {"pair record", [&] { return pair.getKey(); }, "3____-4____1"},

        {"default basket hedge ends with the separator", [] { return CBasketHedgeParam().getKey(); }, "________-1____"},
        {"basket hedge", [&] { return hedge.getKey(); }, "SH____600____0____"},
        {"setting, product, name and others take no part", [&] { return hedgeChanged.getKey(); },
         "SH____600____0____"},
        {"basket hedge genKey", [&] {
             // Called with the parts of the changed record, genKey must give the same text as the
             // record's own toStream, so the static and the member route to a key cannot drift
             // apart.
             return CBasketHedgeParam::genKey(hedgeChanged.m_stock, hedgeChanged.m_eOperationType,
                                              hedgeChanged.m_opSetting);
         }, streamed(hedgeChanged)},

        {"node id", [] { return CAlgorithmsParamNode::genKey(12); }, "12"},
        {"negative node id", [] { return CAlgorithmsParamNode::genKey(-1); }, "-1"},
        {"default node", [] { return streamed(CAlgorithmsParamNode()); }, "2147483647"},
        {"algorithm", [&] { return algorithm.getKey() + CAlgorithmsParams::genKey(); }, ""},

        {"hedge parameters", [] { return makeHedgeParam(2).getKey() + CFutureHedgeParam::genKey(); }, ""},
        {"basket", [] {
             // Four keys are joined and compared with the empty text at once. If either the record
             // or the static form of either class gave any text, the joined result would show it.
             CQyBasket basket;
             basket.m_strName = "b";
             basket.m_items = {makeItem(1)};
             return basket.getKey() + CQyBasket::genKey() + makeItem(2).getKey() + CQyBasketItem::genKey();
         }, ""},
    };
    // The lambdas hold the local records by reference and run while those are still alive. The
    // check is not fatal, so one wrong key does not hide the cases after it.
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.key()) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Records held by value.

TEST_F(OrderTagsTest, OrderSettingWriterNamesItsElementWhateverNameItIsGiven) {
    const COrderSetting setting = makeOrderSetting();
    // Three names are tried, the member's own, a foreign one and the empty text, and the element
    // must come out as m_opSetting each time. Code that needs this record under another name
    // cannot get it from this writer.
    for (const char* given : {"m_opSetting", "other", ""}) {
        SCOPED_TRACE(given);
        bson::BSONObjBuilder builder;
        appendRecordFieldNamed_COrderSetting(builder, given, setting);
        const bson::bo document = builder.obj();
        ASSERT_EQ(std::vector<std::string>{"m_opSetting"}, elementNames(document));
        ASSERT_EQ(mongo::Object, document["m_opSetting"].type());
        COrderSetting back;
        // Reading starts from a default setting, so equality afterwards means each value that
        // differs from its default went through the document. The count below also shows that the
        // writer emits all described fields and not just the changed ones.
        back.bsonValueFromObj(document["m_opSetting"].embeddedObject());
        EXPECT_TRUE(back == setting);
        EXPECT_EQ(COrderSetting::s_desc.m_vFields.size(), fieldNames(document["m_opSetting"].embeddedObject()).size());
    }
    // The hedge parameter writer, by contrast, uses the name it is given.
    bson::BSONObjBuilder builder;
    appendRecordFieldNamed_CFutureHedgeParam(builder, "m_param2", makeHedgeParam(1));
    EXPECT_EQ(std::vector<std::string>{"m_param2"}, elementNames(builder.obj()));
}

TEST_F(OrderTagsTest, FilledByValuePartsRoundTripThroughBothEncodings) {
    // The legs are filled from different numbers, so a reader that swapped them or filled one
    // twice would give a different document.
    CFutureHedgeParamPair pair;
    pair.m_nLocalId = 5;
    pair.m_nCmdId = 6;
    pair.m_bEnableReverse = true;
    pair.m_param1 = makeHedgeParam(1);
    pair.m_param2 = makeHedgeParam(2);

    CBasketHedgeParam hedge;
    hedge.m_bAutoHedge = true;
    hedge.m_nHedgeType = static_cast<EQyBasketHedgeType>(2);
    hedge.m_stock = makeStock("SH", "510300");
    hedge.m_accountInfo = makeAccount("77");
    hedge.m_eOperationType = static_cast<EOperationType>(1);
    hedge.m_opSetting = makeOrderSetting();
    hedge.m_dHedgeMoney = 1e6;

    CQyBasket basket;
    basket.m_strName = "篮子";
    // The last item is a default one. In compact form it has no fields of its own, yet it must
    // come back as an item, or the list would return with two entries instead of three.
    basket.m_items = {makeItem(1), makeItem(2), CQyBasketItem()};
    basket.m_bAutoImport = true;

    CAlgorithmsParams algorithm;
    algorithm.m_strAlgName = "VWAP";
    algorithm.m_params = {makeNode(1), makeNode(2)};
    algorithm.m_fixedParams = {makeNode(3)};
    algorithm.m_strAuthority = "admin";
    // Here the default node sits in the middle. If it were dropped in the compact form, the node
    // made from 5 would move from position 2 to position 1.
    algorithm.m_customParams = {makeNode(4), CAlgorithmsParamNode(), makeNode(5)};

    const std::vector<const IData*> records = {&pair, &hedge, &basket, &algorithm};
    for (const IData* record : records) {
        SCOPED_TRACE(record->getStructDes().m_strName);
        // Encoded once and used as the yardstick: whatever form a record was read back from,
        // encoding the result by name must give these same bytes.
        const bson::bo named = encodeNamed(*record);
        for (const bson::bo& document : {named, encodeCompact(*record), encodeCompact(*record, true)}) {
            IDataPtr back = parseBack(document);
            ASSERT_TRUE(back);
            // Compares addresses, not contents. Each class has one shared description, so equal
            // addresses mean the document was turned back into the same class.
            EXPECT_EQ(&record->getStructDes(), &back->getStructDes());
            // The account pointer compares by identity, so the documents are
            // compared instead of the records.
            EXPECT_TRUE(named.binaryEqual(encodeNamed(*back))) << document.toString();
            EXPECT_EQ(record->getKey(), back->getKey());
        }
    }
    // The account came back as a new object holding the same values.
    IDataPtr back = parseBack(encodeCompact(hedge));
    // A reference into the record that back owns, so back has to stay in place until the last
    // check on hedgeBack.
    const auto& hedgeBack = dynamic_cast<const CBasketHedgeParam&>(*back);
    ASSERT_TRUE(hedgeBack.m_accountInfo);
    EXPECT_NE(hedge.m_accountInfo.get(), hedgeBack.m_accountInfo.get());
    EXPECT_EQ("77", hedgeBack.m_accountInfo->m_strAccountID);
    EXPECT_EQ("510300", hedgeBack.m_stock.m_strCode);
    EXPECT_TRUE(hedgeBack.m_opSetting == hedge.m_opSetting);
    // The pair can be compared directly because it holds no pointer. The record returned by
    // parseBack is a temporary that lives until the end of this statement, which is long enough
    // for the comparison.
    EXPECT_TRUE(pair == dynamic_cast<const CFutureHedgeParamPair&>(*parseBack(encodeCompact(pair))));
}

TEST_F(OrderTagsTest, NamedEncodingNestsWholeRecordsHeldByValue) {
    const bson::bo pair = encodeNamed(CFutureHedgeParamPair());
    // The order matters as well as the names, since the compact form names fields by zero-based
    // position. In this list m_param1 stands at 3 and m_param2 at 4, the ordinals used in other
    // tests.
    EXPECT_EQ((std::vector<std::string>{"m_nLocalId", "m_nCmdId", "m_bEnableReverse", "m_param1", "m_param2"}),
              fieldNames(pair));
    for (const char* name : {"m_param1", "m_param2"}) {
        ASSERT_EQ(mongo::Object, pair[name].type()) << name;
        EXPECT_EQ(26u, fieldNames(pair[name].embeddedObject()).size()) << name;
    }
    // A default record here has no account, yet the account still counts among the 16 fields. It
    // is written as an object without any element, not even the type element, so a reader can tell
    // a null account from one with default values.
    const bson::bo hedge = encodeNamed(CBasketHedgeParam());
    EXPECT_EQ(16u, fieldNames(hedge).size());
    EXPECT_EQ(mongo::Object, hedge["m_stock"].type());
    EXPECT_EQ(mongo::Object, hedge["m_opSetting"].type());
    EXPECT_EQ(COrderSetting::s_desc.m_vFields.size(), fieldNames(hedge["m_opSetting"].embeddedObject()).size());
    ASSERT_EQ(mongo::Object, hedge["m_accountInfo"].type());
    EXPECT_TRUE(hedge["m_accountInfo"].embeddedObject().isEmpty());
}

// A default record of class C with the given change applied.
template <class C>
IDataPtr changed(const std::function<void(C&)>& change) {
    // Callers must name C themselves, because it cannot be deduced from a lambda passed as a
    // std::function. The result leaves as a pointer to the base record, which lets one table hold
    // different classes.
    boost::shared_ptr<C> record(new C);
    change(*record);
    return record;
}

TEST_F(OrderTagsTest, CompactEncodingWritesOnlyFieldsAwayFromTheirDefaults) {
    struct Case {
        const char* what;
        std::function<IDataPtr()> make;
        std::vector<std::string> fields;
    };
    // The expected names are zero-based ordinals. Doubles count as default within a tolerance:
    // 0.000000005 is less than 1e-8 from 0 and is left out, while 0.00001 is written. Likewise a
    // ratio of 1 + 1e-9 is left out and one of 1 + 1e-7 is written.
    const std::vector<Case> cases = {
        {"platform tag, request id set", [] { return changed<CQyOrderTag>([](CQyOrderTag& t) { t.m_nRequestId = 5; }); },
         {"11"}},
        {"order time within 1e-8 of 0",
         [] { return changed<CQyOrderTag>([](CQyOrderTag& t) { t.m_dOrderTime = 0.000000005; }); }, {}},
        {"order time 1e-5", [] { return changed<CQyOrderTag>([](CQyOrderTag& t) { t.m_dOrderTime = 0.00001; }); },
         {"23"}},
        {"leg priorities swapped", [] {
             // The defaults are 0 and 1, so exchanging them changes both members, and both
             // ordinals must appear.
             return changed<CFutureHedgeParam>([](CFutureHedgeParam& p) {
                 p.m_eInst1Prior = static_cast<EQyFutureHedgePriorType>(1);
                 p.m_eInst2Prior = static_cast<EQyFutureHedgePriorType>(0);
             });
         }, {"18", "25"}},
        {"hedge interval within 1e-8 of 5",
         [] { return changed<CFutureHedgeParam>([](CFutureHedgeParam& p) { p.m_dHedgeInterval = 5.0 + 1e-9; }); }, {}},
        {"one nested value of the second leg",
         [] { return changed<CFutureHedgeParamPair>([](CFutureHedgeParamPair& p) { p.m_param2.m_nSymbol = 2; }); },
         {"4"}},
        {"basket hedge with account and ratios near 1", [] {
             return changed<CBasketHedgeParam>([](CBasketHedgeParam& p) {
                 p.m_accountInfo = makeAccount("1");
                 p.m_dHedgeRatio = 1.0 + 1e-9;
                 p.m_dHedgePriorRatio = 1.0 + 1e-7;
             });
         }, {"8", "15"}},
        {"basket hedge money below the largest double", [] {
             // The default is the largest double, so even 1e300 is far from it and gets written.
             // The setting held by value appears as soon as one of its members differs.
             return changed<CBasketHedgeParam>([](CBasketHedgeParam& p) {
                 p.m_dHedgeMoney = 1e300;
                 p.m_opSetting.m_nMaxOrderCount = 1;
             });
         }, {"5", "10"}},
        {"basket with a default item", [] { return changed<CQyBasket>([](CQyBasket& b) { b.m_items.resize(1); }); },
         {"1"}},
        {"algorithm with one user-defined node",
         [] { return changed<CAlgorithmsParams>([](CAlgorithmsParams& a) { a.m_customParams = {makeNode(1)}; }); },
         {"4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole list is compared, so a field written without need fails the case just as a
        // missing one does.
        EXPECT_EQ(c.fields, fieldNames(encodeCompact(*c.make())));
    }
    // The nested parts are written compactly too: only the changed value.
    CFutureHedgeParamPair pair;
    pair.m_param2.m_nSymbol = 2;
    // An embedded object points into the buffer of the document around it, and that document is a
    // temporary here. getOwned copies the bytes before the temporary goes away; without it, the
    // reads below would use freed memory.
    const bson::bo nested = encodeCompact(pair)["4"].embeddedObject().getOwned();
    EXPECT_EQ(std::vector<std::string>{"7"}, fieldNames(nested));
    EXPECT_EQ(2, nested["7"].Int());
    CQyBasket basket;
    basket.m_items.resize(1);
    // Kept in a variable because the element and the embedded objects below point into its buffer.
    const bson::bo basketDocument = encodeCompact(basket);
    const bson::BSONElement items = basketDocument["1"];
    ASSERT_EQ(mongo::Array, items.type());
    ASSERT_EQ(1, items.embeddedObject().nFields());
    // The item stands in the array at position "0" as an object without fields. The list is
    // written because its length differs from the empty default, not because of anything in the
    // item.
    EXPECT_TRUE(fieldNames(items.embeddedObject()["0"].embeddedObject()).empty());
    CQyOrderTag tag;
    tag.m_nRequestId = 5;
    EXPECT_EQ(mongo::NumberInt, encodeCompact(tag)["11"].type());
}

// ---------------------------------------------------------------------------
// Reading into existing records.

TEST_F(OrderTagsTest, RecordsHeldByValueAreFilledInPlace) {
    struct Case {
        const char* what;
        bson::bo document;
        std::function<void(const CFutureHedgeParamPair&)> check;
        // The switch starts true so that the Int32 case, which expects false, proves that a number
        // sets the switch to false instead of leaving it alone. The Bool case starts from false
        // for the same reason, the other way round. Cases leave this value out, and list
        // initialisation of a struct with such a default needs C++14 or later.
        bool switchBefore = true;
    };
    // The cases capture this record by reference and each pair starts from it, so it stays const
    // and must outlive the loop.
    const CFutureHedgeParam before = makeHedgeParam(1);
    bson::BSONArrayBuilder array;
    array.append(1);
    const bson::bo asArray = BSON("m_param1" << array.arr());
    // An element that is not a document leaves the leg untouched, an array included, though BSON
    // stores arrays much like objects. A document changes just the members it names. In the
    // compact case, "3" is m_param1 and "7" inside it is m_nSymbol.
    const std::vector<Case> cases = {
        {"Int32", BSON("m_param1" << 5), [&](const CFutureHedgeParamPair& p) { EXPECT_TRUE(p.m_param1 == before); }},
        {"String", BSON("m_param1" << "x"), [&](const CFutureHedgeParamPair& p) { EXPECT_TRUE(p.m_param1 == before); }},
        {"Array", asArray, [&](const CFutureHedgeParamPair& p) { EXPECT_TRUE(p.m_param1 == before); }},
        {"named document with one member", BSON("m_param1" << BSON("m_dValue" << 42.0)),
         [&](const CFutureHedgeParamPair& p) {
             CFutureHedgeParam expected = before;
             expected.m_dValue = 42.0;
             EXPECT_TRUE(p.m_param1 == expected);
         }},
        {"compact document with one ordinal", BSON("3" << BSON("7" << 9)),
         [&](const CFutureHedgeParamPair& p) {
             CFutureHedgeParam expected = before;
             expected.m_nSymbol = 9;
             EXPECT_TRUE(p.m_param1 == expected);
         }},
        {"switch as Int32 1", BSON("m_bEnableReverse" << 1),
         [](const CFutureHedgeParamPair& p) { EXPECT_FALSE(p.m_bEnableReverse); }},
        {"switch as Bool true", BSON("m_bEnableReverse" << true),
         [](const CFutureHedgeParamPair& p) {
             EXPECT_TRUE(p.m_bEnableReverse);
             // The switch is the last part of the pair's key, so the last character must follow
             // the value just read.
             EXPECT_EQ("1", p.getKey().substr(p.getKey().size() - 1));
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFutureHedgeParamPair pair;
        pair.m_bEnableReverse = c.switchBefore;
        pair.m_param1 = before;
        pair.bsonValueFromObj(c.document);
        c.check(pair);
        // None of the documents mentions the second leg, so it must still be a default one,
        // whichever way the first was read.
        EXPECT_TRUE(pair.m_param2 == CFutureHedgeParam());
    }

    CBasketHedgeParam hedge;
    hedge.m_stock = makeStock("SH", "600000");
    hedge.m_opSetting = makeOrderSetting();
    // Two rules in one document: the stock is merged, taking the new code but keeping market and
    // product, while the text given for the setting changes nothing.
    hedge.bsonValueFromObj(BSON("m_stock" << BSON("m_strCode" << "601000") << "m_opSetting" << "text"));
    EXPECT_EQ("SH", hedge.m_stock.m_strMarket);
    EXPECT_EQ("601000", hedge.m_stock.m_strCode);
    EXPECT_EQ("product-600000", hedge.m_stock.m_strProduct);
    EXPECT_TRUE(hedge.m_opSetting == makeOrderSetting());
    // The roles are reversed: the stock now gets an array, taken from the document above under a
    // new name, and keeps 601000, while the setting gets a document with one member.
    hedge.bsonValueFromObj(BSON("m_stock" << asArray["m_param1"] << "m_opSetting" << BSON("m_nMaxOrderCount" << 9)));
    EXPECT_EQ("601000", hedge.m_stock.m_strCode);
    COrderSetting expected = makeOrderSetting();
    expected.m_nMaxOrderCount = 9;
    EXPECT_TRUE(hedge.m_opSetting == expected);
}

TEST_F(OrderTagsTest, AccountPointerIsReplacedAndSharedByCopies) {
    CBasketHedgeParam hedge;
    hedge.m_accountInfo = makeAccount("old");
    // The copy takes over the pointer, so for now both records refer to the same account.
    IDataPtr earlier = hedge.copy();
    const auto& copied = dynamic_cast<const CBasketHedgeParam&>(*earlier);
    EXPECT_EQ(hedge.m_accountInfo.get(), copied.m_accountInfo.get());
    // The address stays meaningful after the read because the copy still holds the old account. It
    // is not freed, so the new account cannot be placed at the same address and pass for the old
    // one.
    CAccountInfo* previous = hedge.m_accountInfo.get();
    // Unlike the parts held by value, the account is not filled in place. A new object takes its
    // place, which is why the copy still sees "old". Filling the shared account would have changed
    // both records.
    hedge.bsonValueFromObj(BSON("m_accountInfo" << BSON("m_strAccountID" << "new")));
    ASSERT_TRUE(hedge.m_accountInfo);
    EXPECT_NE(previous, hedge.m_accountInfo.get());
    EXPECT_EQ("new", hedge.m_accountInfo->m_strAccountID);
    EXPECT_EQ(previous, copied.m_accountInfo.get());
    EXPECT_EQ("old", copied.m_accountInfo->m_strAccountID);
    // An element that is no document neither clears nor replaces the pointer.
    hedge.bsonValueFromObj(BSON("m_accountInfo" << 3));
    EXPECT_EQ("new", hedge.m_accountInfo->m_strAccountID);
}

// Lists held by value: resized to the array, documents applied in place to
// the item already at their position, any other item leaving its position.
TEST_F(OrderTagsTest, ListsHeldByValueAreResizedAndFilledInPlace) {
    bson::BSONArrayBuilder two;
    two.append(BSON("m_nQuantity" << 7));
    two.append(BSON("m_dWeight" << 0.5));
    bson::BSONArrayBuilder mixed;
    mixed.append(BSON("m_nQuantity" << 1));
    mixed.append(7);
    mixed.append("text");
    mixed.append(BSON("m_nQuantity" << 4));

    CQyBasket basket;
    basket.m_items = {makeItem(1), makeItem(2), makeItem(3)};
    // Three items meet an array of two, so the third is cut off. The first takes quantity 7 but
    // keeps its code and its weight 0.1, and the second takes weight 0.5 and keeps its code.
    basket.bsonValueFromObj(BSON("m_items" << two.arr()));
    ASSERT_EQ(2u, basket.m_items.size());
    EXPECT_EQ(7, basket.m_items[0].m_nQuantity);
    EXPECT_EQ("000001", basket.m_items[0].m_strCode);
    EXPECT_DOUBLE_EQ(0.1, basket.m_items[0].m_dWeight);
    EXPECT_DOUBLE_EQ(0.5, basket.m_items[1].m_dWeight);
    EXPECT_EQ("000002", basket.m_items[1].m_strCode);

    // The list grows from two items to four. Position 1 existed and survives the number, while
    // positions 2 and 3 are new, so they start from defaults and not from the item that was cut
    // off before.
    basket.bsonValueFromObj(BSON("m_items" << mixed.arr()));
    ASSERT_EQ(4u, basket.m_items.size());
    EXPECT_EQ(1, basket.m_items[0].m_nQuantity);
    EXPECT_EQ("000002", basket.m_items[1].m_strCode) << "a number keeps the item at its position";
    // The default operation type is 18 and the default direction 48, whereas makeItem sets 19 and
    // 49. These two values therefore prove that the item is a fresh one.
    EXPECT_EQ(18, basket.m_items[2].m_optType) << "a text at a new position leaves a default item";
    EXPECT_EQ(48, basket.m_items[2].m_nDirection);
    EXPECT_EQ(4, basket.m_items[3].m_nQuantity);
    EXPECT_EQ(18, basket.m_items[3].m_optType);

    // The object has the member name "0" that an array would use for its first entry, but the
    // element type decides, so neither the length nor the items change.
    basket.bsonValueFromObj(BSON("m_items" << BSON("0" << BSON("m_nQuantity" << 9))));
    EXPECT_EQ(4u, basket.m_items.size()) << "a document is not an array";

    CAlgorithmsParams algorithm;
    algorithm.m_params = {makeNode(1), makeNode(2), makeNode(3)};
    bson::BSONArrayBuilder nodes;
    nodes.append(BSON("m_strName" << "first"));
    nodes.append(BSON("2" << 6));  // a compact node document: m_strType
    algorithm.bsonValueFromObj(BSON("m_params" << nodes.arr()));
    ASSERT_EQ(2u, algorithm.m_params.size());
    EXPECT_EQ("first", algorithm.m_params[0].m_strName);
    EXPECT_EQ(1, algorithm.m_params[0].m_nId);
    // The second node was sent in compact form and the first by name, so one array may mix both
    // forms. Members that are not sent, such as the name key, stay.
    EXPECT_EQ(6, algorithm.m_params[1].m_strType);
    EXPECT_EQ("key2", algorithm.m_params[1].m_strNameKey);

    // This list starts empty, so the number in the middle has no earlier node to keep. The
    // position must still be filled, by a default node with the key "2147483647", so that the
    // third document lands at index 2.
    bson::BSONArrayBuilder gap;
    gap.append(BSON("m_nId" << 1));
    gap.append(7);
    gap.append(BSON("m_nId" << 3));
    algorithm.bsonValueFromObj(BSON("m_fixedParams" << gap.arr()));
    ASSERT_EQ(3u, algorithm.m_fixedParams.size());
    EXPECT_EQ(1, algorithm.m_fixedParams[0].m_nId);
    EXPECT_EQ(CAlgorithmsParamNode().getKey(), algorithm.m_fixedParams[1].getKey());
    EXPECT_EQ(3, algorithm.m_fixedParams[2].m_nId);
}

TEST_F(OrderTagsTest, ListAssignmentLeavesTheSourcesLengthAndCopiesOwnTheirItems) {
    const FieldDes& params = fieldDes(628, CAlgorithmsParams::ITEM_m_params);
    // Both directions are needed: two into four must drop the surplus nodes of the target, and
    // four into two must add nodes.
    for (std::size_t from : {2u, 4u}) {
        const std::size_t to = from == 2 ? 4 : 2;
        SCOPED_TRACE(std::to_string(from) + " into " + std::to_string(to));
        CAlgorithmsParams source, target;
        // Source ids start at 10 and target ids at 0, so a node left over from the target is
        // recognised by its id.
        for (std::size_t i = 0; i < from; ++i) source.m_params.push_back(makeNode(static_cast<int>(10 + i)));
        for (std::size_t i = 0; i < to; ++i) target.m_params.push_back(makeNode(static_cast<int>(i)));
        // The target comes first, the source second. Both arguments are whole records, and the
        // parser belonging to the field's description finds the list within them.
        params.m_parser->assign(&target, &source);
        ASSERT_EQ(from, target.m_params.size());
        for (std::size_t i = 0; i < from; ++i) EXPECT_EQ(static_cast<int>(10 + i), target.m_params[i].m_nId);
        // The runtime compares lists node by node, so the assigned list
        // equals its source; a changed node makes them differ.
        EXPECT_TRUE(params.m_parser->isEqual(&target, &source));
        // Changes the last node, so a comparison that stopped early or looked at the length alone
        // would still report the lists as equal.
        target.m_params.back().m_strParamsUnit = "bp";
        EXPECT_FALSE(params.m_parser->isEqual(&target, &source));
    }

    CAlgorithmsParams algorithm;
    algorithm.m_customParams = {makeNode(1)};
    IDataPtr copy = algorithm.copy();
    auto& copied = dynamic_cast<CAlgorithmsParams&>(*copy);
    // The change is made in the copy and looked for in the original. The pair at the end of the
    // test does it the other way round, changing the original after copying.
    copied.m_customParams[0].m_strName = "changed";
    EXPECT_EQ("参数1", algorithm.m_customParams[0].m_strName);

    CQyBasket basket;
    basket.m_items = {makeItem(1)};
    CQyBasket basketCopy(basket);
    basketCopy.m_items[0].m_nQuantity = -1;
    EXPECT_EQ(100, basket.m_items[0].m_nQuantity);

    CFutureHedgeParamPair pair;
    IDataPtr pairCopy = pair.copy();
    pair.m_param1.m_nSymbol = 8;
    pair.m_param2.m_strParam1 = "changed";
    EXPECT_TRUE(dynamic_cast<CFutureHedgeParamPair&>(*pairCopy).m_param1 == CFutureHedgeParam());
    EXPECT_TRUE(dynamic_cast<CFutureHedgeParamPair&>(*pairCopy).m_param2 == CFutureHedgeParam());
}

// Element types that are not the field's own, as the records' descriptions
// list them.
TEST_F(OrderTagsTest, ForeignElementTypesConvertAsTheFieldKindSays) {
    struct Case {
        const char* what;
        IDataPtr record;
        bson::bo document;
        int fieldId;
        double expected;  // ints, enumerations and bools as numbers
    };
    bson::BSONObjBuilder int64;
    // The number is 4294967345, too large for an int; its low 32 bits are 49, the value the case
    // expects.
    int64.append("m_eHedgeFlag", static_cast<long long>((1LL << 32) + 49));
    // Numbers are cut towards zero, 2.9 to 2 and -3.7 to -3, not rounded. A String is not parsed:
    // "12" gives 0. A bool takes its value from a Bool element, so Int32 1 gives false. An
    // enumeration does not take a Bool, so true gives 0. The text "0" for the direction gives 0 as
    // well, neither the default 48 nor the code of the character.
    const std::vector<Case> cases = {
        {"auto-close flag from Int32 1", IDataPtr(new CQyOrderTag), BSON("m_bHasAutoColsePosition" << 1),
         CQyOrderTag::ITEM_m_bHasAutoColsePosition, 0},
        {"option from Double 2.9", IDataPtr(new CQyOrderTag), BSON("m_nOption" << 2.9), CQyOrderTag::ITEM_m_nOption, 2},
        {"front id from Double -3.7", IDataPtr(new COrderTag), BSON("frontId" << -3.7), COrderTag::ITEM_frontId, -3},
        {"session id from String", IDataPtr(new COrderTag), BSON("sessionId" << "12"), COrderTag::ITEM_sessionId, 0},
        {"priority from Double 1.7", IDataPtr(new CFutureHedgeParam), BSON("m_eInst2Prior" << 1.7),
         CFutureHedgeParam::ITEM_m_eInst2Prior, 1},
        {"switch from Int32 1", IDataPtr(new CFutureHedgeParam), BSON("m_bClosePriority" << 1),
         CFutureHedgeParam::ITEM_m_bClosePriority, 0},
        {"hedge flag from Double 49.9", IDataPtr(new CFutureHedgeParam), BSON("m_eHedgeFlag" << 49.9),
         CFutureHedgeParam::ITEM_m_eHedgeFlag, 49},
        {"hedge flag from Int64", IDataPtr(new CFutureHedgeParam), int64.obj(), CFutureHedgeParam::ITEM_m_eHedgeFlag, 49},
        {"hedge flag from Bool", IDataPtr(new CFutureHedgeParam), BSON("m_eHedgeFlag" << true),
         CFutureHedgeParam::ITEM_m_eHedgeFlag, 0},
        {"basket hedge flag from Double 1.9", IDataPtr(new CBasketHedgeParam), BSON("m_nHedgeFlag" << 1.9),
         CBasketHedgeParam::ITEM_m_nHedgeFlag, 1},
        {"basket hedge flag from String", IDataPtr(new CBasketHedgeParam), BSON("m_nHedgeFlag" << "1"),
         CBasketHedgeParam::ITEM_m_nHedgeFlag, 0},
        {"direction from String \"0\"", IDataPtr(new CQyBasketItem), BSON("m_nDirection" << "0"),
         CQyBasketItem::ITEM_m_nDirection, 0},
        {"direction from Int32 48", IDataPtr(new CQyBasketItem), BSON("m_nDirection" << 48),
         CQyBasketItem::ITEM_m_nDirection, 48},
        {"parameter type from String", IDataPtr(new CAlgorithmsParamNode), BSON("m_strType" << "2"),
         CAlgorithmsParamNode::ITEM_m_strType, 0},
        {"parameter type from Double 2.9", IDataPtr(new CAlgorithmsParamNode), BSON("m_strType" << 2.9),
         CAlgorithmsParamNode::ITEM_m_strType, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.record->bsonValueFromObj(c.document);
        const FieldDes& f = fieldDes(c.record->getStructDes().m_nStructId, c.fieldId);
        // Bool fields are read through getBool, ints and enumerations through getInt, and both end
        // up as a double so that one column of expected values serves all kinds.
        const double value = f.m_eType == DT_BOOL ? (c.record->getBool(c.fieldId) ? 1 : 0) : c.record->getInt(c.fieldId);
        EXPECT_EQ(c.expected, value);
    }
    // Texts keep their value for anything but a String.
    CQyOrderTag tag;
    tag.m_strSessionTag = "S1";
    tag.bsonValueFromObj(BSON("m_strSessionTag" << 7));
    EXPECT_EQ("S1", tag.m_strSessionTag);
    COrderTag broker;
    broker.orderSysId = "sys";
    // One element has the wrong type and the next the right one. The first is passed over with
    // "sys" kept, and reading goes on, so orderRef still gets its value.
    broker.bsonValueFromObj(BSON("orderSysId" << 7 << "orderRef" << "000012"));
    EXPECT_EQ("sys", broker.orderSysId);
    EXPECT_EQ("000012", broker.orderRef);
    EXPECT_EQ(IMAX, broker.frontId);
}

// ---------------------------------------------------------------------------
// Descriptor values.

// What the descriptions say of whole records: the usual values every field
// shares, apart from the fields listed above.
TEST_F(OrderTagsTest, EveryOtherFieldCarriesItsRecordsUsualMetadata) {
    struct Usual {
        int structId;
        const char* brokers;
        bool emptyDescriptions;
    };
    const std::vector<Usual> records = {
        {537, COMMON, false}, {538, "", false},    {579, COMMON, true}, {597, COMMON, false}, {599, COMMON, true},
        {627, COMMON, false}, {628, COMMON, false}, {679, "", false},   {680, "", false},
    };
    // Fields with these ids are left out of the broker list check. Eight of them belong to
    // structure 538, and its 32 fields less these eight give the 24 empty lists counted at the end
    // of the test.
    const std::map<int, std::string> otherBrokers = {
        {53805, ""}, {53817, ""}, {53818, ""}, {53826, ""}, {53827, ""}, {53828, ""}, {53829, ""}, {53830, ""},
        {62709, ""}, {62710, ""}, {62711, ""}, {62805, ""},
    };
    for (const Usual& r : records) {
        const StructDes* desc = TypeManager::instance()->findType(r.structId);
        ASSERT_NE(nullptr, desc);
        for (const FieldDes& f : desc->m_vFields) {
            SCOPED_TRACE(f.m_strName);
            // The braces keep the if/else inside the check macro apart from this if. Ids named in
            // the conditions here and below are the fields that carry a value of their own, so
            // giving another field such a value means adding its id.
            if (!otherBrokers.count(f.m_nFieldId)) { EXPECT_EQ(r.brokers, f.m_strBrokers); }
            if (r.emptyDescriptions) { EXPECT_EQ("", f.m_strDesc); }
            EXPECT_EQ(0, f.m_nFlags);
            EXPECT_FALSE(f.m_bLast);
            if (f.m_nFieldId != 59909) { EXPECT_EQ(-1, f.m_nPointeeId); }
            if (f.m_nFieldId != 53826 && f.m_nFieldId != 53829) { EXPECT_TRUE(f.m_mapIntBool.empty()); }
            if (f.m_nFieldId != 53803 && f.m_nFieldId != 53804) { EXPECT_TRUE(f.m_mapHooks.empty()); }
            if (f.m_nFieldId != 53817 && f.m_nFieldId != 53818 && f.m_nFieldId != 53824) {
                EXPECT_EQ(1.0, f.m_dNumber);
            }
        }
    }
    // The broker tag describes each member by its name with an upper-case first letter.
    for (const FieldDes& f : COrderTag::s_desc.m_vFields) {
        std::string expected = f.m_strName;
        // So frontId must be described as "FrontId". The cast to unsigned char is needed because
        // toupper is undefined for negative values, which a plain char can hold.
        expected[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(expected[0])));
        EXPECT_EQ(expected, f.m_strDesc);
    }
    // 24 of the platform tag's 32 fields carry the empty broker list.
    int emptyLists = 0;
    for (const FieldDes& f : CQyOrderTag::s_desc.m_vFields) emptyLists += f.m_strBrokers.empty() ? 1 : 0;
    EXPECT_EQ(24, emptyLists);
}

// Defaults the descriptions state in prose: the leg priorities start
// different, the hedge flag and direction at character codes.
TEST_F(OrderTagsTest, DefaultsStatedInProse) {
    const CFutureHedgeParam hedge;
    EXPECT_EQ(0, hedge.m_eInst1Prior);
    EXPECT_EQ(1, hedge.m_eInst2Prior);
    // As numbers, '1' is 49 and the direction's '0' is 48. A default of plain 1 or 0 would fail
    // these checks.
    EXPECT_EQ('1', hedge.m_eHedgeFlag);
    const CQyBasketItem item;
    EXPECT_EQ(18, item.m_optType);
    EXPECT_EQ('0', item.m_nDirection);
    const CQyOrderTag tag;
    // The largest double stands for a value not set. It is compared exactly, so the default must
    // be this very constant and not just some large number.
    EXPECT_EQ(DMAX, tag.m_dStopProfitValue);
    EXPECT_EQ(DMAX, tag.m_dStopLossValue);
    EXPECT_EQ(-1, tag.m_nOption);
    const CBasketHedgeParam basketHedge;
    EXPECT_EQ(DMAX, basketHedge.m_dHedgeMoney);
    // A new record has no account at all, whereas its setting and a pair's legs exist from the
    // start with their own defaults. Code that uses the account has to test the pointer first.
    EXPECT_FALSE(basketHedge.m_accountInfo);
    EXPECT_TRUE(basketHedge.m_opSetting == COrderSetting());
    const CFutureHedgeParamPair pair;
    EXPECT_TRUE(pair.m_param1 == CFutureHedgeParam());
    EXPECT_TRUE(pair.m_param2 == CFutureHedgeParam());
}

}  // namespace
}  // namespace qbservice
