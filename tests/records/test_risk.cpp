// Records of the risk-control group: calculation settings, combined position
// values, single risk-control results, asset risk-control states (current and
// old form) and flow-control configurations.
//
// What is checked here is what the records promise beyond the common record
// pattern: their keys, the maps of text to records and of text to text, the
// nested stock and account records, and the descriptor values that depart
// from the group's plain ones.

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "record_checks.h"
#include "records/accounts/accounts_records.h"
#include "records/market/market_records.h"
#include "records/risk/risk_records.h"

namespace qbservice {
namespace {

// The tests below cast plain integers such as 48 to these enums and read enum fields back with
// getInt, so the underlying type is pinned to int. The macro puts the enum's name into the
// message, so a failed build names the type that changed.
#define RISK_INT_ENUM(E) static_assert(std::is_same<std::underlying_type<E>::type, int>::value, #E " must be int")
RISK_INT_ENUM(EMarginPriceType);
RISK_INT_ENUM(EProfitCalcAlgorithm);
RISK_INT_ENUM(EIncludeCloseProfitType);
RISK_INT_ENUM(ECostCalcAlgorithm);
RISK_INT_ENUM(EQYRcIndexScope);
RISK_INT_ENUM(EQyFlowControlMode);
#undef RISK_INT_ENUM

// Members whose declared type the name does not tell, and the containers.
static_assert(std::is_same<decltype(CCalcInfo::m_nCostAlgorithm), ECostCalcAlgorithm>::value, "");
// Both state forms keep their scope as a plain int, while the single result's m_eType is assigned
// an EQYRcIndexScope. Code that moves a value between the two needs a cast.
static_assert(std::is_same<decltype(CAssetsRCStatus::m_nScope), int>::value, "");
static_assert(std::is_same<decltype(CAssetsRCStatusOld::m_nScope), int>::value, "");
static_assert(std::is_same<decltype(CRCSingleResult::m_stockInfoPtr), CStockInfoPtr>::value, "");
static_assert(std::is_same<decltype(CAssetsRCStatus::m_accountInfoPtr), CAccountInfoPtr>::value, "");
// std::map iterates in ascending key order, and the expected element order in the write tests
// rests on that. An unordered container would break them.
static_assert(std::is_same<decltype(CAssetsRCStatus::m_details), std::map<std::string, CAssetsRCSingleStatusPtr>>::value,
              "");
static_assert(std::is_same<decltype(CAssetsRCStatusOld::m_codes), std::map<std::string, std::string>>::value, "");
static_assert(std::is_same<decltype(CFlowControlConfig::m_key2Config),
                           std::map<std::string, CFlowControlConfigDataPtr>>::value,
              "");

// Expected broker list of a plain field. The last test compares it as one text, so order and
// commas count; 11 is not in the list.
const char* const COMMON = "0,1,2,3,4,5,6,7,8,9,10,12,13";
// Key separator of four underscores. It is a std::string so that expressions like "A" + S + "B"
// concatenate instead of adding pointers.
const std::string S = "____";
// Class default of the product id, the risk-control id and the fund type in the state keys, which
// is why a new record's key spells out 2147483647.
const int IMAX = std::numeric_limits<int>::max();
// Class default of a single state's ratio, numerator and denominator. It is stored and not
// computed, so the tests may compare it for exact equality.
const double DMAX = std::numeric_limits<double>::max();

class RiskTest : public ::testing::Test {
protected:
    // Registration has to succeed before TypeManager can create records by struct id or look up
    // their fields. It runs ahead of each test, so a repeated call must return 0 too; a failed
    // ASSERT here skips the test body.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

// Builds an account by reading a named document, with just the account id left open. Each call
// returns a new record, so two calls with the same id give equal contents behind different
// pointers; the compare test depends on that.
CAccountInfoPtr makeAccount(const std::string& id) {
    CAccountInfoPtr account(new CAccountInfo);
    account->bsonValueFromObj(BSON("m_nBrokerType" << 2 << "m_nPlatformID" << 11 << "m_strBrokerID" << "9999"
                                                   << "m_nAccountType" << 3 << "m_strAccountID" << id
                                                   << "m_strSubAccount" << "sub"));
    return account;
}

// Derives the other fields from the ratio: the numerator is four times the ratio and a breach
// needs more than 1.0. So 0.25 gives numerator 1 and no breach, 1.5 gives 6 and a breach, and
// exactly 1.0 is no breach. The numerator doubles as the mark by which the map tests recognise an
// item.
CAssetsRCSingleStatusPtr makeSingle(const std::string& key, double ratio) {
    CAssetsRCSingleStatusPtr s(new CAssetsRCSingleStatus);
    s->m_key = key;
    s->m_dRatio = ratio;
    s->m_bBreak = ratio > 1.0;
    s->m_numerator = ratio * 4.0;
    s->m_denominator = 4.0;
    return s;
}

// The pre-time 500 and the false flag both differ from the class defaults 1000 and true; only the
// count varies between settings.
CFlowControlConfigDataPtr makeSetting(int counts) {
    CFlowControlConfigDataPtr d(new CFlowControlConfigData);
    d->m_nCounts = counts;
    d->m_nPreTime = 500;
    d->m_bCountCancel = false;
    return d;
}

// Reads a document into an existing record (fields it does not name stay).
void readInto(IData& record, const bson::bo& document) { record.bsonValueFromObj(document); }

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
TEST_F(RiskTest, KeysJoinTheirPartsWithTheSeparator) {
    // The six fields filled by makeAccount("R1"), joined in key order. It has to change together
    // with the values in makeAccount.
    const std::string accountKey = "2____11____9999____3____R1____sub";
    // Each row holds a record, the static genKey call with the same parts, and the key spelled out
    // as text. The literal keeps a separator or order change from passing when getKey and genKey
    // change alike.
    record_checks::expectKeys({
        {"result A/B",
         [] {
             CRCSingleResult* r = new CRCSingleResult;
             r->m_strName = "A";
             r->m_strId = "B";
             r->m_dParamRes = 3.5;  // results, stock and scope take no part
             r->m_eType = EQYRcIndexScope(2);
             r->m_stockInfoPtr.reset(new CStockInfo);
             r->m_stockInfoPtr->m_strCode = "600000";
             return IDataPtr(r);
         },
         [] { return CRCSingleResult::genKey("A", "B"); }, "A" + S + "B"},
        {"result, default", [] { return IDataPtr(new CRCSingleResult); },
         [] { return CRCSingleResult::genKey("", ""); }, S},
        {"single state",
         [] { return IDataPtr(makeSingle("K1", 0.5)); }, [] { return CAssetsRCSingleStatus::genKey("K1"); }, "K1"},
        {"single state, default", [] { return IDataPtr(new CAssetsRCSingleStatus); },
         [] { return CAssetsRCSingleStatus::genKey(""); }, ""},
        {"state, default: three numbers, each followed by the separator",
         [] { return IDataPtr(new CAssetsRCStatus); },
         [] { return CAssetsRCStatus::genKey(IMAX, IMAX, IMAX, CAccountInfoPtr()); },
         "2147483647" + S + "2147483647" + S + "2147483647" + S},
        {"state with account: the account's key closes it",
         [] {
             CAssetsRCStatus* r = new CAssetsRCStatus;
             r->m_productId = 7;
             // A negative id keeps its sign, so this part reads "-2" in the key.
             r->m_assetsRcId = -2;
             r->m_nFundType = 3;
             r->m_nScope = 9;  // not a key part of the current form
             r->m_accountInfoPtr = makeAccount("R1");
             // The details take no part in the key: the expected text is 7, -2 and 3, each with
             // its separator, and then the account's key.
             r->m_details["A"] = makeSingle("A", 0.1);
             return IDataPtr(r);
         },
         [] { return CAssetsRCStatus::genKey(7, -2, 3, makeAccount("R1")); }, "7" + S + "-2" + S + "3" + S + accountKey},
        {"old state, default: scope 0 last, no fund type",
         [] {
             CAssetsRCStatusOld* r = new CAssetsRCStatusOld;
             // The fund type is set to show that it stays out of the old form's key; 77 appears
             // nowhere in the expected text.
             r->m_nFundType = 77;
             return IDataPtr(r);
         },
         [] { return CAssetsRCStatusOld::genKey(IMAX, IMAX, 0); }, "2147483647" + S + "2147483647" + S + "0"},
        {"old state 1/2/5",
         [] {
             CAssetsRCStatusOld* r = new CAssetsRCStatusOld;
             r->m_productId = 1;
             r->m_assetsRcId = 2;
             r->m_nScope = 5;
             return IDataPtr(r);
         },
         [] { return CAssetsRCStatusOld::genKey(1, 2, 5); }, "1" + S + "2" + S + "5"},
    });
}

// Each record holds a value other than its default before the check, so the empty key is shown for
// filled records and not just for new ones.
TEST_F(RiskTest, KeylessRecordsWriteNothingWhateverTheyHold) {
    CCalcInfo calc;
    calc.m_nMarginPriceType = EMarginPriceType(1);
    CComPositionValue value;
    value.m_dStock = 1e6;
    CFlowControlConfigData data;
    data.m_nCounts = 9;
    CFlowControlConfig config;
    config.m_eMode = EQyFlowControlMode(3);
    config.m_key2Config["SH"] = makeSetting(2);
    EXPECT_EQ("", CCalcInfo::genKey());
    EXPECT_EQ("", CComPositionValue::genKey());
    EXPECT_EQ("", CFlowControlConfigData::genKey());
    EXPECT_EQ("", CFlowControlConfig::genKey());
    record_checks::expectEmptyKeys({&calc, &value, &data, &config});
}

// ---------------------------------------------------------------------------
// The two maps of text to records read alike: first occurrence of a key wins,
// a non-text key repeats the previous one, a non-object value stores null and
// every object, the empty document included, makes a new item.
struct RecordMap {
    const char* label;
    int structId;
    const char* member;
    std::function<bson::bo(int)> item;  // an item document carrying the mark n
    // Must give back the n that was passed to item, and n must not be 0 in a test, because marks
    // uses 0 for a null item.
    std::function<int(const IData&)> markOf;
    // Hands out the items as base pointers, so that one test body serves both map types. The
    // returned map is a copy, but the items in it are the record's own.
    std::function<std::map<std::string, IDataPtr>(const IData&)> entries;
    bson::bo partialItem;                              // names one field only
    std::function<void(const IData&)> checkPartialItem;  // the item read from it
    int itemStructId;
    std::function<void(const IData&)> checkDefaultItem;  // the item read from an empty document
};

// The range constructor converts each typed pointer to the base pointer. Null pointers stay null,
// and the items are shared, not cloned.
template <class Ptr>
std::map<std::string, IDataPtr> asData(const std::map<std::string, Ptr>& map) {
    return std::map<std::string, IDataPtr>(map.begin(), map.end());
}

// A single state at its class defaults (DBL_MAX ratio, numerator and
// denominator, not breached) with the given key.
void expectSingleStatusDefaults(const IData& d, const std::string& key) {
    // A reference cast throws std::bad_cast when the item is of another class, so a wrongly
    // created item fails the test instead of being misread.
    const CAssetsRCSingleStatus& s = dynamic_cast<const CAssetsRCSingleStatus&>(d);
    EXPECT_EQ(key, s.m_key);
    EXPECT_EQ(DMAX, s.m_dRatio);
    EXPECT_FALSE(s.m_bBreak);
    EXPECT_EQ(DMAX, s.m_numerator);
    EXPECT_EQ(DMAX, s.m_denominator);
}

// A flow-control setting holding these values.
void expectSetting(const IData& d, int counts, int preTime, bool countCancel) {
    const CFlowControlConfigData& s = dynamic_cast<const CFlowControlConfigData&>(d);
    EXPECT_EQ(counts, s.m_nCounts);
    EXPECT_EQ(preTime, s.m_nPreTime);
    EXPECT_EQ(countCancel, s.m_bCountCancel);
}

// Built on the first call and unchanged afterwards, so pointers to its entries stay valid; the
// write test keeps such pointers. That test also picks entries by index, 0 for m_details and 1 for
// m_key2Config, so their order matters.
const std::vector<RecordMap>& recordMaps() {
    static const std::vector<RecordMap> maps = {
        {"m_details", 613, "m_details", [](int n) { return BSON("m_numerator" << double(n)); },
         [](const IData& d) {
             // An unset numerator is DMAX, which does not fit an int, and casting it would be
             // undefined. It becomes -1 instead; a numerator of 3.0 becomes 3.
             const double v = d.getDouble(CAssetsRCSingleStatus::ITEM_m_numerator);
             return v == DMAX ? -1 : static_cast<int>(v);
         },
         [](const IData& r) { return asData(dynamic_cast<const CAssetsRCStatus&>(r).m_details); },
         BSON("m_key" << "K"), [](const IData& d) { expectSingleStatusDefaults(d, "K"); }, 612,
         [](const IData& d) { expectSingleStatusDefaults(d, ""); }},
        {"m_key2Config", 660, "m_key2Config", [](int n) { return BSON("m_nCounts" << n); },
         [](const IData& d) { return d.getInt(CFlowControlConfigData::ITEM_m_nCounts); },
         [](const IData& r) { return asData(dynamic_cast<const CFlowControlConfig&>(r).m_key2Config); },
         BSON("m_nPreTime" << 200), [](const IData& d) { expectSetting(d, 5, 200, true); }, 659,
         [](const IData& d) { expectSetting(d, 5, 1000, true); }},
    };
    return maps;
}

// The marks of a map's items; 0 stands for a null item.
std::map<std::string, int> marks(const RecordMap& m, const IData& record) {
    std::map<std::string, int> out;
    // The pointer is tested before markOf dereferences it. An item that was really marked 0 could
    // not be told from a null one.
    for (const auto& e : m.entries(record)) out[e.first] = e.second ? m.markOf(*e.second) : 0;
    return out;
}

TEST_F(RiskTest, RecordMapsKeepTheFirstItemOfAKeyAndStoreNullForNonObjects) {
    // One reading scenario: before is read into a new record, items is read on top of it, and
    // expected lists the resulting marks by key. The arrays are built per map because the item
    // documents differ.
    struct Case {
        const char* label;
        std::function<bson::BSONArray(const RecordMap&)> before;  // read first, into a new record
        std::function<bson::BSONArray(const RecordMap&)> items;
        std::map<std::string, int> expected;
    };
    // An empty array means that the first read is skipped.
    auto none = [](const RecordMap&) { return bson::BSONArray(); };
    // Items are taken in pairs of key and value. For "A", item 1, 7, item 2, "B", item 4 the 7 is
    // no text, so the key is still "A"; that key already has item 1, so item 2 is dropped, and "B"
    // then takes item 4. With no earlier key to repeat, a leading 7 stands for the empty key.
    const std::vector<Case> cases = {
        {"a repeated key keeps the first item", none,
         [](const RecordMap& m) { return BSON_ARRAY("A" << m.item(1) << "A" << m.item(2)); }, {{"A", 1}}},
        {"a number as value stores null", none, [](const RecordMap&) { return BSON_ARRAY("A" << 5); }, {{"A", 0}}},
        {"an array as value stores null", none,
         [](const RecordMap& m) { return BSON_ARRAY("A" << BSON_ARRAY(m.item(1))); }, {{"A", 0}}},
        {"a lone key adds nothing", none, [](const RecordMap&) { return BSON_ARRAY("A"); }, {}},
        {"a trailing key without value is dropped", none,
         [](const RecordMap& m) { return BSON_ARRAY("A" << m.item(1) << "B" << m.item(2) << "C"); },
         {{"A", 1}, {"B", 2}}},
        {"a first key that is no text is the empty key", none,
         [](const RecordMap& m) { return BSON_ARRAY(7 << m.item(3)); }, {{"", 3}}},
        {"a later key that is no text repeats the previous key", none,
         [](const RecordMap& m) { return BSON_ARRAY("A" << m.item(1) << 7 << m.item(2) << "B" << m.item(4)); },
         {{"A", 1}, {"B", 4}}},
        {"entries the document does not name stay, a key it names takes its item",
         [](const RecordMap& m) { return BSON_ARRAY("A" << m.item(9) << "C" << m.item(8)); },
         [](const RecordMap& m) { return BSON_ARRAY("A" << m.item(1) << "B" << m.item(2)); },
         {{"A", 1}, {"B", 2}, {"C", 8}}},
        {"an empty array changes nothing", [](const RecordMap& m) { return BSON_ARRAY("A" << m.item(9)); },
         [](const RecordMap&) { return bson::BSONArray(); }, {{"A", 9}}},
    };
    for (const RecordMap& m : recordMaps()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.label) + ": " + c.label);
            IDataPtr record = TypeManager::instance()->create(m.structId);
            bson::BSONArray before = c.before(m);
            if (!before.isEmpty()) readInto(*record, BSON(m.member << before));
            // First occurrence wins within one document only. A second document replaces the items
            // it names: after A=9 and C=8, reading A=1 and B=2 leaves A=1, B=2 and C=8.
            readInto(*record, BSON(m.member << c.items(m)));
            EXPECT_EQ(c.expected, marks(m, *record));
        }
    }
}

