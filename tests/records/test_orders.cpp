// Records of the orders group: orders and order details, order and cancel
// answers and errors, order-permission requests, tasks with their operation
// records and lists, task creation requests, notifications, messages and
// data-operation requests.

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "record_test_support.h"
#include "records/accounts/accounts_records.h"
#include "records/orders/orders_records.h"

namespace qbservice {
namespace {

#define ORDERS_INT_ENUM(E) static_assert(std::is_same<std::underlying_type<E>::type, int>::value, #E " must be int")
ORDERS_INT_ENUM(EBrokerPriceType);
ORDERS_INT_ENUM(ECoveredFlag);
ORDERS_INT_ENUM(EEntrustStatus);
ORDERS_INT_ENUM(EEntrustSubmitStatus);
ORDERS_INT_ENUM(EOffset_Flag_Type);
ORDERS_INT_ENUM(EQYCompactBrushSource);
ORDERS_INT_ENUM(EQyDataOperation);
ORDERS_INT_ENUM(ESCRIPT_RUN_TYPE);
ORDERS_INT_ENUM(ETaskFlowOperation);
ORDERS_INT_ENUM(ETaskStatus);
#undef ORDERS_INT_ENUM

// Declared types that the member prefixes do not tell.
static_assert(std::is_same<decltype(CCanOrderRequest::m_nHedgeFlag), int>::value, "a plain int, not the hedge flag");
static_assert(std::is_same<decltype(OrderResp::value), std::vector<IDataPtr>>::value, "");
static_assert(std::is_same<decltype(CancelResp::value), std::vector<IDataPtr>>::value, "");
static_assert(std::is_same<decltype(COperateDataReq::m_datas), std::vector<IDataPtr>>::value, "");
static_assert(std::is_same<decltype(CMessage::m_dDateTime), double>::value, "");
static_assert(std::is_same<decltype(CNotifyMsg::msgTime), int>::value, "a time held as an int");

const char* const COMMON = "0,1,2,3,4,5,6,7,8,9,10,12,13";
const int IMAX = std::numeric_limits<int>::max();
const double DMAX = std::numeric_limits<double>::max();
const std::string S = "____";

class OrdersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

CAccountInfoPtr makeAccount(int brokerType, int platform, const std::string& broker, int accountType,
                            const std::string& id, const std::string& sub) {
    CAccountInfoPtr a(new CAccountInfo);
    a->m_nBrokerType = brokerType;
    a->m_nPlatformID = platform;
    a->m_strBrokerID = broker;
    a->m_nAccountType = accountType;
    a->m_strAccountID = id;
    a->m_strSubAccount = sub;
    return a;
}

boost::shared_ptr<CTaskOpRecord> makeOpRecord(int id) {
    boost::shared_ptr<CTaskOpRecord> r(new CTaskOpRecord);
    r->m_nOpId = id;
    r->m_eOperator = static_cast<ETaskFlowOperation>(3);
    r->m_nTimeTag = 93000 + id;
    r->m_strUser = "操作员" + std::to_string(id);
    r->m_strReason = "reason";
    return r;
}

boost::shared_ptr<CMessage> makeMessage() {
    boost::shared_ptr<CMessage> m(new CMessage);
    m->m_nID = 7;
    m->m_nMsgLevel = 2;
    m->m_nMsgType = 1;
    m->m_strMsg = "风控提示";
    m->m_strTime = "09:30:00";
    m->m_strAccKey = "1____0____A";
    m->m_dDateTime = 20240105.5;
    return m;
}

// ---------------------------------------------------------------------------
// The three lists of records of any registered type.

struct AnyListCase {
    const char* label;
    int structId;
    const char* member;
    std::function<IDataPtr(const std::vector<IDataPtr>&)> make;  // a record holding the list
    std::function<const std::vector<IDataPtr>&(const IData&)> list;
};

const std::vector<AnyListCase>& anyListCases() {
    static const std::vector<AnyListCase> cases = {
        {"OrderResp::value", 509, "value",
         [](const std::vector<IDataPtr>& items) {
             boost::shared_ptr<OrderResp> r(new OrderResp);
             r->success = true;
             r->FrontID = 3;
             r->SessionID = 44;
             r->RequestID = 5;
             r->OrderRef = "ref-9";
             r->value = items;
             return IDataPtr(r);
         },
         [](const IData& d) -> const std::vector<IDataPtr>& { return dynamic_cast<const OrderResp&>(d).value; }},
        {"CancelResp::value", 510, "value",
         [](const std::vector<IDataPtr>& items) {
             boost::shared_ptr<CancelResp> r(new CancelResp);
             r->success = true;
             r->value = items;
             return IDataPtr(r);
         },
         [](const IData& d) -> const std::vector<IDataPtr>& { return dynamic_cast<const CancelResp&>(d).value; }},
        {"COperateDataReq::m_datas", 652, "m_datas",
         [](const std::vector<IDataPtr>& items) {
             boost::shared_ptr<COperateDataReq> r(new COperateDataReq);
             r->m_accountInfo = makeAccount(1, 0, "A", 2, "B", "");
             r->m_nMetaId = 12;
             r->m_op = static_cast<EQyDataOperation>(2);
             r->m_datas = items;
             r->m_strTag = "备注";
             r->m_operateTag = "op-1";
             return IDataPtr(r);
         },
         [](const IData& d) -> const std::vector<IDataPtr>& { return dynamic_cast<const COperateDataReq&>(d).m_datas; }},
    };
    return cases;
}

// Items of three registered types and a null item come back as records of
// their own types with their values, in list order, in both encodings.
TEST_F(OrdersTest, ListsOfAnyRecordBringBackEachItemsOwnType) {
    const std::vector<IDataPtr> items = {makeOpRecord(1), makeMessage(), IDataPtr(),
                                         makeAccount(2, 11, "9999", 3, "A1", "sub")};
    for (const AnyListCase& c : anyListCases()) {
        for (bool compact : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (compact ? " compact" : " named"));
            IDataPtr record = c.make(items);
            const bson::bo document = compact ? encodeCompact(*record) : encodeNamed(*record);
            IDataPtr back = parseBack(document);
            ASSERT_TRUE(back);
            EXPECT_EQ(c.structId, back->getStructDes().m_nStructId);
            const std::vector<IDataPtr>& list = c.list(*back);
            ASSERT_EQ(items.size(), list.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                SCOPED_TRACE(i);
                if (!items[i]) {
                    EXPECT_FALSE(list[i]);
                    continue;
                }
                ASSERT_TRUE(list[i]);
                EXPECT_EQ(typeid(*items[i]), typeid(*list[i]));
                EXPECT_NE(items[i].get(), list[i].get());  // a new record, not the sender's
                EXPECT_TRUE(items[i]->isEqual(list[i].get()));
            }
            // The null item travels as an empty document at its position.
            bson::BSONObj array = document.getObjectField(compact ? (c.structId == 509   ? "5"
                                                                     : c.structId == 510 ? "1"
                                                                                         : "3")
                                                                  : c.member);
            EXPECT_TRUE(array["2"].embeddedObject().isEmpty());
            EXPECT_FALSE(array["0"].embeddedObject().isEmpty());
            // Item pointers compare by identity: the read-back list holds new
            // records, so the lists differ while every other field is equal.
            EXPECT_FALSE(record->isEqual(back.get()));
            IDataPtr same = c.make(list);
            if (c.structId == 652) {
                dynamic_cast<COperateDataReq&>(*same).m_accountInfo =
                    dynamic_cast<const COperateDataReq&>(*back).m_accountInfo;
            }
            EXPECT_TRUE(same->isEqual(back.get()));
        }
    }
}

// An answer with success, FrontID 0 and one item writes only those three
// fields in the compact encoding; a default one writes none.
TEST_F(OrdersTest, CompactAnswerWritesOnlyWhatDiffersFromTheDefault) {
    OrderResp resp;
    EXPECT_EQ(std::vector<std::string>{TYPE_ELEMENT}, elementNames(encodeCompact(resp)));
    resp.success = true;
    resp.FrontID = 0;
    resp.value.push_back(makeOpRecord(4));
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "0", "1", "5"}), elementNames(encodeCompact(resp)));

    COperateDataReq req;
    EXPECT_EQ(std::vector<std::string>{TYPE_ELEMENT}, elementNames(encodeCompact(req)));
    req.m_datas.push_back(makeMessage());
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "3"}), elementNames(encodeCompact(req)));
}

