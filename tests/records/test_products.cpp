// Records of the products group: products with their workflows, stop-loss
// settings, net values and statistics, portfolios and their increments,
// product information, categories, category rules and product groups.
// Defaults, compact forms of default records and plain round trips are the
// descriptor-driven suite's; this file holds what the records say in prose.

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "record_checks.h"
#include "records/accounts/accounts_records.h"
#include "records/products/products_records.h"
#include "records/securities/securities_records.h"

namespace qbservice {
namespace {

using namespace record_checks;

// The enumerations are written and read as ints, and tests below cast plain ints into them, so a
// changed underlying type stops the build here. The #E part puts the enumeration's name into the
// message, which tells the five assertions apart.
#define PRODUCTS_INT_ENUM(E) static_assert(std::is_same<std::underlying_type<E>::type, int>::value, #E " must be int")
PRODUCTS_INT_ENUM(EQyWorkFlowNodeRule);
PRODUCTS_INT_ENUM(EWorkFlowType);
PRODUCTS_INT_ENUM(EQyCategorySysType);
PRODUCTS_INT_ENUM(EQyCategoryTradeType);
PRODUCTS_INT_ENUM(EQYRcCategoryID);
#undef PRODUCTS_INT_ENUM

// These checks run at compile time: a member that changes its container or pointer type breaks the
// build before a test can fail in a less obvious way. The empty message is enough because the
// compiler prints the failing line with the member's name.
static_assert(std::is_same<decltype(CProduct::m_grades), std::vector<CGradePtr>>::value, "");
static_assert(std::is_same<decltype(CProduct::m_workFlows), std::vector<CProductWorkFlowPtr>>::value, "");
static_assert(std::is_same<decltype(CProduct::m_primaryPermission), std::map<std::string, int>>::value, "");
static_assert(std::is_same<decltype(CProductWorkFlow::m_nodes), std::vector<CProductWorkFlowNodePtr>>::value, "");
static_assert(std::is_same<decltype(CProductWorkFlowNode::m_usersOnline), std::map<std::string, bool>>::value, "");
static_assert(std::is_same<decltype(CStopLossSetting::product), CProductPtr>::value, "");
static_assert(std::is_same<decltype(CStopLossSetting::param), bson::bo>::value, "");
// Despite its prefix this member is a double, not a bool. The read cases below rely on that: an
// Int32 3 comes back as 3.0, not as true or false.
static_assert(std::is_same<decltype(ProductStaticsData::m_bNetValue), double>::value, "");
// Deals are held through the base pointer, so one portfolio can mix record types. Users of an
// entry have to cast it with dynamic_pointer_cast and check the result.
static_assert(std::is_same<decltype(CPortfolio::m_deals), std::map<std::string, IDataPtr>>::value, "");
static_assert(std::is_same<decltype(CPortfolioIncrementDeal::m_deals), std::vector<IDataPtr>>::value, "");
static_assert(std::is_same<decltype(CGroupCategorySubInfo::m_nId), EQYRcCategoryID>::value, "");
static_assert(std::is_same<CGroupCategorySubInfoPtr, boost::shared_ptr<CGroupCategorySubInfo>>::value, "");

const char* const COMMON = "0,1,2,3,4,5,6,7,8,9,10,12,13";
// The broker list is compared as whole text, so the order of the numbers and the commas count.
// This one equals COMMON without its leading 0; both go from 10 to 12.
const char* const NO_ZERO = "1,2,3,4,5,6,7,8,9,10,12,13";
const char* const TO_TEN = "0,1,2,3,4,5,6,7,8,9,10";
// Four underscores join the id and the date in a key: id 3 and date 20240105 give 3____20240105.
// It is a std::string so that a literal + S builds a string; two bare literals could not be added.
const std::string S = "____";
// The largest int is the default id of several records here, so a record whose id was never set
// has the key 2147483647, or that number with the separator and an empty date.
const int IMAX = std::numeric_limits<int>::max();

class ProductsTest : public ::testing::Test {
protected:
    // Registration must come first because the tests look up types by number and parse documents
    // into records by their type element. It runs again before each test, so repeated calls in one
    // process must also return 0. A failed ASSERT here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

// Only the account id varies, so tests tell accounts apart by m_strAccountID. Each call returns a
// new record, which lets pointer comparisons show whether a record was shared or created anew.
CAccountInfoPtr makeAccount(const std::string& id) {
    CAccountInfoPtr account(new CAccountInfo);
    account->m_nBrokerType = 1;
    account->m_nPlatformID = 3;
    account->m_strBrokerID = "6666";
    account->m_nAccountType = 1;
    account->m_strAccountID = id;
    return account;
}

// m_dGains is left unset on purpose of the round trip below, which expects it to come back as the
// largest double. The doubles set here, 0.5 and 4.5, are exact in binary, so they can be compared
// with EXPECT_EQ.
CGradePtr makeGrade(int id, const std::string& grade) {
    CGradePtr g(new CGrade);
    g->m_nId = id;
    g->m_strFundName = "基金" + grade;
    g->m_nProductId = 7;
    g->m_dScale = 0.5;
    g->m_strGrade = grade;
    g->m_dAnnualYield = 4.5;
    return g;
}

// The list keeps the order given here, user before admin, while the map sorts by name. For bob the
// list reads bob, admin and the map admin, bob, so a round trip checks both kinds of order.
CProductWorkFlowNodePtr makeNode(int id, const std::string& user) {
    CProductWorkFlowNodePtr n(new CProductWorkFlowNode);
    n->m_nId = id;
    n->m_strName = "节点" + std::to_string(id);
    n->m_users = {user, "admin"};
    n->m_eRule = EQyWorkFlowNodeRule(2);
    n->m_nLevel = id;
    n->m_usersOnline = {{user, true}, {"admin", false}};
    return n;
}

// Parent flow 0 and the false adviser flag differ from the defaults -1 and true, so the compact
// form has to carry them. The account id is W plus the flow id: flow 10 holds account W10.
CProductWorkFlowPtr makeWorkFlow(int id) {
    CProductWorkFlowPtr w(new CProductWorkFlow);
    w->m_nId = id;
    w->m_strFlowName = "流程" + std::to_string(id);
    w->m_nProductId = 7;
    w->m_nodes = {makeNode(1, "alice"), makeNode(2, "bob")};
    w->m_accounts = {makeAccount("W" + std::to_string(id))};
    w->m_nParentFlowId = 0;
    w->m_eWorkFlowType = EWorkFlowType(1);
    w->m_bAdvisorCancelOrder = false;
    return w;
}

// Builds a product with nested records three levels deep: product, workflow, node. Pass-risk false
// and limit 5 differ from the defaults true and 0, so losing either on the way shows. The id is
// the whole key, so makeProduct(-5) has the key -5.
CProductPtr makeProduct(int id) {
    CProductPtr p(new CProduct);
    p->m_nId = id;
    p->m_strName = "产品" + std::to_string(id);
    p->m_accounts = {makeAccount("T1"), makeAccount("T2")};
    p->m_grades = {makeGrade(1, "A"), makeGrade(2, "B")};
    p->m_workFlows = {makeWorkFlow(10)};
    p->m_closers = {"c1"};
    p->m_observors = {"o1", "o2"};
    p->m_riskControllers = {"r1"};
    p->m_withCapitals = {"w1"};
    p->m_admins = {"a1", "a2", "a3"};
    p->m_trustAccounts = {makeAccount("C1")};
    // broker-b is listed first, but std::map sorts its keys, so the encoded form must start with
    // broker-a. The round-trip test checks that.
    p->m_primaryPermission = {{"broker-b", 2}, {"broker-a", 1}};
    p->m_institutionPermission = {{"inst", 7}};
    p->m_bPassRisk = false;
    p->m_nPortfolioLimit = 5;
    p->m_dStockCommandTaskInterval = 1.5;
    return p;
}

// ---------------------------------------------------------------------------
// The product's kinds add up to 43; 28 of its fields leave out broker type 0.
TEST_F(ProductsTest, ProductFieldsAddUpByKindAndBrokerList) {
    // One pass over the descriptor counts fields by kind and gathers the side counts. The kinds
    // checked below are 7 + 9 + 3 + 13 + 5 + 4 + 2 = 43, so a new product field needs its kind's
    // number raised here and the total raised in the metadata test.
    std::map<EQY_DATA_TYPE, int> kinds;
    int withoutZero = 0, displayThree = 0, recordVectors = 0;
    for (const FieldDes& f : TypeManager::instance()->findType(564)->m_vFields) {
        ++kinds[f.m_eType];
        if (f.m_strBrokers == NO_ZERO) ++withoutZero;
        if (f.m_dNumber == 3.0) ++displayThree;
        if (f.m_eType == DT_VECTOR_OBJECT) {
            ++recordVectors;
            // A vector of records has no pointee type in its descriptor: the id stays -1, although
            // the member's C++ type names the record.
            EXPECT_EQ(-1, f.m_nPointeeId) << f.m_strName;
        }
    }
    EXPECT_EQ(7, kinds[DT_INT]);
    EXPECT_EQ(9, kinds[DT_DOUBLE]);
    EXPECT_EQ(3, kinds[DT_BOOL]);
    EXPECT_EQ(13, kinds[DT_STRING]);
    EXPECT_EQ(5, kinds[DT_VECTOR_STRING]);
    EXPECT_EQ(4, kinds[DT_VECTOR_OBJECT]);
    EXPECT_EQ(2, kinds[DT_OBJECT]);
    // This catches a kind not listed above, which would make the size 8. Reading kinds[...]
    // inserts a missing kind with count 0, so a kind that is absent fails its own line and not
    // this one.
    EXPECT_EQ(7u, kinds.size());
    EXPECT_EQ(28, withoutZero);
    EXPECT_EQ(4, displayThree);
    EXPECT_EQ(4, recordVectors);
    // The two command-task intervals describe themselves, not the field before them.
    for (int fieldId : {56422, 56425}) {
        const FieldDes& f = fieldDes(564, fieldId);
        EXPECT_FALSE(f.m_strDesc.empty()) << f.m_strName;
        // Compares each interval with the field numbered one lower, 56421 and 56424, so a
        // description repeated from the neighbour fails even though it is not empty.
        EXPECT_NE(fieldDes(564, fieldId - 1).m_strDesc, f.m_strDesc) << f.m_strName;
    }
}

// ---------------------------------------------------------------------------
template <class C>
IDataPtr withIdAndDate(int id, const std::string& date) {
    // Works for any record type with m_nId, m_strDate and m_nProductID. The product id 9 is set so
    // that the key cases show it stays out of the key: id 4 and 20240105 give 4____20240105, with
    // no 9 in it.
    boost::shared_ptr<C> r(new C);
    r->m_nId = id;
    r->m_strDate = date;
    r->m_nProductID = 9;
    return r;
}

// Covers three shapes of key: a plain int id, an id with a date, and an enumeration written as its
// int. Negative ids keep their sign.
TEST_F(ProductsTest, KeysAreTheIdOrTheIdAndTheDate) {
    // Each case holds a label, a lambda that makes the record, a lambda that calls the static
    // genKey with the same values, and the expected text. Extra fields such as containers,
    // m_nTypes or m_strTimeZone are filled in to show that they do not change the key. A default
    // portfolio's key ends in the separator because its date is empty, while a default category
    // rule starts at 1, not at the largest int.
    const std::vector<KeyCase> cases = {
        {"product, default", [] { return IDataPtr(new CProduct); }, [] { return CProduct::genKey(IMAX); }, "2147483647"},
        {"product -5 with containers", [] { CProductPtr p = makeProduct(-5); return IDataPtr(p); },
         [] { return CProduct::genKey(-5); }, "-5"},
        {"net value 123",
         [] { auto r = new CProductNetValue; r->m_nProductId = 123; r->m_nTypes = 2; return IDataPtr(r); },
         [] { return CProductNetValue::genKey(123); }, "123"},
        {"net value -1", [] { auto r = new CProductNetValue; r->m_nProductId = -1; return IDataPtr(r); },
         [] { return CProductNetValue::genKey(-1); }, "-1"},
        {"statistics 15", [] { auto r = new ProductStaticsData; r->m_productId = 15; return IDataPtr(r); },
         [] { return ProductStaticsData::genKey(15); }, "15"},
        {"statistics, default", [] { return IDataPtr(new ProductStaticsData); },
         [] { return ProductStaticsData::genKey(IMAX); }, "2147483647"},
        {"portfolio, default: id and an empty date", [] { return IDataPtr(new CPortfolio); },
         [] { return CPortfolio::genKey(IMAX, ""); }, "2147483647" + S},
        {"portfolio -5 on D", [] { return withIdAndDate<CPortfolio>(-5, "D"); },
         [] { return CPortfolio::genKey(-5, "D"); }, "-5" + S + "D"},
        {"portfolio increment", [] { return withIdAndDate<CPortfolioIncrement>(3, "20240105"); },
         [] { return CPortfolioIncrement::genKey(3, "20240105"); }, "3" + S + "20240105"},
        {"portfolio deals", [] { return withIdAndDate<CPortfolioIncrementDeal>(4, "20240105"); },
         [] { return CPortfolioIncrementDeal::genKey(4, "20240105"); }, "4" + S + "20240105"},
        {"portfolio positions", [] { return withIdAndDate<CPortfolioIncrementPosition>(5, "d"); },
         [] { return CPortfolioIncrementPosition::genKey(5, "d"); }, "5" + S + "d"},
        {"product information 5", [] { auto r = new CProductInfo; r->m_nId = 5; return IDataPtr(r); },
         [] { return CProductInfo::genKey(5); }, "5"},
        {"period profit 6", [] { auto r = new CProductTimeZoneProfit; r->m_nId = 6; r->m_strTimeZone = "1M"; return IDataPtr(r); },
         [] { return CProductTimeZoneProfit::genKey(6); }, "6"},
        {"category, default", [] { return IDataPtr(new CCategoryInfo); },
         [] { return CCategoryInfo::genKey(IMAX); }, "2147483647"},
        {"product group -5", [] { auto r = new CProductGroup; r->m_nId = -5; r->m_products = {1, 2}; return IDataPtr(r); },
         [] { return CProductGroup::genKey(-5); }, "-5"},
        {"category rule, default: the enumeration's int", [] { return IDataPtr(new CGroupCategorySubInfo); },
         [] { return CGroupCategorySubInfo::genKey(EQYRcCategoryID(1)); }, "1"},
        {"category rule 42", [] { auto r = new CGroupCategorySubInfo; r->m_nId = EQYRcCategoryID(42); return IDataPtr(r); },
         [] { return CGroupCategorySubInfo::genKey(EQYRcCategoryID(42)); }, "42"},
    };
    expectKeys(cases);
}

// For these types genKey takes no arguments, so the key cannot depend on the contents. A
// maintainer must not use it to look such records up or to tell them apart.
TEST_F(ProductsTest, KeylessRecordsHaveTheEmptyKeyWhateverTheyHold) {
    EXPECT_EQ("", CProductWorkFlowNode::genKey());
    EXPECT_EQ("", CProductWorkFlow::genKey());
    EXPECT_EQ("", CStopLossSetting::genKey());
    EXPECT_EQ("", CProductMaxRetrace::genKey());
    EXPECT_EQ("", CNimProductInfo::genKey());
    CStopLossSetting stop;
    stop.product = makeProduct(1);
    stop.account = makeAccount("S");
    // Two records that differ in product id, 1 and 2, still share the empty key. In a map indexed
    // by key one would collide with the other.
    CProductMaxRetrace retraceA, retraceB;
    retraceA.m_nProductID = 1;
    retraceB.m_nProductID = 2;
    CNimProductInfo nim;
    nim.m_nProductID = 3;
    nim.m_vAccounts = {makeAccount("N")};
    CProductWorkFlowPtr flow = makeWorkFlow(2);
    CProductWorkFlowNodePtr node = makeNode(2, "v");
    // The helper gets raw pointers to records that stay owned here: some live on the stack, and
    // flow and node are held by shared pointers that must outlast the call.
    expectEmptyKeys({flow.get(), node.get(), &stop, &retraceA, &retraceB, &nim});
}

// ---------------------------------------------------------------------------
// Display numbers: 3.0 for the product's four named fields and for the
// categories and product groups (but for two group fields); 2.0 for the
// figures of product information and period profits; 1.0 elsewhere. No field
// has hooks, a last flag or an int-to-bool map; one field has a flag bit.
TEST_F(ProductsTest, NoOtherFieldDepartsFromThePlainMetadata) {
    // These are the exceptions to display number 1.0. The field ids used with a known type in this
    // file are the type id times 100 plus a number, so 56433 is field 33 of type 564.
    const std::set<int> displayTwo = {60004, 60005, 60006, 60104, 60105, 60106};
    const std::set<int> displayThreeProduct = {56433, 56434, 56435, 56437};
    int fields = 0;
    // The type ids whose descriptors are walked. The field total after the loop depends on this
    // list, so adding or removing an id changes it.
    for (int sid : {531, 562, 563, 564, 565, 580, 591, 594, 600, 601, 614, 651, 653, 654, 655, 710, 711}) {
        for (const FieldDes& f : TypeManager::instance()->findType(sid)->m_vFields) {
            SCOPED_TRACE(f.m_strName);
            ++fields;
            // Starts from the usual 1.0 and lets the exceptions overwrite it. Type 614 is 3.0
            // throughout, and type 651 is 3.0 except for fields 65102 and 65103, which stay at
            // 1.0.
            double number = 1.0;
            if (displayTwo.count(f.m_nFieldId)) number = 2.0;
            if (displayThreeProduct.count(f.m_nFieldId) || sid == 614) number = 3.0;
            if (sid == 651 && f.m_nFieldId != 65102 && f.m_nFieldId != 65103) number = 3.0;
            EXPECT_EQ(number, f.m_dNumber);
            // Field 60105 must have exactly this flag value and the others exactly 0, so an extra
            // bit on any walked field fails.
            EXPECT_EQ(f.m_nFieldId == 60105 ? 0x10000 : 0, f.m_nFlags);
            EXPECT_TRUE(f.m_mapHooks.empty());
            EXPECT_TRUE(f.m_mapIntBool.empty());
            EXPECT_FALSE(f.m_bLast);
            EXPECT_FALSE(f.m_bSecret);
            // Pointee ids are expected to be unset apart from these two fields, which are skipped
            // here and not compared with a particular id.
            if (f.m_nFieldId != 56501 && f.m_nFieldId != 56502) {
                EXPECT_EQ(-1, f.m_nPointeeId);
            }
            // For these two types the descriptions must be empty. For the other types this loop
            // makes no statement about the text.
            if (sid == 531 || sid == 565) {
                EXPECT_EQ("", f.m_strDesc);
            }
        }
    }
    // The total proves that the loop really visited the fields: a type that lost some would
    // otherwise pass with fewer checks. The product contributes 43 of the 188. The number has to
    // be changed together with the descriptors.
    EXPECT_EQ(188, fields);
}

// ---------------------------------------------------------------------------
// Defaults that are not the commonest of their kind.
TEST_F(ProductsTest, UnusualDefaultsAreWhatTheCompactFormLeavesOut) {
    // Each case changes one field of a new record and names the one element the compact form
    // should then hold besides the type. Compact elements are named by number, so pass-risk is
    // "25". Values that look like defaults are chosen on purpose: parent flow 0 is written because
    // the default is -1, pass-risk false because it is true, and a total net value of 0.0 because
    // its default is not zero. NaN also has to be written, since it is not close to any number.
    const std::vector<CompactCase> cases = {
        {"product: pass-risk false", [] { auto r = new CProduct; r->m_bPassRisk = false; return IDataPtr(r); }, "25"},
        {"product: portfolio limit 2147483647", [] { auto r = new CProduct; r->m_nPortfolioLimit = IMAX; return IDataPtr(r); }, "35"},
        {"product: a NaN push interval", [] { auto r = new CProduct; r->m_dFutureAccountHoldInterval = std::nan(""); return IDataPtr(r); }, "19"},
        {"product: the largest double as a push interval", [] { auto r = new CProduct; r->m_dStockTraderBidInterval = std::numeric_limits<double>::max(); return IDataPtr(r); }, "23"},
        {"workflow: adviser may not cancel", [] { auto r = new CProductWorkFlow; r->m_bAdvisorCancelOrder = false; return IDataPtr(r); }, "11"},
        {"workflow: parent flow 0", [] { auto r = new CProductWorkFlow; r->m_nParentFlowId = 0; return IDataPtr(r); }, "6"},
        {"net value: total balance 0.5", [] { auto r = new CProductNetValue; r->m_dTotalBalance = 0.5; return IDataPtr(r); }, "6"},
        {"net value: a valuation", [] { auto r = new CProductNetValue; r->m_nValuation = 1; return IDataPtr(r); }, "11"},
        {"net value: total net value 0.0", [] { auto r = new CProductNetValue; r->m_dTotalNetValue = 0.0; return IDataPtr(r); }, "2"},
        {"statistics: share 0.5", [] { auto r = new ProductStaticsData; r->m_dShare = 0.5; return IDataPtr(r); }, "18"},
        {"portfolio: trade type 2", [] { auto r = new CPortfolio; r->m_eTradeType = EQyTraderType(2); return IDataPtr(r); }, "5"},
        {"portfolio increment: close profit 2e-8", [] { auto r = new CPortfolioIncrement; r->m_dCloseProfit = 2e-8; return IDataPtr(r); }, "1"},
        {"period profit: ratio 0.0", [] { auto r = new CProductTimeZoneProfit; r->m_dProfitRatio = 0.0; return IDataPtr(r); }, "4"},
        {"category: system type 2", [] { auto r = new CCategoryInfo; r->m_eSysType = EQyCategorySysType(2); return IDataPtr(r); }, "3"},
        {"category: trade type 0", [] { auto r = new CCategoryInfo; r->m_eTradeType = EQyCategoryTradeType(0); return IDataPtr(r); }, "4"},
        {"category rule: number 2", [] { auto r = new CGroupCategorySubInfo; r->m_nId = EQYRcCategoryID(2); return IDataPtr(r); }, "0"},
        {"stop-loss: a set product", [] { auto r = new CStopLossSetting; r->product.reset(new CProduct); return IDataPtr(r); }, "0"},
        {"stop-loss: a parameter document", [] { auto r = new CStopLossSetting; r->param = BSON("loss" << 0.1); return IDataPtr(r); }, "2"},
    };
    expectSingleCompactElement(cases);

    // Within 1e-8 of a default is the default.
    CProduct nearZero;
    nearZero.m_dFutureTraderBidInterval = 5e-9;
    // The one remaining field is the type element. 5e-9 is below the 1e-8 limit and is dropped,
    // while the close profit of 2e-8 in the cases above is written. A value this small is
    // therefore lost in the compact form and reads back as the default.
    EXPECT_EQ(1, encodeCompact(nearZero).nFields());
    ProductStaticsData tinyShare;
    tinyShare.m_dShare = 5e-9;
    EXPECT_EQ(1, encodeCompact(tinyShare).nFields());

    // Documents without the element keep the defaults of a new record.
    boost::shared_ptr<CProduct> product = parsedAs<CProduct>(BSON(TYPE_ELEMENT << 564 << "0" << 3));
    // parseBack style reading creates the record from the type element 564 and then sets only what
    // the document names, here element "0". The checks that follow look at members the document
    // does not mention.
    ASSERT_TRUE(product);
    EXPECT_TRUE(product->m_bPassRisk);
    EXPECT_EQ(0, product->m_nPortfolioLimit);
    boost::shared_ptr<CProductWorkFlow> flow = parsedAs<CProductWorkFlow>(BSON(TYPE_ELEMENT << 563));
    ASSERT_TRUE(flow);
    EXPECT_TRUE(flow->m_bAdvisorCancelOrder);
    // An absent parent flow must read as -1, because 0 is a value the sender writes out. If the
    // two sides had different defaults, a left-out element would change its meaning on the way.
    EXPECT_EQ(-1, flow->m_nParentFlowId);
    boost::shared_ptr<CCategoryInfo> category = parsedAs<CCategoryInfo>(BSON(TYPE_ELEMENT << 614));
    ASSERT_TRUE(category);
    // The defaults are -1 for the trade type and 1 for the system type, which is why the compact
    // cases above needed 0 and 2 to make these fields appear.
    EXPECT_EQ(-1, category->m_eTradeType);
    EXPECT_EQ(1, category->m_eSysType);
}

// The type of the BSON element decides the result. A bool is true only for a Bool element, so
// Int32 1 gives false. An int cuts a Double toward zero, 2.9 to 2, keeps the low 32 bits of an
// Int64, 2^32 + 3 to 3, and takes 0 from a String. A string member ignores a number and keeps what
// it had.
TEST_F(ProductsTest, FieldsTakeWhatTheirKindsReaderGives) {
    // Each case has a label, a document with the type element and one field, and a check on the
    // parsed record. Pass-risk and the adviser flag default to true, so getting false shows that
    // the Int32 was read as false and did not just leave the member alone. In the last case the
    // four items 7, "x", 2.9 and 2^32 + 5 become 7, 0, 2 and 5: an item that cannot be converted
    // keeps its place.
    const std::vector<ReadCase> cases = {
        {"pass-risk from Int32 1 is false", BSON(TYPE_ELEMENT << 564 << "m_bPassRisk" << 1),
         [](const IDataPtr& r) { EXPECT_FALSE(r->getBool(CProduct::ITEM_m_bPassRisk)); }},
        {"adviser flag from Int32 1 is false", BSON(TYPE_ELEMENT << 563 << "m_bAdvisorCancelOrder" << 1),
         [](const IDataPtr& r) { EXPECT_FALSE(r->getBool(CProductWorkFlow::ITEM_m_bAdvisorCancelOrder)); }},
        {"node rule from Double 2.9", BSON(TYPE_ELEMENT << 562 << "m_eRule" << 2.9),
         [](const IDataPtr& r) { EXPECT_EQ(2, r->getInt(CProductWorkFlowNode::ITEM_m_eRule)); }},
        {"node rule from Int64 2^32+3", BSON(TYPE_ELEMENT << 562 << "m_eRule" << (1LL << 32) + 3),
         [](const IDataPtr& r) { EXPECT_EQ(3, r->getInt(CProductWorkFlowNode::ITEM_m_eRule)); }},
        {"node rule from String", BSON(TYPE_ELEMENT << 562 << "m_eRule" << "2"),
         [](const IDataPtr& r) { EXPECT_EQ(0, r->getInt(CProductWorkFlowNode::ITEM_m_eRule)); }},
        {"valuation from Double 1.9", BSON(TYPE_ELEMENT << 580 << "m_nValuation" << 1.9),
         [](const IDataPtr& r) { EXPECT_EQ(1, r->getInt(CProductNetValue::ITEM_m_nValuation)); }},
        {"trade date keeps its value given an Int32", BSON(TYPE_ELEMENT << 580 << "m_strTradeDate" << 20240105),
         [](const IDataPtr& r) { EXPECT_EQ("", r->getString(CProductNetValue::ITEM_m_strTradeDate)); }},
        {"statistics type from Double 2.0", BSON(TYPE_ELEMENT << 591 << "m_types" << 2.0),
         [](const IDataPtr& r) { EXPECT_EQ(2, r->getInt(ProductStaticsData::ITEM_m_types)); }},
        {"B-class net value from Int32 3", BSON(TYPE_ELEMENT << 591 << "m_bNetValue" << 3),
         [](const IDataPtr& r) { EXPECT_EQ(3.0, r->getDouble(ProductStaticsData::ITEM_m_bNetValue)); }},
        {"update time from String", BSON(TYPE_ELEMENT << 591 << "m_nUpdateTime" << "0930"),
         [](const IDataPtr& r) { EXPECT_EQ(0, r->getInt(ProductStaticsData::ITEM_m_nUpdateTime)); }},
        {"category trade type from Double -1.7", BSON(TYPE_ELEMENT << 614 << "m_eTradeType" << -1.7),
         [](const IDataPtr& r) { EXPECT_EQ(-1, r->getInt(CCategoryInfo::ITEM_m_eTradeType)); }},
        {"import-error flag from Int32 1 is false", BSON(TYPE_ELEMENT << 614 << "m_bImportError" << 1),
         [](const IDataPtr& r) { EXPECT_FALSE(r->getBool(CCategoryInfo::ITEM_m_bImportError)); }},
        {"category ids converted item by item",
         BSON(TYPE_ELEMENT << 711 << "m_vCatalogIDs" << BSON_ARRAY(7 << "x" << 2.9 << (1LL << 32) + 5)),
         [](const IDataPtr& r) { EXPECT_EQ((std::vector<int>{7, 0, 2, 5}), r->getVInt(CGroupCategorySubInfo::ITEM_m_vCatalogIDs)); }},
    };
    expectReads(cases);

    // An array whose items are named "0" and "2" gives three ids, the middle 0;
    // an Object element leaves the ids as they were.
    CProductGroup group;
    // The items are built by hand because BSON_ARRAY numbers them without gaps. appendArray then
    // stores the object as an Array element under the names chosen here.
    bson::bob items;
    items.append("0", 4);
    items.append("2", 6);
    bson::bob document;
    document.appendArray("m_products", items.obj());
    // Reads into an existing record, unlike parsedAs, which makes a new one. The second read below
    // can therefore show what an unsuitable element leaves behind.
    group.bsonValueFromObj(document.obj());
    EXPECT_EQ((std::vector<int>{4, 0, 6}), group.m_products);
    group.bsonValueFromObj(BSON("m_products" << BSON("0" << 9)));
    EXPECT_EQ((std::vector<int>{4, 0, 6}), group.m_products);
}

// ---------------------------------------------------------------------------
// A product travels with every account, grade, workflow, node, staff list and
// permission map in either encoding, and comes back with new nested records
// of their own types.
TEST_F(ProductsTest, ProductContainersRoundTripWithTheirTypes) {
    // One source serves both encodings and is not changed inside the loop, so the second pass
    // starts from the same contents as the first.
    CProductPtr source = makeProduct(7);
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        // The document is kept because the last check in the loop compares it with the encoding of
        // the record read back.
        const bson::bo document = compact ? encodeCompact(*source) : encodeNamed(*source);
        boost::shared_ptr<CProduct> back = parsedAs<CProduct>(document);
        ASSERT_TRUE(back);
        EXPECT_EQ("7", back->getKey());
        ASSERT_EQ(2u, back->m_accounts.size());
        ASSERT_TRUE(back->m_accounts[1]);
        EXPECT_EQ("T2", back->m_accounts[1]->m_strAccountID);
        // Different pointers with equal contents show that reading created a record of its own.
        // Without this a shared record could pass the content checks.
        EXPECT_NE(source->m_accounts[1], back->m_accounts[1]);
        ASSERT_EQ(1u, back->m_trustAccounts.size());
        EXPECT_EQ("C1", back->m_trustAccounts[0]->m_strAccountID);
        ASSERT_EQ(2u, back->m_grades.size());
        ASSERT_TRUE(back->m_grades[1]);
        EXPECT_EQ(560, back->m_grades[1]->getStructDes().m_nStructId);
        EXPECT_EQ("B", back->m_grades[1]->m_strGrade);
        EXPECT_EQ(0.5, back->m_grades[1]->m_dScale);
        // makeGrade never sets the gains, so the default of the largest double must survive both
        // ways: written out in the named form, left out and filled in again in the compact one.
        EXPECT_EQ(std::numeric_limits<double>::max(), back->m_grades[1]->m_dGains);
        ASSERT_EQ(1u, back->m_workFlows.size());
        CProductWorkFlowPtr flow = back->m_workFlows[0];
        ASSERT_TRUE(flow);
        EXPECT_EQ(563, flow->getStructDes().m_nStructId);
        EXPECT_EQ(10, flow->m_nId);
        // Parent flow 0 is not the default -1, so finding it here means the value was carried by
        // the document.
        EXPECT_EQ(0, flow->m_nParentFlowId);
        EXPECT_FALSE(flow->m_bAdvisorCancelOrder);
        ASSERT_EQ(2u, flow->m_nodes.size());
        ASSERT_TRUE(flow->m_nodes[1]);
        EXPECT_EQ(562, flow->m_nodes[1]->getStructDes().m_nStructId);
        EXPECT_EQ((std::vector<std::string>{"bob", "admin"}), flow->m_nodes[1]->m_users);
        EXPECT_EQ((std::map<std::string, bool>{{"admin", false}, {"bob", true}}), flow->m_nodes[1]->m_usersOnline);
        EXPECT_EQ(EQyWorkFlowNodeRule(2), flow->m_nodes[1]->m_eRule);
        ASSERT_EQ(1u, flow->m_accounts.size());
        EXPECT_EQ("W10", flow->m_accounts[0]->m_strAccountID);
        EXPECT_EQ((std::vector<std::string>{"a1", "a2", "a3"}), back->m_admins);
        EXPECT_EQ((std::vector<std::string>{"o1", "o2"}), back->m_observors);
        EXPECT_EQ(source->m_primaryPermission, back->m_primaryPermission);
        EXPECT_EQ(source->m_institutionPermission, back->m_institutionPermission);
        EXPECT_FALSE(back->m_bPassRisk);
        EXPECT_EQ(5, back->m_nPortfolioLimit);
        EXPECT_EQ(1.5, back->m_dStockCommandTaskInterval);
        // Encoding the result again must give the same bytes. This covers fields that the checks
        // above do not mention, since one lost or altered while reading would change the second
        // document.
        EXPECT_TRUE((compact ? encodeCompact(*back) : encodeNamed(*back)).binaryEqual(document));
    }

