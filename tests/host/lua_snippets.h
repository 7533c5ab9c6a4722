// What the Lua-driven tests share: tables of snippets with what they must
// give, and running one on a state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host_bindings.h"
#include "idata/idata.h"

namespace tessera::test {

// A Lua expression and tostring() of what it must give.
struct Case {
    const char* expr;
    const char* expected;
};

// A chunk that must raise a Lua error, and a part of the error's message.
struct ErrorCase {
    const char* code;
    const char* message;
};

// tostring() of a Lua expression evaluated on L; a Lua error fails the test.
inline std::string evalOn(lua_State* L, const std::string& expr) {
    std::string error;
    if (!tessera::host::runString(L, "result = tostring(" + expr + ")", "=expr", &error)) {
        ADD_FAILURE() << expr << "\n" << error;
        return "<error>";
    }
    lua_getglobal(L, "result");
    std::string value = lua_tostring(L, -1);
    lua_pop(L, 1);
    return value;
}

// The message of the Lua error a chunk raises on L; fails the test when it runs through.
inline std::string errorOn(lua_State* L, const std::string& code) {
    std::string error;
    if (tessera::host::runString(L, code, "=snippet", &error)) {
        ADD_FAILURE() << "no Lua error from: " << code;
        return "";
    }
    return error;
}

// Calling a module's script-initialisation function again must publish its
// classes again. classesBeforeInit returns Lua that replaces the globals of
// the classes a Lua list expression names ({{class, property}, ...}) and of
// their Vec and ObjVec companions (nil for the class, a number and a text for
// the companions), keeping what they held and a record made beforehand;
// classesBackAfterInit returns Lua that checks, once the function has run
// again, that each global holds its class object again and that the class
// works: a new record reads the property as the earlier one does, goes into
// the companions, and its constructor still refuses what is not a new object.
inline std::string classesBeforeInit(const std::string& list) {
    // A property's value as text; an object by its class (tostring adds its address).
    return "function describe(v) return type(v) == 'userdata' and tostring(v):match('^(.-) object') or tostring(v) end\n"
           "republished = {}\n"
           "for i, entry in ipairs(" + list + ") do\n"
           "  local cls, prop = entry[1], entry[2]\n"
           "  local sample = _G[cls]()\n"
           "  republished[i] = {cls = cls, prop = prop, sample = sample, value = describe(sample[prop]),\n"
           "    objects = {[cls] = _G[cls], [cls .. 'Vec'] = _G[cls .. 'Vec'], [cls .. 'ObjVec'] = _G[cls .. 'ObjVec']}}\n"
           "  _G[cls], _G[cls .. 'Vec'], _G[cls .. 'ObjVec'] = nil, i, 'replaced'\n"
           "end\n"
           "assert(#republished > 0, 'no classes listed')\n";
}

inline std::string classesBackAfterInit() {
    return R"lua(
for _, r in ipairs(republished) do
  for name, object in pairs(r.objects) do
    assert(type(object) == 'userdata', name .. ' was no class object')
    assert(rawequal(_G[name], object), name .. ' is not its class object again: ' .. tostring(_G[name]))
  end
  local fresh = _G[r.cls]()
  assert(describe(fresh[r.prop]) == r.value, r.cls .. '.' .. r.prop .. ' reads ' .. describe(fresh[r.prop]))
  assert(describe(r.sample[r.prop]) == r.value, 'the record made before of ' .. r.cls)
  local pointers, values = _G[r.cls .. 'Vec'](), _G[r.cls .. 'ObjVec']()
  pointers:push_back(fresh)
  values:push_back(fresh)
  assert(pointers:size() == 1 and values:size() == 1, r.cls .. ' companions')
  assert(not pcall(_G[r.cls].__init, 1), r.cls .. '.__init took a number')
end
republishedCount = #republished
)lua";
}

// A module's init function, already run on the state L wraps, run again after
// a script cleared or replaced the globals of the records its registration
// table names (each with its first field as the property read): every class
// comes back and works (see classesBeforeInit).
template <class State, class Table>
void expectInitPublishesClassesAgain(const State& L, bool (*init)(lua_State*), const Table* table, std::size_t count) {
    ASSERT_GT(count, 0u);
    std::string list = "{";
    for (std::size_t i = 0; i < count; ++i) {
        const qbservice::StructDes* desc = qbservice::TypeManager::instance()->findType(table[i].structId);
        ASSERT_NE(nullptr, desc) << table[i].className;
        list += "{'" + desc->m_strName + "', '" + desc->m_vFields[0].m_strName + "'},";
    }
    L.run(classesBeforeInit(list + "}"));
    EXPECT_TRUE(init(L.get()));
    L.run(classesBackAfterInit());
    EXPECT_EQ(L.number(static_cast<long long>(count)), L.global("republishedCount"));
}

}  // namespace tessera::test