// The empty document, as a null item travels, is an object: "SH", {} gives
// "SH" with a new item holding its class defaults, not a null pointer.
TEST_F(RiskTest, RecordMapsReadAnEmptyDocumentAsANewDefaultItem) {
    for (const RecordMap& m : recordMaps()) {
        SCOPED_TRACE(m.label);
        IDataPtr record = TypeManager::instance()->create(m.structId);
        readInto(*record, BSON(m.member << BSON_ARRAY("SH" << bson::bo())));
        const std::map<std::string, IDataPtr> entries = m.entries(*record);
        // These have to be ASSERTs, because entries.at would throw if "SH" were missing.
        ASSERT_EQ(1u, entries.size());
        ASSERT_EQ(1u, entries.count("SH"));
        record_checks::expectDefaultRecord(entries.at("SH").get(), m.itemStructId);
        // The null check keeps a failed run from dereferencing a null pointer. The default item's
        // own m_key is expected to be empty: the map key "SH" is not copied into the item.
        if (entries.at("SH")) m.checkDefaultItem(*entries.at("SH"));
    }
}

// The record starts with A=4, and each document that holds no array under the member's name must
// leave exactly that. All are read into the same record, so a change made by one of them would
// also show in the checks that follow.
TEST_F(RiskTest, RecordMapsIgnoreElementsThatAreNoArray) {
    for (const RecordMap& m : recordMaps()) {
        SCOPED_TRACE(m.label);
        IDataPtr record = TypeManager::instance()->create(m.structId);
        readInto(*record, BSON(m.member << BSON_ARRAY("A" << m.item(4))));
        // The first document has the fields "0" and "1", just as a BSON array is laid out, so only
        // the element's type tells it from an array. The last one does not name the member at all.
        const std::vector<bson::bo> others = {
            BSON(m.member << BSON("0" << "B" << "1" << m.item(5))), BSON(m.member << "B"), BSON(m.member << 3),
            bson::bo()};
        for (const bson::bo& other : others) {
            readInto(*record, other);
            EXPECT_EQ((std::map<std::string, int>{{"A", 4}}), marks(m, *record)) << other.toString();
        }
    }
}

