// libFuzzer target over scripts in the host: each input's bytes compose a Lua
// script, step by step, which then runs in a fresh sandboxed host state.
//
// What a script can touch is read from a live host state at start-up, never
// written out here: every luabind class published as a global (its
// constructor, methods, properties, operators and static functions, from the
// class's member tables), the functions of the global tables the host sets
// (TypeManager), the struct ids and field ids published as globals, and the
// class each property of a default object reads as. The bytes then choose
// the steps: construct, call a method (on its own class's object or on
// another's), read and write properties, apply operators both ways, call
// static functions, all with hostile values (wrong types, NaN, infinities and
// huge numbers, texts with zero bytes and long texts, class objects, objects
// of other classes, elements of vectors that have since shrunk, functions
// that raise or yield, coroutines); and from the angles where crashes were
// found before: finalizers (__gc of tables, __finalize of Lua classes, at
// collection and at lua_close), Lua classes (long and repeated names, derived
// from bound classes, with operators and constructors that raise or yield),
// every chunk loader with text and precompiled chunks, errors and yields in
// callbacks, coroutines, memory under a cap, a script that makes the global
// table raise on assignment and then the host's initialisation run again.
//
// Lua errors are normal. A signal, a sanitizer report (a leak too) or a hang
// (libFuzzer's -timeout) is a finding; Lua code cannot hang: a count hook ends
// each input's script after an instruction and time budget by raising on every
// instruction from then on.
//
//   fuzz_script [libFuzzer options] CORPUS_DIR     (scripts/fuzz.sh runs it)
//   fuzz_script FILE...                            replays inputs
//
// Environment:
//   FUZZ_SCRIPT_SHOW=1    print each input's script (with the harness's choices
//                         as a comment) to stderr before it runs, to turn a
//                         finding into a script for tessera_host
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "chunk_check.h"
#include "host_bindings.h"
#include "script_runner.h"

#include <luabind/luabind.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>

#include "main_script.h"
#include "mobile_script.h"
#include "common/service_common.h"
#include "unfinalized.h"

namespace {

using luabind::detail::class_registry;
using luabind::detail::class_rep;

// --- The catalogue: what the host publishes ----------------------------------

struct ClassEntry {
    std::string name;          // the global it is published as
    bool constructs = false;   // has __init
    bool luaClass = false;
    std::vector<std::string> methods;
    std::vector<std::string> properties;
    std::vector<std::string> operators;  // __add, __eq, ... defined by the class itself
    std::vector<std::string> statics;    // functions of its default table that are not members
    std::map<std::string, int> propertyClass;  // property -> index of the class it reads as
    std::vector<std::string> textProperties;   // properties a default object reads as a text
};

// A vector of records inside a record: the owner's property `property` reads
// as the class `vec`, whose elements are of the class `element`.
struct RecordVector {
    int owner;
    std::string property;
    int vec;
    int element;
};

struct Catalogue {
    std::vector<ClassEntry> classes;
    std::map<std::string, int> byName;
    std::vector<std::string> functions;  // "TypeManager.parse", ...
    std::vector<int> structIds;
    std::vector<int> fieldIds;
    // Expressions giving an element of a vector of records that no longer
    // exists: the element's reference, taken before the record's vector
    // property was given an empty vector.
    std::vector<std::string> vanished;
    std::vector<RecordVector> recordVectors;
};

Catalogue g_catalogue;

bool g_show = false;

// The keys of the table on top of the stack, with their values' kinds.
// Iterated raw: nothing of a script runs at start-up anyway.
void tableMembers(lua_State* L, ClassEntry& entry, bool defaultTable, std::set<std::string>& seen) {
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            const std::string key = lua_tostring(L, -2);
            if (seen.insert(key).second) {
                const bool isProperty = lua_tocfunction(L, -1) == &luabind::detail::property_tag;
                if (key == "__init") {
                    entry.constructs = true;
                } else if (key.rfind("__", 0) == 0) {
                    entry.operators.push_back(key);
                } else if (isProperty) {
                    entry.properties.push_back(key);
                } else if (lua_isfunction(L, -1)) {
                    (defaultTable ? entry.statics : entry.methods).push_back(key);
                }
            }
        }
        lua_pop(L, 1);
    }
}

// obj[key], for a protected call: a property may raise when read.
int readMember(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

// Reads each property of a default object of every class that constructs, so
// that a script reading a property knows the class of what it got. A
// constructor or a property that raises is left unknown.
int probeProperties(lua_State* L) {
    auto* catalogue = static_cast<Catalogue*>(lua_touserdata(L, 1));
    std::map<const class_rep*, int> index;
    for (std::size_t i = 0; i < catalogue->classes.size(); ++i) {
        lua_getglobal(L, catalogue->classes[i].name.c_str());
        index[static_cast<const class_rep*>(lua_touserdata(L, -1))] = static_cast<int>(i);
        lua_pop(L, 1);
    }
    for (ClassEntry& entry : catalogue->classes) {
        if (!entry.constructs) continue;
        lua_getglobal(L, entry.name.c_str());
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            lua_pop(L, 1);
            continue;
        }
        const int object = lua_gettop(L);
        for (const std::string& property : entry.properties) {
            lua_pushcfunction(L, &readMember);
            lua_pushvalue(L, object);
            lua_pushstring(L, property.c_str());
            if (lua_pcall(L, 2, 1, 0) == LUA_OK) {
                if (lua_type(L, -1) == LUA_TSTRING) entry.textProperties.push_back(property);
                if (const luabind::detail::object_rep* obj = luabind::detail::get_instance(L, -1)) {
                    // The class it was registered as (a Lua class deriving from one shows its own).
                    const class_rep* cls = class_registry::get_registry(L)->find_class(obj->crep()->type());
                    auto found = index.find(cls ? cls : obj->crep());
                    if (found != index.end()) entry.propertyClass[property] = found->second;
                }
            }
            lua_settop(L, object);
        }
        lua_settop(L, object - 1);
    }
    return 0;
}

