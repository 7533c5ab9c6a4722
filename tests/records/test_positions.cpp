// Records of the positions group: position and deal details and statistics,
// combined-position legs, close-position requests, hedge positions, deltas,
// frozen and locked quantities, trade tables, stop prices, clearing,
// cost, settlement and exchange-rate records.
//
// What is checked here is what the records promise beyond their field rows:
// key texts, the records they carry through pointers and maps, the 64-bit
// defaults, the readers' conversions, and registry metadata as the consumers
// of the descriptors see it.

#include <climits>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "record_checks.h"
#include "record_fill.h"
#include "record_test_support.h"
#include "records/accounts/accounts_records.h"
#include "records/market/market_records.h"
#include "records/ordercmd/ordercmd_records.h"
#include "records/ordertags/ordertags_records.h"
#include "records/positions/positions_records.h"

namespace qbservice {
namespace {

// ---------------------------------------------------------------------------
// Types that do not follow the member prefixes; a wrong one changes the wire
// kind of the field.
static_assert(std::is_same<std::underlying_type<EFutureTradeType>::type, int>::value, "");
// The enum members below are stored and read as plain ints, so the underlying type is pinned: the
// tests cast numbers such as 48 or 50 straight into it and read them back with getInt.
static_assert(std::is_same<std::underlying_type<ESideFlag>::type, int>::value, "");
// The d prefix suggests a double, yet these volumes are 64-bit integers. A double would move the
// field from DT_INT64 to DT_DOUBLE, which the totals in FieldKindTotals also catch: 10 and 19 for
// the position detail.
static_assert(std::is_same<decltype(CPositionDetail::m_dStructFundVol), long long>::value, "");
static_assert(std::is_same<decltype(CPositionDetail::m_dRedemptionVolume), long long>::value, "");
static_assert(std::is_same<decltype(CPositionStatics::m_dStructFundVol), long long>::value, "");
static_assert(std::is_same<decltype(CPositionStatics::m_nCanCloseVol), long long>::value, "");
// The n prefix is used elsewhere for 32-bit members. Here the quantity is 64-bit, and 6000000000
// has to survive a round trip in the close-request test below.
static_assert(std::is_same<decltype(CClosePositionRequest::m_nNum), long long>::value, "");
// This hedge flag is a bare int, while the position records hold an EHedge_Flag_Type. The
// descriptor therefore says DT_INT, and genKey takes 49 or 51 without a cast.
static_assert(std::is_same<decltype(CClosePositionRequest::m_nHedgeFlag), int>::value, "");
// A rate despite its b prefix. Declared as bool it would be read only from Bool elements and lose
// its value; FieldKindTotals also demands zero DT_BOOL fields in record 636.
static_assert(std::is_same<decltype(CExchangeRateInfo::m_bBidReferenceRate), double>::value, "");
// The map's values are shared pointers, not records. This is why a copied map shares its items and
// why the equality tests further down compare them by identity.
static_assert(std::is_same<decltype(ClearAdjustItem::m_vPosAdjust),
                           std::map<std::string, ClearPositionAdjustItemPtr>>::value, "");
static_assert(std::is_same<decltype(CSettlementRateInfoConfig::m_settlementRateInfo), CSettlementRateInfoPtr>::value,
              "");

// Separator between key parts. An empty part still keeps its separators, so two of them in a row
// mean that the part in between is empty.
const std::string S = "____";
// Compared as exact text with m_strBrokers, so order and commas matter. The value 11 is absent
// from the list.
const std::string COMMON = "0,1,2,3,4,5,6,7,8,9,10,12,13";
// Default of the two 64-bit fields that do not start at 0, the closable volume and the requested
// quantity.
const long long LLMAX = std::numeric_limits<long long>::max();
// Default of double members such as setRate, m_dPrice and m_dOpenPrice. A member still holding it
// is left out of the compact form, whereas 0.0 is a real value and is written.
const double DMAX = std::numeric_limits<double>::max();

// Every record of the group with its number of fields.
struct GroupRecord {
    // Also the prefix of the field ids: a field id is the struct id times 100 plus a position
    // counted from 1. Field 54717 therefore belongs to record 547, and its compact name is the
    // position less one, "16".
    int structId;
    const char* name;
    std::size_t fields;
};
// Drives the tests that loop over the whole group. The list is built on the first call and
// returned by reference afterwards. A record added here also needs a row in
// OnlyKeyFieldsChangeTheKey, which compares the sizes, and may change the totals and sets that
// other tests expect.
const std::vector<GroupRecord>& groupRecords() {
    static const std::vector<GroupRecord> records = {
        {544, "CDealDetail", 34},
        {545, "CPositionDetail", 49},
        {546, "CDealStatics", 14},
        {547, "CPositionStatics", 50},
        {596, "CClosePositionRequest", 14},
        {598, "CHedgePosition", 11},
        {602, "CCombinePositionDetail", 22},
        {606, "CClearDetail", 8},
        {616, "ClearPositionAdjustItem", 7},
        {617, "ClearAdjustItem", 3},
        {624, "CPositionDelta", 9},
        {630, "CCostDetail", 5},
        {632, "CLockPosition", 9},
        {636, "CExchangeRateInfo", 10},
        {640, "CCombinedSettlementDetail", 11},
        {641, "CUnsettledDetail", 8},
        {642, "CSettlementRateInfo", 3},
        {643, "CSettlementRateInfoConfig", 2},
        {661, "CPositionTradeTable", 8},
        {664, "CFrozenData", 10},
        {697, "CExchangeRate", 1},
        {703, "CPositionStopLossAndProfit", 5},
    };
    return records;
}

// Looks up a descriptor and throws for an unknown id, so callers can chain straight into m_vFields
// without a null check. The exception ends the running test as a failure that names the id.
const StructDes& registered(int structId) {
    const StructDes* desc = TypeManager::instance()->findType(structId);
    if (desc == nullptr) throw std::runtime_error("struct id " + std::to_string(structId) + " not registered");
    return *desc;
}

// Shared fixture: the type registry has to be filled before any test body looks up a descriptor or
// creates a record by id.
class PositionsTest : public ::testing::Test {
protected:
    // Runs before each test, so registration has to return 0 on repeated calls within one process
    // too. A failed ASSERT in SetUp keeps the test body from running against an incomplete
    // registry.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

// Builds a new account on each call. Two calls give different objects with the same key, which
// lets a test compare a record's key with genKey of a second account. ACCOUNT_KEY matches only
// when the default id is used.
CAccountInfoPtr makeAccount(const std::string& id = "88001234") {
    CAccountInfoPtr account(new CAccountInfo);
    account->m_nBrokerType = 1;
    account->m_nPlatformID = 21;
    account->m_strBrokerID = "9999";
    account->m_nAccountType = 2;
    account->m_strAccountID = id;
    account->m_strSubAccount = "sub";
    // Not a key part: ACCOUNT_KEY goes from the account id straight to the sub-account. The text
    // is non-ASCII on purpose of variety only in the value, so no key expectation depends on it.
    account->m_strAccountName = "测试账户";
    return account;
}
// The key of makeAccount() written out by hand: broker type 1, platform 21, broker id, account
// type 2, account id, sub-account. Change a value in makeAccount and this text has to change with
// it.
const std::string ACCOUNT_KEY = "1____21____9999____2____88001234____sub";

// Parses a document and casts the result to the wanted class. The class comes from the document's
// type element, so a wrong or missing one shows up here as an exception carrying the document
// text, not as a null pointer that a caller would dereference.
template <class C>
boost::shared_ptr<C> parsedAs(const bson::bo& document) {
    IDataPtr parsed = parseBack(document);
    boost::shared_ptr<C> record = boost::dynamic_pointer_cast<C>(parsed);
    if (!record) throw std::runtime_error("document did not parse as the expected class: " + document.toString());
    return record;
}

// ---------------------------------------------------------------------------
// How many fields of each kind a record has, counted from the registered
// descriptors: a field declared with the wrong width or kind shows up here.
// Only the kinds listed for a record are counted.
TEST_F(PositionsTest, FieldKindTotals) {
    // Listing a kind with count 0 asserts its absence, while a kind that is not listed goes
    // unchecked. The deal detail row, for instance, names 13 of its 34 fields and says nothing of
    // its strings and doubles.
    struct Kinds {
        int structId;
        std::map<EQY_DATA_TYPE, int> counts;
    };
    // Rows that list every kind add up to the record's field count: for 545, 12 + 1 + 4 + 10 + 19
    // + 1 + 2 = 49. Maps count as DT_OBJECT, which is why 617 shows one object next to its two
    // doubles.
    const std::vector<Kinds> cases = {
        {545, {{DT_STRING, 12}, {DT_INT, 1}, {DT_ENUM, 4}, {DT_INT64, 10}, {DT_DOUBLE, 19}, {DT_BOOL, 1}, {DT_OBJECT, 2}}},
        {544, {{DT_ENUM, 8}, {DT_INT, 3}, {DT_OBJECT, 2}, {DT_INT64, 0}, {DT_BOOL, 0}}},
        {547, {{DT_INT64, 14}, {DT_INT, 2}, {DT_BOOL, 1}, {DT_ENUM, 4}, {DT_STRING, 8}, {DT_OBJECT, 1}, {DT_DOUBLE, 20}}},
        {546, {{DT_STRING, 4}, {DT_OBJECT, 1}, {DT_INT, 3}, {DT_DOUBLE, 3}, {DT_ENUM, 3}}},
        {602, {{DT_STRING, 10}, {DT_INT, 3}, {DT_ENUM, 2}, {DT_BOOL, 1}, {DT_OBJECT, 1}, {DT_DOUBLE, 5}}},
        {596, {{DT_STRING, 6}, {DT_OBJECT, 3}, {DT_INT64, 1}, {DT_INT, 2}, {DT_ENUM, 2}}},
        {598, {{DT_STRING, 5}, {DT_ENUM, 2}, {DT_INT, 1}, {DT_DOUBLE, 1}, {DT_BOOL, 1}, {DT_OBJECT, 1}}},
        {624, {{DT_STRING, 4}, {DT_ENUM, 2}, {DT_INT, 1}, {DT_DOUBLE, 1}, {DT_OBJECT, 1}}},
        {664, {{DT_OBJECT, 2}, {DT_STRING, 3}, {DT_INT, 2}, {DT_DOUBLE, 3}}},
        {632, {{DT_OBJECT, 1}, {DT_STRING, 4}, {DT_INT, 4}}},
        {661, {{DT_STRING, 4}, {DT_INT64, 4}}},
        {703, {{DT_STRING, 3}, {DT_DOUBLE, 2}}},
        {606, {{DT_OBJECT, 1}, {DT_STRING, 4}, {DT_DOUBLE, 1}, {DT_INT, 2}}},
        {616, {{DT_STRING, 2}, {DT_INT, 4}, {DT_BOOL, 1}, {DT_ENUM, 0}}},
        {617, {{DT_OBJECT, 1}, {DT_DOUBLE, 2}}},
        {636, {{DT_STRING, 2}, {DT_DOUBLE, 8}, {DT_BOOL, 0}}},
        {697, {{DT_OBJECT, 1}}},
        {630, {{DT_STRING, 2}, {DT_DOUBLE, 2}, {DT_INT, 1}}},
        {640, {{DT_OBJECT, 1}, {DT_STRING, 4}, {DT_INT, 2}, {DT_DOUBLE, 4}}},
        {641, {{DT_OBJECT, 1}, {DT_DOUBLE, 1}, {DT_STRING, 4}, {DT_INT, 1}, {DT_ENUM, 1}}},
        {642, {{DT_STRING, 1}, {DT_ENUM, 1}, {DT_DOUBLE, 1}}},
        {643, {{DT_OBJECT, 2}}},
    };
    for (const Kinds& k : cases) {
        SCOPED_TRACE(k.structId);
        std::map<EQY_DATA_TYPE, int> seen;
        // The map starts empty and operator[] creates a missing count as 0, so the increment needs
        // no setup.
        for (const FieldDes& f : registered(k.structId).m_vFields) ++seen[f.m_eType];
        // operator[] also yields 0 for a kind the record does not have. An expected 0 then passes,
        // and an expected kind that is missing fails as a wrong count instead of throwing.
        for (const auto& want : k.counts) EXPECT_EQ(want.second, seen[want.first]) << "type code " << want.first;
    }
}

// ---------------------------------------------------------------------------
// Keys: getKey, genKey of the same values and toStream agree on each text.

TEST_F(PositionsTest, DefaultRecordKeys) {
    // A null account contributes an empty text. The key then begins with the separator that would
    // have followed the account's own key.
    const CAccountInfoPtr none;
    // Underscores counted by length: four are one separator, twelve are three and sixteen are
    // four, each run standing for empty parts side by side.
    const std::string u4 = "____", u12 = u4 + u4 + u4, u16 = u12 + u4;
    // Each row holds a label, a maker for the default record, the genKey call with those defaults
    // spelled out, and the expected text. Position detail as an example: account, exchange and
    // instrument are empty, giving three separators before 49; one separator leads to 48; open
    // date, trade id and expiry date are empty, giving four separators before the last 48.
    record_checks::expectKeys({
        {"position detail: twelve underscores, 49, four, 48, sixteen, 48", [] { return IDataPtr(new CPositionDetail); },
         [&] { return CPositionDetail::genKey(none, "", "", EHedge_Flag_Type(49), EEntrustBS(48), "", "", "", ESideFlag(48)); },
         u12 + "49" + u4 + "48" + u16 + "48"},
        {"deal detail: six separators, then 48", [] { return IDataPtr(new CDealDetail); },
         [&] { return CDealDetail::genKey(none, "", "", "", "", "", EEntrustBS(48)); }, u12 + u12 + "48"},
        {"position statics: three separators, 48, 49, 1, two separators, 48", [] { return IDataPtr(new CPositionStatics); },
         [&] { return CPositionStatics::genKey(none, "", "", EEntrustBS(48), EHedge_Flag_Type(49), true, "", ESideFlag(48)); },
         u12 + "48" + S + "49" + S + "1" + S + S + "48"},
        {"deal statics: three separators, 48, -1, 49", [] { return IDataPtr(new CDealStatics); },
         [&] { return CDealStatics::genKey(none, "", "", EEntrustBS(48), EOffset_Flag_Type(-1), EHedge_Flag_Type(49)); },
         u12 + "48" + S + "-1" + S + "49"},
        {"combined leg: three separators, then 0", [] { return IDataPtr(new CCombinePositionDetail); },
         [&] { return CCombinePositionDetail::genKey(none, "", "", 0); }, u12 + "0"},
        {"close request: separator, -1, four separators, 49", [] { return IDataPtr(new CClosePositionRequest); },
         [&] { return CClosePositionRequest::genKey(none, EOperationType(-1), "", "", "", 49); },
         S + "-1" + u16 + "49"},
        {"hedge position: three separators, 48, separator, 49", [] { return IDataPtr(new CHedgePosition); },
         [&] { return CHedgePosition::genKey(none, "", "", EEntrustBS(48), EHedge_Flag_Type(49)); },
         u12 + "48" + S + "49"},
        {"position delta: three separators, 49, separator, -1", [] { return IDataPtr(new CPositionDelta); },
         [&] { return CPositionDelta::genKey(none, "", "", EHedge_Flag_Type(49), EOperationType(-1)); },
         u12 + "49" + S + "-1"},
        {"frozen data: three separators", [] { return IDataPtr(new CFrozenData); },
         [&] { return CFrozenData::genKey(none, "", "", ""); }, u12},
        {"locked position: two separators", [] { return IDataPtr(new CLockPosition); },
         [&] { return CLockPosition::genKey(none, "", ""); }, u4 + u4},
        {"trade table: one separator", [] { return IDataPtr(new CPositionTradeTable); },
         [] { return CPositionTradeTable::genKey("", ""); }, S},
        {"stop prices: empty", [] { return IDataPtr(new CPositionStopLossAndProfit); },
         [] { return CPositionStopLossAndProfit::genKey(""); }, ""},
        {"clearing detail: the largest double in six digits, two INT_MAX", [] { return IDataPtr(new CClearDetail); },
         [&] { return CClearDetail::genKey(none, DMAX, INT_MAX, INT_MAX); },
         S + "1.79769e+308" + S + "2147483647" + S + "2147483647"},
        {"cost detail: one separator", [] { return IDataPtr(new CCostDetail); },
         [] { return CCostDetail::genKey("", ""); }, S},
        {"combined settlement: separator, INT_MAX", [] { return IDataPtr(new CCombinedSettlementDetail); },
         [&] { return CCombinedSettlementDetail::genKey(none, INT_MAX); }, S + "2147483647"},
        {"unsettled detail: one separator", [] { return IDataPtr(new CUnsettledDetail); },
         [&] { return CUnsettledDetail::genKey(none, ""); }, S},
        {"settlement rate: separator, -1", [] { return IDataPtr(new CSettlementRateInfo); },
         [] { return CSettlementRateInfo::genKey("", EOffset_Flag_Type(-1)); }, S + "-1"},
        {"settlement rate config, both pointers null: one separator", [] { return IDataPtr(new CSettlementRateInfoConfig); },
         [&] { return CSettlementRateInfoConfig::genKey(none, CSettlementRateInfoPtr()); }, S},
    });
}

// Same check with real values, so that swapped or dropped parts become visible. Each maker returns
// a raw new record wrapped in an IDataPtr, which owns it from then on. Several rows also set a
// member outside the key, and the expected text must not show it.
TEST_F(PositionsTest, FilledRecordsKeyByTheirAccountAndKeyFields) {
    record_checks::expectKeys({
        {"position detail",
         [] {
             CPositionDetail* p = new CPositionDetail;
             p->m_accountInfo = makeAccount();
             p->m_strExchangeID = "SHFE";
             p->m_strInstrumentID = "cu2405";
             // Enum parts appear in the key as decimal numbers. The values 51, 49 and 50 differ
             // from the defaults 49, 48 and 48, so a part taken from the default instead of the
             // member would be noticed.
             p->m_nHedgeFlag = EHedge_Flag_Type(51);
             p->m_nDirection = EEntrustBS(49);
             p->m_strOpenDate = "20240102";
             p->m_strTradeID = "T77";
             p->m_strExpireDate = "20240515";
             p->m_eSideFlag = ESideFlag(50);
             p->m_qyTag.reset(new CQyOrderTag);  // not part of the key
             return IDataPtr(p);
         },
         [] {
             return CPositionDetail::genKey(makeAccount(), "SHFE", "cu2405", EHedge_Flag_Type(51), EEntrustBS(49),
                                            "20240102", "T77", "20240515", ESideFlag(50));
         },
         ACCOUNT_KEY + S + "SHFE" + S + "cu2405" + S + "51" + S + "49" + S + "20240102" + S + "T77" + S + "20240515" +
             S + "50"},
        {"deal detail",
         [] {
             CDealDetail* d = new CDealDetail;
             d->m_accountInfo = makeAccount();
             d->m_strExchangeID = "SSE";
             d->m_strInstrumentID = "600000";
             d->m_strTradeID = "D1";
             d->m_strOrderRef = "R2";
             d->m_strOrderSysID = "S3";
             d->m_nDirection = EEntrustBS(49);
             // The offset flag is set but is not an argument of genKey. A deal key ends with the
             // direction, here 49.
             d->m_nOffsetFlag = EOffset_Flag_Type(48);
             return IDataPtr(d);
         },
         [] { return CDealDetail::genKey(makeAccount(), "SSE", "600000", "D1", "R2", "S3", EEntrustBS(49)); },
         ACCOUNT_KEY + S + "SSE" + S + "600000" + S + "D1" + S + "R2" + S + "S3" + S + "49"},
        {"position statics of an older position",
         [] {
             CPositionStatics* p = new CPositionStatics;
             p->m_accountInfo = makeAccount();
             p->m_strExchangeID = "SZSE";
             p->m_strInstrumentID = "000001";
             // The default is true, written as 1. False is written as 0, not as an empty part. The
             // expiry date stays empty in this row, so two separators stand side by side before
             // the final side flag.
             p->m_bIsToday = false;
             p->m_eQyHedgeType = EQyHedgeType(3);  // not part of the key
             return IDataPtr(p);
         },
         [] {
             return CPositionStatics::genKey(makeAccount(), "SZSE", "000001", EEntrustBS(48), EHedge_Flag_Type(49),
                                             false, "", ESideFlag(48));
         },
         ACCOUNT_KEY + S + "SZSE" + S + "000001" + S + "48" + S + "49" + S + "0" + S + S + "48"},
        {"combined leg 2",
         [] {
             CCombinePositionDetail* c = new CCombinePositionDetail;
             c->m_accountInfo = makeAccount();
             c->m_strExchangeID = "DCE";
             c->m_strComTradeID = "C9";
             // The leg number closes the key and keeps the legs of one combined trade apart, since
             // the exchange and the trade id are the same for them.
             c->m_nLegID = 2;
             return IDataPtr(c);
         },
         [] { return CCombinePositionDetail::genKey(makeAccount(), "DCE", "C9", 2); },
         ACCOUNT_KEY + S + "DCE" + S + "C9" + S + "2"},
        {"close request with a plain-int hedge flag",
         [] {
             CClosePositionRequest* r = new CClosePositionRequest;
             r->m_account = makeAccount();
             // In this record the operation type comes directly after the account, ahead of
             // exchange, instrument and product.
             r->m_operationType = EOperationType(3);
             r->m_strExchangeId = "CFFEX";
             r->m_strInstrumentId = "IF2406";
             r->m_strProductId = "IF";
             r->m_nHedgeFlag = 51;
             r->m_price.reset(new CPriceData);  // not part of the key
             return IDataPtr(r);
         },
         [] { return CClosePositionRequest::genKey(makeAccount(), EOperationType(3), "CFFEX", "IF2406", "IF", 51); },
         ACCOUNT_KEY + S + "3" + S + "CFFEX" + S + "IF2406" + S + "IF" + S + "51"},
        {"trade table",
         [] {
             CPositionTradeTable* t = new CPositionTradeTable;
             t->m_strKey = "idx";
             t->m_strExchangeID = "SH";
             // The entrust number is outside the key. Rows with the same m_strKey and exchange
             // therefore share one key whatever their entrust number is.
             t->m_strEntrustNo = "E1";
             return IDataPtr(t);
         },
         [] { return CPositionTradeTable::genKey("idx", "SH"); }, "idx" + S + "SH"},
        {"stop prices: the position key unchanged",
         [] {
             CPositionStopLossAndProfit* p = new CPositionStopLossAndProfit;
             // This key part already contains separators. genKey returns its argument as it is, so
             // the text is neither escaped nor split.
             p->m_strPositionKey = ACCOUNT_KEY + S + "SH";
             // Set to show that the account key is not added a second time; only m_strPositionKey
             // counts.
             p->m_strAccountKey = ACCOUNT_KEY;
             return IDataPtr(p);
         },
         [] { return CPositionStopLossAndProfit::genKey(ACCOUNT_KEY + S + "SH"); }, ACCOUNT_KEY + S + "SH"},
        {"cost detail: market and code only",
         [] {
             CCostDetail* c = new CCostDetail;
             c->m_strMarket = "SZ";
             c->m_strCode = "000002";
             return IDataPtr(c);
         },
         [] { return CCostDetail::genKey("SZ", "000002"); }, "SZ" + S + "000002"},
        {"unsettled detail with a null account",
         [] {
             CUnsettledDetail* u = new CUnsettledDetail;
             // Without an account the key still starts with the separator, so an order id alone
             // cannot be mistaken for an account part.
             u->m_strOrderId = "O5";
             return IDataPtr(u);
         },
         [] { return CUnsettledDetail::genKey(CAccountInfoPtr(), "O5"); }, S + "O5"},
        {"combined settlement",
         [] {
             CCombinedSettlementDetail* c = new CCombinedSettlementDetail;
             c->m_accountInfo = makeAccount();
             c->bizDate = 20240103;
             // One day off bizDate on purpose of the check: a key built from the wrong date would
             // end in 20240102 instead of 20240103.
             c->clearDate = 20240102;
             return IDataPtr(c);
         },
         [] { return CCombinedSettlementDetail::genKey(makeAccount(), 20240103); }, ACCOUNT_KEY + S + "20240103"},
        {"settlement rate with the character code 48 written as 48",
         [] {
             CSettlementRateInfo* r = new CSettlementRateInfo;
             r->tradeDate = "20240104";
             // The character constant and the number 48 are the same enum value. The key has to
             // contain the digits 48 and not the character 0.
             r->m_nOffsetFlag = EOffset_Flag_Type('0');
             return IDataPtr(r);
         },
         [] { return CSettlementRateInfo::genKey("20240104", EOffset_Flag_Type(48)); }, "20240104" + S + "48"},
    });
}

// The account's and the rate record's own keys stand in the configuration's key.
TEST_F(PositionsTest, SettlementRateConfigKeyHoldsTheRateRecordsKey) {
    // The lambdas below capture this pointer by value, so the rows share one rate record and none
    // of them may modify it.
    CSettlementRateInfoPtr rate(new CSettlementRateInfo);
    rate->tradeDate = "20240105";
    rate->m_nOffsetFlag = EOffset_Flag_Type(49);
    // The rate itself is not part of the rate record's key; only the trade date and the offset
    // flag appear in the expected texts.
    rate->setRate = 0.91;
    // The configuration's key is the account's key, a separator and the rate record's key. The
    // rate's key has a separator of its own, so the two pointers yield more than two visible
    // parts: account, then 20240105, then 49.
    record_checks::expectKeys({
        {"account only: ends with the separator",
         [] {
             CSettlementRateInfoConfig* c = new CSettlementRateInfoConfig;
             c->m_accountInfo = makeAccount();
             return IDataPtr(c);
         },
         [] { return CSettlementRateInfoConfig::genKey(makeAccount(), CSettlementRateInfoPtr()); }, ACCOUNT_KEY + S},
        {"rate only",
         [rate] {
             CSettlementRateInfoConfig* c = new CSettlementRateInfoConfig;
             c->m_settlementRateInfo = rate;
             return IDataPtr(c);
         },
         [rate] { return CSettlementRateInfoConfig::genKey(CAccountInfoPtr(), rate); }, S + "20240105" + S + "49"},
        {"both",
         [rate] {
             CSettlementRateInfoConfig* c = new CSettlementRateInfoConfig;
             c->m_accountInfo = makeAccount();
             c->m_settlementRateInfo = rate;
             return IDataPtr(c);
         },
         [rate] { return CSettlementRateInfoConfig::genKey(makeAccount(), rate); },
         ACCOUNT_KEY + S + "20240105" + S + "49"},
        {"default rate record",
         [] {
             CSettlementRateInfoConfig* c = new CSettlementRateInfoConfig;
             // A default rate differs from a null one. Its own key is an empty date, a separator
             // and -1, and with the empty account in front the result is two separators followed
             // by -1. A null rate would give a single separator.
             c->m_settlementRateInfo.reset(new CSettlementRateInfo);
             return IDataPtr(c);
         },
         [] { return CSettlementRateInfoConfig::genKey(CAccountInfoPtr(), CSettlementRateInfoPtr(new CSettlementRateInfo)); },
         S + S + "-1"},
    });
}

// The clearing detail's price part: a double as a stream writes it by default.
TEST_F(PositionsTest, ClearingDetailKeyWritesThePriceInSixSignificantDigits) {
    struct PriceCase {
        double price;
        const char* text;
    };
    // 1234.561 and 1234.5649 both become 1234.56, so clearings whose prices differ only past the
    // sixth digit share a key. 1234567 has seven digits before the point and switches to exponent
    // form, while 0.000123457 is still written in fixed form.
    const std::vector<PriceCase> cases = {
        {12.5, "12.5"},         {1234.561, "1234.56"}, {1234.5649, "1234.56"}, {0.000123456789, "0.000123457"},
        {1234567.0, "1.23457e+06"}, {-3.0, "-3"},        {0.0, "0"},
    };
    // One account serves both getKey and genKey, so within a case only the price can make the
    // texts differ.
    CAccountInfoPtr account = makeAccount();
    for (const PriceCase& c : cases) {
        SCOPED_TRACE(c.text);
        CClearDetail d;
        d.m_accountInfo = account;
        d.m_dPrice = c.price;
        d.m_nVolume = 300;
        // A negative type keeps its minus sign in the key; the part is written as a signed number.
        d.m_nType = -2;
        d.m_strExchangeID = "SH";  // not part of the key
        const std::string expected = ACCOUNT_KEY + S + c.text + S + "300" + S + "-2";
        EXPECT_EQ(expected, d.getKey());
        EXPECT_EQ(expected, CClearDetail::genKey(account, c.price, 300, -2));
    }
}

// One field at a time set off its default through a document: the key changes
// exactly when the field is one of the record's key parts.
TEST_F(PositionsTest, OnlyKeyFieldsChangeTheKey) {
    // Member names that must change the key, by struct id. An empty set marks a record without key
    // fields, where no field may change anything. A member added to a genKey has to be added here
    // as well.
    const std::map<int, std::set<std::string>> keyMembers = {
        {544, {"m_accountInfo", "m_strExchangeID", "m_strInstrumentID", "m_strTradeID", "m_strOrderRef",
               "m_strOrderSysID", "m_nDirection"}},
        {545, {"m_accountInfo", "m_strExchangeID", "m_strInstrumentID", "m_nHedgeFlag", "m_nDirection",
               "m_strOpenDate", "m_strTradeID", "m_strExpireDate", "m_eSideFlag"}},
        {546, {"m_accountInfo", "m_strExchangeID", "m_strInstrumentID", "m_nDirection", "m_nOffsetFlag",
               "m_nHedgeFlag"}},
        {547, {"m_accountInfo", "m_strExchangeID", "m_strInstrumentID", "m_nDirection", "m_nHedgeFlag", "m_bIsToday",
               "m_strExpireDate", "m_eSideFlag"}},
        {596, {"m_account", "m_operationType", "m_strExchangeId", "m_strInstrumentId", "m_strProductId",
               "m_nHedgeFlag"}},
        {598, {"m_accountInfo", "m_strExchangeID", "m_strInstrumentID", "m_nDirection", "m_nHedgeFlag"}},
        {602, {"m_accountInfo", "m_strExchangeID", "m_strComTradeID", "m_nLegID"}},
        {606, {"m_accountInfo", "m_dPrice", "m_nVolume", "m_nType"}},
        {616, {}},
        {617, {}},
        {624, {"m_accountInfo", "m_strExchangeID", "m_strInstrumentID", "m_nHedgeFlag", "m_eOperationType"}},
        {630, {"m_strMarket", "m_strCode"}},
        {632, {"m_accountInfo", "m_strExchangeID", "m_strInstrumentID"}},
        {636, {}},
        {640, {"m_accountInfo", "bizDate"}},
        {641, {"m_accountInfo", "m_strOrderId"}},
        {642, {"tradeDate", "m_nOffsetFlag"}},
        {643, {"m_accountInfo", "m_settlementRateInfo"}},
        {661, {"m_strKey", "m_strExchangeID"}},
        {664, {"m_accountInfo", "m_strExchangeID", "m_strInstrumentID", "m_strOrderSysID"}},
        {697, {}},
        {703, {"m_strPositionKey"}},
    };
    // Catches a record that was added to the group but not to this table. The loop below walks
    // only the table and would skip such a record silently.
    ASSERT_EQ(groupRecords().size(), keyMembers.size());
    for (const auto& record : keyMembers) {
        const StructDes& desc = registered(record.first);
        // The unchanged record serves as the reference for all fields of its type: its key is what
        // non-key fields must leave alone, and its booleans are read to find the opposite value.
        const IDataPtr defaults = TypeManager::instance()->create(record.first);
        const std::string defaultKey = defaults->getKey();
        // Counts the key members actually met among the descriptors. A misspelt name in the table
        // matches no field and would otherwise go unnoticed; the count at the end of the loop
        // exposes it.
        std::size_t keyFieldsSeen = 0;
        for (const FieldDes& f : desc.m_vFields) {
            SCOPED_TRACE(desc.m_strName + "::" + f.m_strName);
            bson::bob b;
            // The type element comes first so that parseBack creates the right class. The document
            // then holds just one more element, and the other fields keep their defaults.
            b.append(TYPE_ELEMENT, record.first);
            switch (f.m_eType) {
                // The values in this switch have to differ from the defaults. With a default value
                // a key field would leave the key as it was, and the inequality check would fail
                // for the wrong reason.
                case DT_STRING: b.append(f.m_strName, "x"); break;
                case DT_INT:
                case DT_ENUM: b.append(f.m_strName, 7); break;
                case DT_INT64: b.append(f.m_strName, 7LL); break;
                case DT_DOUBLE: b.append(f.m_strName, 7.5); break;
                // Some booleans default to true, m_bIsToday among them, so the value written is
                // the opposite of the default and not a fixed true.
                case DT_BOOL: b.appendBool(f.m_strName, !defaults->getBool(f.m_nFieldId)); break;
                case DT_OBJECT:
                    // Maps and record pointers are both DT_OBJECT but travel differently. A map
                    // needs an array of alternating keys and values, and a plain object would be
                    // ignored by its reader, so fillKind has to tell them apart.
                    if (fillKind(f).kind == FieldKind::Map) {
                        b.appendArray(f.m_strName, BSON_ARRAY("k" << 1.5));
                    } else {
                        // A default record as it travels: its type element alone.
                        b.append(f.m_strName, BSON(TYPE_ELEMENT << f.m_nPointeeId));
                    }
                    break;
                default: FAIL() << "unexpected field kind " << f.m_eType;
            }
            // b.obj() finishes the builder, so the document is complete only here. Parsing it
            // sends the value through the registered field reader rather than assigning the member
            // directly.
            IDataPtr changed = parseBack(b.obj());
            const bool isKey = record.second.count(f.m_strName) == 1;
            // Adds 1 for a key field and 0 for the rest, as bool converts to an integer.
            keyFieldsSeen += isKey;
            if (isKey) {
                EXPECT_NE(defaultKey, changed->getKey());
            } else {
                EXPECT_EQ(defaultKey, changed->getKey());
            }
        }
        EXPECT_EQ(record.second.size(), keyFieldsSeen) << "a key member is not a field of " << desc.m_strName;
    }
}

// Four records of the group have no key fields. Their genKey takes no arguments, and filled
// instances must return the empty text as well, so such a key cannot tell two records apart.
TEST_F(PositionsTest, KeylessRecordsHaveTheEmptyKey) {
    EXPECT_EQ("", ClearPositionAdjustItem::genKey());
    EXPECT_EQ("", ClearAdjustItem::genKey());
    EXPECT_EQ("", CExchangeRateInfo::genKey());
    EXPECT_EQ("", CExchangeRate::genKey());

    ClearAdjustItem adjust;
    adjust.m_vPosAdjust["a"].reset(new ClearPositionAdjustItem);
    adjust.m_dValue = 5.0;
    CExchangeRate rates;
    rates.m_mRate["USD"] = 7.1;
    CExchangeRateInfo info;
    info.moneyType = "HKD";
    ClearPositionAdjustItem item;
    item.m_strExchangeID = "SH";
    // Passes the addresses of local records, which keep ownership. Each has at least one member
    // off its default, so the empty key does not merely come from empty members.
    record_checks::expectEmptyKeys({&adjust, &rates, &info, &item});
    // No record of the group writes anything to the log stream.
    for (const GroupRecord& r : groupRecords()) {
        std::ostringstream log;
        TypeManager::instance()->create(r.structId)->toLogStream(log);
        EXPECT_EQ("", log.str()) << r.name;
    }
}

// ---------------------------------------------------------------------------
// 64-bit fields: every one defaults to 0 except the closable volume of the
// position statistics and the quantity of the close request.
TEST_F(PositionsTest, LongLongFieldsDefaultToZeroExceptTheTwoLargest) {
    // Keyed by field id. Fields that are not listed are expected to default to 0.
    const std::map<int, long long> largest = {{54717, LLMAX}, {59607, LLMAX}};
    int int64Fields = 0;
    for (const GroupRecord& r : groupRecords()) {
        const IDataPtr record = TypeManager::instance()->create(r.structId);
        // The named form writes fields that still hold their default too, so each 64-bit field can
        // be looked up by member name below.
        const bson::bo named = encodeNamed(*record);
        for (const FieldDes& f : registered(r.structId).m_vFields) {
            if (f.m_eType != DT_INT64) continue;
            SCOPED_TRACE(f.m_strName);
            ++int64Fields;
            auto it = largest.find(f.m_nFieldId);
            const long long expected = it == largest.end() ? 0 : it->second;
            EXPECT_EQ(expected, record->getInt64(f.m_nFieldId));
            const bson::BSONElement e = named.getField(f.m_strName);
            // Even a value of 0 has to travel as a 64-bit element. Written as Int32 it would still
            // compare equal in many readers, so the element type is checked separately from the
            // value.
            EXPECT_EQ(mongo::NumberLong, e.type());
            EXPECT_EQ(expected, e.Long());
        }
    }
    // Position detail, position statics, close request and trade table, 29 fields in all. The
    // total also proves that the loop met the fields; with none found, the checks inside it would
    // pass without testing anything.
    EXPECT_EQ(10 + 14 + 1 + 4, int64Fields);
}

// The compact form omits a field equal to its default. For these two fields the default is the
// largest 64-bit value, so 0 has to be written out, the reverse of the other 64-bit fields.
TEST_F(PositionsTest, LargestLongLongDefaultIsLeftOutCompactlyAndKeptWhole) {
    CPositionStatics statics;
    CClosePositionRequest request;
    // The one remaining element is the type element. If the largest value were not recognised as
    // the default, the count would be 2.
    EXPECT_EQ(1, encodeCompact(statics).nFields());
    EXPECT_EQ(1, encodeCompact(request).nFields());

    statics.m_nCanCloseVol = 0;
    request.m_nNum = 0;
    // Compact names count from 0 while the ids count from 1: field 54717 is written as "16", and
    // 59607 further down as "6".
    EXPECT_EQ(mongo::NumberLong, encodeCompact(statics).getField("16").type());
    EXPECT_EQ(0, encodeCompact(statics).getField("16").Long());
    EXPECT_EQ(0, encodeCompact(request).getField("6").Long());

    // The values are picked for their failure modes: one below the maximum would be rounded by a
    // detour through double, plus and minus five thousand million do not fit into 32 bits, and
    // LLONG_MIN is the lower limit of the type.
    for (long long value : {LLMAX - 1, 5000000000LL, -5000000000LL, LLONG_MIN}) {
        SCOPED_TRACE(value);
        statics.m_nCanCloseVol = value;
        request.m_nNum = value;
        for (bool compact : {false, true}) {
            auto s = parsedAs<CPositionStatics>(compact ? encodeCompact(statics) : encodeNamed(statics));
            auto q = parsedAs<CClosePositionRequest>(compact ? encodeCompact(request) : encodeNamed(request));
            EXPECT_EQ(value, s->m_nCanCloseVol);
            EXPECT_EQ(value, q->m_nNum);
        }
    }
}

// ---------------------------------------------------------------------------
// Conversions of the field readers on the fields where they matter most.
struct ReadCase {
    const char* label;
    int structId;
    bson::bo document;                       // read into a record already holding `before`
    bson::bo before;                         // member-name document applied first (may be empty)
    // Receives the record through its base class and reads the field by id, so one table can hold
    // records of different classes.
    std::function<void(const IData&)> check;
};

// Numeric readers convert any number and turn a String into 0, even when the field held a value
// before. Bool readers take Int32 1 and Double 1.0 as false, and text readers keep the old text
// when the element is not a String. A missing element changes nothing in any of the cases.
TEST_F(PositionsTest, ReadersConvertElementsByFieldKind) {
    // Worked numbers for the narrowing rows: 2^32 + 5 has 5 in its low 32 bits, and 2^33 - 1 has
    // all low 32 bits set, which is -1 as a signed int. Doubles lose their fraction toward zero,
    // so 49.9 gives 49 and -7.9 gives -7.
    const std::vector<ReadCase> cases = {
        {"bool from Int32 1 is false", 545, BSON("m_bIsToday" << 1), bson::bo(),
         [](const IData& d) { EXPECT_FALSE(d.getBool(CPositionDetail::ITEM_m_bIsToday)); }},
        {"bool left true without its element", 602, BSON("m_nLegID" << 3), bson::bo(),
         [](const IData& d) { EXPECT_TRUE(d.getBool(CCombinePositionDetail::ITEM_m_bIsToday)); }},
        {"bool from Double is false", 598, BSON("m_bIsToday" << 1.0), bson::bo(),
         [](const IData& d) { EXPECT_FALSE(d.getBool(CHedgePosition::ITEM_m_bIsToday)); }},
        {"64-bit volume from Int32 -5 is sign-extended", 545, BSON("m_dStructFundVol" << -5), bson::bo(),
         [](const IData& d) { EXPECT_EQ(-5, d.getInt64(CPositionDetail::ITEM_m_dStructFundVol)); }},
        {"64-bit volume from Double 2.9 is truncated", 545, BSON("m_dStructFundVol" << 2.9), bson::bo(),
         [](const IData& d) { EXPECT_EQ(2, d.getInt64(CPositionDetail::ITEM_m_dStructFundVol)); }},
        {"64-bit volume from a String is 0", 547, BSON("m_nPosition" << "12"), BSON("m_nPosition" << 40LL),
         [](const IData& d) { EXPECT_EQ(0, d.getInt64(CPositionStatics::ITEM_m_nPosition)); }},
        {"64-bit volume unchanged without its element", 661, BSON("m_strKey" << "k"),
         BSON("m_nBuyVolume" << 9000000000LL),
         [](const IData& d) { EXPECT_EQ(9000000000LL, d.getInt64(CPositionTradeTable::ITEM_m_nBuyVolume)); }},
        {"side flag from Double 3.7 is 3", 545, BSON("m_eSideFlag" << 3.7), bson::bo(),
         [](const IData& d) { EXPECT_EQ(3, d.getInt(CPositionDetail::ITEM_m_eSideFlag)); }},
        {"int from Int64 keeps the low 32 bits", 545, BSON("m_nLegId" << ((1LL << 32) + 5)), bson::bo(),
         [](const IData& d) { EXPECT_EQ(5, d.getInt(CPositionDetail::ITEM_m_nLegId)); }},
        {"32-bit open count from Int64 keeps the low 32 bits", 547, BSON("m_nOpenTimes" << ((1LL << 33) - 1)),
         bson::bo(), [](const IData& d) { EXPECT_EQ(-1, d.getInt(CPositionStatics::ITEM_m_nOpenTimes)); }},
        {"direction from a String is 0", 544, BSON("m_nDirection" << "49"), bson::bo(),
         [](const IData& d) { EXPECT_EQ(0, d.getInt(CDealDetail::ITEM_m_nDirection)); }},
        {"price from Int32 is converted", 544, BSON("m_dPrice" << 12), bson::bo(),
         [](const IData& d) { EXPECT_EQ(12.0, d.getDouble(CDealDetail::ITEM_m_dPrice)); }},
        {"cost from a String is 0.0", 630, BSON("m_dTotalCost" << "1.5"), bson::bo(),
         [](const IData& d) { EXPECT_EQ(0.0, d.getDouble(CCostDetail::ITEM_m_dTotalCost)); }},
        {"price from Int64 is converted", 703, BSON("m_dStopLossPrice" << 7000000000LL), bson::bo(),
         [](const IData& d) { EXPECT_EQ(7e9, d.getDouble(CPositionStopLossAndProfit::ITEM_m_dStopLossPrice)); }},
        {"text from Int32 keeps its previous text", 640, BSON("moneyType" << 5), BSON("moneyType" << "HKD"),
         [](const IData& d) { EXPECT_EQ("HKD", d.getString(CCombinedSettlementDetail::ITEM_moneyType)); }},
        {"offset flag from Double is truncated", 641, BSON("m_nOffsetFlag" << 49.9), bson::bo(),
         [](const IData& d) { EXPECT_EQ(49, d.getInt(CUnsettledDetail::ITEM_m_nOffsetFlag)); }},
        {"offset flag unchanged without its element", 641, BSON("m_strOrderId" << "o"), BSON("m_nOffsetFlag" << 50),
         [](const IData& d) { EXPECT_EQ(50, d.getInt(CUnsettledDetail::ITEM_m_nOffsetFlag)); }},
        {"position delta from Double is truncated toward zero", 624, BSON("m_nPositionDelta" << -7.9), bson::bo(),
         [](const IData& d) { EXPECT_EQ(-7, d.getInt(CPositionDelta::ITEM_m_nPositionDelta)); }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        IDataPtr record = TypeManager::instance()->create(c.structId);
        // The starting value separates a field that was reset from one that was left alone. For
        // the String case, m_nPosition holds 40 first; reading 0 afterwards shows an overwrite,
        // which a fresh record with default 0 could not show.
        if (!c.before.isEmpty()) record->bsonValueFromObj(c.before);
        // Reads into the same record without resetting it, so fields that the second document does
        // not name keep what the first one gave them.
        record->bsonValueFromObj(c.document);
        c.check(*record);
    }
}

// ---------------------------------------------------------------------------
// Records carried through pointers.

CPriceDataPtr makePrice() {
    CPriceDataPtr price(new CPriceData);
    price->m_strExchangeID = "CFFEX";
    price->m_strInstrumentID = "IF2406";
    price->m_dLastPrice = 3512.4;
    return price;
}

// ReadingANestedRecordReplacesThePointerWithAFreshRecord relies on these two values as well: 3 and
// 0.25 are what the old settings object must still hold after the pointer has been replaced.
COrderSettingPtr makeSetting() {
    COrderSettingPtr setting(new COrderSetting);
    setting->m_nMaxOrderCount = 3;
    setting->m_dVolumeRate = 0.25;
    return setting;
}

// Sends a request with three nested records through both encodings. The nested objects have to
// come back as their own classes, with their values, in new objects, and the request's key must be
// unchanged.
TEST_F(PositionsTest, CloseRequestCarriesItsAccountSnapshotAndSettings) {
    CClosePositionRequest request;
    request.m_account = makeAccount();
    request.m_price = makePrice();
    request.m_pOrderSetting = makeSetting();
    request.m_strDealId = "D42";
    // Beyond 32 bits, so a narrowing anywhere between encoder and reader would change it.
    request.m_nNum = 6000000000LL;

    const bson::bo compact = encodeCompact(request);
    // The nested records travel in the compact form too: ordinal names inside.
    const bson::bo nestedPrice = compact.getObjectField("1");
    // The loop that follows would pass on an empty object without checking anything, so the object
    // has to hold something first.
    EXPECT_FALSE(nestedPrice.isEmpty());
    for (const std::string& name : elementNames(nestedPrice)) {
        // The type element keeps its fixed name in the compact form and is exempt from the
        // digits-only rule.
        if (name != TYPE_ELEMENT) {
            EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789")) << name;
        }
    }
    // eoo() is true for a missing element. In the named form the snapshot has to use member names
    // inside as well.
    EXPECT_FALSE(encodeNamed(request).getObjectField("m_price").getField("m_strInstrumentID").eoo());

    for (bool useCompact : {false, true}) {
        SCOPED_TRACE(useCompact ? "compact" : "named");
        auto back = parsedAs<CClosePositionRequest>(useCompact ? compact : encodeNamed(request));
        // Stops the test before the pointers are dereferenced below if one of them was not
        // restored.
        ASSERT_TRUE(back->m_account && back->m_price && back->m_pOrderSetting);
        // The pointers differ although the contents agree, because parsing builds a new price
        // record.
        EXPECT_NE(request.m_price, back->m_price);
        EXPECT_EQ(548, back->m_price->getStructDes().m_nStructId);
        EXPECT_EQ(534, back->m_pOrderSetting->getStructDes().m_nStructId);
        EXPECT_EQ("IF2406", back->m_price->m_strInstrumentID);
        EXPECT_EQ(3512.4, back->m_price->m_dLastPrice);
        // makePrice leaves the open price alone, so the compact document omits it. The new price
        // record has to supply the default by itself.
        EXPECT_EQ(DMAX, back->m_price->m_dOpenPrice);
        EXPECT_EQ(3, back->m_pOrderSetting->m_nMaxOrderCount);
        EXPECT_EQ(0.25, back->m_pOrderSetting->m_dVolumeRate);
        EXPECT_EQ("88001234", back->m_account->m_strAccountID);
        EXPECT_EQ(6000000000LL, back->m_nNum);
        EXPECT_EQ(request.getKey(), back->getKey());
    }
}

// Reading an Object into a record pointer swaps in a new record and does not write into the old
// one. This matters because copies share nested records: an in-place write would also change the
// copies.
TEST_F(PositionsTest, ReadingANestedRecordReplacesThePointerWithAFreshRecord) {
    CClosePositionRequest request;
    request.m_pOrderSetting = makeSetting();
    request.m_price = makePrice();
    CClosePositionRequest copy(request);
    EXPECT_EQ(request.m_pOrderSetting, copy.m_pOrderSetting);
    // Remembers the old settings object before the read replaces the pointer, for the identity
    // checks below.
    const COrderSettingPtr shared = request.m_pOrderSetting;

    // An Object gives a new settings record; members it does not name take the
    // record's defaults, not the old object's values.
    request.bsonValueFromObj(BSON("m_pOrderSetting" << BSON("m_dVolumeRate" << 0.5)));
    ASSERT_TRUE(request.m_pOrderSetting);
    EXPECT_NE(shared, request.m_pOrderSetting);
    EXPECT_EQ(0.5, request.m_pOrderSetting->m_dVolumeRate);
    // The document names only the rate, so the count comes from a new COrderSetting and not from
    // the 3 in the object that was replaced.
    EXPECT_EQ(COrderSetting().m_nMaxOrderCount, request.m_pOrderSetting->m_nMaxOrderCount);
    // The copy still points to the old object, and that object still has its old values.
    EXPECT_EQ(shared, copy.m_pOrderSetting);
    EXPECT_EQ(3, copy.m_pOrderSetting->m_nMaxOrderCount);
    EXPECT_EQ(0.25, copy.m_pOrderSetting->m_dVolumeRate);

    // Elements of other types leave the pointers as they were.
    const CPriceDataPtr price = request.m_price;
    const COrderSettingPtr setting = request.m_pOrderSetting;
    // An Array and a String, neither of them an Object. The pointers must be neither cleared nor
    // replaced, otherwise a malformed element would wipe a nested record.
    request.bsonValueFromObj(BSON("m_price" << BSON_ARRAY(1 << 2) << "m_pOrderSetting" << "text"));
    EXPECT_EQ(price, request.m_price);
    EXPECT_EQ(setting, request.m_pOrderSetting);

    CFrozenData frozen;
    CETFComponentStockInfoPtr component(new CETFComponentStockInfo);
    frozen.m_componentStockInfo = component;
    frozen.bsonValueFromObj(BSON("m_componentStockInfo" << "text"));
    EXPECT_EQ(component, frozen.m_componentStockInfo);

    CSettlementRateInfoConfig config;
    CSettlementRateInfoPtr rate(new CSettlementRateInfo);
    config.m_settlementRateInfo = rate;
    // The same rule for an Int32 element. The Object in the next read then does replace the
    // pointer, which shows that the reader itself works for this field.
    config.bsonValueFromObj(BSON("m_settlementRateInfo" << 5));
    EXPECT_EQ(rate, config.m_settlementRateInfo);
    config.bsonValueFromObj(BSON("m_settlementRateInfo" << BSON("setRate" << 0.5)));
    EXPECT_NE(rate, config.m_settlementRateInfo);
    // The old rate record keeps its default; the 0.5 went into the new one.
    EXPECT_EQ(DMAX, rate->setRate);
}

// Checks the round trip of both nested records and then the sharing between a record and its copy.
// Parsing creates new account and tag objects, while copying keeps the same ones, and operator==
// turns out false in the first case and true in the second.
TEST_F(PositionsTest, PositionDetailCarriesItsAccountAndOrderTag) {
    CPositionDetailPtr detail(new CPositionDetail);
    detail->m_accountInfo = makeAccount();
    detail->m_qyTag.reset(new CQyOrderTag);
    detail->m_qyTag->m_strUser = "trader";
    detail->m_nVolume = 12000000000LL;
    detail->m_eFutureTradeType = EFutureTradeType(50);

    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        auto back = parsedAs<CPositionDetail>(compact ? encodeCompact(*detail) : encodeNamed(*detail));
        ASSERT_TRUE(back->m_qyTag && back->m_accountInfo);
        EXPECT_EQ(538, back->m_qyTag->getStructDes().m_nStructId);
        EXPECT_EQ("trader", back->m_qyTag->m_strUser);
        // Comparing the account's key covers its six key members at once.
        EXPECT_EQ(ACCOUNT_KEY, back->m_accountInfo->getKey());
        EXPECT_EQ(12000000000LL, back->m_nVolume);
        EXPECT_EQ(50, back->m_eFutureTradeType);
        // Pointers compare by identity: equal contents in other objects differ.
        EXPECT_FALSE(*back == *detail);
        EXPECT_EQ(detail->getKey(), back->getKey());
    }

    // A copy shares the account and the tag with its source.
    IDataPtr copy = detail->copy();
    // copy() returns the base pointer, so the cast also confirms that the copy has the same class
    // as its source.
    auto sameClass = boost::dynamic_pointer_cast<CPositionDetail>(copy);
    ASSERT_TRUE(sameClass);
    EXPECT_EQ(detail->m_accountInfo, sameClass->m_accountInfo);
    EXPECT_EQ(detail->m_qyTag, sameClass->m_qyTag);
    EXPECT_TRUE(*sameClass == *detail);
    // The copy is shallow: an edit through the source's account shows in the copy. Code that wants
    // to change the account of one record alone has to give that record an account object of its
    // own first.
    detail->m_accountInfo->m_strAccountID = "changed";
    EXPECT_EQ("changed", sameClass->m_accountInfo->m_strAccountID);
}

// Besides the nested record, the matching keys cover the account and the order id, since both are
// parts of the frozen data's key.
TEST_F(PositionsTest, FrozenDataCarriesItsComponentStock) {
    CFrozenData frozen;
    frozen.m_accountInfo = makeAccount();
    frozen.m_componentStockInfo.reset(new CETFComponentStockInfo);
    frozen.m_componentStockInfo->m_exchangeID = "SH";
    frozen.m_strOrderSysID = "S1";
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        auto back = parsedAs<CFrozenData>(compact ? encodeCompact(frozen) : encodeNamed(frozen));
        ASSERT_TRUE(back->m_componentStockInfo);
        EXPECT_EQ(663, back->m_componentStockInfo->getStructDes().m_nStructId);
        EXPECT_EQ("SH", back->m_componentStockInfo->m_exchangeID);
        EXPECT_EQ(frozen.getKey(), back->getKey());
    }
}

// Separates the three states of the rate pointer, null, default and filled, and checks how each is
// written. Inside the nested record the compact names start again at "0" for its own fields.
TEST_F(PositionsTest, SettlementRateConfigNestsItsRateRecord) {
    CSettlementRateInfoConfig config;
    // A null rate record is written only when every field is requested, as an
    // empty document; a default one always, since pointers compare by identity.
    EXPECT_EQ(1, encodeCompact(config).nFields());
    // The second argument asks for every field. Only then does the null pointer appear, as an
    // object without even a type element.
    EXPECT_TRUE(encodeCompact(config, true).getObjectField("1").isEmpty());
    config.m_settlementRateInfo.reset(new CSettlementRateInfo);
    // The pointer is no longer null and so differs from the configuration's default, even though
    // the rate record it points to holds nothing but defaults.
    EXPECT_FALSE(encodeCompact(config).getField("1").eoo());

    config.m_accountInfo = makeAccount();
    config.m_settlementRateInfo->tradeDate = "20240105";
    config.m_settlementRateInfo->m_nOffsetFlag = EOffset_Flag_Type(48);
    // Zero is a real rate here. The default is the largest double, so 0.0 has to be written and
    // read back.
    config.m_settlementRateInfo->setRate = 0.0;

    // getObjectField returns a view into the encoded document, which is a temporary that dies at
    // the end of this statement. getOwned copies the bytes, and without it the checks below would
    // read freed memory.
    const bson::bo nested = encodeCompact(config).getObjectField("1").getOwned();
    EXPECT_EQ("20240105", std::string(nested.getStringField("0")));
    EXPECT_EQ(48, nested.getField("1").Int());
    EXPECT_EQ(0.0, nested.getField("2").Double());
    const bson::bo named = encodeNamed(config).getObjectField("m_settlementRateInfo").getOwned();
    EXPECT_EQ("20240105", std::string(named.getStringField("tradeDate")));

    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        auto back = parsedAs<CSettlementRateInfoConfig>(compact ? encodeCompact(config) : encodeNamed(config));
        ASSERT_TRUE(back->m_settlementRateInfo);
        EXPECT_NE(config.m_settlementRateInfo, back->m_settlementRateInfo);
        EXPECT_EQ(642, back->m_settlementRateInfo->getStructDes().m_nStructId);
        EXPECT_EQ(0.0, back->m_settlementRateInfo->setRate);
        EXPECT_EQ(ACCOUNT_KEY + S + "20240105" + S + "48", back->getKey());
    }

}

// A null account or rate record written by name is an empty document, an
// object: read back into a default record it gives a new default record.
TEST_F(PositionsTest, NullAccountsAndRateRecordsReadBackByNameAsDefaultRecords) {
    // Takes the member pointer and its name, so the helper can set up the record and find the
    // element for any class. The null state does not survive the named form: after reading, the
    // pointer is set.
    record_checks::expectNullPointerReadsBackAsDefault(&CCombinedSettlementDetail::m_accountInfo, "m_accountInfo");
    record_checks::expectNullPointerReadsBackAsDefault(&CUnsettledDetail::m_accountInfo, "m_accountInfo");
    record_checks::expectNullPointerReadsBackAsDefault(&CSettlementRateInfoConfig::m_accountInfo, "m_accountInfo");
    record_checks::expectNullPointerReadsBackAsDefault(&CSettlementRateInfoConfig::m_settlementRateInfo,
                                                       "m_settlementRateInfo");
    // The configuration's key is then made of a default account and a default rate.
    CSettlementRateInfoConfig read;
    // The source has two null pointers and would have a key of one separator. After the trip by
    // name, the key is that of a default account and a default rate, so this read changes the key.
    read.bsonValueFromObj(encodeNamed(CSettlementRateInfoConfig()));
    ASSERT_TRUE(read.m_accountInfo && read.m_settlementRateInfo);
    EXPECT_EQ(CSettlementRateInfoConfig::genKey(CAccountInfoPtr(new CAccountInfo),
                                                 CSettlementRateInfoPtr(new CSettlementRateInfo)),
              read.getKey());
}

// ---------------------------------------------------------------------------
// Maps.

TEST_F(PositionsTest, ClearAdjustmentMapTravelsAsKeyAndRecordItems) {
    ClearAdjustItem adjust;
    // Inserted ahead of "a" on purpose of the order check: the document must list the entries
    // sorted by key, not in the order of insertion.
    adjust.m_vPosAdjust["b"].reset(new ClearPositionAdjustItem);
    adjust.m_vPosAdjust["b"]->m_strInstrumentID = "600000";
    adjust.m_vPosAdjust["b"]->m_bIsToday = true;
    adjust.m_vPosAdjust["b"]->m_nVolume = 100;
    adjust.m_vPosAdjust["\xB0\xA1"];  // a GBK key sorts after ASCII (unsigned bytes); null value
    adjust.m_vPosAdjust["a"].reset(new ClearPositionAdjustItem);
    adjust.m_dValue = 10.5;

    // The elements collected in the next step point into this document, so it has to stay alive as
    // long as they are used.
    const bson::bo named = encodeNamed(adjust);
    std::vector<bson::BSONElement> items = named.getField("m_vPosAdjust").Array();
    // Three entries give six items, keys at even positions and values at odd ones. Item 3 is
    // therefore the record of "b", and item 5 the value of the last key.
    ASSERT_EQ(6u, items.size());
    EXPECT_EQ("a", items[0].str());
    EXPECT_EQ("b", items[2].str());
    EXPECT_EQ("\xB0\xA1", items[4].str());
    EXPECT_EQ(mongo::Object, items[1].type());
    EXPECT_EQ("600000", std::string(items[3].Obj().getStringField("m_strInstrumentID")));
    // A null pointer takes up its value slot as an empty object. Leaving it out would shift the
    // pairs that follow.
    EXPECT_TRUE(items[5].Obj().isEmpty());
    // Compactly the values are compact records: a default item writes only its type.
    const bson::bo compactDoc = encodeCompact(adjust);
    std::vector<bson::BSONElement> compactItems = compactDoc.getField("0").Array();
    ASSERT_EQ(6u, compactItems.size());
    EXPECT_EQ(1, compactItems[1].Obj().nFields());
    // "5" is the compact name of m_nVolume inside the item record, not a position in the map's
    // array.
    EXPECT_EQ(100, compactItems[3].Obj().getField("5").Int());

    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        auto back = parsedAs<ClearAdjustItem>(compact ? encodeCompact(adjust) : encodeNamed(adjust));
        ASSERT_EQ(3u, back->m_vPosAdjust.size());
        // Checked before the dereferences below, because operator[] on a missing key would insert
        // a null pointer and return it.
        ASSERT_TRUE(back->m_vPosAdjust["b"]);
        EXPECT_EQ(616, back->m_vPosAdjust["b"]->getStructDes().m_nStructId);
        EXPECT_EQ("600000", back->m_vPosAdjust["b"]->m_strInstrumentID);
        EXPECT_TRUE(back->m_vPosAdjust["b"]->m_bIsToday);
        EXPECT_EQ(100, back->m_vPosAdjust["b"]->m_nVolume);
        ASSERT_TRUE(back->m_vPosAdjust["a"]);
        // The volume of "a" was never set and is absent from the compact form, so the new item has
        // to bring its own default of INT_MAX.
        EXPECT_EQ(INT_MAX, back->m_vPosAdjust["a"]->m_nVolume);
        // The null value's empty document reads back as a new default item.
        ASSERT_EQ(1u, back->m_vPosAdjust.count("\xB0\xA1"));
        record_checks::expectDefaultRecord(back->m_vPosAdjust.at("\xB0\xA1"));
        EXPECT_EQ(10.5, back->m_dValue);
    }

