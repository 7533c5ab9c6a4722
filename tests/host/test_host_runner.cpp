// What the host's loaders refuse of a text chunk before Lua 5.2's parser
// reads it (chunk_check.h), in both trusts and for the script itself, and
// what the program reports when its output cannot be written.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_check.h"
#include "host_bindings.h"
#include "host_command.h"
#include "script_runner.h"

namespace {

using tessera::host::ChunkScanner;

// Opening words shared by the tests here; the loader's message goes on with a bracketed remark,
// which the tests that compare the full text append themselves.
const char* const kForListMessage = "a generic 'for' with more than three expressions after 'in' is refused";

// One chunk and what the scanner must say of it. The line is compared only when a fault is
// expected, so a case with Fault::None can leave it at 0.
struct ScanCase {
    const char* label;
    std::string chunk;
    ChunkScanner::Fault fault;
    int line = 0;  // of the fault
};

// Chunks Lua parses (each is loaded by plain Lua too) and chunks with a
// generic for of four or more expressions, or nested past what is followed.
const std::vector<ScanCase>& scanCases() {
    using F = ChunkScanner::Fault;
    static const std::vector<ScanCase> cases = {
        {"three expressions", "for _ in _,_,_ do local function _() end end", F::None},
        {"four names, one expression", "for a, b, c, d in pairs(t) do local function f() end end", F::None},
        {"commas inside a call, a table and an index",
         "for k in f(a, b, c, d), {1, 2, 3, 4}, t[g(1, 2, 3, 4)] do local function f() end end", F::None},
        {"commas inside a function in the list",
         "for k in function(a, b, c, d) local w, x, y, z = 1, 2, 3, 4 return a, b, c, d end, s, v do end", F::None},
        {"blocks inside a function in the list",
         "for k in function() while a do if b then do end elseif c then else end end repeat until d\n"
         "for i = 1, 2 do end for x in y, z do end return 1, 2, 3 end, s, v do end",
         F::None},
        {"the text in a short string", "local s = 'for _ in a,b,c,d do' for k in s do end", F::None},
        {"the text after an escaped quote", "local s = \"\\\" in a,b,c,d do \" for k in s do end", F::None},
        {"the text after an escaped backslash", "local s = 'x\\\\' for k in a, b do end -- in a,b,c,d do", F::None},
        {"the text after an escaped line end", "local s = 'a\\\n in a,b,c,d do' for k in s do end", F::None},
        {"the text after an escaped \\r\\n", "local s = 'a\\\r\n in a,b,c,d do' for k in s do end", F::None},
        {"the text after \\z and line ends", "local s = 'a\\z\n\r\n   in a,b,c,d do' for k in s do end", F::None},
        {"the text in a long string", "local s = [==[ in a,b,c,d do ]] ]=] ]===] ]==] for k in s do end", F::None},
        {"the text in a long string of level 0", "local s = [[\nfor _ in a,b,c,d do\n]] for k in s do end",
         F::None},
        {"the text in a long comment", "--[[ for _ in a,b,c,d do ]] for k in s do end", F::None},
        {"the text in a long comment of level 2", "--[==[\nfor k in a,b,c,d do\n]]]=]\n]==] x = 1", F::None},
        {"the text in a line comment", "-- for _ in a,b,c,d do\nfor k in s do end", F::None},
        {"a line comment that looks like a long one", "--[= in a,b,c,d do\nx = 1", F::None},
        {"a line comment ended by \\r", "-- in a,b,c,d do\rx = 1", F::None},
        {"numbers with exponents and dots", "for k in 0x1p-2, 1e+5, .5 do end x = 3 .. 4 y = ... z = 0xA", F::None},
        {"names that hold keywords", "local din, inx, _in, endx, dof = 1, 2, 3, 4, 5 for k in x do end", F::None},
        {"an index bracket before a long string", "t[ [[x]] ] = 1 for k in a, b, c do end", F::None},
        {"150 nested parentheses", "return " + std::string(150, '(') + "1" + std::string(150, ')'), F::None},

        {"the crash", "for _ in _,_,_,_ do local function _() end end", F::ForList, 1},
        {"five expressions", "for k in a, b, c, d, e do end", F::ForList, 1},
        {"calls, tables and parentheses", "for k in f(a), {b}, (c), d do end", F::ForList, 1},
        {"a line later, after a long comment", "\n\n--[[\n]]for k in a, b, c,\n d do end", F::ForList, 4},
        {"after \\r\\n and \\n\\r line ends", "\r\n\n\rfor k in a,b,c,d do end", F::ForList, 3},
        {"after a long string of two lines", "x = [[\n\n]] for k in a,b,c,d do end", F::ForList, 3},
        {"after an escaped \\r\\n", "x = 'a\\\r\nb' for k in a,b,c,d do end", F::ForList, 2},
        {"inside a function of another loop's list", "for k in function() for a in b, c, d, e do end end do end",
         F::ForList, 1},
        {"inside an if", "if x then for k in a,b,c,d do end end", F::ForList, 1},
        {"without its do", "for k in a,b,c,d", F::ForList, 1},
        {"after a valid loop", "for k in a,b,c do end for k in a,b,c,d do end", F::ForList, 1},

        {"a million parentheses", std::string(1000000, '('), F::TooDeep, 1},
        {"a million blocks", [] {
             // A lambda called on the spot, since the chunk needs a loop to build. It gives three
             // million bytes of blocks that are opened and never closed.
             std::string s;
             for (int i = 0; i < 1000000; ++i) s += "do ";
             return s;
         }(),
         F::TooDeep, 1},
    };
    return cases;
}

// Feeds the chunk in one call and returns the fault. The check inside is an EXPECT because gtest's
// ASSERT macros can only be used in functions returning void.
ChunkScanner::Fault scanWhole(const std::string& chunk, ChunkScanner* scanner) {
    const std::size_t taken = scanner->feed(chunk.data(), chunk.size());
    // Both directions are checked: a chunk taken to its end has no fault, and a refused chunk
    // gives a count short of its size. The loaders' callers can therefore tell a refusal by either
    // sign.
    EXPECT_EQ(taken == chunk.size(), scanner->fault() == ChunkScanner::Fault::None);
    return scanner->fault();
}

// Each chunk goes through two scanners, once whole and once byte by byte, and the answers must
// agree. Chunks without a fault are then given to Lua itself, which keeps the table's legal cases
// honest.
TEST(ChunkScanner, FindsEveryGenericForOfFourExpressionsAndNothingElse) {
    for (const ScanCase& c : scanCases()) {
        SCOPED_TRACE(c.label);
        auto whole = std::make_unique<ChunkScanner>();
        EXPECT_EQ(scanWhole(c.chunk, whole.get()), c.fault) << c.chunk;
        if (c.fault != ChunkScanner::Fault::None) {
            // Skipped for legal chunks, where the scanner's line is simply how far it has counted
            // and the table holds 0.
            EXPECT_EQ(whole->line(), c.line) << c.chunk;
        }
        // A byte at a time, as a reader function may give it: the same.
        auto bytes = std::make_unique<ChunkScanner>();
        // Counts the bytes accepted so far. The loop ends at the first byte for which feed does
        // not return 1, so nothing is fed after a fault.
        std::size_t taken = 0;
        while (taken < c.chunk.size() && bytes->feed(c.chunk.data() + taken, 1) == 1) ++taken;
        // Equal results mean the scanner carries its state across calls: a keyword, an escape, a
        // long bracket or a \r\n pair may be cut between any two bytes.
        EXPECT_EQ(bytes->fault(), whole->fault());
        EXPECT_EQ(bytes->line(), whole->line());
        if (c.fault == ChunkScanner::Fault::None) {
            // Lua parses every chunk that is let through.
            lua_State* L = luaL_newstate();
            // The mode "t" admits text only. The message on top of the stack is read only if the
            // load fails; after a success the compiled function lies there, and closing the state
            // frees it.
            EXPECT_EQ(luaL_loadbufferx(L, c.chunk.data(), c.chunk.size(), "=case", "t"), LUA_OK)
                << lua_tostring(L, -1);
            lua_close(L);
        }
    }
}

// Twenty megabytes of every token kind in one chunk: the check keeps up.
TEST(ChunkScanner, ScansALargeChunkOfEveryTokenKind) {
    // Two lines per unit, with a legal generic for whose list has exactly three expressions: a
    // call, a table and a function. The commas inside those, and the ones in strings and comments,
    // must not be counted as the list's own.
    const std::string unit =
        "local s, t = 'a\\'b,c', [==[x]]y]==] --[[ c, d ]] -- e, f\n"
        "for k in f(a, b), {c, d}, function(e, g) return e, g end do t = 0x1p4 + 1e-3 end\n";
    std::string chunk;
    while (chunk.size() < 20u << 20) chunk += unit;
    ChunkScanner scanner;
    EXPECT_EQ(scanWhole(chunk, &scanner), ChunkScanner::Fault::None);
    EXPECT_EQ(scanner.line(), static_cast<int>(chunk.size() / unit.size()) * 2 + 1);
    // A fresh scanner is assigned because feed continues from where the last call stopped; without
    // this the second chunk would be read as the rest of the first, and its lines counted on.
    scanner = ChunkScanner();
    // The only fault comes after more than twenty megabytes of legal text, so it is found only if
    // the nesting and quoting state is still right at the end.
    const std::string bad = chunk + "for k in a, b, c, d do end";
    EXPECT_EQ(scanWhole(bad, &scanner), ChunkScanner::Fault::ForList);
}

// Owns a Lua state with the standard libraries. The destructor closes it also when a failed ASSERT
// returns from the test early.
struct State {
    State() : L(luaL_newstate()) { luaL_openlibs(L); }
    ~State() { lua_close(L); }
    lua_State* L;
};

// The steps share one state, and each pops the function or message it left, so that index -1 means
// the result of the latest call.
TEST(CheckedLoaders, RefuseWithASyntaxErrorAndLoadEverythingElseAsLuaDoes) {
    State s;
    lua_State* L = s.L;
    // The loop stands on the second line, which is why the messages below carry ":2:".
    const std::string bad = "local x = 1\nfor _ in _,_,_,_ do local function _() end end";
    ASSERT_EQ(tessera::host::loadCheckedBuffer(L, bad.data(), bad.size(), "=bad", "t"), LUA_ERRSYNTAX);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // message begins with this text. The '=' of the chunk name is not shown, as usual in Lua.
    EXPECT_EQ(std::string(lua_tostring(L, -1)).rfind(std::string("bad:2: ") + kForListMessage, 0), 0u)
        << lua_tostring(L, -1);
    lua_pop(L, 1);
    // Here the source serves as its own chunk name, without '=' or '@'. Lua shows such a name as
    // its first line in [string "..."], with dots for the rest, and the checked loader must
    // shorten it in the same way.
    ASSERT_EQ(tessera::host::loadCheckedBuffer(L, bad.data(), bad.size(), bad.c_str(), "bt"), LUA_ERRSYNTAX);
    EXPECT_EQ(std::string(lua_tostring(L, -1)).rfind("[string \"local x = 1...\"]:2: ", 0), 0u)
        << lua_tostring(L, -1);
    lua_pop(L, 1);
    // A mode without text: Lua's own refusal, before any parsing.
    ASSERT_EQ(tessera::host::loadCheckedBuffer(L, bad.data(), bad.size(), "=bad", "b"), LUA_ERRSYNTAX);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("attempt to load a text chunk"), std::string::npos);
    lua_pop(L, 1);
    // Bytecode loads where the mode allows it.
    ASSERT_EQ(luaL_loadstring(L, "return 7"), LUA_OK);
    std::string bytes;
    // The lambda captures nothing, so it converts to the plain function pointer lua_dump wants,
    // and the target string travels through the user data pointer. Lua may call it several times,
    // hence append; the length is passed on because bytecode holds zero bytes.
    lua_dump(L, [](lua_State*, const void* p, std::size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
        // Zero tells lua_dump to go on; any other value would stop the dump.
        return 0;
    }, &bytes);
    // lua_dump leaves the function on the stack, so it is removed before the copy made from the
    // bytes is loaded.
    lua_pop(L, 1);
    // A null mode restricts nothing, so the bytecode is accepted. Calling the result shows that
    // the bytes reached Lua unchanged.
    ASSERT_EQ(tessera::host::loadCheckedBuffer(L, bytes.data(), bytes.size(), "=dump", nullptr), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    lua_pop(L, 1);

    // Files as luaL_loadfilex reads them: a first '#' line skipped, the line
    // numbers kept, and the same messages for what cannot be read.
    const std::string dir = ::testing::TempDir();
    std::ofstream(dir + "runner_bad.lua") << "#!/usr/bin/env tessera_host\n\nfor k in a,b,c,d do end\n";
    ASSERT_EQ(tessera::host::loadCheckedFile(L, (dir + "runner_bad.lua").c_str(), nullptr), LUA_ERRSYNTAX);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), dir + "runner_bad.lua:3: " + kForListMessage +
                                                     " (Lua 5.2's parser mishandles it; the loop uses the first "
                                                     "three only)");
    lua_pop(L, 1);
    // The first name does not exist. The empty one makes the path the temporary directory itself,
    // so the failure is of another kind than a missing file.
    for (const char* name : {"runner_none.lua", ""}) {
        const std::string path = dir + name;
        EXPECT_EQ(tessera::host::loadCheckedFile(L, path.c_str(), nullptr), LUA_ERRFILE);
        const std::string checked = lua_tostring(L, -1);
        // Plain Lua is asked for the same path and its message is compared as a whole, so no
        // wording that depends on the system is written down here.
        EXPECT_EQ(luaL_loadfilex(L, path.c_str(), nullptr), LUA_ERRFILE);
        EXPECT_EQ(checked, lua_tostring(L, -1));
        // Two messages are on the stack by now, one from each loader.
        lua_pop(L, 2);
    }
    // Every example script loads as plain Lua loads it.
    DIR* examples = opendir(TESSERA_EXAMPLES_DIR);
    ASSERT_NE(examples, nullptr);
    int loaded = 0;
    while (dirent* entry = readdir(examples)) {
        const std::string name = entry->d_name;
        // The length is tested first because size() - 4 would wrap around for entries such as "."
        // and "..", and compare throws when its position is past the end. Five is the shortest
        // name with something before ".lua".
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".lua") != 0) continue;
        const std::string path = std::string(TESSERA_EXAMPLES_DIR) + "/" + name;
        EXPECT_EQ(tessera::host::loadCheckedFile(L, path.c_str(), "t"), LUA_OK) << path << ": " << lua_tostring(L, -1);
        // One value is popped either way: the function after a success, the message after a
        // failure.
        lua_pop(L, 1);
        ++loaded;
    }
    closedir(examples);
    // Without this an empty directory would pass, as the loop would have checked nothing.
    EXPECT_GT(loaded, 0);
}

