// The algorithmic order module's script bindings on a state that has only the
// host's script classes: the type-id and field-id globals and the three
// classes with their vector companions.
#include <gtest/gtest.h>

#include "algo_module.h"
#include "algo_script.h"
#include "main_module.h"
#include "module_lua.h"
#include "../host/lua_snippets.h"

namespace qbservice {
namespace {

using module_lua::LuaState;

// Runs first in this file, so also when the whole binary runs in one process:
// the main module's registration does not fill these descriptors.
TEST(AlgoLuaBeforeRegistration, DescriptorsStayEmptyUntilTheModuleRegisters) {
    ASSERT_EQ(0, regist_Structs());
    LuaState L;
    ASSERT_TRUE(init_QYAlgoStructs(L.get()));
    L.run("assert(CSubOrderReports():getStructDes().m_nStructId == -1)");
    ASSERT_EQ(0, regist_QYAlgoStructs());
    L.run("assert(CSubOrderReports():getStructDes().m_nStructId == 20303)");
}

using AlgoLua = module_lua::ModuleLua<&regist_QYAlgoStructs, &init_QYAlgoStructs>;

TEST_F(AlgoLua, GlobalsOfEveryClassAndNoSystemUser) {
    std::size_t count = 0;
    const RecordBuilder* table = regist_QYAlgoStructsTable(&count);
    ASSERT_EQ(3u, count);
    module_lua::expectModuleGlobals(L, table, count);
    EXPECT_EQ(L.number(20301), L.global("QY_CSingleOrder"));
    EXPECT_EQ(L.number(20303), L.global("QY_CSubOrderReports"));
    EXPECT_EQ(L.number(2030119), L.global("CSingleOrder_m_nTImeInForce"));
    EXPECT_EQ(L.number(2030230), L.global("CSingleOrderReport_m_eTaskStatus"));
    EXPECT_EQ(L.number(2030316), L.global("CSubOrderReports_m_strOrigClOrdID"));
    EXPECT_EQ("nil", L.global("CSingleOrderReport_NULL"));
}

// Class globals a script cleared or replaced come back with the next call,
// as the same class objects, and work.
TEST_F(AlgoLua, ASecondInitPublishesEveryClassAgain) {
    std::size_t count = 0;
    const RecordBuilder* table = regist_QYAlgoStructsTable(&count);
    tessera::test::expectInitPublishesClassesAgain(L, &init_QYAlgoStructs, table, count);
}

TEST_F(AlgoLua, BindingTwiceLeavesTheSameGlobals) {
    module_lua::expectInitTwice(L, &init_QYAlgoStructs);
}

TEST_F(AlgoLua, ScriptEdgeCases) {
    module_lua::expectScripts(L, {
        {"a script-made report has its defaults",
         "local r = CSingleOrderReport()\n"
         "assert(r.m_eTaskStatus == 0 and r.m_bCancelSingleOrder == false)\n"
         "assert(r.m_nOrderQty == 2147483647 and r.m_dPrice == 1.7976931348623157e308)\n"
         "assert(r.m_nLeavesQty == 2147483647 and r.m_dLeavesQty == 1.7976931348623157e308)",
         ""},
        {"the parent status takes a number",
         "local r = CSingleOrderReport(); r.m_eTaskStatus = 3\n"
         "assert(r.m_eTaskStatus == 3 and r:getInt(CSingleOrderReport_m_eTaskStatus) == 3)",
         ""},
        {"the order's key through the runtime",
         "local o = CSingleOrder()\n"
         "o.m_strSenderCompID = 'S1'; o.m_strMarginTradeType = 'M'; o.m_strStrategyName = 'TWAP'\n"
         "assert(o:getKey() == 'S1____M____TWAP')\n"
         "assert(o.m_nTImeInForce == 2147483647)",
         ""},
        {"descriptors after registration",
         "assert(CSubOrderReports():getStructDes().m_nStructId == 20303)\n"
         "assert(CSingleOrder():getStructDes().m_strName == 'CSingleOrder')",
         ""},
        {"a vector of orders by value",
         "v = CSingleOrderObjVec(); v:push_back(CSingleOrder())\n"
         "assert(v:size() == 1)",
         ""},
        {"a position past its end", "v:at(1)", "invalid vector<T> subscript"},
        {"a negative position", "v:at(-1)", "invalid vector<T> subscript"},
        {"a fraction is cut toward zero", "assert(v:at(0.7).m_nOrderQty == 2147483647)", ""},
        {"a vector of shared reports",
         "local s = CSubOrderReportsVec(); local r = CSubOrderReports()\n"
         "s:push_back(r); r.m_strOrderID = 'O1'\n"
         "assert(s:at(0).m_strOrderID == 'O1')",
         ""},
        {"a record reached by reference cannot be shared",
         "CSingleOrderVec():push_back(v:at(0))", "No matching"},
        {"a number where a text belongs", "CSingleOrder().m_strSymbol = {}", "No matching"},
    });
}

}  // namespace
}  // namespace qbservice