void buildCatalogue() {
    lua_State* L = tessera::host::newHostState();
    tessera::host::applyScriptTrust(L, tessera::host::ScriptTrust::Sandboxed);
    const class_registry* registry = class_registry::get_registry(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, registry->cpp_class());
    const int cppClassMeta = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, registry->lua_class());
    const int luaClassMeta = lua_gettop(L);

    std::vector<std::pair<std::string, const class_rep*>> published;
    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            const std::string key = lua_tostring(L, -2);
            if (lua_type(L, -1) == LUA_TUSERDATA && lua_getmetatable(L, -1)) {
                if (lua_rawequal(L, -1, cppClassMeta) || lua_rawequal(L, -1, luaClassMeta)) {
                    published.emplace_back(key, static_cast<const class_rep*>(lua_touserdata(L, -2)));
                }
                lua_pop(L, 1);
            } else if (lua_type(L, -1) == LUA_TNUMBER) {
                const lua_Number n = lua_tonumber(L, -1);
                if (n == static_cast<int>(n)) {
                    if (key.rfind("QY_", 0) == 0) g_catalogue.structIds.push_back(static_cast<int>(n));
                    else if (key.find("_m_") != std::string::npos) g_catalogue.fieldIds.push_back(static_cast<int>(n));
                }
            } else if (lua_type(L, -1) == LUA_TTABLE && key != "_G" && key != "package") {
                // A table of the host's (TypeManager): its functions. The
                // standard libraries are Lua's, not the bindings'.
                static const std::set<std::string> standard = {"string", "table", "math", "io", "os",
                                                               "coroutine", "bit32", "utf8", "debug"};
                if (standard.count(key) == 0) {
                    lua_pushnil(L);
                    while (lua_next(L, -2) != 0) {
                        if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) {
                            g_catalogue.functions.push_back(key + "." + lua_tostring(L, -2));
                        }
                        lua_pop(L, 1);
                    }
                }
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);

    // Lua's table order depends on the state's hash seed: sort, so that the
    // same input composes the same script in every process.
    std::sort(published.begin(), published.end());
    for (const auto& [name, cls] : published) {
        ClassEntry entry;
        entry.name = name;
        entry.luaClass = cls->get_class_type() == class_rep::lua_class;
        std::set<std::string> seen;
        cls->get_table(L);
        tableMembers(L, entry, false, seen);
        lua_pop(L, 1);
        cls->get_default_table(L);
        tableMembers(L, entry, true, seen);
        lua_pop(L, 1);
        for (auto* list : {&entry.methods, &entry.properties, &entry.operators, &entry.statics}) {
            std::sort(list->begin(), list->end());
        }
        g_catalogue.byName[name] = static_cast<int>(g_catalogue.classes.size());
        g_catalogue.classes.push_back(std::move(entry));
    }
    std::sort(g_catalogue.functions.begin(), g_catalogue.functions.end());
    std::sort(g_catalogue.structIds.begin(), g_catalogue.structIds.end());
    std::sort(g_catalogue.fieldIds.begin(), g_catalogue.fieldIds.end());

    lua_pushcfunction(L, &probeProperties);
    lua_pushlightuserdata(L, &g_catalogue);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "fuzz_script: probing the properties failed: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_close(L);
    // That state's memory went back through its own allocator, not the harness's.
    tessera::fuzz::forgetLuabindObjects();

    for (const ClassEntry& owner : g_catalogue.classes) {
        if (!owner.constructs) continue;
        for (const auto& [property, vecClass] : owner.propertyClass) {
            const std::string& vec = g_catalogue.classes[static_cast<std::size_t>(vecClass)].name;
            const std::string suffix = "ObjVec";
            if (vec.size() <= suffix.size() || vec.compare(vec.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
            auto element = g_catalogue.byName.find(vec.substr(0, vec.size() - suffix.size()));
            if (element == g_catalogue.byName.end()) continue;
            g_catalogue.recordVectors.push_back(
                {g_catalogue.byName[owner.name], property, vecClass, element->second});
            g_catalogue.vanished.push_back("(function() local o = " + owner.name + "() local v = o." + property +
                                           " v:push_back(" + element->first + "()) local e = v:at(0) o." + property +
                                           " = " + vec + "() return e end)()");
        }
    }

    std::size_t methods = 0, properties = 0, operators = 0, statics = 0, typed = 0;
    for (const ClassEntry& entry : g_catalogue.classes) {
        methods += entry.methods.size();
        properties += entry.properties.size();
        operators += entry.operators.size();
        statics += entry.statics.size();
        typed += entry.propertyClass.size();
    }
    std::fprintf(stderr,
                 "fuzz_script: %zu classes, %zu methods, %zu properties (%zu of a script class), %zu operators, "
                 "%zu static functions, %zu functions of the host's tables, %zu struct ids, %zu field ids, "
                 "%zu vectors of records in records\n",
                 g_catalogue.classes.size(), methods, properties, typed, operators, statics,
                 g_catalogue.functions.size(), g_catalogue.structIds.size(), g_catalogue.fieldIds.size(),
                 g_catalogue.vanished.size());
    if (g_catalogue.classes.size() < 10 || properties == 0 || g_catalogue.functions.empty()) {
        std::fprintf(stderr, "fuzz_script: the host state publishes too little to fuzz\n");
        std::abort();
    }
}

// --- Choices from the input --------------------------------------------------

class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A number in [0, n): one byte for n up to 256, two beyond.
    std::size_t below(std::size_t n) {
        if (n <= 1) return 0;
        std::size_t v = byte();
        if (n > 256) v = v << 8 | byte();
        return v % n;
    }
    template <class T>
    const T& pick(const std::vector<T>& list) { return list[below(list.size())]; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

constexpr int kPool = 12;         // script values V[1..kPool]
constexpr int kMaxSteps = 96;     // statements of the main chunk
constexpr int kMaxDepth = 2;      // nested blocks (finalizers, coroutines, class methods)

// A Lua string literal holding every byte of text.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03u", c);
            out += escape;
        }
    }
    return out + "\"";
}

class Composer {
public:
    Composer(Choices& in, bool churn) : in_(in), churn_(churn) { slotClass_.assign(kPool + 1, -1); }

    std::string script() {
        std::string out =
            "local V = {}\n"
            "local run = pcall\n"
            "local S = __fuzz_spent or function() return false end\n"
            "local function Y(...) return coroutine.yield(...) end\n";
        if (churn_) out += churnPrelude();
        for (int step = 0; step < kMaxSteps && !in_.empty(); ++step) out += statement(0) + "\n";
        // An error at the end reaches the host's handler uncaught.
        if (in_.below(8) == 0) out += "error(" + value(0) + ")\n";
        return out;
    }

private:
    Choices& in_;
    std::vector<int> slotClass_;  // the class a slot was last given, as far as composing knows
    int classCounter_ = 0;

