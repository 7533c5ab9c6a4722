// What the Lua-driven tests share: tables of snippets with what they must
// give, and running one on a state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host_bindings.h"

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

}  // namespace tessera::test
