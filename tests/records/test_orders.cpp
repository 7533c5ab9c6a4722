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
#include "records/ordercmd/ordercmd_records.h"
#include "records/orders/orders_records.h"
#include "records/ordertags/ordertags_records.h"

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
static_assert(std::is_same<decltype(COrderInfo::m_nDirection), EEntrustBS>::value, "");
static_assert(std::is_same<decltype(COrderInfo::m_iTimeCondition), ETimeCondition>::value, "");
static_assert(std::is_same<decltype(COrderInfo::m_iMinVolume), int>::value, "");
static_assert(std::is_same<decltype(COrderDetail::m_dCancelAmount), double>::value, "");
static_assert(std::is_same<decltype(CTaskDetail::m_param), bson::bo>::value, "");
static_assert(std::is_same<decltype(CTaskDetail::m_strParamKeys), std::map<std::string, std::string>>::value, "");
static_assert(std::is_same<decltype(CTaskDetail::m_vOpRecords), std::vector<CTaskOpRecordPtr>>::value, "");
static_assert(std::is_same<decltype(CTaskDetail::m_orders), std::vector<COrderInfoPtr>>::value, "");
static_assert(std::is_same<decltype(CTaskDetailList::m_tasks), std::vector<CTaskDetailPtr>>::value, "");
static_assert(std::is_same<decltype(CCreateTaskReq::m_stockParams), std::vector<CCodeOrderParam>>::value, "");
static_assert(std::is_same<decltype(CCreateTaskReq::orderTag), CQyOrderTagPtr>::value, "");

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

// ---------------------------------------------------------------------------
// Keys

CQyOrderTagPtr makeTag(const std::string& session, int request) {
    CQyOrderTagPtr t(new CQyOrderTag);
    t->m_strSessionTag = session;
    t->m_nRequestId = request;
    return t;
}

struct KeyCase {
    const char* label;
    std::function<IDataPtr()> record;
    std::function<std::string()> genKey;  // genKey of the record's key values
    std::string expected;
};

template <class C>
IDataPtr errorLike(CAccountInfoPtr account, int session, int front, const std::string& ref) {
    boost::shared_ptr<C> r(new C);
    r->m_accountInfo = account;
    r->SessionID = session;
    r->FrontID = front;
    r->OrderRef = ref;
    r->ErrorID = 17;  // not part of the key
    r->ErrorMsg = "拒单";
    r->RequestID = 3;
    r->m_qyTag = makeTag("not in the key", 1);
    return r;
}

IDataPtr detailOf(CAccountInfoPtr account, int session, int front, const std::string& ref) {
    boost::shared_ptr<COrderDetail> d(new COrderDetail);
    d->m_accountInfo = account;
    d->m_nSessionID = session;
    d->m_nFrontID = front;
    d->m_strOrderRef = ref;
    d->m_strInstrumentID = "600000";  // not part of the key
    d->m_qyTag = makeTag("not in the key", 1);
    return d;
}

IDataPtr orderWithTag(CQyOrderTagPtr tag) {
    boost::shared_ptr<COrderInfo> o(new COrderInfo);
    o->m_qyTag = tag;
    return o;
}