// The sandbox's loaders are rows of the host's hostile-script table
// (test_host_lua.cpp); a trusted state's loaders refuse the same, and keep
// the rest of what a trusted script has.
TEST(CheckedLoaders, TrustedScriptsGetThemToo) {
    tessera::host::registerModules();
    // lua_close is the deleter, so the state is closed on every way out of the test, a failed
    // ASSERT included.
    std::unique_ptr<lua_State, decltype(&lua_close)> L(tessera::host::newHostState(), &lua_close);
    tessera::host::applyScriptTrust(L.get(), tessera::host::ScriptTrust::Trusted);
    // The file is used in three ways: by loadfile, by dofile and as the module runner_module. The
    // script gets its path as an argument and turns it into a package.path by putting '?' in place
    // of the module's name.
    const std::string path = ::testing::TempDir() + "runner_module.lua";
    std::ofstream(path) << "for _ in _,_,_,_ do local function _() end end\n";
    // Every refused load gives nil or false and then a message, and select(2, ...) keeps the
    // message. The reader function hands over the chunk once and then nil, which ends it; given no
    // name, that chunk is called (load). The asserts after the table check what a trusted script
    // keeps, bytecode and load's environment argument among them.
    const std::string code =
        "local bad = 'for _ in _,_,_,_ do local function _() end end'\n"
        "local path = ...\n"
        "package.path = path:gsub('runner_module', '?')\n"
        "local given = false\n"
        "local results = {\n"
        "  select(2, load(bad, '=load')), select(2, loadstring(bad, '=loadstring')),\n"
        "  select(2, load(function() if given then return nil end given = true return bad end)),\n"
        "  select(2, loadfile(path)), select(2, pcall(dofile, path)), select(2, pcall(require, 'runner_module')),\n"
        "}\n"
        "assert(loadstring == load and type(debug.getinfo) == 'function' and type(package.loadlib) == 'function')\n"
        "assert(#package.searchers == 4 and package.loaders == package.searchers)\n"
        "assert(load(string.dump(function() return 'bytecode' end))() == 'bytecode')\n"
        "assert(load('return ...', '=x', 't', {})(5) == 5 and require('string') == string)\n"
        "return table.concat(results, '\\n')\n";
    ASSERT_EQ(luaL_loadbuffer(L.get(), code.data(), code.size(), "=trusted"), LUA_OK);
    lua_pushlstring(L.get(), path.data(), path.size());
    ASSERT_EQ(lua_pcall(L.get(), 1, 1, 0), LUA_OK) << lua_tostring(L.get(), -1);
    std::istringstream results(lua_tostring(L.get(), -1));
    std::string line;
    std::vector<std::string> lines;
    // The messages come back joined by line ends, and require's own spans several lines. Lines
    // without the loop message, such as require's introduction, are dropped.
    while (std::getline(results, line)) {
        line.erase(0, line.find_first_not_of('\t'));  // require's message holds loadfile's on a line of its own
        // Cutting at the first ": " leaves the chunk name and the line: "load:1: a generic
        // 'for'..." becomes "load:1".
        if (line.find(kForListMessage) != std::string::npos) lines.push_back(line.substr(0, line.find(": ")));
    }
    // In the order of the script's results table. The last three are equal because loadfile,
    // dofile and require all name the file.
    const std::vector<std::string> expected = {"load:1", "loadstring:1", "(load):1", path + ":1", path + ":1",
                                               path + ":1"};
    EXPECT_EQ(lines, expected) << lua_tostring(L.get(), -1);
}

