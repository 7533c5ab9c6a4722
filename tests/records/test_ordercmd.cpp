// Records of the order-command group: per-code order parameters and their
// list, order settings, order commands and their list, command details,
// single-order limits, trade control, order users and interbank parameters.

#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "record_checks.h"
#include "record_fill.h"
#include "record_test_support.h"
#include "records/accounts/accounts_records.h"
#include "records/market/market_records.h"
#include "records/ordercmd/ordercmd_records.h"

// ---------------------------------------------------------------------------
// The replacements below pair malloc with free; GCC cannot see that.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Allocation probe: records the largest single operator new request while
// armed, so a test can show that a hostile document never asks for a large
// block. This executable is the only user of these replacements.
namespace {
// Set to true just before a parse and back to false just after it, so the allocations made while a
// document is built or a failure message is composed do not count. It gates only the recording;
// memory is handed out in the same way in both states.
std::atomic<bool> g_probeArmed{false};
// Holds the size of one request, not a running total: a thousand requests of 100 bytes leave 100
// here. Nothing resets it on arming, so a test sets it to 0 first, or it would read the peak of an
// earlier measurement.
std::atomic<std::size_t> g_largestRequest{0};

// Common path of the four replaced forms of operator new. The size is recorded before malloc is
// tried, so a huge request counts even if it then fails. Failure comes back as null, and the
// caller decides whether that becomes an exception.
void* probedAllocate(std::size_t size) {
    if (g_probeArmed.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largestRequest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen with the current peak, so the loop ends once this size is
        // stored or another thread has stored one at least as large. With a peak of 100 and a
        // request of 300, a thread that slips in 500 makes the exchange fail, seen becomes 500 and
        // the loop stops without lowering the peak.
        while (size > seen && !g_largestRequest.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which the throwing forms would take for exhausted memory. Asking
    // for one byte gives a zero-sized new the non-null pointer the language requires.
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// The throwing forms must never return null, so a failed malloc is turned into std::bad_alloc here
// and in the array form below.
void* operator new(std::size_t size) {
    if (void* p = probedAllocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = probedAllocate(size)) return p;
    throw std::bad_alloc();
}
// The nothrow forms pass null straight to the caller: they are noexcept, so an exception leaving
// them would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return probedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return probedAllocate(size); }
#include "malloc_deletes.h"

namespace qbservice {
namespace {

// ---------------------------------------------------------------------------
// Declared types that do not follow the member prefixes, and the int-sized
// enumerations. A wrong type here changes the wire kind of the field.
#define ORDERCMD_INT_ENUM(E) static_assert(std::is_same<std::underlying_type<E>::type, int>::value, #E " must be int")
// The check is for exactly int, not just for the same size. An enumeration declared without a
// fixed underlying type may be given unsigned int by the compiler, and would then fail here even
// though it is just as wide.
ORDERCMD_INT_ENUM(EOperationType);
ORDERCMD_INT_ENUM(EOrderType);
ORDERCMD_INT_ENUM(EPositionType);
ORDERCMD_INT_ENUM(EPriceType);
ORDERCMD_INT_ENUM(EVolumeType);
ORDERCMD_INT_ENUM(ENumberType);
ORDERCMD_INT_ENUM(ETimeRangeType);
ORDERCMD_INT_ENUM(ETotalNumType);
ORDERCMD_INT_ENUM(EOpTriggerType);
ORDERCMD_INT_ENUM(EStopProfitMode);
ORDERCMD_INT_ENUM(EEntrustTypes);
ORDERCMD_INT_ENUM(EQYPayType);
ORDERCMD_INT_ENUM(EPosiDirection);
ORDERCMD_INT_ENUM(EExecOrderPositionFlag);
ORDERCMD_INT_ENUM(EExecOrderCloseFlag);
ORDERCMD_INT_ENUM(ETimeCondition);
ORDERCMD_INT_ENUM(EVolumeCondition);
ORDERCMD_INT_ENUM(EQyOverFreqOrderMode);
ORDERCMD_INT_ENUM(EQyTraderType);
ORDERCMD_INT_ENUM(EQyHedgeType);
ORDERCMD_INT_ENUM(EQyStopLossType);
ORDERCMD_INT_ENUM(EOrderCommandStatus);
ORDERCMD_INT_ENUM(EOrderCommandPriority);
ORDERCMD_INT_ENUM(EQyOrderCommandCascadeType);
ORDERCMD_INT_ENUM(EQyLimitedPriceType);
ORDERCMD_INT_ENUM(ETradePlatform);
ORDERCMD_INT_ENUM(EFtSpecBtnBarType);
ORDERCMD_INT_ENUM(EUserOperaStatus);
ORDERCMD_INT_ENUM(EIBankSettleRate);
ORDERCMD_INT_ENUM(EIBankSettleType);
#undef ORDERCMD_INT_ENUM

// Three members with the m_d prefix that are not double: an int, an enumeration and a string.
// Their neighbour m_dNetMoney does take a floating-point value, so the prefix is no guide when a
// field is added or changed.
static_assert(std::is_same<decltype(CIBankCodeOrderParam::m_dBondMoney), int>::value, "");
static_assert(std::is_same<decltype(CIBankCodeOrderParam::m_dSettleType), EIBankSettleType>::value, "");
static_assert(std::is_same<decltype(CIBankCodeOrderParam::m_dSettleDate), std::string>::value, "");
// This count needs 64 bits: its default is the largest long long, and the filled records use
// values above five billion, which an int cannot hold.
static_assert(std::is_same<decltype(CCodeOrderParam::m_nNum), long long>::value, "");
static_assert(std::is_same<decltype(CCodeOrderParam::m_dFrozenNum), double>::value, "");
static_assert(std::is_same<decltype(CCodeOrderParam::m_eSplitType), EPositionType>::value, "");
static_assert(std::is_same<decltype(CCodeOrderParam::m_eStopLossMode), EStopProfitMode>::value, "");
static_assert(std::is_same<decltype(CCodeOrderParam::m_iTimeCondition), ETimeCondition>::value, "");
static_assert(std::is_same<decltype(CCodeOrderParam::m_iVolumeCondition), EVolumeCondition>::value, "");
static_assert(std::is_same<decltype(CCodeOrderParam::m_iMinVolume), int>::value, "");
// The stock is held by value and the account below through a pointer. A default order parameter
// therefore carries a complete default stock object, while its account is null and is expected in
// the named encoding as an empty object.
static_assert(std::is_same<decltype(CCodeOrderParam::m_stock), CStockInfo>::value, "");
static_assert(std::is_same<decltype(CCodeOrderParam::m_account), CAccountInfoPtr>::value, "");
static_assert(std::is_same<decltype(CCodeOrderParamList::m_params), std::vector<CCodeOrderParam>>::value, "");
static_assert(std::is_same<decltype(COrderCommand::m_stockParams), std::vector<CCodeOrderParam>>::value, "");
static_assert(std::is_same<decltype(COrderCommand::m_vUsersParams), std::vector<COrderUserParam>>::value, "");
static_assert(std::is_same<decltype(COrderCommand::m_ibankParam), CIBankCodeOrderParamPtr>::value, "");
static_assert(std::is_same<decltype(COrderCommand::m_hedgeParam), bson::bo>::value, "");
static_assert(std::is_same<decltype(COrderCommand::m_weights), std::map<std::string, double>>::value, "");
static_assert(std::is_same<decltype(COrderCommandList::m_commands), std::vector<COrderCommandPtr>>::value, "");

const char* const COMMON = "0,1,2,3,4,5,6,7,8,9,10,12,13";
const char* const NO_ZERO = "1,2,3,4,5,6,7,8,9,10,12,13";
// The largest value of a type is the default of many number fields in recordCases(), where 0 would
// be an ordinary value. It also turns up in keys: a default command has the key 2147483647
// followed by the separator.
const int IMAX = std::numeric_limits<int>::max();
const long long LLMAX = std::numeric_limits<long long>::max();
const double DMAX = std::numeric_limits<double>::max();

class OrderCmdTest : public ::testing::Test {
protected:
    // Runs before each test, so when several tests share a process, registration is repeated and
    // must return 0 every time. A failure here is fatal and the test body is skipped, which
    // matters because the tests dereference the result of findType() directly.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

// ---------------------------------------------------------------------------
// Filled records: every field away from its default, nested parts included.

CAccountInfoPtr makeAccount(const std::string& id) {
    // Each call allocates a new account, so no two records share one. The broker type, platform,
    // broker ID, account type and sub-account set here are spelled out again in the expected
    // accountKey of the key test, and changing one of them means changing that text too.
    CAccountInfoPtr account(new CAccountInfo);
    account->m_nBrokerType = 2;
    account->m_nPlatformID = 11;
    account->m_strBrokerID = "9999";
    account->m_nAccountType = 3;
    account->m_strAccountID = id;
    account->m_strSubAccount = "sub";
    account->m_strAccountName = "账户" + id;
    return account;
}

using qbservice::record_checks::makeStock;

// n varies the values so that the items of a list differ from one another.
CCodeOrderParam makeCodeOrderParam(int n) {
    // There is one assignment for each of the 66 fields, so a new field needs a line here as well
    // as a new count in recordCases(). Keep n between 0 and 10: at -1 the order type would be 0,
    // its default, and at 11 the price type would be 3 + 11 = 14, its default.
    CCodeOrderParam p;
    p.m_account = makeAccount("8800" + std::to_string(n));
    p.m_nHedgeFlag = 49 + n;
    p.m_eOperationType = static_cast<EOperationType>(18 + n);
    p.m_eOrderType = static_cast<EOrderType>(1 + n);
    p.m_eSplitType = static_cast<EPositionType>(2 + n);
    p.m_stock = makeStock("SH", "60000" + std::to_string(n));
    p.m_ePriceType = static_cast<EPriceType>(3 + n);
    p.m_dFixPrice = 10.25 + n;
    p.m_dPlaceOrderInterval = 5.5;
    p.m_dWithdrawOrderInterval = 6.5;
    p.m_nMaxOrderCount = 7;
    p.m_nMaxWithdrawCount = 8;
    // Beyond the int maximum of 2147483647, so a value cut down to 32 bits anywhere on the way
    // would show. The round-trip test looks for 5000000001, the value for n = 1.
    p.m_nNum = 5000000000LL + n;
    p.m_dFrozenNum = 100.5;
    p.m_dPriceRangeMin = 9.5;
    p.m_dPriceRangeMax = 11.5;
    p.m_dSuperPrice = 0.02;
    p.m_eSingleVolumeType = static_cast<EVolumeType>(2);
    p.m_dSingleVolumeRate = 0.3;
    p.m_nSingleNumMin = 100;
    p.m_nSingleNumMax = 900;
    p.m_nValidTimeStart = 93000;
    p.m_nValidTimeEnd = 150000;
    p.m_nSuperPriceStart = 3;
    p.m_nLastVolumeMin = 200;
    p.m_strSource = "api";
    p.m_eTotalNumType = static_cast<ETotalNumType>(1);
    p.m_bIsAllOrder = true;
    p.m_bIsLastPrice = true;
    p.m_eUndealtEntrustRule = static_cast<EPriceType>(5);
    p.m_eEntrustType = static_cast<EEntrustTypes>(49);
    p.m_strCompactId = "C-" + std::to_string(n);
    p.m_ePayType = static_cast<EQYPayType>(50);
    p.m_dOccurBalance = 12345.5;
    p.m_nFrozenPositionDeprecated = 4;
    p.m_nFreePositionDeprecated = 5;
    p.m_dTimeTotal = 300.0;
    p.m_dTimeInterval = 30.0;
    p.m_ePriceTypeOrigin = static_cast<EPriceType>(7);
    p.m_ePriceTypeUndealt = static_cast<EPriceType>(8);
    p.m_dLimitOverRate = 0.01;
    p.m_dPriceLimit = 12.0;
    p.m_eTriggerType = static_cast<EOpTriggerType>(1);
    p.m_dTriggerPrice = 10.8;
    p.m_dStopProfitValue = 13.0;
    p.m_dStopLossValue = 9.0;
    p.m_strDealId = "D" + std::to_string(n);
    p.m_nDealNum = 300;
    p.m_nPortfolioID = 42;
    p.m_strPortfolioDate = "20240105";
    p.m_strTargetSeat = "seat";
    p.m_strTargetStockAccount = "target";
    p.m_nConferNo = 77;
    p.m_ePosiDirection = static_cast<EPosiDirection>(50);
    p.m_eReservePositionFlag = static_cast<EExecOrderPositionFlag>(49);
    p.m_eCloseFlag = static_cast<EExecOrderCloseFlag>(49);
    p.m_eStopProfitMode = static_cast<EStopProfitMode>(1);
    p.m_eStopLossMode = static_cast<EStopProfitMode>(2);
    p.m_eOverFreqOrderMode = static_cast<EQyOverFreqOrderMode>(2);
    // The defaults of these two conditions are 51 and 49. The filled values are the same numbers
    // the other way round, so each field still differs from its own default, and a mix-up of the
    // two fields changes the result.
    p.m_iTimeCondition = static_cast<ETimeCondition>(49);
    p.m_iVolumeCondition = static_cast<EVolumeCondition>(51);
    p.m_iMinVolume = 10;
    p.m_eBasketTriggerType = static_cast<EOpTriggerType>(2);
    p.m_dBasketTriggerPrice = 3000.5;
    p.m_str3rdSpiltOrderParams = "{\"slices\":4}";
    p.m_strCustomName = "组合" + std::to_string(n);
    return p;
}

// Takes no argument, so every call gives an equal record. The 40 assignments match the field count
// of 40 in recordCases(), and both have to grow when the record does.
COrderSetting makeOrderSetting() {
    COrderSetting s;
    s.m_eOrderType = static_cast<EOrderType>(1);
    s.m_eSplitType = static_cast<EPositionType>(2);
    s.m_ePriceType = static_cast<EPriceType>(3);
    s.m_dPlaceOrderInterval = 1.5;
    s.m_dWithdrawOrderInterval = 2.5;
    s.m_nMaxOrderCount = 3;
    s.m_ePriceRangeType = static_cast<ENumberType>(1);
    s.m_dPriceRangeValue = 4.5;
    s.m_dPriceRangeRate = 0.07;
    s.m_eSuperPriceType = static_cast<ENumberType>(2);
    s.m_dSuperPriceValue = 0.5;
    s.m_dSuperPriceRate = 0.25;
    s.m_eVolumeType = static_cast<EVolumeType>(4);
    s.m_dVolumeRate = 0.2;
    s.m_nSingleNumMin = 100;
    s.m_nSingleNumMax = 5000;
    s.m_eValidTimeType = static_cast<ETimeRangeType>(1);
    s.m_nValidTimeElapse = 900;
    s.m_nValidTimeStart = 60;
    s.m_nValidTimeEnd = 120;
    s.m_nSuperPriceStart = 2;
    s.m_eLastVolumeMinType = static_cast<ENumberType>(3);
    s.m_nLastVolumeMinValue = 50;
    s.m_dLastVolumeMinRate = 0.05;
    s.m_eUndealtEntrustRule = static_cast<EPriceType>(2);
    s.m_dTimeTotal = 1200.0;
    s.m_dTimeInterval = 15.0;
    s.m_ePriceTypeOrigin = static_cast<EPriceType>(1);
    s.m_ePriceTypeUndealt = static_cast<EPriceType>(9);
    s.m_dLimitOverRate = 0.03;
    s.m_bUseTrigger = true;
    s.m_dTriggerPrice = 10.5;
    s.m_dStopProfitValue = 12.5;
    s.m_dStopLossValue = 8.5;
    // Flags are filled with true because their default is false; the value false would make a lost
    // flag look the same as a kept one.
    s.m_bUseStopProfitValue = true;
    s.m_bUseStopLossValue = true;
    s.m_nOrdinaryFlag = 1;
    s.m_nAlgorithmFlag = 2;
    s.m_nAlgorithm2Flag = 3;
    s.m_nAlgorithm3Flag = 4;
    return s;
}

// The user name is worked into the name, CPU, disk, GUID and host fields, while the other fields
// are the same for every user. That is enough to tell the entries of a list apart and to notice if
// their order changes.
COrderUserParam makeOrderUserParam(const std::string& user) {
    COrderUserParam u;
    u.m_strUserName = user;
    u.m_strMac = "00:11:22:33:44:55";
    u.m_strIp = "10.0.0.7";
    u.m_strCpuId = "cpu-" + user;
    u.m_strDiskId = "disk-" + user;
    u.m_strGuid = "guid-" + user;
    u.m_strCpuIdEx = "cpuex";
    u.m_strBiosId = "bios";
    u.m_strDiskName = "sda";
    u.m_strHostName = "host-" + user;
    u.m_strDiskInfo = "ssd";
    u.m_strLocalIp = "192.168.1.7";
    u.m_strApprovalTime = "2024-01-05 09:30:00";
    u.m_eStatus = static_cast<EOrderCommandStatus>(3);
    u.m_nTaskGroupId = 12;
    u.m_nTaskId = 34;
    u.m_eUserOperaStatus = static_cast<EUserOperaStatus>(2);
    return u;
}

// Returns a newly allocated record with its own account, so each command built by
// makeOrderCommand() owns a separate interbank part.
CIBankCodeOrderParamPtr makeIBankParam() {
    CIBankCodeOrderParamPtr b(new CIBankCodeOrderParam);
    b->m_accountInfo = makeAccount("IB01");
    b->m_strTrader = "交易对手A";
    b->m_strBondCode = "190210";
    b->m_strBondName = "19国开10";
    b->m_eClearType = static_cast<EIBankSettleRate>(1);
    b->m_dNetPrice = 101.25;
    b->m_dfullPrice = 102.5;
    b->m_dBondMoney = 1000000;
    b->m_dNetMoney = 1012500.0;
    b->m_dTotalInterest = 12500.0;
    b->m_dSettleMoney = 1025000.0;
    b->m_dSettleType = static_cast<EIBankSettleType>(2);
    b->m_dSettleDate = "20240108";
    b->m_dTradeCommission = 1.5;
    b->m_dSettleAgentFee = 2.5;
    b->m_dSettleFee = 3.5;
    // Zero is a filled value here, since the default of this field is -1. A test that took zero to
    // mean untouched would misjudge it.
    b->m_eOperationType = static_cast<EOperationType>(0);
    b->m_bLocked = true;
    return b;
}

// The id goes into m_nID alone. Two commands built with different ids have equal contents
// otherwise, but their nested accounts and interbank parts are separate objects.
COrderCommandPtr makeOrderCommand(int id) {
    COrderCommandPtr c(new COrderCommand);
    c->m_eTradeType = static_cast<EQyTraderType>(2);
    c->m_eQyHedgeType = static_cast<EQyHedgeType>(1);
    c->m_nID = id;
    c->m_nProductID = 7;
    c->m_nWorkFlowID = 8;
    c->m_nValidTimeStart = 93000;
    c->m_nValidTimeEnd = 150000;
    c->m_startTime = 1704418200;
    c->m_endTime = 1704439800;
    c->m_eStatus = static_cast<EOrderCommandStatus>(2);
    c->m_dDeltNum = 1500.0;
    c->m_dDeltAmount = 15225.75;
    c->m_vUsers = {"alice", "bob"};
    c->m_eStopLossType = static_cast<EQyStopLossType>(1);
    c->m_stockParams = {makeCodeOrderParam(1), makeCodeOrderParam(2)};
    c->m_canceler = "carol";
    c->m_eBtnBarType = static_cast<EFtSpecBtnBarType>(3);
    c->m_eSplitType = static_cast<EPositionType>(1);
    // A string-to-double map. It is expected on the wire as an array, not as an object keyed by
    // name; see expectedElementType().
    c->m_weights = {{"acc-a", 0.25}, {"acc-b", 0.75}};
    c->m_strTradingDay = "20240105";
    c->m_bServerRun = true;
    c->m_strMsg = "执行中";
    // A free-form BSON value with one int and one double element. The round-trip test reads them
    // with Int() and Double(), which reject other element types, so a number that changed its type
    // on the way would be noticed as well as one that changed its value.
    c->m_hedgeParam = BSON("legs" << 2 << "spread" << 1.5);
    c->m_strSessionTag = "session";
    c->m_nMaxDelayRunSecond = 30;
    c->m_nPortfolioId = 5;
    c->m_strInterfaceId = "if-1";
    c->m_nHedgeDeltVolume = 6;
    c->m_eTradePlatform = static_cast<ETradePlatform>(2);
    c->m_3rdPartyTradeParam = "3rd";
    c->m_strPortfolioDate = "20240104";
    c->m_bRCerChecked = true;
    c->m_isGenPortfolio = true;
    c->m_strRemark = "备注";
    c->m_nCmdLocalID = 9;
    c->m_bWorkflowFinished = true;
    c->m_executer = "dave";
    c->m_eLimitedPriceType = static_cast<EQyLimitedPriceType>(1);
    c->m_cmdSource = 2;
    c->m_eOrderCommandPriority = static_cast<EOrderCommandPriority>(3);
    c->m_strCmdLog = "log";
    // Holds the same names in the same order as m_vUsers. The round-trip test checks both lists by
    // position.
    c->m_vUsersParams = {makeOrderUserParam("alice"), makeOrderUserParam("bob")};
    c->m_nRunningOrderNum = 4;
    c->m_strRef = "ref";
    c->m_nExternalId = 11;
    c->m_eCascadeType = static_cast<EQyOrderCommandCascadeType>(1);
    c->m_nExternalCmdId = 12;
    c->m_strSourceBasket = "basket";
    c->m_strCommandLocalInfo = "10.0.0.7,00:11:22:33:44:55";
    c->m_strCommandUser = "alice";
    c->m_cancelApprover = "erin";
    c->m_strCustomName = "custom";
    c->m_ibankParam = makeIBankParam();
    return c;
}

// ---------------------------------------------------------------------------
// One row per record of the group.
struct RecordCase {
    const char* name;
    int structId;
    // Number of fields in the descriptor. The named encoding has one element more, because the
    // type element comes first.
    std::size_t fieldCount;
    const StructDes* desc;
    // Records are made on request instead of being stored, so each use gets a new object and no
    // test can see changes left by another.
    std::function<IDataPtr()> makeDefault;
    std::function<IDataPtr()> makeFilled;
    // Member-name elements of a default record that are not the zero of their kind.
    std::function<bson::bo()> namedDefaults;
};

template <class C>
IDataPtr fresh() {
    // Without parentheses, new C does not zero the members of a type first. The defaults checked
    // by the tests therefore have to come from the type itself and not from the way it is created
    // here.
    return IDataPtr(new C);
}

const std::vector<RecordCase>& recordCases() {
    // Built once, on the first call. The columns are name, struct id, field count, descriptor,
    // default maker, filled maker and expected defaults. A new row also changes the field and
    // enumeration totals in NoOtherFieldDepartsFromThePlainMetadata, and a row with a key must be
    // added to the exceptions in the keyless test.
    static const std::vector<RecordCase> cases = {
        {"CCodeOrderParam", 532, 66, &CCodeOrderParam::s_desc, fresh<CCodeOrderParam>,
         [] { return IDataPtr(new CCodeOrderParam(makeCodeOrderParam(0))); },
         [] {
             // The C++ type of each value matters as well as its size, since the test also
             // compares element types: 60.0 gives a double and 10 an int, so writing 60 for an
             // interval would fail. Fields left out, such as m_eOrderType, are expected to be
             // zero, false or empty.
             return BSON("m_nHedgeFlag" << IMAX << "m_eOperationType" << -1 << "m_eSplitType" << -1 << "m_stock"
                                        << encodeNamed(CStockInfo()) << "m_ePriceType" << 14
                                        << "m_dPlaceOrderInterval" << 60.0 << "m_dWithdrawOrderInterval" << 60.0
                                        << "m_nMaxOrderCount" << 10 << "m_nMaxWithdrawCount" << 10 << "m_nNum"
                                        << LLMAX << "m_dPriceRangeMin" << DMAX << "m_dPriceRangeMax" << DMAX
                                        << "m_eSingleVolumeType" << 5 << "m_dSingleVolumeRate" << DMAX
                                        << "m_nSingleNumMin" << IMAX << "m_nSingleNumMax" << IMAX
                                        << "m_nValidTimeStart" << IMAX << "m_nValidTimeEnd" << IMAX
                                        << "m_nLastVolumeMin" << IMAX << "m_eUndealtEntrustRule" << -1
                                        << "m_eEntrustType" << 48 << "m_ePayType" << 48 << "m_dOccurBalance" << DMAX
                                        << "m_dTimeTotal" << 600.0 << "m_dTimeInterval" << 60.0
                                        << "m_ePriceTypeOrigin" << 6 << "m_ePriceTypeUndealt" << 4 << "m_dPriceLimit"
                                        << DMAX << "m_dStopProfitValue" << DMAX << "m_dStopLossValue" << DMAX
                                        << "m_nPortfolioID" << -1 << "m_nConferNo" << IMAX << "m_ePosiDirection"
                                        << 49 << "m_eReservePositionFlag" << 48 << "m_eCloseFlag" << 48
                                        << "m_eOverFreqOrderMode" << 1 << "m_iTimeCondition" << 51
                                        << "m_iVolumeCondition" << 49 << "m_iMinVolume" << 1);
         }},
        {"CCodeOrderParamList", 533, 1, &CCodeOrderParamList::s_desc, fresh<CCodeOrderParamList>,
         [] {
             boost::shared_ptr<CCodeOrderParamList> list(new CCodeOrderParamList);
             // Three items with different n, so an item that is lost, repeated or moved changes
             // the list.
             list->m_params = {makeCodeOrderParam(3), makeCodeOrderParam(4), makeCodeOrderParam(5)};
             return IDataPtr(list);
         },
         [] { return bson::bo(); }},
        {"COrderSetting", 534, 40, &COrderSetting::s_desc, fresh<COrderSetting>,
         [] { return IDataPtr(new COrderSetting(makeOrderSetting())); },
         [] {
             // Defaults are not shared with the fields of the same name in CCodeOrderParam. For
             // example, m_nSingleNumMin is 1 here but the int maximum there, and m_nSingleNumMax
             // is 10000 here but again the int maximum there.
             return BSON("m_ePriceType" << 14 << "m_dPlaceOrderInterval" << 60.0 << "m_dWithdrawOrderInterval" << 60.0
                                        << "m_nMaxOrderCount" << 10 << "m_dPriceRangeValue" << 2.0
                                        << "m_dPriceRangeRate" << 0.05 << "m_eVolumeType" << 10 << "m_dVolumeRate"
                                        << 0.1 << "m_nSingleNumMin" << 1 << "m_nSingleNumMax" << 10000
                                        << "m_nValidTimeElapse" << 1800 << "m_nValidTimeStart" << IMAX
                                        << "m_nValidTimeEnd" << IMAX << "m_nLastVolumeMinValue" << 1
                                        << "m_dLastVolumeMinRate" << 0.1 << "m_eUndealtEntrustRule" << -1
                                        << "m_dTimeTotal" << 600.0 << "m_dTimeInterval" << 60.0
                                        << "m_ePriceTypeOrigin" << 6 << "m_ePriceTypeUndealt" << 4
                                        << "m_dStopProfitValue" << DMAX << "m_dStopLossValue" << DMAX);
         }},
        {"COrderCommand", 535, 53, &COrderCommand::s_desc, fresh<COrderCommand>,
         [] { return IDataPtr(makeOrderCommand(12)); },
         [] {
             // Similar names have different defaults: m_nExternalCmdId starts at the int maximum,
             // while m_nExternalId is left out and so must be 0. The null m_ibankParam is left out
             // too, as it is expected to be written as an empty object.
             return BSON("m_eTradeType" << 1 << "m_nID" << IMAX << "m_nProductID" << IMAX << "m_nWorkFlowID" << IMAX
                                        << "m_nValidTimeStart" << IMAX << "m_nValidTimeEnd" << IMAX << "m_startTime"
                                        << IMAX << "m_endTime" << IMAX << "m_eStatus" << -1 << "m_eSplitType" << -1
                                        << "m_nMaxDelayRunSecond" << IMAX << "m_nPortfolioId" << -1
                                        << "m_nCmdLocalID" << IMAX << "m_cmdSource" << IMAX
                                        << "m_eOrderCommandPriority" << 1 << "m_nExternalCmdId" << IMAX);
         }},
        {"COrderCommandList", 536, 1, &COrderCommandList::s_desc, fresh<COrderCommandList>,
         [] {
             boost::shared_ptr<COrderCommandList> list(new COrderCommandList);
             list->m_commands = {makeOrderCommand(1), makeOrderCommand(2)};
             return IDataPtr(list);
         },
         [] { return bson::bo(); }},
        {"CSingleOrderLimit", 569, 2, &CSingleOrderLimit::s_desc, fresh<CSingleOrderLimit>,
         [] {
             boost::shared_ptr<CSingleOrderLimit> limit(new CSingleOrderLimit);
             limit->m_strProductID = "P-1";
             limit->m_nLimit = 500;
             return IDataPtr(limit);
         },
         [] { return BSON("m_nLimit" << IMAX); }},
        {"COrderUserParam", 647, 17, &COrderUserParam::s_desc, fresh<COrderUserParam>,
         [] { return IDataPtr(new COrderUserParam(makeOrderUserParam("frank"))); },
         [] {
             return BSON("m_eStatus" << -1 << "m_nTaskGroupId" << IMAX << "m_nTaskId" << IMAX << "m_eUserOperaStatus"
                                     << -1);
         }},
        {"CTradeCtrlInfo", 682, 2, &CTradeCtrlInfo::s_desc, fresh<CTradeCtrlInfo>,
         [] {
             boost::shared_ptr<CTradeCtrlInfo> ctrl(new CTradeCtrlInfo);
             ctrl->m_nInstitutionId = 3;
             ctrl->m_nApproveRevokeCmd = 1;
             return IDataPtr(ctrl);
         },
         [] { return BSON("m_nInstitutionId" << IMAX); }},
        {"COrderCommandDetail", 688, 6, &COrderCommandDetail::s_desc, fresh<COrderCommandDetail>,
         [] {
             boost::shared_ptr<COrderCommandDetail> detail(new COrderCommandDetail);
             detail->m_nID = 12;
             detail->m_nPortfolioId = 5;
             detail->m_eStatus = static_cast<EOrderCommandStatus>(2);
             detail->m_nDeltNum = 1500;
             detail->m_strCommandUser = "alice";
             detail->m_strCommandLocalInfo = "10.0.0.7";
             return IDataPtr(detail);
         },
         [] { return BSON("m_nID" << IMAX << "m_nPortfolioId" << -1 << "m_eStatus" << -1); }},
        {"CIBankCodeOrderParam", 704, 18, &CIBankCodeOrderParam::s_desc, fresh<CIBankCodeOrderParam>,
         [] { return IDataPtr(makeIBankParam()); },
         [] { return BSON("m_dBondMoney" << IMAX << "m_eOperationType" << -1); }},
    };
    return cases;
}

// The BSON type a field of this descriptor is written as.
int expectedElementType(const FieldDes& field) {
    // Enumerations travel as 32-bit ints and both kinds of vector as arrays. A field type not
    // handled here gives -1, which equals none of the types returned above it, so the comparison
    // in the caller fails instead of passing unnoticed.
    switch (field.m_eType) {
        case DT_BOOL: return mongo::Bool;
        case DT_INT:
        case DT_ENUM: return mongo::NumberInt;
        case DT_INT64: return mongo::NumberLong;
        case DT_DOUBLE: return mongo::NumberDouble;
        case DT_STRING: return mongo::String;
        case DT_VECTOR_STRING:
        case DT_VECTOR_OBJECT: return mongo::Array;
        // DT_OBJECT covers maps as well as nested records, so the field type alone does not settle
        // the wire type. fillKind() tells them apart: m_weights gives an array, m_stock an object.
        case DT_OBJECT: return fillKind(field).kind == FieldKind::Map ? mongo::Array : mongo::Object;
        default: return -1;
    }
}

bool isZeroOfItsType(const bson::BSONElement& e) {
    // Decides what counts as an untouched value for a field that has no entry in namedDefaults. An
    // element type not listed is never zero, so such a field fails the check.
    switch (e.type()) {
        case mongo::NumberInt: return e.Int() == 0;
        case mongo::NumberLong: return e.Long() == 0;
        case mongo::NumberDouble: return e.Double() == 0.0;
        case mongo::Bool: return !e.Bool();
        // The size reported for a BSON string includes its closing NUL, so an empty string has
        // size 1, not 0.
        case mongo::String: return e.valuestrsize() == 1;
        case mongo::Object:
        case mongo::Array: return e.embeddedObject().isEmpty();
        default: return false;
    }
}

// ---------------------------------------------------------------------------
TEST_F(OrderCmdTest, RegistersEveryRecordWithItsFieldsInIdOrder) {
    std::size_t count = 0;
    const RecordBuilder* table = regist_StructsTable(&count);
    std::map<int, std::string> builders;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            // The comparison is strict, so a struct id that appears twice fails just like one that
            // is out of place. The order checked here is that of the struct ids in the table.
            EXPECT_LT(table[i - 1].structId, table[i].structId) << "registration table out of order";
        }
        builders[table[i].structId] = table[i].className;
    }
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(c.name);
        // Indexing the map with an id that was not registered inserts an empty name, so a missing
        // record shows up as a failed comparison and not as a crash.
        EXPECT_EQ(c.name, builders[c.structId]);
        EXPECT_EQ(c.structId, c.makeDefault()->getStructDes().m_nStructId);
    }
}

// Walks the descriptor and the encoded default record side by side: field i must be element i + 1.
// Each field is then compared with its entry in namedDefaults or, if it has none, with the zero of
// its type.
TEST_F(OrderCmdTest, DefaultRecordsHoldTheirDefaultsInTheNamedEncoding) {
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(c.name);
        const bson::bo named = encodeNamed(*c.makeDefault());
        const bson::bo expected = c.namedDefaults();
        const StructDes& desc = *TypeManager::instance()->findType(c.structId);

        std::vector<std::string> names = elementNames(named);
        // Fatal, because the loop below indexes names by field position. COrderSetting, with 40
        // fields, must give 41 names: the type element and one per field, even for fields that
        // still hold their defaults.
        ASSERT_EQ(c.fieldCount + 1, names.size()) << named.toString();
        EXPECT_EQ(TYPE_ELEMENT, names[0]);
        EXPECT_EQ(c.structId, named.firstElement().Int());

        std::set<std::string> matched;
        for (std::size_t i = 0; i < desc.m_vFields.size(); ++i) {
            const FieldDes& field = desc.m_vFields[i];
            SCOPED_TRACE(field.m_strName);
            ASSERT_EQ(field.m_strName, names[i + 1]);
            const bson::BSONElement e = named.getField(field.m_strName);
            EXPECT_EQ(expectedElementType(field), static_cast<int>(e.type()));
            const bson::BSONElement want = expected.getField(field.m_strName);
            // getField() returns an end-of-object element for a name it does not find, which here
            // means that no special default is listed and the value must be zero or empty.
            if (want.eoo()) {
                EXPECT_TRUE(isZeroOfItsType(e)) << e.toString();
            } else {
                matched.insert(field.m_strName);
                EXPECT_EQ(want.type(), e.type());
                // The false argument leaves the field names out of the comparison. BSON compares
                // numbers by value across types, so an int 60 equals a double 60.0; that is why
                // the types are checked separately on the line before.
                EXPECT_EQ(0, e.woCompare(want, false)) << e.toString() << " expected " << want.toString();
            }
        }
        // Catches entries in namedDefaults that the loop never reached. A misspelled name matches
        // no field and would otherwise be passed over, leaving more expected entries than matched
        // ones.
        EXPECT_EQ(static_cast<std::size_t>(expected.nFields()), matched.size()) << "an expected default names no field";
    }
}

// The nested and by-value parts land in the right members after a parse.
TEST_F(OrderCmdTest, ParsedCommandKeepsItsNestedParts) {
    COrderCommandPtr source = makeOrderCommand(21);
    // The same checks run on both encodings, as a field could be mapped correctly by member name
    // and wrongly by ordinal, or the other way round.
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        IDataPtr parsed = parseBack(compact ? encodeCompact(*source) : encodeNamed(*source));
        // The parser returns the base pointer. The cast gives null if another record type was
        // built, and the assertion below stops the test before that null is used.
        COrderCommandPtr back = boost::dynamic_pointer_cast<COrderCommand>(parsed);
        ASSERT_TRUE(back);
        EXPECT_EQ(21, back->m_nID);
        EXPECT_EQ("20240105", back->m_strTradingDay);
        ASSERT_EQ(2u, back->m_stockParams.size());
        EXPECT_EQ("600002", back->m_stockParams[1].m_stock.m_strCode);
        EXPECT_EQ("product-600002", back->m_stockParams[1].m_stock.m_strProduct);
        EXPECT_EQ(5000000001LL, back->m_stockParams[0].m_nNum);
        ASSERT_TRUE(back->m_stockParams[0].m_account);
        EXPECT_EQ("88001", back->m_stockParams[0].m_account->m_strAccountID);
        // Compares the pointers, not the contents: the parsed command must own a new account and
        // not refer to the one in the source.
        EXPECT_NE(source->m_stockParams[0].m_account, back->m_stockParams[0].m_account);
        ASSERT_EQ(2u, back->m_vUsersParams.size());
        EXPECT_EQ("bob", back->m_vUsersParams[1].m_strUserName);
        EXPECT_EQ(34, back->m_vUsersParams[1].m_nTaskId);
        // The extra parentheses keep the braced list together as one macro argument; the
        // preprocessor would otherwise split it at its commas.
        EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), back->m_vUsers);
        EXPECT_EQ((std::map<std::string, double>{{"acc-a", 0.25}, {"acc-b", 0.75}}), back->m_weights);
        EXPECT_EQ(2, back->m_hedgeParam["legs"].Int());
        EXPECT_EQ(1.5, back->m_hedgeParam["spread"].Double());
        ASSERT_TRUE(back->m_ibankParam);
        EXPECT_NE(source->m_ibankParam, back->m_ibankParam);
        EXPECT_EQ(1000000, back->m_ibankParam->m_dBondMoney);
        EXPECT_EQ(EIBankSettleType(2), back->m_ibankParam->m_dSettleType);
        EXPECT_EQ("20240108", back->m_ibankParam->m_dSettleDate);
        ASSERT_TRUE(back->m_ibankParam->m_accountInfo);
        EXPECT_EQ("IB01", back->m_ibankParam->m_accountInfo->m_strAccountID);
    }
}