    // Permission maps are written as key, value pairs in key order.
    const bson::bo named = encodeNamed(*source);
    // A map becomes one flat array with keys at even and values at odd positions: broker-a, 1,
    // broker-b, 2. The variable named must stay alive while map is used, because embeddedObject is
    // a view into its buffer.
    const bson::bo map = named.getField("m_primaryPermission").embeddedObject();
    EXPECT_EQ("broker-a", map["0"].String());
    EXPECT_EQ(1, map["1"].Int());
    EXPECT_EQ("broker-b", map["2"].String());
    EXPECT_EQ(mongo::NumberInt, map["3"].type());
}

// A list takes the length of the incoming array and replaces its items, whatever it held before. A
// permission map is read as pairs instead, so odd lengths and repeated keys need rules of their
// own.
TEST_F(ProductsTest, ProductVectorsAndMapsReadAsTheirConvertersSay) {
    // Two grade objects into a product of five grades: two new grades.
    CProduct product;
    for (int i = 0; i < 5; ++i) product.m_grades.push_back(makeGrade(i, "G"));
    // Holding the first old grade keeps it alive after the vector lets go of it, so it can be
    // inspected after the read.
    const CGradePtr oldFirst = product.m_grades[0];
    product.bsonValueFromObj(BSON("m_grades" << BSON_ARRAY(encodeNamed(*makeGrade(8, "X"))
                                                           << encodeNamed(*makeGrade(9, "Y")))));
    ASSERT_EQ(2u, product.m_grades.size());
    EXPECT_NE(oldFirst, product.m_grades[0]);
    EXPECT_EQ(8, product.m_grades[0]->m_nId);
    EXPECT_EQ("Y", product.m_grades[1]->m_strGrade);
    // The old grade still has id 0, not 8: reading does not write into records already in the
    // vector. That matters because copies of a product share these records and would otherwise
    // change as well.
    EXPECT_EQ(0, oldFirst->m_nId);

    // An object, an Int32 and an object into no accounts: three items, the middle null.
    CProduct accounts;
    accounts.bsonValueFromObj(BSON("m_accounts" << BSON_ARRAY(encodeNamed(*makeAccount("X")) << 5
                                                                  << encodeNamed(*makeAccount("Z")))));
    ASSERT_EQ(3u, accounts.m_accounts.size());
    EXPECT_EQ("X", accounts.m_accounts[0]->m_strAccountID);
    // The bad item keeps its place as a null pointer, so item 2 of the array is still item 2 of
    // the vector. Code that walks such a list has to check each pointer before using it.
    EXPECT_FALSE(accounts.m_accounts[1]);
    EXPECT_EQ("Z", accounts.m_accounts[2]->m_strAccountID);

    // A null workflow is written as an empty document in both encodings.
    CProduct withNull;
    withNull.m_workFlows = {CProductWorkFlowPtr()};
    EXPECT_TRUE(encodeNamed(withNull).getField("m_workFlows").embeddedObject()["0"].embeddedObject().isEmpty());
    // Element "12" is the workflows member in the compact form. A vector holding one null is not
    // the default empty vector, so the element is written even here.
    EXPECT_TRUE(encodeCompact(withNull).getField("12").embeddedObject()["0"].embeddedObject().isEmpty());

    // Permission maps: the first pair for a key wins, a trailing key is dropped,
    // and a key item that is no text reuses the previous key.
    CProduct permissions;
    permissions.bsonValueFromObj(BSON("m_primaryPermission" << BSON_ARRAY("a" << 1 << "a" << 2 << "b")
                                                            << "m_institutionPermission" << BSON_ARRAY(5 << 3)));
    EXPECT_EQ((std::map<std::string, int>{{"a", 1}}), permissions.m_primaryPermission);
    // The 5 comes first, so there is no previous key yet and the key is still empty; the value 3
    // is stored under "". In the other map "b" has no value after it and leaves no entry.
    EXPECT_EQ((std::map<std::string, int>{{"", 3}}), permissions.m_institutionPermission);

    // Staff lists keep an item that is no text empty.
    CProductWorkFlowNode node;
    node.bsonValueFromObj(BSON("m_users" << BSON_ARRAY("a" << 5 << "c")));
    EXPECT_EQ((std::vector<std::string>{"a", "", "c"}), node.m_users);

    // The online map: the first u1 wins, the Int32 7 is no key so its value
    // goes to u1 again, u2 has no value; only a Bool value is true.
    CProductWorkFlowNode online;
    online.bsonValueFromObj(BSON("m_usersOnline" << BSON_ARRAY("u1" << true << "u1" << false << 7 << true << "u2")));
    EXPECT_EQ((std::map<std::string, bool>{{"u1", true}}), online.m_usersOnline);
    CProductWorkFlowNode ints;
    ints.bsonValueFromObj(BSON("m_usersOnline" << BSON_ARRAY("x" << 1 << "y" << 1)));
    // An Int32 does not count as true, but the entries are still made. Looking up x finds false,
    // which is different from x being absent.
    EXPECT_EQ((std::map<std::string, bool>{{"x", false}, {"y", false}}), ints.m_usersOnline);

    // A node vector of an object and an Int32 into an empty workflow.
    CProductWorkFlow flow;
    flow.bsonValueFromObj(BSON("m_nodes" << BSON_ARRAY(encodeNamed(*makeNode(4, "d")) << 5)));
    ASSERT_EQ(2u, flow.m_nodes.size());
    ASSERT_TRUE(flow.m_nodes[0]);
    EXPECT_EQ(4, flow.m_nodes[0]->m_nId);
    EXPECT_FALSE(flow.m_nodes[1]);
    // getOwned copies the data because encodeNamed returns a temporary that is gone at the end of
    // this statement. Without the copy, nodes would refer to a buffer that may already be freed
    // when the next lines read it.
    const bson::bo nodes = encodeNamed(flow).getField("m_nodes").embeddedObject().getOwned();
    EXPECT_EQ(2, nodes.nFields());
    EXPECT_TRUE(nodes["1"].embeddedObject().isEmpty());
}

// copy() duplicates the record itself with its vectors and maps, but the pointers inside still
// lead to the same nested records. To change a nested record in one copy alone, put a new record
// in its place instead of editing it.
TEST_F(ProductsTest, CopiesShareTheirNestedRecords) {
    CProductPtr source = makeProduct(1);
    IDataPtr copy = source->copy();
    boost::shared_ptr<CProduct> product = boost::dynamic_pointer_cast<CProduct>(copy);
    ASSERT_TRUE(product);
    // The change is made through the copy and checked through the source: both vectors point to
    // the same grade, so the source sees 0.75 too. The next pair repeats this one level deeper,
    // with a node inside a workflow.
    product->m_grades[0]->m_dScale = 0.75;
    EXPECT_EQ(0.75, source->m_grades[0]->m_dScale);
    product->m_workFlows[0]->m_nodes[0]->m_strName = "changed";
    EXPECT_EQ("changed", source->m_workFlows[0]->m_nodes[0]->m_strName);
    // The list of names is a vector of values, so the copy has its own. It grows to four while the
    // source keeps its three.
    product->m_admins.push_back("not shared");
    EXPECT_EQ(3u, source->m_admins.size());

    CProductWorkFlowPtr flow = makeWorkFlow(3);
    boost::shared_ptr<CProductWorkFlow> flowCopy = boost::dynamic_pointer_cast<CProductWorkFlow>(flow->copy());
    flowCopy->m_nodes[1]->m_nLevel = 99;
    EXPECT_EQ(99, flow->m_nodes[1]->m_nLevel);

    CNimProductInfo nim;
    nim.m_vAccounts = {makeAccount("N1")};
    boost::shared_ptr<CNimProductInfo> nimCopy = boost::dynamic_pointer_cast<CNimProductInfo>(nim.copy());
    nimCopy->m_vAccounts[0]->m_strAccountID = "N2";
    EXPECT_EQ("N2", nim.m_vAccounts[0]->m_strAccountID);

    ProductStaticsData stats;
    stats.m_accounts = {makeAccount("P1")};
    boost::shared_ptr<ProductStaticsData> statsCopy = boost::dynamic_pointer_cast<ProductStaticsData>(stats.copy());
    statsCopy->m_accounts[0]->m_strAccountID = "P2";
    EXPECT_EQ("P2", stats.m_accounts[0]->m_strAccountID);

    CStopLossSetting stop;
    stop.product = makeProduct(2);
    stop.param = BSON("x" << 1);
    boost::shared_ptr<CStopLossSetting> stopCopy = boost::dynamic_pointer_cast<CStopLossSetting>(stop.copy());
    stopCopy->product->m_strName = "seen by both";
    EXPECT_EQ("seen by both", stop.product->m_strName);
    // objdata returns a pointer, so this compares addresses and not contents. The copied setting
    // shares the buffer of the parameter document and has no second one.
    EXPECT_EQ(stop.param.objdata(), stopCopy->param.objdata());
}

// ---------------------------------------------------------------------------
// A null product or account travels by name (and compactly with all fields)
// as the empty document and reads back as a new default record; so does a
// null account item of the statistics.
TEST_F(ProductsTest, NullRecordPointersReadBackAsDefaultRecords) {
    // The helper gets a pointer to the member and the element name, so one routine serves both
    // members. After a round trip a null cannot be told from a default record, so code that gives
    // null a meaning of its own loses it here.
    expectNullPointerReadsBackAsDefault(&CStopLossSetting::product, "product");
    expectNullPointerReadsBackAsDefault(&CStopLossSetting::account, "account");

    ProductStaticsData stats;
    stats.m_accounts = {CAccountInfoPtr()};
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        const bson::bo document = compact ? encodeCompact(stats) : encodeNamed(stats);
        // The accounts are element "1" in the compact form. The list has one item, so it differs
        // from the default empty list and is written in both encodings; the null inside it becomes
        // an empty Object and not a BSON null.
        const bson::bo items = document.getObjectField(compact ? "1" : "m_accounts");
        ASSERT_EQ(1, items.nFields()) << document.toString();
        ASSERT_EQ(mongo::Object, items.getField("0").type());
        EXPECT_TRUE(items.getField("0").embeddedObject().isEmpty());
        auto back = parsedAs<ProductStaticsData>(document);
        ASSERT_TRUE(back);
        ASSERT_EQ(1u, back->m_accounts.size());
        expectDefaultRecord(back->m_accounts[0]);
    }
}

// The three members react differently to unsuitable input. The parameters accept an Array as well
// as an Object, the product pointer does not, and neither is cleared by an element it cannot use.
TEST_F(ProductsTest, StopLossSettingCarriesItsProductAccountAndParameters) {
    // A default record: three empty documents by name, nothing compactly.
    CStopLossSetting empty;
    const bson::bo named = encodeNamed(empty);
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "product", "account", "param"}), elementNames(named));
    for (const char* member : {"product", "account", "param"}) {
        EXPECT_EQ(mongo::Object, named.getField(member).type());
        EXPECT_TRUE(named.getField(member).embeddedObject().isEmpty());
    }
    // The one field is the type element: two null pointers and an empty parameter document are the
    // defaults, so the compact form leaves them out.
    EXPECT_EQ(1, encodeCompact(empty).nFields());

    // A filled setting travels with a product of its own type.
    CStopLossSetting stop;
    stop.product = makeProduct(12);
    stop.account = makeAccount("S1");
    stop.param = BSON("lossRate" << 0.08 << "mode" << 2);
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        boost::shared_ptr<CStopLossSetting> back =
            parsedAs<CStopLossSetting>(compact ? encodeCompact(stop) : encodeNamed(stop));
        ASSERT_TRUE(back && back->product && back->account);
        EXPECT_EQ(564, back->product->getStructDes().m_nStructId);
        EXPECT_EQ("12", back->product->getKey());
        ASSERT_EQ(2u, back->product->m_grades.size());
        EXPECT_EQ("A", back->product->m_grades[0]->m_strGrade);
        EXPECT_EQ("S1", back->account->m_strAccountID);
        // binaryEqual compares the bytes, so the order and the BSON types of the parameters must
        // survive as well, not just their values.
        EXPECT_TRUE(back->param.binaryEqual(stop.param)) << back->param.toString();
    }

    // An Array parameter element is kept and written back as an Object keyed "0", "1".
    CStopLossSetting fromArray;
    // The array kind is lost on the way: the items keep their names "0" and "1", but the element
    // is written as an Object. A receiver that asks for an Array would not find one after a trip
    // through this record.
    fromArray.bsonValueFromObj(BSON("param" << BSON_ARRAY(1 << "two")));
    const bson::bo written = encodeNamed(fromArray);
    const bson::BSONElement param = written.getField("param");
    EXPECT_EQ(mongo::Object, param.type());
    EXPECT_EQ((std::vector<std::string>{"0", "1"}), elementNames(param.embeddedObject()));
    // A String leaves the parameters, a String or Array product the pointer, as they were.
    const CProductPtr held = makeProduct(3);
    fromArray.product = held;
    fromArray.bsonValueFromObj(BSON("param" << "none" << "product" << "none"));
    // The two fields are still the 1 and "two" taken from the array above, so the String neither
    // replaced nor emptied them.
    EXPECT_EQ(2, fromArray.param.nFields());
    EXPECT_EQ(held, fromArray.product);
    fromArray.bsonValueFromObj(BSON("product" << BSON_ARRAY(1)));
    EXPECT_EQ(held, fromArray.product);
}

