// The mobile module's script bindings on a state that has only the host's
// script classes: the type-id and field-id globals, the four classes with
// their vector companions, and the package's instrument vectors as scripts
// see them.
#include <gtest/gtest.h>

#include "mobile_module.h"
#include "mobile_script.h"
#include "module_lua.h"
#include "../host/lua_snippets.h"

namespace qbservice {
namespace {

using module_lua::LuaState;
using module_lua::ScriptCase;

// Runs first in this file, so also when the whole binary runs in one process.
TEST(MobileLuaBeforeRegistration, BindingNeedsNoRegistration) {
    // A bare state is used instead of the fixture, which would register the module. Classes and
    // defaults work without that; only the descriptor is still the empty one with id -1.
    LuaState L;
    ASSERT_TRUE(init_MobileCommon(L.get()));
    L.run("i = CMobileInstrument()\n"
          "assert(i:getStructDes().m_nStructId == -1)\n"
          "assert(i.VolumeMultiple == 1)");
    // The type-id global is already 1601 while the descriptor says -1, so its value does not
    // depend on registration.
    EXPECT_EQ(L.number(1601), L.global("QY_CMobileInstrument"));
}

using MobileLua = module_lua::ModuleLua<&regist_MobileCommon, &init_MobileCommon>;

// A field-id global is the type id followed by two digits for the field: 1601 and 11 give 160111,
// 1603 and 02 give 160302.
TEST_F(MobileLua, GlobalsOfEveryClassAndNoSystemUser) {
    std::size_t count = 0;
    const RecordBuilder* table = regist_MobileCommonTable(&count);
    // Stops the test on a wrong count, before the table is handed on.
    ASSERT_EQ(4u, count);
    module_lua::expectModuleGlobals(L, table, count);
    EXPECT_EQ(L.number(1604), L.global("QY_CMobilePosistaticsSimplified"));
    EXPECT_EQ(L.number(160111), L.global("CMobileInstrument_NeeqExeType"));
    EXPECT_EQ(L.number(160302), L.global("CMobileLoginResponse_success"));
    // Globals are compared as text, so one that was never set reads "nil".
    EXPECT_EQ("nil", L.global("CMobileLoginResponse_NULL"));
}

// Class globals a script cleared or replaced come back with the next call,
// as the same class objects, and work.
TEST_F(MobileLua, ASecondInitPublishesEveryClassAgain) {
    std::size_t count = 0;
    const RecordBuilder* table = regist_MobileCommonTable(&count);
    // The module's own table goes along with the init function, so the classes to clear and look
    // for are not listed a second time here.
    tessera::test::expectInitPublishesClassesAgain(L, &init_MobileCommon, table, count);
}

TEST_F(MobileLua, BindingTwiceLeavesTheSameGlobals) {
    module_lua::expectInitTwice(L, &init_MobileCommon);
    // A constructor that still yields the default of 1 shows that the class works after the second
    // binding, beyond its globals being equal.
    L.run("assert(CMobileInstrument().VolumeMultiple == 1)");
}

TEST_F(MobileLua, ScriptEdgeCases) {
    // Each row is a title, a script and the text its error must hold, empty where the script must
    // succeed. The rows rely on one state and on their order: "and leaves the vector as it was"
    // reads the global p that the refused assignment before it left behind, and the row after the
    // refused push reads v likewise. Scripts that need no successor use locals. Two vector kinds
    // are told apart: CMobileInstrumentVec shares its records, so a later change to i shows
    // through at(0), while CMobileLoginResponseObjVec stores copies, so r.sessionId = 'later' does
    // not. The encoding row uses 10 because 1 is the default.
    module_lua::expectScripts(L, {
        {"a script-made instrument has its defaults and the registered descriptor",
         "local i = CMobileInstrument()\n"
         "assert(i.VolumeMultiple == 1 and i.NeeqExeType == 2147483647)\n"
         "assert(i.Abbreviation == '' and i.PriceTick == 1.7976931348623157e308)\n"
         "assert(i:getStructDes().m_nStructId == 1601)",
         ""},
        {"properties of every kind read and write",
         "local p = CMobilePosistaticsSimplified()\n"
         "p.m_strAccountID = '8001'; p.m_nPosition = 300\n"
         "assert(p.m_strAccountID == '8001' and p.m_nPosition == 300 and p.m_nDirection == 2147483647)\n"
         "local r = CMobileLoginResponse()\n"
         "assert(r.success == false); r.success = true; r.sessionId = 's1'\n"
         "assert(r.success == true and r:getString(CMobileLoginResponse_sessionId) == 's1')",
         ""},
        {"push_back on a package's vector adds to the package and shares the instrument",
         "local p = CMobileInstrumentPackage()\n"
         "local i = CMobileInstrument()\n"
         "p.m_addPackage:push_back(i)\n"
         "assert(p.m_addPackage:size() == 1)\n"
         "i.InstrumentID = 'IF2609'\n"
         "assert(p.m_addPackage:at(0).InstrumentID == 'IF2609')\n"
         "assert(p.m_removePackage:size() == 0)",
         ""},
        {"a vector read from a package keeps the package alive",
         "local v = CMobileInstrumentPackage().m_removePackage\n"
         "collectgarbage(); collectgarbage()\n"
         "v:push_back(CMobileInstrument())\n"
         "assert(v:size() == 1 and v:at(0).VolumeMultiple == 1)",
         ""},
        {"assigning a vector copies it, the instruments shared",
         "local v = CMobileInstrumentVec()\n"
         "local i = CMobileInstrument()\n"
         "v:push_back(i)\n"
         "local p = CMobileInstrumentPackage()\n"
         "p.m_modifyPackage = v\n"
         "v:push_back(CMobileInstrument())\n"
         "assert(p.m_modifyPackage:size() == 1 and v:size() == 2)\n"
         "i.ProductID = 'IF'\n"
         "assert(p.m_modifyPackage:at(0).ProductID == 'IF')",
         ""},
        {"assigning nil to a package's vector is refused",
         "p = CMobileInstrumentPackage(); p.m_addPackage:push_back(CMobileInstrument())\n"
         "p.m_addPackage = nil",
         "No matching"},
        {"and leaves the vector as it was", "assert(p.m_addPackage:size() == 1)", ""},
        {"pushing nil into an instrument vector is refused",
         "v = CMobileInstrumentVec(); v:push_back(nil)", "No matching"},
        {"and leaves it empty", "assert(v:size() == 0)", ""},
        {"a position past the end", "CMobileInstrumentVec():at(0)", "invalid vector<T> subscript"},
        {"a record vector by value holds copies",
         "local o = CMobileLoginResponseObjVec()\n"
         "local r = CMobileLoginResponse()\n"
         "o:push_back(r); r.sessionId = 'later'\n"
         "assert(o:at(0).sessionId == '')\n"
         "o:at(0).sessionId = 'inside'\n"
         "assert(o:at(0).sessionId == 'inside')",
         ""},
        {"the compact encoding through the host",
         "local i = CMobileInstrument(); i.VolumeMultiple = 10\n"
         "local back = TypeManager.parse(TypeManager.toCompactBson(i))\n"
         "assert(back:getInt(CMobileInstrument_VolumeMultiple) == 10)",
         ""},
    });
}

}  // namespace
}  // namespace qbservice
