// Tests of the account, login, platform, group, matcher and permission records
// (everything the accounts group declares besides CAccountInfo itself).
//
// Each record is checked for what its own declaration fixes: the defaults, the
// compact form of a default record, a round trip through both encodings and
// TypeManager::parse with every field away from its default (nested records and
// containers filled), the key text, and the descriptor values that differ from
// the common ones. How each field kind converts is the framework's matter and is
// tested there.
#include "record_checks.h"
#include "record_fill.h"
#include "record_test_support.h"
#include "records/accounts/accounts_records.h"

#include <boost/make_shared.hpp>

#include <cfloat>
#include <climits>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace qbservice;

namespace {

const char* const kCommonBrokers = "0,1,2,3,4,5,6,7,8,9,10,12,13";
const char* const kAllBrokers = "0,1,2,3,4,5,6,7,8,9,10,11,12,13";
const char* const kFirstTenBrokers = "0,1,2,3,4,5,6,7,8,9";
const char* const kNoTenToThirteen = "0,1,2,3,4,5,6,7,8,9,12,13";

// Every record this group adds, with its class name and field count.
struct RecordInfo {
    int structId;
    const char* className;
    int fieldCount;
};
const std::vector<RecordInfo> kRecords = {
    {502, "CPlatformInfo", 7},
    {503, "CBankInfo", 3},
    {505, "LoginReq", 9},
    {543, "CAccountDetail", 54},
    {590, "AccountStaticsData", 29},
    {605, "CAccountCalcInfo", 3},
    {625, "CAccountGroup", 7},
    {626, "CLoginInfo", 16},
    {650, "CContractAccount", 4},
    {676, "CGlobalFeaturePermissionInfo", 32},
    {690, "CMdlTradeType", 19},
    {691, "CWholeQuotedivision", 10},
    {698, "CMatcherInfo", 2},
    {699, "CAccountMatcherDetail", 2},
    {721, "CUserVisualPermissionInfo", 4},
    {722, "CProductTradeType", 10},
};

class AccountsRecords : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

CAccountInfoPtr makeAccount(int brokerType, const std::string& accountId) {
    CAccountInfoPtr account = boost::make_shared<CAccountInfo>();
    account->m_nBrokerType = brokerType;
    account->m_nPlatformID = 3;
    account->m_strBrokerID = "9999";
    account->m_nAccountType = 1;
    account->m_strAccountID = accountId;
    account->m_strSubAccount = "A";
    account->m_strPassword = "account-secret";
    account->m_addresses = {"127.0.0.1:7001"};
    return account;
}

template <class C>
boost::shared_ptr<C> filled() {
    // Every scalar off its default; pointers and containers are left to the caller.
    boost::shared_ptr<C> record = boost::make_shared<C>();
    fillRecord(*record, FillOptions::scalars());
    return record;
}

// The value of a bool, int or double field as a double (for default checks).
double numericValue(const IData& record, const FieldDes& field) {
    switch (field.m_eType) {
    case DT_BOOL:
        return record.getBool(field.m_nFieldId) ? 1.0 : 0.0;
    case DT_INT:
        return record.getInt(field.m_nFieldId);
    case DT_DOUBLE:
        return record.getDouble(field.m_nFieldId);
    default:
        ADD_FAILURE() << field.m_strName << " is not numeric";
        return 0.0;
    }
}

bool isNumeric(EQY_DATA_TYPE type) { return type == DT_BOOL || type == DT_INT || type == DT_DOUBLE; }

}  // namespace

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// Defaults. Strings are empty, pointers null and containers empty in every
// record (checked through the member-name encoding, which writes every field);
// the numeric fields take the record's common default except where listed.
struct DefaultsCase {
    int structId;
    double intDefault;
    double doubleDefault;
    std::map<int, double> exceptions;  // position -> default
};