// Items that are not documents stop the read with the driver's assertion
// 10065 naming the item (an empty name for a gap), under either key.
TEST_F(OrdersTest, ListItemsThatAreNotDocumentsAreRefused) {
    struct Case {
        const char* label;
        bson::bo document;
        const char* text;
    };
    bson::bob gap;
    gap.append("0", encodeNamed(*makeOpRecord(1)));
    gap.append("2", encodeNamed(*makeOpRecord(2)));
    const bson::bo gapped = gap.obj();
    const std::vector<Case> cases = {
        {"answer, Int32 first", BSON(TYPE_ELEMENT << 509 << "value" << BSON_ARRAY(5)),
         "invalid parameter: expected an object (0)"},
        {"answer, compact key", BSON(TYPE_ELEMENT << 509 << "5" << BSON_ARRAY(5)),
         "invalid parameter: expected an object (0)"},
        {"answer, gap at 1",
         [&] {
             bson::bob b;
             b.append(TYPE_ELEMENT, 509);
             b.appendArray("value", gapped);
             return b.obj();
         }(),
         "invalid parameter: expected an object ()"},
        {"cancel answer, String item", BSON(TYPE_ELEMENT << 510 << "value" << BSON_ARRAY("x")),
         "invalid parameter: expected an object (0)"},
        {"data request, Int32 second",
         BSON(TYPE_ELEMENT << 652 << "m_datas" << BSON_ARRAY(encodeNamed(*makeMessage()) << 5)),
         "invalid parameter: expected an object (1)"},
        {"data request, gap at 1",
         [&] {
             bson::bob b;
             b.append(TYPE_ELEMENT, 652);
             b.appendArray("3", gapped);
             return b.obj();
         }(),
         "invalid parameter: expected an object ()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            parseBack(c.document);
            ADD_FAILURE() << "accepted";
        } catch (const bson::assertion& e) {
            EXPECT_EQ(10065, e.getCode());
            EXPECT_EQ(std::string(c.text), e.what());
        }
    }
}