    // A copy shares the item records.
    ClearAdjustItem copy(adjust);
    // Only the pointers are copied. A change to an item made through one map is visible in the
    // other.
    EXPECT_EQ(adjust.m_vPosAdjust["b"], copy.m_vPosAdjust["b"]);
}

// Pins how the reader treats irregular arrays. Items are taken in pairs, a document's first value
// for a key wins over its later ones, and entries of the map that the document does not name stay.
TEST_F(PositionsTest, ClearAdjustmentMapReadingRules) {
    ClearAdjustItem adjust;
    ClearPositionAdjustItemPtr kept(new ClearPositionAdjustItem);
    adjust.m_vPosAdjust["old"] = kept;
    // The pairs in order: "n" with 5 stores a null; 7 is no String, so its record goes under "n"
    // again and loses to the first; "d" keeps volume 2 and drops 3; "x" gets 4; "dangling" has no
    // value and is not stored.
    adjust.bsonValueFromObj(BSON("m_vPosAdjust" << BSON_ARRAY(
                                     "n" << 5                                      // not an Object: null value
                                         << 7 << BSON("m_nVolume" << 1)            // key not a String: previous key "n"
                                         << "d" << BSON("m_nVolume" << 2)          // first of two for "d" wins
                                         << "d" << BSON("m_nVolume" << 3)
                                         << "x" << BSON("m_nVolume" << 4) << "dangling")));
    std::set<std::string> keys;
    for (const auto& entry : adjust.m_vPosAdjust) keys.insert(entry.first);
    EXPECT_EQ((std::set<std::string>{"old", "n", "d", "x"}), keys);
    EXPECT_EQ(kept, adjust.m_vPosAdjust["old"]);
    // The null from the first pair stays, although the second pair offered a record for the same
    // key. First wins even when the first value is unusable.
    EXPECT_FALSE(adjust.m_vPosAdjust["n"]);
    ASSERT_TRUE(adjust.m_vPosAdjust["d"] && adjust.m_vPosAdjust["x"]);
    EXPECT_EQ(2, adjust.m_vPosAdjust["d"]->m_nVolume);
    EXPECT_EQ(4, adjust.m_vPosAdjust["x"]->m_nVolume);

    // A key the document names again takes the document's first value for it.
    adjust.bsonValueFromObj(BSON("m_vPosAdjust" << BSON_ARRAY("old" << BSON("m_nVolume" << 6) << "old" << 5)));
    ASSERT_TRUE(adjust.m_vPosAdjust["old"]);
    // The existing item is replaced by a new record and not written into. The later pair, "old"
    // with 5, comes second and does not clear it.
    EXPECT_NE(kept, adjust.m_vPosAdjust["old"]);
    EXPECT_EQ(6, adjust.m_vPosAdjust["old"]->m_nVolume);
    EXPECT_EQ(2, adjust.m_vPosAdjust["d"]->m_nVolume);

    // A key whose first item is not a String goes under the empty text.
    ClearAdjustItem fresh;
    fresh.bsonValueFromObj(BSON("m_vPosAdjust" << BSON_ARRAY(1 << BSON("m_nVolume" << 9))));
    // count does not insert, unlike operator[], so the check proves that the reader itself created
    // the entry.
    ASSERT_EQ(1u, fresh.m_vPosAdjust.count(""));
    EXPECT_EQ(9, fresh.m_vPosAdjust[""]->m_nVolume);

    // An element that is not an Array leaves the map as it was.
    fresh.bsonValueFromObj(BSON("m_vPosAdjust" << BSON("0" << "k")));
    EXPECT_EQ(1u, fresh.m_vPosAdjust.size());
}

