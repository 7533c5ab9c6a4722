// A Lua state for the tests of a module's script bindings: luabind opened and
// the host's script classes (IData, StructDes, BSONObj, the vectors) bound,
// nothing else, so what the module's init function adds stands alone.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "framework/framework.h"
#include "host_bindings.h"

namespace qbservice {
namespace module_lua {

class LuaState {
public:
    LuaState() : m_L(tessera::host::newLuaState()) { tessera::host::bindHost(m_L); }
    ~LuaState() { lua_close(m_L); }
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    lua_State* get() const { return m_L; }

    // Runs a chunk; the error message, or "" when it ran.
    std::string tryRun(const std::string& code) const {
        std::string error;
        return tessera::host::runString(m_L, code, "test", &error) ? std::string() : error;
    }
    void run(const std::string& code) const { EXPECT_EQ("", tryRun(code)) << code; }

    // The global's Lua type and, for numbers, strings and booleans, its value as text.
    std::string global(const std::string& name) const {
        lua_getglobal(m_L, name.c_str());
        std::string out = luaL_typename(m_L, -1);
        if (lua_type(m_L, -1) == LUA_TNUMBER) {
            out += " " + std::to_string(static_cast<long long>(lua_tointeger(m_L, -1)));
        } else if (lua_type(m_L, -1) == LUA_TSTRING) {
            out += " " + std::string(lua_tostring(m_L, -1));
        } else if (lua_type(m_L, -1) == LUA_TBOOLEAN) {
            out += lua_toboolean(m_L, -1) ? " true" : " false";
        }
        lua_pop(m_L, 1);
        return out;
    }
    std::string number(long long value) const { return "number " + std::to_string(value); }

    // Every global of the state that is a number or a string, by name.
    std::vector<std::pair<std::string, std::string>> globals() const {
        std::vector<std::pair<std::string, std::string>> out;
        lua_pushglobaltable(m_L);
        lua_pushnil(m_L);
        while (lua_next(m_L, -2) != 0) {
            if (lua_type(m_L, -2) == LUA_TSTRING && (lua_type(m_L, -1) == LUA_TNUMBER || lua_type(m_L, -1) == LUA_TSTRING)) {
                lua_pushvalue(m_L, -1);
                out.emplace_back(lua_tostring(m_L, -3), lua_tostring(m_L, -1));
                lua_pop(m_L, 1);
            }
            lua_pop(m_L, 1);
        }
        lua_pop(m_L, 1);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    lua_State* m_L;
};

// The fixture of a module's script tests: the module registered and a state
// with the host's classes and the module's script initialisation.
template <int (*Regist)(), bool (*Init)(lua_State*)>
class ModuleLua : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, Regist());
        ASSERT_TRUE(Init(L.get()));
    }
    LuaState L;
};

// The type-id global and the field-id globals of a registered class, from its
// descriptor: QY_<Class> is the struct id, <Class>_<member> the field id of
// every field, and <Class>_NULL reads nil.
inline void expectClassGlobals(const LuaState& L, const StructDes& desc) {
    SCOPED_TRACE(desc.m_strName);
    ASSERT_TRUE(desc.registered());
    EXPECT_EQ(L.number(desc.m_nStructId), L.global("QY_" + desc.m_strName));
    for (const FieldDes& f : desc.m_vFields) {
        EXPECT_EQ(L.number(f.m_nFieldId), L.global(desc.m_strName + "_" + f.m_strName));
    }
    EXPECT_EQ("nil", L.global(desc.m_strName + "_NULL"));
    // The script class and its two vector companions.
    for (const char* suffix : {"", "Vec", "ObjVec"}) {
        EXPECT_EQ("", L.tryRun("local x = " + desc.m_strName + suffix + "()")) << suffix;
    }
}

// The globals of every class of a registered module, from its registration table.
inline void expectModuleGlobals(const LuaState& L, const RecordBuilder* table, std::size_t count) {
    ASSERT_GT(count, 0u);
    for (std::size_t i = 0; i < count; ++i) {
        const StructDes* desc = TypeManager::instance()->findType(table[i].structId);
        ASSERT_NE(nullptr, desc) << table[i].className;
        expectClassGlobals(L, *desc);
    }
    // Only the main module names the system user.
    EXPECT_EQ("nil", L.global("SYSTEM_USER"));
}

// A module's script initialisation, already run once on L, run again: true,
// the Lua stack as it was, every number and text global as after one call.
inline void expectInitTwice(const LuaState& L, bool (*init)(lua_State*)) {
    const auto once = L.globals();
    const int top = lua_gettop(L.get());
    EXPECT_TRUE(init(L.get()));
    EXPECT_EQ(top, lua_gettop(L.get())) << "the stack is left as it was";
    EXPECT_EQ(once, L.globals());
}

// A script case: a chunk and the error it must raise ("" for none: it runs,
// and its own asserts hold).
struct ScriptCase {
    const char* label;
    const char* code;
    const char* error;
};

inline void expectScripts(const LuaState& L, const std::vector<ScriptCase>& cases) {
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string error = L.tryRun(c.code);
        if (*c.error == '\0') {
            EXPECT_EQ("", error) << c.code;
        } else {
            EXPECT_NE(std::string::npos, error.find(c.error)) << "error: " << error << "\ncode: " << c.code;
        }
    }
}

}  // namespace module_lua
}  // namespace qbservice
