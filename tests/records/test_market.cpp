// Market data and instrument records: defaults, both encodings through the
// type manager, keys, and the registered metadata that consumers of the
// registry read (display hooks, int-to-bool keys, numbers, flags, broker lists).
#include <climits>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "record_test_support.h"
#include "records/accounts/accounts_records.h"
#include "records/market/market_records.h"

using namespace qbservice;

namespace {

// Serves both as an expected default and as an assigned value. The comparisons with it are exact,
// so a record has to hold precisely this number, not merely a very large one.
const double MAX_DOUBLE = std::numeric_limits<double>::max();
// Compared as plain text with m_strBrokers, so the order, the commas and the absence of 11 all
// count. A list with the same numbers in another order would not match.
const std::string ALL_BROKERS = "0,1,2,3,4,5,6,7,8,9,10,12,13";

// Shared by the tests below, which look up descriptors in the TypeManager singleton and parse
// documents through it.
class MarketRecords : public ::testing::Test {
protected:
    // Runs before each test, so regist_Structs has to return 0 on repeated calls within one
    // process as well. ASSERT stops the test here, before a lookup could work on an incomplete
    // registry.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

template <class C>
IDataPtr makeDefault() {
    // The returned pointer owns the new record, so each call gives a fresh object in its default
    // state and no test sees values left by another. The base type lets the tables below hold
    // records of different classes in one kind of factory.
    return IDataPtr(new C);
}

// An account with a few parts of its key set, for records that point to one.
CAccountInfoPtr sampleAccount() {
    // These values are repeated as literals in the spot checks of structs 559 and 663 and in the
    // expected key of the ETF component with account. Changing one here means changing it there
    // too.
    CAccountInfoPtr account(new CAccountInfo);
    account->m_nBrokerType = 1;
    account->m_nPlatformID = 21;
    account->m_strBrokerID = "9999";
    account->m_nAccountType = 2;
    account->m_strAccountID = "88001234";
    account->m_strAccountName = "测试";
    return account;
}

// ---------------------------------------------------------------------------
// The records of this group, with typed spot checks of the values that the
// round trip below puts into every field (see fillValue).
struct RecordCase {
    // Also the base of the field ids: the field at index i has the id structId * 100 + i + 1,
    // which lets a test derive ids instead of listing them.
    int structId;
    const char* className;
    // Number of fields without the "_t" element, so a compact document with all fields filled has
    // one element more.
    std::size_t fieldCount;
    std::function<IDataPtr()> make;
    // Takes the base type and casts to the concrete class by reference, so a record of the wrong
    // class throws std::bad_cast instead of being read wrongly. It reads members directly, which
    // catches a descriptor that maps an id to the wrong member, something the encodings alone
    // could hide.
    std::function<void(const IData&)> spotCheck;
};

// Built once, on the first call, and shared by reference afterwards. The order of the rows
// matters: DefaultValues pairs its own table with this one by index.
const std::vector<RecordCase>& recordCases() {
    static const std::vector<RecordCase> cases = {
        {501, "CStockInfo", 4, makeDefault<CStockInfo>,
         [](const IData& d) {
             const auto& r = dynamic_cast<const CStockInfo&>(d);
             EXPECT_EQ("v50101", r.m_strMarket);
             EXPECT_EQ("v50104", r.m_strName);
         }},
        {548, "CPriceData", 50, makeDefault<CPriceData>,
         [](const IData& d) {
             const auto& r = dynamic_cast<const CPriceData&>(d);
             EXPECT_EQ(54801, r.m_nPlatformId);
             // The fill is the id plus 0.25. A quarter has an exact binary form, so EXPECT_EQ on
             // the double is reliable here without a tolerance.
             EXPECT_EQ(54807.25, r.m_dLastPrice);
             EXPECT_EQ(54847, r.m_nAskVolume5);
             EXPECT_EQ(54850, r.m_stockStatus);
         }},
        {550, "CInstrumentDetail", 54, makeDefault<CInstrumentDetail>,
         [](const IData& d) {
             const auto& r = dynamic_cast<const CInstrumentDetail&>(d);
             EXPECT_EQ(55013, r.VolumeMultiple);
             EXPECT_EQ(55031.25, r.FloatVolumn);
             EXPECT_TRUE(r.IsTrading);
             EXPECT_EQ(55049, r.SuspendedType);
             EXPECT_EQ(55054.25, r.OptUndlHistoryRate);
         }},
        {551, "CExchangeDetail", 7, makeDefault<CExchangeDetail>,
         [](const IData& d) {
             const auto& r = dynamic_cast<const CExchangeDetail&>(d);
             EXPECT_EQ(55104, r.ExchangeStatus);
             EXPECT_EQ("v55107", r.InstrumentID);
         }},
        {559, "CPrepreInstrumentReq", 3, makeDefault<CPrepreInstrumentReq>,
         [](const IData& d) {
             const auto& r = dynamic_cast<const CPrepreInstrumentReq&>(d);
             // Guards the dereference on the next line. ASSERT returns from this lambda only; the
             // test that called it carries on.
             ASSERT_TRUE(r.account);
             EXPECT_EQ("88001234", r.account->m_strAccountID);
             EXPECT_EQ("v55903", r.stock);
         }},
        {570, "CExchangeStatus", 7, makeDefault<CExchangeStatus>,
         [](const IData& d) {
             const auto& r = dynamic_cast<const CExchangeStatus&>(d);
             EXPECT_EQ(57002, r.m_nInstrumentStatus);
             EXPECT_EQ(57005, r.m_nExchangeTimeDelta);
         }},
        {604, "CSimPriceData", 9, makeDefault<CSimPriceData>,
         [](const IData& d) {
             const auto& r = dynamic_cast<const CSimPriceData&>(d);
             EXPECT_EQ("v60403", r.m_strExchangeInstID);
             EXPECT_EQ(60409.25, r.m_dUpDownRate);
         }},
        {639, "CMarketStatus", 6, makeDefault<CMarketStatus>,
         [](const IData& d) {
             const auto& r = dynamic_cast<const CMarketStatus&>(d);
             // The fill multiplies the id by ten thousand million, giving 639020000000000 for
             // field 63902. That does not fit in 32 bits, so a path that narrows the value to int
             // would show up here.
             EXPECT_EQ(63902LL * 10000000000LL, r.quotaBal);
             EXPECT_EQ(63903LL * 10000000000LL, r.quotaAvl);
             EXPECT_EQ("v63906", r.upddate);
         }},
        {663, "CETFComponentStockInfo", 11, makeDefault<CETFComponentStockInfo>,
         [](const IData& d) {
             const auto& r = dynamic_cast<const CETFComponentStockInfo&>(d);
             ASSERT_TRUE(r.m_accountInfo);
             EXPECT_EQ("9999", r.m_accountInfo->m_strBrokerID);
             EXPECT_EQ(66307, r.m_componentVolume);
             EXPECT_EQ(66309, r.m_eReplaceFlag);
             EXPECT_EQ(66311.25, r.m_dReplaceBalance);
         }},
        {681, "CStructVolume", 2, makeDefault<CStructVolume>,
         [](const IData& d) {
             const auto& r = dynamic_cast<const CStructVolume&>(d);
             EXPECT_EQ(68101.25, r.m_dVolume);
             EXPECT_EQ("v68102", r.m_strError);
         }},
    };
    return cases;
}

TEST_F(MarketRecords, RegisteredDescriptorsHaveTheClassShape) {
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(c.className);
        // The registry's descriptor is looked up by number and then compared with the one a live
        // record reports, so the two ways of reaching a description have to agree on the id.
        const StructDes* desc = TypeManager::instance()->findType(c.structId);
        ASSERT_NE(nullptr, desc);
        EXPECT_EQ(c.className, desc->m_strName);
        EXPECT_EQ(-1, desc->m_nParentId);
        EXPECT_EQ(c.structId, c.make()->getStructDes().m_nStructId);
        // ASSERT rather than EXPECT, because the id checks in the loop mean little once the count
        // is off. The equal size of m_mapFields shows that no two fields share a map key, as one
        // would then be lost.
        ASSERT_EQ(c.fieldCount, desc->m_vFields.size());
        ASSERT_EQ(c.fieldCount, desc->m_mapFields.size());
        for (std::size_t i = 0; i < desc->m_vFields.size(); ++i) {
            const FieldDes& f = desc->m_vFields[i];
            // Ids follow the declaration order, counted from 1: in struct 548 the entry at index 6
            // must be 54807. Inserting a field in the middle therefore shifts the ids of all
            // fields after it, along with the literals used throughout these tests.
            EXPECT_EQ(c.structId * 100 + static_cast<int>(i) + 1, f.m_nFieldId) << f.m_strName;
            EXPECT_FALSE(f.m_bLast) << f.m_strName;
            EXPECT_FALSE(f.m_bSecret) << f.m_strName;
            // Only the two account pointers reference another struct.
            const bool account = f.m_nFieldId == 55901 || f.m_nFieldId == 66301;
            // 504 is the struct id expected behind the account pointers 55901 and 66301; -1 marks
            // a field that points to no struct.
            EXPECT_EQ(account ? 504 : -1, f.m_nPointeeId) << f.m_strName;
        }
    }
}

// ---------------------------------------------------------------------------
// Defaults. Each record states the default of its int and double fields and the
// fields that depart from it; strings start empty, bools false, pointers null.
struct DefaultsCase {
    int structId;
    // Applies to int and enumeration fields that have no entry in integral. Long long fields do
    // not fall back to it.
    int intDefault;
    double doubleDefault;
    std::map<int, long long> integral;  // int, enumeration and long long fields
    std::map<int, double> doubles;
};

TEST_F(MarketRecords, DefaultValues) {
    // One row per entry of recordCases, in the same order. In row 550, for example, ints default
    // to INT_MAX, but 55013 starts at 1 and 55035 at 49.
    const std::vector<DefaultsCase> cases = {
        {501, 0, 0.0, {}, {}},
        {548, INT_MAX, MAX_DOUBLE, {}, {}},
        {550, INT_MAX, MAX_DOUBLE, {{55010, 0}, {55012, 0}, {55013, 1}, {55035, 49}, {55049, 0}}, {}},
        {551, INT_MAX, 0.0, {}, {}},
        {559, 0, 0.0, {}, {}},
        {570, 0, 0.0, {{57002, 48}, {57005, 0}}, {}},
        {604, 0, MAX_DOUBLE, {}, {}},
        {639, 0, 0.0, {{63902, LLONG_MAX}, {63903, LLONG_MAX}}, {}},
        {663, 0, MAX_DOUBLE, {{66307, 0}, {66309, 49}}, {}},
        {681, 0, 0.0, {}, {{68101, 0.0}}},
    };
    // Checked before the loop, which indexes recordCases with positions from this table.
    ASSERT_EQ(recordCases().size(), cases.size());
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const DefaultsCase& c = cases[n];
        const RecordCase& rc = recordCases()[n];
        // Catches rows that are out of step, which would otherwise compare one record with the
        // defaults of another.
        ASSERT_EQ(rc.structId, c.structId);
        SCOPED_TRACE(rc.className);
        IDataPtr rec = rc.make();
        // Needed for the pointer fields, whose null state is judged by what the named encoding
        // writes; the other kinds are read through the getters.
        const bson::bo named = encodeNamed(*rec);
        // Walks the record's own descriptor, so a newly added field is held to the struct-wide
        // default until the table lists an exception for it.
        for (const FieldDes& f : rec->getStructDes().m_vFields) {
            SCOPED_TRACE(f.m_strName);
            const int id = f.m_nFieldId;
            switch (f.m_eType) {
                case DT_STRING: EXPECT_EQ("", rec->getString(id)); break;
                case DT_BOOL: EXPECT_FALSE(rec->getBool(id)); break;
                case DT_INT:
                // An entry in integral wins over the struct-wide default. For struct 570, field
                // 57002 is expected to be 48, while an unlisted int would be expected to be 0.
                case DT_ENUM: EXPECT_EQ(c.integral.count(id) ? c.integral.at(id) : c.intDefault, rec->getInt(id)); break;
                case DT_INT64:
                    // There is no common default for this kind, so a long long field missing from
                    // the table ends the test instead of being compared with an int value.
                    ASSERT_TRUE(c.integral.count(id));
                    EXPECT_EQ(c.integral.at(id), rec->getInt64(id));
                    break;
                case DT_DOUBLE: EXPECT_EQ(c.doubles.count(id) ? c.doubles.at(id) : c.doubleDefault, rec->getDouble(id)); break;
                case DT_OBJECT:  // a null record pointer: an empty embedded document
                    // The element must be present even for a null pointer. Checking its type first
                    // keeps Obj() from being called on something that is not an object.
                    ASSERT_EQ(mongo::Object, named[f.m_strName].type());
                    EXPECT_TRUE(named[f.m_strName].Obj().isEmpty());
                    break;
                default: ADD_FAILURE() << "unexpected field kind " << f.m_eType;
            }
        }
    }
}