// The rate map follows the pair rules of the item map, except that a value that is not a number is
// stored as 0.0 instead of a null.
TEST_F(PositionsTest, ExchangeRateTableReadsRatesAsDoubles) {
    CExchangeRate rates;
    rates.m_mRate["OLD"] = 0.5;
    // USD arrives as Int32 7 and becomes 7.0, and the later 6.0 for it is ignored. The String, the
    // Bool and the Object each give 0.0, TWD comes from an Int64, and NZD has no value after it
    // and is dropped.
    rates.bsonValueFromObj(BSON("m_mRate" << BSON_ARRAY("USD" << 7 << "HKD" << 0.91 << "EUR" << "7.8" << "JPY"
                                                              << true << "GBP" << BSON("a" << 1) << "USD" << 6.0
                                                              << "TWD" << 4000000000LL << "NZD")));
    const std::map<std::string, double> expected = {{"OLD", 0.5}, {"USD", 7.0}, {"HKD", 0.91}, {"EUR", 0.0},
                                                    {"JPY", 0.0}, {"GBP", 0.0}, {"TWD", 4e9}};
    // Whole maps are compared, so an extra entry, such as one for NZD, would fail too.
    EXPECT_EQ(expected, rates.m_mRate);

    // Written back in currency order, every rate as a Double.
    const bson::bo named = encodeNamed(rates);
    std::vector<bson::BSONElement> items = named.getField("m_mRate").Array();
    ASSERT_EQ(14u, items.size());
    EXPECT_EQ("EUR", items[0].str());
    // Starts at 1 and steps by 2 to visit the values only. Even 7, which arrived as Int32, is
    // written as a Double.
    for (std::size_t i = 1; i < items.size(); i += 2) EXPECT_EQ(mongo::NumberDouble, items[i].type());
    // USD sorts last of the seven currencies, so its rate is the final item, at index 13.
    EXPECT_EQ(7.0, items[13].Double());
    auto back = parsedAs<CExchangeRate>(encodeCompact(rates));
    EXPECT_EQ(expected, back->m_mRate);
    // An empty map equals the default and is left out, so the type element stands alone.
    EXPECT_EQ(1, encodeCompact(CExchangeRate()).nFields());

    // A currency the document names takes the document's rate; the others stay.
    rates.bsonValueFromObj(BSON("m_mRate" << BSON_ARRAY("OLD" << 0.75 << "OLD" << 0.25)));
    // Two rules at once: the document's rate 0.75 replaces the earlier 0.5, and the second rate
    // for the same currency, 0.25, is ignored.
    EXPECT_EQ(0.75, rates.m_mRate["OLD"]);
    EXPECT_EQ(7.0, rates.m_mRate["USD"]);
}

