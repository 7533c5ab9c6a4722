#include "script/script_binding.h"

#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>
#include <luabind/detail/operator_id.hpp>
#include <luabind/make_function.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace tessera::script {

namespace detail {

// One table per process: the binders of every module on every state fill it.
std::map<std::type_index, SharedOfObject>& sharedOfTable() {
    static std::map<std::type_index, SharedOfObject> table;
    return table;
}

std::mutex& sharedOfMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace detail

namespace {

using luabind::detail::class_id;
using luabind::detail::class_registry;
using luabind::detail::class_rep;
using luabind::detail::object_rep;

// --- Class objects ---------------------------------------------------------------
// luabind keeps every class object (a userdata holding the class_rep) referenced
// from the Lua registry, but offers no way to push it again. The registry is
// searched once for the class objects of the state's classes, which are then
// kept in a table of our own, keyed by their address.

char g_classObjectsKey;

// Pushes the table of class objects found so far (created on first use).
void pushClassObjects(lua_State* L) {
    lua_pushlightuserdata(L, &g_classObjectsKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, &g_classObjectsKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Adds every class object of the registry to the table on top of the stack.
// Each rawset may raise an out-of-memory error, so the classes sought are
// kept in a Lua table (their class_rep addresses as keys), not in a C++ set
// whose destructor the error's longjmp would skip.
void collectClassObjects(lua_State* L, const class_registry& registry) {
    const int objects = lua_gettop(L);
    lua_newtable(L);
    const int sought = lua_gettop(L);
    for (const auto& entry : registry.get_classes()) {
        lua_pushlightuserdata(L, entry.second);
        lua_pushboolean(L, 1);
        lua_rawset(L, sought);
    }
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        if (lua_type(L, -1) == LUA_TUSERDATA) {
            lua_pushlightuserdata(L, lua_touserdata(L, -1));
            lua_rawget(L, sought);
            const bool isClass = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            if (isClass) {
                lua_pushlightuserdata(L, lua_touserdata(L, -1));
                lua_pushvalue(L, -2);
                lua_rawset(L, objects);
            }
        }
        lua_pop(L, 1);
    }
    lua_settop(L, objects);
}

// Pushes the class object of cls; false (nothing pushed) when there is none.
bool pushClassObject(lua_State* L, const class_registry& registry, const class_rep* cls) {
    pushClassObjects(L);
    for (int attempt = 0; attempt < 2; ++attempt) {
        lua_pushlightuserdata(L, const_cast<class_rep*>(cls));
        lua_rawget(L, -2);
        if (!lua_isnil(L, -1)) {
            lua_remove(L, -2);
            return true;
        }
        lua_pop(L, 1);
        if (attempt == 0) collectClassObjects(L, registry);
    }
    lua_pop(L, 1);
    return false;
}

// --- Classes that are gone (see destroyClass) --------------------------------------

// What a class object's memory holds once luabind has destroyed its class at
// lua_close: a tag, then the class name (a literal for C++ classes, a string
// anchored in the registry for Lua classes; either outlives every finaliser
// of the state). A script object keeps pointing at its class's memory, so an
// object that Lua never finalised (one made while the state closes) can meet
// its class gone: what reads the class first asks isGone.
char g_goneClassTag;

struct GoneClass {
    const void* tag;
    const char* name;
};

// Whether cls is a class luabind has destroyed. A live class_rep begins with
// its type_id, a pointer to a std::type_info, never to the tag.
bool isGone(const class_rep* cls) {
    const void* first;
    std::memcpy(&first, static_cast<const void*>(cls), sizeof first);
    return first == &g_goneClassTag;
}

const char* goneName(const class_rep* cls) { return reinterpret_cast<const GoneClass*>(cls)->name; }

// An object whose class is gone is refused by what would read the class.
int goneObjectError(lua_State* L, const object_rep* obj) {
    return luaL_error(L, "an object of class %s is used after its class is gone: the Lua state is closing",
                      goneName(obj->crep()));
}

// --- Checked constructors ---------------------------------------------------------

// Upvalues of the checked constructor.
constexpr int kClassUpvalue = 1;     // the class_rep, a light userdata
constexpr int kOriginalUpvalue = 2;  // luabind's __init
constexpr int kClassIdUpvalue = 3;   // luabind's class id of the class's C++ type

// The class id luabind gave the C++ type of cls.
class_id classIdOf(const class_rep* cls) { return cls->classes().get(cls->type()); }

// Whether obj holds a C++ object that the luabind class `cls` can reach.
bool reaches(const object_rep* obj, class_id id) {
    if (id == luabind::detail::unknown_class) return false;
    try {
        return obj->get_instance(id).second >= 0;
    } catch (...) {
        return true;  // a reference whose target is gone: it holds one all the same
    }
}

enum class Refusal { None, NotAnObject, OtherClass, Constructed, NoMemory };

// Judges argument 1 of target's __init. The common case, the object that the
// class's own call has just made, costs one lookup; objects of classes derived
// from target (Lua classes deriving from it) walk the class graph.
Refusal judge(const object_rep* obj, const class_rep* target, class_id targetId) {
    if (obj == nullptr) return Refusal::NotAnObject;
    if (obj->crep() == target) return reaches(obj, targetId) ? Refusal::Constructed : Refusal::None;
    try {
        // Every class obj's class derives from, itself included, each once.
        std::vector<const class_rep*> pending{obj->crep()};
        std::unordered_set<const class_rep*> seen{obj->crep()};
        bool derived = false;
        bool constructed = false;
        while (!pending.empty()) {
            const class_rep* cls = pending.back();
            pending.pop_back();
            derived = derived || cls == target;
            // A C++ object that any constructor of these classes built.
            if (cls->get_class_type() == class_rep::cpp_class && reaches(obj, classIdOf(cls))) constructed = true;
            for (const class_rep* base : cls->bases()) {
                if (seen.insert(base).second) pending.push_back(base);
            }
        }
        if (!derived) return Refusal::OtherClass;
        return constructed ? Refusal::Constructed : Refusal::None;
    } catch (const std::bad_alloc&) {
        return Refusal::NoMemory;
    }
}

// The __init that guardConstructors puts in place: checks argument 1, then
// calls luabind's own with every argument. No C++ object with a destructor is
// alive when it raises a Lua error.
int checkedConstructor(lua_State* L) {
    const auto* target = static_cast<const class_rep*>(lua_touserdata(L, lua_upvalueindex(kClassUpvalue)));
    const auto targetId = static_cast<class_id>(lua_tointeger(L, lua_upvalueindex(kClassIdUpvalue)));
    const object_rep* obj = lua_gettop(L) >= 1 ? luabind::detail::get_instance(L, 1) : nullptr;
    if (isGone(target)) return luaL_error(L, "class %s is gone: the Lua state is closing", goneName(target));
    if (obj != nullptr && isGone(obj->crep())) return goneObjectError(L, obj);
    const char* name = target->name();
    switch (judge(obj, target, targetId)) {
        case Refusal::None:
            break;
        case Refusal::NotAnObject:
            return luaL_error(L, "%s.__init: argument 1 must be a new %s object, got %s (construct one with %s())", name,
                              name, luaL_typename(L, 1), name);
        case Refusal::OtherClass:
            return luaL_error(L, "%s.__init: argument 1 must be a new %s object, got a %s object (construct one with %s())",
                              name, name, obj->crep()->name(), name);
        case Refusal::Constructed:
            return luaL_error(L, "%s.__init: argument 1, a %s object, is already constructed (construct a new one with %s())",
                              name, obj->crep()->name(), name);
        case Refusal::NoMemory:
            return luaL_error(L, "%s.__init: not enough memory", name);
    }
    lua_pushvalue(L, lua_upvalueindex(kOriginalUpvalue));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Replaces __init in the member table on top of the stack by the checked
// constructor of cls, unless it has none or is checked already.
void guardMemberTable(lua_State* L, const class_rep* cls, class_id id) {
    lua_pushliteral(L, "__init");
    lua_rawget(L, -2);
    if (lua_type(L, -1) != LUA_TFUNCTION || lua_tocfunction(L, -1) == &checkedConstructor) {
        lua_pop(L, 1);
        return;
    }
    lua_pushlightuserdata(L, const_cast<class_rep*>(cls));
    lua_insert(L, -2);
    lua_pushinteger(L, static_cast<lua_Integer>(id));
    lua_pushcclosure(L, &checkedConstructor, 3);
    lua_pushliteral(L, "__init");
    lua_insert(L, -2);
    lua_rawset(L, -3);
}

// --- Operators of script objects ----------------------------------------------
// The metamethods guardScriptObjects puts in the instance metatable, one per
// operator luabind dispatches (see script_binding.h). No C++ object with a
// destructor is alive when they raise a Lua error.

constexpr int kOperatorUpvalue = 1;  // the metamethod's name, "__add", ...
constexpr int kUnaryUpvalue = 2;     // true for unary minus and #: the object alone is passed

// The message of an exception caught while reading a script object's C++
// object, kept in a fixed buffer so that raising it leaks nothing.
struct Failure {
    bool failed = false;
    char text[512] = "";
};

// The C++ object obj holds as the luabind class `id` sees it (null when it
// holds none, or on failure: a reference whose target is gone throws).
void* objectOf(const object_rep* obj, class_id id, Failure& failure) noexcept {
    try {
        return obj->get_instance(id).first;
    } catch (const std::exception& e) {
        std::snprintf(failure.text, sizeof failure.text, "%s", e.what());
    } catch (...) {
        std::snprintf(failure.text, sizeof failure.text, "%s", "unknown C++ exception");
    }
    failure.failed = true;
    return nullptr;
}

int raise(lua_State* L, const Failure& failure) {
    lua_pushstring(L, failure.text);
    return lua_error(L);
}

// luabind's == of two script objects neither of which defines __eq: the same
// C++ object as the first one's class sees them, else as the second's; when
// the second holds none either way, equal when the first held none.
bool sameObject(const object_rep* a, const object_rep* b, Failure& failure) {
    class_id id = classIdOf(a->crep());
    void* pa = objectOf(a, id, failure);
    void* pb = objectOf(b, id, failure);
    if (pb != nullptr) return pa == pb;
    const bool firstHoldsNone = pa == nullptr;
    id = classIdOf(b->crep());
    pa = objectOf(a, id, failure);
    pb = objectOf(b, id, failure);
    return pb != nullptr ? pa == pb : firstHoldsNone;
}

// The class name luabind shows for obj: the registered name of its C++ class
// (a Lua class deriving from a C++ class shows that class), else the name of
// its own class (a Lua class of no C++ class).
const char* shownName(lua_State* L, const object_rep* obj) {
    const class_registry* registry = class_registry::get_registry(L);
    const class_rep* cls = registry ? registry->find_class(obj->crep()->type()) : nullptr;
    return (cls ? cls : obj->crep())->name();
}

int dispatchOperator(lua_State* L) {
    const char* name = lua_tostring(L, lua_upvalueindex(kOperatorUpvalue));
    const object_rep* self = nullptr;  // the first operand that is a script object
    for (int i = 1; i <= 2 && i <= lua_gettop(L); ++i) {
        const object_rep* obj = luabind::detail::get_instance(L, i);
        if (obj == nullptr) continue;
        if (isGone(obj->crep())) return goneObjectError(L, obj);
        if (self == nullptr) self = obj;
        // The operator as a member of the object or of its class, called with
        // the operands in their order.
        lua_pushvalue(L, lua_upvalueindex(kOperatorUpvalue));
        lua_gettable(L, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        lua_insert(L, 1);
        if (lua_toboolean(L, lua_upvalueindex(kUnaryUpvalue))) lua_settop(L, 2);
        lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
        return lua_gettop(L);
    }
    // luabind's messages, without a position.
    if (self == nullptr) {
        lua_pushfstring(L, "no %s operator for a %s value", name, luaL_typename(L, 1));
        return lua_error(L);
    }
    const char* constness = self->is_const() ? "const " : "";
    Failure failure;
    if (std::strcmp(name, "__eq") == 0) {
        const object_rep* other = lua_gettop(L) >= 2 ? luabind::detail::get_instance(L, 2) : nullptr;
        const bool same = self == luabind::detail::get_instance(L, 1) && other != nullptr &&
                          sameObject(self, other, failure);
        if (failure.failed) return raise(L, failure);
        lua_pushboolean(L, same);
        return 1;
    }
    if (std::strcmp(name, "__tostring") == 0) {
        void* object = objectOf(self, classIdOf(self->crep()), failure);
        if (failure.failed) return raise(L, failure);
        lua_pushfstring(L, "%s%s object: %p", constness, shownName(L, self), object);
        return 1;
    }
    lua_pushfstring(L, "%sclass %s: no %s operator defined.", constness, shownName(L, self), name);
    return lua_error(L);
}

// --- Finalisers of script objects -------------------------------------------------

// A Lua class's __finalize, when it has one, called with the object (argument 1).
int callFinalizer(lua_State* L) {
    lua_pushliteral(L, "__finalize");
    lua_gettable(L, 1);
    if (lua_isnil(L, -1)) return 0;
    lua_pushvalue(L, 1);
    lua_call(L, 1, 0);
    return 0;
}

// The instance metatable's __gc: luabind's release of the object (its
// dependencies, then its C++ object; the metatable goes, so a resurrected
// object is a plain userdata), after the finaliser ran in protected mode.
int destroyObject(lua_State* L) {
    auto* obj = static_cast<object_rep*>(lua_touserdata(L, 1));
    if (obj == nullptr) return 0;
    lua_pushcfunction(L, &callFinalizer);
    lua_pushvalue(L, 1);
    lua_pcall(L, 1, 0, 0);  // the finaliser's error is dropped (see script_binding.h)
    lua_settop(L, 1);
    obj->release_dependency_refs(L);
    obj->~object_rep();
    lua_pushnil(L);
    lua_setmetatable(L, 1);
    return 0;
}

// Puts dispatchOperator and destroyObject in the instance metatable, unless
// they are there already.
void guardInstanceMetatable(lua_State* L, const class_registry& registry) {
    using namespace luabind::detail;
    lua_rawgeti(L, LUA_REGISTRYINDEX, registry.cpp_instance());
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushliteral(L, "__gc");
    lua_rawget(L, -2);
    const bool guarded = lua_tocfunction(L, -1) == &destroyObject;
    lua_pop(L, 1);
    if (!guarded) {
        for (int op = 0; op < number_of_operators; ++op) {
            lua_pushstring(L, get_operator_name(op));
            lua_pushvalue(L, -1);
            lua_pushboolean(L, op == op_unm || op == op_len);
            lua_pushcclosure(L, &dispatchOperator, 2);
            lua_rawset(L, -3);
        }
        lua_pushliteral(L, "__gc");
        lua_pushcfunction(L, &destroyObject);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

// --- Lua classes -------------------------------------------------------------------

char g_closingKey;

// Whether a class of L has been destroyed: only lua_close destroys classes.
bool stateClosing(lua_State* L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &g_closingKey);
    const bool closing = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return closing;
}

char g_classNamesKey;

// The global `class`: luabind's own (create_class::stage1) on the main thread,
// its name anchored first; a Lua error in a coroutine or once the state is
// closing. luabind keeps the name as a pointer into the very string object
// at argument 1. Lua interns only short strings, so another string of the
// same long name is another object, and a table keyed by names would keep
// only the first: each class's string is appended to a registry array
// instead, which holds it as long as the state (and so the class) lives.
int makeLuaClass(lua_State* L) {
    if (!isMainThread(L)) {
        return luaL_error(L, "class: a Lua class cannot be made inside a coroutine (luabind keeps the thread "
                             "that makes it); make it on the main thread");
    }
    if (stateClosing(L)) {
        lua_pushliteral(L, "class: no Lua class can be made while the Lua state closes");
        return lua_error(L);
    }
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TSTRING && !lua_isnumber(L, 1)) {
        lua_pushlightuserdata(L, &g_classNamesKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushlightuserdata(L, &g_classNamesKey);
            lua_pushvalue(L, -2);
            lua_rawset(L, LUA_REGISTRYINDEX);
        }
        lua_pushvalue(L, 1);
        lua_rawseti(L, -2, static_cast<int>(lua_rawlen(L, -2)) + 1);
        lua_pop(L, 1);
    }
    return luabind::detail::create_class::stage1(L);
}

// Replaces the global `class` by makeLuaClass while it is luabind's.
void guardClassFunction(lua_State* L) {
    lua_getglobal(L, "class");
    const bool luabinds = lua_tocfunction(L, -1) == &luabind::detail::create_class::stage1;
    lua_pop(L, 1);
    if (!luabinds) return;
    lua_pushcfunction(L, &makeLuaClass);
    lua_setglobal(L, "class");
}

// --- Classes that are gone ----------------------------------------------------------
// luabind keeps every class object referenced from the registry, so a class
// is finalised only by lua_close, which finalises the newest objects first:
// a table made before a class may have a finaliser that runs after the class
// is destroyed, and constructs from it, calls it or reads it. The class
// metatables' __gc (both luabind's metatable of C++ classes and that of Lua
// classes) is replaced by destroyClass: luabind's own __gc destroys the
// class, then the class object's memory holds a GoneClass and its metatable
// is the gone-class one, whose every access is a Lua error naming the
// class. A C++ class is also taken out of luabind's class map first, so a
// bound function no longer makes objects of it ("Trying to use unregistered
// class", a Lua error). Nothing in destroyClass allocates: the gone-class
// metatable and the closing mark are made when the guard is put in place.

constexpr int kOriginalGcUpvalue = 1;     // luabind's __gc of class objects
constexpr int kGoneMetatableUpvalue = 2;  // the gone-class metatable

int goneClassError(lua_State* L) {
    const auto* gone = static_cast<const GoneClass*>(lua_touserdata(L, 1));
    lua_pushfstring(L, "class %s is gone: the Lua state is closing", gone ? gone->name : "?");
    return lua_error(L);
}

// Whether luabind has destroyed every C++ class of the state (lua_close
// finalises them after every object made since they were registered).
bool everyCppClassIsGone(lua_State* L) {
    const class_registry* registry = class_registry::get_registry(L);
    if (registry == nullptr) return false;
    for (const auto& entry : registry->get_classes()) {
        if (!isGone(entry.second)) return false;
    }
    return true;
}

// Once every C++ class is gone, no value is taken for a script object any
// more. An object that Lua never finalises (one made while the state closes,
// or whose finaliser Lua dropped) outlives its class, and a finaliser's full
// collection then destroys luabind's class graph too, which every use of the
// object reads: that read destroyed memory. luabind tells a script object by
// the tag at [1] of their metatable (get_instance); with the tag gone, every
// bound function refuses such a value as it refuses any other userdata, and
// the operators see no script object. (An object whose own class alone is
// gone still converts through the class graph; what reads its class asks
// isGone.) An object's own finaliser, should it still run, finds it by its
// memory, not by the tag. Setting an existing key allocates nothing.
void forgetScriptObjects(lua_State* L) {
    const class_registry* registry = class_registry::get_registry(L);
    if (registry == nullptr) return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, registry->cpp_instance());
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, -1, 1);
        const bool tagged = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (tagged) {
            lua_pushnil(L);
            lua_rawseti(L, -2, 1);
        }
    }
    lua_pop(L, 1);
}

int destroyClass(lua_State* L) {
    auto* cls = static_cast<class_rep*>(lua_touserdata(L, 1));
    if (cls == nullptr) return 0;
    const char* name = cls->name();
    if (cls->get_class_type() == class_rep::cpp_class) {
        lua_rawgetp(L, LUA_REGISTRYINDEX, &luabind::detail::class_map_tag);
        auto* classes = static_cast<luabind::detail::class_map*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        const class_id id = classIdOf(cls);
        if (classes != nullptr && id != luabind::detail::unknown_class && classes->get(id) == cls) {
            classes->put(id, nullptr);  // an existing slot: nothing grows
        }
    }
    lua_pushboolean(L, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &g_closingKey);  // set to false by the guard: nothing grows
    const bool cppClass = cls->get_class_type() == class_rep::cpp_class;
    lua_pushvalue(L, lua_upvalueindex(kOriginalGcUpvalue));
    lua_pushvalue(L, 1);
    lua_call(L, 1, 0);
    new (static_cast<void*>(cls)) GoneClass{&g_goneClassTag, name};
    lua_pushvalue(L, lua_upvalueindex(kGoneMetatableUpvalue));
    lua_setmetatable(L, 1);
    if (cppClass && everyCppClassIsGone(L)) forgetScriptObjects(L);
    return 0;
}

// Puts destroyClass in the class metatable at registry reference ref, unless
// it is there already.
void guardClassMetatable(lua_State* L, int ref) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushliteral(L, "__gc");
    lua_rawget(L, -2);
    if (lua_tocfunction(L, -1) == &destroyClass || lua_isnil(L, -1)) {
        lua_pop(L, 2);
        return;
    }
    lua_newtable(L);  // the gone-class metatable
    for (const char* event : {"__call", "__index", "__newindex", "__len", "__concat", "__unm", "__add", "__sub",
                              "__mul", "__div", "__mod", "__pow", "__lt", "__le"}) {
        lua_pushcfunction(L, &goneClassError);
        lua_setfield(L, -2, event);
    }
    lua_pushliteral(L, "gone class");
    lua_setfield(L, -2, "__metatable");
    lua_pushcclosure(L, &destroyClass, 2);
    lua_pushliteral(L, "__gc");
    lua_insert(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void guardClassLifetimes(lua_State* L, const class_registry& registry) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &g_closingKey);
    const bool marked = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!marked) {
        lua_pushboolean(L, 0);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &g_closingKey);
    }
    guardClassMetatable(L, registry.cpp_class());
    guardClassMetatable(L, registry.lua_class());
}