// ---------------------------------------------------------------------------
TEST_F(OrderCmdTest, KeysJoinTheirPartsWithTheSeparator) {
    // The separator stands between parts even if they are empty, so the position of each part is
    // kept. A null account counts as a single empty part: the default order parameter has five
    // parts and four separators, the first and the last two standing next to empty parts.
    const std::string S = "____";
    // Key text of makeAccount("A1"): six parts joined by the separator. The account name is set by
    // that function but does not appear in the key.
    const std::string accountKey = "2____11____9999____3____A1____sub";
    // Each case gives a label, a record, a call of the static genKey() with the same parts, and
    // the expected text. The two routes have to stay in step when a key gains or loses a part.
    const std::vector<record_checks::KeyCase> cases = {
        {"code param, default: null account, default stock",
         [] { return IDataPtr(new CCodeOrderParam); },
         [] { return CCodeOrderParam::genKey(CAccountInfoPtr(), IMAX, EOperationType(-1), CStockInfo()); },
         S + "2147483647" + S + "-1" + S + S},
        {"code param with account and stock (product and name left out)",
         [] {
             CCodeOrderParam* p = new CCodeOrderParam;
             p->m_account = makeAccount("A1");
             p->m_nHedgeFlag = 49;
             p->m_eOperationType = EOperationType(18);
             p->m_stock = makeStock("SH", "600000");
             return IDataPtr(p);
         },
         [] { return CCodeOrderParam::genKey(makeAccount("A1"), 49, EOperationType(18), makeStock("SH", "600000")); },
         accountKey + S + "49" + S + "18" + S + "SH" + S + "600000"},
        {"interbank param, default", [] { return IDataPtr(new CIBankCodeOrderParam); },
         [] { return CIBankCodeOrderParam::genKey(CAccountInfoPtr(), "", "", EOperationType(-1)); },
         S + S + S + "-1"},
        {"interbank param with account",
         [] {
             CIBankCodeOrderParam* b = new CIBankCodeOrderParam;
             b->m_accountInfo = makeAccount("A1");
             b->m_strTrader = "T";
             b->m_strBondCode = "B";
             b->m_eOperationType = EOperationType(0);
             b->m_strBondName = "not in the key";
             return IDataPtr(b);
         },
         [] { return CIBankCodeOrderParam::genKey(makeAccount("A1"), "T", "B", EOperationType(0)); },
         accountKey + S + "T" + S + "B" + S + "0"},
        {"command, default", [] { return IDataPtr(new COrderCommand); },
         [] { return COrderCommand::genKey(IMAX, ""); }, "2147483647" + S},
        {"command 12 on a trading day",
         [] {
             // Every field of this command is filled, yet only the id and the trading day may
             // appear in its key.
             COrderCommandPtr c = makeOrderCommand(12);
             return IDataPtr(c);
         },
         [] { return COrderCommand::genKey(12, "20240105"); }, "12" + S + "20240105"},
        {"command -3 without trading day",
         [] {
             // A negative id keeps its sign, and the separator stays at the end although the
             // trading day after it is empty.
             COrderCommand* c = new COrderCommand;
             c->m_nID = -3;
             return IDataPtr(c);
         },
         [] { return COrderCommand::genKey(-3, ""); }, "-3" + S},
        {"command detail, default", [] { return IDataPtr(new COrderCommandDetail); },
         [] { return COrderCommandDetail::genKey(IMAX); }, "2147483647"},
        {"command detail -5",
         [] {
             // The portfolio id is set to show that it stays out of the key. With the id as its
             // only part, the key has no separator.
             COrderCommandDetail* d = new COrderCommandDetail;
             d->m_nID = -5;
             d->m_nPortfolioId = 8;
             return IDataPtr(d);
         },
         [] { return COrderCommandDetail::genKey(-5); }, "-5"},
    };
    record_checks::expectKeys(cases);
}