// Maps compare entry by entry: equal tables are equal, so a record equals
// its own copy and its parsed form; a rate off by more than the tolerance is not.
TEST_F(PositionsTest, RecordsWithEqualMapsAreEqual) {
    CExchangeRate rates;
    rates.m_mRate = {{"HKD", 0.91}, {"USD", 7.1}};
    EXPECT_TRUE(*boost::dynamic_pointer_cast<CExchangeRate>(rates.copy()) == rates);
    EXPECT_TRUE(*parsedAs<CExchangeRate>(encodeNamed(rates)) == rates);
    CExchangeRate close(rates);
    // Far enough to change the stored double, yet inside the tolerance. The next step of 1e-3 is
    // outside it.
    close.m_mRate["USD"] += 1e-9;
    EXPECT_TRUE(close == rates);
    close.m_mRate["USD"] += 1e-3;
    EXPECT_FALSE(close == rates);
    // Restores equal rates first, so that the extra currency alone is responsible for the
    // difference that follows.
    close = rates;
    close.m_mRate["EUR"] = 7.8;
    EXPECT_FALSE(close == rates);

    // Position items are held by pointer: a copy shares them and is equal; a
    // parsed form holds other objects of equal content and is not.
    ClearAdjustItem adjust;
    adjust.m_vPosAdjust["k"].reset(new ClearPositionAdjustItem);
    ClearAdjustItem copy(adjust);
    EXPECT_TRUE(copy == adjust);
    EXPECT_FALSE(*parsedAs<ClearAdjustItem>(encodeNamed(adjust)) == adjust);
}