// A document naming one field must leave the item's others at their class defaults. For
// {"m_nPreTime": 200} the item has count 5, pre-time 200 and the cancel flag true. For {"m_key":
// "K"} the item's key is "K" although its map key is "SH", so the two are independent.
TEST_F(RiskTest, RecordMapItemsStartFromTheirClassDefaults) {
    for (const RecordMap& m : recordMaps()) {
        SCOPED_TRACE(m.label);
        IDataPtr record = TypeManager::instance()->create(m.structId);
        readInto(*record, BSON(m.member << BSON_ARRAY("SH" << m.partialItem)));
        const std::map<std::string, IDataPtr> entries = m.entries(*record);
        ASSERT_EQ(1u, entries.size());
        ASSERT_TRUE(entries.at("SH"));
        m.checkPartialItem(*entries.at("SH"));
    }
}

// A map is written as key, item, key, item ... in key order; a null item as an
// empty document, which reads back as a new default item. Every other item
// reads back as written, in either encoding.
TEST_F(RiskTest, RecordMapsWriteKeysAndItemsAlternatelyInKeyOrder) {
    // Filled out of order on purpose. Byte order puts upper case before lower case and digits
    // before letters, which gives A, b, m here and 600000, SH, SZ for the configuration.
    CAssetsRCStatus state;
    state.m_details["b"] = makeSingle("b", 2.0);
    state.m_details["A"] = makeSingle("A", 0.25);
    state.m_details["m"] = CAssetsRCSingleStatusPtr();
    CFlowControlConfig config;
    config.m_key2Config["SZ"] = makeSetting(7);
    config.m_key2Config["SH"] = makeSetting(3);
    config.m_key2Config["600000"] = CFlowControlConfigDataPtr();

    // What one filled record must look like when written and when read back. The ordinal is the
    // member's element name in the compact encoding, where the named encoding uses the member's
    // own name.
    struct Case {
        const IData* record;
        const RecordMap* map;
        const char* ordinal;
        std::vector<std::string> keys;  // ascending byte order
        const char* nullKey;
        std::map<std::string, int> back;  // the marks read back; the null item's is its default's
    };
    // The marks of the states are their numerators: 0.25 * 4 is 1 and 2.0 * 4 is 8. The null items
    // come back as default items, so "m" reads -1 for an unset numerator and "600000" reads the
    // default count 5.
    const std::vector<Case> cases = {
        {&state, &recordMaps()[0], "11", {"A", "b", "m"}, "m", {{"A", 1}, {"b", 8}, {"m", -1}}},
        {&config, &recordMaps()[1], "1", {"600000", "SH", "SZ"}, "600000", {{"600000", 5}, {"SH", 3}, {"SZ", 7}}},
    };
    for (const Case& c : cases) {
        // Taken from the record before writing, so here a null item still has the mark 0. The
        // check on empty documents below uses that to tell null items from real ones.
        const std::map<std::string, int> expected = marks(*c.map, *c.record);
        for (bool compact : {false, true}) {
            SCOPED_TRACE(std::string(c.map->label) + (compact ? " compact" : " named"));
            const bson::bo document = compact ? encodeCompact(*c.record) : encodeNamed(*c.record);
            const bson::BSONElement written = document.getField(compact ? c.ordinal : c.map->member);
            ASSERT_EQ(mongo::Array, written.type()) << document.toString();
            const bson::bo items = written.embeddedObject();
            // Each entry takes two elements, so three keys make six fields; a null item still
            // takes its place.
            ASSERT_EQ(static_cast<int>(c.keys.size() * 2), items.nFields());
            int position = 0;
            for (const std::string& key : c.keys) {
                // Key and value are fetched in separate statements so that the two increments
                // happen in a fixed order: "0" and "1" for the first entry, "2" and "3" for the
                // next.
                const bson::BSONElement k = items.getField(std::to_string(position++));
                const bson::BSONElement v = items.getField(std::to_string(position++));
                ASSERT_EQ(mongo::String, k.type());
                EXPECT_EQ(key, k.String());
                ASSERT_EQ(mongo::Object, v.type());
                // The item's document is empty exactly when the item was null. This holds in the
                // compact encoding as well.
                EXPECT_EQ(expected.at(key) == 0, v.embeddedObject().isEmpty()) << v.toString();
            }
            IDataPtr back = parseBack(document);
            ASSERT_TRUE(back);
            EXPECT_EQ(c.back, marks(*c.map, *back));
            const IDataPtr fromNull = c.map->entries(*back).at(c.nullKey);
            record_checks::expectDefaultRecord(fromNull.get(), c.map->itemStructId);
            if (fromNull) c.map->checkDefaultItem(*fromNull);
        }
    }
}