// --- Bound functions that are gone --------------------------------------------------
// A bound C++ function is a C closure whose first upvalue is a userdata that
// holds luabind's function object; luabind's __gc of that userdata deletes
// the object. A finaliser that runs later in the same collection may still
// hold or find the closure and call it, and luabind would then read the
// deleted object: at lua_close (the newest objects first) the finaliser of a
// table a program made before it bound the modules, and in any collection
// the finaliser of such a table that holds the closure. destroyFunction takes
// the place of luabind's __gc. It keeps the function object, and makes it
// raise: luabind calls a function's next overload before the function
// itself, and the next overload becomes the gone function, whose call
// throws, so calling the closure is a Lua error. The objects kept are
// deleted once Lua frees the state's main block, the last thing lua_close
// does, when no Lua code can run any more: the state's allocator is wrapped
// for that by the first destroyFunction. A function object then refers to
// nothing of Lua (its keepalive reference, the userdata of its next
// overload, is dropped at once), and its callable is plain C++: a function
// or member pointer, or a property accessor of these bindings.

using luabind::detail::function_object;

// The next overload of every function object that is gone.
struct GoneFunction final : function_object {
    GoneFunction() : function_object(nullptr) {}
    int call(lua_State*, luabind::detail::invoke_context&) const override {
        throw std::runtime_error("a bound function is gone: the Lua state is closing or has collected it");
    }
    void format_signature(lua_State* L, const char*) const override { lua_pushliteral(L, "(gone)"); }
};