// Values that differ from a common default but equal another field's default
// are written, under the field's position, and defaults are left out.
TEST_F(MarketRecords, CompactEncodingWritesOnlyFieldsOffTheirDefault) {
    struct Case {
        const char* what;
        std::function<IDataPtr()> make;
        // Expected element names in document order: "_t" first, then zero-based field positions as
        // text. A position is one less than the last two digits of the id, so m_dLastPrice, 54807,
        // appears as "6".
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"snapshot codes and last price",
         [] {
             boost::shared_ptr<CPriceData> r(new CPriceData);
             r->m_strExchangeID = "SHFE";
             r->m_strInstrumentID = "cu1901";
             r->m_dLastPrice = 48000.0;
             return r;
         },
         {"_t", "2", "3", "6"}},
        {"snapshot zero volume and price",
         [] {
             // Zero is off the default in this class, where ints start at INT_MAX and doubles at
             // the largest double. An encoder that dropped zeros in general would lose both
             // values.
             boost::shared_ptr<CPriceData> r(new CPriceData);
             r->m_nVolume = 0;
             r->m_dAskPrice5 = 0.0;
             return r;
         },
         {"_t", "10", "45"}},
        {"instrument volume limits at the int maximum, suspension 1",
         [] {
             boost::shared_ptr<CInstrumentDetail> r(new CInstrumentDetail);
             // The same number is treated differently from field to field: INT_MAX is off the
             // default 0 here and off the default 1 of VolumeMultiple, so both are written, while
             // for MaxLimitOrderVolume it is the default and is left out.
             r->MinMarketOrderVolume = INT_MAX;
             r->MaxLimitOrderVolume = INT_MAX;  // its default
             r->VolumeMultiple = INT_MAX;
             r->MaxMarginSideAlgorithm = 49;  // its default
             r->SuspendedType = EQySuspendedType(1);
             return r;
         },
         {"_t", "9", "12", "48"}},
        {"exchange detail status 0",
         [] {
             boost::shared_ptr<CExchangeDetail> r(new CExchangeDetail);
             r->ExchangeStatus = 0;
             return r;
         },
         {"_t", "3"}},
        {"exchange status 49 and time delta 5",
         [] {
             boost::shared_ptr<CExchangeStatus> r(new CExchangeStatus);
             // The status starts at 48, not 0, so 49 is the neighbouring code that must still be
             // written. The time delta starts at 0, hence 5 is written too.
             r->m_nInstrumentStatus = EExchangeStatus(49);
             r->m_nExchangeTimeDelta = 5;
             return r;
         },
         {"_t", "1", "4"}},
        {"short quote last price 0",
         [] {
             boost::shared_ptr<CSimPriceData> r(new CSimPriceData);
             r->m_dLastPrice = 0.0;
             r->m_dUpDownRate = MAX_DOUBLE;  // its default
             return r;
         },
         {"_t", "3"}},
        {"market status quota 0",
         [] {
             boost::shared_ptr<CMarketStatus> r(new CMarketStatus);
             // Both quotas start at LLONG_MAX, so a zero quota is real information and is written;
             // quotaAvl is untouched and stays out.
             r->quotaBal = 0;
             return r;
         },
         {"_t", "1"}},
        {"ETF component volume, flag 48, ratio 0",
         [] {
             boost::shared_ptr<CETFComponentStockInfo> r(new CETFComponentStockInfo);
             // Three fields with three different defaults, 0, 49 and the largest double, so each
             // assignment leaves its own default and positions 6, 8 and 9 appear.
             r->m_componentVolume = 100;
             r->m_eReplaceFlag = EReplaceFlag(48);
             r->m_dReplaceRatio = 0.0;
             return r;
         },
         {"_t", "6", "8", "9"}},
        {"structured volume within 1e-8 of 0",
         [] {
             boost::shared_ptr<CStructVolume> r(new CStructVolume);
             // 5e-9 is nearer to the default 0 than 1e-8, so the encoder counts it as equal and
             // writes just "_t". Such a small difference is not carried by the compact form.
             r->m_dVolume = 0.000000005;
             return r;
         },
         {"_t"}},
        {"structured volume 0.5",
         [] {
             boost::shared_ptr<CStructVolume> r(new CStructVolume);
             r->m_dVolume = 0.5;
             return r;
         },
         {"_t", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares whole lists, so a surplus element or a changed order fails just like a missing
        // one.
        EXPECT_EQ(c.names, elementNames(encodeCompact(*c.make())));
    }
}

// ---------------------------------------------------------------------------
// Round trip: a member-name document with a non-default value in every field
// (the nested account filled) goes through TypeManager::parse, back out in
// both encodings and in again, and comes out byte for byte the same.
void appendFillValue(bson::bob& b, const FieldDes& f) {
    // Values are built from the id, so two fields of the same kind get different values and a swap
    // between them is noticed. Bools are the exception, as they can only be set to true.
    const int id = f.m_nFieldId;
    const char* name = f.m_strName.c_str();
    switch (f.m_eType) {
        case DT_STRING: b.append(name, "v" + std::to_string(id)); break;
        case DT_BOOL: b.append(name, true); break;
        case DT_INT:
        // Ids here are five-digit numbers, well away from the int defaults 0, 1, 48, 49 and
        // INT_MAX, which the element count of the compact form relies on.
        case DT_ENUM: b.append(name, id); break;
        case DT_INT64: b.append(name, static_cast<long long>(id) * 10000000000LL); break;
        case DT_DOUBLE: b.append(name, id + 0.25); break;
        case DT_OBJECT:
            // Only an account can be filled in here. A record pointing to another struct needs its
            // own sample, and on a mismatch the helper returns without appending the field. ASSERT
            // and FAIL require a function returning void.
            ASSERT_EQ("qbservice::CAccountInfoPtr", f.m_strTypeName);
            b.append(name, encodeNamed(*sampleAccount()));
            break;
        default: FAIL() << "unexpected field kind " << f.m_eType << " of " << f.m_strName;
    }
}

TEST_F(MarketRecords, RoundTripThroughBothEncodingsAndTypeManager) {
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(c.className);
        const StructDes& desc = c.make()->getStructDes();
        bson::bob b;
        // Names the struct for the parser and has to come first, as the encoders write it there
        // and the result is compared byte by byte.
        b.append("_t", c.structId);
        // Appending in descriptor order gives the input the order the named encoding is expected
        // to produce.
        for (const FieldDes& f : desc.m_vFields) appendFillValue(b, f);
        const bson::bo input = b.obj();

        IDataPtr fromNamed = parseBack(input);
        ASSERT_TRUE(fromNamed);
        ASSERT_EQ(c.structId, fromNamed->getStructDes().m_nStructId);
        c.spotCheck(*fromNamed);
        // binaryEqual compares the raw bytes, so field order and BSON number types must match too,
        // not just the values. An int written back as a double would fail.
        EXPECT_TRUE(encodeNamed(*fromNamed).binaryEqual(input)) << encodeNamed(*fromNamed).toString();

        // No fill value is a default, so the compact form carries every field.
        const bson::bo compact = encodeCompact(*fromNamed);
        // The extra one is "_t". A smaller count would mean that some fill value was mistaken for
        // a default.
        EXPECT_EQ(c.fieldCount + 1, elementNames(compact).size());
        IDataPtr fromCompact = parseBack(compact);
        ASSERT_TRUE(fromCompact);
        c.spotCheck(*fromCompact);
        // The record read from the compact form is encoded by name again, so both routes are
        // measured against the same input.
        EXPECT_TRUE(encodeNamed(*fromCompact).binaryEqual(input)) << encodeNamed(*fromCompact).toString();
    }
}

