// Tests of init_QBServiceCommon: the platform constants as Lua globals.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "common/service_common.h"

using namespace qbservice;

namespace {

// Every constant of the header list, as the test sees it from C++.
struct Expected {
    // Spelled exactly like the C++ identifier, because the tests use it as the name of the Lua
    // global to look up.
    const char* name;
    // Selects which value field counts: `text` when true, `number` when false. The other one holds
    // only a filler, an empty view or 0.
    bool isText;
    std::string_view text;
    long long number;
};
// `#name` gives the identifier as a string, while the bare `name` reads the C++ constant itself.
// The list's second argument is ignored, so rows carry what C++ code sees.
#define TEST_TEXT(name, literal) {#name, true, name, 0},
#define TEST_NUMBER(name, value) {#name, false, std::string_view(), name},
// Rows follow the order of the header list, which the assignment-order test compares against index
// by index.
const std::vector<Expected> kConstants = {TESSERA_SERVICE_CONSTANTS(TEST_TEXT, TEST_NUMBER)};
#undef TEST_TEXT
#undef TEST_NUMBER

// Each test gets its own interpreter, so globals and metatables set by one test can't reach
// another.
class LuaState : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        ASSERT_NE(nullptr, L);
        // The chunks call `setmetatable`, `rawset` and `error`, which exist only once the base
        // library is open.
        luaL_openlibs(L);
    }
    void TearDown() override { lua_close(L); }

    // Runs a chunk; fails the test with Lua's message on error.
    void run(const char* chunk) {
        if (luaL_dostring(L, chunk) != 0) {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }
    // A nil global would also come back as an empty string, so the type check is what tells a
    // missing text from an empty one.
    std::string text(const char* global) {
        lua_getglobal(L, global);
        EXPECT_EQ(LUA_TSTRING, lua_type(L, -1)) << global;
        std::size_t length = 0;
        const char* data = lua_tolstring(L, -1, &length);
        // Copied with its length before the pop: Lua may free the string once it leaves the stack,
        // and the length keeps any zero bytes.
        std::string value = data ? std::string(data, length) : std::string();
        lua_pop(L, 1);
        return value;
    }
    // A non-number would read as 0, so the type is checked first. A double holds integers such as
    // 2147483647 exactly, so the cast loses nothing.
    long long number(const char* global) {
        lua_getglobal(L, global);
        EXPECT_EQ(LUA_TNUMBER, lua_type(L, -1)) << global;
        lua_Number value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return static_cast<long long>(value);
    }
    // Makes no expectation of its own, so tests can use it to ask whether a global is still nil.
    int type(const char* global) {
        lua_getglobal(L, global);
        int t = lua_type(L, -1);
        lua_pop(L, 1);
        return t;
    }

    lua_State* L = nullptr;
};

}  // namespace

TEST(ServiceConstants, FortySixConstantsThirtyOfThemTexts) {
    int texts = 0;
    for (const Expected& c : kConstants) texts += c.isText ? 1 : 0;
    EXPECT_EQ(46u, kConstants.size());
    EXPECT_EQ(30, texts);
}

