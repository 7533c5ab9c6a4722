// Records of the securities group: grades and other rights, structured funds,
// pledges, IPO lottery results, option exercise and share-transfer items.
// Defaults, compact forms of default records and plain round trips are the
// descriptor-driven suite's; this file holds what the records say in prose.

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "record_checks.h"
#include "records/accounts/accounts_records.h"
#include "records/securities/securities_records.h"

namespace qbservice {
namespace {

using namespace record_checks;

// Members whose declared type does not follow their prefix, and the
// int-sized enumerations. A wrong type here changes the wire kind.
#define SECURITIES_INT_ENUM(E) static_assert(std::is_same<std::underlying_type<E>::type, int>::value, #E " must be int")
// Pins down three things about these records: the exact text of their keys, how their fields are
// written and read, and who owns nested values. The fixture registers the descriptors before each
// test, because encoding, parsing and the metadata walk depend on them. Most tests build a table
// of cases whose lambdas make the records and hand it to a shared helper. The others encode a
// record in named or compact form, parse it back and compare. Named documents use member names as
// element names and compact ones use zero-based field positions.
SECURITIES_INT_ENUM(EQyOtherRightType);
SECURITIES_INT_ENUM(EGradedFundType);
SECURITIES_INT_ENUM(EStructuredFundFeeChargeType);
SECURITIES_INT_ENUM(EMoneyType);
SECURITIES_INT_ENUM(EExecSide);
#undef SECURITIES_INT_ENUM

// These checks run at compile time and build no record. The prefix would suggest double, but an
// int member is written as Int32, so changing the type to match the name would change the
// documents.
static_assert(std::is_same<decltype(COtherRight::m_dMgrFeeNum), int>::value, "");
static_assert(std::is_same<decltype(CStructuredFundInfo::m_nFundType), EGradedFundType>::value, "");
static_assert(std::is_same<decltype(CStructuredFundInfo::m_dMinMerge), int>::value, "");
static_assert(std::is_same<decltype(CStructuredFundInfo::m_dMinSpliteNum), int>::value, "");
// Must stay 64 bits wide: the read cases below fetch this field with getInt64, while the int
// fields keep only the low 32 bits of a wide value.
static_assert(std::is_same<decltype(CStructeFundPositiondetail::m_nBuyVolume), long long>::value, "");
static_assert(std::is_same<decltype(CExerciseDetail::m_settleAmount), int>::value, "");
// An ordered map is required here. The son-fund test expects array items sorted by fund code, and
// that order comes from walking a std::map; an unordered container would make the written order
// unpredictable.
static_assert(std::is_same<decltype(CChaiHeRate::m_mapSonFundMergeRate), std::map<std::string, double>>::value, "");
static_assert(std::is_same<decltype(NeeqShareData::allItems), std::vector<NeeqShareItem>>::value, "");
// The account is held by pointer, so it can be null and can be shared between copies of a record.
// Both show below: a null account adds no text to a key, and a copy points at the same account.
static_assert(std::is_same<decltype(CIPOLuckyInfo::m_accountInfo), CAccountInfoPtr>::value, "");
static_assert(std::is_same<CGradePtr, boost::shared_ptr<CGrade>>::value, "");

const char* const COMMON = "0,1,2,3,4,5,6,7,8,9,10,12,13";
// The separator between key parts. A key of n parts has n - 1 of them even when the parts are
// empty, so six empty parts give five separators, or twenty underscores.
const std::string S = "____";
// Also the default of several int members, such as the balance step of a fee tier and the volume
// and deal tag of a share item. For those members a 0 is a set value and not an absent one.
const int IMAX = std::numeric_limits<int>::max();

class SecuritiesTest : public ::testing::Test {
protected:
    // Runs before each test, so registration is repeated within one process and must return 0
    // every time. A failed ASSERT here keeps the test body from running, so no test works with
    // missing descriptors.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

// Returns a new account on each call. Key cases call it once for the record and once for genKey,
// so equal keys there come from equal contents and not from a shared pointer.
CAccountInfoPtr makeAccount(const std::string& id, const std::string& sub = "sub") {
    CAccountInfoPtr account(new CAccountInfo);
    account->m_nBrokerType = 4;
    account->m_nPlatformID = 7;
    account->m_strBrokerID = "8888";
    account->m_nAccountType = 2;
    account->m_strAccountID = id;
    account->m_strSubAccount = sub;
    return account;
}

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
TEST_F(SecuritiesTest, KeysJoinTheirPartsInTheirOwnOrder) {
    // The six account parts in key order: broker type, platform, broker, account type, account and
    // sub-account, with the values makeAccount sets. Records that hold an account place this whole
    // text in front of their own parts.
    const std::string accountKey = "4____7____8888____2____A1____sub";
    // Each row holds a title, a lambda that makes a filled record, a lambda that calls the static
    // genKey with the same parts, and the expected text. A change in the order or choice of parts
    // must be made in both getKey and genKey, and it changes every key already in use.
    const std::vector<KeyCase> cases = {
        {"structured fund, default: two empty texts and fund type 0",
         [] { return IDataPtr(new CStructuredFundInfo); },
         [] { return CStructuredFundInfo::genKey("", "", EGradedFundType(0)); }, S + S + "0"},
        {"structured fund: market first, fund type not fund number",
         [] {
             // The derived pointer is needed to reach the members; the IDataPtr built on return
             // then takes ownership of the record. The other multi-line rows work the same way.
             CStructuredFundInfo* r = new CStructuredFundInfo;
             r->m_strMarket = "SZ";
             r->m_strCode = "150022";
             // 99 is there to tell the two numbers apart: a key built from the fund number would
             // end in 99, while the expected text ends in the fund type, -1, written as a signed
             // decimal.
             r->m_nFundId = 99;
             r->m_nFundType = EGradedFundType(-1);
             return IDataPtr(r);
         },
         [] { return CStructuredFundInfo::genKey("SZ", "150022", EGradedFundType(-1)); }, "SZ" + S + "150022" + S + "-1"},
        {"split/merge rate: the map takes no part",
         [] {
             CChaiHeRate* r = new CChaiHeRate;
             r->m_strExchangeID = "SZ";
             r->m_strMainFundID = "161718";
             r->m_mapSonFundMergeRate = {{"150001", 0.5}};
             return IDataPtr(r);
         },
         [] { return CChaiHeRate::genKey("SZ", "161718"); }, "SZ" + S + "161718"},
        {"split/merge rate, default", [] { return IDataPtr(new CChaiHeRate); },
         [] { return CChaiHeRate::genKey("", ""); }, S},
        {"fund fee information: code first, then market",
         [] {
             CStructuredFundFeeInfo* r = new CStructuredFundFeeInfo;
             r->m_strCode = "150022";
             r->m_strMarket = "SZ";
             // Text that would be visible in the key if this member ever entered it. Other rows
             // use the same marker for members that must stay out.
             r->m_sParam = "not in the key";
             return IDataPtr(r);
         },
         [] { return CStructuredFundFeeInfo::genKey("150022", "SZ"); }, "150022" + S + "SZ"},
        {"fund fee tier, default", [] { return IDataPtr(new CStructuredFundFee); },
         [] { return CStructuredFundFee::genKey(IMAX); }, "2147483647"},
        {"fund fee tier -3",
         [] {
             CStructuredFundFee* r = new CStructuredFundFee;
             // The step is the entire key and is written with its sign and no separator. Two tiers
             // with the same step therefore have the same key, whatever their ratio or charge
             // type.
             r->m_nBalanceStep = -3;
             r->m_dFareRatio = 0.001;
             return IDataPtr(r);
         },
         [] { return CStructuredFundFee::genKey(-3); }, "-3"},
        {"position detail: the stock code takes no part",
         [] {
             CStructeFundPositiondetail* r = new CStructeFundPositiondetail;
             r->m_strKey = "k1";
             r->m_sExchangeID = "SH";
             r->m_sStockCode = "502000";
             return IDataPtr(r);
         },
         [] { return CStructeFundPositiondetail::genKey("k1", "SH"); }, "k1" + S + "SH"},
        {"position detail, default", [] { return IDataPtr(new CStructeFundPositiondetail); },
         [] { return CStructeFundPositiondetail::genKey("", ""); }, S},
        {"pledge rate: market, then code",
         [] {
             CPledgeRate* r = new CPledgeRate;
             r->m_strExchangeID = "SH";
             r->m_strInstrumentID = "019547";
             r->bond_name = "not in the key";
             return IDataPtr(r);
         },
         [] { return CPledgeRate::genKey("SH", "019547"); }, "SH" + S + "019547"},
        {"pledge expiry reminder, default: three separators in a row",
         [] { return IDataPtr(new CPledgeExpireRemind); },
         [] { return CPledgeExpireRemind::genKey("", "", "", ""); }, S + S + S},
        {"pledge expiry reminder: code, market, date, deal key",
         [] {
             CPledgeExpireRemind* r = new CPledgeExpireRemind;
             r->m_strCode = "204001";
             r->m_strMarket = "SH";
             // Filled although the key leaves it out: reminders that differ only in volume have
             // equal keys.
             r->m_nVolume = 10;
             r->m_strDate = "20240110";
             r->m_strDealKey = "D-9";
             return IDataPtr(r);
         },
         [] { return CPledgeExpireRemind::genKey("204001", "SH", "20240110", "D-9"); },
         "204001" + S + "SH" + S + "20240110" + S + "D-9"},
        {"IPO lottery, default: null account writes nothing, separators stay",
         [] { return IDataPtr(new CIPOLuckyInfo); },
         [] { return CIPOLuckyInfo::genKey(CAccountInfoPtr(), "", ""); }, S + S},
        {"IPO lottery with an account",
         [] {
             CIPOLuckyInfo* r = new CIPOLuckyInfo;
             // The nested key is joined in as if its parts were the record's own. Six account
             // parts, the exchange and the instrument make eight parts with seven separators. With
             // a null account only the two separators around the exchange position remain.
             r->m_accountInfo = makeAccount("A1");
             r->m_strExchangeID = "SH";
             r->m_strInstrumentID = "732001";
             r->m_strLuckyNo = "not in the key";
             return IDataPtr(r);
         },
         [] { return CIPOLuckyInfo::genKey(makeAccount("A1"), "SH", "732001"); },
         accountKey + S + "SH" + S + "732001"},
        {"IPO lottery, empty sub-account: eight underscores before the exchange",
         [] {
             CIPOLuckyInfo* r = new CIPOLuckyInfo;
             // The sub-account is empty, but its place is kept: one separator ends A1, the empty
             // text follows, and a second separator comes before SH. That gives the eight
             // underscores in the expected literal.
             r->m_accountInfo = makeAccount("A1", "");
             r->m_strExchangeID = "SH";
             r->m_strInstrumentID = "732001";
             return IDataPtr(r);
         },
         [] { return CIPOLuckyInfo::genKey(makeAccount("A1", ""), "SH", "732001"); },
         "4____7____8888____2____A1________SH____732001"},
        {"exercise query, default", [] { return IDataPtr(new CQueryExerciseDetailReq); },
         [] { return CQueryExerciseDetailReq::genKey("", "", ""); }, S + S},
        {"exercise query: the account does not enter the key",
         [] {
             CQueryExerciseDetailReq* r = new CQueryExerciseDetailReq;
             // Two queries for the same contract but different accounts have the same key, and so
             // do queries with different start dates. Code that keeps queries by key must tell
             // these apart in some other way.
             r->account = makeAccount("A1");
             r->market = "SH";
             r->code = "10000001";
             r->undlCode = "510050";
             r->startDate = 20240101;
             return IDataPtr(r);
         },
         [] { return CQueryExerciseDetailReq::genKey("SH", "10000001", "510050"); },
         "SH" + S + "10000001" + S + "510050"},
        {"exercise detail, default: five separators alone",
         [] { return IDataPtr(new CExerciseDetail); },
         [] { return CExerciseDetail::genKey(CAccountInfoPtr(), "", "", "", "", ""); }, S + S + S + S + S},
        {"exercise detail with account; names, numbers and enums take no part",
         [] {
             CExerciseDetail* r = new CExerciseDetail;
             r->m_accountInfo = makeAccount("A1");
             r->m_market = "SH";
             // The market name does enter the key, directly after the market code, so a different
             // spelling or language of the name gives a different key. The option account, the
             // code name, the underlying's name, the amount and the side stay out.
             r->m_marketName = "上海";
             r->m_optionAccount = "OPT";
             r->m_code = "10000001";
             r->m_codeName = "50ETF购";
             r->m_undlCode = "510050";
             r->m_undlName = "50ETF";
             r->m_amount = 3;
             r->m_execSide = EExecSide(83);
             r->m_positionStr = "P1";
             return IDataPtr(r);
         },
         [] { return CExerciseDetail::genKey(makeAccount("A1"), "SH", "上海", "10000001", "510050", "P1"); },
         accountKey + S + "SH" + S + "上海" + S + "10000001" + S + "510050" + S + "P1"},
    };
    expectKeys(cases);
}

TEST_F(SecuritiesTest, KeyPartsAreWrittenUnescapedSoDifferentRecordsCanShareAKey) {
    CPledgeRate a, b;
    // The separator occurs inside a part here. SH____01 joined with 9, and SH joined with 01____9,
    // both give SH____01____9. A key can therefore not be split back into its parts reliably, and
    // equal keys do not prove equal records.
    a.m_strExchangeID = "SH____01";
    a.m_strInstrumentID = "9";
    b.m_strExchangeID = "SH";
    b.m_strInstrumentID = "01____9";
    EXPECT_EQ("SH____01____9", a.getKey());
    EXPECT_EQ(a.getKey(), b.getKey());
}

TEST_F(SecuritiesTest, KeylessRecordsHaveTheEmptyKeyWhateverTheyHold) {
    EXPECT_EQ("", CGrade::genKey());
    EXPECT_EQ("", COtherRight::genKey());
    EXPECT_EQ("", NeeqShareItem::genKey());
    EXPECT_EQ("", NeeqShareData::genKey());

    CGrade grade;
    grade.m_nId = 3;
    grade.m_strFundName = "A级";
    COtherRight right;
    right.m_nId = 4;
    right.m_strRightName = "right";
    NeeqShareItem item;
    item.code = "430002";
    NeeqShareData data;
    data.code = "430002";
    data.allItems = {item};
    // Plain pointers to the locals above, valid until the test ends. Going through IData calls
    // each record's own getKey, so the filled records are checked as well as the static functions.
    const std::vector<const IData*> records = {&grade, &right, &item, &data};
    expectEmptyKeys(records);
}

// ---------------------------------------------------------------------------
// No field of the group has flags, hooks or a last flag; only the fields named
// above have a number other than 1.0, a pointee or an int-to-bool map. The
// share-transfer records describe no field; elsewhere only the fields listed
// here go without a description.
TEST_F(SecuritiesTest, NoOtherFieldDepartsFromThePlainMetadata) {
    // A field id is the struct id times 100 plus the one-based position of the field. 66607 is the
    // seventh field of struct 666, which the compact form names "6" because it counts from zero.
    const std::set<int> numberThree = {66607, 66608, 70811, 70812};
    const std::set<int> intBool = {66606, 66607, 66608, 66609, 70810, 70811, 70812, 70813};
    const std::set<int> pointee = {66601, 70601, 70801};
    const std::set<int> undescribed = {56001, 56002, 56003, 56004, 56007, 56101, 56103, 56104, 66601, 70601, 70602, 70801};
    // Counted because the loop checks only the fields it finds. A descriptor that lost a field, or
    // had none, would otherwise pass without a sound.
    int fields = 0;
    for (int sid : {560, 561, 619, 620, 621, 657, 658, 666, 678, 689, 706, 708, 719, 720}) {
        // The result of findType is used at once, so each id in the list must already be
        // registered, which SetUp has done.
        for (const FieldDes& f : TypeManager::instance()->findType(sid)->m_vFields) {
            SCOPED_TRACE(f.m_strName);
            ++fields;
            EXPECT_EQ(numberThree.count(f.m_nFieldId) ? 3.0 : 1.0, f.m_dNumber);
            EXPECT_EQ(0, f.m_nFlags);
            EXPECT_TRUE(f.m_mapHooks.empty());
            EXPECT_FALSE(f.m_bLast);
            EXPECT_FALSE(f.m_bSecret);
            // Comparing two booleans checks both directions: a listed field without a map fails,
            // and so does an unlisted field with one. The pointee and description checks work the
            // same way.
            EXPECT_EQ(intBool.count(f.m_nFieldId) == 1, !f.m_mapIntBool.empty());
            EXPECT_EQ(pointee.count(f.m_nFieldId) == 1, f.m_nPointeeId == 504);
            // The check above only says that an unlisted field does not point at 504. This one
            // also rules out a different pointee by requiring -1, the value for none.
            if (!pointee.count(f.m_nFieldId)) {
                EXPECT_EQ(-1, f.m_nPointeeId);
            }
            // Structs 719 and 720 are excluded as a whole because none of their fields has a
            // description, which spares listing each id in the set.
            const bool described = sid != 719 && sid != 720 && undescribed.count(f.m_nFieldId) == 0;
            EXPECT_EQ(described, !f.m_strDesc.empty());
        }
    }
    // Adding or removing a field in any of the listed structs changes this total. Update it
    // together with the sets above when the new field is not a plain one.
    EXPECT_EQ(107, fields);
}

// ---------------------------------------------------------------------------
// Members whose prefix says double but which travel as Int32.
TEST_F(SecuritiesTest, IntMembersWithADoublePrefixReadAndWriteAsInt32) {
    struct Case {
        int structId;
        const char* member;
        // Zero-based, as in compact element names. The field id needs one more.
        int ordinal;
    };
    const std::vector<Case> cases = {
        {561, "m_dMgrFeeNum", 7},   {620, "m_dMinMerge", 5},    {620, "m_dMinSplite", 6},
        {620, "m_dMinMergeNum", 7}, {620, "m_dMinSpliteNum", 8}, {708, "m_settleAmount", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        bson::bob in;
        in.append(TYPE_ELEMENT, c.structId);
        // A Double goes in on purpose. The reader cuts the fraction, so 12.9 gives 12 and not 13,
        // and the value written afterwards must be Int32 even though the source element was not.
        in.append(c.member, 12.9);
        IDataPtr record = parseBack(in.obj());
        ASSERT_TRUE(record);
        // For m_dMgrFeeNum this is 561 * 100 + 7 + 1 = 56108.
        const int fieldId = c.structId * 100 + c.ordinal + 1;
        EXPECT_EQ(12, record->getInt(fieldId));
        const bson::bo named = encodeNamed(*record);
        EXPECT_EQ(mongo::NumberInt, named.getField(c.member).type());
        EXPECT_EQ(12, named.getField(c.member).Int());
        const bson::bo compact = encodeCompact(*record);
        // Depends on 12 not being the default of any of these members. A default would be left
        // out, and the missing element would have another type than NumberInt.
        EXPECT_EQ(mongo::NumberInt, compact.getField(std::to_string(c.ordinal)).type());
    }
}

// ---------------------------------------------------------------------------
// Defaults that are not the commonest of their kind: left out of the compact
// form at that value, written at the common value of the kind.
TEST_F(SecuritiesTest, UnusualDefaultsAreWhatTheCompactFormLeavesOut) {
    // Each row sets one member and names the position expected to appear. The value is one that
    // would be left out if the member had the usual default: 0.0 is written for a price whose
    // default is the largest double, and false for a flag that starts as true. The ratios of 2e-8
    // lie just outside the 1e-8 tolerance. An account is written as soon as the pointer is set,
    // because only null counts as its default.
    const std::vector<CompactCase> cases = {
        {"other right: origin 2", [] { auto r = new COtherRight; r->m_nOrigin = 2; return IDataPtr(r); }, "3"},
        {"other right: type 2", [] { auto r = new COtherRight; r->m_eType = EQyOtherRightType(2); return IDataPtr(r); }, "5"},
        {"position detail: need-add false", [] { auto r = new CStructeFundPositiondetail; r->m_isNeedAdd = false; return IDataPtr(r); }, "1"},
        {"fee tier: charge type 50", [] { auto r = new CStructuredFundFee; r->m_chargeType = EStructuredFundFeeChargeType(50); return IDataPtr(r); }, "2"},
        {"fee tier: fare ratio 2e-8", [] { auto r = new CStructuredFundFee; r->m_dFareRatio = 2e-8; return IDataPtr(r); }, "1"},
        {"fund info: unit quantity 2147483647", [] { auto r = new CStructuredFundInfo; r->m_dMinMergeNum = IMAX; return IDataPtr(r); }, "7"},
        {"pledge rate: rate 1.00000002", [] { auto r = new CPledgeRate; r->m_dRate = 1.00000002; return IDataPtr(r); }, "2"},
        {"expiry reminder: volume 2147483647", [] { auto r = new CPledgeExpireRemind; r->m_nVolume = IMAX; return IDataPtr(r); }, "2"},
        {"IPO lottery: price 0.0", [] { auto r = new CIPOLuckyInfo; r->m_dLuckyPrice = 0.0; return IDataPtr(r); }, "7"},
        {"IPO lottery: amount 2e-8", [] { auto r = new CIPOLuckyInfo; r->m_dLuckyAmount = 2e-8; return IDataPtr(r); }, "6"},
        {"exercise query: start date 1", [] { auto r = new CQueryExerciseDetailReq; r->startDate = 1; return IDataPtr(r); }, "3"},
        {"exercise query: money type 49", [] { auto r = new CQueryExerciseDetailReq; r->moneyType = EMoneyType(49); return IDataPtr(r); }, "2"},
        {"exercise query: covered flag 49", [] { auto r = new CQueryExerciseDetailReq; r->coveredFlag = ECoveredFlag(49); return IDataPtr(r); }, "7"},
        {"exercise detail: side 83", [] { auto r = new CExerciseDetail; r->m_execSide = EExecSide(83); return IDataPtr(r); }, "13"},
        {"exercise detail: a set account, even a default one", [] { auto r = new CExerciseDetail; r->m_accountInfo.reset(new CAccountInfo); return IDataPtr(r); }, "0"},
        {"exercise detail: settle amount 2147483647", [] { auto r = new CExerciseDetail; r->m_settleAmount = IMAX; return IDataPtr(r); }, "10"},
        {"share item: price 0.0", [] { auto r = new NeeqShareItem; r->bidPrice = 0.0; return IDataPtr(r); }, "4"},
    };
    expectSingleCompactElement(cases);

    // Values within 1e-8 of a default are the default for the compact form.
    CPledgeRate nearOne;
    nearOne.m_dRate = 1.000000005;
    // The distance from 1.0 is 5e-9, inside the tolerance, so the rate is left out and the one
    // remaining element is the type.
    EXPECT_EQ(1, encodeCompact(nearOne).nFields());
    CStructuredFundFee tinyRatio;
    tinyRatio.m_dFareRatio = 5e-9;
    EXPECT_EQ(1, encodeCompact(tinyRatio).nFields());
    boost::shared_ptr<CStructuredFundFee> back = parsedAs<CStructuredFundFee>(encodeCompact(tinyRatio));
    ASSERT_TRUE(back);
    // The small ratio is lost on the way: 5e-9 was not written, so reading gives the default 0.0.
    // A compact round trip keeps doubles only to within this tolerance.
    EXPECT_EQ(0.0, back->m_dFareRatio);

    // A compact document without the element leaves the unusual defaults.
    boost::shared_ptr<CStructeFundPositiondetail> detail =
        parsedAs<CStructeFundPositiondetail>(BSON(TYPE_ELEMENT << 678 << "0" << "k"));
    ASSERT_TRUE(detail);
    // The document holds only the type and the first field, so this true comes from the newly made
    // record. Changing a default in a constructor thus changes the meaning of compact documents
    // that left the member out.
    EXPECT_TRUE(detail->m_isNeedAdd);
    boost::shared_ptr<CPledgeRate> rate = parsedAs<CPledgeRate>(BSON(TYPE_ELEMENT << 619));
    ASSERT_TRUE(rate);
    EXPECT_EQ(1.0, rate->m_dRate);
}

// Readers of single fields given elements of other types.
TEST_F(SecuritiesTest, FieldsTakeWhatTheirKindsReaderGives) {
    // This is 4294967298. An int field keeps the low 32 bits and reads 2; a reader that clamped
    // would give 2147483647.
    const long long twoTo32Plus2 = (1LL << 32) + 2;
    // The rows show three outcomes. Numbers are converted, with fractions cut toward zero, so 3.7
    // gives 3 and -2.9 gives -2. A numeric, enum or bool field given an unsuitable type becomes
    // zero or false, even where the default differs: a pledge rate given a String reads 0.0 and
    // not 1.0, and the flag that starts as true reads false from Int32 1. A string field given a
    // number is left untouched.
    const std::vector<ReadCase> cases = {
        {"enum from Double 3.7", BSON(TYPE_ELEMENT << 561 << "m_eType" << 3.7),
         [](const IDataPtr& r) { EXPECT_EQ(3, r->getInt(COtherRight::ITEM_m_eType)); }},
        {"enum from Double -2.9", BSON(TYPE_ELEMENT << 561 << "m_eType" << -2.9),
         [](const IDataPtr& r) { EXPECT_EQ(-2, r->getInt(COtherRight::ITEM_m_eType)); }},
        {"enum from Int64 2^32+2", BSON(TYPE_ELEMENT << 561 << "m_eType" << twoTo32Plus2),
         [](const IDataPtr& r) { EXPECT_EQ(2, r->getInt(COtherRight::ITEM_m_eType)); }},
        {"enum from String", BSON(TYPE_ELEMENT << 561 << "m_eType" << "3"),
         [](const IDataPtr& r) { EXPECT_EQ(0, r->getInt(COtherRight::ITEM_m_eType)); }},
        {"bool from Int32 1 is false", BSON(TYPE_ELEMENT << 561 << "m_bIsFrozenAccrue" << 1),
         [](const IDataPtr& r) { EXPECT_FALSE(r->getBool(COtherRight::ITEM_m_bIsFrozenAccrue)); }},
        {"true-by-default bool from Int32 1 is false", BSON(TYPE_ELEMENT << 678 << "m_isNeedAdd" << 1),
         [](const IDataPtr& r) { EXPECT_FALSE(r->getBool(CStructeFundPositiondetail::ITEM_m_isNeedAdd)); }},
        {"string keeps its value given an Int32", BSON(TYPE_ELEMENT << 560 << "m_strFundName" << 5),
         [](const IDataPtr& r) { EXPECT_EQ("", r->getString(CGrade::ITEM_m_strFundName)); }},
        {"charge type from Double 49.9", BSON(TYPE_ELEMENT << 658 << "m_chargeType" << 49.9),
         [](const IDataPtr& r) { EXPECT_EQ(49, r->getInt(CStructuredFundFee::ITEM_m_chargeType)); }},
        {"charge type from String", BSON(TYPE_ELEMENT << 658 << "m_chargeType" << "1"),
         [](const IDataPtr& r) { EXPECT_EQ(0, r->getInt(CStructuredFundFee::ITEM_m_chargeType)); }},
        {"unit quantity from Double 100.7", BSON(TYPE_ELEMENT << 620 << "m_dMinMergeNum" << 100.7),
         [](const IDataPtr& r) { EXPECT_EQ(100, r->getInt(CStructuredFundInfo::ITEM_m_dMinMergeNum)); }},
        {"unit quantity from Int64: low 32 bits", BSON(TYPE_ELEMENT << 620 << "m_dMinSpliteNum" << twoTo32Plus2),
         [](const IDataPtr& r) { EXPECT_EQ(2, r->getInt(CStructuredFundInfo::ITEM_m_dMinSpliteNum)); }},
        {"long long volume from Int32 -5", BSON(TYPE_ELEMENT << 678 << "m_nBuyVolume" << -5),
         [](const IDataPtr& r) { EXPECT_EQ(-5, r->getInt64(CStructeFundPositiondetail::ITEM_m_nBuyVolume)); }},
        {"long long volume from Double 3.9", BSON(TYPE_ELEMENT << 678 << "m_nYesterdayVolume" << 3.9),
         [](const IDataPtr& r) { EXPECT_EQ(3, r->getInt64(CStructeFundPositiondetail::ITEM_m_nYesterdayVolume)); }},
        {"pledge rate from Int32 2", BSON(TYPE_ELEMENT << 619 << "m_dRate" << 2),
         [](const IDataPtr& r) { EXPECT_EQ(2.0, r->getDouble(CPledgeRate::ITEM_m_dRate)); }},
        {"pledge rate from String", BSON(TYPE_ELEMENT << 619 << "m_dRate" << "2"),
         [](const IDataPtr& r) { EXPECT_EQ(0.0, r->getDouble(CPledgeRate::ITEM_m_dRate)); }},
        {"lucky volume from Int64 2^32+5", BSON(TYPE_ELEMENT << 666 << "m_nLuckyVolume" << (1LL << 32) + 5),
         [](const IDataPtr& r) { EXPECT_EQ(5, r->getInt(CIPOLuckyInfo::ITEM_m_nLuckyVolume)); }},
        {"exercise side from Double 66.7", BSON(TYPE_ELEMENT << 706 << "execSide" << 66.7),
         [](const IDataPtr& r) { EXPECT_EQ(66, r->getInt(CQueryExerciseDetailReq::ITEM_execSide)); }},
        {"exercise side from Bool", BSON(TYPE_ELEMENT << 708 << "m_execSide" << true),
         [](const IDataPtr& r) { EXPECT_EQ(0, r->getInt(CExerciseDetail::ITEM_m_execSide)); }},
        {"share item volume from Double 15.7", BSON(TYPE_ELEMENT << 719 << "bidVolume" << 15.7),
         [](const IDataPtr& r) { EXPECT_EQ(15, r->getInt(NeeqShareItem::ITEM_bidVolume)); }},
        {"share item price from Int32 12", BSON(TYPE_ELEMENT << 719 << "bidPrice" << 12),
         [](const IDataPtr& r) { EXPECT_EQ(12.0, r->getDouble(NeeqShareItem::ITEM_bidPrice)); }},
        {"share item side keeps its value given an Int32", BSON(TYPE_ELEMENT << 719 << "sellOrBuy" << 1),
         [](const IDataPtr& r) { EXPECT_EQ("", r->getString(NeeqShareItem::ITEM_sellOrBuy)); }},
    };
    expectReads(cases);
}

// ---------------------------------------------------------------------------
// The son-fund map travels as alternating key and rate items in key order.
TEST_F(SecuritiesTest, SonFundRatesTravelInKeyOrder) {
    CChaiHeRate rate;
    rate.m_strExchangeID = "SZ";
    rate.m_strMainFundID = "161718";
    // Listed out of order to show the sorting: the map puts 150030 first, so the array must be
    // "150030", 0.25, "150031", 0.5. Both rates are exact in binary, which lets the test compare
    // them for equality.
    rate.m_mapSonFundMergeRate = {{"150031", 0.5}, {"150030", 0.25}};
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        const bson::bo document = compact ? encodeCompact(rate) : encodeNamed(rate);
        const bson::BSONElement map = document.getField(compact ? "2" : "m_mapSonFundMergeRate");
        ASSERT_EQ(mongo::Array, map.type());
        const bson::bo items = map.embeddedObject();
        // Array items carry their index as element name, so four names mean two pairs. An even
        // index holds a key and the next one its rate.
        EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3"}), elementNames(items));
        EXPECT_EQ("150030", items["0"].String());
        EXPECT_EQ(0.25, items["1"].Double());
        EXPECT_EQ("150031", items["2"].String());
        EXPECT_EQ(0.5, items["3"].Double());
        boost::shared_ptr<CChaiHeRate> back = parsedAs<CChaiHeRate>(document);
        ASSERT_TRUE(back);
        EXPECT_EQ(rate.m_mapSonFundMergeRate, back->m_mapSonFundMergeRate);
    }
    // Three items make one pair; the last key has no rate.
    bson::bo odd = BSON(TYPE_ELEMENT << 621 << "m_mapSonFundMergeRate" << BSON_ARRAY("a" << 1.5 << "b"));
    boost::shared_ptr<CChaiHeRate> fromOdd = parsedAs<CChaiHeRate>(odd);
    ASSERT_TRUE(fromOdd);
    // The unpaired "b" is dropped, not stored with a rate of zero.
    EXPECT_EQ((std::map<std::string, double>{{"a", 1.5}}), fromOdd->m_mapSonFundMergeRate);
}

// The account of a lottery result or an exercise record is its own record:
// reading replaces the pointer, and a copy made before keeps the old account.
TEST_F(SecuritiesTest, NestedAccountsAreReplacedByReadingNotUpdated) {
    CIPOLuckyInfo lucky;
    lucky.m_accountInfo = makeAccount("OLD");
    lucky.m_strExchangeID = "SH";
    IDataPtr copy = lucky.copy();
    // Compares addresses, not contents: copying a record copies the pointer, and both records then
    // share one account.
    EXPECT_EQ(lucky.m_accountInfo, boost::dynamic_pointer_cast<CIPOLuckyInfo>(copy)->m_accountInfo);

    // This extra reference keeps the first account alive after the read, so its contents can still
    // be checked and its address cannot be reused for the new one.
    CAccountInfoPtr old = lucky.m_accountInfo;
    // The document names one field only. Reading changes the fields it finds and leaves the
    // others, which is why the exchange is still SH at the end.
    lucky.bsonValueFromObj(BSON("m_accountInfo" << encodeNamed(*makeAccount("NEW"))));
    ASSERT_TRUE(lucky.m_accountInfo);
    EXPECT_NE(old, lucky.m_accountInfo);
    EXPECT_EQ("NEW", lucky.m_accountInfo->m_strAccountID);
    EXPECT_EQ("OLD", old->m_strAccountID);
    // This would read NEW if the reader filled the existing account, since the copy shares it.
    // Making a new account on each read is what keeps copies independent.
    EXPECT_EQ("OLD", boost::dynamic_pointer_cast<CIPOLuckyInfo>(copy)->m_accountInfo->m_strAccountID);
    EXPECT_EQ("SH", lucky.m_strExchangeID);

    // The account travels in the encoding of its holder and comes back with its key.
    CExerciseDetail detail;
    detail.m_accountInfo = makeAccount("A7");
    detail.m_code = "10000001";
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        const bson::bo document = compact ? encodeCompact(detail) : encodeNamed(detail);
        boost::shared_ptr<CExerciseDetail> back = parsedAs<CExerciseDetail>(document);
        // The test for back comes first, so a failed parse ends the test here and is not
        // dereferenced.
        ASSERT_TRUE(back && back->m_accountInfo);
        EXPECT_NE(detail.m_accountInfo, back->m_accountInfo);
        // The holder's key includes the account's six parts, so this one comparison also covers
        // the broker, platform, account type and sub-account.
        EXPECT_EQ(detail.getKey(), back->getKey());
        // In compact form both levels use positions: the account is element "0" of the detail, and
        // the account id is element "6" inside it. Mixed encodings would make one of the two
        // lookups fail.
        const bson::bo account = document.getField(compact ? "0" : "m_accountInfo").embeddedObject();
        EXPECT_EQ("A7", account.getField(compact ? "6" : "m_strAccountID").String()) << account.toString();
    }
}

// ---------------------------------------------------------------------------
NeeqShareItem makeItem(const std::string& code, int volume, double price) {
    // The members get values other than their defaults, so a member that is reset while reading or
    // copying can be told from one that was kept.
    NeeqShareItem item;
    item.code = code;
    item.transactionUnit = "股";
    item.sellOrBuy = "B";
    item.bidVolume = volume;
    item.bidPrice = price;
    item.dealTag = 1;
    item.bidTime = "093000";
    item.bidStatus = "0";
    item.systemReserved = "r";
    return item;
}

TEST_F(SecuritiesTest, SharePackagesHoldTheirItemsByValue) {
    NeeqShareData data;
    data.date = 20240105;
    data.time = 93000;
    data.code = "430002";
    // The second price is 0.0 because that is not the default of bidPrice. It must therefore
    // appear in the compact form too, and the checks below look for it there.
    data.allItems = {makeItem("430002", 1000, 5.5), makeItem("430002", 2000, 0.0)};

    // Both encodings carry the items as embedded documents of their own encoding.
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        const bson::bo document = compact ? encodeCompact(data) : encodeNamed(data);
        const bson::BSONElement items = document.getField(compact ? "3" : "allItems");
        ASSERT_EQ(mongo::Array, items.type());
        const bson::bo second = items.embeddedObject()["1"].embeddedObject();
        EXPECT_EQ(2000, second.getField(compact ? "3" : "bidVolume").Int());
        EXPECT_EQ(0.0, second.getField(compact ? "4" : "bidPrice").Double());
        boost::shared_ptr<NeeqShareData> back = parsedAs<NeeqShareData>(document);
        ASSERT_TRUE(back);
        // Must stop the test on failure, because the next lines index both items.
        ASSERT_EQ(2u, back->allItems.size());
        EXPECT_EQ(1000, back->allItems[0].bidVolume);
        EXPECT_EQ(5.5, back->allItems[0].bidPrice);
        EXPECT_EQ("股", back->allItems[0].transactionUnit);
        EXPECT_EQ(0.0, back->allItems[1].bidPrice);
        EXPECT_EQ("093000", back->allItems[1].bidTime);
        EXPECT_EQ(20240105, back->date);
    }