GoneFunction& goneFunction() {
    static GoneFunction gone;
    return gone;
}

// The allocator wrapper is what lua_getallocf hands out from then on, so a
// program may make further states with it (`lua_newstate(lua_getallocf(L,
// &ud), ud)`) and close them in any order. Its state is shared by every
// state that allocates through it: the allocator wrapped, and for each of
// those states the function objects that are gone. A state's record goes
// when Lua frees that state's main block; the wrapper's own state goes with
// the last record. Allocations of several states may run on several
// threads: the records are guarded by a mutex, taken only for a state's
// main block (made or freed) and for a function object kept.
struct GoneState {
    // Where the state's main thread lies: its main block, or the main thread alone.
    std::uintptr_t begin;
    std::uintptr_t end;
    std::vector<function_object*> objects;
};

struct GoneFunctions {
    lua_Alloc alloc;
    void* ud;
    std::mutex mutex;
    std::vector<GoneState> states;
};

// The size of the block lua_newstate allocates first, its main block (the
// main thread and the global state): Lua passes LUA_TTHREAD as the old size
// of a new thread's block, and a coroutine's block is smaller. Measured
// once with a state of this process's Lua library; 0 when that failed.
std::size_t g_mainBlockSize = 0;

void* measureMainBlock(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* size = static_cast<std::size_t*>(ud);
    if (ptr == nullptr && osize == LUA_TTHREAD && *size == 0) *size = nsize;
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

std::size_t mainBlockSize() {
    static const std::size_t size = [] {
        std::size_t measured = 0;
        if (lua_State* probe = lua_newstate(&measureMainBlock, &measured)) {
            lua_close(probe);
        } else {
            measured = 0;
        }
        g_mainBlockSize = measured;
        return measured;
    }();
    return size;
}

// Every allocation goes to the allocator wrapped. A main block made through
// the wrapper is a new state's: it gets a record. When Lua frees the block
// that holds a recorded state's main thread (the state's main block, freed
// last), that state's function objects are deleted, and the wrapper's state
// with its last record.
void* releaseGoneFunctions(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* gone = static_cast<GoneFunctions*>(ud);
    const std::size_t mainSize = g_mainBlockSize;
    if (ptr == nullptr && osize == LUA_TTHREAD && nsize == mainSize) {
        void* block = gone->alloc(gone->ud, ptr, osize, nsize);
        if (block != nullptr) {
            std::lock_guard<std::mutex> lock(gone->mutex);
            try {
                const auto begin = reinterpret_cast<std::uintptr_t>(block);
                gone->states.push_back(GoneState{begin, begin + nsize, {}});
            } catch (...) {
                // No record: the new state's function objects are left as they are (see destroyFunction).
            }
        }
        return block;
    }
    if (ptr == nullptr || nsize != 0 || osize != mainSize) return gone->alloc(gone->ud, ptr, osize, nsize);
    const auto block = reinterpret_cast<std::uintptr_t>(ptr);
    std::vector<function_object*> released;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(gone->mutex);
        for (auto it = gone->states.begin(); it != gone->states.end(); ++it) {
            if (block <= it->begin && it->begin < block + osize) {
                released.swap(it->objects);
                gone->states.erase(it);
                last = gone->states.empty();
                break;
            }
        }
    }
    void* result = gone->alloc(gone->ud, ptr, osize, nsize);
    for (function_object* object : released) delete object;
    if (last) delete gone;
    return result;
}