TEST_F(AccountsRecords, DefaultValues) {
    const double kIntMax = INT_MAX;
    const double kDblMax = DBL_MAX;
    const std::vector<DefaultsCase> cases = {
        {502, kIntMax, 0.0, {}},
        {503, 0, 0.0, {}},
        {505, kIntMax, 0.0, {}},
        // The largest double on the fourteen amounts that are unknown until a
        // broker reports them; 0.0 on the other 35 doubles.
        {543, 0, 0.0, {{1, kDblMax}, {2, kDblMax}, {3, kDblMax}, {4, kDblMax}, {5, kDblMax}, {8, kDblMax},
                       {9, kDblMax}, {10, kDblMax}, {11, kDblMax}, {12, kDblMax}, {14, kDblMax}, {36, kDblMax},
                       {38, kDblMax}, {46, kDblMax}}},
        {590, 0, 0.0, {}},
        {605, 0, 0.0, {{0, 1}, {1, 1}, {2, 1}}},  // every interest switch on
        {625, kIntMax, 0.0, {}},
        {626, kIntMax, 0.0, {}},
        {650, 0, 0.0, {}},
        // Every feature on, except command-cancel approval, subscriptions
        // outside risk control, risk remarks, changing the proxy password,
        // oversized commands and the IP/MAC login check.
        {676, 1, 0.0, {{13, 0}, {19, 0}, {21, 0}, {23, 0}, {30, 0}, {31, 0}}},
        {690, 1, 0.0, {}},
        {691, 1, 0.0, {{0, 0}, {4, 0}}},  // futures and futures options off
        {698, kIntMax, 0.0, {}},
        {699, 0, 0.0, {}},
        {721, 0, 0.0, {{3, 1}}},  // only "all products and accounts" visible
        {722, kIntMax, 0.0, {}},
    };
    ASSERT_EQ(kRecords.size(), cases.size());
    for (const DefaultsCase& c : cases) {
        IDataPtr record = TypeManager::instance()->create(c.structId);
        ASSERT_TRUE(record);
        SCOPED_TRACE(record->getStructDes().m_strName);
        const StructDes& desc = record->getStructDes();
        for (const auto& exception : c.exceptions) {
            ASSERT_LT(exception.first, static_cast<int>(desc.m_vFields.size()));
            EXPECT_TRUE(isNumeric(desc.m_vFields[exception.first].m_eType));
        }

        bson::bo named = encodeNamed(*record);
        EXPECT_EQ(static_cast<int>(desc.m_vFields.size()) + 1, named.nFields());
        for (std::size_t i = 0; i < desc.m_vFields.size(); ++i) {
            const FieldDes& field = desc.m_vFields[i];
            SCOPED_TRACE(field.m_strName);
            bson::be element = named.getField(field.m_strName);
            ASSERT_FALSE(element.eoo());
            auto exception = c.exceptions.find(static_cast<int>(i));
            switch (field.m_eType) {
            case DT_BOOL:
            case DT_INT:
            case DT_DOUBLE: {
                double expected = exception != c.exceptions.end() ? exception->second
                                  : field.m_eType == DT_DOUBLE   ? c.doubleDefault
                                  : field.m_eType == DT_INT      ? c.intDefault
                                                                 : 0.0;
                EXPECT_EQ(expected, numericValue(*record, field));
                break;
            }
            case DT_STRING:
                EXPECT_EQ("", record->getString(field.m_nFieldId));
                break;
            case DT_OBJECT:
            case DT_VECTOR_OBJECT:
            case DT_VECTOR_STRING:
                // A null pointer is an empty document, an empty container an empty array.
                ASSERT_TRUE(element.isABSONObj());
                EXPECT_TRUE(element.Obj().isEmpty());
                break;
            default:
                ADD_FAILURE() << "unexpected field kind " << field.m_eType;
            }
        }
    }
}

