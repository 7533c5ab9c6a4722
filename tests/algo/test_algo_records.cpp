// The algorithmic order module's records: registration of its own, keys with
// the module's separator, defaults and the compact encoding, the readers of
// the report's status and cancel flag, and the descriptors' display values.
// Neither the main nor the mobile module is registered here.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <limits>

#include "algo_module.h"
#include "module_checks.h"
#include "record_checks.h"

namespace qbservice {
namespace {

using record_checks::KeyCase;

// An unset price or double quantity holds the largest double, and an unset integer field the
// largest int. Zero is therefore a real value that the compact form has to write, and the tests
// below compare with these two constants exactly, without a tolerance.
const double kLargest = std::numeric_limits<double>::max();
const int kIntMax = std::numeric_limits<int>::max();

// Runs first in this file, so also when the whole binary runs in one process.
TEST(AlgoBeforeRegistration, DescriptorsAreEmptyUntilTheModuleRegisters) {
    // The records are built before this file has called regist_QYAlgoStructs, so the test has to
    // stay above the ones that use the registering fixture. The pointers go in the order of their
    // type ids, 20301, 20302 and 20303, with the first id passed after them.
    const CSingleOrder order;
    const CSingleOrderReport report;
    const CSubOrderReports sub;
    module_checks::expectUnregistered({&order, &report, &sub}, 20301);
}

using Algo = module_checks::Registered<&regist_QYAlgoStructs>;

TEST_F(Algo, RegistersItsThreeTypesOnceWithoutTheOtherModules) {
    std::size_t count = 0;
    // The call reports the table's length through count. The assertion on it stops the test before
    // table[2] is read, should the table ever be shorter than three entries.
    const RecordBuilder* table = regist_QYAlgoStructsTable(&count);
    ASSERT_EQ(3u, count);
    EXPECT_EQ(20301, table[0].structId);
    EXPECT_EQ(20303, table[2].structId);


    module_checks::expectRegisteredOnce(&regist_QYAlgoStructs, table, count);

    // Neither the main module nor the mobile one came with it.
    EXPECT_EQ(nullptr, TypeManager::instance()->findType(504));
    EXPECT_EQ(nullptr, TypeManager::instance()->findType(1601));
}

TEST_F(Algo, EveryRecordRoundTripsThroughBothEncodings) {
    std::size_t count = 0;
    // The records come from the module's own table and not from a list written here, so a type
    // added to that table reaches this check without an edit.
    const RecordBuilder* table = regist_QYAlgoStructsTable(&count);
    module_checks::expectModuleRecords(table, count);
}

// ---------------------------------------------------------------------------
// Keys.

CSingleOrderPtr order(const std::string& sender, const std::string& margin, const std::string& strategy) {
    CSingleOrderPtr o = boost::make_shared<CSingleOrder>();
    o->m_strSenderCompID = sender;
    o->m_strMarginTradeType = margin;
    o->m_strStrategyName = strategy;
    // The client order id gets a telling text so that a key which wrongly included it would differ
    // from the expected strings below.
    o->m_strClOrdID = "not a key part";
    return o;
}

// One template serves both report classes because they share these three member names. The order
// id goes into two members, so a key that took either of them would show up in the comparison with
// the bare sender id.
template <class Report>
boost::shared_ptr<Report> report(const std::string& sender, const std::string& orderId) {
    boost::shared_ptr<Report> r = boost::make_shared<Report>();
    r->m_strSenderCompID = sender;
    r->m_strOrderID = orderId;
    r->m_strClOrdID = orderId;
    return r;
}

TEST_F(Algo, KeysJoinSenderMarginFlagAndStrategyWithTheModulesSeparator) {
    // A case gives a filled record, the static genKey call with the same parts, and the text
    // expected from them. Empty parts still get their separators: three empty parts leave two runs
    // of four underscores, eight in all. Parts are not escaped, so "a____b", "" and "c" give
    // "a____b________c", and the key alone does not tell where one part ends.
    record_checks::expectKeys({
        {"three parts", [] { return order("S1", "M", "TWAP"); },
         [] { return CSingleOrder::genKey("S1", "M", "TWAP"); }, "S1____M____TWAP"},
        {"three empty parts", [] { return boost::make_shared<CSingleOrder>(); },
         [] { return CSingleOrder::genKey("", "", ""); }, "________"},
        {"a separator inside a part stays", [] { return order("a____b", "", "c"); },
         [] { return CSingleOrder::genKey("a____b", "", "c"); }, "a____b________c"},
        {"a single order report: the sender id alone", [] { return report<CSingleOrderReport>("S1", "O1"); },
         [] { return CSingleOrderReport::genKey("S1"); }, "S1"},
        {"a sub-order report: the sender id alone", [] { return report<CSubOrderReports>("S2", "O2"); },
         [] { return CSubOrderReports::genKey("S2"); }, "S2"},
        {"an empty sender id", [] { return report<CSubOrderReports>("", "O3"); },
         [] { return CSubOrderReports::genKey(""); }, ""},
        {"a report key keeps a separator unchanged", [] { return report<CSingleOrderReport>("x____y", "O4"); },
         [] { return CSingleOrderReport::genKey("x____y"); }, "x____y"},
    });
    // Reports of one sender share their key whatever their order ids.
    EXPECT_EQ(report<CSingleOrderReport>("S1", "O1")->getKey(), report<CSingleOrderReport>("S1", "O9")->getKey());
    // The order is filled in, so the empty text shows that toLogStream writes nothing for this
    // type, not that there was nothing to write.
    std::ostringstream log;
    order("S1", "M", "TWAP")->toLogStream(log);
    EXPECT_EQ("", log.str());
}

// ---------------------------------------------------------------------------
// Defaults, encodings and readers.

TEST_F(Algo, DefaultsAndTheCompactForm) {
    const CSingleOrder o;
    EXPECT_EQ(kIntMax, o.m_nOrderQty);
    EXPECT_EQ(kIntMax, o.m_nTImeInForce);
    EXPECT_EQ(kLargest, o.m_dPrice);
    EXPECT_EQ("", o.m_strBegin);

    const CSingleOrderReport r;
    EXPECT_EQ(0, static_cast<int>(r.m_eTaskStatus));
    EXPECT_FALSE(r.m_bCancelSingleOrder);
    EXPECT_EQ(kIntMax, r.m_nLeavesQty);
    EXPECT_EQ(kLargest, r.m_dLeavesQty);

    // A zero quantity and a zero price differ from the defaults.
    CSingleOrder zero;
    // The compact form leaves out fields that equal their default and names the rest by zero-based
    // ordinal. Here "14" is the order quantity and "16" the price, and both appear although their
    // values are zero. Were zero treated as unset, the list would hold the type element alone.
    zero.m_nOrderQty = 0;
    zero.m_dPrice = 0.0;
    const bson::bo compact = encodeCompact(zero);
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "14", "16"}), elementNames(compact));
    EXPECT_EQ(mongo::NumberInt, compact["14"].type());
    EXPECT_EQ(mongo::NumberDouble, compact["16"].type());

    // All fields requested: 23, 31 and 26 elements after the type element.
    EXPECT_EQ(24, encodeCompact(o, true).nFields());
    EXPECT_EQ(32, encodeCompact(r, true).nFields());
    EXPECT_EQ(27, encodeCompact(CSubOrderReports(), true).nFields());
}