    // --- The collection-heavy mode ---------------------------------------------
    // The collector runs a step at (nearly) every allocation, so the pending
    // finalizers run inside whatever allocates: a push of a result, a table or
    // userdata made, a protected call, a stack grown. Finalizers, many and
    // re-arming themselves, rewrite and drop the records and containers that
    // the script reads meanwhile, and the reads run at every stack depth (in
    // a fresh coroutine, under recursion and locals), so that the stack grows
    // during the bindings' own pushes. A binding that keeps a pointer, view or
    // iterator into what it reads across a Lua allocation then reads freed
    // memory, which the sanitizer reports.
    struct Focus {
        int slot;                  // the slot of the object read and rewritten
        int cls;                   // its class
        std::string property;      // its property read and rewritten most
        int propertyClass = -1;    // the class that property reads as, -1 a plain value
        int owner = -1;            // for an element of a vector of records: the slot of the vector's owner
        std::string ownerProperty; // and the owner's property holding the vector
        int vecClass = -1;
        int elementClass = -1;
    };
    bool churn_;
    std::vector<Focus> focus_;

    std::string longText() {
        return "string.rep(\"" + std::string(1, static_cast<char>('a' + in_.below(26))) + "\", " +
               std::to_string(std::vector<int>{0, 7, 15, 16, 40, 600, 5000}[in_.below(7)]) + ")";
    }

    // A property of class c to focus on: a text mostly, else one that reads as a script class, else any.
    std::string focusProperty(const ClassEntry& e, int* propertyClass) {
        *propertyClass = -1;
        if (!e.textProperties.empty() && in_.below(3) != 0) return in_.pick(e.textProperties);
        if (!e.propertyClass.empty() && in_.below(2) != 0) {
            auto it = e.propertyClass.begin();
            std::advance(it, static_cast<long>(in_.below(e.propertyClass.size())));
            *propertyClass = it->second;
            return it->first;
        }
        if (e.properties.empty()) return "m_nothing";
        const std::string& p = in_.pick(e.properties);
        auto typed = e.propertyClass.find(p);
        if (typed != e.propertyClass.end()) *propertyClass = typed->second;
        return p;
    }

    // Builds the objects the mode works on: one to three, each a record (or
    // another object) held in a slot, or an element of a vector of records
    // inside a record, read through its reference while its owner's vector
    // is replaced. Then the collector is set to run at every allocation.
    std::string churnPrelude() {
        std::vector<int> constructs;
        for (std::size_t c = 0; c < cat().classes.size(); ++c) {
            if (entry(static_cast<int>(c)).constructs && !entry(static_cast<int>(c)).properties.empty()) {
                constructs.push_back(static_cast<int>(c));
            }
        }
        std::string out =
            "local function D(n, g) if n <= 0 then return g() end local a, b, c = n; return (D(n - 1, g)) end\n"
            "local function R(n, g) local ok, r = coroutine.resume(coroutine.create(D), n, g) return r end\n";
        if (constructs.empty()) return out;
        const std::size_t n = 1 + in_.below(3);
        for (std::size_t i = 0; i < n; ++i) {
            Focus f;
            f.slot = slot();
            if (!cat().recordVectors.empty() && in_.below(4) != 0) {
                const RecordVector& rv = in_.pick(cat().recordVectors);
                f.owner = slot();
                if (f.owner == f.slot) f.owner = f.slot % kPool + 1;
                f.ownerProperty = rv.property;
                f.vecClass = rv.vec;
                f.elementClass = rv.element;
                f.cls = rv.element;
                f.property = focusProperty(entry(f.cls), &f.propertyClass);
                slotClass_[f.owner] = rv.owner;
                out += "run(function() " + v(f.owner) + " = " + entry(rv.owner).name + "() " + fill(f) + " " + v(f.slot) +
                       " = " + v(f.owner) + "." + f.ownerProperty + ":at(0) end)\n";
            } else {
                f.cls = in_.pick(constructs);
                f.property = focusProperty(entry(f.cls), &f.propertyClass);
                out += "run(function() " + v(f.slot) + " = " + entry(f.cls).name + "() end)\n";
            }
            slotClass_[f.slot] = f.cls;
            if (f.propertyClass < 0) {
                out += "run(function() " + v(f.slot) + "." + f.property + " = " + longText() + " end)\n";
            }
            focus_.push_back(f);
        }
        const int stepmul = std::vector<int>{100, 200, 1000}[in_.below(3)];
        out += "collectgarbage(\"setpause\", 0) collectgarbage(\"setstepmul\", " + std::to_string(stepmul) + ")\n";
        return out;
    }

    // The owner's vector of records made anew with one element holding a text.
    std::string fill(const Focus& f) {
        std::string out = "local e = " + entry(f.elementClass).name + "() ";
        const ClassEntry& element = entry(f.elementClass);
        if (f.propertyClass < 0 && !f.property.empty()) {
            out += "run(function() e." + f.property + " = " + longText() + " end) ";
        } else if (!element.textProperties.empty()) {
            out += "run(function() e." + in_.pick(element.textProperties) + " = " + longText() + " end) ";
        }
        return out + "local x = " + entry(f.vecClass).name + "() x:push_back(e) " + v(f.owner) + "." + f.ownerProperty + " = x";
    }

    const Focus& someFocus() { return focus_[in_.below(focus_.size())]; }

    // What a finalizer does to the objects read. A text assigned in place
    // frees its old bytes only when it grows, so texts are made longer each
    // time (up to 64 KB, then short again); replacing the vector that holds
    // an element frees the element whatever it holds.
    std::string rewrite(int depth) {
        if (focus_.empty()) return statement(depth + 1);
        const Focus& f = someFocus();
        switch (in_.below(8)) {
            case 0: case 1:
                if (f.owner >= 0) return fill(f);
                if (f.propertyClass >= 0) return v(f.slot) + "." + f.property + " = " + entry(f.propertyClass).name + "()";
                return "local t = " + v(f.slot) + "." + f.property + " " + v(f.slot) + "." + f.property +
                       " = #t < 65536 and t .. t .. \"g\" or \"\"";
            case 2:
                if (f.owner >= 0) return fill(f);
                if (f.propertyClass >= 0) return v(f.slot) + "." + f.property + " = " + entry(f.propertyClass).name + "()";
                return v(f.slot) + "." + f.property + " = " + longText();
            case 3:
                if (f.owner >= 0) return fill(f);
                return v(f.slot) + " = " + entry(f.cls).name + "()";
            case 4:
                if (f.owner >= 0) return v(f.owner) + "." + f.ownerProperty + " = " + entry(f.vecClass).name + "()";
                return v(f.slot) + " = nil";
            case 5: {
                const ClassEntry& e = entry(f.cls);
                if (e.properties.empty()) return statement(depth + 1);
                return v(f.slot) + "." + in_.pick(e.properties) + " = " + value(depth + 1);
            }
            default: return statement(depth + 1);
        }
    }