// Copies and assignment share the items and the account; the field compare
// counts only two empty maps (or the very same pointer) as equal.
TEST_F(RiskTest, CopiesShareNestedRecordsAndContainersCompareEqualOnlyWhenEmpty) {
    CAssetsRCStatus source;
    source.m_details["A"] = makeSingle("A", 0.5);
    source.m_accountInfoPtr = makeAccount("R1");
    IDataPtr copied = source.copy();
    CAssetsRCStatus& copy = dynamic_cast<CAssetsRCStatus&>(*copied);
    EXPECT_EQ(source.m_details.at("A"), copy.m_details.at("A"));
    EXPECT_EQ(source.m_accountInfoPtr, copy.m_accountInfoPtr);
    // Written through the copy and read through the source: both maps point to the same item.
    copy.m_details.at("A")->m_dRatio = 0.75;
    EXPECT_EQ(0.75, source.m_details.at("A")->m_dRatio);
    // The map itself is copied, so an entry added to the copy does not reach the source. Only the
    // items are shared.
    copy.m_details["B"] = makeSingle("B", 1.0);
    EXPECT_EQ(1u, source.m_details.size());

    CFlowControlConfig config;
    config.m_key2Config["SH"] = makeSetting(3);
    // Declared first and assigned afterwards, so that the assignment operator runs and not the
    // copy constructor.
    CFlowControlConfig assigned;
    assigned = config;
    EXPECT_EQ(config.m_key2Config.at("SH"), assigned.m_key2Config.at("SH"));

    // One field whose compare is tested on two records of the same struct. The parser is looked up
    // by field id, so the field is compared on its own as well as through the whole record.
    struct CompareCase {
        int structId;
        int fieldId;
        std::function<void(IData&)> fill;  // the same contents, made anew on each call
        bool equalContentsCompareEqual;    // texts by value; records by identity
    };
    // For the nested records fill makes new objects for a and b, so their contents match while the
    // pointers differ, and the compare says unequal. The text maps hold plain strings, and equal
    // strings compare equal.
    const std::vector<CompareCase> cases = {
        {613, CAssetsRCStatus::ITEM_m_details,
         [](IData& r) { dynamic_cast<CAssetsRCStatus&>(r).m_details["A"] = makeSingle("A", 0.5); }, false},
        {613, CAssetsRCStatus::ITEM_m_accountInfoPtr,
         [](IData& r) { dynamic_cast<CAssetsRCStatus&>(r).m_accountInfoPtr = makeAccount("R1"); }, false},
        {603, CAssetsRCStatusOld::ITEM_m_productIds,
         [](IData& r) { dynamic_cast<CAssetsRCStatusOld&>(r).m_productIds["A"] = "x"; }, true},
        {603, CAssetsRCStatusOld::ITEM_m_codes,
         [](IData& r) { dynamic_cast<CAssetsRCStatusOld&>(r).m_codes["A"] = "x"; }, true},
        {660, CFlowControlConfig::ITEM_m_key2Config,
         [](IData& r) { dynamic_cast<CFlowControlConfig&>(r).m_key2Config["SH"] = makeSetting(3); }, false},
        {615, CRCSingleResult::ITEM_m_stockInfoPtr,
         [](IData& r) { dynamic_cast<CRCSingleResult&>(r).m_stockInfoPtr.reset(new CStockInfo); }, false},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.fieldId);
        IFieldParse& parser = *fieldDes(c.structId, c.fieldId).m_parser;
        IDataPtr a = TypeManager::instance()->create(c.structId);
        IDataPtr b = TypeManager::instance()->create(c.structId);
        EXPECT_TRUE(parser.isEqual(a.get(), b.get())) << "both empty";
        c.fill(*a);
        c.fill(*b);
        EXPECT_EQ(c.equalContentsCompareEqual, parser.isEqual(a.get(), b.get())) << "equal contents";
        // The other fields of a and b are untouched, so the compare of whole records must agree
        // with that of the one filled field.
        EXPECT_EQ(c.equalContentsCompareEqual, a->isEqual(b.get()));
        // A field that is not empty differs from the prototype's: always written compactly.
        EXPECT_EQ(2, encodeCompact(*a).nFields()) << encodeCompact(*a).toString();
        // Once assigned, both records hold the same item pointers, so even the fields compared by
        // identity now count as equal.
        parser.assign(b.get(), a.get());
        EXPECT_TRUE(parser.isEqual(a.get(), b.get())) << "assign shares the records, copies the texts";
    }
}