// A list element that is no array leaves the list as it was; an empty array
// empties it.
TEST_F(OrdersTest, ListIsReadOnlyFromAnArray) {
    struct Case {
        const char* label;
        bson::bo document;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {"String", BSON("value" << "items"), 2},
        {"embedded document", BSON("value" << encodeNamed(*makeMessage())), 2},
        {"missing", BSON("success" << true), 2},
        {"empty array", BSON("value" << bson::BSONArray()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OrderResp resp;
        resp.value = {makeOpRecord(1), makeOpRecord(2)};
        resp.bsonValueFromObj(c.document);
        EXPECT_EQ(c.size, resp.value.size());
    }
}

// Answers nest records in their lists; a chain deeper than the nesting limit
// is refused with a clear exception, reading and writing.
TEST_F(OrdersTest, DeeplyNestedAnswersAreRefused) {
    auto chain = [](int depth) {
        boost::shared_ptr<OrderResp> top(new OrderResp);
        OrderResp* last = top.get();
        for (int i = 1; i < depth; ++i) {
            boost::shared_ptr<OrderResp> next(new OrderResp);
            next->RequestID = i;
            last->value.push_back(next);
            last = next.get();
        }
        return top;
    };
    // Within the limit: written and read back whole.
    boost::shared_ptr<OrderResp> allowed = chain(MAX_NESTING_DEPTH);
    IDataPtr back = parseBack(encodeNamed(*allowed));
    int depth = 1;
    for (const IData* r = back.get(); !dynamic_cast<const OrderResp&>(*r).value.empty(); ++depth) {
        r = dynamic_cast<const OrderResp&>(*r).value[0].get();
        EXPECT_EQ(depth, dynamic_cast<const OrderResp&>(*r).RequestID);
    }
    EXPECT_EQ(MAX_NESTING_DEPTH, depth);

    boost::shared_ptr<OrderResp> tooDeep = chain(MAX_NESTING_DEPTH + 50);
    EXPECT_THROW(encodeNamed(*tooDeep), LimitError);
    EXPECT_THROW(encodeCompact(*tooDeep), LimitError);

    // A document nesting answers 150 deep, built without the writer.
    bson::bo document = BSON(TYPE_ELEMENT << 509);
    for (int i = 0; i < MAX_NESTING_DEPTH + 50; ++i) {
        document = BSON(TYPE_ELEMENT << 509 << "value" << BSON_ARRAY(document));
    }
    try {
        parseBack(document);
        ADD_FAILURE() << "accepted";
    } catch (const LimitError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("nested more than")) << e.what();
    }

    // An answer that holds itself cannot be written.
    boost::shared_ptr<OrderResp> cyclic(new OrderResp);
    cyclic->value.push_back(cyclic);
    EXPECT_THROW(encodeNamed(*cyclic), LimitError);
    cyclic->value.clear();
}

// A copy shares the items of its list: a change made to an item through the
// copy shows through the source; reading a new list into the copy does not.
TEST_F(OrdersTest, CopiesShareTheItemsOfTheirLists) {
    for (const AnyListCase& c : anyListCases()) {
        SCOPED_TRACE(c.label);
        IDataPtr source = c.make({makeOpRecord(1)});
        IDataPtr copy = source->copy();
        ASSERT_EQ(c.list(*source)[0].get(), c.list(*copy)[0].get());
        dynamic_cast<CTaskOpRecord&>(*c.list(*copy)[0]).m_strUser = "changed";
        EXPECT_EQ("changed", dynamic_cast<const CTaskOpRecord&>(*c.list(*source)[0]).m_strUser);

        bson::bob b;
        b.appendArray(c.member, BSON_ARRAY(encodeNamed(*makeMessage()) << encodeNamed(*makeMessage())));
        copy->bsonValueFromObj(b.obj());
        EXPECT_EQ(2u, c.list(*copy).size());
        ASSERT_EQ(1u, c.list(*source).size());
        EXPECT_EQ(typeid(CTaskOpRecord), typeid(*c.list(*source)[0]));
    }
}

}  // namespace
}  // namespace qbservice
