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
// Registration: every record is known under its struct id and class name, with
// its own field count, no parent, and s_desc equal to what was registered.
TEST_F(AccountsRecords, RegisteredUnderTheirStructIds) {
    for (const RecordInfo& info : kRecords) {
        SCOPED_TRACE(info.className);
        const StructDes* registered = TypeManager::instance()->findType(info.structId);
        ASSERT_NE(nullptr, registered);
        EXPECT_EQ(info.className, registered->m_strName);
        EXPECT_EQ(-1, registered->m_nParentId);
        EXPECT_EQ(info.fieldCount, static_cast<int>(registered->m_vFields.size()));
        EXPECT_EQ(registered, TypeManager::instance()->findType(std::string(info.className)));

        IDataPtr record = TypeManager::instance()->create(info.structId);
        ASSERT_TRUE(record);
        EXPECT_EQ(info.structId, record->getStructDes().m_nStructId);
        EXPECT_EQ(info.className, record->getStructDes().m_strName);
        EXPECT_EQ(record->getStructDes().m_mapFields.size(), registered->m_mapFields.size());
    }
}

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
// Descriptor values of the fields whose metadata departs from the common
// values (number 1.0, flags 0, pointee -1, empty maps, last false).
const HookMap kHide = {{"hideInCompose", {{54301, 50401}}}};
const HookMap kColorHide = {{"getColor", {}}, {"hideInCompose", {{54301, 50401}}}};

struct DescriptorCase {
    int structId;
    int fieldId;
    const char* name;
    EQY_DATA_TYPE type;
    const char* typeName;
    const char* desc;  // UTF-8; compared with the GBK bytes
    const char* brokers;
    double number;
    int flags;
    int pointee;
    std::set<int> intBool;
    HookMap hooks;
    bool secret;
};