// ---------------------------------------------------------------------------
TEST_F(RiskTest, TextMapsOfTheOldStateReadPairsAndWriteStrings) {
    struct Case {
        const char* label;
        bson::BSONArray items;
        std::map<std::string, std::string> expected;
    };
    // Same pairing rules as for the record maps, except that a value of the wrong type becomes an
    // empty text where those store null. In "A", "x", 3, "y", "B", "z" the 3 leaves the key at
    // "A", which already has "x", so "y" is dropped and "B" takes "z".
    const std::vector<Case> cases = {
        {"a repeated key keeps the first value", BSON_ARRAY("A" << "x" << "A" << "y"), {{"A", "x"}}},
        {"a value that is no text is the empty text", BSON_ARRAY("A" << 5), {{"A", ""}}},
        {"three items keep the first pair", BSON_ARRAY("A" << "x" << "B"), {{"A", "x"}}},
        {"a key that is no text repeats the previous key", BSON_ARRAY("A" << "x" << 3 << "y" << "B" << "z"),
         {{"A", "x"}, {"B", "z"}}},
        {"a first key that is no text is the empty key", BSON_ARRAY(true << "v"), {{"", "v"}}},
    };
    for (const char* member : {"m_productIds", "m_codes"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(member) + ": " + c.label);
            CAssetsRCStatusOld record;
            readInto(record, BSON(member << c.items));
            const auto& map = std::string(member) == "m_codes" ? record.m_codes : record.m_productIds;
            EXPECT_EQ(c.expected, map);
        }
    }

    // Entries the document does not name stay; a non-array changes nothing.
    CAssetsRCStatusOld record;
    // Three reads follow on the same record. The array replaces "A", adds "B" and leaves "Z"
    // alone; the object with numbered fields and the plain String then change nothing.
    record.m_codes["A"] = "old";
    record.m_codes["Z"] = "kept";
    readInto(record, BSON("m_codes" << BSON_ARRAY("A" << "new" << "B" << "b")));
    readInto(record, BSON("m_codes" << BSON("0" << "C" << "1" << "c")));
    readInto(record, BSON("m_codes" << "C"));
    EXPECT_EQ((std::map<std::string, std::string>{{"A", "new"}, {"B", "b"}, {"Z", "kept"}}), record.m_codes);

    // Written as String items, key then value, in key order.
    CAssetsRCStatusOld written;
    // "b" is given first and has an empty text. It must be written after "A", and its empty value
    // must still appear as a String, since leaving it out would shift the pairs.
    written.m_codes = {{"b", ""}, {"A", "x"}};
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        const bson::bo document = compact ? encodeCompact(written) : encodeNamed(written);
        const bson::BSONElement e = document.getField(compact ? "14" : "m_codes");
        ASSERT_EQ(mongo::Array, e.type());
        const bson::bo items = e.embeddedObject();
        // woCompare returns 0 for equal documents. It takes the field names into account, so the
        // numbering "0" to "3" is checked along with the texts.
        EXPECT_EQ(0, items.woCompare(BSON("0" << "A" << "1" << "x" << "2" << "b" << "3" << "")))
            << items.toString();
    }
}