// The main thread of L's state, as an address.
std::uintptr_t mainThreadOf(lua_State* L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    const auto mainThread = reinterpret_cast<std::uintptr_t>(lua_tothread(L, -1));
    lua_pop(L, 1);
    return mainThread;
}

// Keeps object until L's state frees its main block, the allocator wrapped
// the first time. False, nothing kept, when C++ memory is exhausted, or for
// a state that was handed the wrapper with lua_setallocf rather than made
// with it (its main block was never seen: when it goes is not known).
bool keepGoneFunction(lua_State* L, function_object* object) {
    if (mainBlockSize() == 0) return false;
    void* ud = nullptr;
    const lua_Alloc alloc = lua_getallocf(L, &ud);
    const std::uintptr_t mainThread = mainThreadOf(L);
    if (alloc == &releaseGoneFunctions) {
        auto* gone = static_cast<GoneFunctions*>(ud);
        std::lock_guard<std::mutex> lock(gone->mutex);
        for (GoneState& state : gone->states) {
            if (mainThread < state.begin || mainThread >= state.end) continue;
            try {
                state.objects.push_back(object);
            } catch (...) {
                return false;
            }
            return true;
        }
        return false;
    }
    auto* gone = new (std::nothrow) GoneFunctions{alloc, ud, {}, {}};
    if (gone == nullptr) return false;
    try {
        gone->states.push_back(GoneState{mainThread, mainThread + 1, {object}});
    } catch (...) {
        delete gone;
        return false;
    }
    lua_setallocf(L, &releaseGoneFunctions, gone);
    return true;
}