// ---------------------------------------------------------------------------
// Registry metadata.

// A record pointer names its pointee's struct id; every other field -1, the
// map of position items included.
TEST_F(PositionsTest, RecordPointersNameTheirPointee) {
    // Collects the pointee ids that were actually met. Comparing the full set at the end catches a
    // new kind of pointee, and also a loop that found no record pointers at all.
    std::set<int> pointees;
    for (const GroupRecord& r : groupRecords()) {
        for (const FieldDes& f : registered(r.structId).m_vFields) {
            SCOPED_TRACE(f.m_strName);
            const KindTag& kind = fillKind(f);
            if (kind.kind != FieldKind::RecordPtr) {
                // Holds for maps as well: the map of position items names no pointee although its
                // values are records. Code that follows m_nPointeeId will not find them and has to
                // use the type text.
                EXPECT_EQ(-1, f.m_nPointeeId);
                continue;
            }
            const StructDes* pointee = TypeManager::instance()->findType(kind.recordId);
            // The assertion guards the dereference in the next check; an id that is not registered
            // reports the declared type text.
            ASSERT_NE(nullptr, pointee) << f.m_strTypeName;
            // Two independent sources have to agree, the id known to the fill helper and the id
            // stored in the field descriptor.
            EXPECT_EQ(pointee->m_nStructId, f.m_nPointeeId);
            pointees.insert(f.m_nPointeeId);
        }
    }
    EXPECT_EQ((std::set<int>{504, 534, 538, 548, 642, 663}), pointees);
}