// ---------------------------------------------------------------------------
// The single result's stock record: a null pointer is an empty document by
// name, which reads back as a default stock; compactly it is left out and
// stays null.
TEST_F(RiskTest, SingleResultStockPointer) {
    // The stock pointer of a new result is null, which makes this the null case for both
    // encodings.
    CRCSingleResult none;
    const bson::bo named = encodeNamed(none);
    ASSERT_EQ(mongo::Object, named.getField("m_stockInfoPtr").type());
    EXPECT_TRUE(named.getField("m_stockInfoPtr").embeddedObject().isEmpty());
    // parseBack returns a base pointer, and the cast yields null for any other class. The ASSERT
    // below therefore catches a failed parse and a wrong type alike.
    boost::shared_ptr<CRCSingleResult> fromNamed = boost::dynamic_pointer_cast<CRCSingleResult>(parseBack(named));
    ASSERT_TRUE(fromNamed);
    record_checks::expectDefaultRecord(fromNamed->m_stockInfoPtr);
    if (fromNamed->m_stockInfoPtr) {
        EXPECT_EQ("", fromNamed->m_stockInfoPtr->m_strCode);
    }
    // getField returns an end-of-object element for a missing name, so eoo() means that "4", the
    // stock's compact name, was not written.
    EXPECT_TRUE(encodeCompact(none).getField("4").eoo()) << "a null stock is left out compactly";
    // A stock document naming no field but its type is a default stock.
    CRCSingleResult withDefaultStock;
    withDefaultStock.m_stockInfoPtr.reset(new CStockInfo);
    boost::shared_ptr<CRCSingleResult> defaultStock =
        boost::dynamic_pointer_cast<CRCSingleResult>(parseBack(encodeNamed(withDefaultStock)));
    ASSERT_TRUE(defaultStock && defaultStock->m_stockInfoPtr);
    EXPECT_EQ("", defaultStock->m_stockInfoPtr->m_strCode);
    boost::shared_ptr<CRCSingleResult> fromCompact =
        boost::dynamic_pointer_cast<CRCSingleResult>(parseBack(encodeCompact(none)));
    ASSERT_TRUE(fromCompact);
    // The two encodings differ here: a null stock comes back null from the compact form but as a
    // default stock from the named one. Code that reads a result must expect either.
    EXPECT_FALSE(fromCompact->m_stockInfoPtr);

    // A String or an Array leaves the pointer as it was, null or not.
    for (const bson::bo& other : {BSON("m_stockInfoPtr" << "600000"), BSON("m_stockInfoPtr" << BSON_ARRAY(1))}) {
        SCOPED_TRACE(other.toString());
        CRCSingleResult empty;
        readInto(empty, other);
        EXPECT_FALSE(empty.m_stockInfoPtr);
        CRCSingleResult held;
        held.m_stockInfoPtr.reset(new CStockInfo);
        // A second pointer to the held stock, so that the check below proves the very same record
        // is still in place and not an equal new one.
        CStockInfoPtr before = held.m_stockInfoPtr;
        readInto(held, other);
        EXPECT_EQ(before, held.m_stockInfoPtr);
    }

    // Reading a document gives a record of its own; one shared before is untouched.
    CRCSingleResult first;
    first.m_stockInfoPtr.reset(new CStockInfo);
    first.m_stockInfoPtr->m_strCode = "000001";
    CRCSingleResult second(first);
    EXPECT_EQ(first.m_stockInfoPtr, second.m_stockInfoPtr) << "the copy shares the stock";
    // Reading must put a new stock into second. If it wrote into the shared one, first would
    // change from 000001 to 000002 as well.
    readInto(second, BSON("m_stockInfoPtr" << BSON("m_strMarket" << "SZ" << "m_strCode" << "000002")));
    ASSERT_NE(first.m_stockInfoPtr, second.m_stockInfoPtr);
    EXPECT_EQ("000001", first.m_stockInfoPtr->m_strCode);
    EXPECT_EQ("000002", second.m_stockInfoPtr->m_strCode);
    EXPECT_EQ("SZ", second.m_stockInfoPtr->m_strMarket);

    // Compactly the stock is written under "4" with its own compact fields.
    const bson::bo compact = encodeCompact(second);
    ASSERT_EQ(mongo::Object, compact.getField("4").type());
    // The nested stock uses its own numbering: its code is under "2" inside the element "4".
    EXPECT_EQ(std::string("000002"), compact.getField("4").embeddedObject().getStringField("2"));
}