TEST(ServiceConstants, HeaderValuesTheScriptsRelyOn) {
    // Literals are spelled out here because the rows of `kConstants` come from the constants
    // themselves and couldn't reveal a changed value.
    EXPECT_EQ("qb_login", QBSERVICE_CMD_FUTURE_LOGIN);
    EXPECT_EQ("indexservice", QBSERVICE_CMD_INDEX);
    // The GB scope's tags read gd.
    EXPECT_EQ("rc_gd", QY_RC_TAG_GB);
    EXPECT_EQ("rc_gd_polling", QY_RC_TAG_GB_POLLING);
    EXPECT_EQ("rc_gd_test", QY_RC_TAG_GB_TEST);
    EXPECT_EQ(0u, SUPER_ACCOUNT.size());
    EXPECT_EQ("|", ORDER_LOCAL_INFO_SPLITTER);
    EXPECT_EQ(2147483647, ROOT_DEPARTMENT);
    EXPECT_EQ(2147483647, INSTITUTION_USER_DEPARTMENT);
    EXPECT_EQ(2147483647, MASTER_INSTITUTION_ID);
    EXPECT_EQ(-1, DEFAULT_DEPARTMENT);
    // -2 is the parent account's product id, not the "all" product id.
    EXPECT_EQ(PRODUCT_ID_PARENT_ACCOUNT, PRODUCT_ASSETS_ID_ALL);
    EXPECT_NE(PRODUCT_ID_SPECIAL_ALL, PRODUCT_ASSETS_ID_ALL);
    // Usable where the texts were std::string constants.
    std::string login(QBSERVICE_CMD_FUTURE_LOGIN);
    EXPECT_EQ(login, std::string("qb_") + "login");
}

TEST(ServiceConstants, EveryRiskControlScopeHasPollingAndTestTags) {
    const std::vector<std::string> scopes = {"ACC", "PD", "GB", "GRP", "PRDGRP"};
    for (const std::string& scope : scopes) {
        SCOPED_TRACE(scope);
        std::string_view plain, polling, test;
        for (const Expected& c : kConstants) {
            const std::string name = c.name;
            // Whole names are compared, so GRP doesn't pick up the PRDGRP tags. For GB the plain
            // tag is "rc_gd", which makes the expected polling tag "rc_gd_polling".
            if (name == "QY_RC_TAG_" + scope) plain = c.text;
            if (name == "QY_RC_TAG_" + scope + "_POLLING") polling = c.text;
            if (name == "QY_RC_TAG_" + scope + "_TEST") test = c.text;
        }
        // A view stays empty if its name isn't in the list, so this catches a missing or
        // misspelled scope.
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(std::string(plain) + "_polling", polling);
        EXPECT_EQ(std::string(plain) + "_test", test);
    }
}

TEST_F(LuaState, FreshStateGetsEveryConstantWithExactBytes) {
    // Shows that the values read later come from the call and weren't there beforehand.
    for (const Expected& c : kConstants) EXPECT_EQ(LUA_TNIL, type(c.name)) << c.name;
    // The call must leave the Lua stack at the height it found, or repeated calls would pile up
    // values.
    const int top = lua_gettop(L);
    EXPECT_TRUE(init_QBServiceCommon(L));
    EXPECT_EQ(top, lua_gettop(L));
    for (const Expected& c : kConstants) {
        SCOPED_TRACE(c.name);
        if (c.isText) {
            EXPECT_EQ(std::string(c.text), text(c.name));
        } else {
            EXPECT_EQ(c.number, number(c.name));
        }
    }
    // The empty text is a string of length 0, not nil; the splitter one byte.
    EXPECT_EQ(LUA_TSTRING, type("SUPER_ACCOUNT"));
    EXPECT_EQ("", text("SUPER_ACCOUNT"));
    EXPECT_EQ("|", text("ORDER_LOCAL_INFO_SPLITTER"));
    EXPECT_EQ("qb_login", text("QBSERVICE_CMD_FUTURE_LOGIN"));
    EXPECT_EQ("rc_gd_test", text("QY_RC_TAG_GB_TEST"));
    EXPECT_EQ(2147483647, number("MASTER_INSTITUTION_ID"));
    EXPECT_EQ(-1, number("DEFAULT_DEPARTMENT"));
}

TEST_F(LuaState, SecondCallRestoresWhatScriptsChanged) {
    ASSERT_TRUE(init_QBServiceCommon(L));
    run("BROKER_PLATFORM_START = 5; QY_RC_TAG_ACC = 'mine'; SUPER_ACCOUNT = nil");
    // Confirms the script's change took effect, so the 1000 read below can only come from the
    // second call.
    EXPECT_EQ(5, number("BROKER_PLATFORM_START"));
    EXPECT_TRUE(init_QBServiceCommon(L));
    EXPECT_EQ(1000, number("BROKER_PLATFORM_START"));
    EXPECT_EQ("rc_acc", text("QY_RC_TAG_ACC"));
    EXPECT_EQ("", text("SUPER_ACCOUNT"));
}