// The account detail's fourteen "unknown" amounts are exactly the doubles that
// a record of zeros has to write.
TEST_F(AccountsRecords, AccountDetailZeroAmountsWriteOnlyTheLargestDoubleDefaults) {
    bson::bob zeros;
    for (const FieldDes& field : CAccountDetail::s_desc.m_vFields) {
        if (field.m_eType == DT_DOUBLE) zeros.append(field.m_strName, 0.0);
    }
    CAccountDetail detail;
    detail.bsonValueFromObj(zeros.obj());
    EXPECT_EQ(0.0, detail.m_dBalance);
    EXPECT_EQ(0.0, detail.m_dRawMargin);
    std::vector<std::string> expected = {TYPE_ELEMENT, "1", "2",  "3",  "4",  "5",  "8", "9",
                                         "10",         "11", "12", "14", "36", "38", "46"};
    EXPECT_EQ(expected, elementNames(encodeCompact(detail)));
}

// ---------------------------------------------------------------------------
// Round trips. Each case fills every field of its record with a value other
// than the default, so the compact form holds every field; the record must
// come back from both encodings through TypeManager::parse with equal content
// and the same key.
struct RoundTripCase {
    const char* name;
    std::function<IDataPtr()> make;
    std::string key;
};

static std::vector<RoundTripCase> roundTripCases() {
    const std::string accountKey = "2____3____9999____1____880001____A";
    return {
        {"CPlatformInfo", [] { return IDataPtr(filled<CPlatformInfo>()); }, ""},
        {"CBankInfo", [] { return IDataPtr(filled<CBankInfo>()); }, ""},
        {"LoginReq",
         [] {
             auto r = filled<LoginReq>();
             r->account = makeAccount(2, "880001");
             r->addresses = {"127.0.0.1:7001", "127.0.0.1:7002"};
             return IDataPtr(r);
         },
         ""},
        {"CAccountDetail",
         [] {
             auto r = filled<CAccountDetail>();
             r->m_accountInfo = makeAccount(2, "880001");
             r->m_strMoneyType = gbk("人民币");
             return IDataPtr(r);
         },
         accountKey},
        {"AccountStaticsData", [] { return IDataPtr(filled<AccountStaticsData>()); }, ""},
        {"CAccountCalcInfo", [] { return IDataPtr(filled<CAccountCalcInfo>()); }, ""},
        {"CAccountGroup",
         [] {
             auto r = filled<CAccountGroup>();
             r->m_nId = 42;
             r->m_accounts = {makeAccount(2, "880001"), makeAccount(1, "770002")};
             return IDataPtr(r);
         },
         "42"},
        {"CLoginInfo",
         [] {
             auto r = filled<CLoginInfo>();
             r->m_strUserName = gbk("交易员");
             r->m_strAddress = "127.0.0.1";
             r->m_strRealAddress = "127.0.0.2";
             return IDataPtr(r);
         },
         gbk("交易员") + "____127.0.0.1____127.0.0.2"},
        {"CContractAccount",
         [] {
             auto r = filled<CContractAccount>();
             r->m_accountInfo = makeAccount(2, "880001");
             r->m_strExchangeID = "SHFE";
             r->m_strcontractAccountID = "A1";
             return IDataPtr(r);
         },
         accountKey + "____SHFE____A1"},
        {"CGlobalFeaturePermissionInfo",
         [] {
             auto r = filled<CGlobalFeaturePermissionInfo>();
             r->m_mdlTradeType = boost::make_shared<CMdlTradeType>();
             r->m_mdlTradeType->mdl_tradetype_gold = 0;
             r->m_pWholequoteDivision = boost::make_shared<CWholeQuotedivision>();
             r->m_pWholequoteDivision->m_nWholequote_division_future = 1;
             r->m_pProductTradeRange = boost::make_shared<CProductTradeType>();
             r->m_pProductTradeRange->m_nTradetypeStockcrdit = 0;
             auto visible = boost::make_shared<CUserVisualPermissionInfo>();
             visible->m_nAllInsUser = 1;
             r->m_userSetting[static_cast<EQyUserType>(1)] = visible;
             r->m_userSetting[static_cast<EQyUserType>(7)] = boost::make_shared<CUserVisualPermissionInfo>();
             auto matcher = boost::make_shared<CMatcherInfo>();
             matcher->m_strTag = "m1";
             matcher->m_nPort = 9001;
             r->m_pInstitutionRequiredInfo = {matcher, makeAccount(1, "770002")};
             auto bank = boost::make_shared<CBankInfo>();
             bank->m_strId = "ICBC";
             r->m_pUserRequiredInfo = {bank};
             return IDataPtr(r);
         },
         ""},
        {"CMdlTradeType", [] { return IDataPtr(filled<CMdlTradeType>()); }, ""},
        {"CWholeQuotedivision", [] { return IDataPtr(filled<CWholeQuotedivision>()); }, ""},
        {"CMatcherInfo", [] { return IDataPtr(filled<CMatcherInfo>()); }, ""},
        {"CAccountMatcherDetail", [] { return IDataPtr(filled<CAccountMatcherDetail>()); }, ""},
        {"CUserVisualPermissionInfo", [] { return IDataPtr(filled<CUserVisualPermissionInfo>()); }, ""},
        {"CProductTradeType", [] { return IDataPtr(filled<CProductTradeType>()); }, ""},
    };
}