    // What is read, as an expression.
    std::string read(int depth) {
        if (focus_.empty()) return value(depth + 1);
        const Focus& f = someFocus();
        const ClassEntry& e = entry(f.cls);
        switch (in_.below(6)) {
            case 0: case 1: case 2: return v(f.slot) + "." + f.property;
            case 3:
                if (f.propertyClass >= 0 && !entry(f.propertyClass).methods.empty()) {
                    return v(f.slot) + "." + f.property + ":" + in_.pick(entry(f.propertyClass).methods) + "(" + args(depth) + ")";
                }
                return v(f.slot) + "." + f.property;
            case 4:
                if (!e.methods.empty()) return v(f.slot) + ":" + in_.pick(e.methods) + "(" + args(depth) + ")";
                return v(f.slot) + "." + f.property;
            default:
                if (e.properties.empty()) return v(f.slot) + "." + f.property;
                return v(f.slot) + "." + in_.pick(e.properties);
        }
    }

    std::string churnStatement(int depth) {
        switch (in_.below(4)) {
            case 0: {  // finalizers that rewrite, each arming a new one when it ran
                const std::string copies = std::to_string(std::vector<int>{1, 4, 16}[in_.below(3)]);
                return "run(function() local function arm() setmetatable({}, {__gc = function() if S() then return end run(function() " +
                       rewrite(depth) + " end) arm() end}) end for j = 1, " + copies + " do arm() end end)";
            }
            case 1: {  // a batch of finalizers that rewrite once
                const std::string copies = std::to_string(std::vector<int>{1, 8, 32}[in_.below(3)]);
                return "run(function() for j = 1, " + copies + " do setmetatable({}, {__gc = function() if S() then return end run(function() " +
                       rewrite(depth) + " end) end}) end end)";
            }
            default: {  // a read at a stack depth, in a loop over depths, maybe with finalizers made at each
                const std::size_t locals = in_.below(41);
                std::string names;
                for (std::size_t i = 1; i <= locals; ++i) names += (i > 1 ? ", x" : "x") + std::to_string(i);
                const std::string getter = "function() " + (locals ? "local " + names + " = 1 " : std::string()) +
                                           "return " + read(depth) + " end";
                // What was read is kept in a slot, unless that would drop an object read.
                const int to = slot();
                bool focused = false;
                for (const Focus& f : focus_) focused = focused || f.slot == to || f.owner == to;
                if (!focused) slotClass_[to] = -1;
                const std::string keep = focused ? "local _" : v(to);
                const std::size_t from = in_.below(64);
                const std::size_t span = std::vector<std::size_t>{0, 1, 8, 40}[in_.below(4)];
                const std::string times = std::to_string(std::vector<int>{1, 4, 16}[in_.below(3)]);
                std::string fuel, burn;
                if (in_.below(2) == 0) {
                    fuel = " local function f() if S() then return end run(function() " + rewrite(depth) + " end) end";
                    burn = " for j = 1, " + std::to_string(std::vector<int>{1, 8}[in_.below(2)]) +
                           " do setmetatable({}, {__gc = f}) end";
                }
                return "run(function() local g = " + getter + fuel + " for d = " + std::to_string(from) + ", " +
                       std::to_string(from + span) + " do for k = 1, " + times + " do if S() then return end" + burn +
                       " " + keep + " = R(d, g) end end end)";
            }
        }
    }

    const Catalogue& cat() const { return g_catalogue; }
    int slot() { return 1 + static_cast<int>(in_.below(kPool)); }
    std::string v(int s) { return "V[" + std::to_string(s) + "]"; }

    // The class whose members a step on slot s uses: the slot's own class
    // mostly, any class sometimes (a method of another class on this object).
    int classFor(int s) {
        const int known = slotClass_[s];
        if (known >= 0 && in_.below(4) != 0) return known;
        return static_cast<int>(in_.below(cat().classes.size()));
    }
    const ClassEntry& entry(int c) const { return cat().classes[static_cast<std::size_t>(c)]; }

    std::string className() { return entry(static_cast<int>(in_.below(cat().classes.size()))).name; }

    std::string text() {
        switch (in_.below(14)) {
            case 0: return "\"\"";
            case 1: return quoted(std::string("a\0b", 3));
            case 2: return quoted(std::string(1, '\0'));
            case 3: return "string.rep(\"x\", " + std::to_string(std::vector<int>{40, 41, 150, 151, 4096, 65537, 1 << 20}[in_.below(7)]) + ")";
            case 4: return quoted("\xc4\xe3\xba\xc3");  // GBK, not UTF-8
            case 5: return quoted("{\"a\": 1}");
            case 6: return quoted("{\"_t\": " + std::to_string(cat().structIds.empty() ? 0 : in_.pick(cat().structIds)) + "}");
            case 7: return quoted("{\"a\": {\"$numberLong\": \"9223372036854775807\"}, \"b\": [1, {\"c\": null}]}");
            case 8: return quoted("{\"$regex\": \"a\", \"$options\": \"\"}");
            case 9: return quoted(className());
            case 10: return quoted(std::string(1, static_cast<char>(in_.byte())) + std::string(1, static_cast<char>(in_.byte())));
            case 11: return "string.rep(\"\\0\", 200)";
            case 12: return quoted("{\"a\": \"\xff\"}");
            default: return quoted("m_str");
        }
    }

    std::string number() {
        static const std::vector<std::string> numbers = {
            "0", "1", "-1", "0.5", "-0.0", "2^31", "-2^31", "2^31-1", "-2^31-1", "2^32", "2^53", "2^53+1", "2^63",
            "-2^63", "2^64", "1e308", "-1e308", "1/0", "-1/0", "0/0", "4.9e-324", "100", "101", "65536"};
        switch (in_.below(4)) {
            case 0: return cat().structIds.empty() ? "504" : std::to_string(in_.pick(cat().structIds));
            case 1: return cat().fieldIds.empty() ? "50401" : std::to_string(in_.pick(cat().fieldIds));
            case 2: return std::to_string(static_cast<int>(in_.byte()) - 8);
            default: return in_.pick(numbers);
        }
    }