// --- The program ------------------------------------------------------------

TEST(HostProgram, RefusesAScriptWithAGenericForOfFourExpressions) {
    // The print on the first line would run before the loop if the chunk were compiled, so its
    // absence from the output shows that the whole script was refused beforehand.
    const std::string path =
        writeScript("runner_forlist.lua", "print('not run')\nfor _ in _,_,_,_ do local function _() end end\n");
    // The default trust, the trusted one and standard input. Standard error is joined to the
    // output, as the message is written there.
    for (const std::string& arguments : {"'" + path + "'", "--trusted '" + path + "'", "- < '" + path + "'"}) {
        SCOPED_TRACE(arguments);
        const Outcome o = runCommand(arguments + " 2>&1");
        EXPECT_EQ(o.exitCode, 1) << o.output;
        // A script read through "-" has no path, and the message calls it stdin.
        const std::string name = arguments.rfind("- <", 0) == 0 ? "stdin" : path;
        EXPECT_EQ(o.output, "tessera_host: " + name + ":2: " + kForListMessage +
                                " (Lua 5.2's parser mishandles it; the loop uses the first three only)\n");
    }
    // Three expressions, and the text in strings and comments: the script runs.
    const std::string legal = writeScript(
        "runner_legal.lua",
        "local n = 0\n"
        "for k in next, {1, 2, 3}, nil do local function f() return k end n = n + f() end\n"
        "local s = 'in a,b,c,d do' -- for _ in a,b,c,d do local function _() end end\n"
        "--[==[ for _ in a,b,c,d do local function _() end end ]==]\n"
        "print(n, s, [[in a,b,c,d do]])\n");
    const Outcome o = runCommand("'" + legal + "' 2>&1");
    EXPECT_EQ(o.exitCode, 0) << o.output;
    // The loop visits the keys 1, 2 and 3, so n is 6; print puts tabs between its values.
    EXPECT_EQ(o.output, "6\tin a,b,c,d do\tin a,b,c,d do\n");
}