TEST_F(AccountsRecords, RoundTripThroughBothEncodings) {
    std::vector<RoundTripCase> cases = roundTripCases();
    ASSERT_EQ(kRecords.size(), cases.size());
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        IDataPtr original = c.make();
        ASSERT_EQ(c.name, original->getStructDes().m_strName);
        const int fieldCount = static_cast<int>(original->getStructDes().m_vFields.size());

        bson::bo named = encodeNamed(*original);
        bson::bo compact = encodeCompact(*original);
        // Every field is away from its default, so the compact form writes all.
        EXPECT_EQ(fieldCount + 1, compact.nFields()) << compact.toString();
        EXPECT_EQ(c.key, original->getKey());

        for (const bson::bo& document : {named, compact}) {
            IDataPtr back = parseBack(document);
            ASSERT_TRUE(back);
            EXPECT_EQ(original->getStructDes().m_nStructId, back->getStructDes().m_nStructId);
            EXPECT_TRUE(named.binaryEqual(encodeNamed(*back))) << encodeNamed(*back).toString();
            EXPECT_TRUE(compact.binaryEqual(encodeCompact(*back))) << encodeCompact(*back).toString();
            EXPECT_EQ(c.key, back->getKey());
        }
    }
}

// The permission record's nested records, map and record vectors come back as
// records of their own classes, not just as equal documents.
TEST_F(AccountsRecords, GlobalPermissionsKeepNestedRecordTypes) {
    IDataPtr original;
    for (const RoundTripCase& c : roundTripCases()) {
        if (std::string(c.name) == "CGlobalFeaturePermissionInfo") original = c.make();
    }
    ASSERT_TRUE(original);
    for (const bson::bo& document : {encodeNamed(*original), encodeCompact(*original)}) {
        auto back = boost::dynamic_pointer_cast<CGlobalFeaturePermissionInfo>(parseBack(document));
        ASSERT_TRUE(back);
        ASSERT_TRUE(back->m_mdlTradeType);
        EXPECT_EQ(0, back->m_mdlTradeType->mdl_tradetype_gold);
        EXPECT_EQ(1, back->m_mdlTradeType->mdl_tradetype_outter);
        ASSERT_TRUE(back->m_pWholequoteDivision);
        EXPECT_EQ(1, back->m_pWholequoteDivision->m_nWholequote_division_future);
        EXPECT_EQ(0, back->m_pWholequoteDivision->m_nWholequote_division_futureoption);
        ASSERT_TRUE(back->m_pProductTradeRange);
        EXPECT_EQ(0, back->m_pProductTradeRange->m_nTradetypeStockcrdit);
        EXPECT_EQ(INT_MAX, back->m_pProductTradeRange->m_nTradetypeGold);

        ASSERT_EQ(2u, back->m_userSetting.size());
        auto first = back->m_userSetting.find(static_cast<EQyUserType>(1));
        ASSERT_NE(back->m_userSetting.end(), first);
        ASSERT_TRUE(first->second);
        EXPECT_EQ(1, first->second->m_nAllInsUser);
        auto second = back->m_userSetting.find(static_cast<EQyUserType>(7));
        ASSERT_NE(back->m_userSetting.end(), second);
        ASSERT_TRUE(second->second);
        EXPECT_EQ(0, second->second->m_nAllInsUser);
        EXPECT_EQ(1, second->second->m_nAllProductAndAcccount);

        ASSERT_EQ(2u, back->m_pInstitutionRequiredInfo.size());
        auto matcher = boost::dynamic_pointer_cast<CMatcherInfo>(back->m_pInstitutionRequiredInfo[0]);
        ASSERT_TRUE(matcher);
        EXPECT_EQ("m1", matcher->m_strTag);
        EXPECT_EQ(9001, matcher->m_nPort);
        auto account = boost::dynamic_pointer_cast<CAccountInfo>(back->m_pInstitutionRequiredInfo[1]);
        ASSERT_TRUE(account);
        EXPECT_EQ("770002", account->m_strAccountID);
        ASSERT_EQ(1u, back->m_pUserRequiredInfo.size());
        auto bank = boost::dynamic_pointer_cast<CBankInfo>(back->m_pUserRequiredInfo[0]);
        ASSERT_TRUE(bank);
        EXPECT_EQ("ICBC", bank->m_strId);
    }
}