TEST_F(OrderCmdTest, KeylessRecordsHaveTheEmptyKeyWhateverTheirValues) {
    EXPECT_EQ("", CCodeOrderParamList::genKey());
    EXPECT_EQ("", COrderSetting::genKey());
    EXPECT_EQ("", COrderCommandList::genKey());
    EXPECT_EQ("", CSingleOrderLimit::genKey());
    EXPECT_EQ("", COrderUserParam::genKey());
    EXPECT_EQ("", CTradeCtrlInfo::genKey());
    for (const RecordCase& c : recordCases()) {
        // These four ids are the records that do have keys, covered by the test above. The other
        // six must give an empty key and write nothing to the log stream, even when filled.
        if (c.structId == 532 || c.structId == 535 || c.structId == 688 || c.structId == 704) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ("", c.makeFilled()->getKey());
        std::ostringstream log;
        c.makeFilled()->toLogStream(log);
        EXPECT_EQ("", log.str());
    }
}

// ---------------------------------------------------------------------------
// Metadata that is the same for the whole group: no field has hooks, flags or
// a number other than 1.0; only the named fields have a last flag, an
// int-to-bool map or a pointee.
TEST_F(OrderCmdTest, NoOtherFieldDepartsFromThePlainMetadata) {
    const std::set<int> last = {53209, 53210, 53211};
    const std::set<int> intBool = {53549, 68806};
    // Maps a field id to the struct id of the record it points to; for instance 704 is
    // CIBankCodeOrderParam. A field that is not listed must report -1.
    const std::map<int, int> pointee = {{53201, 504}, {53553, 704}, {70401, 504}};
    int fields = 0, enums = 0;
    for (const RecordCase& c : recordCases()) {
        for (const FieldDes& f : TypeManager::instance()->findType(c.structId)->m_vFields) {
            SCOPED_TRACE(f.m_strName);
            ++fields;
            EXPECT_EQ(1.0, f.m_dNumber);
            EXPECT_EQ(0, f.m_nFlags);
            EXPECT_TRUE(f.m_mapHooks.empty());
            EXPECT_FALSE(f.m_bSecret);
            // Comparing the two conditions for equality checks both directions: a listed field
            // without the flag fails, and so does an unlisted field that has it. The int-to-bool
            // check on the next line works in the same way.
            EXPECT_EQ(last.count(f.m_nFieldId) == 1, f.m_bLast);
            EXPECT_EQ(intBool.count(f.m_nFieldId) == 1, !f.m_mapIntBool.empty());
            auto p = pointee.find(f.m_nFieldId);
            EXPECT_EQ(p == pointee.end() ? -1 : p->second, f.m_nPointeeId);
            if (f.m_eType == DT_ENUM) {
                ++enums;
                // Searching backwards from position 0 can only match at the very start, so this is
                // a prefix test: enumeration names must be registered with their namespace.
                EXPECT_EQ(0u, f.m_strTypeName.rfind("qbservice::E", 0)) << f.m_strTypeName;
            }
        }
    }
    // Sum of the field counts in recordCases(): 66 + 1 + 40 + 53 + 1 + 2 + 17 + 2 + 6 + 18 = 206.
    // The 48 enumeration fields are 21 in CCodeOrderParam, 11 in COrderSetting, 10 in
    // COrderCommand, 2 in COrderUserParam, 1 in COrderCommandDetail and 3 in CIBankCodeOrderParam.
    EXPECT_EQ(206, fields);
    EXPECT_EQ(48, enums);
}