// A filled state travels with its account and its single states in both
// encodings; the parsed records are new, not the written ones.
TEST_F(RiskTest, FilledStatesRoundTripWithTheirNestedRecords) {
    // The product name and the condition hold non-ASCII text, so the round trip also shows that
    // multi-byte strings come through both encodings unchanged.
    CAssetsRCStatus state;
    state.m_productId = 7;
    state.m_assetsRcId = 8;
    state.m_nFundType = 2;
    state.m_strProductName = "产品一号";
    state.m_condition = "盘中";
    state.m_nScope = 3;
    state.m_bIsProportion = false;
    state.m_accountInfoPtr = makeAccount("R9");
    state.m_details["SH600000"] = makeSingle("SH600000", 0.3);
    state.m_details["SZ000001"] = makeSingle("SZ000001", 1.5);
    state.m_strUpdateTime = "2024-01-05 10:00:00";
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        boost::shared_ptr<CAssetsRCStatus> back =
            boost::dynamic_pointer_cast<CAssetsRCStatus>(parseBack(compact ? encodeCompact(state) : encodeNamed(state)));
        ASSERT_TRUE(back);
        // The key takes in both ids, the fund type and the account's key, so this one comparison
        // covers the account's key fields too.
        EXPECT_EQ(state.getKey(), back->getKey());
        EXPECT_FALSE(back->m_bIsProportion);
        EXPECT_EQ(3, back->m_nScope);
        EXPECT_EQ("盘中", back->m_condition);
        ASSERT_TRUE(back->m_accountInfoPtr);
        // Equal contents but another pointer: the parsed state owns an account of its own, and
        // changing it does not touch the written one.
        EXPECT_NE(state.m_accountInfoPtr, back->m_accountInfoPtr);
        EXPECT_EQ("R9", back->m_accountInfoPtr->m_strAccountID);
        ASSERT_EQ(2u, back->m_details.size());
        const CAssetsRCSingleStatus& s = *back->m_details.at("SZ000001");
        EXPECT_NE(state.m_details.at("SZ000001").get(), &s);
        EXPECT_EQ("SZ000001", s.m_key);
        EXPECT_EQ(1.5, s.m_dRatio);
        EXPECT_TRUE(s.m_bBreak);
        // makeSingle set the numerator to 1.5 * 4.0 = 6.0. These values are exact in binary, so
        // exact comparison is sound.
        EXPECT_EQ(6.0, s.m_numerator);
        EXPECT_EQ(4.0, s.m_denominator);
        // Compares the bytes of the whole named form, which covers the fields not checked one by
        // one. After the compact round trip it also shows that the fields left out there came back
        // with their defaults.
        EXPECT_TRUE(encodeNamed(*back).binaryEqual(encodeNamed(state)));
    }

    // The old form keeps its products and codes as maps of text to text, so here the maps are
    // compared by value.
    CAssetsRCStatusOld old;
    old.m_productIds = {{"IF", "股指"}, {"cu", "铜"}};
    old.m_codes = {{"600000", "浦发银行"}};
    old.m_dRatio = 0.5;
    old.m_bViolate = true;
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "old compact" : "old named");
        boost::shared_ptr<CAssetsRCStatusOld> back =
            boost::dynamic_pointer_cast<CAssetsRCStatusOld>(parseBack(compact ? encodeCompact(old) : encodeNamed(old)));
        ASSERT_TRUE(back);
        EXPECT_EQ(old.m_productIds, back->m_productIds);
        EXPECT_EQ(old.m_codes, back->m_codes);
        EXPECT_TRUE(back->m_bViolate);
        EXPECT_EQ(0.5, back->m_dRatio);
    }
}