// ---------------------------------------------------------------------------
// Portfolios carry records of any registered type, created through the
// registry, so they come back with their own types.
TEST_F(ProductsTest, PortfolioCollectionsRoundTripWithTheirTypes) {
    // The two deals have different record types and are inserted with b-deal first, so the loop
    // can check both the type of each record and the order by key.
    CPortfolio portfolio;
    portfolio.m_nId = 21;
    portfolio.m_strDate = "20240105";
    CGradePtr grade = makeGrade(5, "A");
    boost::shared_ptr<CProductNetValue> netValue(new CProductNetValue);
    netValue->m_nProductId = 7;
    netValue->m_dNetValue = 1.25;
    portfolio.m_deals = {{"b-deal", netValue}, {"a-deal", grade}};
    portfolio.m_positions = {{"pos", makeAccount("P")}};
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        const bson::bo document = compact ? encodeCompact(portfolio) : encodeNamed(portfolio);
        // Written in key order: a-deal before b-deal.
        const bson::bo deals = document.getField(compact ? "1" : "m_deals").embeddedObject();
        // Keys and records alternate, so the second key is item "2" and the record of a-deal is
        // item "1". The compact name of the deals member is "1".
        EXPECT_EQ("a-deal", deals["0"].String());
        EXPECT_EQ("b-deal", deals["2"].String());
        boost::shared_ptr<CPortfolio> back = parsedAs<CPortfolio>(document);
        ASSERT_TRUE(back);
        EXPECT_EQ("21____20240105", back->getKey());
        ASSERT_EQ(2u, back->m_deals.size());
        // operator[] would insert a null for a missing key, which is why the size is checked
        // first. The cast gives null both for a missing entry and for a record of another type,
        // and the ASSERT then ends the test before the pointer is used.
        CGradePtr backGrade = boost::dynamic_pointer_cast<CGrade>(back->m_deals["a-deal"]);
        ASSERT_TRUE(backGrade);
        EXPECT_NE(grade, backGrade);
        EXPECT_EQ("A", backGrade->m_strGrade);
        auto backNet = boost::dynamic_pointer_cast<CProductNetValue>(back->m_deals["b-deal"]);
        ASSERT_TRUE(backNet);
        EXPECT_EQ(1.25, backNet->m_dNetValue);
        CAccountInfoPtr backAccount = boost::dynamic_pointer_cast<CAccountInfo>(back->m_positions["pos"]);
        ASSERT_TRUE(backAccount);
        EXPECT_EQ("P", backAccount->m_strAccountID);
    }

    CPortfolioIncrementDeal deals;
    deals.m_nId = 21;
    deals.m_strDate = "20240105";
    // The increment holds a plain list without keys, so the order given here is the only thing
    // that says which deal is which. The checks below expect the net value first and the grade
    // second.
    deals.m_deals = {netValue, grade};
    CPortfolioIncrementPosition positions;
    positions.m_positions = {makeAccount("Q"), makeGrade(6, "B")};
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        auto backDeals = parsedAs<CPortfolioIncrementDeal>(compact ? encodeCompact(deals) : encodeNamed(deals));
        ASSERT_TRUE(backDeals);
        ASSERT_EQ(2u, backDeals->m_deals.size());
        // A successful cast is the whole check: had the item come back as some other record type,
        // the pointer would be null and the test would fail.
        EXPECT_TRUE(boost::dynamic_pointer_cast<CProductNetValue>(backDeals->m_deals[0]));
        EXPECT_TRUE(boost::dynamic_pointer_cast<CGrade>(backDeals->m_deals[1]));
        auto backPositions =
            parsedAs<CPortfolioIncrementPosition>(compact ? encodeCompact(positions) : encodeNamed(positions));
        ASSERT_TRUE(backPositions);
        ASSERT_EQ(2u, backPositions->m_positions.size());
        EXPECT_TRUE(boost::dynamic_pointer_cast<CAccountInfo>(backPositions->m_positions[0]));
        EXPECT_EQ("B", boost::dynamic_pointer_cast<CGrade>(backPositions->m_positions[1])->m_strGrade);
    }

    // Reading two deals into an increment of five leaves two; reading a map
    // into a portfolio keeps the entries the document does not name.
    CPortfolioIncrementDeal five;
    for (int i = 0; i < 5; ++i) five.m_deals.push_back(makeGrade(i, "G"));
    five.bsonValueFromObj(BSON("m_deals" << BSON_ARRAY(encodeNamed(*grade) << encodeNamed(*netValue))));
    EXPECT_EQ(2u, five.m_deals.size());
    CPortfolio existing;
    existing.m_deals = {{"old", grade}};
    // The list above was replaced, five items by two, but this map is merged: old stays and new is
    // added, which makes two. To end up with just the entries of a document, start from an empty
    // map.
    existing.bsonValueFromObj(BSON("m_deals" << BSON_ARRAY("new" << encodeNamed(*netValue))));
    EXPECT_EQ(2u, existing.m_deals.size());
    EXPECT_EQ(grade, existing.m_deals["old"]);

    // A copy shares the deal and position records.
    auto copy = boost::dynamic_pointer_cast<CPortfolio>(portfolio.copy());
    ASSERT_TRUE(copy);
    // The same pointer in both portfolios: a deal changed through one is changed in the other too.
    EXPECT_EQ(grade, copy->m_deals["a-deal"]);
}