// The __gc of luabind's function userdata (see above). Where C++ memory is
// exhausted the function object is left as it is: a leak rather than an
// object a finaliser could still call.
int destroyFunction(lua_State* L) {
    auto** slot = static_cast<function_object**>(lua_touserdata(L, 1));
    if (slot == nullptr || *slot == nullptr) return 0;
    function_object* object = *slot;
    if (object->next == &goneFunction()) return 0;  // kept already
    if (!keepGoneFunction(L, object)) return 0;
    object->keepalive = luabind::object();  // no allocation: a registry reference released
    object->next = &goneFunction();
    return 0;
}

char g_functionsGuardedKey;

int noResult() { return 0; }

// Puts destroyFunction in the metatable luabind gives every function
// userdata, once per state. That metatable is reached through a function
// made for the purpose (luabind keeps it under a key of its own), which is
// then kept in the registry as the mark that the guard is in place (so it
// is not collected before the state closes).
void guardBoundFunctions(lua_State* L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &g_functionsGuardedKey);
    const bool guarded = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (guarded) return;
    mainBlockSize();  // measured now rather than in a finaliser
    {
        // make_function leaves the function referenced by the object; pushing
        // it again allocates nothing (lua_checkstack first).
        luabind::object made = luabind::make_function(L, &noResult);
        if (!lua_checkstack(L, 4)) throw std::bad_alloc();
        made.push(L);
    }
    if (lua_getupvalue(L, -1, 1) == nullptr || !lua_getmetatable(L, -1)) {
        throw std::logic_error("guardBoundFunctions: luabind's function is not a closure of a userdata");
    }
    lua_pushliteral(L, "__gc");
    lua_pushcfunction(L, &destroyFunction);
    lua_rawset(L, -3);
    lua_pop(L, 2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &g_functionsGuardedKey);
}

}  // namespace

