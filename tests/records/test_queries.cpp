// Records of the query group: the data, history, history-subsection,
// incremental and price query requests, and the broker query responses whose
// lists carry records of any registered types.

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "queries_support.h"
#include "record_checks.h"
#include "record_test_support.h"
#include "records/accounts/accounts_records.h"
#include "records/market/market_records.h"
#include "records/queries/queries_records.h"

namespace qbservice {
namespace {

using query_tests::makeAccount;

// The tests compare this list and UP_TO_TEN as exact text against what the descriptors hold, so
// the order of the numbers and the commas count, not just the set of brokers.
const char* const COMMON = query_tests::COMMON_BROKERS;
const char* const UP_TO_TEN = "0,1,2,3,4,5,6,7,8,9,10";
// The metaType that a newly built CQueryDataIncReq writes, so an unset request type travels as the
// largest int and not as 0.
const int IMAX = std::numeric_limits<int>::max();

// These checks run at compile time. If a member changes its type, the build stops here before a
// test that fills or reads it can give a misleading result. Of the three responses named, only
// QuerySettlementInfoResp holds a text; the others hold a list of record pointers.
static_assert(std::is_same<decltype(QueryDeliveryResp::value), std::vector<IDataPtr>>::value, "");
static_assert(std::is_same<decltype(QuerySettlementInfoResp::value), std::string>::value, "");
static_assert(std::is_same<decltype(QueryExerciseDetailResp::value), std::vector<IDataPtr>>::value, "");
static_assert(std::is_same<decltype(CQueryDataIncReq::incTag), std::map<std::string, std::string>>::value, "");
static_assert(std::is_same<decltype(QueryPriceReq::account), CAccountInfoPtr>::value, "");

// Each test looks descriptors up by struct id or encodes and parses records, so they share this
// fixture, which has the types registered first.
class QueriesTest : public ::testing::Test {
protected:
    // This runs before every test in the group, so registration has to return 0 on repeated calls
    // too. A fatal failure in SetUp makes the framework skip the test body.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

// ---------------------------------------------------------------------------
// The response family, as its member table lists it.

struct ResponseCase {
    // Taken from the class name by the RESPONSE macro and compared with the registered name, so
    // the two must be spelled alike.
    const char* name;
    int structId;
    int itemSuccess;
    int itemValue;
    // A pointer and not a copy, so the test reads the descriptor as it stands when the row is
    // checked.
    const StructDes* desc;
    // Builds a new default response on each call, which lets the checks go through the virtual
    // functions without naming the class.
    std::function<IDataPtr()> make;
};

// The struct id is written by hand in each row while the item ids, descriptor and factory come
// from the class. Comparing the two sides therefore checks the class against an independent
// number. The macro is undefined right after the table.
#define RESPONSE(C, id) \
    { #C, id, C::ITEM_success, C::ITEM_value, &C::s_desc, [] { return IDataPtr(new C); } }

// The table is a function-local static, built on the first call and shared by reference
// afterwards. A new response class needs a row here, and the totals in the test below change with
// it.
const std::vector<ResponseCase>& responseCases() {
    static const std::vector<ResponseCase> cases = {
        RESPONSE(QueryFundResp, 511),
        RESPONSE(QueryOrderResp, 512),
        RESPONSE(QueryAccountResp, 513),
        RESPONSE(QueryPositionResp, 514),
        RESPONSE(QueryTransferSerialResp, 515),
        RESPONSE(QueryAccountStatementResp, 516),
        RESPONSE(QueryDeliveryResp, 517),
        RESPONSE(QueryStockholderResp, 518),
        RESPONSE(TransferResp, 519),
        RESPONSE(QueryBusinessResp, 520),
        RESPONSE(QueryBankResp, 521),
        RESPONSE(QueryBankAmountResp, 522),
        RESPONSE(QueryExchangeResp, 523),
        RESPONSE(QueryInstrumentResp, 524),
        RESPONSE(QueryInstrumentMarginRateResp, 525),
        RESPONSE(QuerySettlementInfoResp, 526),
        RESPONSE(QueryInvestorResp, 527),
        RESPONSE(QueryInstrumentCommissionRateResp, 528),
        RESPONSE(UpdateUserPasswordResp, 529),
        RESPONSE(UpdateTradingAccountPasswordResp, 530),
        RESPONSE(QueryTransferBanksResp, 575),
        RESPONSE(QueryBankInfoResp, 578),
        RESPONSE(QueryPledgeResp, 618),
        RESPONSE(QuerySubscribInfoResp, 622),
        RESPONSE(QueryFundFlowResp, 623),
        RESPONSE(QueryLockPositionResp, 631),
        RESPONSE(QueryReferenceRateResp, 637),
        RESPONSE(CombinedSettlementResp, 644),
        RESPONSE(QueryUnsettledDetailResp, 645),
        RESPONSE(QueryContractAccountResp, 649),
        RESPONSE(QueryETFComponentStockResp, 662),
        RESPONSE(QueryIPOLuckyInfoResp, 665),
        RESPONSE(QueryFeeResp, 667),
        RESPONSE(QueryStorageResp, 677),
        RESPONSE(QuerySubscribNumberResp, 684),
        RESPONSE(QueryExerciseDetailResp, 707),
    };
    return cases;
}
#undef RESPONSE

// Walks the table and compares three views of each response: the descriptor found by id in the
// TypeManager, the class's own static descriptor, and the one an instance returns. The ASSERT
// checks end the whole test at the first bad row, while the EXPECT checks let the remaining rows
// run.
TEST_F(QueriesTest, EveryResponseRegistersItsTwoFieldsUnderItsOwnIds) {
    // Pins the number of rows, so that dropping one from the table fails here and does not quietly
    // shrink the coverage.
    ASSERT_EQ(36u, responseCases().size());
    std::size_t descriptors = 0;
    for (const ResponseCase& c : responseCases()) {
        SCOPED_TRACE(c.name);
        const bool text = c.structId == 526;        // QuerySettlementInfoResp answers with one text
        const bool upToTen = c.structId == 707;     // QueryExerciseDetailResp: broker types 0 to 10
        // An item id is the struct id times 100 plus the field's position counted from 1. For
        // struct 511 that gives 51101 for success and 51102 for value.
        EXPECT_EQ(c.structId * 100 + 1, c.itemSuccess);
        EXPECT_EQ(c.structId * 100 + 2, c.itemValue);
        const StructDes* registered = TypeManager::instance()->findType(c.structId);
        ASSERT_NE(nullptr, registered);
        EXPECT_EQ(c.name, registered->m_strName);
        EXPECT_EQ(-1, registered->m_nParentId);
        EXPECT_EQ(c.structId, c.desc->m_nStructId) << "s_desc not assigned";
        EXPECT_EQ(c.structId, c.make()->getStructDes().m_nStructId);
        // The size check rules out additional fields, and the two count checks make sure the at()
        // calls below find their keys, since at() throws on a missing one.
        ASSERT_EQ(2u, registered->m_mapFields.size());
        ASSERT_EQ(1u, registered->m_mapFields.count(c.itemSuccess));
        ASSERT_EQ(1u, registered->m_mapFields.count(c.itemValue));
        const FieldDes& success = registered->m_mapFields.at(c.itemSuccess);
        const FieldDes& value = registered->m_mapFields.at(c.itemValue);
        EXPECT_EQ("success", success.m_strName);
        EXPECT_EQ(DT_BOOL, success.m_eType);
        EXPECT_EQ("bool", success.m_strTypeName);
        EXPECT_EQ("value", value.m_strName);
        EXPECT_EQ(text ? DT_STRING : DT_VECTOR_OBJECT, value.m_eType);
        EXPECT_EQ(text ? "std::string" : "std::vector< qbservice::IDataPtr >", value.m_strTypeName);
        // Iterates over pointers so that the FieldDes objects in the registered map are inspected
        // in place and not copied.
        for (const FieldDes* f : {&success, &value}) {
            ++descriptors;
            query_tests::expectResponseFieldMetadata(*f, upToTen ? UP_TO_TEN : COMMON);
        }
        // Keyless.
        EXPECT_EQ("", c.make()->getKey());
        // The stream starts with some text so that the check covers both sides: a keyless record
        // must neither add to the stream nor clear what is already there.
        std::ostringstream stream;
        stream << "before";
        c.make()->toStream(stream);
        EXPECT_EQ("before", stream.str());
    }
    // Two fields for each of the 36 rows, 36 * 2 = 72, confirms that the metadata check ran for
    // every field.
    EXPECT_EQ(72u, descriptors);
    EXPECT_EQ("", QueryDeliveryResp::genKey());
}

// ---------------------------------------------------------------------------
TEST_F(QueriesTest, ResponseListOfSeveralRecordTypesComesBackWithTheSameTypes) {
    // Fills one list with records of different types, a null, and a response that has a list of
    // its own, then sends it through each encoding. The expected types and the casts further down
    // address items by their index in this list.
    QueryPositionResp response;
    response.success = true;
    IDataPtr account = makeAccount("A-1");
    CStockInfoPtr stock(new CStockInfo);
    stock->m_strMarket = "SH";
    stock->m_strCode = "600000";
    stock->m_strName = "浦发银行";
    boost::shared_ptr<CQueryDataReq> request(new CQueryDataReq);
    request->metaType = 3;
    request->secuCode = "000001";
    request->account = makeAccount("A-2");
    boost::shared_ptr<QuerySettlementInfoResp> settlement(new QuerySettlementInfoResp);
    settlement->value = "结算单";
    boost::shared_ptr<QueryDeliveryResp> nested(new QueryDeliveryResp);
    nested->value.push_back(makeAccount("A-3"));
    response.value = {account, stock, request, IDataPtr(), settlement, nested};
    // Struct ids parallel to the list above, item by item, with -1 marking the null at index 3.
    // Reordering one list means reordering the other.
    const std::vector<int> types = {504, 501, 506, -1, 526, 517};

    struct Encoding {
        const char* name;
        std::function<bson::bo(const IData&)> encode;
    };
    // The lambdas give the three calls one signature. The third passes true so that fields are
    // written that the plain compact form leaves out.
    const std::vector<Encoding> encodings = {
        {"member names", [](const IData& r) { return encodeNamed(r); }},
        {"compact", [](const IData& r) { return encodeCompact(r); }},
        {"compact, all fields", [](const IData& r) { return encodeCompact(r, true); }},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        // Kept so that the record read back can be encoded again the same way and compared byte
        // for byte at the end of the loop.
        const bson::bo written = e.encode(response);
        // No target class is passed in, so the type of the result has to come from the document
        // itself. The struct id is checked before the cast because a dynamic_cast to a reference
        // throws on a mismatch.
        IDataPtr back = parseBack(written);
        ASSERT_NE(nullptr, back.get());
        ASSERT_EQ(514, back->getStructDes().m_nStructId);
        const QueryPositionResp& read = dynamic_cast<const QueryPositionResp&>(*back);
        EXPECT_TRUE(read.success);
        // Must be fatal, because the loop and the casts below index into the list by the expected
        // positions.
        ASSERT_EQ(types.size(), read.value.size());
        for (std::size_t i = 0; i < types.size(); ++i) {
            SCOPED_TRACE(i);
            if (types[i] < 0) {
                EXPECT_EQ(nullptr, read.value[i].get()) << "a null item is written as an empty document";
                continue;
            }
            ASSERT_NE(nullptr, read.value[i].get());
            EXPECT_EQ(types[i], read.value[i]->getStructDes().m_nStructId);
            // Reading has to create new records; finding the original pointer here would mean that
            // nothing had really been rebuilt from the document.
            EXPECT_NE(response.value[i].get(), read.value[i].get());
        }
        // Indexes 2, 4 and 5 are the request, the settlement text and the nested response. Looking
        // inside them shows that contents survive as well as types, including an account held by a
        // request and a record in an inner list.
        const auto& readRequest = dynamic_cast<const CQueryDataReq&>(*read.value[2]);
        EXPECT_EQ("000001", readRequest.secuCode);
        ASSERT_NE(nullptr, readRequest.account.get());
        EXPECT_EQ("A-2", readRequest.account->m_strAccountID);
        EXPECT_EQ(gbk("结算单"), gbk(dynamic_cast<const QuerySettlementInfoResp&>(*read.value[4]).value));
        const auto& readNested = dynamic_cast<const QueryDeliveryResp&>(*read.value[5]);
        ASSERT_EQ(1u, readNested.value.size());
        EXPECT_EQ(504, readNested.value[0]->getStructDes().m_nStructId);
        // Every item is written again exactly as it was.
        EXPECT_TRUE(written.binaryEqual(e.encode(read))) << written.toString() << "\n" << e.encode(read).toString();
    }
    // The member-name form holds the null item as an empty document.
    const bson::bo named = encodeNamed(response);
    // Array items are keyed by their index as text, so "3" is the null placed fourth in the list.
    EXPECT_TRUE(named["value"].Obj()["3"].Obj().isEmpty());
}

// Each case reads a document into a response that already holds data, and so tells apart a list
// that was replaced, one that was emptied and one that was left alone.
TEST_F(QueriesTest, ResponseReadsReplaceOrKeepTheList) {
    // One account and one stock record, which is why the matching case expects the ids 504 and 501
    // in that order.
    const bson::bo twoItems = BSON("value" << BSON_ARRAY(encodeNamed(*makeAccount("N1")) << encodeNamed(CStockInfo())));
    struct Case {
        const char* what;
        bson::bo doc;
        bool success;
        std::vector<int> types;  // struct ids of the items afterwards; 0 for an item kept from before
    };
    const std::vector<Case> cases = {
        {"an embedded document as value leaves the items", BSON("value" << BSON("0" << bson::bo())), true,
         {0, 0, 0, 0, 0}},
        {"two items replace five", twoItems, true, {504, 501}},
        {"an empty array empties the list", BSON("value" << mongo::BSONArray()), true, {}},
        {"success as the integer 1 reads as false", BSON("success" << 1), false, {0, 0, 0, 0, 0}},
        {"success as a Bool", BSON("success" << false), false, {0, 0, 0, 0, 0}},
        {"no element leaves both", bson::bo(), true, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueryDeliveryResp response;
        // Starts as true so that a false afterwards can only come from the read. This is what
        // separates an integer 1, which turns it false, from an absent element, which leaves it
        // true.
        response.success = true;
        std::vector<IDataPtr> before;
        // Five old items against two new ones, so a read that only overwrote the leading places
        // would leave a length of five and fail the size check.
        for (int i = 0; i < 5; ++i) before.push_back(makeAccount("old" + std::to_string(i)));
        response.value = before;
        response.bsonValueFromObj(c.doc);
        EXPECT_EQ(c.success, response.success);
        ASSERT_EQ(c.types.size(), response.value.size());
        for (std::size_t i = 0; i < c.types.size(); ++i) {
            if (c.types[i] == 0) {
                // Compares pointers and not contents: a kept item must be the very same object at
                // the same index.
                EXPECT_EQ(before[i].get(), response.value[i].get());
            } else {
                EXPECT_EQ(c.types[i], response.value[i]->getStructDes().m_nStructId);
            }
        }
    }
}

// Pins what a failed read leaves behind. Items are replaced one at a time from the front and
// nothing is rolled back, so after the exception the list mixes new and old records. A caller that
// catches it cannot count on the earlier contents.
TEST_F(QueriesTest, ResponseItemThatIsNotADocumentThrowsAfterTheItemsBeforeIt) {
    struct Case {
        const char* what;
        bson::bo doc;
        std::string name;  // the item name the message gives
    };
    const bson::bo item = encodeNamed(*makeAccount("new"));
    bson::BSONObjBuilder gappedBuilder;
    // BSON_ARRAY numbers its items without gaps, so the array is assembled from an object with the
    // keys "0" and "2" to leave index 1 out.
    gappedBuilder.appendArray("value", BSON("0" << item << "2" << item));
    const bson::bo gapped = gappedBuilder.obj();
    // The third value is the name expected in the parentheses of the message. A wrong item at
    // index 1 is reported as "1", while in the gap there is no element to take a name from, so the
    // parentheses are empty.
    const std::vector<Case> cases = {
        {"item 1 a number", BSON("value" << BSON_ARRAY(item << 5)), "1"},
        {"items 0 and 2 leave a gap at 1", gapped, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueryDeliveryResp response;
        const IDataPtr old0 = makeAccount("old0");
        const IDataPtr old1 = makeAccount("old1");
        response.value = {old0, old1};
        try {
            response.bsonValueFromObj(c.doc);
            // Reached only if the read returns normally. It records a failure without leaving the
            // test, so the checks on the list still run.
            ADD_FAILURE() << "no exception";
        } catch (const bson::assertion& e) {
            EXPECT_EQ(10065, e.getCode());
            EXPECT_NE(std::string::npos, std::string(e.what()).find("expected an object (" + c.name + ")")) << e.what();
        }
        // Only a lower bound is required of the length after the throw; the two places examined
        // below must exist.
        ASSERT_GE(response.value.size(), 2u);
        ASSERT_NE(nullptr, response.value[0].get());
        EXPECT_NE(old0.get(), response.value[0].get()) << "place 0 already holds its new record";
        EXPECT_EQ("new", dynamic_cast<const CAccountInfo&>(*response.value[0]).m_strAccountID);
        EXPECT_EQ(old1.get(), response.value[1].get()) << "place 1 keeps what it held";
    }
}

// Copying a response copies the pointers and not the records behind them, and comparison follows
// the same rule by looking at which records are held. Changing an item through one response is
// therefore visible in the other.
TEST_F(QueriesTest, ResponseCopiesAndAssignmentShareTheItems) {
    QueryBusinessResp source;
    source.value = {makeAccount("S1"), IDataPtr()};
    IDataPtr copied = source.copy();
    const auto& copy = dynamic_cast<const QueryBusinessResp&>(*copied);
    ASSERT_EQ(2u, copy.value.size());
    EXPECT_EQ(source.value[0].get(), copy.value[0].get());
    // The copy is reached through a const reference, yet its item can still be changed, because
    // constness of the list and its pointers does not extend to the record pointed to.
    dynamic_cast<CAccountInfo&>(*copy.value[0]).m_strAccountID = "changed";
    EXPECT_EQ("changed", dynamic_cast<const CAccountInfo&>(*source.value[0]).m_strAccountID);

    // Declared first and assigned on its own line so that the assignment operator runs and not the
    // copy constructor.
    QueryBusinessResp assigned;
    assigned = source;
    EXPECT_EQ(source.value[0].get(), assigned.value[0].get());
    // Lists holding the same items compare equal, empty lists too; distinct
    // records with equal contents are other items.
    EXPECT_TRUE(assigned == source);
    EXPECT_TRUE(QueryBusinessResp() == QueryBusinessResp());
    QueryBusinessResp distinct;
    distinct.value = {makeAccount("S1"), IDataPtr()};
    EXPECT_FALSE(distinct == source);
}

TEST_F(QueriesTest, SettlementInformationIsOneText) {
    QuerySettlementInfoResp response;
    // With all fields requested, an empty text is still written, as a String at position 1 after
    // the success flag at position 0.
    EXPECT_EQ(std::vector<std::string>({"_t", "0", "1"}), elementNames(encodeCompact(response, true)));
    EXPECT_EQ(mongo::String, encodeCompact(response, true)["1"].type());
    EXPECT_EQ("", encodeCompact(response, true)["1"].String());
    response.value = "第1期";
    const bson::bo named = encodeNamed(response);
    EXPECT_EQ(mongo::String, named["value"].type());
    // A BSON string's stored size counts bytes and includes the terminating zero. The text held
    // here is 7 bytes in UTF-8 (3 + 1 + 3), which gives 8.
    EXPECT_EQ(static_cast<int>(response.value.size()) + 1, named["value"].valuestrsize());
    IDataPtr back = parseBack(named);
    EXPECT_EQ(response.value, dynamic_cast<const QuerySettlementInfoResp&>(*back).value);
    // Anything but a String leaves the text.
    response.bsonValueFromObj(BSON("value" << BSON_ARRAY(1)));
    EXPECT_EQ("第1期", response.value);
}

// ---------------------------------------------------------------------------
// Requests.

TEST_F(QueriesTest, RequestDescriptorsNameTheAccountAndTheirBrokerLists) {
    struct Case {
        int structId;
        const char* name;
        // Compared with the length of the ordered field list m_vFields, so adding a field to a
        // request means changing its number here.
        std::size_t fields;
    };
    const std::vector<Case> cases = {
        {506, "CQueryDataReq", 4}, {507, "CQueryHistoryDataReq", 4}, {508, "QueryPriceReq", 4},
        {673, "CQueryHistoryDataSubsectionReq", 6}, {705, "CQueryDataIncReq", 3},
    };
    std::size_t accounts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StructDes* desc = TypeManager::instance()->findType(c.structId);
        ASSERT_NE(nullptr, desc);
        EXPECT_EQ(c.name, desc->m_strName);
        EXPECT_EQ(-1, desc->m_nParentId);
        ASSERT_EQ(c.fields, desc->m_vFields.size());
        for (const FieldDes& f : desc->m_vFields) {
            SCOPED_TRACE(f.m_strName);
            const bool account = f.m_strName == "account";
            const bool secuCode = f.m_strName == "secuCode";
            // Adds 1 for an account field and 0 otherwise. The total is checked after the loop
            // against the five requests in the table.
            accounts += account;
            // 504 is the struct id of the account record; a field that does not point to a record
            // carries -1.
            EXPECT_EQ(account ? 504 : -1, f.m_nPointeeId);
            if (account) {
                EXPECT_EQ("qbservice::CAccountInfoPtr", f.m_strTypeName);
            }
            EXPECT_EQ(secuCode ? gbk("证券代码") : "", f.m_strDesc);
            // The condition groups as (secuCode or struct 673) before the choice. The securities
            // code field, and every field of the subsection request, is thus expected to have an
            // empty broker list, and the others the common one.
            EXPECT_EQ(secuCode || c.structId == 673 ? "" : COMMON, f.m_strBrokers);
            EXPECT_EQ(1.0, f.m_dNumber);
            EXPECT_EQ(0, f.m_nFlags);
            EXPECT_TRUE(f.m_mapIntBool.empty());
            EXPECT_TRUE(f.m_mapHooks.empty());
            EXPECT_FALSE(f.m_bLast);
        }
    }
    EXPECT_EQ(5u, accounts);
    // Spot checks of the same numbering the responses use: 506 * 100 + 1 is the first field of
    // CQueryDataReq, and 67306 is the sixth of the subsection request.
    EXPECT_EQ(50601, CQueryDataReq::ITEM_metaType);
    EXPECT_EQ(50801, QueryPriceReq::ITEM_account);
    EXPECT_EQ(70502, CQueryDataIncReq::ITEM_incTag);
    EXPECT_EQ(67306, CQueryHistoryDataSubsectionReq::ITEM_count);
    EXPECT_EQ("std::map< std::string, std::string >", fieldDes(705, 70502).m_strTypeName);
    // The tag map is registered as DT_OBJECT although it is written to BSON as an array, so the
    // descriptor's type does not tell the form on the wire.
    EXPECT_EQ(DT_OBJECT, fieldDes(705, 70502).m_eType);
    // Keyless; the member key takes no part in a key.
    CQueryDataReq request;
    request.key = "k";
    EXPECT_EQ("", request.getKey());
    EXPECT_EQ("", CQueryDataReq::genKey());
}

// Compact keys count fields from 0 while item ids count from 1, so ITEM_account, 50801, is written
// under "0", and ITEM_count, 67306, under "5".
TEST_F(QueriesTest, RequestCompactKeysFollowTheFieldOrder) {
    QueryPriceReq price;
    price.account = makeAccount("P");
    price.platformId = 4;
    price.exchangeId = "SHFE";
    price.instrumentId = "cu2405";
    const bson::bo p = encodeCompact(price);
    EXPECT_EQ(std::vector<std::string>({"_t", "0", "1", "2", "3"}), elementNames(p));
    EXPECT_EQ(mongo::Object, p["0"].type());
    EXPECT_EQ(4, p["1"].Int());
    EXPECT_EQ("SHFE", p["2"].String());
    EXPECT_EQ("cu2405", p["3"].String());

    CQueryHistoryDataSubsectionReq sub;
    sub.start = 20;
    sub.count = 50;
    const bson::bo s = encodeCompact(sub);
    // Fields left at their defaults are skipped, but the remaining ones keep their own positions:
    // start and count stay "4" and "5" and do not move up to "0" and "1".
    EXPECT_EQ(std::vector<std::string>({"_t", "4", "5"}), elementNames(s));
    EXPECT_EQ(20, s["4"].Int());
    EXPECT_EQ(50, s["5"].Int());
}

// Follows a null account through both encodings, which treat it differently: the member-name form
// turns it into a default account on reading, and the compact form keeps it null. Code that tells
// null from default must mind which form the request travelled in.
TEST_F(QueriesTest, RequestAccountTravelsAsAnEmbeddedDocument) {
    CQueryHistoryDataReq request;
    const bson::bo named = encodeNamed(request);
    ASSERT_EQ(mongo::Object, named["account"].type());
    EXPECT_TRUE(named["account"].Obj().isEmpty()) << "a null account is the empty document";
    // The empty document is an object, so the null account reads back as a new
    // default account, which the compact form then writes: it is no longer null.
    IDataPtr back = parseBack(named);
    ASSERT_TRUE(back);
    const auto& fromNull = dynamic_cast<const CQueryHistoryDataReq&>(*back);
    record_checks::expectDefaultRecord(fromNull.account);
    // The account is the fourth field of this request, hence key "3". It is written although its
    // contents are all defaults, because the pointer is no longer null.
    EXPECT_EQ(std::vector<std::string>({"_t", "3"}), elementNames(encodeCompact(fromNull)));
    // Compactly the null account is left out, and so it stays null.
    const bson::bo compact = encodeCompact(request);
    EXPECT_EQ(std::vector<std::string>({"_t"}), elementNames(compact));
    back = parseBack(compact);
    ASSERT_TRUE(back);
    EXPECT_EQ(nullptr, dynamic_cast<const CQueryHistoryDataReq&>(*back).account.get());
    // A default account set by hand comes back as a record the same way.
    request.account.reset(new CAccountInfo);
    back = parseBack(encodeNamed(request));
    const auto& read = dynamic_cast<const CQueryHistoryDataReq&>(*back);
    ASSERT_NE(nullptr, read.account.get());
    // Dereferences both sides so that the account's contents are compared and not the pointers,
    // which would differ.
    EXPECT_TRUE(*read.account == CAccountInfo());
    EXPECT_EQ(std::vector<std::string>({"_t", "3"}), elementNames(encodeCompact(read)));

    // The member-name form writes every field of a default request, including the IMAX type, an
    // empty array for the tags and an empty document for the null account.
    const bson::bo inc = encodeNamed(CQueryDataIncReq());
    EXPECT_EQ(std::vector<std::string>({"_t", "metaType", "incTag", "account"}), elementNames(inc));
    EXPECT_EQ(mongo::NumberInt, inc["metaType"].type());
    EXPECT_EQ(IMAX, inc["metaType"].Int());
    EXPECT_EQ(mongo::Array, inc["incTag"].type());
    EXPECT_TRUE(inc["incTag"].Obj().isEmpty());
    EXPECT_TRUE(inc["account"].Obj().isEmpty());
}

TEST_F(QueriesTest, RequestScalarsTakeTheFallbackOfTheirKind) {
    struct Case {
        const char* what;
        bson::bo doc;
        int metaType;
        std::string secuCode;
    };
    // Numbers are converted and a wrong type falls back by kind: 7.9 becomes 7, 2^32 + 5 keeps its
    // low 32 bits and becomes 5, and a String read as a number gives 0 even when it holds digits.
    // A text member ignores whatever is not a String.
    const std::vector<Case> cases = {
        {"Double truncated", BSON("metaType" << 7.9), 7, "old"},
        {"Int64 low 32 bits", BSON("metaType" << ((1LL << 32) + 5)), 5, "old"},
        {"String gives 0", BSON("metaType" << "9"), 0, "old"},
        {"absent keeps", bson::bo(), 42, "old"},
        {"a number leaves a text", BSON("secuCode" << 600000), 42, "old"},
        {"a String replaces a text", BSON("secuCode" << "600000"), 42, "600000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQueryDataReq request;
        // 42 is neither 0 nor a value in the documents, so keeping the old number cannot be
        // mistaken for the fallback to 0.
        request.metaType = 42;
        request.secuCode = "old";
        request.bsonValueFromObj(c.doc);
        EXPECT_EQ(c.metaType, request.metaType);
        EXPECT_EQ(c.secuCode, request.secuCode);
    }
}

// The tags travel as a flat array of alternating keys and values, read two at a time and merged
// into the map already there. Within one document the first value of a key wins, but against an
// entry held before the read the document wins.
TEST_F(QueriesTest, IncrementTagsReadAsKeyValuePairs) {
    typedef std::map<std::string, std::string> Tags;
    struct Case {
        const char* what;
        Tags before;
        bson::bo doc;
        Tags after;
    };
    // In the third case the number 5 stands where a key belongs. No key came before it, so the
    // previous key is still empty and "x" is stored under the empty text.
    const std::vector<Case> cases = {
        {"unpaired last key dropped", {}, BSON("incTag" << BSON_ARRAY("a" << "1" << "b")), {{"a", "1"}}},
        {"first value of a key stays", {}, BSON("incTag" << BSON_ARRAY("a" << "1" << "a" << "2")), {{"a", "1"}}},
        {"a non-text key reuses the previous key", {}, BSON("incTag" << BSON_ARRAY(5 << "x")), {{"", "x"}}},
        {"a non-text value is an empty text", {}, BSON("incTag" << BSON_ARRAY("k" << 5)), {{"k", ""}}},
        {"entries not named stay", {{"z", "9"}}, BSON("incTag" << BSON_ARRAY("a" << "1")), {{"a", "1"}, {"z", "9"}}},
        // A key the document names takes the document's value, also in place.
        {"a named key takes the new value", {{"a", "old"}}, BSON("incTag" << BSON_ARRAY("a" << "new")),
         {{"a", "new"}}},
        {"a non-array leaves the map", {{"a", "1"}}, BSON("incTag" << BSON("a" << "2")), {{"a", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CQueryDataIncReq request;
        // The read does not clear the map, so what it holds beforehand is part of each case's
        // input.
        request.incTag = c.before;
        request.bsonValueFromObj(c.doc);
        EXPECT_EQ(c.after, request.incTag);
    }
    // Written in key order, keys and values alternating, in both encodings.
    CQueryDataIncReq request;
    // Given as b before a to show that the order written comes from the sorted map and not from
    // the order of insertion.
    request.incTag = {{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(BSON_ARRAY("a" << "1" << "b" << "2"), encodeNamed(request)["incTag"].Obj());
    EXPECT_EQ(BSON_ARRAY("a" << "1" << "b" << "2"), encodeCompact(request)["1"].Obj());
    // Maps with the same entries are equal, element by element.
    CQueryDataIncReq same;
    same.incTag = request.incTag;
    EXPECT_TRUE(same == request);
    // The map is held by value, so this changes only one of the two requests, unlike an account,
    // which copies share.
    same.incTag["a"] = "other";
    EXPECT_FALSE(same == request);
}

// Shows both sides of sharing: changing the account in place reaches the copy and the source
// alike, while reading a new account into the copy separates them.
TEST_F(QueriesTest, CopiedRequestSharesItsAccount) {
    QueryPriceReq source;
    source.account = makeAccount("shared");
    IDataPtr copied = source.copy();
    auto& copy = dynamic_cast<QueryPriceReq&>(*copied);
    EXPECT_EQ(source.account.get(), copy.account.get());
    copy.account->m_strAccountID = "seen by both";
    EXPECT_EQ("seen by both", source.account->m_strAccountID);
    EXPECT_TRUE(copy == source);
    // The read has to put a new record behind the copy's pointer. If it filled the existing
    // account instead, the source would change as well, and the check on the source's id below
    // would fail.
    copy.bsonValueFromObj(BSON("account" << encodeNamed(*makeAccount("fresh"))));
    EXPECT_EQ("fresh", copy.account->m_strAccountID);
    EXPECT_EQ("seen by both", source.account->m_strAccountID);
    EXPECT_FALSE(copy == source) << "distinct accounts differ, even with equal contents";
}

}  // namespace
}  // namespace qbservice