TEST_F(Algo, TheLeavesQuantityAndTheDealAmountAreSeparateFields) {
    // The two names differ in one letter, so the test sets one member at a time and checks that
    // the other keeps its default. The compact form then holds ordinal "24" for the integer and
    // "25" for the double, which would expose swapped or merged descriptors.
    CSingleOrderReport r;
    r.m_nLeavesQty = 5;
    EXPECT_EQ(kLargest, r.m_dLeavesQty);
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "24"}), elementNames(encodeCompact(r)));
    CSingleOrderReport s;
    s.m_dLeavesQty = 12.5;
    EXPECT_EQ(kIntMax, s.m_nLeavesQty);
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "25"}), elementNames(encodeCompact(s)));
}

TEST_F(Algo, OneMemberTakesADifferentOrdinalInEachReport) {
    struct Case {
        const char* member;
        int report;
        int sub;
    };
    // The distance between the two ordinals grows along the record: 0 for m_strBegin, 1 for
    // m_dAvgPx (5 against 4), 2 for m_nTImeInForce (21 against 19) and 3 for m_strSecondaryClOrdID
    // (28 against 25). A compact element name therefore means nothing until the type id is known.
    for (const Case& c : {Case{"m_dAvgPx", 5, 4}, Case{"m_strSecondaryClOrdID", 28, 25},
                          Case{"m_nTImeInForce", 21, 19}, Case{"m_strBegin", 0, 0}}) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(c.report, CSingleOrderReport::s_desc.positionOfName(c.member));
        EXPECT_EQ(c.sub, CSubOrderReports::s_desc.positionOfName(c.member));
    }
    // The sub-order report has none of these; its field ids end at 2030326.
    for (const char* member : {"m_strAccountID", "m_strLastMkt", "m_strText", "m_dLeavesQty", "m_eTaskStatus",
                               "m_bCancelSingleOrder"}) {
        EXPECT_EQ(-1, CSubOrderReports::s_desc.positionOfName(member)) << member;
        EXPECT_NE(-1, CSingleOrderReport::s_desc.positionOfName(member)) << member;
    }
    // A field id is the type id times 100, plus the ordinal, plus one. The last sub-order field
    // has ordinal 25, so 20303 * 100 + 25 + 1 gives 2030326. In the same way the parent status,
    // written as "29" in the compact form, has the id 2030230. Inserting a field in the middle
    // would shift the ids and compact names after it.
    EXPECT_EQ(2030326, CSubOrderReports::s_desc.m_vFields.back().m_nFieldId);
    EXPECT_EQ(2030316, CSubOrderReports::ITEM_m_strOrigClOrdID);
    EXPECT_EQ(2030119, CSingleOrder::ITEM_m_nTImeInForce);
    EXPECT_EQ(2030230, CSingleOrderReport::ITEM_m_eTaskStatus);
}