namespace {

// --- Protected steps --------------------------------------------------------------

struct Step {
    ProtectedStep step;
    void* context;
};

// Runs the step (argument 1, a light userdata) and returns what it pushed. A
// C++ exception becomes this call's Lua error, raised once the exception is
// gone (its text kept in a fixed buffer).
int runStep(lua_State* L) {
    const Step* step = static_cast<const Step*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    char message[512];
    bool failed = false;
    try {
        step->step(L, step->context);
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "%s", e.what());
        failed = true;
    } catch (...) {
        std::snprintf(message, sizeof message, "%s", "unknown C++ exception");
        failed = true;
    }
    if (failed) {
        lua_pushstring(L, message);
        return lua_error(L);
    }
    return lua_gettop(L);
}

struct Staged {
    ProtectedStep step;
    void* context;
};

// The staging step: a fresh table as the global table, then the registrations.
void stageStep(lua_State* L, void* context) {
    const Staged* staged = static_cast<const Staged*>(context);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawseti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    staged->step(L, staged->context);
    lua_settop(L, 1);
}

}  // namespace

namespace {

struct Bytes {
    const char* data;
    std::size_t size;
};

int pushBytes(lua_State* L) {
    const Bytes* bytes = static_cast<const Bytes*>(lua_touserdata(L, 1));
    lua_pushlstring(L, bytes->data, bytes->size);
    return 1;
}

}  // namespace

