#include "script/script_binding.h"

#include <luabind/detail/class_rep.hpp>
#include <luabind/detail/object_rep.hpp>

#include <new>
#include <unordered_set>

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
void collectClassObjects(lua_State* L, const class_registry& registry) {
    std::unordered_set<const void*> classes;
    for (const auto& entry : registry.get_classes()) classes.insert(entry.second);
    const int objects = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        if (lua_type(L, -1) == LUA_TUSERDATA && classes.count(lua_touserdata(L, -1)) != 0) {
            lua_pushlightuserdata(L, lua_touserdata(L, -1));
            lua_pushvalue(L, -2);
            lua_rawset(L, objects);
        }
        lua_pop(L, 1);
    }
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

}  // namespace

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

}  // namespace tessera::script
