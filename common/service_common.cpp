#include "common/service_common.h"

#include <lua.hpp>

#include "framework/framework.h"
#include "idata/idata.h"

static_assert(LUA_VERSION_NUM == 502, "the service common module takes a Lua 5.2 state");

namespace qbservice {

namespace {

// The module's once-flag, set through registerOnce (threads that call the
// first registration at once wait for it to finish).
bool g_registered = false;

// One global as init_QBServiceCommon sets it. Trivially destructible, so a Lua
// error that unwinds through the loop (longjmp in a C build of Lua) skips no
// destructor.
struct ScriptConstant {
    const char* name;
    bool isText;
    std::string_view text;
    int number;
};

#define TESSERA_SCRIPT_TEXT(name, literal) {#name, true, name, 0},
#define TESSERA_SCRIPT_NUMBER(name, value) {#name, false, std::string_view(), name},
constexpr ScriptConstant SCRIPT_CONSTANTS[] = {
    TESSERA_SERVICE_CONSTANTS(TESSERA_SCRIPT_TEXT, TESSERA_SCRIPT_NUMBER)};
#undef TESSERA_SCRIPT_TEXT
#undef TESSERA_SCRIPT_NUMBER

}  // namespace

int registerServiceEnums(bool& registered, const ServiceEnumSink& sink) {
    // A half-registered module must not report success on the next call:
    // registerOnce leaves the flag clear when the sink throws.
    return registerOnce(registered, [&sink] {
        for (std::size_t i = 0; i < SERVICE_ENUM_REGISTRATION_COUNT; ++i) {
            const ServiceEnumRegistration& row = SERVICE_ENUM_REGISTRATIONS[i];
            sink(std::string(row.enumName), row.value, std::string(row.text, row.length));
        }
    });
}

int regist_QBServiceCommon() {
    return registerServiceEnums(g_registered, [](const std::string& name, int value, const std::string& text) {
        TypeManager::instance()->registerEnum(name, value, text);
    });
}

bool init_QBServiceCommon(lua_State* L) {
    if (L == nullptr) return false;
    lua_pushglobaltable(L);
    for (const ScriptConstant& constant : SCRIPT_CONSTANTS) {
        if (constant.isText) {
            lua_pushlstring(L, constant.text.data(), constant.text.size());
        } else {
            lua_pushinteger(L, constant.number);
        }
        // lua_setfield is an ordinary assignment: the global table's
        // __newindex applies, as it does to a script's own assignment.
        lua_setfield(L, -2, constant.name);
    }
    lua_pop(L, 1);
    return true;
}

}  // namespace qbservice