// ---------------------------------------------------------------------------
// A list of records whose only item claims position 999999 must be refused
// before anything the size of that position is allocated.
TEST_F(OrderCmdTest, HostileListPositionIsRejectedWithoutLargeAllocation) {
    struct HostileCase {
        int structId;
        const char* element;
    };
    const std::vector<HostileCase> cases = {
        {535, "m_stockParams"}, {535, "14"},  // member name and compact ordinal of the same field
        {535, "m_vUsersParams"}, {533, "m_params"}, {536, "m_commands"},
    };
    // One mebibyte, 1048576 bytes. A vector reaching position 999999 needs a million entries, and
    // even at the size of one 4-byte pointer each that is 4000000 bytes, so sizing a list by the
    // claimed position would pass this mark for every case above.
    const std::size_t largeRequest = 1 << 20;

    // Control: a genuine list of that many bytes' worth of entries is read, and
    // the probe sees its allocation.
    {
        // The division rounds down, so one is added to get past the limit. If an entry took 1000
        // bytes, 1048576 / 1000 + 1 = 1049 entries would need 1049000 bytes in one block, however
        // the vector grows on the way there.
        const std::size_t entries = largeRequest / sizeof(CCodeOrderParam) + 1;
        bson::BSONArrayBuilder items;
        for (std::size_t i = 0; i < entries; ++i) items.append(bson::bo());
        bson::bob document;
        document.append(TYPE_ELEMENT, 535);
        document.appendArray("m_stockParams", items.arr());
        const bson::bo genuine = document.obj();
        // The document is finished before the probe is reset and armed, so only the parse is
        // measured. Disarming before the assertions keeps their own allocations out.
        g_largestRequest = 0;
        g_probeArmed = true;
        IDataPtr parsed = parseBack(genuine);
        g_probeArmed = false;
        // Without this control, the upper bound checked for the hostile documents would also hold
        // if the probe recorded nothing at all.
        ASSERT_GE(g_largestRequest.load(), largeRequest);
        ASSERT_EQ(entries, boost::dynamic_pointer_cast<COrderCommand>(parsed)->m_stockParams.size());
    }

    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.element);
        // A plain object builder is used because an array builder numbers its items from 0 by
        // itself and could not claim position 999999. appendArray() below then stores this object
        // under the array type.
        bson::bob items;
        items.append("999999", bson::bo());
        bson::bob document;
        document.append(TYPE_ELEMENT, c.structId);
        document.appendArray(c.element, items.obj());
        const bson::bo hostile = document.obj();

        g_largestRequest = 0;
        g_probeArmed = true;
        // Stays empty if the parse throws nothing, and both searches below then fail. An accepted
        // document is thus reported without a separate check.
        std::string message;
        try {
            parseBack(hostile);
        } catch (const std::exception& e) {
            message = e.what();
        }
        // Placed after the catch block so that the probe is disarmed whether the parse threw or
        // returned.
        g_probeArmed = false;
        EXPECT_NE(std::string::npos, message.find("999999")) << "message: " << message;
        // The message must name the field as the document spelled it, so the compact case looks
        // for its ordinal and not for the member name.
        EXPECT_NE(std::string::npos, message.find(c.element)) << "message: " << message;
        EXPECT_LT(g_largestRequest.load(), largeRequest);
    }
}

}  // namespace
}  // namespace qbservice