    // A value: a Lua expression.
    std::string value(int depth) {
        switch (in_.below(depth > 1 ? 9 : 16)) {
            case 0: return "nil";
            case 1: return in_.below(2) ? "true" : "false";
            case 2: case 3: return number();
            case 4: return text();
            case 5: case 6: return v(slot());
            case 7: return className();  // the class object itself
            case 8:  // an element of a vector that has shrunk since
                if (cat().vanished.empty()) return v(slot());
                return "select(2, run(function() return " + in_.pick(cat().vanished) + " end))";
            case 9: {  // a fresh object (nil when its constructor raises)
                const ClassEntry& e = entry(static_cast<int>(in_.below(cat().classes.size())));
                return "select(2, run(" + e.name + "))";
            }
            case 10: {  // what a property reads as
                const int s = slot();
                const ClassEntry& e = entry(classFor(s));
                if (e.properties.empty()) return v(s);
                return "select(2, run(function() return " + v(s) + "." + in_.pick(e.properties) + " end))";
            }
            case 11: {
                static const std::vector<std::string> functions = {
                    "function() end", "function() error(\"raised in a callback\") end",
                    "function(...) return Y(...) end", "function(...) return ... end",
                    "print", "coroutine.yield", "error", "collectgarbage"};
                return in_.pick(functions);
            }
            case 12: {
                static const std::vector<std::string> tables = {
                    "{}", "{1, 2, 3}",
                    "setmetatable({}, {__index = function() error(\"index\") end, __newindex = function() error(\"newindex\") end, "
                    "__tostring = function() error(\"tostring\") end, __eq = function() error(\"eq\") end, "
                    "__len = function() error(\"len\") end, __call = function() error(\"call\") end})",
                    "setmetatable({}, {__tostring = function() return Y(1) end, __index = function(t, k) return Y(k) end})",
                    "setmetatable({}, {__gc = function() collectgarbage() end})"};
                return in_.pick(tables);
            }
            case 13: {
                static const std::vector<std::string> threads = {
                    "coroutine.create(function() end)", "coroutine.running()",
                    "(function() local c = coroutine.create(function() end) coroutine.resume(c) return c end)()",
                    "coroutine.create(function(...) Y(...) error(\"after\") end)"};
                return in_.pick(threads);
            }
            case 14: return "(" + value(depth + 1) + ")";
            default: return v(slot());
        }
    }

    std::string args(int depth, std::size_t most = 3) {
        std::string out;
        const std::size_t n = in_.below(most + 1);
        for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + value(depth + 1);
        return out;
    }

    // One or a few statements, for bodies of functions. Each body first asks
    // whether the budget is spent: Lua runs no hooks in finalizers, so there
    // only this ends work that recurses (a Lua class whose constructor
    // constructs itself under pcalls).
    std::string block(int depth) {
        std::string out = " if S() then return end;";
        const std::size_t n = 1 + in_.below(3);
        for (std::size_t i = 0; i < n; ++i) out += " " + statement(depth + 1) + ";";
        return out;
    }

    // A Lua class name: short ones repeat, long ones (over the 40 bytes Lua
    // interns) are made afresh each time, names of bound classes collide.
    std::string luaClassName() {
        switch (in_.below(6)) {
            case 0: return quoted("L" + std::to_string(in_.below(4)));
            case 1: return quoted(className());
            case 2: return quoted("K" + std::to_string(classCounter_++));
            case 3: return "string.rep(\"L\", " + std::to_string(41 + in_.below(40)) + ")";
            case 4: return "string.rep(\"N\", " + std::to_string(std::vector<int>{41, 300, 1 << 20}[in_.below(3)]) + ")";
            default: return quoted(std::string("Z\0z", 3));
        }
    }

    std::string luaClass(int depth) {
        const std::string name = luaClassName();
        std::string out = "local n = " + name + "; ";
        const ClassEntry* base = nullptr;
        if (in_.below(2)) {
            const ClassEntry& b = entry(static_cast<int>(in_.below(cat().classes.size())));
            base = &b;
            out += "class(n)(" + b.name + "); ";
        } else {
            out += "class(n); ";
        }
        out += "local C = _G[n]; ";
        const std::size_t members = in_.below(4);
        for (std::size_t i = 0; i <= members; ++i) {
            static const std::vector<std::string> names = {"__init", "__finalize", "__tostring", "__add", "__eq",
                                                           "__lt", "__len", "__call", "__concat", "__unm", "m"};
            const std::string& m = in_.pick(names);
            std::string body;
            if (m == "__init" && base != nullptr && in_.below(2)) body += " " + base->name + ".__init(self);";
            body += block(depth);
            out += "C." + m + " = function(self, a) " + body + " return " + value(depth + 1) + " end; ";
        }
        if (in_.below(4) != 0) out += v(slot()) + " = C(" + args(depth) + "); ";
        return out;
    }

    std::string loader(int depth) {
        std::string chunk;
        switch (in_.below(6)) {
            case 0: chunk = quoted("return ...") ; break;
            case 1: chunk = "string.dump(function(...) return ... end)"; break;
            case 2: {  // a precompiled chunk with one byte changed
                const std::size_t at = 1 + in_.below(60);
                chunk = "(function() local d = string.dump(function() return \"x\" end) return d:sub(1, " +
                        std::to_string(at - 1) + ") .. string.char(" + std::to_string(in_.byte()) + ") .. d:sub(" +
                        std::to_string(at + 1) + ") end)()";
                break;
            }
            case 3: chunk = quoted("\x1bLua"); break;
            case 4: chunk = text(); break;
            default: chunk = quoted("local t = ... ; return t, " + className() + "()"); break;
        }
        std::string call;
        switch (in_.below(7)) {
            case 0: call = "load(" + chunk + ")"; break;
            case 1: call = "load(" + chunk + ", \"chunk\", \"b\")"; break;
            case 2: call = "loadstring(" + chunk + ")"; break;
            case 3: {
                const std::string reader = "(function() local s, done = " + chunk +
                                           ", false return function() if done then return nil end done = true return s end end)()";
                call = "load(" + reader + ")";
                break;
            }
            case 4: call = "load(" + chunk + ", \"chunk\", \"t\", {})"; break;
            case 5: call = in_.below(2) ? "loadfile(\"/dev/null\")" : "dofile(\"/dev/null\")"; break;
            default: call = "require(" + text() + ")"; break;
        }
        return "local f = " + call + "; if type(f) == \"function\" then " + v(slot()) + " = f(" + args(depth) + ") end";
    }