bool pushText(lua_State* L, const char* data, std::size_t size) noexcept {
    Bytes bytes{data, size};
    if (!lua_checkstack(L, 2)) return false;
    lua_pushcfunction(L, &pushBytes);  // a light C function: nothing is allocated
    lua_pushlightuserdata(L, &bytes);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK) return true;
    lua_pop(L, 1);
    return false;
}

void callProtected(lua_State* L, const char* what, ProtectedStep step, void* context) {
    Step call{step, context};
    const int base = lua_gettop(L);
    lua_pushcfunction(L, &runStep);  // a light C function: nothing is allocated
    lua_pushlightuserdata(L, &call);
    if (lua_pcall(L, 1, LUA_MULTRET, 0) == LUA_OK) return;
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string message = std::string(what) + ": " + (text ? std::string(text, length) : std::string("Lua error"));
    lua_settop(L, base);
    throw std::runtime_error(message);
}

void stageRegistration(lua_State* L, const char* what, ProtectedStep step, void* context) {
    if (!lua_checkstack(L, 4)) throw std::runtime_error(std::string(what) + ": no room on the Lua stack");
    lua_pushglobaltable(L);  // the state's own global table, kept below
    const int globals = lua_gettop(L);
    // Putting the table back into its existing slot allocates nothing.
    auto restore = [L, globals] {
        lua_pushvalue(L, globals);
        lua_rawseti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_remove(L, globals);
    };
    Staged staged{step, context};
    try {
        callProtected(L, what, &stageStep, &staged);
    } catch (...) {
        lua_settop(L, globals);
        restore();
        throw;
    }
    restore();
}