TEST_F(OrdersTest, KeysJoinTheirPartsWithTheSeparator) {
    const CAccountInfoPtr account = makeAccount(1, 0, "A", 2, "B", "");
    const std::string accountKey = "1____0____A____2____B____";  // ends in the empty sub-account
    const std::vector<KeyCase> cases = {
        {"order detail, default", [] { return IDataPtr(new COrderDetail); },
         [] { return COrderDetail::genKey(CAccountInfoPtr(), IMAX, IMAX, ""); },
         S + "2147483647" + S + "2147483647" + S},
        {"order detail, no account", [] { return detailOf(CAccountInfoPtr(), 5, -1, "12"); },
         [] { return COrderDetail::genKey(CAccountInfoPtr(), 5, -1, "12"); }, "____5____-1____12"},
        {"order detail with account", [&] { return detailOf(account, 5, 1, "R"); },
         [&] { return COrderDetail::genKey(account, 5, 1, "R"); }, "1____0____A____2____B________5____1____R"},
        {"order error, default", [] { return IDataPtr(new COrderError); },
         [] { return COrderError::genKey(CAccountInfoPtr(), IMAX, IMAX, ""); },
         S + "2147483647" + S + "2147483647" + S},
        {"order error, no account", [] { return errorLike<COrderError>(CAccountInfoPtr(), 1, 2, "R"); },
         [] { return COrderError::genKey(CAccountInfoPtr(), 1, 2, "R"); }, "____1____2____R"},
        {"order error with account", [&] { return errorLike<COrderError>(account, 1, 2, "R"); },
         [&] { return COrderError::genKey(account, 1, 2, "R"); }, accountKey + "____1____2____R"},
        {"cancel error, default", [] { return IDataPtr(new CCancelError); },
         [] { return CCancelError::genKey(CAccountInfoPtr(), IMAX, IMAX, ""); },
         S + "2147483647" + S + "2147483647" + S},
        {"cancel error with account", [&] { return errorLike<CCancelError>(account, -7, 0, "x____y"); },
         [&] { return CCancelError::genKey(account, -7, 0, "x____y"); }, accountKey + "____-7____0____x____y"},
        {"order, no platform tag", [] { return IDataPtr(new COrderInfo); },
         [] { return COrderInfo::genKey(CQyOrderTagPtr()); }, ""},
        {"order with tag S7 / 12", [] { return orderWithTag(makeTag("S7", 12)); },
         [] { return COrderInfo::genKey(makeTag("S7", 12)); }, "S7____12"},
        {"order with a default tag", [] { return orderWithTag(CQyOrderTagPtr(new CQyOrderTag)); },
         [] { return COrderInfo::genKey(CQyOrderTagPtr(new CQyOrderTag)); }, "____0"},
        {"order with empty session tag, request -5", [] { return orderWithTag(makeTag("", -5)); },
         [] { return COrderInfo::genKey(makeTag("", -5)); }, "____-5"},
        {"task, default", [] { return IDataPtr(new CTaskDetail); }, [] { return CTaskDetail::genKey(IMAX, 0); },
         "2147483647____0"},
        {"task 12 of group 3",
         [] {
             boost::shared_ptr<CTaskDetail> t(new CTaskDetail);
             t->m_nTaskId = 12;
             t->m_nGroupId = 3;
             t->m_strMsg = "not in the key";
             return IDataPtr(t);
         },
         [] { return CTaskDetail::genKey(12, 3); }, "12____3"},
        {"task -5 of group 0",
         [] {
             boost::shared_ptr<CTaskDetail> t(new CTaskDetail);
             t->m_nTaskId = -5;
             return IDataPtr(t);
         },
         [] { return CTaskDetail::genKey(-5, 0); }, "-5____0"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.label);
        IDataPtr record = c.record();
        EXPECT_EQ(c.expected, record->getKey());
        EXPECT_EQ(c.expected, c.genKey());
        std::ostringstream stream;
        stream << "ab";
        record->toStream(stream);
        EXPECT_EQ("ab" + c.expected, stream.str());
        std::ostringstream log;
        record->toLogStream(log);
        EXPECT_EQ("", log.str());
    }
}

// An order detail and the errors of the same order key alike, whatever else
// they hold; two orders with equal platform tags key alike.
TEST_F(OrdersTest, RecordsOfTheSameOrderShareTheirKey) {
    struct Parts {
        CAccountInfoPtr account;
        int session, front;
        std::string ref;
    };
    const std::vector<Parts> parts = {
        {CAccountInfoPtr(), IMAX, IMAX, ""},
        {makeAccount(1, 0, "A", 2, "B", ""), 5, 1, "R"},
        {makeAccount(13, -2, "", 0, "acc", "s"), -1, 0, "订单____9"},
    };
    for (const Parts& p : parts) {
        SCOPED_TRACE(p.ref);
        const std::string key = detailOf(p.account, p.session, p.front, p.ref)->getKey();
        EXPECT_EQ(key, errorLike<COrderError>(p.account, p.session, p.front, p.ref)->getKey());
        EXPECT_EQ(key, errorLike<CCancelError>(p.account, p.session, p.front, p.ref)->getKey());
        // Equal accounts held as distinct objects give the same key text.
        CAccountInfoPtr twin = p.account ? CAccountInfoPtr(new CAccountInfo(*p.account)) : CAccountInfoPtr();
        EXPECT_EQ(key, COrderError::genKey(twin, p.session, p.front, p.ref));
        EXPECT_EQ(key, CCancelError::genKey(twin, p.session, p.front, p.ref));
        EXPECT_EQ(key, COrderDetail::genKey(twin, p.session, p.front, p.ref));
    }

    boost::shared_ptr<COrderInfo> a(new COrderInfo), b(new COrderInfo);
    a->m_qyTag = makeTag("S", 4);
    b->m_qyTag = makeTag("S", 4);
    b->m_qyTag->m_strUser = "other user";
    b->m_accountInfo = makeAccount(1, 0, "A", 2, "B", "");
    b->m_tag = COrderTagPtr(new COrderTag);
    b->m_strInstrumentId = "IF2401";
    EXPECT_EQ("S____4", a->getKey());
    EXPECT_EQ(a->getKey(), b->getKey());
}