TEST_F(LuaState, StatesAreIndependent) {
    // Opened without the standard libraries, so registration has to work in a bare state too.
    lua_State* other = luaL_newstate();
    ASSERT_NE(nullptr, other);
    ASSERT_TRUE(init_QBServiceCommon(L));
    run("QBSERVICE_CMD_BROKER = 'changed'");
    lua_getglobal(other, "QBSERVICE_CMD_BROKER");
    EXPECT_EQ(LUA_TNIL, lua_type(other, -1));
    lua_pop(other, 1);
    EXPECT_TRUE(init_QBServiceCommon(other));
    lua_getglobal(other, "QBSERVICE_CMD_BROKER");
    EXPECT_STREQ("brokerservice", lua_tostring(other, -1));
    lua_pop(other, 1);
    // The fixture closes only `L`. The check after this shows that filling the second state left
    // the script's change in the first one alone.
    lua_close(other);
    EXPECT_EQ("changed", text("QBSERVICE_CMD_BROKER"));
}

TEST_F(LuaState, AssignmentsGoThroughTheGlobalTablesMetamethodsInListOrder) {
    // A __newindex that records every new global's name and then stores it.
    run("assigned = {}\n"
        "setmetatable(_G, {__newindex = function(t, k, v) assigned[#assigned + 1] = k; rawset(t, k, v) end})");
    ASSERT_TRUE(init_QBServiceCommon(L));
    lua_getglobal(L, "assigned");
    ASSERT_EQ(LUA_TTABLE, lua_type(L, -1));
    ASSERT_EQ(kConstants.size(), lua_rawlen(L, -1));
    for (std::size_t i = 0; i < kConstants.size(); ++i) {
        // Lua sequences start at 1, so row 0 is compared with slot 1. The pop below puts the table
        // back at index -1 for the next round.
        lua_rawgeti(L, -1, static_cast<int>(i + 1));
        EXPECT_STREQ(kConstants[i].name, lua_tostring(L, -1)) << "assignment " << i + 1;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

TEST_F(LuaState, AnErrorWhileAssigningStopsAtThatGlobal) {
    // The metamethod refuses the tenth constant; Lua's error leaves the call.
    run("setmetatable(_G, {__newindex = function(t, k, v)\n"
        "  if k == 'QBSERVICE_CMD_TRADINGMONITOR' then error('refused ' .. k) end\n"
        "  rawset(t, k, v) end})");
    // Wrapped in a C function so that `lua_pcall` can catch the error; raised outside a protected
    // call, it would make Lua abort the process.
    lua_pushcfunction(L, [](lua_State* S) -> int {
        init_QBServiceCommon(S);
        return 0;
    });
    ASSERT_NE(0, lua_pcall(L, 0, 0, 0));
    EXPECT_NE(std::string::npos, std::string(lua_tostring(L, -1)).find("refused QBSERVICE_CMD_TRADINGMONITOR"));
    lua_pop(L, 1);
    // The failed call leaves just its message, so after the pop the stack must be empty.
    EXPECT_EQ(0, lua_gettop(L));
    // Globals assigned before the error keep their values, while the refused one and those after
    // it stay nil: there is no rollback.
    EXPECT_EQ("managerservice", text("QBSERVICE_CMD_MANAGERSERVICE"));
    EXPECT_EQ(LUA_TNIL, type("QBSERVICE_CMD_TRADINGMONITOR"));
    EXPECT_EQ(LUA_TNIL, type("MASTER_INSTITUTION_ID"));
}

TEST(ServiceConstants, NullStateIsRefused) { EXPECT_FALSE(init_QBServiceCommon(nullptr)); }