// Product accounts turn an item that is no object into a null, but the portfolio's collections
// throw instead. Callers that read portfolios from outside input have to be ready for
// bson::assertion.
TEST_F(ProductsTest, PortfolioItemsThatAreNoDocumentsRaiseTheObjectAssertion) {
    struct Case {
        const char* label;
        bson::bo document;
        const char* text;
    };
    // In these cases the number in brackets matches the position of the bad item. A map value is
    // item 1 because its key is item 0, the lone deal is item 0, and the bad position is item 1
    // after a valid document. Some cases use member names and others the compact numbers, so both
    // ways of reading are covered.
    const std::vector<Case> cases = {
        {"deal map value", BSON(TYPE_ELEMENT << 594 << "m_deals" << BSON_ARRAY("k" << "v")),
         "invalid parameter: expected an object (1)"},
        {"position map value", BSON(TYPE_ELEMENT << 594 << "2" << BSON_ARRAY("k" << 5)),
         "invalid parameter: expected an object (1)"},
        {"deal vector item", BSON(TYPE_ELEMENT << 654 << "m_deals" << BSON_ARRAY(5)),
         "invalid parameter: expected an object (0)"},
        {"position vector item", BSON(TYPE_ELEMENT << 655 << "3" << BSON_ARRAY(BSON(TYPE_ELEMENT << 560) << "x")),
         "invalid parameter: expected an object (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            parseBack(c.document);
            // Reached only if parsing returns normally. Without this line a reader that stopped
            // throwing would skip the catch block and the test would pass unnoticed.
            ADD_FAILURE() << "no assertion";
        } catch (const bson::assertion& e) {
            // The code and the full text are both compared, so rewording the message breaks this
            // test even if the code stays 10065.
            EXPECT_EQ(10065, e.getCode());
            EXPECT_EQ(c.text, std::string(e.what()));
        }
    }
}

}  // namespace
}  // namespace qbservice