// Hooks name one of the group's hook names; each argument is a field of the
// same record, or the record's own account pointer followed by the account's
// broker type.
TEST_F(PositionsTest, DisplayHookArgumentsLeadIntoTheRecordOrItsAccount) {
    const std::set<std::string> names = {"hideInCompose", "getPrecision", "getColor", "entrustColor",
                                         "revertBuySell", "revertClose", "customOffset", "isInstrumentValueEmpty"};
    // Counts the hooks, so the test cannot pass merely because no descriptor had one.
    int hooked = 0;
    for (const GroupRecord& r : groupRecords()) {
        const StructDes& desc = registered(r.structId);
        for (const FieldDes& f : desc.m_vFields) {
            for (const auto& hook : f.m_mapHooks) {
                SCOPED_TRACE(f.m_strName + " " + hook.first);
                ++hooked;
                EXPECT_EQ(1u, names.count(hook.first));
                // An argument is a path of field ids: one id names a field of this record, and two
                // ids go through a record pointer to a field of its pointee.
                for (const std::vector<int>& path : hook.second) {
                    // Has to come before path[0] is read, which is undefined for an empty vector.
                    ASSERT_FALSE(path.empty());
                    const FieldDes* first = desc.findField(path[0]);
                    ASSERT_NE(nullptr, first) << path[0];
                    if (path.size() == 2) {
                        // The first id has to be a pointer to record 504, the account, because the
                        // second id belongs to the account's fields and could not be resolved
                        // elsewhere.
                        EXPECT_EQ(504, first->m_nPointeeId);
                        EXPECT_EQ(CAccountInfo::ITEM_m_nBrokerType, path[1]);
                    } else {
                        EXPECT_EQ(1u, path.size());
                    }
                }
            }
        }
    }
    EXPECT_GT(hooked, 0);
}