    std::string operation(int depth) {
        const int s = slot();
        const ClassEntry& e = entry(classFor(s));
        std::vector<std::string> ops = {"+", "-", "*", "/", "%", "^", "..", "==", "<", "<=", "~=", ">"};
        if (!e.operators.empty() && in_.below(2)) {
            // One the class defines, by its metamethod's name.
            const std::string& m = in_.pick(e.operators);
            static const std::map<std::string, std::string> symbol = {
                {"__add", "+"}, {"__sub", "-"}, {"__mul", "*"}, {"__div", "/"}, {"__mod", "%"}, {"__pow", "^"},
                {"__concat", ".."}, {"__eq", "=="}, {"__lt", "<"}, {"__le", "<="}};
            auto found = symbol.find(m);
            if (found != symbol.end()) ops = {found->second};
            else if (m == "__tostring") return v(slot()) + " = tostring(" + v(s) + ")";
            else if (m == "__len") return v(slot()) + " = #" + v(s);
            else if (m == "__unm") return v(slot()) + " = -" + v(s);
            else if (m == "__call") return v(slot()) + " = " + v(s) + "(" + args(depth) + ")";
        }
        switch (in_.below(6)) {
            case 0: return v(slot()) + " = tostring(" + v(s) + ")";
            case 1: return v(slot()) + " = " + (in_.below(2) ? "-" : "#") + v(s);
            case 2: return v(slot()) + " = " + v(s) + "(" + args(depth) + ")";
            case 3: return v(slot()) + " = " + value(depth + 1) + " " + in_.pick(ops) + " " + v(s);
            default: return v(slot()) + " = " + v(s) + " " + in_.pick(ops) + " " + value(depth + 1);
        }
    }

    std::string statement(int depth) {
        if (churn_ && depth == 0 && in_.below(2) == 0) return churnStatement(depth);
        const std::size_t kinds = depth >= kMaxDepth ? 8 : 20;
        const std::size_t kind = in_.below(kinds);
        std::string body;
        switch (kind) {
            case 0: case 1: {  // construct
                const int s = slot();
                if (in_.below(5) == 0) {
                    // From a Lua class found by its name, made earlier or later
                    // (in a finalizer, maybe after the class is gone).
                    slotClass_[s] = -1;
                    body = v(s) + " = _G[" + luaClassName() + "](" + args(depth) + ")";
                    break;
                }
                const int c = static_cast<int>(in_.below(cat().classes.size()));
                slotClass_[s] = c;
                body = v(s) + " = " + entry(c).name + "(" + (in_.below(3) == 0 ? args(depth) : "") + ")";
                break;
            }
            case 2: case 3: {  // a method on the slot's object, or on another as self
                const int s = slot();
                const ClassEntry& e = entry(classFor(s));
                if (e.methods.empty()) { body = "tostring(" + v(s) + ")"; break; }
                const std::string& m = in_.pick(e.methods);
                const int to = slot();
                slotClass_[to] = -1;
                if (in_.below(4) == 0) {
                    body = v(to) + " = " + v(s) + "." + m + "(" + value(depth + 1) + (in_.below(2) ? ", " + args(depth) : "") + ")";
                } else {
                    body = v(to) + " = " + v(s) + ":" + m + "(" + args(depth) + ")";
                }
                break;
            }
            case 4: {  // property read
                const int s = slot();
                const int c = classFor(s);
                const ClassEntry& e = entry(c);
                if (e.properties.empty()) { body = "local _ = " + v(s) + ".m_nothing"; break; }
                const std::string& p = in_.pick(e.properties);
                const int to = slot();
                auto typed = e.propertyClass.find(p);
                slotClass_[to] = typed != e.propertyClass.end() ? typed->second : -1;
                body = v(to) + " = " + v(s) + "." + p;
                break;
            }
            case 5: {  // property write
                const int s = slot();
                const ClassEntry& e = entry(classFor(s));
                if (e.properties.empty()) { body = v(s) + ".m_nothing = " + value(depth + 1); break; }
                body = v(s) + "." + in_.pick(e.properties) + " = " + value(depth + 1);
                break;
            }
            case 6: body = operation(depth); break;
            case 7: {  // a static function of a class, or a function of a host table
                const int c = static_cast<int>(in_.below(cat().classes.size()));
                const int to = slot();
                slotClass_[to] = -1;
                if (!entry(c).statics.empty() && in_.below(2)) {
                    body = v(to) + " = " + entry(c).name + "." + in_.pick(entry(c).statics) + "(" + args(depth) + ")";
                } else {
                    body = v(to) + " = " + in_.pick(cat().functions) + "(" + args(depth) + ")";
                }
                break;
            }
            case 8: {  // collection
                static const std::vector<std::string> gc = {"collectgarbage()", "collectgarbage(\"step\", 1)",
                                                            "collectgarbage(\"step\", 100)"};
                body = in_.below(2) ? in_.pick(gc) : v(slot()) + " = nil";
                break;
            }
            case 9: {  // a table with a finalizer, kept in a slot or a global until lua_close
                const std::string holder = in_.below(2) ? v(slot()) : "keep" + std::to_string(in_.below(4));
                body = holder + " = setmetatable({}, {__gc = function(t)" + block(depth) + " end})";
                break;
            }
            case 10: body = luaClass(depth); break;
            case 11: {  // a coroutine over a block, resumed now and maybe later
                const int s = slot();
                slotClass_[s] = -1;
                body = v(s) + " = coroutine.create(function(a, b)" + block(depth) + " end); coroutine.resume(" + v(s) +
                       (in_.below(2) ? ", " + args(depth) : "") + ")";
                break;
            }
            case 12: body = "coroutine.resume(" + v(slot()) + ", " + value(depth + 1) + ")"; break;
            case 13: body = "local w = coroutine.wrap(function(...)" + block(depth) + " end); " + v(slot()) + " = w(" + args(depth) + ")"; break;
            case 14: body = "Y(" + value(depth + 1) + ")"; break;
            case 15: body = loader(depth); break;
            case 16: {  // memory: many texts, kept or dropped
                const int n = std::vector<int>{16, 256, 4096}[in_.below(3)];
                body = "local t = {} for i = 1, " + std::to_string(n) + " do t[i] = string.rep(\"m\", 4096) .. i end; " +
                       (in_.below(2) ? v(slot()) + " = t" : "t = nil");
                break;
            }
            case 17: {  // errors with values of every kind, and an error in a callback of the error's __tostring
                body = "error(" + value(depth + 1) + ")";
                break;
            }
            case 18: {  // the global table raises on assignment or reading (the host's init runs again after the script)
                static const std::vector<std::string> meta = {
                    "setmetatable(_G, {__newindex = function() error(\"no globals\") end})",
                    "setmetatable(_G, {__newindex = function(t, k, v) rawset(t, k, v) collectgarbage() end})",
                    "setmetatable(_G, {__index = function() error(\"no such global\") end})",
                    "setmetatable(_G, nil)"};
                body = in_.pick(meta);
                break;
            }
            default: {  // a loop over a block
                body = "for i = 1, " + std::to_string(1 + in_.below(20)) + " do" + block(depth) + " end";
                break;
            }
        }
        return "run(function() " + body + " end)";
    }
};

// --- The state: memory cap, instruction budget -------------------------------