void publishStaged(lua_State* L) {
    const int staged = lua_gettop(L);
    // The entries in the order of their names: each round finds the least name
    // after the last one published. Only strings of the staging table are
    // held (no C++ object), as each assignment may raise.
    const char* last = nullptr;
    for (;;) {
        const char* next = nullptr;
        lua_pushnil(L);
        while (lua_next(L, staged) != 0) {
            lua_pop(L, 1);
            if (lua_type(L, -1) != LUA_TSTRING) continue;
            const char* name = lua_tostring(L, -1);
            if ((last == nullptr || std::strcmp(name, last) > 0) && (next == nullptr || std::strcmp(name, next) < 0)) {
                next = name;
            }
        }
        if (next == nullptr) break;
        lua_getfield(L, staged, next);
        lua_setglobal(L, next);
        last = next;
    }
    lua_settop(L, staged - 1);
}

void publishClass(lua_State* L, const std::type_info& type, const char* name) {
    class_registry* registry = class_registry::get_registry(L);
    const class_rep* cls = registry ? registry->find_class(luabind::type_id(type)) : nullptr;
    if (cls == nullptr || !pushClassObject(L, *registry, cls)) {
        throw std::logic_error(std::string("no script class to publish as ") + name);
    }
    lua_setglobal(L, name);
}

void guardConstructors(lua_State* L) {
    class_registry* registry = class_registry::get_registry(L);
    if (registry == nullptr) return;
    for (const auto& entry : registry->get_classes()) {
        const class_rep* cls = entry.second;
        if (cls->get_class_type() != class_rep::cpp_class) continue;
        const class_id id = classIdOf(cls);
        // The class's call takes __init from the first table, `Class.__init`
        // from the second, `obj.__init` from the first again.
        cls->get_table(L);
        guardMemberTable(L, cls, id);
        lua_pop(L, 1);
        cls->get_default_table(L);
        guardMemberTable(L, cls, id);
        lua_pop(L, 1);
    }
}

void guardScriptObjects(lua_State* L) {
    const class_registry* registry = class_registry::get_registry(L);
    if (registry == nullptr) return;
    guardInstanceMetatable(L, *registry);
    guardClassLifetimes(L, *registry);
    guardBoundFunctions(L);
    guardClassFunction(L);
}

}  // namespace tessera::script