// ---------------------------------------------------------------------------
TEST_F(MarketRecords, Keys) {
    struct Case {
        const char* what;
        std::string key;     // the record's getKey (its toStream)
        // Kept apart from key although both must equal expected, so a failure tells whether the
        // member function or the static one went astray.
        std::string genKey;  // genKey of the same parts
        std::string expected;
    };
    std::vector<Case> cases;

    // Parts are joined with four underscores and empty parts keep their separator, so two empty
    // parts give "____" and three give eight underscores.
    cases.push_back({"default stock", CStockInfo().getKey(), CStockInfo::genKey("", ""), "____"});
    {
        CStockInfo r;
        r.m_strMarket = "SH";
        r.m_strProduct = "A";
        r.m_strCode = "600000";
        r.m_strName = "浦发银行";
        // Product and name are filled but must not appear: market and code alone identify a stock.
        cases.push_back({"stock", r.getKey(), CStockInfo::genKey("SH", "600000"), "SH____600000"});
    }
    {
        CPriceData r;
        r.m_strTradingDay = "20240102";
        r.m_strExchangeID = "SHFE";
        r.m_strInstrumentID = "cu2401";
        r.m_strInstrumentName = "沪铜";
        r.m_strExchangeInstID = "cu2401X";
        r.m_strUpdateTime = "09:30:00";
        cases.push_back({"snapshot", r.getKey(), CPriceData::genKey("SHFE", "cu2401"), "SHFE____cu2401"});
        cases.push_back({"default snapshot", CPriceData().getKey(), CPriceData::genKey("", ""), "____"});
    }
    {
        CInstrumentDetail r;
        r.ExchangeID = "CFFEX";
        r.ProductID = "IF";
        r.InstrumentID = "IF2401";
        r.ExchangeInstID = "IF2401X";
        cases.push_back({"instrument", r.getKey(), CInstrumentDetail::genKey("CFFEX", "IF2401"), "CFFEX____IF2401"});
    }
    {
        CExchangeDetail r;
        r.ExchangeID = "SSE";
        r.ExchangeName = "上交所";
        r.ExchangeDate = "20240102";
        r.InstrumentID = "600000";
        // The empty product still holds its place, which gives eight underscores between "SSE" and
        // "600000". Without them the instrument could be taken for the product.
        cases.push_back({"exchange detail without product", r.getKey(), CExchangeDetail::genKey("SSE", "", "600000"),
                         "SSE________600000"});
        cases.push_back({"default exchange detail", CExchangeDetail().getKey(), CExchangeDetail::genKey("", "", ""),
                         "________"});
    }
    {
        CExchangeStatus r;
        r.m_strExchangeId = "DCE";
        r.m_strEnterTime = "08:59:00";
        r.m_strEnterReason = "auto";
        r.m_strProductId = "m";
        r.m_strInstrumentId = "m2405";
        cases.push_back({"exchange status", r.getKey(), CExchangeStatus::genKey("DCE", "m", "m2405"), "DCE____m____m2405"});
        CExchangeStatus onlyInstrument;
        onlyInstrument.m_strInstrumentId = "m2405";
        // Two empty parts in front leave eight leading underscores, so the instrument stays in
        // third position.
        cases.push_back({"exchange status with instrument only", onlyInstrument.getKey(),
                         CExchangeStatus::genKey("", "", "m2405"), "________m2405"});
    }
    {
        CSimPriceData r;
        r.m_strExchangeID = "SZ";
        r.m_strExchangeInstID = "000001X";
        // The exchange's own instrument code is set but does not stand in for the missing code, so
        // the key ends with the separator. The key text is taken now, before the code is filled in
        // below.
        cases.push_back({"short quote without code", r.getKey(), CSimPriceData::genKey("SZ", ""), "SZ____"});
        r.m_strInstrumentID = "000001";
        cases.push_back({"short quote", r.getKey(), CSimPriceData::genKey("SZ", "000001"), "SZ____000001"});
    }
    {
        CETFComponentStockInfo r;
        // Four parts, three separators, twelve underscores. A null account counts as an empty part
        // and is not dereferenced.
        cases.push_back({"default ETF component", r.getKey(),
                         CETFComponentStockInfo::genKey(CAccountInfoPtr(), "", "", ""), "____________"});
        r.m_exchangeID = "SH";
        r.m_etfCode = "510050";
        r.m_etfName = "50ETF";
        r.m_componentCode = "600000";
        r.m_componentName = "浦发银行";
        r.m_componentExchID = "SH";
        cases.push_back({"ETF component without account", r.getKey(),
                         CETFComponentStockInfo::genKey(CAccountInfoPtr(), "SH", "510050", "600000"),
                         "____SH____510050____600000"});
        // The account puts its own key parts in front, without its name. Between "88001234" and
        // "SH" stand eight underscores, as the account key ends with a part that is empty in the
        // sample.
        r.m_accountInfo = sampleAccount();
        cases.push_back({"ETF component with account", r.getKey(),
                         CETFComponentStockInfo::genKey(r.m_accountInfo, "SH", "510050", "600000"),
                         "1____21____9999____2____88001234________SH____510050____600000"});
    }
    {
        // These three classes take no parts in genKey, and their key is empty even when fields are
        // filled, so it cannot tell two of their records apart.
        CMarketStatus m;
        m.exchangeType = "1";
        m.quotaBal = 5;
        CPrepreInstrumentReq p;
        p.account = sampleAccount();
        p.market = "SH";
        p.stock = "600000";
        CStructVolume v;
        v.m_dVolume = 3.0;
        v.m_strError = "none";
        cases.push_back({"market status", m.getKey(), CMarketStatus::genKey(), ""});
        cases.push_back({"preparation request", p.getKey(), CPrepreInstrumentReq::genKey(), ""});
        cases.push_back({"structured volume", v.getKey(), CStructVolume::genKey(), ""});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.key);
        EXPECT_EQ(c.expected, c.genKey);
    }
}