struct Budget {
    long instructions = 0;
    long limit = 0;
    long raiseAt = -1;  // one error raised at this count (then the script goes on)
    unsigned long allocations = 0;
    bool refuse = false;  // the allocator's last resort, see cappedAlloc
    bool closing = false;  // lua_close runs: the allocator refuses nothing
    bool capped = false;   // the input chose a memory cap: see kLeakCheckUnderMemoryCap
    std::chrono::steady_clock::time_point deadline;
    bool spent = false;
};
Budget g_budget;

struct Memory {
    lua_Alloc alloc;
    void* ud;
    std::size_t used = 0;
    std::size_t limit = SIZE_MAX;
};

void* cappedAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* memory = static_cast<Memory*>(ud);
    const std::size_t old = ptr ? osize : 0;
    if (ptr != nullptr && nsize == 0) {
        tessera::fuzz::noteFreedLuaBlock(ptr, osize);
        tessera::fuzz::releaseUnfinalized(ptr, osize);
    }
    const std::size_t rest = memory->used > old ? memory->used - old : 0;
    if (nsize > old && (nsize > memory->limit || rest > memory->limit - nsize)) return nullptr;
    // Lua runs no hooks in finalizers (__gc, at collection and at lua_close).
    // The composed bodies stop themselves (S()); should work there still run
    // on 1 s past the budget, no block grows from then on, so it ends in an
    // out-of-memory error at its next allocation; in a capped input only, as
    // refused memory drops finalizers (see kLeakCheckUnderMemoryCap). (Refusing memory at the
    // budget itself made every long input end out of memory, and a finalizer
    // that cannot start for lack of memory leaks its object.)
    if (g_budget.closing) return memory->alloc(memory->ud, ptr, osize, nsize);
    if (nsize > old && g_budget.capped && !g_budget.refuse && ++g_budget.allocations % 64 == 0 &&
        std::chrono::steady_clock::now() > g_budget.deadline + std::chrono::seconds(1)) {
        g_budget.refuse = true;
    }
    if (nsize > old && g_budget.refuse) return nullptr;
    void* block = memory->alloc(memory->ud, ptr, osize, nsize);
    if (block != nullptr || nsize == 0) memory->used = rest + nsize;
    return block;
}


constexpr int kHookEvery = 100;

void countHook(lua_State* L, lua_Debug*) {
    g_budget.instructions += lua_gethookcount(L);
    if (!g_budget.spent && g_budget.raiseAt >= 0 && g_budget.instructions >= g_budget.raiseAt) {
        g_budget.raiseAt = -1;
        luaL_error(L, "raised by the fuzzer's hook");
    }
    if (!g_budget.spent && (g_budget.instructions > g_budget.limit || std::chrono::steady_clock::now() > g_budget.deadline)) {
        g_budget.spent = true;
    }
    // From then on the hook runs at every instruction of this thread (each
    // coroutine's hook is its own and follows at its next call) and raises:
    // a pcall in the script catches the error, and the caller's next
    // instruction raises again, so the script winds up in as many steps as
    // its calls are deep. (A hook every 100 instructions let a script whose
    // constructors recurse under pcalls run on for an exponential while.)
    if (g_budget.spent) {
        if (lua_gethookcount(L) != 1) lua_sethook(L, &countHook, LUA_MASKCOUNT, 1);
        luaL_error(L, "the script's budget is spent");
    }
}

// The script's S(): true once the budget is spent (by instructions or time).
int budgetSpent(lua_State* L) {
    if (!g_budget.spent && std::chrono::steady_clock::now() > g_budget.deadline) g_budget.spent = true;
    lua_pushboolean(L, g_budget.spent);
    return 1;
}

int setBudgetFunction(lua_State* L) {
    lua_pushglobaltable(L);
    lua_pushliteral(L, "__fuzz_spent");
    lua_pushcfunction(L, &budgetSpent);
    lua_rawset(L, -3);
    return 0;
}

// The host's initialisation again, as a program that embeds the bindings
// may do after a script ran, in protected mode (C++ exceptions become
// the Lua error of this call).
int initAgain(lua_State* L) {
    bool failed = false;
    char message[512] = "";
    try {
        tessera::host::bindHost(L);
        qbservice::init_QBServiceCommon(L);
        qbservice::init_Structs(L);
        qbservice::init_MobileCommon(L);
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "%s", e.what());
        failed = true;
    }
    if (failed) return luaL_error(L, "%s", message);
    return 0;
}