// The key follows the shared platform tag: a copy shares it, and a new tag
// in the copy leaves the source alone. A null tag travels as the empty
// document and reads back as null, so the key stays empty; an embedded
// default tag gives the key ____0.
TEST_F(OrdersTest, OrderKeyFollowsItsPlatformTag) {
    boost::shared_ptr<COrderInfo> order(new COrderInfo);
    order->m_qyTag = makeTag("S7", 12);
    IDataPtr copy = order->copy();
    dynamic_cast<COrderInfo&>(*copy).m_qyTag->m_nRequestId = 13;
    EXPECT_EQ("S7____13", order->getKey());
    dynamic_cast<COrderInfo&>(*copy).m_qyTag = makeTag("T", 1);
    EXPECT_EQ("S7____13", order->getKey());
    EXPECT_EQ("T____1", copy->getKey());

    COrderInfo plain;
    EXPECT_EQ("", plain.getKey());
    const bson::bo named = encodeNamed(plain);
    EXPECT_TRUE(named.getObjectField("m_qyTag").isEmpty());
    IDataPtr back = parseBack(named);
    EXPECT_FALSE(dynamic_cast<const COrderInfo&>(*back).m_qyTag);
    EXPECT_EQ("", back->getKey());
    back->bsonValueFromObj(BSON("m_qyTag" << encodeNamed(CQyOrderTag())));
    ASSERT_TRUE(dynamic_cast<const COrderInfo&>(*back).m_qyTag);
    EXPECT_EQ("____0", back->getKey());
}

TEST_F(OrdersTest, KeylessRecordsHaveTheEmptyKeyWhateverTheirValues) {
    EXPECT_EQ("", OrderResp::genKey());
    EXPECT_EQ("", CancelResp::genKey());
    EXPECT_EQ("", CTaskOpRecord::genKey());
    EXPECT_EQ("", CNotifyMsg::genKey());
    EXPECT_EQ("", CCanOrderRequest::genKey());
    EXPECT_EQ("", CCreateTaskReq::genKey());
    EXPECT_EQ("", CTaskDetailList::genKey());
    EXPECT_EQ("", CMessage::genKey());
    EXPECT_EQ("", COperateDataReq::genKey());

    boost::shared_ptr<CNotifyMsg> notify(new CNotifyMsg);
    notify->msgLevel = 1;
    notify->projectName = "p";
    boost::shared_ptr<CCanOrderRequest> can(new CCanOrderRequest);
    can->m_strExchangeId = "SH";
    can->m_dPrice = 10.5;
    boost::shared_ptr<CCreateTaskReq> create(new CCreateTaskReq);
    create->orderTag = makeTag("S", 1);
    create->m_stockParams.resize(1);
    boost::shared_ptr<CTaskDetailList> tasks(new CTaskDetailList);
    tasks->m_tasks.push_back(CTaskDetailPtr(new CTaskDetail));
    std::vector<IDataPtr> filled = {makeOpRecord(1), makeMessage(), notify, can, create, tasks};
    for (const AnyListCase& c : anyListCases()) filled.push_back(c.make({makeMessage()}));
    for (const IDataPtr& r : filled) {
        SCOPED_TRACE(r->getStructDes().m_strName);
        EXPECT_EQ("", r->getKey());
        std::ostringstream stream;
        stream << "ab";
        r->toStream(stream);
        EXPECT_EQ("ab", stream.str());
    }
}

}  // namespace
}  // namespace qbservice