TEST_F(AccountsRecords, DescriptorValues) {
    const std::vector<DescriptorCase> cases = {
        // The account detail: amounts at 2.0, two ratio flags, hooks and keys.
        {543, CAccountDetail::ITEM_m_accountInfo, "m_accountInfo", DT_OBJECT, "qbservice::CAccountInfoPtr", "",
         kAllBrokers, 1.0, 0, 504, {}, {}, false},
        {543, 54302, "m_dMaxMarginRate", DT_DOUBLE, "double", "保证金比例", "1,2,7,8,10,13", 2.0, 0x10000, -1,
         {6, 11}, kHide, false},
        {543, 54304, "m_dFrozenCash", DT_DOUBLE, "double",
         "冻结金额,冻结资金,冻结金额,冻结金额,冻结金额,冻结金额（人民币）,冻结金额,冻结金额,冻结金额,冻结金额,冻结金"
         "额,冻结金额,冻结金额（人民币）,冻结金额",
         kCommonBrokers, 2.0, 0, -1, {1, 6, 10, 11}, {}, false},
        {543, 54306, "m_dRisk", DT_DOUBLE, "double", "风险度", "1,2,13", 2.0, 0x10000, -1, {6, 11}, kHide, false},
        {543, 54307, "m_dNav", DT_DOUBLE, "double", "单位净值", "", 2.0, 0, -1, {6, 11}, {}, false},
        {543, CAccountDetail::ITEM_m_dBalance, "m_dBalance", DT_DOUBLE, "double",
         "总资产,动态权益,动态权益,总资产,总资产,总资产（人民币）,总资产,总资产,总资产,总资产,动态权益,总资产,总资产（"
         "人民币）,动态权益",
         kAllBrokers, 2.0, 0, -1, {1, 6, 10, 11}, {}, false},
        {543, 54312, "m_dPositionProfit", DT_DOUBLE, "double",
         "盈亏,持仓盈亏,盈亏,盈亏,盈亏,盈亏（人民币）,盈亏,盈亏,盈亏,持仓盈亏,持仓盈亏,盈亏,盈亏（人民币）,持仓盈亏",
         kAllBrokers, 2.0, 0, -1, {1, 6, 10, 11}, kColorHide, false},
        {543, 54313, "m_dCloseProfit", DT_DOUBLE, "double", "平仓盈亏", "1,2,10,13", 2.0, 0, -1, {1, 6, 10, 11},
         kColorHide, false},
        {543, 54315, "m_dCurrMargin", DT_DOUBLE, "double",
         "当前保证金,当前保证金,当前保证金,当前保证金,持仓成本,持仓成本,持仓成本,持仓成本,占用保证金,当前保证金,当前保"
         "证金",
         "1,2,7,8,9,10,13", 2.0, 0, -1, {1, 6, 11}, kHide, false},
        {543, 54317, "m_strStatus", DT_STRING, "std::string", "状态", "", 1.0, 0, -1, {}, {}, false},
        {543, 54319, "m_dInstrumentValue", DT_DOUBLE, "double",
         "总市值,合约价值,总市值,总市值,总市值,总市值（港币）,总市值,总市值,合约价值,总市值,合约价值,总市值,总市值（港"
         "币）,合约价值",
         kAllBrokers, 2.0, 0, -1, {1, 6, 10, 11}, {}, false},
        {543, 54327, "m_strOpenDate", DT_STRING, "std::string", "起始日期", "1,2,10,13", 2.0, 0, -1, {1}, {}, false},
        {543, 54328, "m_dFetchBalance", DT_DOUBLE, "double", "可取金额", "0,2,3,4,5,6,7,8,9,10,12", 2.0, 0, -1,
         {1, 6, 7, 10, 11}, kHide, false},
        {543, 54329, "m_strTradingDate", DT_STRING, "std::string", "交易日", kCommonBrokers, 1.0, 0, -1, {}, {},
         false},
        {543, 54341, "m_dSubscribeFee", DT_DOUBLE, "double", "申购费,申报费", "0,1", 2.0, 0, -1, {1, 6, 10, 11}, {},
         false},
        {543, 54345, "m_strMoneyType", DT_STRING, "std::string", "币种", "0,2,5,7,9,10,12", 1.0, 0, -1, {}, {},
         false},
        {543, 54347, "m_dRawMargin", DT_DOUBLE, "double", "原始保证金", "9", 2.0, 0, -1, {}, {}, false},
        {543, 54348, "m_dBuyWaitMoney", DT_DOUBLE, "double", "买入待交收金额（元）", "11", 2.0, 0, -1, {1, 6}, {},
         false},
        {543, CAccountDetail::ITEM_m_dRealRiskDegree, "m_dRealRiskDegree", DT_DOUBLE, "double", "实时风险度", "4",
         2.0, 0, -1, {1, 6, 10, 11}, {}, false},
        // Statistics and calculation switches.
        {590, AccountStaticsData::ITEM_m_marketValue, "m_marketValue", DT_DOUBLE, "double",
         "持仓市值=今多持仓市值+今空持仓市值+昨多持仓市值+昨空持仓市值", kCommonBrokers, 1.0, 0, -1, {}, {}, false},
        {590, 59012, "m_position", DT_INT, "int", "持仓量=今多持仓量+今空持仓量+昨多持仓量+昨空持仓量",
         kCommonBrokers, 1.0, 0, -1, {}, {}, false},
        {590, AccountStaticsData::ITEM_m_dStkSingleCost, "m_dStkSingleCost", DT_DOUBLE, "double", "单股成本",
         kCommonBrokers, 1.0, 0, -1, {}, {}, false},
        {605, CAccountCalcInfo::ITEM_m_bCalcCommissionNeedInterest, "m_bCalcCommissionNeedInterest", DT_BOOL, "bool",
         "扣手续费是否计算利息", kCommonBrokers, 1.0, 0, -1, {}, {}, false},
        // Logins: the request's credentials, its account, the 3.0 addresses.
        {505, LoginReq::ITEM_account, "account", DT_OBJECT, "qbservice::CAccountInfoPtr", "", kCommonBrokers, 1.0, 0,
         504, {}, {}, false},
        {505, 50502, "addresses", DT_VECTOR_STRING, "std::vector< std::string >", "", kCommonBrokers, 1.0, 0, -1, {},
         {}, false},
        {505, 50507, "password", DT_STRING, "std::string", "", kCommonBrokers, 1.0, 0, -1, {}, {}, true},
        {505, 50508, "authCode", DT_STRING, "std::string", "", kCommonBrokers, 1.0, 0, -1, {}, {}, true},
        {505, LoginReq::ITEM_IpAddress4IB, "IpAddress4IB", DT_STRING, "std::string", "盈透IP地址端口", kCommonBrokers,
         1.0, 0, -1, {}, {}, false},
        {626, 62602, "m_strAddress", DT_STRING, "std::string", "地址信息", kCommonBrokers, 3.0, 0, -1, {}, {}, false},
        {626, 62605, "m_source", DT_INT, "int", "用户终端", kCommonBrokers, 1.0, 0, -1, {}, {}, false},
        {626, 62606, "m_strRealAddress", DT_STRING, "std::string", "地址信息", kCommonBrokers, 3.0, 0, -1, {}, {},
         false},
        {626, 62607, "m_strVersion", DT_STRING, "std::string", "版本", "", 1.0, 0, -1, {}, {}, false},
        {626, CLoginInfo::ITEM_m_strLocalIp, "m_strLocalIp", DT_STRING, "std::string", "local ip", "", 1.0, 0, -1,
         {}, {}, false},
        // Platforms, banks, contract accounts.
        {502, CPlatformInfo::ITEM_m_nId, "m_nId", DT_INT, "int", "平台Id", kCommonBrokers, 1.0, 0, -1, {}, {},
         false},
        {502, 50205, "m_strBrokerTag", DT_STRING, "std::string", "对应Broker的Tag", kCommonBrokers, 1.0, 0, -1, {},
         {}, false},
        {503, 50301, "m_strId", DT_STRING, "std::string", "平台Id", kCommonBrokers, 1.0, 0, -1, {}, {}, false},
        {650, 65001, "m_accountInfo", DT_OBJECT, "qbservice::CAccountInfoPtr", "", kCommonBrokers, 1.0, 0, 504, {},
         {}, false},
        {650, 65002, "m_strExchangeID", DT_STRING, "std::string", "证券市场,交易所代码,证券市场,证券市场", "1,2", 1.0,
         0, -1, {}, {}, false},
        {650, CContractAccount::ITEM_m_strcontractAccountID, "m_strcontractAccountID", DT_STRING, "std::string",
         "合约账号", kCommonBrokers, 1.0, 0, -1, {}, {}, false},
        // Groups and matchers.
        {625, CAccountGroup::ITEM_m_nId, "m_nId", DT_INT, "int", "账号组编号", kCommonBrokers, 3.0, 0, -1, {}, {},
         false},
        {625, 62502, "m_strName", DT_STRING, "std::string", "", kCommonBrokers, 1.0, 0, -1, {}, {}, false},
        {625, 62503, "m_accounts", DT_VECTOR_OBJECT, "std::vector< qbservice::CAccountInfoPtr >", "账号",
         kCommonBrokers, 1.0, 0, -1, {}, {}, false},
        {625, 62507, "m_strCreatorName", DT_STRING, "std::string", "创建人名称", kCommonBrokers, 3.0, 0, -1, {}, {},
         false},
        {698, 69801, "m_strTag", DT_STRING, "std::string", "分布式tag", "0,1,2,3,4,5,6,7,8,9,10", 1.0, 0, -1, {}, {},
         false},
        {698, CMatcherInfo::ITEM_m_nPort, "m_nPort", DT_INT, "int", "端口", "0,1,2,3,4,5,6,7,8,9,10", 1.0, 0, -1, {},
         {}, false},
        {699, CAccountMatcherDetail::ITEM_m_strAccountTag, "m_strAccountTag", DT_STRING, "std::string", "账号标识",
         "", 1.0, 0, -1, {}, {}, false},
        // Global permissions: the three nested switch records carry their
        // struct ids; the map and the vectors do not.
        {676, 67613, "m_pPrefixInstitution", DT_INT, "int", "管理人名称前缀", kCommonBrokers, 1.0, 0, -1, {}, {},
         false},
        {676, 67617, "m_mdlTradeType", DT_OBJECT, "qbservice::CMdlTradeTypePtr", "交易类型控制", kNoTenToThirteen,
         1.0, 0, 690, {}, {}, false},
        {676, 67618, "m_pWholequoteDivision", DT_OBJECT, "qbservice::CWholeQuotedivisionPtr", "全推行情细分",
         kNoTenToThirteen, 1.0, 0, 691, {}, {}, false},
        {676, 67619, "m_nRCSingleTerm", DT_INT, "int", "允许启用禁用单条风控", kNoTenToThirteen, 1.0, 0, -1, {}, {},
         false},
        {676, 67620, "m_nSubscription", DT_INT, "int", "新股申购不统计风控", kFirstTenBrokers, 1.0, 0, -1, {}, {},
         false},
        {676, 67625, "m_userSetting", DT_OBJECT,
         "std::map< qbservice::EQyUserType, qbservice::CUserVisualPermissionInfoPtr >", "", kNoTenToThirteen, 1.0, 0,
         -1, {}, {}, false},
        {676, 67626, "m_nOrderFileService", DT_INT, "int", "文件单", kFirstTenBrokers, 1.0, 0, -1, {}, {}, false},
        {676, 67627, "m_pInstitutionRequiredInfo", DT_VECTOR_OBJECT, "std::vector< qbservice::IDataPtr >",
         "机构必填信息设置", kNoTenToThirteen, 1.0, 0, -1, {}, {}, false},
        {676, 67628, "m_pUserRequiredInfo", DT_VECTOR_OBJECT, "std::vector< qbservice::IDataPtr >", "用户必填信息设置",
         kNoTenToThirteen, 1.0, 0, -1, {}, {}, false},
        {676, 67630, "m_pProductTradeRange", DT_OBJECT, "qbservice::CProductTradeTypePtr", "产品交易范围设置",
         kNoTenToThirteen, 1.0, 0, 722, {}, {}, false},
        {676, CGlobalFeaturePermissionInfo::ITEM_m_nCheckAddress, "m_nCheckAddress", DT_INT, "int",
         "启用登录检测IP和mac", kFirstTenBrokers, 1.0, 0, -1, {}, {}, false},
        {721, CUserVisualPermissionInfo::ITEM_m_nAllProductAndAcccount, "m_nAllProductAndAcccount", DT_INT, "int",
         "所有产品和账号", "", 1.0, 0, -1, {}, {}, false},
        // The switch records, first and last fields (names spelled as registered).
        {690, CMdlTradeType::ITEM_mdl_tradetype_outter, "mdl_tradetype_outter", DT_INT, "int", "ID",
         kFirstTenBrokers, 1.0, 0, -1, {}, {}, false},
        {690, 69019, "mdl_tradetype_ine_future", DT_INT, "int", "ID", kFirstTenBrokers, 1.0, 0, -1, {}, {}, false},
        {691, 69101, "m_nWholequote_division_future", DT_INT, "int", "", kFirstTenBrokers, 1.0, 0, -1, {}, {},
         false},
        {691, CWholeQuotedivision::ITEM_m_nWholequote_division_shengangtong, "m_nWholequote_division_shengangtong",
         DT_INT, "int", "", kFirstTenBrokers, 1.0, 0, -1, {}, {}, false},
        {722, 72201, "m_nTradetypeStockcrdit", DT_INT, "int", "ID", kFirstTenBrokers, 1.0, 0, -1, {}, {}, false},
        {722, 72204, "m_nTradetypeFeatureoption", DT_INT, "int", "ID", kFirstTenBrokers, 1.0, 0, -1, {}, {}, false},
        {722, CProductTradeType::ITEM_m_nTradetypeGold, "m_nTradetypeGold", DT_INT, "int", "ID", kFirstTenBrokers,
         1.0, 0, -1, {}, {}, false},
    };
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.fieldId) + " " + c.name);
        const FieldDes& field = fieldDes(c.structId, c.fieldId);
        EXPECT_EQ(c.fieldId, field.m_nFieldId);
        EXPECT_EQ(c.name, field.m_strName);
        EXPECT_EQ(c.type, field.m_eType);
        EXPECT_EQ(c.typeName, field.m_strTypeName);
        EXPECT_EQ(gbk(c.desc), field.m_strDesc);
        EXPECT_EQ(c.brokers, field.m_strBrokers);
        EXPECT_EQ(c.number, field.m_dNumber);
        EXPECT_EQ(c.flags, field.m_nFlags);
        EXPECT_EQ(c.pointee, field.m_nPointeeId);
        std::map<int, bool> intBool;
        for (int key : c.intBool) intBool[key] = true;
        EXPECT_EQ(intBool, field.m_mapIntBool);
        EXPECT_EQ(c.hooks, field.m_mapHooks);
        EXPECT_FALSE(field.m_bLast);
        EXPECT_EQ(c.secret, field.m_bSecret);
    }
}