// Only true entries are stored, so a number that is missing from the map is the sole way a
// descriptor expresses the other answer.
TEST_F(PositionsTest, IntToBoolKeysLieBetweenZeroAndElevenAndAreTrue) {
    int entries = 0;
    for (const GroupRecord& r : groupRecords()) {
        for (const FieldDes& f : registered(r.structId).m_vFields) {
            for (const auto& entry : f.m_mapIntBool) {
                ++entries;
                EXPECT_GE(entry.first, 0) << f.m_strName;
                EXPECT_LE(entry.first, 11) << f.m_strName;
                EXPECT_TRUE(entry.second) << f.m_strName;
            }
        }
    }
    // Without this the range checks would pass on descriptors that have no entries.
    EXPECT_GT(entries, 0);
    // The lock volumes hold exactly the keys 1, 6 and 7.
    for (int id : {63206, 63207, 63208, 63209}) {
        // Compares the whole map, so both a missing and an additional key fail. The four ids are
        // consecutive fields of the locked position.
        EXPECT_EQ((std::map<int, bool>{{1, true}, {6, true}, {7, true}}), fieldDes(632, id).m_mapIntBool) << id;
    }
}

// Flag bits: 0x10000 on the two profit ratios, bit 1 on the frozen data's
// exchange and instrument, 0 everywhere else; no field has the last flag or
// is a credential.
TEST_F(PositionsTest, FlagBitsOnlyOnProfitRatiosAndFrozenIds) {
    // Keyed by field id. A field that is missing from this table must have no bits set, so giving
    // a flag to a further field requires a new entry here.
    const std::map<int, int> flags = {{54535, 0x10000}, {54733, 0x10000}, {66403, 1}, {66404, 1}};
    for (const GroupRecord& r : groupRecords()) {
        for (const FieldDes& f : registered(r.structId).m_vFields) {
            SCOPED_TRACE(f.m_strName);
            auto it = flags.find(f.m_nFieldId);
            EXPECT_EQ(it == flags.end() ? 0 : it->second, f.m_nFlags);
            EXPECT_FALSE(f.m_bLast);
            EXPECT_FALSE(f.m_bSecret);
            // Each field needs a reader, as documents are applied through it; an empty one would
            // fail this truth check.
            EXPECT_TRUE(f.m_parser);
            EXPECT_GE(f.m_nOffset, 0);
        }
    }
}