// ---------------------------------------------------------------------------
const HookMap PRECISION = {{"getPrecision", {{54803}, {54804}, {54804}}}};
// The numbers have the form of snapshot field ids; 54803 and 54804 are the exchange and instrument
// codes, at compact positions 2 and 3. Tests compare the whole map, so a further hook on a field
// makes it differ.
const HookMap PRICE_DISPLAY = {{"getPriceColor", {{54813}}}, {"getPrecision", {{54803}, {54804}, {54804}}}};
const std::map<int, bool> QUOTE_INTBOOL = {{6, true}, {11, true}};

// The totals by which the records' metadata is summarised: which fields carry
// each display hook, how the broker lists and numbers are spread.
std::set<int> idsWhere(int structId, const std::function<bool(const FieldDes&)>& pred) {
    // Returns ids in a sorted set, so expected values can be written without regard to field
    // order. The struct must be registered, since the result of findType is used directly.
    std::set<int> ids;
    for (const FieldDes& f : TypeManager::instance()->findType(structId)->m_vFields)
        if (pred(f)) ids.insert(f.m_nFieldId);
    return ids;
}

TEST_F(MarketRecords, MetadataTotals) {
    // Builds a predicate that tests for the presence of a hook and ignores its arguments. The
    // arguments are checked separately by comparing whole maps.
    auto hasHook = [](const char* hook) { return [hook](const FieldDes& f) { return f.m_mapHooks.count(hook) > 0; }; };

    // Snapshot: 18 prices with price display, 21 fields with the precision hook.
    const std::set<int> priceDisplay = {54807, 54810, 54817, 54818, 54819, 54820, 54822, 54823, 54828,
                                        54830, 54832, 54834, 54836, 54838, 54840, 54842, 54844, 54846};
    EXPECT_EQ(priceDisplay, idsWhere(548, [](const FieldDes& f) { return f.m_mapHooks == PRICE_DISPLAY; }));
    // The same set found by name alone shows that no field carries getPriceColor with other
    // arguments or beside further hooks.
    EXPECT_EQ(priceDisplay, idsWhere(548, hasHook("getPriceColor")));
    std::set<int> precision = priceDisplay;
    // These three have the precision hook without the price colour, which brings the 18 ids to 21.
    precision.insert({54808, 54813, 54814});
    EXPECT_EQ(precision, idsWhere(548, hasHook("getPrecision")));
    // Repeats the search with the arguments included, so all 21 must name the same ones. Testing
    // count first matters, as at throws on fields without the hook.
    EXPECT_EQ(precision, idsWhere(548, [](const FieldDes& f) {
                  return f.m_mapHooks.count("getPrecision") && f.m_mapHooks.at("getPrecision") == PRECISION.at("getPrecision");
              }));
    EXPECT_EQ((std::set<int>{54808, 54809}), idsWhere(548, hasHook("getColor")));
    EXPECT_EQ((std::set<int>{54815, 54816}), idsWhere(548, hasHook("hideInComposeByMarket")));
    EXPECT_EQ((std::set<int>{54809, 54812}), idsWhere(548, [](const FieldDes& f) { return f.m_nFlags != 0; }));
    // The plain order-book volumes and the total volume have every common value.
    EXPECT_EQ((std::set<int>{54811, 54829, 54831, 54833, 54835, 54837, 54839, 54841, 54843, 54845, 54847}),
              idsWhere(548, [](const FieldDes& f) {
                  return f.m_dNumber == 1.0 && f.m_nFlags == 0 && f.m_strBrokers == ALL_BROKERS &&
                         f.m_mapIntBool == QUOTE_INTBOOL && f.m_mapHooks.empty();
              }));

    // Instrument detail: 31 / 12 / 1 / 10 fields per broker list, 3.0 on three prices only.
    std::map<std::string, int> brokerTotals;
    // operator[] starts a new list at 0, so the tally needs no setup. The four expected totals,
    // 31, 12, 1 and 10, add up to the 54 fields of the struct.
    for (const FieldDes& f : TypeManager::instance()->findType(550)->m_vFields) ++brokerTotals[f.m_strBrokers];
    EXPECT_EQ((std::map<std::string, int>{{"0,2,3,4,5,6,7,8,9,10,12", 31},
                                          {ALL_BROKERS, 12},
                                          {"0,1,2,3,4,5,6,7,8,9,10,12", 1},
                                          {"", 10}}),
              brokerTotals);
    // Any number other than 1.0 selects a field here, so this fixes which fields deviate but does
    // not check the value they hold.
    EXPECT_EQ((std::set<int>{55014, 55027, 55028}), idsWhere(550, [](const FieldDes& f) { return f.m_dNumber != 1.0; }));
    EXPECT_TRUE(idsWhere(550, [](const FieldDes& f) {
                    return f.m_nFlags != 0 || !f.m_mapIntBool.empty() || !f.m_mapHooks.empty();
                }).empty());

    // Short quote: every double carries {6: true}, the texts nothing.
    EXPECT_EQ(idsWhere(604, [](const FieldDes& f) { return f.m_eType == DT_DOUBLE; }),
              idsWhere(604, [](const FieldDes& f) { return f.m_mapIntBool == std::map<int, bool>{{6, true}}; }));

    // No hooks anywhere else in the group.
    for (int sid : {501, 550, 551, 559, 570, 604, 639, 663, 681})
        EXPECT_TRUE(idsWhere(sid, [](const FieldDes& f) { return !f.m_mapHooks.empty(); }).empty()) << sid;
}

}  // namespace
