#include "script_runner.h"

#include <cstddef>
#include <stdexcept>

#include "chunk_check.h"

namespace tessera::host {

namespace {

// The loader at upvalue 1 called with the caller's arguments and the mode
// argument, at position upvalue 2, always "t": load(chunk [, chunkname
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

// The end of load and loadfile (the standard library's load_aux): the
// function, given the environment at envAt when there is one, or nil and
// the message.
int loadResult(lua_State* L, int status, int envAt) {
    if (status != LUA_OK) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (envAt != 0) {
        lua_pushvalue(L, envAt);
        if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
    }
    return 1;
}

// The slot where a reader function's last piece is kept while Lua reads it.
constexpr int kReaderPieceAt = 5;

// load's reader function (argument 1) called for the next piece.
const char* readFromFunction(lua_State* L, void*, std::size_t* size) {
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    lua_replace(L, kReaderPieceAt);
    return lua_tolstring(L, kReaderPieceAt, size);
}

// load(chunk [, chunkname [, mode [, env]]]), as the standard library's,
// through the chunk check (chunk_check.h).
int checkedLoad(lua_State* L) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    const char* mode = luaL_optstring(L, 3, "bt");
    const int envAt = lua_isnone(L, 4) ? 0 : 4;
    int status;
    if (text != nullptr) {
        const char* chunkname = luaL_optstring(L, 2, text);
        status = loadCheckedBuffer(L, text, length, chunkname, mode);
    } else {
        const char* chunkname = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, kReaderPieceAt);
        status = loadCheckedChunk(L, &readFromFunction, nullptr, chunkname, mode);
    }
    return loadResult(L, status, envAt);
}

// loadfile([filename [, mode [, env]]]), as the standard library's, through
// the chunk check.
int checkedLoadfile(lua_State* L) {
    const char* filename = luaL_optstring(L, 1, nullptr);
    const char* mode = luaL_optstring(L, 2, nullptr);
    const int envAt = lua_isnone(L, 3) ? 0 : 3;
    const int status = loadCheckedFile(L, filename, mode);
    return loadResult(L, status, envAt);
}

int dofileResults(lua_State* L) { return lua_gettop(L) - 1; }

// dofile([filename]) through the loadfile at upvalue 1; a coroutine may
// yield inside the file's chunk, as with the standard dofile.
int dofileThrough(lua_State* L) {
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_call(L, 1, 2);
    if (lua_isnil(L, -2)) return lua_error(L);  // the message loadfile returned
    lua_pop(L, 1);
    lua_callk(L, 0, LUA_MULTRET, 0, &dofileResults);
    return dofileResults(L);
}

// Pushes the C function f, wrapped by textOnlyLoader (mode argument at
// modeAt) unless modeAt is 0.
void pushLoader(lua_State* L, lua_CFunction f, int modeAt) {
    lua_pushcfunction(L, f);
    if (modeAt != 0) {
        lua_pushinteger(L, modeAt);
        lua_pushcclosure(L, &textOnlyLoader, 2);
    }
}

// Sets the global `name` to the value on top (popped) when the state has one.
void replaceGlobal(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    const bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (present) {
        lua_setglobal(L, name);
    } else {
        lua_pop(L, 1);
    }
}

// The package library's Lua searcher, loading through the given loadfile
// (the checked one); in a sandboxed state (keepNative false) the searchers
// that load C libraries and package.loadlib go, from package.loaders too
// (Lua 5.2's older name of the same table).
constexpr const char* kCheckedPackage = R"lua(
local loadfile, searchpath, format, keepNative = ...
local package = package
local searchers = package.searchers
if not keepNative then package.loadlib = nil end
package.searchers = {
  searchers[1],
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
if keepNative then
  for i = 3, #searchers do package.searchers[i] = searchers[i] end
end
if package.loaders ~= nil then package.loaders = package.searchers end
)lua";

void requireOk(lua_State* L, int status) {
    if (status != LUA_OK) lua_error(L);
}

// Every loader of the state through the chunk check; in a sandboxed state
// (upvalue 1 false) reading text only, with no debug library and no C
// modules (see ScriptTrust).
int restrictLoaders(lua_State* L) {
    const bool sandboxed = !lua_toboolean(L, lua_upvalueindex(1));
    // Lua 5.2's compatibility alias loadstring is the standard load itself:
    // it becomes the new load too. Any other function under that name is
    // not known to go through the check, and goes.
    lua_getglobal(L, "load");
    lua_getglobal(L, "loadstring");
    const bool loadstringIsLoad = lua_iscfunction(L, -1) && lua_tocfunction(L, -1) == lua_tocfunction(L, -2);
    const bool hasLoadstring = !lua_isnil(L, -1);
    lua_pop(L, 2);
    pushLoader(L, &checkedLoad, sandboxed ? 3 : 0);
    if (loadstringIsLoad) lua_pushvalue(L, -1);
    replaceGlobal(L, "load");
    if (loadstringIsLoad) {
        lua_setglobal(L, "loadstring");
    } else if (hasLoadstring) {
        lua_pushnil(L);
        lua_setglobal(L, "loadstring");
    }
    pushLoader(L, &checkedLoadfile, sandboxed ? 2 : 0);
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, &dofileThrough, 1);
    replaceGlobal(L, "dofile");
    const int loadfileAt = lua_gettop(L);

    if (sandboxed) {
        // No debug library: neither the global nor require("debug").
        lua_pushnil(L);
        lua_setglobal(L, "debug");
        lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
        lua_pushnil(L);
        lua_setfield(L, -2, "debug");
        lua_pop(L, 1);
    }

    lua_getglobal(L, "package");
    const bool hasPackage = lua_istable(L, -1);
    lua_pop(L, 1);
    if (hasPackage) {
        requireOk(L, luaL_loadstring(L, kCheckedPackage));
        lua_pushvalue(L, loadfileAt);
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "searchpath");
        lua_remove(L, -2);
        lua_getglobal(L, "string");
        lua_getfield(L, -1, "format");
        lua_remove(L, -2);
        lua_pushboolean(L, !sandboxed);
        lua_call(L, 4, 0);
    }
    replaceGlobal(L, "loadfile");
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
    lua_pushboolean(L, trust == ScriptTrust::Trusted);
    lua_pushcclosure(L, &restrictLoaders, 1);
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
    const int loaded = loadCheckedFile(L, path == "-" ? nullptr : path.c_str(), mode);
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