TEST_F(PositionsTest, DeclaredTypeTexts) {
    for (const GroupRecord& r : groupRecords()) {
        for (const FieldDes& f : registered(r.structId).m_vFields) {
            if (f.m_eType == DT_ENUM) {
                // rfind with start position 0 can match only at the beginning, so a result of 0
                // means that the text starts with this prefix. Otherwise it returns npos. The
                // prefix also requires the namespace in the text.
                EXPECT_EQ(0u, f.m_strTypeName.rfind("qbservice::E", 0)) << f.m_strTypeName;
            }
        }
    }
    struct TextCase {
        int fieldId;
        EQY_DATA_TYPE type;
        const char* text;
    };
    // For maps the type code is just DT_OBJECT, so the text is what tells them from record
    // pointers. The spaces inside the angle brackets belong to the expected text, because the
    // comparison is exact.
    const std::vector<TextCase> cases = {
        {61701, DT_OBJECT, "std::map< std::string, qbservice::ClearPositionAdjustItemPtr >"},
        {69701, DT_OBJECT, "std::map< std::string, double >"},
        {59612, DT_INT, "int"},
        {61603, DT_INT, "int"},
        {61604, DT_INT, "int"},
        {54536, DT_ENUM, "qbservice::EFutureTradeType"},
        {54425, DT_ENUM, "qbservice::EFutureTradeType"},
        {54543, DT_ENUM, "qbservice::ESideFlag"},
        {54737, DT_ENUM, "qbservice::ESideFlag"},
        {54726, DT_ENUM, "qbservice::EQyHedgeType"},
        {64302, DT_OBJECT, "qbservice::CSettlementRateInfoPtr"},
        {63603, DT_DOUBLE, "double"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.fieldId);
        // Dividing by 100 recovers the struct id from the field id: 61701 / 100 is 617.
        const FieldDes& f = fieldDes(c.fieldId / 100, c.fieldId);
        EXPECT_EQ(c.type, f.m_eType);
        EXPECT_EQ(c.text, f.m_strTypeName);
    }
    // Both enumerations of the group default to the character '0' wherever they are used.
    for (int id : {54425, 54536, 54543, 54737}) EXPECT_EQ(48, TypeManager::instance()->create(id / 100)->getInt(id));
}

// Records whose metadata is uniform: one number, one broker list and no
// hooks or int-to-bool entries, with the listed exceptions.
TEST_F(PositionsTest, UniformMetadataOfTheSmallerRecords) {
    // One row gives the values that hold for the whole record and, by field id, the exceptions.
    // Records that are not listed are not checked here; the locked position, for one, could not
    // be, since its fields have int-to-bool entries.
    struct Uniform {
        int structId;
        std::string brokers;
        std::map<int, std::string> otherBrokers;
        std::map<int, double> otherNumbers;
    };
    // An empty broker text is an expectation of its own: 643 and 703 must have no list at all, and
    // so must single fields such as 63605 or 66403 inside records that otherwise use the common
    // list.
    const std::vector<Uniform> cases = {
        {596, COMMON, {}, {}},
        {606, COMMON, {}, {}},
        {616, COMMON, {}, {}},
        {617, COMMON, {}, {}},
        {630, COMMON, {}, {}},
        {636, COMMON,
         {{63605, ""}, {63606, ""}, {63608, ""}, {63610, ""}},
         {{63603, 5.0}, {63604, 5.0}, {63605, 5.0}, {63606, 5.0}, {63607, 3.0}, {63608, 3.0}, {63609, 3.0}, {63610, 3.0}}},
        {640, COMMON, {{64001, ""}}, {}},
        {641, COMMON, {}, {}},
        {642, COMMON, {}, {}},
        {643, "", {}, {}},
        {661, COMMON, {}, {}},
        {697, COMMON, {}, {}},
        {703, "", {}, {}},
        {602, COMMON, {{60204, "0,2,3,4,5,6,7,8,9"}, {60205, ""}, {60221, "1"}}, {}},
        {664, COMMON, {{66403, ""}}, {{66406, 3.0}, {66409, 2.0}, {66410, 2.0}}},
    };
    for (const Uniform& u : cases) {
        for (const FieldDes& f : registered(u.structId).m_vFields) {
            SCOPED_TRACE(f.m_strName);
            auto b = u.otherBrokers.find(f.m_nFieldId);
            EXPECT_EQ(b == u.otherBrokers.end() ? u.brokers : b->second, f.m_strBrokers);
            auto n = u.otherNumbers.find(f.m_nFieldId);
            // The number is 1.0 unless the row names another one for the field, as for 66406 with
            // 3.0. The values are stored constants, so exact comparison of doubles is fine.
            EXPECT_EQ(n == u.otherNumbers.end() ? 1.0 : n->second, f.m_dNumber);
            EXPECT_TRUE(f.m_mapHooks.empty());
            EXPECT_TRUE(f.m_mapIntBool.empty());
        }
    }
    // The stop prices name no description at all.
    for (const FieldDes& f : registered(703).m_vFields) EXPECT_EQ("", f.m_strDesc) << f.m_strName;
}

}  // namespace
}  // namespace qbservice