// The permission record's null records travel by name as empty documents and
// read back as new default records, as does a user setting read from an empty
// document: the defaults of each class, as written out below.
TEST_F(AccountsRecords, NullPermissionRecordsReadBackAsDefaultRecords) {
    using record_checks::expectNullPointerReadsBackAsDefault;
    expectNullPointerReadsBackAsDefault(&CGlobalFeaturePermissionInfo::m_mdlTradeType, "m_mdlTradeType");
    expectNullPointerReadsBackAsDefault(&CGlobalFeaturePermissionInfo::m_pWholequoteDivision, "m_pWholequoteDivision");
    expectNullPointerReadsBackAsDefault(&CGlobalFeaturePermissionInfo::m_pProductTradeRange, "m_pProductTradeRange");

    CGlobalFeaturePermissionInfo read;
    read.bsonValueFromObj(encodeNamed(CGlobalFeaturePermissionInfo()));
    ASSERT_TRUE(read.m_pWholequoteDivision && read.m_pProductTradeRange);
    const CWholeQuotedivision& division = *read.m_pWholequoteDivision;
    EXPECT_EQ(0, division.m_nWholequote_division_future);
    EXPECT_EQ(0, division.m_nWholequote_division_futureoption);
    for (int v : {division.m_nWholequote_division_stock, division.m_nWholequote_division_credit,
                  division.m_nWholequote_division_gold, division.m_nWholequote_division_stockoption,
                  division.m_nWholequote_division_hugangtong, division.m_nWholequote_division_new3board,
                  division.m_nWholequote_division_ns_trustbank, division.m_nWholequote_division_shengangtong}) {
        EXPECT_EQ(1, v);
    }
    const CProductTradeType& range = *read.m_pProductTradeRange;
    for (int v : {range.m_nTradetypeStockcrdit, range.m_nTradetypeFuture, range.m_nTradetypeStockoption,
                  range.m_nTradetypeFeatureoption, range.m_nTradetypeGgt, range.m_nTradetypeSgt,
                  range.m_nTradetypeNeeq, range.m_nTradetypeOutter, range.m_nTradetypeIbExternalFutures,
                  range.m_nTradetypeGold}) {
        EXPECT_EQ(INT_MAX, v);
    }

    // A user setting: a null one is written as an empty document, and an
    // empty document reads as a new setting with the defaults 0, 0, 0, 1.
    CGlobalFeaturePermissionInfo withNull;
    withNull.m_userSetting[static_cast<EQyUserType>(3)] = CUserVisualPermissionInfoPtr();
    const bson::bo named = encodeNamed(withNull);
    const bson::bo items = named.getObjectField("m_userSetting");
    ASSERT_EQ(2, items.nFields()) << named.toString();
    EXPECT_EQ(3, items.getIntField("0"));
    ASSERT_EQ(mongo::Object, items.getField("1").type());
    EXPECT_TRUE(items.getField("1").embeddedObject().isEmpty());
    CGlobalFeaturePermissionInfo back;
    back.bsonValueFromObj(named);
    ASSERT_EQ(1u, back.m_userSetting.count(static_cast<EQyUserType>(3)));
    const CUserVisualPermissionInfoPtr setting = back.m_userSetting.at(static_cast<EQyUserType>(3));
    record_checks::expectDefaultRecord(setting);
    ASSERT_TRUE(setting);
    EXPECT_EQ(0, setting->m_nAllDepUser);
    EXPECT_EQ(0, setting->m_nAllInsUser);
    EXPECT_EQ(0, setting->m_nProductAndAccountCreatedBySelf);
    EXPECT_EQ(1, setting->m_nAllProductAndAcccount);
}

