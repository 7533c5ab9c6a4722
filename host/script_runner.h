// Running a user's script in the host program: which of Lua's libraries the
// script gets, and what the program reports when it cannot run it.
#pragma once

#include <string>
#include <vector>

#include <lua.hpp>

namespace tessera::host {

// How far a script is trusted.
enum class ScriptTrust {
    // The default. Scripts load text chunks only (load, loadstring, loadfile,
    // dofile, require and the package searchers): a precompiled chunk is bytecode Lua does not verify, and a
    // crafted one corrupts the host's memory. The debug library is not
    // available (its getmetatable, setmetatable and upvalue functions reach the
    // host's objects behind luabind's back), nor package.loadlib and the
    // searchers that load C modules (a native function runs with no checks).
    Sandboxed,
    // Every standard library, as the stand-alone interpreter opens them.
    Trusted,
};
// In both, every text chunk those loaders (and runScript) read goes through
// the check of chunk_check.h: a generic for of four or more expressions,
// which crashes Lua 5.2's parser, is refused as a syntax error.

// Error handler for lua_pcall: the message (or a description of a non-text
// error value) followed by the stack traceback.
int tracebackHandler(lua_State* L);

// Takes away from a state opened with every standard library what a
// sandboxed script may not use (see ScriptTrust), and for both trusts
// replaces load, loadstring, loadfile, dofile and the package library's Lua
// searcher by the same loaders through the chunk check.
void applyScriptTrust(lua_State* L, ScriptTrust trust);

// How running a script ended.
enum class ScriptOutcome {
    Ok,
    CannotOpen,  // the file could not be opened or read
    Failed,      // a syntax error, a refused chunk, or a Lua error while running
};

// Runs the script at path ("-": standard input) as the stand-alone
// interpreter does: the global `arg` holds the path at 0 and args from 1, and
// the chunk receives args as its `...`. The script goes through the chunk
// check; a sandboxed state loads it as text only. On failure *error holds the message (and the traceback of a Lua
// error).
ScriptOutcome runScript(lua_State* L, const std::string& path, const std::vector<std::string>& args,
                        ScriptTrust trust, std::string* error);

}  // namespace tessera::host
