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

#include "record_checks.h"
#include "record_test_support.h"
#include "records/accounts/accounts_records.h"
#include "records/ordercmd/ordercmd_records.h"
#include "records/orders/orders_records.h"
#include "records/ordertags/ordertags_records.h"

namespace qbservice {
namespace {

// Stops the build if the underlying type of E is not int; #E puts the enumeration's name into the
// message. The tests cast ints such as -1, 51 and 255 to these types and read them back through
// getInt, so a narrower type could lose values on the way.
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
// The list accessors in anyListCases return a const reference to exactly this vector type. If one
// of these three members held another pointer type, the shared list tests could no longer treat
// the records alike.
static_assert(std::is_same<decltype(OrderResp::value), std::vector<IDataPtr>>::value, "");
static_assert(std::is_same<decltype(CancelResp::value), std::vector<IDataPtr>>::value, "");
static_assert(std::is_same<decltype(COperateDataReq::m_datas), std::vector<IDataPtr>>::value, "");
static_assert(std::is_same<decltype(CMessage::m_dDateTime), double>::value, "");
static_assert(std::is_same<decltype(CNotifyMsg::msgTime), int>::value, "a time held as an int");
// The prefixes mislead here: m_nDirection and m_iTimeCondition are enumerations, while
// m_iMinVolume, with the same prefix as the time condition, is a plain int.
static_assert(std::is_same<decltype(COrderInfo::m_nDirection), EEntrustBS>::value, "");
static_assert(std::is_same<decltype(COrderInfo::m_iTimeCondition), ETimeCondition>::value, "");
static_assert(std::is_same<decltype(COrderInfo::m_iMinVolume), int>::value, "");
static_assert(std::is_same<decltype(COrderDetail::m_dCancelAmount), double>::value, "");
static_assert(std::is_same<decltype(CTaskDetail::m_param), bson::bo>::value, "");
// A std::map keeps its entries sorted by key, which fixes the order in which the table is written.
// An unordered container would break the a, x, b, y order checked below.
static_assert(std::is_same<decltype(CTaskDetail::m_strParamKeys), std::map<std::string, std::string>>::value, "");
// These lists hold typed pointers, unlike the IDataPtr lists above, and they read differently: an
// item that is no document leaves a null slot here, where an IDataPtr list stops the read with an
// exception.
static_assert(std::is_same<decltype(CTaskDetail::m_vOpRecords), std::vector<CTaskOpRecordPtr>>::value, "");
static_assert(std::is_same<decltype(CTaskDetail::m_orders), std::vector<COrderInfoPtr>>::value, "");
static_assert(std::is_same<decltype(CTaskDetailList::m_tasks), std::vector<CTaskDetailPtr>>::value, "");
// The parameters are held by value, so copying a request copies them, while the order tag below is
// a pointer that copies share.
static_assert(std::is_same<decltype(CCreateTaskReq::m_stockParams), std::vector<CCodeOrderParam>>::value, "");
static_assert(std::is_same<decltype(CCreateTaskReq::orderTag), CQyOrderTagPtr>::value, "");

// The list is compared as exact text when the descriptors are counted, so the order of the numbers
// and the missing 11 both matter.
const char* const COMMON = "0,1,2,3,4,5,6,7,8,9,10,12,13";
// Many int fields have this value as their default, so it stands for "not set": a default order
// detail has the key ____2147483647____2147483647____, and the compact encoding leaves out a
// notification whose two ints hold it.
const int IMAX = std::numeric_limits<int>::max();
// Default of the message's date time, which the compact encoding therefore leaves out. The default
// is not shared by all doubles: the order's completion time starts at 0.0.
const double DMAX = std::numeric_limits<double>::max();
// Separator between the parts of a key. The parts are not escaped, so an order reference that
// contains it, such as x____y, goes into the key as it is.
const std::string S = "____";

// Fixture of the tests in this group. It holds no state of its own; what it gives each test is the
// registered record types, without which TypeManager could not find a descriptor by struct id or
// build a record from a document.
class OrdersTest : public ::testing::Test {
protected:
    // Runs before each test, so within one process regist_Structs is called again and again and
    // must return 0 every time. A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

// The parameters stand in the order in which the account's key joins them: (1, 0, "A", 2, "B", "")
// gives 1____0____A____2____B____. Each call returns a new object, which matters because records
// compare account pointers by identity.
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

// Sets the record's five fields, three of them from the id, so that records in one list can be
// told apart: id 2 gives time 93002. The concrete pointer type lets callers reach the members and
// still put the record into a list of IDataPtr.
boost::shared_ptr<CTaskOpRecord> makeOpRecord(int id) {
    boost::shared_ptr<CTaskOpRecord> r(new CTaskOpRecord);
    r->m_nOpId = id;
    r->m_eOperator = static_cast<ETaskFlowOperation>(3);
    r->m_nTimeTag = 93000 + id;
    r->m_strUser = "操作员" + std::to_string(id);
    r->m_strReason = "reason";
    return r;
}

// Sets all seven fields of the message. The date time ends in .5, which a double holds exactly, so
// the value survives the round trip unchanged and a cut to an integer would show.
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
    // Written as the type element of a document, and the number by which the reader picks the
    // record type to create.
    int structId;
    // Element name of the list in the named encoding; direct reads through bsonValueFromObj use it
    // too.
    const char* member;
    // Element name of the list in the compact encoding. The compact names count the fields from 0,
    // so the sixth field of OrderResp is "5" and the second field of CancelResp is "1".
    const char* compactKey;
    std::function<IDataPtr(const std::vector<IDataPtr>&)> make;  // a record holding the list
    // Gives a reference into the record, so the record must outlive it. The dynamic_cast to a
    // reference throws std::bad_cast when the record is of another type, which fails the test
    // rather than reading a wrong object.
    std::function<const std::vector<IDataPtr>&(const IData&)> list;
};

// The table is built at the first call and then shared by the tests that loop over it. The lambdas
// create a new record per call, but the item pointers are copied, so the record shares its items
// with the caller's vector.
const std::vector<AnyListCase>& anyListCases() {
    static const std::vector<AnyListCase> cases = {
        {"OrderResp::value", 509, "value", "5",
         [](const std::vector<IDataPtr>& items) {
             // The fields beside the list get values too, so that the comparison of the whole
             // record after the round trip covers them and not the list alone.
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
        {"CancelResp::value", 510, "value", "1",
         [](const std::vector<IDataPtr>& items) {
             boost::shared_ptr<CancelResp> r(new CancelResp);
             r->success = true;
             r->value = items;
             return IDataPtr(r);
         },
         [](const IData& d) -> const std::vector<IDataPtr>& { return dynamic_cast<const CancelResp&>(d).value; }},
        {"COperateDataReq::m_datas", 652, "m_datas", "3",
         [](const std::vector<IDataPtr>& items) {
             boost::shared_ptr<COperateDataReq> r(new COperateDataReq);
             // Each call makes its own account object. Two requests from this lambda are therefore
             // unequal, even with the same items, until one takes over the other's account
             // pointer.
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
    // The null item sits at index 2, between real ones, so the test shows that it keeps its place
    // and does not shift the account behind it. The array checks below rely on that index.
    const std::vector<IDataPtr> items = {makeOpRecord(1), makeMessage(), IDataPtr(),
                                         makeAccount(2, 11, "9999", 3, "A1", "sub")};
    for (const AnyListCase& c : anyListCases()) {
        for (bool compact : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (compact ? " compact" : " named"));
            // Made anew for each encoding, but from the same items, so the item pointers compared
            // below are the sender's in both rounds.
            IDataPtr record = c.make(items);
            const bson::bo document = compact ? encodeCompact(*record) : encodeNamed(*record);
            IDataPtr back = parseBack(document);
            ASSERT_TRUE(back);
            EXPECT_EQ(c.structId, back->getStructDes().m_nStructId);
            const std::vector<IDataPtr>& list = c.list(*back);
            ASSERT_EQ(items.size(), list.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                SCOPED_TRACE(i);
                // The null item is handled before the typeid comparison because typeid of a
                // dereferenced null pointer to a polymorphic type throws std::bad_typeid.
                if (!items[i]) {
                    EXPECT_FALSE(list[i]);
                    continue;
                }
                ASSERT_TRUE(list[i]);
                // Both operands are dereferenced, so typeid gives the type of the record itself
                // and not of the pointer. A reader that built one common type for every item would
                // fail here.
                EXPECT_EQ(typeid(*items[i]), typeid(*list[i]));
                EXPECT_NE(items[i].get(), list[i].get());  // a new record, not the sender's
                EXPECT_TRUE(items[i]->isEqual(list[i].get()));
            }
            // The null item travels as an empty document at its position.
            bson::BSONObj array = document.getObjectField(compact ? c.compactKey : c.member);
            // In BSON an array is a document whose element names are the indexes as text, so "2"
            // addresses the third item.
            EXPECT_TRUE(array["2"].embeddedObject().isEmpty());
            EXPECT_FALSE(array["0"].embeddedObject().isEmpty());
            // Item pointers compare by identity: the read-back list holds new
            // records, so the lists differ while every other field is equal.
            EXPECT_FALSE(record->isEqual(back.get()));
            // Builds a second record around the very item pointers that were read back. With the
            // lists now identical by pointer, isEqual can show that the remaining fields survived
            // the round trip.
            IDataPtr same = c.make(list);
            // The data request also holds an account pointer, which compares by identity like the
            // items. It has to be taken from the read-back record as well, or the two would differ
            // by that pointer alone.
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
    // The type element is written even when no field is, since the reader needs it to choose the
    // record type.
    EXPECT_EQ(std::vector<std::string>{TYPE_ELEMENT}, elementNames(encodeCompact(resp)));
    resp.success = true;
    // Zero is a real value for this field and not its default, so it must be written. If it were
    // left out, the reader would bring back the default instead of 0.
    resp.FrontID = 0;
    resp.value.push_back(makeOpRecord(4));
    // The names are compared in order: "0" is success, "1" FrontID and "5" the list. The names 2
    // to 4 are missing because those fields were left at their defaults.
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
        int structId;
        const char* element;  // member name or compact key of the list
        bson::bo items;       // the array's content
        const char* text;
    };
    bson::bob gap;
    // The content gets the names 0 and 2 and no 1. Wrapped as an array it has a hole, so the
    // reader meets a missing element at index 1; that element has no name, which is why the
    // message ends in ().
    gap.append("0", encodeNamed(*makeOpRecord(1)));
    gap.append("2", encodeNamed(*makeOpRecord(2)));
    const bson::bo gapped = gap.obj();
    const std::vector<Case> cases = {
        {"answer, Int32 first", 509, "value", BSON_ARRAY(5), "invalid parameter: expected an object (0)"},
        {"answer, compact key", 509, "5", BSON_ARRAY(5), "invalid parameter: expected an object (0)"},
        {"answer, gap at 1", 509, "value", gapped, "invalid parameter: expected an object ()"},
        {"cancel answer, String item", 510, "value", BSON_ARRAY("x"), "invalid parameter: expected an object (0)"},
        {"data request, Int32 second", 652, "m_datas", BSON_ARRAY(encodeNamed(*makeMessage()) << 5),
         "invalid parameter: expected an object (1)"},
        {"data request, gap at 1", 652, "3", gapped, "invalid parameter: expected an object ()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Put together by hand, because the writer turns items into documents and so never yields
        // such input. Only the type element and the list are present; the other fields may be
        // missing.
        bson::bob document;
        document.append(TYPE_ELEMENT, c.structId);
        document.appendArray(c.element, c.items);
        try {
            parseBack(document.obj());
            // Reached only if the read went through. An exception of another type is not caught
            // here and fails the test by itself.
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
        // Two items to start with, so that the two outcomes differ in size: 2 means the list was
        // left alone, 0 means it was emptied.
        resp.value = {makeOpRecord(1), makeOpRecord(2)};
        // Reads straight into an existing record, so no type element is needed. A list element of
        // the wrong kind is passed over here, whereas an array with a wrong item inside throws.
        resp.bsonValueFromObj(c.document);
        EXPECT_EQ(c.size, resp.value.size());
    }
}

// Answers nest records in their lists; a chain deeper than the nesting limit
// is refused with a clear exception, reading and writing.
TEST_F(OrdersTest, DeeplyNestedAnswersAreRefused) {
    // Links depth answers through the first item of their lists, the top one included: chain(3)
    // gives a top and two more below it with the RequestIDs 1 and 2. The raw pointer to the last
    // answer stays valid because the list above it owns that answer.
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
    // Steps down until an answer has an empty list. The body runs before depth is raised, so the
    // first step finds RequestID 1 while depth is 1, and after the last answer depth equals the
    // number of answers met.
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
        // Builds the nesting from the inside out: each round wraps the document so far as the
        // single item of a new answer. The writer cannot be used for this because it refuses such
        // a depth itself.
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
    // The record becomes its own item, so the writer would descend without end; the depth limit is
    // what stops it.
    cyclic->value.push_back(cyclic);
    EXPECT_THROW(encodeNamed(*cyclic), LimitError);
    // Breaks the ring of ownership. Without it the shared pointer inside the record would keep its
    // reference count above zero, and the record would never be freed.
    cyclic->value.clear();
}

// A copy shares the items of its list: a change made to an item through the
// copy shows through the source; reading a new list into the copy does not.
TEST_F(OrdersTest, CopiesShareTheItemsOfTheirLists) {
    for (const AnyListCase& c : anyListCases()) {
        SCOPED_TRACE(c.label);
        IDataPtr source = c.make({makeOpRecord(1)});
        IDataPtr copy = source->copy();
        // Both lists hold the same pointer, which is the precondition for the next two lines. With
        // separate items the change below could not reach the source.
        ASSERT_EQ(c.list(*source)[0].get(), c.list(*copy)[0].get());
        dynamic_cast<CTaskOpRecord&>(*c.list(*copy)[0]).m_strUser = "changed";
        EXPECT_EQ("changed", dynamic_cast<const CTaskOpRecord&>(*c.list(*source)[0]).m_strUser);

        bson::bob b;
        // Two messages instead of one operation record, so both the size and the item type tell
        // which list a record holds after the read.
        b.appendArray(c.member, BSON_ARRAY(encodeNamed(*makeMessage()) << encodeNamed(*makeMessage())));
        // The read fills the copy's own vector with new records and does not write into the shared
        // item. The source therefore keeps its single operation record.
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

using record_checks::KeyCase;

// Serves COrderError and CCancelError, which name their members alike. The fields outside the key
// are filled on purpose: if one of them slipped into the key, the expected texts would no longer
// match. Session comes before front, as in the key.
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

// Counterpart of errorLike for the order detail, whose members carry prefixes. The parameters are
// the same, so one set of parts can be given to both and the keys compared.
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

// Sets nothing but the tag, because the key of an order comes from its tag alone; the account and
// the instrument play no part in it.
IDataPtr orderWithTag(CQyOrderTagPtr tag) {
    boost::shared_ptr<COrderInfo> o(new COrderInfo);
    o->m_qyTag = tag;
    return o;
}

TEST_F(OrdersTest, KeysJoinTheirPartsWithTheSeparator) {
    const CAccountInfoPtr account = makeAccount(1, 0, "A", 2, "B", "");
    // The separator stands between the parts even if one is empty, so this text ends in four
    // underscores. Joined with the next part it gives eight in a row, as in B________5.
    const std::string accountKey = "1____0____A____2____B____";  // ends in the empty sub-account
    // Each case gives a label, a record, the static genKey with the same parts, and the expected
    // text. Both ways to the key are stated, so that a caller holding only the parts finds the
    // same record as one holding the record. Lambdas that capture the account by reference are
    // used only while this test runs.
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
             // The task's key is the task id and then the group id, here 12____3. The message is
             // filled only to show that it stays out.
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
             // The group is left at its default, which is 0 and not 2147483647, so the key ends in
             // ____0.
             t->m_nTaskId = -5;
             return IDataPtr(t);
         },
         [] { return CTaskDetail::genKey(-5, 0); }, "-5____0"},
    };
    record_checks::expectKeys(cases);
    // The keyed records of this group write nothing to the log stream.
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::ostringstream log;
        c.record()->toLogStream(log);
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
    // The rows cover a missing account with default numbers, a plain account, and an account with
    // a negative platform and an empty broker. In the last one the reference itself contains the
    // separator, which must pass unchanged into all three keys.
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
    // The user belongs to the tag but not to its key. Together with the account, tag and
    // instrument set below, it makes the two orders differ in everything but the session tag and
    // the request id.
    b->m_qyTag->m_strUser = "other user";
    b->m_accountInfo = makeAccount(1, 0, "A", 2, "B", "");
    b->m_tag = COrderTagPtr(new COrderTag);
    b->m_strInstrumentId = "IF2401";
    EXPECT_EQ("S____4", a->getKey());
    EXPECT_EQ(a->getKey(), b->getKey());
}

// The key follows the shared platform tag: a copy shares it, and a new tag
// in the copy leaves the source alone. A null tag travels by name as the
// empty document and reads back as a new default tag, so the key turns from
// the empty text to ____0; the compact encoding leaves the null tag out, and
// there the key stays empty.
TEST_F(OrdersTest, OrderKeyFollowsItsPlatformTag) {
    boost::shared_ptr<COrderInfo> order(new COrderInfo);
    order->m_qyTag = makeTag("S7", 12);
    IDataPtr copy = order->copy();
    // Writes through the shared pointer, so the source sees it: its key turns from S7____12 to
    // S7____13 although only the copy was touched.
    dynamic_cast<COrderInfo&>(*copy).m_qyTag->m_nRequestId = 13;
    EXPECT_EQ("S7____13", order->getKey());
    // Replaces the pointer held by the copy and leaves the shared tag alone. From here on the two
    // keys go separate ways.
    dynamic_cast<COrderInfo&>(*copy).m_qyTag = makeTag("T", 1);
    EXPECT_EQ("S7____13", order->getKey());
    EXPECT_EQ("T____1", copy->getKey());

    COrderInfo plain;
    EXPECT_EQ("", plain.getKey());
    const bson::bo named = encodeNamed(plain);
    EXPECT_TRUE(named.getObjectField("m_qyTag").isEmpty());
    IDataPtr back = parseBack(named);
    ASSERT_TRUE(back);
    // Holding this pointer keeps the first tag alive. The tag read next therefore cannot be given
    // the same address, so comparing the two pointers shows reliably that a new object was made.
    const CQyOrderTagPtr readTag = dynamic_cast<const COrderInfo&>(*back).m_qyTag;
    record_checks::expectDefaultRecord(readTag);
    EXPECT_EQ("____0", back->getKey());
    // An embedded default tag replaces the pointer by another new default tag.
    back->bsonValueFromObj(BSON("m_qyTag" << encodeNamed(CQyOrderTag())));
    ASSERT_TRUE(dynamic_cast<const COrderInfo&>(*back).m_qyTag);
    EXPECT_NE(readTag, dynamic_cast<const COrderInfo&>(*back).m_qyTag);
    EXPECT_EQ("____0", back->getKey());

    IDataPtr compactBack = parseBack(encodeCompact(plain));
    ASSERT_TRUE(compactBack);
    EXPECT_FALSE(dynamic_cast<const COrderInfo&>(*compactBack).m_qyTag);
    EXPECT_EQ("", compactBack->getKey());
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
    // One default element is enough to make the list differ from that of a default request.
    create->m_stockParams.resize(1);
    boost::shared_ptr<CTaskDetailList> tasks(new CTaskDetailList);
    tasks->m_tasks.push_back(CTaskDetailPtr(new CTaskDetail));
    std::vector<IDataPtr> filled = {makeOpRecord(1), makeMessage(), notify, can, create, tasks};
    for (const AnyListCase& c : anyListCases()) filled.push_back(c.make({makeMessage()}));
    // Holds plain pointers into the records owned by filled, so filled must stay alive and
    // unchanged until the check is done. With the three list cases it covers all nine keyless
    // types named above.
    std::vector<const IData*> records;
    for (const IDataPtr& r : filled) records.push_back(r.get());
    record_checks::expectEmptyKeys(records);
}

// ---------------------------------------------------------------------------
// Descriptors

const char* const EXCHANGE_LABELS =
    "证券市场,交易所代码,证券市场,证券市场,证券市场,证券市场,证券市场,市场,市场,证券市场,证券市场,证券市场,证券市场,交易所代码";

// The totals the records state of themselves: field counts, and for the two
// large records how many fields of each kind and with each kind of metadata.
TEST_F(OrdersTest, RecordsRegisterWithTheirStatedFieldCounts) {
    struct Total {
        int structId;
        const char* name;
        std::size_t fields;
    };
    const std::vector<Total> totals = {
        {509, "OrderResp", 6},         {510, "CancelResp", 2},         {539, "COrderInfo", 43},
        {540, "CTaskOpRecord", 5},     {541, "CTaskDetail", 16},       {542, "COrderDetail", 42},
        {549, "CNotifyMsg", 4},        {556, "COrderError", 8},        {557, "CCancelError", 8},
        {558, "CCanOrderRequest", 5},  {566, "CCreateTaskReq", 6},     {571, "CTaskDetailList", 1},
        {592, "CMessage", 7},          {652, "COperateDataReq", 6},
    };
    for (const Total& t : totals) {
        SCOPED_TRACE(t.name);
        const StructDes* desc = TypeManager::instance()->findType(t.structId);
        ASSERT_NE(nullptr, desc);
        EXPECT_EQ(t.name, desc->m_strName);
        // The value -1 means that the type has no parent, so the field count below covers all the
        // fields the record has.
        EXPECT_EQ(-1, desc->m_nParentId);
        EXPECT_EQ(t.fields, desc->m_vFields.size());
        for (const FieldDes& f : desc->m_vFields) {
            EXPECT_EQ(0, f.m_nFlags) << f.m_strName;
            EXPECT_FALSE(f.m_bLast) << f.m_strName;
        }
    }

    // Counts the fields of one descriptor by property: the data kind, the exact text of the broker
    // list, the number, and whether an int-to-bool map or a hook is present. A changed field shows
    // up as a shifted count even where the total stays the same.
    struct Profile {
        std::map<EQY_DATA_TYPE, int> kinds;
        std::map<std::string, int> brokers;
        // Doubles serve as map keys here because 1.0, 2.0 and 3.0 are held exactly, so equal
        // numbers fall on one entry.
        std::map<double, int> numbers;
        int intBoolMaps = 0, hooked = 0;
    };
    auto profile = [](int structId) {
        Profile p;
        // The descriptor is used without a null check because the loop over the totals has already
        // ended the test if 539 or 542 is not registered.
        for (const FieldDes& f : TypeManager::instance()->findType(structId)->m_vFields) {
            ++p.kinds[f.m_eType];
            ++p.brokers[f.m_strBrokers];
            ++p.numbers[f.m_dNumber];
            // A bool adds as 0 or 1, so this counts the fields whose map is not empty, however
            // many entries the map has.
            p.intBoolMaps += !f.m_mapIntBool.empty();
            p.hooked += !f.m_mapHooks.empty();
        }
        return p;
    };

    // The order: 7 ints, 14 enumerations, 9 doubles, one bool, 9 texts and 3
    // pointers; the usual broker list on 22 fields and the empty one on 15;
    // 14 int-to-bool maps; one hooked field; numbers 3.0 once, 2.0 twice.
    Profile order = profile(539);
    EXPECT_EQ((std::map<EQY_DATA_TYPE, int>{{DT_BOOL, 1}, {DT_INT, 7}, {DT_DOUBLE, 9}, {DT_STRING, 9}, {DT_ENUM, 14},
                                            {DT_OBJECT, 3}}),
              order.kinds);
    // Looking up a list that no field uses adds an entry of 0, so a missing list fails as a wrong
    // number. The five counts 22, 15, 2, 3 and 1 add up to 43, the order's field total, which
    // leaves no room for a sixth list.
    EXPECT_EQ(22, order.brokers[COMMON]);
    EXPECT_EQ(15, order.brokers[""]);
    EXPECT_EQ(2, order.brokers["0,1,2,3,4,5,6,7,8,12,13"]);
    EXPECT_EQ(3, order.brokers["0,1,2,3,5,6,7,8,9,10,12,13"]);
    EXPECT_EQ(1, order.brokers["1,2,3,4,5,6,7,8,12,13"]);
    // The three counts add up to 43 as well, so the order has no field with another number.
    EXPECT_EQ((std::map<double, int>{{1.0, 40}, {2.0, 2}, {3.0, 1}}), order.numbers);
    EXPECT_EQ(14, order.intBoolMaps);
    EXPECT_EQ(1, order.hooked);

    // The order detail: 7 ints, 9 enumerations, 9 doubles, 15 texts and 2
    // pointers; 14 int-to-bool maps; seven hooked fields; the empty broker
    // list on seven fields.
    Profile detail = profile(542);
    EXPECT_EQ((std::map<EQY_DATA_TYPE, int>{{DT_INT, 7}, {DT_DOUBLE, 9}, {DT_STRING, 15}, {DT_ENUM, 9}, {DT_OBJECT, 2}}),
              detail.kinds);
    EXPECT_EQ(14, detail.intBoolMaps);
    EXPECT_EQ(7, detail.hooked);
    EXPECT_EQ(7, detail.brokers[""]);
}

// ---------------------------------------------------------------------------
// Nested records, containers and documents

boost::shared_ptr<COrderInfo> makeOrder(const std::string& session, int request) {
    // Fills all three pointer fields, so that a round trip has a record to rebuild behind each.
    // The values differ from the defaults, such as 51 where the broker price type defaults to 50
    // and 3 where the minimum volume defaults to 1.
    boost::shared_ptr<COrderInfo> o(new COrderInfo);
    o->m_accountInfo = makeAccount(1, 0, "A", 2, "B", "");
    o->m_tag = COrderTagPtr(new COrderTag);
    o->m_tag->frontId = 1;
    o->m_tag->sessionId = 2;
    o->m_tag->orderRef = "ref";
    o->m_strExchangeId = "CFFEX";
    o->m_strInstrumentId = "IF2401";
    o->m_eBrokerPriceType = static_cast<EBrokerPriceType>(51);
    o->m_dPrice = 3500.2;
    o->m_nDirection = static_cast<EEntrustBS>(49);
    o->m_nOrderNum = 2;
    o->m_qyTag = makeTag(session, request);
    o->m_strErrorMsg = "已报";
    o->m_bIsComplement = true;
    o->m_iMinVolume = 3;
    return o;
}

boost::shared_ptr<CTaskDetail> makeTask() {
    boost::shared_ptr<CTaskDetail> t(new CTaskDetail);
    t->m_nTaskId = 12;
    t->m_eStatus = static_cast<ETaskStatus>(3);
    t->m_strMsg = "运行中";
    t->m_startTime = 93000;
    // The null in the middle lets the test check that the records around it keep their positions.
    t->m_vOpRecords = {makeOpRecord(1), CTaskOpRecordPtr(), makeOpRecord(2)};
    t->m_orders = {makeOrder("S", 1), makeOrder("S", 2)};
    t->m_nBusinessNum = 600;
    t->m_param = BSON("slices" << 4 << "name" << "twap");
    t->m_script = "return 1";
    t->m_qyTag = makeTag("S", 0);
    t->m_bServerRun = true;
    t->m_nGroupId = 3;
    t->m_eScriptRunType = static_cast<ESCRIPT_RUN_TYPE>(1);
    // Given in the order b, a on purpose: the map sorts them, so the written table must start with
    // a.
    t->m_strParamKeys = {{"b", "y"}, {"a", "x"}};
    return t;
}

// Every value of a record that a pointer, a container or a document holds.
void expectSameTask(const CTaskDetail& sent, const CTaskDetail& got) {
    ASSERT_EQ(sent.m_vOpRecords.size(), got.m_vOpRecords.size());
    for (std::size_t i = 0; i < sent.m_vOpRecords.size(); ++i) {
        SCOPED_TRACE(i);
        // A null operation record travels as the empty document and comes back as a default one.
        if (sent.m_vOpRecords[i]) {
            ASSERT_TRUE(got.m_vOpRecords[i]);
            EXPECT_TRUE(sent.m_vOpRecords[i]->isEqual(got.m_vOpRecords[i].get()));
        } else {
            record_checks::expectDefaultRecord(got.m_vOpRecords[i]);
        }
    }
    ASSERT_EQ(sent.m_orders.size(), got.m_orders.size());
    for (std::size_t i = 0; i < sent.m_orders.size(); ++i) {
        const COrderInfo& a = *sent.m_orders[i];
        const COrderInfo& b = *got.m_orders[i];
        EXPECT_EQ(a.getKey(), b.getKey());
        ASSERT_TRUE(b.m_accountInfo && b.m_tag && b.m_qyTag);
        EXPECT_TRUE(a.m_accountInfo->isEqual(b.m_accountInfo.get()));
        EXPECT_TRUE(a.m_tag->isEqual(b.m_tag.get()));
        EXPECT_TRUE(a.m_qyTag->isEqual(b.m_qyTag.get()));
        // With the three pointers exchanged for the sender's, isEqual judges only the order's
        // plain fields. The exchange is done on a copy, because the received record is const.
        COrderInfo shared(b);
        shared.m_accountInfo = a.m_accountInfo;
        shared.m_tag = a.m_tag;
        shared.m_qyTag = a.m_qyTag;
        EXPECT_TRUE(a.isEqual(&shared));
    }
    // Compares the raw bytes, so the order and the types of the elements must match as well as
    // their values.
    EXPECT_TRUE(sent.m_param.binaryEqual(got.m_param));
    EXPECT_EQ(sent.m_strParamKeys, got.m_strParamKeys);
    ASSERT_TRUE(got.m_qyTag);
    EXPECT_TRUE(sent.m_qyTag->isEqual(got.m_qyTag.get()));
    CTaskDetail rest(got);
    rest.m_vOpRecords = sent.m_vOpRecords;
    rest.m_orders = sent.m_orders;
    rest.m_qyTag = sent.m_qyTag;
    EXPECT_TRUE(sent.isEqual(&rest));
}

TEST_F(OrdersTest, TaskDetailsTravelWithTheirRecordsListsAndDocuments) {
    const boost::shared_ptr<CTaskDetail> task = makeTask();
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        const bson::bo document = compact ? encodeCompact(*task) : encodeNamed(*task);
        // The parameter table travels as key, value, key, value in key order.
        bson::BSONObj table = document.getObjectField(compact ? "15" : "m_strParamKeys");
        std::vector<std::string> items;
        // String() throws if an item is not text, so the loop also checks that the table holds
        // only strings.
        for (bson::BSONObjIterator it(table); it.more();) items.push_back(it.next().String());
        EXPECT_EQ((std::vector<std::string>{"a", "x", "b", "y"}), items);
        EXPECT_EQ(mongo::Object, document[compact ? "9" : "m_param"].type());

        IDataPtr back = parseBack(document);
        ASSERT_EQ(typeid(CTaskDetail), typeid(*back));
        expectSameTask(*task, dynamic_cast<const CTaskDetail&>(*back));
        EXPECT_EQ("12____3", back->getKey());

        // The list of task details brings each one back whole.
        boost::shared_ptr<CTaskDetailList> list(new CTaskDetailList);
        // The second task is a default one. It shows that each item is read into a record of its
        // own and takes over nothing from the full task before it.
        list->m_tasks = {task, CTaskDetailPtr(new CTaskDetail)};
        IDataPtr listBack = parseBack(compact ? encodeCompact(*list) : encodeNamed(*list));
        const CTaskDetailList& got = dynamic_cast<const CTaskDetailList&>(*listBack);
        ASSERT_EQ(2u, got.m_tasks.size());
        expectSameTask(*task, *got.m_tasks[0]);
        EXPECT_EQ("2147483647____0", got.m_tasks[1]->getKey());
    }
}

// Reading the task's containers: pointer slots take only Objects, the
// parameter table pairs items by position, the raw document takes an Object
// or an Array.
TEST_F(OrdersTest, TaskContainersReadAsTheirItemsSay) {
    // Operation records: an Object, an Int32 and an Object give a record, a
    // null slot and a record.
    {
        CTaskDetail t;
        // The list starts empty, so the Int32 leaves its new slot null. In the lists of IDataPtr
        // the same item would throw; here the read carries on and the third item is still taken.
        t.bsonValueFromObj(
            BSON("m_vOpRecords" << BSON_ARRAY(encodeNamed(*makeOpRecord(1)) << 5 << encodeNamed(*makeOpRecord(2)))));
        ASSERT_EQ(3u, t.m_vOpRecords.size());
        ASSERT_TRUE(t.m_vOpRecords[0] && t.m_vOpRecords[2]);
        EXPECT_FALSE(t.m_vOpRecords[1]);
        EXPECT_EQ(2, t.m_vOpRecords[2]->m_nOpId);
    }
    // Orders: a String and an Object read into three orders keep the first,
    // replace the second by a new record and drop the third.
    {
        CTaskDetail t;
        t.m_orders = {makeOrder("S", 1), makeOrder("S", 2), makeOrder("S", 3)};
        // Copies of the pointers keep the old records alive and comparable after the read, even
        // once the task has let go of one.
        const COrderInfoPtr first = t.m_orders[0], second = t.m_orders[1];
        // An item that is no document leaves its slot as it is. In this filled list that keeps the
        // first order, where a fresh slot would stay null. The list then takes the length of the
        // array, so the third order goes.
        t.bsonValueFromObj(BSON("m_orders" << BSON_ARRAY("x" << encodeNamed(*makeOrder("T", 9)))));
        ASSERT_EQ(2u, t.m_orders.size());
        EXPECT_EQ(first.get(), t.m_orders[0].get());
        EXPECT_NE(second.get(), t.m_orders[1].get());
        EXPECT_EQ("T____9", t.m_orders[1]->getKey());
        EXPECT_EQ("S____2", second->getKey());  // the old record is replaced, not updated
    }
    // The parameter table.
    struct MapCase {
        const char* label;
        bson::bo items;
        // Content of the table before and after the read; an empty first table stands for a new
        // record.
        std::map<std::string, std::string> before, after;
    };
    // Two rules meet here. Within one document the first value of a repeated key stays: a, x, a, y
    // gives x. Against entries that were there before, the document wins: old becomes new. The two
    // cases must be told apart, so simply inserting or simply overwriting while reading would
    // break one of them.
    const std::vector<MapCase> maps = {
        {"odd count drops the last key", BSON_ARRAY("a" << "x" << "b"), {}, {{"a", "x"}}},
        {"first pair of a key wins", BSON_ARRAY("a" << "x" << "a" << "y"), {}, {{"a", "x"}}},
        {"a key that is no String keeps the current (empty) key", BSON_ARRAY(1 << "x"), {}, {{"", "x"}}},
        {"a value that is no String is the empty text", BSON_ARRAY("a" << 5), {}, {{"a", ""}}},
        // Entries the document does not name stay; one it names takes its value.
        {"read into a filled table", BSON_ARRAY("a" << "new" << "b" << "v"), {{"a", "old"}, {"c", "kept"}},
         {{"a", "new"}, {"b", "v"}, {"c", "kept"}}},
    };
    for (const MapCase& c : maps) {
        SCOPED_TRACE(c.label);
        CTaskDetail t;
        t.m_strParamKeys = c.before;
        bson::bob b;
        b.appendArray("m_strParamKeys", c.items);
        t.bsonValueFromObj(b.obj());
        EXPECT_EQ(c.after, t.m_strParamKeys);
    }
    // The raw parameters: an Array becomes an Object of its items; a String
    // leaves them alone.
    {
        CTaskDetail t;
        // The array 7, 8 is held as the document {0: 7, 1: 8}. What is kept is the content without
        // the fact that it was an array, so writing it again gives an Object.
        t.bsonValueFromObj(BSON("m_param" << BSON_ARRAY(7 << 8)));
        EXPECT_TRUE(t.m_param.binaryEqual(BSON("0" << 7 << "1" << 8)));
        const bson::bo named = encodeNamed(t);
        EXPECT_EQ(mongo::Object, named["m_param"].type());
        EXPECT_EQ((std::vector<std::string>{"0", "1"}), elementNames(named.getObjectField("m_param")));
        t.bsonValueFromObj(BSON("m_param" << "text"));
        EXPECT_TRUE(t.m_param.binaryEqual(BSON("0" << 7 << "1" << 8)));
    }
}

// The task creation request holds its code parameters by value: reading
// merges into the elements already there, and a copy owns its elements while
// sharing the order tag.
TEST_F(OrdersTest, TaskRequestHoldsItsCodeParametersByValue) {
    boost::shared_ptr<CCreateTaskReq> req(new CCreateTaskReq);
    req->orderTag = makeTag("S", 8);
    req->m_stockParams.resize(2);
    req->m_stockParams[0].m_account = makeAccount(1, 0, "A", 2, "B", "");
    req->m_stockParams[0].m_stock.m_strMarket = "SH";
    req->m_stockParams[0].m_stock.m_strCode = "600000";
    // More than 32 bits can hold, so a number cut to an int on the way would not come back as
    // 5000000000.
    req->m_stockParams[0].m_nNum = 5000000000LL;
    req->m_stockParams[1].m_dFixPrice = 10.25;
    req->m_bIsRunOnServer = true;
    req->m_eStopLossType = static_cast<EQyStopLossType>(1);
    req->m_strMachineTag = "machine";
    req->m_3rdPartyTradeParam = "3rd";

    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        IDataPtr back = parseBack(compact ? encodeCompact(*req) : encodeNamed(*req));
        const CCreateTaskReq& got = dynamic_cast<const CCreateTaskReq&>(*back);
        ASSERT_EQ(2u, got.m_stockParams.size());
        EXPECT_EQ(req->m_stockParams[0].getKey(), got.m_stockParams[0].getKey());
        EXPECT_EQ(5000000000LL, got.m_stockParams[0].m_nNum);
        EXPECT_EQ(10.25, got.m_stockParams[1].m_dFixPrice);
        ASSERT_TRUE(got.orderTag);
        EXPECT_EQ("S____8", got.orderTag->getKey());
        CCreateTaskReq rest(got);
        rest.orderTag = req->orderTag;
        // The accounts inside the elements are pointers too and compare by identity. They are
        // replaced element by element, like the order tag above, before the whole request is
        // compared.
        for (std::size_t i = 0; i < 2; ++i) rest.m_stockParams[i].m_account = req->m_stockParams[i].m_account;
        EXPECT_TRUE(req->isEqual(&rest));
    }

    // With all fields, a default request writes each of its six fields.
    const bson::bo all = encodeCompact(CCreateTaskReq(), true);
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "0", "1", "2", "3", "4", "5"}), elementNames(all));
    // A null order tag appears as an empty document, so the field is present even when there is no
    // tag.
    EXPECT_TRUE(all.getObjectField("0").isEmpty());
    EXPECT_EQ(mongo::Array, all["1"].type());
    EXPECT_TRUE(all["1"].embeddedObject().isEmpty());
    EXPECT_EQ(mongo::Bool, all["2"].type());
    EXPECT_EQ(mongo::NumberInt, all["3"].type());
    EXPECT_EQ(mongo::String, all["4"].type());
    EXPECT_EQ("", all["5"].String());

    // An Object and an Int32 into an empty list: one element filled over the
    // defaults, one default element.
    {
        CCreateTaskReq r;
        // Each item makes an element, whatever its kind: the Int32 is not skipped but leaves a
        // default element in its place, so the positions still match the array.
        r.bsonValueFromObj(BSON("m_stockParams" << BSON_ARRAY(BSON("m_dFixPrice" << 9.5) << 3)));
        ASSERT_EQ(2u, r.m_stockParams.size());
        EXPECT_EQ(9.5, r.m_stockParams[0].m_dFixPrice);
        // Comparing with a default element that has only the price set shows that the read changed
        // no other field.
        CCodeOrderParam plain;
        plain.m_dFixPrice = 9.5;
        EXPECT_TRUE(plain.isEqual(&r.m_stockParams[0]));
        EXPECT_TRUE(CCodeOrderParam().isEqual(&r.m_stockParams[1]));
    }
    // A partial Object into three elements merges into the first; the others go.
    {
        // The copy of the request holds its own elements, so shrinking and changing them here
        // leaves req intact for the checks that follow.
        CCreateTaskReq r(*req);
        r.m_stockParams.resize(3);
        r.bsonValueFromObj(BSON("m_stockParams" << BSON_ARRAY(BSON("m_dFixPrice" << 9.5))));
        ASSERT_EQ(1u, r.m_stockParams.size());
        EXPECT_EQ(9.5, r.m_stockParams[0].m_dFixPrice);
        EXPECT_EQ(5000000000LL, r.m_stockParams[0].m_nNum);
        EXPECT_EQ("600000", r.m_stockParams[0].m_stock.m_strCode);
    }
    // A copy shares the tag, not the elements.
    IDataPtr copy = req->copy();
    CCreateTaskReq& c = dynamic_cast<CCreateTaskReq&>(*copy);
    EXPECT_EQ(req->orderTag.get(), c.orderTag.get());
    // The elements were copied by value, so this price changes in the copy alone and the request
    // keeps 10.25.
    c.m_stockParams[1].m_dFixPrice = 1.0;
    EXPECT_EQ(10.25, req->m_stockParams[1].m_dFixPrice);
    // A tag read from an Object replaces the shared one; the source keeps its own.
    c.bsonValueFromObj(BSON("orderTag" << encodeNamed(*makeTag("T", 1))));
    EXPECT_EQ("S____8", req->orderTag->getKey());
    EXPECT_EQ("T____1", c.orderTag->getKey());
}

// Copies share what pointers hold: a change made through the copy's account,
// tag or list item shows through the source; a new pointer in the copy does not.
TEST_F(OrdersTest, CopiesShareTheRecordsBehindTheirPointers) {
    {
        boost::shared_ptr<COrderDetail> d(new COrderDetail);
        d->m_accountInfo = makeAccount(1, 0, "A", 2, "B", "");
        d->m_qyTag = makeTag("S", 1);
        IDataPtr copy = d->copy();
        COrderDetail& c = dynamic_cast<COrderDetail&>(*copy);
        // The account is one object behind two records. Code that needs an independent account
        // must give the copy a new one, as is done a few lines below.
        c.m_accountInfo->m_strAccountID = "changed";
        EXPECT_EQ("changed", d->m_accountInfo->m_strAccountID);
        EXPECT_EQ(d->m_qyTag.get(), c.m_qyTag.get());
        c.m_accountInfo = makeAccount(2, 0, "X", 2, "Y", "");
        EXPECT_EQ("changed", d->m_accountInfo->m_strAccountID);
    }
    {
        IDataPtr e = errorLike<CCancelError>(makeAccount(1, 0, "A", 2, "B", ""), 1, 2, "R");
        IDataPtr copy = e->copy();
        dynamic_cast<CCancelError&>(*copy).m_accountInfo->m_strAccountID = "changed";
        EXPECT_EQ("changed", dynamic_cast<const CCancelError&>(*e).m_accountInfo->m_strAccountID);
        EXPECT_EQ(dynamic_cast<const CCancelError&>(*e).m_qyTag.get(),
                  dynamic_cast<const CCancelError&>(*copy).m_qyTag.get());
        // Still equal after the change, because both hold the same account and tag, and the other
        // fields were copied.
        EXPECT_TRUE(e->isEqual(copy.get()));
    }
    {
        boost::shared_ptr<CTaskDetail> t = makeTask();
        IDataPtr copy = t->copy();
        CTaskDetail& c = dynamic_cast<CTaskDetail&>(*copy);
        // Lists compare item by item, so a record equals its own copy; two
        // lists of distinct but equal records do not (pointers by identity).
        EXPECT_TRUE(t->isEqual(copy.get()));
        CTaskDetail rebuilt(*t);
        // Only one order is swapped for a copy with the same values, which is enough to make the
        // tasks unequal.
        rebuilt.m_orders[0] = COrderInfoPtr(new COrderInfo(*t->m_orders[0]));
        EXPECT_FALSE(t->isEqual(&rebuilt));
        c.m_vOpRecords[0]->m_strReason = "changed";
        EXPECT_EQ("changed", t->m_vOpRecords[0]->m_strReason);
        // The vector belongs to the copy although its items are shared. Adding an item therefore
        // leaves the source at three, the null slot counted.
        c.m_vOpRecords.push_back(makeOpRecord(3));
        EXPECT_EQ(3u, t->m_vOpRecords.size());
        // The table is held by value, so an entry added in the copy does not reach the source.
        c.m_strParamKeys["z"] = "own";
        EXPECT_EQ(0u, t->m_strParamKeys.count("z"));
    }
}

// ---------------------------------------------------------------------------
// Defaults as the compact encoding sees them, and values as the readers take
// them, where the records single them out.

struct CompactCase {
    const char* label;
    std::function<IDataPtr()> record;
    std::vector<std::string> written;  // field elements after the type element
};

// Wraps a setter into a maker that gives a new record of type C at each call. The setter is
// captured by value, so the maker can be stored in the table after the argument is gone. C has to
// be named by the caller, as it cannot be deduced from a lambda.
template <class C>
std::function<IDataPtr()> with(std::function<void(C&)> set) {
    return [set] {
        boost::shared_ptr<C> r(new C);
        set(*r);
        return IDataPtr(r);
    };
}

TEST_F(OrdersTest, CompactEncodingLeavesOutExactlyTheDefaults) {
    // Defaults differ from field to field, and these rows pin them. A doubtful one matters because
    // a value equal to the default is left out and reads back as the default. For doubles, a
    // distance of 5e-9 is within 1e-8 and counts as equal, so such a value comes back as 0.0.
    const std::vector<CompactCase> cases = {
        {"order: ordered volume 0 is no default", with<COrderInfo>([](COrderInfo& o) { o.m_nOrderNum = 0; }), {"12"}},
        {"order: traded volume 0 is", with<COrderInfo>([](COrderInfo& o) { o.m_nBusinessNum = 0; }), {}},
        {"order: cancel time 0.0 is no default", with<COrderInfo>([](COrderInfo& o) { o.m_dCancelTime = 0.0; }), {"15"}},
        {"order: completion time within 1e-8 of 0.0",
         with<COrderInfo>([](COrderInfo& o) { o.m_dCompleteTime = 5e-9; }), {}},
        {"order: over-frequency mode 1 and minimum volume 1", with<COrderInfo>([](COrderInfo& o) {
             // Both fields default to 1 and not to 0, so setting them to 1 writes nothing.
             o.m_eOverFreqOrderMode = static_cast<EQyOverFreqOrderMode>(1);
             o.m_iMinVolume = 1;
         }),
         {}},
        {"order: broker price type 49 is no default",
         with<COrderInfo>([](COrderInfo& o) { o.m_eBrokerPriceType = static_cast<EBrokerPriceType>(49); }), {"6"}},
        {"order: broker price type 50 is",
         with<COrderInfo>([](COrderInfo& o) { o.m_eBrokerPriceType = static_cast<EBrokerPriceType>(50); }), {}},
        {"order: open/close flag -1", with<COrderInfo>([](COrderInfo& o) {
             o.m_nOffsetFlag = static_cast<EOffset_Flag_Type>(-1);
         }),
         {}},
        {"detail: price type 49 is default, 50 is not", with<COrderDetail>([](COrderDetail& d) {
             // The order detail defaults to 49, the order to 50. The same value is thus left out
             // in one record and written in the other.
             d.m_nOrderPriceType = static_cast<EBrokerPriceType>(50);
         }),
         {"10"}},
        {"detail: traded amount within 1e-8 of 0.0",
         with<COrderDetail>([](COrderDetail& d) { d.m_dTradeAmount = 5e-9; }), {}},
        {"detail: traded price 0.0 is no default", with<COrderDetail>([](COrderDetail& d) { d.m_dTradedPrice = 0.0; }),
         {"29"}},
        {"detail: open/close flag 48 and order status -1", with<COrderDetail>([](COrderDetail& d) {
             // Neither value is the default: the flag defaults to -1 and the status to 255, as a
             // later row shows. Both are written, under the names 12 and 18.
             d.m_nOffsetFlag = static_cast<EOffset_Flag_Type>(48);
             d.m_nOrderStatus = static_cast<EEntrustStatus>(-1);
         }),
         {"12", "18"}},
        {"detail: open/close flag -1, status 255, position source 32", with<COrderDetail>([](COrderDetail& d) {
             d.m_nOffsetFlag = static_cast<EOffset_Flag_Type>(-1);
             d.m_nOrderStatus = static_cast<EEntrustStatus>(255);
             d.m_eCashgroupProp = static_cast<EQYCompactBrushSource>(32);
         }),
         {}},
        {"detail: position source 48", with<COrderDetail>([](COrderDetail& d) {
             d.m_eCashgroupProp = static_cast<EQYCompactBrushSource>(48);
         }),
         {"41"}},
        {"operation record: time 0 and operator 0", with<CTaskOpRecord>([](CTaskOpRecord& r) {
             // The time of an operation record defaults to 0, unlike the many ints that default to
             // 2147483647. The next row shows the reverse: here the largest int is written.
             r.m_nTimeTag = 0;
             r.m_eOperator = static_cast<ETaskFlowOperation>(0);
         }),
         {}},
        {"operation record: time 2147483647", with<CTaskOpRecord>([](CTaskOpRecord& r) { r.m_nTimeTag = IMAX; }),
         {"2"}},
        {"permission request: operation 0 and price 10.5", with<CCanOrderRequest>([](CCanOrderRequest& r) {
             r.m_eOperationType = static_cast<EOperationType>(0);
             r.m_dPrice = 10.5;
         }),
         {"2", "4"}},
        {"order error: error id 0", with<COrderError>([](COrderError& e) { e.ErrorID = 0; }), {"1"}},
        {"cancel error: request id 0", with<CCancelError>([](CCancelError& e) { e.RequestID = 0; }), {"6"}},
        {"notification: ints at 2147483647", with<CNotifyMsg>([](CNotifyMsg& n) {
             n.msgLevel = IMAX;
             n.msgTime = IMAX;
         }),
         {}},
        {"message: date time at the largest double", with<CMessage>([](CMessage& m) { m.m_dDateTime = DMAX; }), {}},
        {"data request: meta id -1, operation 0", with<COperateDataReq>([](COperateDataReq& r) {
             r.m_nMetaId = -1;
             r.m_op = static_cast<EQyDataOperation>(0);
         }),
         {}},
        {"task: group id 0, parameters empty", with<CTaskDetail>([](CTaskDetail& t) { t.m_nGroupId = 0; }), {}},
        {"task: a null operation slot is written", with<CTaskDetail>([](CTaskDetail& t) { t.m_vOpRecords.resize(1); }),
         {"6"}},
    };
    for (const CompactCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The expected names start with the type element, which is written for every record. The
        // vectors are compared in order, so the fields must also be written in field order.
        std::vector<std::string> expected = {TYPE_ELEMENT};
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        EXPECT_EQ(expected, elementNames(encodeCompact(*c.record())));
    }
}

// One row of the read test: an element goes into the given field of a default record, and the
// value is read back by field id. A double holds the expected value for all kinds, since it
// represents each int and both bools exactly.
struct ReadCase {
    const char* label;
    int structId;
    int fieldId;
    bson::bo document;  // one element under the member name
    double expected;    // read through getInt, getDouble or getBool by the field's kind
};

TEST_F(OrdersTest, FieldsTakeTheValuesTheirKindsGive) {
    // Numeric fields take Int32 as it is and cut a Double toward zero, so 255.7 gives 255. An
    // Int64 keeps its low 32 bits: 0x1FFFFFFFF gives -1 and 2^32 + 42 gives 42. A String gives 0
    // and not the default, so the status becomes 0 rather than 255. A bool field takes only a
    // Bool; Int32 1 reads as false.
    const std::vector<ReadCase> cases = {
        {"order status from String \"255\"", 542, 54219, BSON("m_nOrderStatus" << "255"), 0},
        {"order status from Int32 255", 542, 54219, BSON("m_nOrderStatus" << 255), 255},
        {"order status from Double 255.7", 542, 54219, BSON("m_nOrderStatus" << 255.7), 255},
        {"open/close flag from Int64 with all low bits set", 542, 54213,
         BSON("m_nOffsetFlag" << static_cast<long long>(0x1FFFFFFFFLL)), -1},
        {"open/close flag from Bool true", 542, 54213, BSON("m_nOffsetFlag" << true), 0},
        {"detail direction from Double 49.7", 542, 54212, BSON("m_nDirection" << 49.7), 49},
        {"detail direction from String", 542, 54212, BSON("m_nDirection" << "1"), 0},
        {"order completion flag from Int32 1", 539, 53924, BSON("m_bIsComplement" << 1), 0},
        {"order completion flag from Bool true", 539, 53924, BSON("m_bIsComplement" << true), 1},
        {"order time condition from Double 51.9", 539, 53941, BSON("m_iTimeCondition" << 51.9), 51},
        {"order broker price type 51 is stored", 539, 53907, BSON("m_eBrokerPriceType" << 51), 51},
        {"answer success from Int32 1", 509, 50901, BSON("success" << 1), 0},
        {"answer front id from Double 7.9", 509, 50902, BSON("FrontID" << 7.9), 7},
        {"permission hedge flag from Double 49.9", 558, 55804, BSON("m_nHedgeFlag" << 49.9), 49},
        {"permission price from Int32 10", 558, 55805, BSON("m_dPrice" << 10), 10.0},
        {"permission price from String", 558, 55805, BSON("m_dPrice" << "10"), 0.0},
        {"operator from Double 2.9", 540, 54002, BSON("m_eOperator" << 2.9), 2},
        {"operator from String", 540, 54002, BSON("m_eOperator" << "2"), 0},
        {"task status 3 is stored", 541, 54102, BSON("m_eStatus" << 3), 3},
        {"task run on server from Int32 1", 541, 54113, BSON("m_bServerRun" << 1), 0},
        {"stop-loss type from Double 1.7", 566, 56604, BSON("m_eStopLossType" << 1.7), 1},
        {"notification time from Double 93000.9", 549, 54902, BSON("msgTime" << 93000.9), 93000},
        {"notification time from Int64", 549, 54902, BSON("msgTime" << static_cast<long long>((1LL << 32) + 42)), 42},
        {"notification time from String", 549, 54902, BSON("msgTime" << "93000"), 0},
        {"message date time from Int32", 592, 59207, BSON("m_dDateTime" << 20240105), 20240105.0},
        {"data request meta id from String", 652, 65202, BSON("m_nMetaId" << "3"), 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        const StructDes* desc = TypeManager::instance()->findType(c.structId);
        ASSERT_NE(nullptr, desc);
        // A document with nothing but the type element gives a record with all fields at their
        // defaults, so the element read next is the only source of change.
        IDataPtr record = TypeManager::instance()->parse(BSON(TYPE_ELEMENT << c.structId));
        ASSERT_TRUE(record);
        record->bsonValueFromObj(c.document);
        // The kind comes from the descriptor and not from the row, so a field registered under
        // another kind would be read through another getter. Ints and enumerations share the last
        // branch.
        switch (fieldDes(c.structId, c.fieldId).m_eType) {
            case DT_BOOL:
                EXPECT_EQ(c.expected != 0, record->getBool(c.fieldId));
                break;
            case DT_DOUBLE:
                EXPECT_EQ(c.expected, record->getDouble(c.fieldId));
                break;
            default:
                EXPECT_EQ(static_cast<int>(c.expected), record->getInt(c.fieldId));
        }
    }
    // Texts and pointers stay as they were for an element of another kind.
    COrderInfo order;
    order.m_strErrorMsg = "kept";
    // Three elements of the wrong kind in one document. Unlike the numbers above, which fall to 0,
    // a text keeps its old value and a null pointer stays null.
    order.bsonValueFromObj(BSON("m_strErrorMsg" << 5 << "m_tag" << "x" << "m_qyTag" << 1));
    EXPECT_EQ("kept", order.m_strErrorMsg);
    EXPECT_FALSE(order.m_tag);
    EXPECT_FALSE(order.m_qyTag);
}

// A record pointer read from an Object is a new record: whoever shared the
// old one keeps it unchanged.
TEST_F(OrdersTest, PointerFieldsAreReplacedNotUpdated) {
    const CAccountInfoPtr old = makeAccount(1, 0, "A", 2, "B", "");
    const COrderTagPtr oldTag(new COrderTag);
    oldTag->orderRef = "old";
    boost::shared_ptr<COrderInfo> order(new COrderInfo);
    order->m_accountInfo = old;
    order->m_tag = oldTag;
    // The copy shares the old account and the old tag. It is the witness that the read below gives
    // new records to the order alone.
    IDataPtr other = order->copy();
    COrderTag fresh;
    fresh.orderRef = "new";
    // Both pointers already hold records, so this is the case where a reader could write into
    // them. It must not, because the change would then show through every other holder.
    order->bsonValueFromObj(BSON("m_accountInfo" << encodeNamed(*makeAccount(5, 0, "X", 1, "Y", "z")) << "m_tag"
                                                 << encodeNamed(fresh)));
    EXPECT_NE(old.get(), order->m_accountInfo.get());
    EXPECT_EQ("B", old->m_strAccountID);
    EXPECT_EQ("Y", order->m_accountInfo->m_strAccountID);
    EXPECT_EQ("old", dynamic_cast<const COrderInfo&>(*other).m_tag->orderRef);
    EXPECT_EQ("new", order->m_tag->orderRef);

    // Equal accounts held as distinct objects make the records unequal.
    boost::shared_ptr<COrderError> a(new COrderError), b(new COrderError);
    a->m_accountInfo = makeAccount(1, 0, "A", 2, "B", "");
    b->m_accountInfo = makeAccount(1, 0, "A", 2, "B", "");
    EXPECT_FALSE(a->isEqual(b.get()));
    // With one shared account the errors are equal again, which shows that the pointer was the
    // only difference and not some other field.
    b->m_accountInfo = a->m_accountInfo;
    EXPECT_TRUE(a->isEqual(b.get()));
}

}  // namespace
}  // namespace qbservice