// Metadata that holds for every field of a record: the common pointee, last
// flag and hook maps, the numbers, and a broker list or description that a
// whole record shares. The account detail's numbers are checked in aggregate
// below.
struct UniformCase {
    int structId;
    const char* brokers;           // null: varies by field
    const char* desc;              // null: varies by field
    bool emptyMaps;                // no hooks and no int-to-bool keys on any field
    std::map<int, double> numbers; // position -> number where it is not 1.0
};

TEST_F(AccountsRecords, MetadataSharedByWholeRecords) {
    const std::vector<UniformCase> cases = {
        {502, kCommonBrokers, nullptr, true, {}},
        {503, kCommonBrokers, nullptr, true, {}},
        {505, kCommonBrokers, nullptr, true, {}},
        {543, nullptr, nullptr, false, {}},
        {590, kCommonBrokers, nullptr, true, {}},
        {605, kCommonBrokers, nullptr, true, {}},
        // Group number, institution and creator at 3.0; name and accounts at 1.0.
        {625, kCommonBrokers, nullptr, true, {{0, 3.0}, {3, 3.0}, {4, 3.0}, {5, 3.0}, {6, 3.0}}},
        {626, nullptr, nullptr, true, {{1, 3.0}, {5, 3.0}}},  // the two addresses
        {650, nullptr, nullptr, true, {}},
        {676, nullptr, nullptr, true, {}},
        {690, kFirstTenBrokers, "ID", true, {}},
        {691, kFirstTenBrokers, "", true, {}},
        {698, "0,1,2,3,4,5,6,7,8,9,10", nullptr, true, {}},
        {699, "", nullptr, true, {}},
        {721, "", nullptr, true, {}},
        {722, kFirstTenBrokers, "ID", true, {}},
    };
    // The only single record pointers, and so the only pointee ids.
    const std::map<int, int> pointees = {{54301, 504}, {50501, 504}, {65001, 504},
                                         {67617, 690}, {67618, 691}, {67630, 722}};
    ASSERT_EQ(kRecords.size(), cases.size());
    for (const UniformCase& c : cases) {
        const StructDes* desc = TypeManager::instance()->findType(c.structId);
        ASSERT_NE(nullptr, desc);
        SCOPED_TRACE(desc->m_strName);
        for (std::size_t i = 0; i < desc->m_vFields.size(); ++i) {
            const FieldDes& field = desc->m_vFields[i];
            SCOPED_TRACE(field.m_strName);
            auto pointee = pointees.find(field.m_nFieldId);
            EXPECT_EQ(pointee == pointees.end() ? -1 : pointee->second, field.m_nPointeeId);
            EXPECT_FALSE(field.m_bLast);
            if (c.brokers) {
                EXPECT_EQ(c.brokers, field.m_strBrokers);
            }
            if (c.desc) {
                EXPECT_EQ(c.desc, field.m_strDesc);
            }
            if (c.emptyMaps) {
                EXPECT_TRUE(field.m_mapHooks.empty());
                EXPECT_TRUE(field.m_mapIntBool.empty());
            }
            if (c.structId != 543) {
                auto number = c.numbers.find(static_cast<int>(i));
                EXPECT_EQ(number == c.numbers.end() ? 1.0 : number->second, field.m_dNumber);
                EXPECT_EQ(0, field.m_nFlags);
            }
        }
    }
}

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