    // A copy does not change when an item of the source does.
    IDataPtr copy = data.copy();
    // The package stores whole items in a vector, so its copy has its own. This differs from the
    // account pointers above, which a copy shares with its source.
    data.allItems[0].bidVolume = 1;
    data.allItems[0].code = "changed";
    boost::shared_ptr<NeeqShareData> copied = boost::dynamic_pointer_cast<NeeqShareData>(copy);
    ASSERT_TRUE(copied);
    EXPECT_EQ(1000, copied->allItems[0].bidVolume);
    EXPECT_EQ("430002", copied->allItems[0].code);

    // Field assignment copies the items too.
    NeeqShareData assigned;
    assigned = data;
    // Changed after the assignment: the source now holds 7, and the assigned package must still
    // hold 2000.
    data.allItems[1].bidVolume = 7;
    ASSERT_EQ(2u, assigned.allItems.size());
    EXPECT_EQ(2000, assigned.allItems[1].bidVolume);
}

TEST_F(SecuritiesTest, ShareItemsAreReadInPlace) {
    // One object carrying only a code, read into a package of three items,
    // leaves the first old item with the new code and its other members.
    NeeqShareData data;
    data.allItems = {makeItem("A", 1, 1.0), makeItem("B", 2, 2.0), makeItem("C", 3, 3.0)};
    // The list is cut to the length of the array, and the items that remain are updated, not
    // rebuilt. Item A becomes Z but keeps volume 1 and price 1.0, which the document never
    // mentioned. A caller who wants only what the document says must read into an empty package.
    data.bsonValueFromObj(BSON("allItems" << BSON_ARRAY(BSON("code" << "Z"))));
    ASSERT_EQ(1u, data.allItems.size());
    EXPECT_EQ("Z", data.allItems[0].code);
    EXPECT_EQ(1, data.allItems[0].bidVolume);
    EXPECT_EQ(1.0, data.allItems[0].bidPrice);
    EXPECT_EQ("股", data.allItems[0].transactionUnit);

    // An object and an Int32 into an empty package: a filled item and a default one.
    NeeqShareData empty;
    // The array holds one object and the number 5. The number still takes a slot, so items keep
    // the same positions as the array elements.
    empty.bsonValueFromObj(BSON("allItems" << BSON_ARRAY(BSON("code" << "Q" << "bidVolume" << 9) << 5)));
    ASSERT_EQ(2u, empty.allItems.size());
    EXPECT_EQ("Q", empty.allItems[0].code);
    EXPECT_EQ(9, empty.allItems[0].bidVolume);
    // The object gave no price, so the new item shows its constructor's value, the largest double.
    // Code that reads prices has to treat it as not set.
    EXPECT_EQ(std::numeric_limits<double>::max(), empty.allItems[0].bidPrice);
    EXPECT_EQ("", empty.allItems[1].code);
    EXPECT_EQ(IMAX, empty.allItems[1].bidVolume);
    EXPECT_EQ(IMAX, empty.allItems[1].dealTag);

    // An element that is no array leaves the items as they were.
    empty.bsonValueFromObj(BSON("allItems" << "none"));
    // Nothing is cleared before the element's type is known: a String in this place leaves both
    // items, where an array of one would have cut the list.
    EXPECT_EQ(2u, empty.allItems.size());
}

}  // namespace
}  // namespace qbservice