int collectFully(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// Runs one script in a fresh sandboxed host state under the harness's
// choices: the memory the script may take beyond the state's setup (capped at
// 256 MB), the instruction count at which the hook raises once (-1: never),
// and how the state ends (0: closed as left, 1: the host's setup run again,
// 2: a full collection, 3: a full collection with the memory cap at what the
// state holds; the state is then closed with no memory cap, see below).
// Whether an input that runs under a memory cap is checked for leaks: no.
// When Lua 5.2 runs out of memory it drops every finalizer it cannot call
// (an object is finalized once, and calling needs memory), and luabind frees
// a script object's holder and C++ object only in its finalizer; luabind's
// own code also leaks the C++ objects of the call that an out-of-memory
// error jumps over. Both are beyond the bindings (docs/SCRIPTING.md), and
// tessera_host's allocator refuses nothing of its own. So a capped input is
// run with the leak checker off (crashes, invalid accesses and undefined
// behaviour are still findings) and an uncapped one is never refused memory;
// the bindings' own conduct when memory runs out is checked by the host's
// in-process tests, leaks included.
constexpr bool kLeakCheckUnderMemoryCap = false;

constexpr std::size_t kMaxHeadroom = std::size_t(256) << 20;

void runStateOnce(const std::string& script, std::size_t headroom, long raiseAt, std::size_t ending, bool capped);

// The ending that collects with the memory cap at what the state holds.
constexpr std::size_t kEndingNoMemoryToSpare = 3;

void runInHost(const std::string& script, std::size_t headroom, long raiseAt, std::size_t ending) {
    const bool capped = headroom < kMaxHeadroom;
    // The ending with no memory to spare refuses memory as a cap does (its
    // finalizers fail for memory, and luabind leaks the C++ objects of the
    // calls cut short): such an input counts as capped for the leak check.
    const bool refused = capped || ending == kEndingNoMemoryToSpare;
    if (refused && !kLeakCheckUnderMemoryCap) __lsan_disable();
    runStateOnce(script, headroom, raiseAt, ending, capped);
    if (refused && !kLeakCheckUnderMemoryCap) __lsan_enable();
}

void runStateOnce(const std::string& script, std::size_t headroom, long raiseAt, std::size_t ending, bool capped) {
    tessera::fuzz::beginInput();
    g_budget = Budget{};
    g_budget.capped = capped;
    g_budget.limit = 2000000;
    g_budget.raiseAt = raiseAt;
    g_budget.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);

    lua_State* L = tessera::host::newHostState();
    tessera::host::applyScriptTrust(L, tessera::host::ScriptTrust::Sandboxed);
    Memory memory;
    memory.alloc = lua_getallocf(L, &memory.ud);
    memory.used = static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
    // A cap of 256 MB at most; an uncapped input is refused nothing (libFuzzer's
    // own limits bound it: a script's texts stay far under them).
    memory.limit = capped ? memory.used + std::min(headroom, kMaxHeadroom) : SIZE_MAX;
    lua_setallocf(L, &cappedAlloc, &memory);

    lua_pushcfunction(L, &setBudgetFunction);
    lua_pcall(L, 0, 0, 0);
    lua_settop(L, 0);
    lua_sethook(L, &countHook, LUA_MASKCOUNT, kHookEvery);

    lua_pushcfunction(L, &tessera::host::tracebackHandler);
    const int handler = lua_gettop(L);
    // The host's own loader: Lua 5.2's parser mishandles some chunks, which
    // every loader of the host refuses before parsing.
    if (tessera::host::loadCheckedBuffer(L, script.data(), script.size(), "=fuzz", "t") == LUA_OK) {
        lua_pcall(L, 0, 0, handler);
    }
    lua_settop(L, 0);

    // The host's setup again on the state the script left, with the budget renewed.
    lua_sethook(L, &countHook, LUA_MASKCOUNT, kHookEvery);
    g_budget.spent = false;
    g_budget.refuse = false;
    g_budget.raiseAt = -1;
    g_budget.instructions = 0;
    g_budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Every step that can raise runs in protected mode: a Lua error outside
    // one would reach the panic handler, a finding of the harness's own.
    if (ending == 1) {
        lua_pushcfunction(L, &initAgain);
        lua_pcall(L, 0, 0, 0);
        lua_settop(L, 0);
    }
    if (ending == 2) {
        lua_pushcfunction(L, &collectFully);
        lua_pcall(L, 0, 0, 0);
        lua_settop(L, 0);
    }
    // The finalizers of a full collection with no memory to spare: those that
    // cannot be called are dropped and those that run get out-of-memory
    // errors, which reach this protected call.
    if (ending == kEndingNoMemoryToSpare) {
        memory.limit = memory.used;
        lua_pushcfunction(L, &collectFully);
        lua_pcall(L, 0, 0, 0);
        lua_settop(L, 0);
    }
    // No memory cap while the state closes: the host's allocator refuses
    // nothing of its own, and Lua 5.2 cannot close a state whose allocator
    // refuses memory. Its finalizers at lua_close that fail for memory leave
    // their error on the stack, unchecked, and enough of them write past the
    // end of the stack (a crash in liblua, shown with plain Lua and a capped
    // allocator); finalizers that cannot be called are dropped, and luabind
    // releases a script object's C++ object only in its finalizer (a leak).
    // The budget's last resort (refusing every block that grows) is off for
    // the same reason; the composed finalizers stop themselves (S()).
    memory.limit = SIZE_MAX;
    g_budget.closing = true;
    // A script object that a finalizer makes while the state closes is never
    // finalized (Lua 5.2 sweeps it unfinalized), nor is one whose finalizer
    // fell due 200 C calls deep: the allocator releases what they hold when
    // Lua frees them (unfinalized.cpp), so every other leak still counts.
    lua_close(L);
    if (tessera::fuzz::liveLuabindObjects() != 0) {
        std::fprintf(stderr, "fuzz_script: %zu luabind objects outlived their Lua state\n", tessera::fuzz::liveLuabindObjects());
        std::abort();
    }
    const std::size_t unfinalized = tessera::fuzz::takeUnfinalizedCount();
    if (g_show && unfinalized != 0) {
        std::fprintf(stderr, "-- %zu luabind objects or Lua classes were never finalized by Lua; the harness released what they held\n", unfinalized);
    }
    // A finalizer's error raised from luabind's own allocations leaks the
    // C++ objects of that call (unfinalized.cpp): such an input's leftovers
    // are not judged.
    const bool finalizerError = tessera::fuzz::finalizerErrorSurfaced();
    tessera::fuzz::endInput(finalizerError);
    if (g_show && finalizerError) {
        std::fprintf(stderr, "-- a finalizer's error surfaced: what the input left is not checked for leaks\n");
    }
}

// FUZZ_SCRIPT_RUN=file.lua: runs that script once, as an input's script
// runs, with FUZZ_SCRIPT_HEADROOM (bytes, default 256 MB) and
// FUZZ_SCRIPT_ENDING (0 to 3, default 0), then exits: a finding cut down to a
// short script is replayed under the same conditions.
void replayScriptFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "fuzz_script: cannot open %s\n", path);
        std::exit(2);
    }
    std::string script;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) script.append(buffer, n);
    std::fclose(file);
    const char* headroom = std::getenv("FUZZ_SCRIPT_HEADROOM");
    const char* ending = std::getenv("FUZZ_SCRIPT_ENDING");
    runInHost(script, headroom ? std::strtoull(headroom, nullptr, 10) : SIZE_MAX, -1,
              ending ? std::strtoul(ending, nullptr, 10) : 0);
    std::fprintf(stderr, "fuzz_script: %s ran to its end\n", path);
    std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tessera::host::registerModules();
    tessera::fuzz::installAllocationHooks();
    const char* show = std::getenv("FUZZ_SCRIPT_SHOW");
    g_show = show != nullptr && *show != '\0' && *show != '0';
    if (const char* path = std::getenv("FUZZ_SCRIPT_RUN")) replayScriptFile(path);
    buildCatalogue();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Choices in(data, size);
    // The harness's own choices first: memory cap, a hook error, how the state ends.
    static const std::vector<std::size_t> caps = {SIZE_MAX, 64u << 20, 8u << 20, 1u << 20, 256u << 10, 0};
    const std::size_t headroom = caps[in.below(caps.size())];
    const long raiseAt = in.below(4) == 0 ? static_cast<long>(in.below(65536)) * kHookEvery / 8 : -1;
    const std::size_t ending = in.below(4);
    const bool churn = in.below(3) == 0;
    const std::string script = Composer(in, churn).script();
    if (g_show) {
        std::fprintf(stderr, "-- memory headroom %s, hook error at %ld, ending %zu%s\n%s\n",
                     headroom == SIZE_MAX ? "256 MB" : std::to_string(headroom).c_str(), raiseAt, ending,
                     churn ? ", collection-heavy" : "", script.c_str());
    }
    runInHost(script, headroom, raiseAt, ending);
    return 0;
}