// Standard output to a full device, or closed: whatever the script or the
// host writes there is lost, which the host says on standard error, and
// exits 5 where it would have exited 0.
TEST(HostProgram, LostOutputIsAFailure) {
    const std::string lost = "tessera_host: cannot write standard output";
    const std::string closedFile = ::testing::TempDir() + "runner_opened.txt";
    // A file left by an earlier run could hold the expected text already, so it is removed before
    // the cases run.
    std::remove(closedFile.c_str());
    // The order of the redirections matters: 2>&1 first ties standard error to the collected
    // output, and only then is standard output sent to /dev/full or closed. The other way round
    // the messages would be lost too. Scripts are written while the table is built, from top to
    // bottom, and some rows reuse a file that an earlier row wrote, such as runner_print.lua, so
    // those rows cannot be moved ahead of it.
    struct {
        const char* label;
        std::string arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        // print flushes each line: the reason is known only for what is
        // still buffered at the end.
        {"print to a full device", "'" + writeScript("runner_print.lua", "print('x')\n") + "' 2>&1 >/dev/full", 5,
         "output was lost"},
        {"io.write to a full device, no line end",
         "'" + writeScript("runner_write.lua", "io.write('x')\n") + "' 2>&1 >/dev/full", 5,
         "cannot write standard output: No space left on device; output was lost"},
        {"much written to a full device",
         "'" + writeScript("runner_much.lua", "for i = 1, 10000 do io.stdout:write(('x'):rep(100)) end\n") +
             "' 2>&1 >/dev/full",
         5, "output was lost"},
        {"print with standard output closed", "'" + ::testing::TempDir() + "runner_print.lua' 2>&1 >&-", 5,
         "cannot write standard output: it is closed; output was lost"},
        // The file the script opens does not take the closed descriptor's place.
        {"print after opening a file, standard output closed",
         "'" + writeScript("runner_open.lua", "local f = assert(io.open(arg[1], 'w'))\nprint('to stdout')\n"
                                              "f:write('to the file')\nf:close()\n") +
             "' '" + closedFile + "' 2>&1 >&-",
         5, "output was lost"},
        {"the host's help", "--help 2>&1 >/dev/full", 5, "No space left on device"},
        {"the host's version", "--version 2>&1 >&-", 5, "it is closed"},
        // A failure keeps its code; the loss is said too.
        {"a failing script", "'" + writeScript("runner_fail.lua", "print('x')\nerror('failed')\n") +
                                 "' 2>&1 >/dev/full",
         1, "runner_fail.lua:2: failed"},
        // Nothing written, nothing lost.
        {"no output, standard output closed", "'" + writeScript("runner_quiet.lua", "local x = 1\n") + "' 2>&1 >&-",
         0, nullptr},
        {"no output, standard output full", "'" + ::testing::TempDir() + "runner_quiet.lua' 2>&1 >/dev/full", 0,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome o = runCommand(c.arguments);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.output;
        // A null message means that nothing at all may be said, neither by the script nor about
        // the output.
        if (c.message == nullptr) {
            EXPECT_EQ(o.output, "");
            continue;
        }
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        // Checked beside the row's own text, so the failing script must report both its error and
        // the loss.
        EXPECT_NE(o.output.find(lost), std::string::npos) << o.output;
    }
    // A newly opened file gets the lowest free descriptor, which would be 1 once standard output
    // is closed. If that happened, print's "to stdout" would end up in this file beside the
    // script's own text.
    std::ifstream opened(closedFile);
    // The extra parentheses keep this from being parsed as the declaration of a function.
    std::string text((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "to the file");

    const Outcome help = runCommand("--help");
    EXPECT_NE(help.output.find("  5  standard output could not be written"), std::string::npos) << help.output;
}

}  // namespace
