// Records of the external group: bank transfers, the O32 system's trading,
// order and deal records, the SMT margin-trading responses (three of them
// derived from broker query responses) and the SMT position transfers.

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "queries_support.h"
#include "record_test_support.h"
#include "records/accounts/accounts_records.h"
#include "records/external/external_records.h"
#include "records/queries/queries_records.h"

namespace qbservice {
namespace {

using query_tests::makeAccount;

// Broker list that the SMT field check hands to expectResponseFieldMetadata; both fields of each
// SMT response are held to it.
const char* const COMMON = query_tests::COMMON_BROKERS;
// The untouched value of occurBalance and m_dLimitPrice. Because it is not 0.0, a test can tell an
// amount that was never read from one that was read as zero.
const double DMAX = std::numeric_limits<double>::max();
const int IMAX = std::numeric_limits<int>::max();
// Untouched value of m_nCanUseVolume, so a count of 0 is a real reading and must be written
// compactly.
const long long LLMAX = std::numeric_limits<long long>::max();

// The three derived responses are used through their parents below: the parse test holds an
// SMTQueryOrderResp in a QueryOrderResp pointer. Breaking the inheritance stops the build here
// instead of failing at a cast.
static_assert(std::is_base_of<QueryPositionResp, SMTQueryPositionResp>::value, "");
static_assert(std::is_base_of<QueryOrderResp, SMTQueryOrderResp>::value, "");
static_assert(std::is_base_of<QueryBusinessResp, SMTQueryBusinessResp>::value, "");
// The key and reading tests cast the status to and from int, with 255 as its default and 48 as a
// read value. These two checks pin the member to the enum and the enum to int.
static_assert(std::is_same<decltype(CO32OrderData::m_nOrderStatus), EEntrustStatus>::value, "");
static_assert(std::is_same<std::underlying_type<EEntrustStatus>::type, int>::value, "");
// Both counts must be 64 bits wide: the tests expect Int64 elements and, for m_nCanUseVolume, a
// default equal to the largest long long, which an int could not hold.
static_assert(std::is_same<decltype(CO32TradingData::m_nPosition), long long>::value, "");
static_assert(std::is_same<decltype(SmtTransferPosition::m_nCanUseVolume), long long>::value, "");
// The items are base pointers, so one list can hold records of different classes as well as null
// entries.
static_assert(std::is_same<decltype(SMTQuerySellSecutitesResp::value), std::vector<IDataPtr>>::value, "");

class ExternalTest : public ::testing::Test {
protected:
    // Runs before each test, so regist_Structs has to return 0 on repeated calls in one process
    // too. A fatal failure here keeps the test body from running against missing descriptors.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

// The account's own key text.
std::string keyOf(const CAccountInfoPtr& account) { return account->getKey(); }

// Looks a descriptor up and throws when the id is unknown, so callers can use the reference
// without a null check. The exception ends the test with the missing id in its message. The
// descriptor stays with the type manager; the caller does not own it.
const StructDes& registered(int structId) {
    const StructDes* desc = TypeManager::instance()->findType(structId);
    if (desc == nullptr) throw std::runtime_error("struct id " + std::to_string(structId) + " is not registered");
    return *desc;
}

// ---------------------------------------------------------------------------
// Registration of the whole main module.

TEST_F(ExternalTest, MainModuleRegistersAll201BuildersInAscendingStructId) {
    // The module's struct ids, as its builder list gives them.
    const std::vector<std::pair<int, int>> ranges = {
        {501, 645}, {647, 647}, {649, 655}, {657, 667}, {673, 682}, {684, 684},
        {688, 691}, {693, 693}, {695, 695}, {697, 701}, {703, 711}, {717, 722},
    };
    // Expands the inclusive ranges into single ids: {501, 645} gives 145 of them, {647, 647} gives
    // one. The ranges ascend and do not overlap, so the result is sorted and can be compared with
    // the table directly.
    std::vector<int> expected;
    for (const auto& r : ranges) {
        for (int id = r.first; id <= r.second; ++id) expected.push_back(id);
    }
    // Checks the expectation itself first: 145+1+7+11+10+1+4+1+1+5+9+6 = 201. A mistyped range is
    // reported here and not as a fault of the table.
    ASSERT_EQ(201u, expected.size());

    // Filled in by regist_StructsTable; it bounds the walk over the returned array, which carries
    // no length of its own.
    std::size_t count = 0;
    const RecordBuilder* table = regist_StructsTable(&count);
    std::vector<int> ids;
    for (std::size_t i = 0; i < count; ++i) {
        // The first entry has no predecessor. The comparison is strict, so a struct id listed
        // twice fails just as a swapped pair does.
        if (i > 0) {
            EXPECT_LT(table[i - 1].structId, table[i].structId) << "registration out of order";
        }
        ids.push_back(table[i].structId);
        const StructDes* desc = TypeManager::instance()->findType(table[i].structId);
        // Fatal because the next line dereferences the descriptor. The class name in the message
        // tells which builder left nothing behind.
        ASSERT_NE(nullptr, desc) << table[i].className;
        EXPECT_EQ(table[i].className, desc->m_strName);
    }
    // Compares the whole lists, so a missing id, an extra one and a misplaced one are each caught,
    // which the count of 201 alone would not do.
    EXPECT_EQ(expected, ids);

    // Places of the bases and of this group's records in the call order (1-based).
    const std::vector<std::pair<int, std::size_t>> places = {
        {512, 12}, {514, 14}, {520, 20}, {572, 72}, {573, 73}, {574, 74}, {576, 76}, {577, 77},
        {581, 81}, {582, 82}, {583, 83}, {584, 84}, {585, 85}, {586, 86}, {587, 87}, {588, 88},
        {589, 89}, {593, 93}, {595, 95}, {629, 129}, {634, 134}, {717, 196}, {718, 197},
    };
    // Places are 1-based and table indexes 0-based, hence the minus one. Id 512 is the 12th entry
    // (512 - 501 + 1). Id 717 is the 196th, because the ranges before it hold 195 ids.
    for (const auto& p : places) {
        SCOPED_TRACE(p.first);
        // Stops before the table is indexed past its end when it is shorter than the place asked
        // for.
        ASSERT_GE(count, p.second);
        EXPECT_EQ(p.first, table[p.second - 1].structId);
    }
}

// ---------------------------------------------------------------------------
// SMT responses.

struct SmtCase {
    // One row of the SMT table: what the class should be registered as, the field ids its own
    // constants give, and a way to build a fresh record of it.
    const char* name;
    int structId;
    int parentId;    // -1 for a standalone response
    // Taken from the class constants. For a derived response these are expected to carry the
    // parent's numbers, for example 51401 for struct 582.
    int itemSuccess;
    int itemValue;
    // Returns the new record through the base pointer, so one loop can handle classes that have no
    // common response parent.
    std::function<IDataPtr()> make;
};

// Builds a row from the class name alone: #C turns it into the text compared with the registered
// name, and C::ITEM_success and C::ITEM_value are looked up in the class or, when it is derived,
// in its parent. The macro is undefined right after the table.
#define SMT(C, id, parent) \
    { #C, id, parent, C::ITEM_success, C::ITEM_value, [] { return IDataPtr(new C); } }

// The table is a function-local static: it is built on the first call and the returned reference
// stays valid for later ones.
const std::vector<SmtCase>& smtCases() {
    static const std::vector<SmtCase> cases = {
        SMT(SMTQueryFundResp, 581, -1),
        SMT(SMTQueryPositionResp, 582, 514),
        SMT(SMTQueryPositionCompactsResp, 583, -1),
        SMT(SMTQueryHistoryOrderResp, 584, -1),
        SMT(SMTQueryOrderResp, 585, 512),
        SMT(SMTQueryBusinessResp, 586, 520),
        SMT(SMTQueryUnderlyingSecuritiesResp, 587, -1),
        SMT(SMTQuerySellSecutitesResp, 588, -1),
        SMT(SMTQueryInterestRateResp, 589, -1),
        SMT(SMTQueryTodayPositionCompactsResp, 634, -1),
    };
    return cases;
}
#undef SMT

// Compares each class constant, descriptor and live record with one another. The rule being held
// is that a derived response has its own struct id and name but reuses its parent's field ids and
// field descriptors.
TEST_F(ExternalTest, SmtResponsesRegisterTheirOwnOrTheirParentsFields) {
    for (const SmtCase& c : smtCases()) {
        SCOPED_TRACE(c.name);
        const StructDes& desc = registered(c.structId);
        EXPECT_EQ(c.name, desc.m_strName);
        EXPECT_EQ(c.parentId, desc.m_nParentId);
        IDataPtr record = c.make();
        // Asks a live record and not the type manager: a derived class that failed to override its
        // descriptor would answer with the parent's id here.
        EXPECT_EQ(c.structId, record->getStructDes().m_nStructId) << "each class has its own descriptor";
        EXPECT_EQ("", record->getKey());
        // Standalone responses own their field ids; derived ones keep the parent's.
        const int owner = c.parentId < 0 ? c.structId : c.parentId;
        // Field ids are the owner's struct id times 100 plus a 1-based position. Struct 581 stands
        // alone and has 58101 and 58102; struct 582 derives from 514 and has 51401 and 51402.
        EXPECT_EQ(owner * 100 + 1, c.itemSuccess);
        EXPECT_EQ(owner * 100 + 2, c.itemValue);
        // Fatal, since the two references below index the list.
        ASSERT_EQ(2u, desc.m_vFields.size());
        const FieldDes& success = desc.m_vFields[0];
        const FieldDes& value = desc.m_vFields[1];
        EXPECT_EQ(c.itemSuccess, success.m_nFieldId);
        EXPECT_EQ(c.itemValue, value.m_nFieldId);
        EXPECT_EQ("success", success.m_strName);
        EXPECT_EQ(DT_BOOL, success.m_eType);
        EXPECT_EQ("bool", success.m_strTypeName);
        EXPECT_EQ("value", value.m_strName);
        EXPECT_EQ(DT_VECTOR_OBJECT, value.m_eType);
        EXPECT_EQ("std::vector< qbservice::IDataPtr >", value.m_strTypeName);
        for (const FieldDes* f : {&success, &value}) query_tests::expectResponseFieldMetadata(*f, COMMON);
        // The rest compares with a parent descriptor, and -1 is no struct id to look up.
        if (c.parentId < 0) continue;
        // A derived record's descriptors are copies of its parent's.
        const StructDes& parent = registered(c.parentId);
        // With equal sizes, and each of the parent's keys found below, the derived map can hold no
        // additional field.
        ASSERT_EQ(parent.m_mapFields.size(), desc.m_mapFields.size());
        for (const auto& entry : parent.m_mapFields) {
            // Fatal before at(), which would throw on a missing key.
            ASSERT_EQ(1u, desc.m_mapFields.count(entry.first));
            const FieldDes& mine = desc.m_mapFields.at(entry.first);
            const FieldDes& theirs = entry.second;
            EXPECT_EQ(theirs.m_eType, mine.m_eType);
            EXPECT_EQ(theirs.m_strName, mine.m_strName);
            EXPECT_EQ(theirs.m_strBrokers, mine.m_strBrokers);
            EXPECT_EQ(theirs.m_strTypeName, mine.m_strTypeName);
            EXPECT_EQ(theirs.m_nOffset, mine.m_nOffset);
            // Compares the parser pointers, not their behaviour: both descriptors must refer to
            // the same parser object.
            EXPECT_EQ(theirs.m_parser.get(), mine.m_parser.get()) << "the parent's parser serves the derived record";
        }
    }
    // Building one of each shows that the two classes keep separate descriptors: the derived class
    // answers 585 while its parent still answers 512.
    EXPECT_EQ(512, QueryOrderResp().getStructDes().m_nStructId);
    EXPECT_EQ(585, SMTQueryOrderResp().getStructDes().m_nStructId);
}

// Parent and derived records have identical fields, so the type element is what lets the parser
// choose the class. Each is written in both encodings through a parent pointer and must come back
// as the class it was.
TEST_F(ExternalTest, ParseTellsADerivedResponseFromItsParent) {
    struct Case {
        const char* what;
        std::function<boost::shared_ptr<QueryOrderResp>()> make;
        int structId;
    };
    const std::vector<Case> cases = {
        {"parent", [] { return boost::shared_ptr<QueryOrderResp>(new QueryOrderResp); }, 512},
        {"derived", [] { return boost::shared_ptr<QueryOrderResp>(new SMTQueryOrderResp); }, 585},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boost::shared_ptr<QueryOrderResp> response = c.make();
        response->success = true;
        // One real record and one null, to see that both kinds of item keep their place in the
        // list.
        response->value = {makeAccount("O1"), IDataPtr()};
        for (bool compact : {false, true}) {
            SCOPED_TRACE(compact ? "compact" : "member names");
            const bson::bo doc = compact ? encodeCompact(*response) : encodeNamed(*response);
            IDataPtr back = parseBack(doc);
            ASSERT_NE(nullptr, back.get());
            EXPECT_EQ(c.structId, back->getStructDes().m_nStructId);
            // Checks both directions: id 585 must give the derived class, and id 512 must not.
            EXPECT_EQ(c.structId == 585, dynamic_cast<const SMTQueryOrderResp*>(back.get()) != nullptr);
            const auto& read = dynamic_cast<const QueryOrderResp&>(*back);
            EXPECT_TRUE(read.success);
            ASSERT_EQ(2u, read.value.size());
            EXPECT_EQ("O1", dynamic_cast<const CAccountInfo&>(*read.value[0]).m_strAccountID);
            // A null item of this base-pointer list is still null after the round trip.
            EXPECT_EQ(nullptr, read.value[1].get());
            // The same field elements as the parent's document.
            std::vector<std::string> names = elementNames(doc);
            // Drops the leading type element, the one place where the two documents are meant to
            // differ. What is left must be the parent's field names or ordinals.
            names.erase(names.begin());
            EXPECT_EQ(compact ? std::vector<std::string>({"0", "1"}) : std::vector<std::string>({"success", "value"}),
                      names);
        }
    }
    // A copy stays of the derived class and shares the items.
    SMTQueryBusinessResp business;
    // The copy is made through the virtual copy(), so it must not be cut down to the parent class.
    // Its items are the same objects, not duplicates.
    business.value = {makeAccount("B1")};
    IDataPtr copied = business.copy();
    ASSERT_NE(nullptr, dynamic_cast<const SMTQueryBusinessResp*>(copied.get()));
    EXPECT_EQ(business.value[0].get(), dynamic_cast<const SMTQueryBusinessResp&>(*copied).value[0].get());
}

// ---------------------------------------------------------------------------
// Bank passwords.

TEST_F(ExternalTest, BankPasswordsTravelButNeverAppearInText) {
    // A text found nowhere else in the records, so a hit in any output can only come from the
    // password.
    const std::string secret = "Pw-7731!";
    CBankData bank;
    bank.m_accountInfo = makeAccount("B1");
    bank.bankNo = "ICBC";
    bank.bankAccount = "6222";
    bank.bankPwd = secret;
    TransferReq transfer;
    transfer.m_accountInfo = makeAccount("T1");
    transfer.bankNo = "ICBC";
    transfer.bankAccount = "6222";
    transfer.bankPwd = secret;
    // A response carrying both as items prints them nested.
    QueryBankInfoResp answer;
    // Copies are stored because the list holds shared pointers while the originals are locals.
    // Masking therefore has to work for nested records too.
    answer.value = {bank.copy(), transfer.copy()};

    struct Case {
        const char* what;
        const IData* record;
        // Null for the response, which has no password element of its own; the checks on the
        // encodings are skipped for it.
        const char* ordinal;  // the password's compact element
    };
    const std::vector<Case> cases = {{"CBankData", &bank, "5"}, {"TransferReq", &transfer, "7"},
                                     {"QueryBankInfoResp", &answer, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream stream, log;
        c.record->toStream(stream);
        c.record->toLogStream(log);
        // Four ways to text: the full dump, the key, and the two streams. None may contain the
        // password.
        for (const std::string& text : {c.record->toString(), c.record->getKey(), stream.str(), log.str()}) {
            EXPECT_EQ(std::string::npos, text.find(secret)) << text;
        }
        // The mask has to be visible, which shows that the field is printed in hidden form and not
        // just left out.
        EXPECT_NE(std::string::npos, c.record->toString().find("***"));
        if (c.ordinal == nullptr) continue;
        // The encodings carry the password as a String.
        EXPECT_EQ(secret, encodeNamed(*c.record)["bankPwd"].String());
        EXPECT_EQ(secret, encodeCompact(*c.record)[c.ordinal].String());
    }
    // The static key function takes the account, bank number and bank account, so the password has
    // no way into the key.
    EXPECT_EQ(std::string::npos, CBankData::genKey(bank.m_accountInfo, bank.bankNo, bank.bankAccount).find(secret));
    // The descriptor flag is checked for both record classes, separately from the printed result
    // above.
    EXPECT_TRUE(fieldDes(574, CBankData::ITEM_bankPwd).m_bSecret);
    EXPECT_TRUE(fieldDes(576, TransferReq::ITEM_bankPwd).m_bSecret);
    // Only a String replaces the password.
    TransferReq read;
    // A number leaves the old password standing. This differs from the numeric members further
    // down, where an element of the wrong type overwrites the value with zero.
    read.bankPwd = "kept";
    read.bsonValueFromObj(BSON("bankPwd" << 5));
    EXPECT_EQ("kept", read.bankPwd);
    read.bsonValueFromObj(BSON("bankPwd" << "new"));
    EXPECT_EQ("new", read.bankPwd);
}

// ---------------------------------------------------------------------------
// Keys.

TEST_F(ExternalTest, KeysJoinTheirPartsWithTheSeparator) {
    // Supplies the account part of the composite keys below. The expected strings reuse its key as
    // k, so the next assertion pins that text down before anything is built on it.
    const CAccountInfoPtr account = makeAccount("K1");
    const std::string k = keyOf(account);
    ASSERT_EQ("1____21____8888____2____K1____s", k);
    // A null account must count as an empty part, not crash: bank data then starts with the
    // separator, as in "____B1____A1".
    const CAccountInfoPtr none;

    CBankData bank;
    bank.bankNo = "B1";
    bank.bankAccount = "A1";
    // Two queries that differ in bank code alone, to show that the code takes no part in the key.
    QueryBankInfoReq query1, query2;
    query1.m_accountInfo = query2.m_accountInfo = account;
    query1.bankNo = "X";
    query2.bankNo = "Y";
    SmtTransferPosition position;
    position.m_strBrokerName = "B";
    position.m_strExchangeID = "SH";
    position.m_strStockCode = "C1";

    // The table covers both genKey and getKey. Empty parts keep their separators, so n parts
    // always give n - 1 of them: a default CBankData has three empty parts and the key "________",
    // and a default O32 order starts with three separators before its first number.
    struct Case {
        const char* what;
        std::string key;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"transfer detail without account", CTransferAccountDetail::genKey(none), ""},
        {"transfer detail", CTransferAccountDetail::genKey(account), k},
        {"transfer request, no separator after the account", TransferReq::genKey(account), k},
        {"bank query without account", QueryBankInfoReq::genKey(none), ""},
        {"bank queries differing in bank code only", query1.getKey(), query2.getKey()},
        {"bank query, the bank code stays out", query1.getKey(), k},
        {"bank enablement", CBankEnable::genKey(account, "A1", "C1"), k + "____A1____C1"},
        {"default bank enablement", CBankEnable().getKey(), "________"},
        {"bank data without account", bank.getKey(), "____B1____A1"},
        {"bank data genKey without account", CBankData::genKey(none, "B1", "A1"), "____B1____A1"},
        {"default bank data", CBankData().getKey(), "________"},
        {"O32 trading", CO32TradingData::genKey("SH", "C1"), "SH____C1"},
        {"default O32 trading", CO32TradingData().getKey(), "____"},
        {"O32 order", CO32OrderData::genKey("A1", "SH", "C1", 1, 0, static_cast<EEntrustStatus>(255), 7),
         "A1____SH____C1____1____0____255____7"},
        {"default O32 order", CO32OrderData().getKey(), "____________2147483647____2147483647____255____2147483647"},
        {"O32 deal", CO32DealData::genKey("D9", "SZ", "C2", -1, 3), "D9____SZ____C2____-1____3"},
        {"a separator inside a text stays", CO32TradingData::genKey("S____H", "C"), "S____H____C"},
        {"position without account", position.getKey(), "____B____SH____C1"},
        {"position genKey without account", SmtTransferPosition::genKey(none, "B", "SH", "C1"), "____B____SH____C1"},
        {"position", SmtTransferPosition::genKey(account, "B", "SH", "C1"), k + "____B____SH____C1"},
        {"default position", SmtTransferPosition().getKey(), "____________"},
        {"position query", SmtQueryTransferPositionReq::genKey(), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.key) << c.what;
    }
    // toStream appends to what the stream holds; a keyless request writes nothing.
    std::ostringstream stream;
    // The stream starts with some text, so both faults would show: overwriting what is there and
    // writing for a record whose key is empty.
    stream << "x";
    TransferReq().toStream(stream);
    SmtQueryTransferPositionReq().toStream(stream);
    EXPECT_EQ("x", stream.str());
}

// ---------------------------------------------------------------------------
// Reading and the compact form of the counts, amounts and status.

TEST_F(ExternalTest, NumbersReadByTheirKindAndLeaveTheCompactFormAtTheirDefaults) {
    // One document is read into four different records. Each picks the member it knows and ignores
    // the rest, so a column holds that record's default when the document does not name its
    // member.
    struct Case {
        const char* what;
        bson::bo doc;
        long long position;
        int status;
        long long canUse;
        double amount;
    };
    const std::vector<Case> cases = {
        {"Int32", BSON("m_nPosition" << -5 << "m_nCanUseVolume" << -1 << "occurBalance" << 100), -5, 255, -1, 100.0},
        {"Double truncated", BSON("m_nPosition" << 12.9 << "m_nCanUseVolume" << 7.9), 12, 255, 7, DMAX},
        {"String gives zero", BSON("m_nPosition" << "x" << "m_nCanUseVolume" << "x" << "occurBalance" << "x"), 0, 255,
         0, 0.0},
        {"Int64 status keeps its low 32 bits", BSON("m_nOrderStatus" << ((1LL << 32) + 48)), 0, 48, LLMAX, DMAX},
    };
    // The defaults are 0, 255, LLMAX and DMAX. In the String row the last two become 0, which
    // shows that a wrong type is read as zero and not skipped. In the last row 2^32 + 48 is cut to
    // 48.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CO32TradingData trading;
        CO32OrderData order;
        SmtTransferPosition position;
        TransferReq transfer;
        // The explicit vector of base pointers lets one call read the document into four unrelated
        // classes.
        for (IData* r : std::vector<IData*>{&trading, &order, &position, &transfer}) r->bsonValueFromObj(c.doc);
        EXPECT_EQ(c.position, trading.m_nPosition);
        EXPECT_EQ(c.status, static_cast<int>(order.m_nOrderStatus));
        EXPECT_EQ(c.canUse, position.m_nCanUseVolume);
        EXPECT_EQ(c.amount, transfer.occurBalance);
    }

    // Within 1e-8 of the default counts as the default.
    CO32OrderData order;
    // Pins the defaults first, because the compact checks that follow depend on what counts as
    // one.
    EXPECT_EQ(255, static_cast<int>(order.m_nOrderStatus));
    EXPECT_EQ(0.0, order.m_dCancelAmount);
    EXPECT_EQ(DMAX, order.m_dLimitPrice);
    EXPECT_EQ(IMAX, order.m_nFundId);
    // 1e-9 is closer to 0.0 than the 1e-8 tolerance, so the amount is left out and the type
    // element stands alone.
    order.m_dCancelAmount = 0.000000001;
    EXPECT_EQ(std::vector<std::string>({"_t"}), elementNames(encodeCompact(order)));
    // Zero is not the default of these.
    TransferReq transfer;
    // The default is DMAX, so 0.0 is a real value and appears under ordinal 4. Leaving it out
    // would turn it into DMAX on reading.
    transfer.occurBalance = 0.0;
    EXPECT_EQ(std::vector<std::string>({"_t", "4"}), elementNames(encodeCompact(transfer)));
    SmtTransferPosition position;
    // Same rule for an integer: the default is LLMAX, so a count of 0 is written.
    position.m_nCanUseVolume = 0;
    EXPECT_EQ(std::vector<std::string>({"_t", "8"}), elementNames(encodeCompact(position)));
    // The counts are Int64 elements.
    const bson::bo all = encodeCompact(CO32TradingData(), true);
    // With true as second argument defaults are written as well: the type element plus eight
    // fields.
    EXPECT_EQ(9u, elementNames(all).size());
    for (const char* count : {"2", "3", "4", "5", "6"}) EXPECT_EQ(mongo::NumberLong, all[count].type()) << count;
    EXPECT_EQ(mongo::NumberLong, encodeCompact(SmtTransferPosition(), true)["8"].type());
    // The largest long long must come out exactly, which a Double element could not guarantee.
    EXPECT_EQ(LLMAX, encodeCompact(SmtTransferPosition(), true)["8"].Long());
}

// Covers the shared ownership of accounts: copying a record copies the pointer, and reading puts a
// new account in its place without altering the old one, which other records may still hold.
TEST_F(ExternalTest, CopiesShareTheAccountAndReadsReplaceIt) {
    struct Case {
        const char* what;
        std::function<IDataPtr()> make;
        // Returns a reference to the pointer member, so the loop can both assign and inspect it.
        // The explicit return type is needed; without it the lambda would return a copy and
        // assignments would be lost.
        std::function<CAccountInfoPtr&(IData&)> account;
        const char* member;
    };
    const std::vector<Case> cases = {
        {"TransferReq", [] { return IDataPtr(new TransferReq); },
         [](IData& r) -> CAccountInfoPtr& { return dynamic_cast<TransferReq&>(r).m_accountInfo; }, "m_accountInfo"},
        {"SmtTransferPosition", [] { return IDataPtr(new SmtTransferPosition); },
         [](IData& r) -> CAccountInfoPtr& { return dynamic_cast<SmtTransferPosition&>(r).m_accountInfo; },
         "m_accountInfo"},
        {"SmtQueryTransferPositionReq", [] { return IDataPtr(new SmtQueryTransferPositionReq); },
         [](IData& r) -> CAccountInfoPtr& { return dynamic_cast<SmtQueryTransferPositionReq&>(r).account; },
         "account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IDataPtr source = c.make();
        c.account(*source) = makeAccount("shared");
        // Sharing is checked by address; isEqual must then hold, since both records point to one
        // account.
        IDataPtr copy = source->copy();
        EXPECT_EQ(c.account(*source).get(), c.account(*copy).get());
        EXPECT_TRUE(copy->isEqual(source.get()));
        // A String or a missing element leaves the pointer; an Object replaces
        // it, and the record that shared the old account keeps it.
        const CAccountInfo* old = c.account(*copy).get();
        // A text is not taken as an account, and neither is an empty document: both leave the
        // pointer as it was.
        copy->bsonValueFromObj(BSON(c.member << "text"));
        EXPECT_EQ(old, c.account(*copy).get());
        copy->bsonValueFromObj(bson::bo());
        EXPECT_EQ(old, c.account(*copy).get());
        // The copy gets a newly read account, while the source must still show "shared". Reading
        // into the existing object would have changed both records.
        copy->bsonValueFromObj(BSON(c.member << encodeNamed(*makeAccount("fresh"))));
        EXPECT_EQ("fresh", c.account(*copy)->m_strAccountID);
        EXPECT_EQ("shared", c.account(*source)->m_strAccountID);
        // Distinct accounts differ, even with equal contents.
        IDataPtr other = source->copy();
        // Same contents but another object: isEqual compares the account pointers, so the records
        // count as different.
        c.account(*other) = makeAccount("shared");
        EXPECT_FALSE(other->isEqual(source.get()));
    }
}

}  // namespace
}  // namespace qbservice