TEST_F(Algo, TheTimeInForceKeepsItsCapitalI) {
    CSingleOrder o;
    o.m_nTImeInForce = 3;
    const bson::bo named = encodeNamed(o);
    EXPECT_EQ(3, named["m_nTImeInForce"].Int());
    // A lookup of a name the document lacks returns the end-of-object element, so eoo() being true
    // proves that the usual spelling was not written as well.
    EXPECT_TRUE(named["m_nTimeInForce"].eoo());
    // An unknown name does not make parsing fail. The record is still created and the member keeps
    // its default instead of taking the 4.
    auto back = record_checks::parsedAs<CSingleOrder>(BSON(TYPE_ELEMENT << 20301 << "m_nTimeInForce" << 4));
    ASSERT_TRUE(back);
    EXPECT_EQ(kIntMax, back->m_nTImeInForce) << "the other spelling names no field";
}

TEST_F(Algo, FieldsReadByTheirKindsRules) {
    // Parsed records arrive as IDataPtr, and these casts recover the class that the type id in the
    // document selected: 20301 for single, 20302 for rep. The results are dereferenced without a
    // check, so a case has to use the helper that matches its type id.
    auto single = [](const IDataPtr& r) { return boost::dynamic_pointer_cast<CSingleOrder>(r); };
    auto rep = [](const IDataPtr& r) { return boost::dynamic_pointer_cast<CSingleOrderReport>(r); };
    // An element of the wrong type acts differently by kind. Numbers and the status become 0 and
    // the flag becomes false, so a price given a text ends as 0.0 and not as its large default,
    // while a text member ignores the element. Documents may name a field by member name or by
    // ordinal, as "m_dPrice" and "16" both reach the price.
    record_checks::expectReads({
        {"an order quantity of Double 12.9 reads 12", BSON(TYPE_ELEMENT << 20301 << "m_nOrderQty" << 12.9),
         [&](const IDataPtr& r) { EXPECT_EQ(12, single(r)->m_nOrderQty); }},
        {"a symbol given an Int32 keeps its value", BSON(TYPE_ELEMENT << 20301 << "m_strSymbol" << 600000),
         [&](const IDataPtr& r) { EXPECT_EQ("", single(r)->m_strSymbol); }},
        {"a price given a text is 0", BSON(TYPE_ELEMENT << 20301 << "m_dPrice" << "10.5"),
         [&](const IDataPtr& r) { EXPECT_EQ(0.0, single(r)->m_dPrice); }},
        {"a price from an Int64", BSON(TYPE_ELEMENT << 20301 << "16" << 7LL),
         [&](const IDataPtr& r) { EXPECT_EQ(7.0, single(r)->m_dPrice); }},
        {"the cancel flag from an Int32 1 stays false", BSON(TYPE_ELEMENT << 20302 << "m_bCancelSingleOrder" << 1),
         [&](const IDataPtr& r) { EXPECT_FALSE(rep(r)->m_bCancelSingleOrder); }},
        {"the cancel flag from a Bool true", BSON(TYPE_ELEMENT << 20302 << "30" << true),
         [&](const IDataPtr& r) { EXPECT_TRUE(rep(r)->m_bCancelSingleOrder); }},
        {"the parent status from a Double 2.9 reads 2", BSON(TYPE_ELEMENT << 20302 << "m_eTaskStatus" << 2.9),
         [&](const IDataPtr& r) { EXPECT_EQ(2, static_cast<int>(rep(r)->m_eTaskStatus)); }},
        {"the parent status from a text is 0", BSON(TYPE_ELEMENT << 20302 << "29" << "3"),
         [&](const IDataPtr& r) { EXPECT_EQ(0, static_cast<int>(rep(r)->m_eTaskStatus)); }},
    });
}