// Copies share the nested account, the records of the permission record and
// the group's accounts; the records' own scalars stay separate.
TEST_F(AccountsRecords, CopiesShareNestedRecords) {
    CAccountDetail detail;
    detail.m_accountInfo = makeAccount(2, "880001");
    IDataPtr detailCopy = detail.copy();
    auto detailBack = boost::dynamic_pointer_cast<CAccountDetail>(detailCopy);
    ASSERT_TRUE(detailBack);
    EXPECT_EQ(detail.m_accountInfo.get(), detailBack->m_accountInfo.get());
    detailBack->m_dBalance = 5.0;
    EXPECT_EQ(DBL_MAX, detail.m_dBalance);

    LoginReq login;
    login.account = makeAccount(1, "770002");
    LoginReq loginCopy(login);
    loginCopy.account->m_strAccountID = "changed";
    EXPECT_EQ("changed", login.account->m_strAccountID);

    CContractAccount contract;
    contract.m_accountInfo = makeAccount(1, "770002");
    CContractAccount contractCopy(contract);
    EXPECT_EQ(contract.m_accountInfo.get(), contractCopy.m_accountInfo.get());

    CAccountGroup group;
    group.m_accounts = {makeAccount(1, "1"), makeAccount(2, "2")};
    CAccountGroup groupCopy(group);
    ASSERT_EQ(2u, groupCopy.m_accounts.size());
    EXPECT_EQ(group.m_accounts[1].get(), groupCopy.m_accounts[1].get());

    CGlobalFeaturePermissionInfo global;
    global.m_mdlTradeType = boost::make_shared<CMdlTradeType>();
    global.m_userSetting[static_cast<EQyUserType>(2)] = boost::make_shared<CUserVisualPermissionInfo>();
    global.m_pUserRequiredInfo = {boost::make_shared<CBankInfo>()};
    CGlobalFeaturePermissionInfo globalCopy(global);
    EXPECT_EQ(global.m_mdlTradeType.get(), globalCopy.m_mdlTradeType.get());
    EXPECT_EQ(global.m_userSetting.at(static_cast<EQyUserType>(2)).get(),
              globalCopy.m_userSetting.at(static_cast<EQyUserType>(2)).get());
    EXPECT_EQ(global.m_pUserRequiredInfo[0].get(), globalCopy.m_pUserRequiredInfo[0].get());
    globalCopy.m_nAlgoTrading = 0;
    EXPECT_EQ(1, global.m_nAlgoTrading);
}

// ---------------------------------------------------------------------------
// Keys: what each keyed record writes through toStream (getKey) and genKey,
// including the empty and null parts that keep their separators.
struct KeyCase {
    const char* name;
    std::function<IDataPtr()> make;
    std::string genKey;    // genKey with the same values
    std::string expected;  // the key text
};