// ---------------------------------------------------------------------------
// Fields the compact encoding writes because they left a default that is not
// the zero of their kind, and readings of wrongly typed elements.
TEST_F(RiskTest, CompactEncodingAndReadingOfUnusualDefaults) {
    // Pairs a record with the elements its compact form must contain. A field is written when it
    // differs from the class default, which need not be zero, false or empty.
    struct Case {
        const char* label;
        std::function<IDataPtr()> record;
        std::vector<std::string> written;  // compact element names besides the type element
    };
    const std::vector<Case> cases = {
        {"cost algorithm 48 differs from its default 0",
         [] {
             IDataPtr r(new CCalcInfo);
             // The document names the field by its compact name "3" and not by its member name;
             // bsonValueFromObj reads that form as well.
             readInto(*r, BSON("3" << 48));
             EXPECT_EQ(ECostCalcAlgorithm(48), dynamic_cast<CCalcInfo&>(*r).m_nCostAlgorithm);
             return r;
         },
         {"3"}},
        {"positions all within 1e-8 of zero, -0.0 included",
         [] {
             CComPositionValue* v = new CComPositionValue;
             // Doubles are compared with a tolerance: 5e-9 on either side of zero is within 1e-8,
             // so these positions count as the default and nothing is written.
             v->m_dIFLock = 0.000000005;
             v->m_dCommHedge = -0.000000005;
             v->m_dStock = -0.0;
             return IDataPtr(v);
         },
         {}},
        {"proportion false, scope 1, one detail",
         [] {
             CAssetsRCStatus* s = new CAssetsRCStatus;
             s->m_bIsProportion = false;
             s->m_nScope = 1;
             // A map that holds nothing but a null item is still not empty, so it is written, as
             // "11".
             s->m_details["A"] = CAssetsRCSingleStatusPtr();
             return IDataPtr(s);
         },
         {"9", "11", "12"}},
        {"old state: scope 5 and one code",
         [] {
             CAssetsRCStatusOld* s = new CAssetsRCStatusOld;
             // The old form has its own numbering: the scope goes out as "12" and the codes as
             // "14".
             s->m_nScope = 5;
             s->m_codes["600000"] = "x";
             return IDataPtr(s);
         },
         {"12", "14"}},
        {"setting that does not count cancellations",
         [] {
             CFlowControlConfigData* d = new CFlowControlConfigData;
             // The default is true, so here it is false that has to be written. Leaving it out
             // would make the reader count cancellations.
             d->m_bCountCancel = false;
             return IDataPtr(d);
         },
         {"2"}},
        {"flow-control mode 2",
         [] {
             CFlowControlConfig* c = new CFlowControlConfig;
             // The default mode is 1, as the last reading case below shows, so mode 2 is written.
             c->m_eMode = EQyFlowControlMode(2);
             return IDataPtr(c);
         },
         {"0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> names = elementNames(encodeCompact(*c.record()));
        // The type element comes first, even when the record is at its defaults. Dropping the
        // first name leaves just the fields.
        names.erase(names.begin());
        EXPECT_EQ(c.written, names);
    }

    // A document read into a new record, and the value getInt must then return for one field. A
    // field id is the struct id followed by a two-digit position counted from 1, while compact
    // names count from 0: the mode is field 66001 and compact name "0".
    struct ReadCase {
        const char* label;
        int structId;
        bson::bo document;
        int fieldId;
        int expected;
    };
    // Doubles lose their fraction, so 51.7 gives 51 and 2.9 gives 2. From an Int64 the low 32 bits
    // remain: 4294967296 + 6 gives 6. An element of the wrong type sets the field to 0, not to its
    // default, and a Bool true counts as wrong too. Only an absent element leaves the default, 1
    // for the mode.
    const std::vector<ReadCase> reads = {
        {"margin price type from Double 51.7", 567, BSON("m_nMarginPriceType" << 51.7), 56701, 51},
        {"margin price type from the String \"3\"", 567, BSON("m_nMarginPriceType" << "3"), 56701, 0},
        {"scope type from Double 2.9", 615, BSON("m_eType" << 2.9), 61506, 2},
        {"scope type from Int64: low 32 bits", 615, BSON("m_eType" << ((1LL << 32) + 6)), 61506, 6},
        {"mode from Double 2.9", 660, BSON("m_eMode" << 2.9), 66001, 2},
        {"mode from a String", 660, BSON("m_eMode" << "2"), 66001, 0},
        {"count from a Bool", 659, BSON("m_nCounts" << true), 65901, 0},
        {"absent mode stays 1", 660, BSON("other" << 5), 66001, 1},
    };
    for (const ReadCase& c : reads) {
        SCOPED_TRACE(c.label);
        IDataPtr r = TypeManager::instance()->create(c.structId);
        readInto(*r, c.document);
        EXPECT_EQ(c.expected, r->getInt(c.fieldId));
    }
}

// ---------------------------------------------------------------------------
// Every field of the group has flags 0, no hooks, no int-to-bool map, no last
// flag, and no description left empty; only the fields named above have a
// number other than 1.0, a pointee or a broker list other than the common one.
TEST_F(RiskTest, NoOtherFieldDepartsFromThePlainMetadata) {
    // Field ids whose number is 3.0; the others must have 1.0.
    const std::set<int> number3 = {61501, 61507, 66001};
    // Field id to the struct id of the nested record it points to. Fields missing here must report
    // -1.
    const std::map<int, int> pointee = {{61505, 501}, {61314, 504}};
    // Fields whose broker list must be empty instead of the common one.
    const std::set<int> noBrokers = {61505, 61506, 61507, 61508, 61509, 61309, 60308, 66001};
    int fields = 0, enums = 0;
    // A struct added to the group has to be listed here, with the totals at the end raised to
    // match; otherwise its fields go unchecked.
    for (int structId : {567, 568, 603, 612, 613, 615, 659, 660}) {
        for (const FieldDes& f : TypeManager::instance()->findType(structId)->m_vFields) {
            SCOPED_TRACE(f.m_strName);
            ++fields;
            EXPECT_EQ(number3.count(f.m_nFieldId) ? 3.0 : 1.0, f.m_dNumber);
            EXPECT_EQ(0, f.m_nFlags);
            EXPECT_TRUE(f.m_mapHooks.empty());
            EXPECT_TRUE(f.m_mapIntBool.empty());
            EXPECT_FALSE(f.m_bLast);
            EXPECT_FALSE(f.m_bSecret);
            EXPECT_FALSE(f.m_strDesc.empty());
            auto p = pointee.find(f.m_nFieldId);
            EXPECT_EQ(p == pointee.end() ? -1 : p->second, f.m_nPointeeId);
            EXPECT_EQ(noBrokers.count(f.m_nFieldId) ? "" : COMMON, f.m_strBrokers);
            if (f.m_eType == DT_ENUM) {
                ++enums;
                // rfind with start position 0 can match only at the beginning, so a result of 0
                // means that the type name starts with the qualified prefix.
                EXPECT_EQ(0u, f.m_strTypeName.rfind("qbservice::E", 0)) << f.m_strTypeName;
            }
        }
    }
    // The totals catch what the loop cannot: a field that is added or dropped but has plain
    // metadata would pass each single check.
    EXPECT_EQ(68, fields);
    EXPECT_EQ(6, enums);
}

}  // namespace
}  // namespace qbservice
