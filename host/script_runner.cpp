#include "script_runner.h"

#include <cstddef>
#include <stdexcept>

namespace tessera::host {

namespace {

// The standard loader (upvalue 1) called with the caller's arguments and the
// mode argument, at position upvalue 2, always "t": load(chunk [, chunkname
// [, mode [, env]]]) has it third, loadfile([filename [, mode [, env]]])
// second. The env argument after it is passed on only when the caller gave
// one: an explicit nil makes the chunk's _ENV nil, none gives it the globals.
int textOnlyLoader(lua_State* L) {
    const int modeAt = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    const int nargs = lua_gettop(L) > modeAt ? modeAt + 1 : modeAt;
    lua_settop(L, modeAt + 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    for (int i = 1; i <= nargs; ++i) {
        if (i == modeAt) {
            lua_pushliteral(L, "t");
        } else {
            lua_pushvalue(L, i);
        }
    }
    lua_call(L, nargs, LUA_MULTRET);
    return lua_gettop(L) - (modeAt + 1);
}

// dofile([filename]) through the text-only loadfile (upvalue 1).
int textOnlyDofile(lua_State* L) {
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_call(L, 1, 2);
    if (lua_isnil(L, -2)) return lua_error(L);  // the message loadfile returned
    lua_pop(L, 1);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

// Replaces the loader global `name` by textOnlyLoader over it.
void textOnlyGlobal(lua_State* L, const char* name, int modeAt) {
    lua_getglobal(L, name);
    lua_pushinteger(L, modeAt);
    lua_pushcclosure(L, &textOnlyLoader, 2);
    lua_setglobal(L, name);
}

// The package library's Lua searcher, loading through the text-only
// loadfile; the searchers that load C libraries go, from package.loaders
// too (Lua 5.2's older name of the same table).
constexpr const char* kSandboxPackage = R"lua(
local loadfile, searchpath, format = ...
package.loadlib = nil
package.searchers = {
  package.searchers[1],
  function(name)
    local path, message = searchpath(name, package.path)
    if not path then return message end
    local chunk, err = loadfile(path)
    if not chunk then
      error(format("error loading module '%s' from file '%s':\n\t%s", name, path, err), 2)
    end
    return chunk, path
  end,
}
if package.loaders ~= nil then package.loaders = package.searchers end
)lua";

void requireOk(lua_State* L, int status) {
    if (status != LUA_OK) lua_error(L);
}

int sandbox(lua_State* L) {
    // Lua 5.2's compatibility alias loadstring is the standard load itself:
    // it becomes the text-only load too. Any other function under that name
    // is not known to read text only, and goes.
    lua_getglobal(L, "load");
    lua_getglobal(L, "loadstring");
    const bool loadstringIsLoad = lua_iscfunction(L, -1) && lua_tocfunction(L, -1) == lua_tocfunction(L, -2);
    lua_pop(L, 2);
    textOnlyGlobal(L, "load", 3);
    if (loadstringIsLoad) {
        lua_getglobal(L, "load");
    } else {
        lua_pushnil(L);
    }
    lua_setglobal(L, "loadstring");
    textOnlyGlobal(L, "loadfile", 2);
    lua_getglobal(L, "loadfile");
    lua_pushcclosure(L, &textOnlyDofile, 1);
    lua_setglobal(L, "dofile");

    // No debug library: neither the global nor require("debug").
    lua_pushnil(L);
    lua_setglobal(L, "debug");
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_pushnil(L);
    lua_setfield(L, -2, "debug");
    lua_pop(L, 1);

    lua_getglobal(L, "package");
    const bool hasPackage = lua_istable(L, -1);
    lua_pop(L, 1);
    if (hasPackage) {
        requireOk(L, luaL_loadstring(L, kSandboxPackage));
        lua_getglobal(L, "loadfile");
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "searchpath");
        lua_remove(L, -2);
        lua_getglobal(L, "string");
        lua_getfield(L, -1, "format");
        lua_remove(L, -2);
        lua_call(L, 3, 0);
    }
    return 0;
}

std::string popMessage(lua_State* L) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string message = text ? std::string(text, length) : std::string("(error without a message)");
    lua_pop(L, 1);
    return message;
}

}  // namespace

int tracebackHandler(lua_State* L) {
    const char* message = lua_tostring(L, 1);
    if (message == nullptr) {
        // The error value's __tostring runs in protected mode: an error in the
        // handler itself would end the script with "error in error handling".
        if (luaL_getmetafield(L, 1, "__tostring")) {
            lua_pushvalue(L, 1);
            if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
                const char* failure = lua_tostring(L, -1);
                message = lua_pushfstring(L, "(error object is a %s value; its __tostring failed: %s)",
                                          luaL_typename(L, 1), failure ? failure : luaL_typename(L, -1));
            } else if (lua_type(L, -1) == LUA_TSTRING) {
                return 1;
            }
        }
        if (message == nullptr) message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, message, 1);
    return 1;
}

void applyScriptTrust(lua_State* L, ScriptTrust trust) {
    if (trust == ScriptTrust::Trusted) return;
    lua_pushcfunction(L, &sandbox);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        throw std::runtime_error("restricting the script's libraries: " + popMessage(L));
    }
}

ScriptOutcome runScript(lua_State* L, const std::string& path, const std::vector<std::string>& args,
                        ScriptTrust trust, std::string* error) {
    auto fail = [&](ScriptOutcome outcome) {
        std::string message = popMessage(L);
        if (error != nullptr) *error = message;
        return outcome;
    };
    if (args.size() > 100000 || !lua_checkstack(L, static_cast<int>(args.size()) + 3)) {
        lua_pushliteral(L, "too many script arguments");
        return fail(ScriptOutcome::Failed);
    }
    lua_createtable(L, static_cast<int>(args.size()), 1);
    lua_pushlstring(L, path.data(), path.size());
    lua_rawseti(L, -2, 0);
    for (std::size_t i = 0; i < args.size(); ++i) {
        lua_pushlstring(L, args[i].data(), args[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setglobal(L, "arg");

    lua_pushcfunction(L, &tracebackHandler);
    const int handler = lua_gettop(L);
    const char* mode = trust == ScriptTrust::Trusted ? nullptr : "t";
    const int loaded = luaL_loadfilex(L, path == "-" ? nullptr : path.c_str(), mode);
    if (loaded != LUA_OK) {
        lua_remove(L, handler);
        return fail(loaded == LUA_ERRFILE ? ScriptOutcome::CannotOpen : ScriptOutcome::Failed);
    }
    for (const std::string& a : args) lua_pushlstring(L, a.data(), a.size());
    const int status = lua_pcall(L, static_cast<int>(args.size()), 0, handler);
    if (status != LUA_OK) {
        lua_remove(L, handler);
        return fail(ScriptOutcome::Failed);
    }
    lua_pop(L, 1);
    return ScriptOutcome::Ok;
}

}  // namespace tessera::host