TEST_F(Algo, TheParentStatusAndTheCancelFlagInTheCompactForm) {
    CSingleOrderReport r;
    // Zero is the status's default, so assigning it explicitly leaves no trace in the compact form
    // and a reader cannot tell it from a status never set.
    r.m_eTaskStatus = static_cast<ETaskFlowOperation>(0);
    EXPECT_EQ(std::vector<std::string>{TYPE_ELEMENT}, elementNames(encodeCompact(r)));
    r.m_eTaskStatus = static_cast<ETaskFlowOperation>(3);
    bson::bo compact = encodeCompact(r);
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "29"}), elementNames(compact));
    EXPECT_EQ(mongo::NumberInt, compact["29"].type());
    EXPECT_EQ(3, compact["29"].Int());

    CSingleOrderReport cancelled;
    cancelled.m_bCancelSingleOrder = true;
    compact = encodeCompact(cancelled);
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "30"}), elementNames(compact));
    // The flag has to travel as a Bool, since the reader above turns an Int32 1 into false.
    EXPECT_EQ(mongo::Bool, compact["30"].type());
    EXPECT_EQ(mongo::Bool, encodeNamed(cancelled)["m_bCancelSingleOrder"].type());
}

TEST_F(Algo, PricesCompareWithinOneHundredMillionth) {
    struct Case {
        double a, b;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The bound itself is excluded: a difference of 5e-9 is equal, 1e-8 is not. The boundary case
    // starts from 0.0 because there the difference is exactly the literal, whereas adding 1e-8 to
    // 10.0 would round. NaN equals nothing, itself included, and two unset prices are equal
    // because their difference is 0.
    for (const Case& c : {Case{10.0, 10.0 + 5e-9, true}, Case{0.0, 1e-8, false}, Case{0.0, 2e-8, false},
                          Case{nan, nan, false}, Case{nan, 1.0, false}, Case{kLargest, kLargest, true}}) {
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        CSingleOrder a, b;
        a.m_dPrice = c.a;
        b.m_dPrice = c.b;
        EXPECT_EQ(c.equal, a == b);
    }
}

// ---------------------------------------------------------------------------
// Descriptors.

TEST_F(Algo, EveryFieldCarriesTheModulesDisplayValues) {
    for (int id : {20301, 20302, 20303}) {
        // The result of findType is dereferenced directly, which relies on the fixture having
        // registered the module. For an id that is not registered the lookup gives null, as the
        // test of ids 504 and 1601 shows.
        for (const FieldDes& f : TypeManager::instance()->findType(id)->m_vFields) {
            SCOPED_TRACE(f.m_strName);
            EXPECT_EQ(2.0, f.m_dNumber);
            EXPECT_EQ(0, f.m_nFlags);
            EXPECT_EQ(-1, f.m_nPointeeId);
            EXPECT_EQ("", f.m_strBrokers);
            EXPECT_TRUE(f.m_mapIntBool.empty());
            EXPECT_TRUE(f.m_mapHooks.empty());
            EXPECT_FALSE(f.m_bLast);
            EXPECT_FALSE(f.m_strDesc.empty()) << "every field is described";
        }
    }
}

}  // namespace
}  // namespace qbservice