TEST_F(AccountsRecords, KeyTexts) {
    const std::string accountKey = "1____3____9999____1____880001____A";
    const std::vector<KeyCase> cases = {
        {"CAccountDetail without account", [] { return IDataPtr(new CAccountDetail); },
         CAccountDetail::genKey(CAccountInfoPtr()), ""},
        {"CAccountDetail with account",
         [] {
             auto r = boost::make_shared<CAccountDetail>();
             r->m_accountInfo = makeAccount(1, "880001");
             r->m_dBalance = 1.0;
             return IDataPtr(r);
         },
         CAccountDetail::genKey(makeAccount(1, "880001")), accountKey},
        {"CAccountDetail with default account",
         [] {
             auto r = boost::make_shared<CAccountDetail>();
             r->m_accountInfo = boost::make_shared<CAccountInfo>();
             return IDataPtr(r);
         },
         CAccountDetail::genKey(boost::make_shared<CAccountInfo>()), "2147483647____0________2147483647________"},
        {"default CLoginInfo", [] { return IDataPtr(new CLoginInfo); }, CLoginInfo::genKey("", "", ""),
         "________"},
        {"CLoginInfo with a user name only",
         [] {
             auto r = boost::make_shared<CLoginInfo>();
             r->m_strUserName = "alice";
             r->m_strLoginTime = "09:30:00";
             r->m_source = 0;
             return IDataPtr(r);
         },
         CLoginInfo::genKey("alice", "", ""), "alice________"},
        {"CLoginInfo with user, address and real address",
         [] {
             auto r = boost::make_shared<CLoginInfo>();
             r->m_strUserName = "alice";
             r->m_strAddress = "a1";
             r->m_strMacAddr = "mac";
             r->m_strRealAddress = "a2";
             return IDataPtr(r);
         },
         CLoginInfo::genKey("alice", "a1", "a2"), "alice____a1____a2"},
        {"CContractAccount without account",
         [] {
             auto r = boost::make_shared<CContractAccount>();
             r->m_strExchangeID = "SHFE";
             r->m_strcontractAccountID = "A1";
             return IDataPtr(r);
         },
         CContractAccount::genKey(CAccountInfoPtr(), "SHFE", "A1"), "____SHFE____A1"},
        {"CContractAccount with account; the exchange name is no part of the key",
         [] {
             auto r = boost::make_shared<CContractAccount>();
             r->m_accountInfo = makeAccount(1, "880001");
             r->m_strExchangeID = "SHFE";
             r->m_strExchangeName = gbk("上期所");
             r->m_strcontractAccountID = "A1";
             return IDataPtr(r);
         },
         CContractAccount::genKey(makeAccount(1, "880001"), "SHFE", "A1"), accountKey + "____SHFE____A1"},
        {"default CContractAccount", [] { return IDataPtr(new CContractAccount); },
         CContractAccount::genKey(CAccountInfoPtr(), "", ""), "________"},
        {"default CAccountGroup", [] { return IDataPtr(new CAccountGroup); }, CAccountGroup::genKey(INT_MAX),
         "2147483647"},
        {"CAccountGroup -5",
         [] {
             auto r = boost::make_shared<CAccountGroup>();
             r->m_nId = -5;
             r->m_strName = "g";
             r->m_accounts = {makeAccount(1, "1")};
             return IDataPtr(r);
         },
         CAccountGroup::genKey(-5), "-5"},
    };
    std::vector<record_checks::KeyCase> checks;
    for (const KeyCase& c : cases) {
        const std::string genKey = c.genKey;
        checks.push_back({c.name, c.make, [genKey] { return genKey; }, c.expected});
    }
    record_checks::expectKeys(checks);
}

// The keyless records give an empty key whatever they hold.
TEST_F(AccountsRecords, KeylessRecordsHaveEmptyKeys) {
    const std::vector<std::pair<std::string, std::string>> genKeys = {
        {"CPlatformInfo", CPlatformInfo::genKey()},
        {"CBankInfo", CBankInfo::genKey()},
        {"LoginReq", LoginReq::genKey()},
        {"AccountStaticsData", AccountStaticsData::genKey()},
        {"CAccountCalcInfo", CAccountCalcInfo::genKey()},
        {"CGlobalFeaturePermissionInfo", CGlobalFeaturePermissionInfo::genKey()},
        {"CMdlTradeType", CMdlTradeType::genKey()},
        {"CWholeQuotedivision", CWholeQuotedivision::genKey()},
        {"CMatcherInfo", CMatcherInfo::genKey()},
        {"CAccountMatcherDetail", CAccountMatcherDetail::genKey()},
        {"CUserVisualPermissionInfo", CUserVisualPermissionInfo::genKey()},
        {"CProductTradeType", CProductTradeType::genKey()},
    };
    for (const auto& entry : genKeys) EXPECT_EQ("", entry.second) << entry.first;
    // Their records key as "" however they are filled: each round-trip case
    // asserts its record's key.
}

// ---------------------------------------------------------------------------
// Descriptor values the account detail's description sums up.
const HookMap kHide = {{"hideInCompose", {{54301, 50401}}}};

// The account detail's metadata in aggregate: 2.0 on every amount and the
// opening date, the hide hook on 24 fields and the colour hook on the two
// profits, int-to-bool keys on 49 fields drawn from {1, 6, 7, 10, 11}, and six
// fields without a broker list.
TEST_F(AccountsRecords, AccountDetailMetadataInAggregate) {
    int numberTwo = 0, hidden = 0, withIntBool = 0;
    std::set<int> keys;
    std::vector<std::string> colored, noBrokers;
    for (const FieldDes& field : CAccountDetail::s_desc.m_vFields) {
        if (field.m_dNumber == 2.0) ++numberTwo;
        if (field.m_mapHooks.count("hideInCompose")) {
            ++hidden;
            EXPECT_EQ(kHide.at("hideInCompose"), field.m_mapHooks.at("hideInCompose")) << field.m_strName;
        }
        if (field.m_mapHooks.count("getColor")) {
            colored.push_back(field.m_strName);
            EXPECT_TRUE(field.m_mapHooks.at("getColor").empty());
        }
        for (const auto& hook : field.m_mapHooks) {
            EXPECT_TRUE(hook.first == "hideInCompose" || hook.first == "getColor") << field.m_strName;
        }
        if (!field.m_mapIntBool.empty()) ++withIntBool;
        for (const auto& entry : field.m_mapIntBool) {
            keys.insert(entry.first);
            EXPECT_TRUE(entry.second);
        }
        if (field.m_strBrokers.empty()) noBrokers.push_back(field.m_strName);
        EXPECT_EQ(field.m_eType == DT_DOUBLE || field.m_strName == "m_strOpenDate" ? 2.0 : 1.0, field.m_dNumber)
            << field.m_strName;
    }
    EXPECT_EQ(50, numberTwo);
    EXPECT_EQ(24, hidden);
    EXPECT_EQ((std::vector<std::string>{"m_dPositionProfit", "m_dCloseProfit"}), colored);
    EXPECT_EQ(49, withIntBool);
    EXPECT_EQ((std::set<int>{1, 6, 7, 10, 11}), keys);
    EXPECT_EQ((std::vector<std::string>{"m_dNav", "m_strStatus", "m_dInitCloseMoney", "m_dAssetBalance",
                                        "m_dEntrustAsset", "m_dPurchasingPower"}),
              noBrokers);
}

// The login request's credentials travel in both encodings but never show in
// its text.
TEST_F(AccountsRecords, LoginCredentialsAreMaskedInText) {
    LoginReq login;
    login.userName = "trader01";
    login.password = "pa55-word";
    login.authCode = "731905";
    const std::string text = login.toString();
    EXPECT_NE(std::string::npos, text.find("trader01")) << text;
    EXPECT_EQ(std::string::npos, text.find("pa55-word")) << text;
    EXPECT_EQ(std::string::npos, text.find("731905")) << text;
    EXPECT_EQ("pa55-word", std::string(encodeNamed(login).getStringField("password")));
    EXPECT_EQ("731905", std::string(encodeCompact(login).getStringField("7")));
}
