#include "host_bindings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "idata/idata.h"
#include "main_module.h"
#include "common/service_common.h"
#include "host_records.h"
#include "main_script.h"
#include "mobile_module.h"
#include "mobile_script.h"
#ifdef TESSERA_HOST_ALGO
#include "algo_module.h"
#include "algo_script.h"
#endif

#include "json.h"
#include "lua_containers.h"
#include "script_runner.h"

namespace tessera::host {

using qbservice::IData;
using qbservice::IDataPtr;
using qbservice::StructDes;
using qbservice::TypeManager;

void registerModules() {
    qbservice::regist_Structs();
    qbservice::regist_QBServiceCommon();
    qbservice::regist_MobileCommon();
#ifdef TESSERA_HOST_ALGO
    qbservice::regist_QYAlgoStructs();
#endif
}

namespace {

// --- IData -----------------------------------------------------------------
// The record methods every record class has (checked field ids), plus the
// host's own: getInt64 and toBsonWithBson.
using tessera::script::RecordMethods;

// A long long reaches the script as a Lua number (a double): beyond 2^53 it is
// rounded, so the default 9223372036854775807 reads as 2^63.
long long getInt64(const IData& r, double id) { return r.getInt64(RecordMethods::fieldId(id)); }
bson::BSONObj toBsonWithBson(const IData& r) { return r.toBsonWithBson(); }

// --- StructDes -------------------------------------------------------------
std::vector<int> fieldIds(const StructDes& desc) {
    std::vector<int> ids;
    ids.reserve(desc.m_vFields.size());
    for (const qbservice::FieldDes& field : desc.m_vFields) ids.push_back(field.m_nFieldId);
    return ids;
}

// --- BSONObj ---------------------------------------------------------------
// Extended JSON in and out through libbson (json.h). The text must be exactly
// one JSON object; what libbson builds from it then goes through the same
// check as bytes from a peer, and the reader stops at the same size limit.
static_assert(kMaxJsonDocumentSize == static_cast<std::size_t>(mongo::BSONObjMaxInternalSize),
              "the JSON reader's document limit is the checked entry's");
bson::BSONObj fromJson(const std::string& text) {
    const std::string bytes = bsonFromExtendedJson(text, "BSONObj.fromJson");
    return qbservice::checkedDocument(bytes.data(), bytes.size());
}

// Canonical extended JSON by default: fromJson reads it back to the same
// bytes, so every type (int32, int64, double, dates, binary) survives.
tessera::script::Text toJsonMode(const bson::BSONObj& obj, bool relaxed) {
    return tessera::script::Text{extendedJsonFromBson(obj.objdata(), static_cast<std::size_t>(obj.objsize()), relaxed, "BSONObj.toJson")};
}
tessera::script::Text toJson(const bson::BSONObj& obj) { return toJsonMode(obj, false); }

// The driver's full form: every text whole (its default form cuts texts
// over 150 bytes to their first 150 and "...").
tessera::script::Text bsonToString(const bson::BSONObj& obj) { return tessera::script::Text{obj.toString(false, true)}; }
bool bsonIsEmpty(const bson::BSONObj& obj) { return obj.isEmpty(); }
int bsonObjsize(const bson::BSONObj& obj) { return obj.objsize(); }

// --- TypeManager -----------------------------------------------------------
IDataPtr parse(const bson::BSONObj& obj) { return TypeManager::instance()->parse(obj); }
IDataPtr create(double structId) { return TypeManager::instance()->create(checkedInt(structId, "struct id")); }
const StructDes* findTypeById(double structId) {
    return TypeManager::instance()->findType(checkedInt(structId, "struct id"));
}
const StructDes* findTypeByName(const std::string& className) {
    return TypeManager::instance()->findType(className);
}
bson::BSONObj toBson(const IData& r) { return r.toBsonWithBson(); }
bson::BSONObj toCompactBsonAll(const IData& r, bool all) { return qbservice::toCompactBson(r, all); }
bson::BSONObj toCompactBson(const IData& r) { return toCompactBsonAll(r, false); }

// --- Exceptions ------------------------------------------------------------
// luabind turns an exception into a Lua error prefixed with the exception's
// class ("std::runtime_error: '...'"); scripts see the message alone. Its own
// luabind::error means the Lua error is already on the stack: rethrown, so
// luabind keeps that message.
void translateException(lua_State* L, const std::exception& e) {
    if (dynamic_cast<const luabind::error*>(&e) != nullptr) throw;
    lua_pushstring(L, e.what());
}

// Registry key of the mark that bindHost has run on a state.
char g_boundKey;

bool hostBound(lua_State* L) {
    lua_pushlightuserdata(L, &g_boundKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    bool bound = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return bound;
}

void markHostBound(lua_State* L) {
    lua_pushlightuserdata(L, &g_boundKey);
    lua_pushboolean(L, 1);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Pops the error value on top of the stack into *error; returns false.
bool loadFailed(lua_State* L, std::string* error) {
    if (error != nullptr) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        *error = text ? std::string(text, length) : std::string("(error without a message)");
    }
    lua_pop(L, 1);
    return false;
}

// Calls the function below its nargs arguments on the stack under
// tracebackHandler; leaves the stack as it was before the function was pushed.
bool protectedCall(lua_State* L, int nargs, std::string* error) {
    int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, tracebackHandler);
    lua_insert(L, base);
    int status = lua_pcall(L, nargs, 0, base);
    if (status != LUA_OK) loadFailed(L, error);
    lua_settop(L, base - 1);
    return status == LUA_OK;
}

// --- Lua state memory -------------------------------------------------------
// luabind builds every script object inside a Lua userdata and declares it
// with the platform's largest alignment (boost::aligned_storage: 16 bytes
// here), but Lua 5.2 aligns userdata memory only as its own header requires:
// the payload follows a 40-byte header in a block from the allocator, so with
// malloc's 16-byte blocks every luabind object sits 8 bytes off, and calling
// its members is undefined behaviour. The host's states place every block
// `shift` bytes past malloc's address, with the shift chosen (once, by probing
// a state) so that userdata payloads land on the boundary. Lua needs 8-byte
// alignment for everything else, which a multiple-of-8 shift keeps.
void* shiftedAlloc(void* ud, void* ptr, std::size_t /*osize*/, std::size_t nsize) {
    const std::size_t shift = *static_cast<const std::size_t*>(ud);
    char* base = ptr ? static_cast<char*>(ptr) - shift : nullptr;
    if (nsize == 0) {
        std::free(base);
        return nullptr;
    }
    if (nsize > SIZE_MAX - shift) return nullptr;
    char* block = static_cast<char*>(std::realloc(base, nsize + shift));
    return block ? block + shift : nullptr;
}

bool userdataAligned(std::size_t shift) {
    lua_State* L = lua_newstate(&shiftedAlloc, &shift);
    if (L == nullptr) return false;
    bool aligned = true;
    for (std::size_t size : {1, 24, 100}) {
        void* payload = lua_newuserdata(L, size);
        aligned = aligned && reinterpret_cast<std::uintptr_t>(payload) % alignof(std::max_align_t) == 0;
    }
    lua_close(L);
    return aligned;
}

const std::size_t* userdataShift() {
    static const std::size_t shift = [] {
        constexpr std::size_t step = alignof(lua_Number) > alignof(void*) ? alignof(lua_Number) : alignof(void*);
        for (std::size_t candidate = 0; candidate < alignof(std::max_align_t); candidate += step) {
            if (userdataAligned(candidate)) return candidate;
        }
        return std::size_t(0);  // no shift helps: Lua's plain layout
    }();
    return &shift;
}

// Lua's standard libraries, in protected mode (see callProtected).
void openLibraries(lua_State* L, void*) { luaL_openlibs(L); }

// The host's own script classes and the TypeManager table, registered on the
// staging table of stageRegistration.
void stageHostClasses(lua_State* L, void*) {
    using luabind::class_;
    using luabind::def;
    using luabind::module;

    // Containers first: the classes below hand them out.
    bindVector<bool>(L, "BoolVec");
    bindVector<int>(L, "IntVec");
    bindVector<double>(L, "DoubleVec");
    bindVector<std::string>(L, "StringVec");

    if (!isRegistered<bson::BSONObj>(L)) {
        module(L)[class_<bson::BSONObj>("BSONObj")
                      .def(luabind::constructor<>())
                      .def("toString", &bsonToString)
                      .def("isEmpty", &bsonIsEmpty)
                      .def("objsize", &bsonObjsize)
                      .def("toJson", &toJson)
                      .def("toJson", &toJsonMode)
                      .scope[def("fromJson", &fromJson)]];
    }
    if (!isRegistered<StructDes>(L)) {
        module(L)[class_<StructDes>("StructDes")
                      .def_readonly("m_nStructId", &StructDes::m_nStructId)
                      .def_readonly("m_nParentId", &StructDes::m_nParentId)
                      .def_readonly("m_strName", &StructDes::m_strName)
                      .def("fieldIds", &fieldIds)];
    }
    if (!isRegistered<IData>(L)) {
        class_<IData, IDataPtr> data("IData");
        tessera::script::recordMethods(data);
        data.def("getInt64", &getInt64).def("toBsonWithBson", &toBsonWithBson);
        module(L)[data];
    }
    bindVector<IDataPtr>(L, "IDataVec");
    bindStringMap<int>(L, "StringIntMap");
    bindStringMap<double>(L, "StringDoubleMap");
    bindStringMap<bool>(L, "StringBoolMap");
    bindStringMap<qbservice::CAssetsRCSingleStatusPtr>(L, "StringAssetsRCSingleStatusMap");
    bindStringMap<qbservice::CFlowControlConfigDataPtr>(L, "StringFlowControlConfigDataMap");

    module(L, "TypeManager")[def("parse", &parse),
                             def("create", &create),
                             def("findType", &findTypeById),
                             def("findType", &findTypeByName),
                             def("toBson", &toBson),
                             def("toCompactBson", &toCompactBson),
                             def("toCompactBson", &toCompactBsonAll)];
}

// What bindHost does, in protected mode; *context is set to whether it bound.
void bindHostStep(lua_State* L, void* context) {
    bool& bound = *static_cast<bool*>(context);
    bound = false;
    if (luabind::detail::class_registry::get_registry(L) == nullptr) luabind::open(L);
    if (hostBound(L)) return;
    tessera::script::stageRegistration(L, "bindHost", &stageHostClasses, nullptr);
    tessera::script::publishStaged(L);
    // The records that scripted classes hold but init_Structs does not bind
    // (order tags and settings, interbank parameters, grades, workflows), with
    // their Vec companions (CGradeVec, CProductWorkFlowVec, ...).
    qbservice::bindHostRecords(L);
    // No script can hand luabind's constructors an object of its choosing
    // (see guardConstructors): the host's classes, and any that others
    // registered on L before. Nor can an operator, a finaliser, a Lua class
    // made in a coroutine or a class used while the state closes take the
    // host down (see guardScriptObjects).
    tessera::script::guardConstructors(L);
    tessera::script::guardScriptObjects(L);
    markHostBound(L);
    bound = true;
}

// The modules' script initialisation, in protected mode.
void initModules(lua_State* L, void*) {
    qbservice::init_QBServiceCommon(L);
    qbservice::init_Structs(L);
    qbservice::init_MobileCommon(L);
#ifdef TESSERA_HOST_ALGO
    qbservice::init_QYAlgoStructs(L);
#endif
}

}  // namespace

lua_State* newLuaState() {
    // The allocator's state is the process-wide shift: nothing to free with the state.
    lua_State* L = lua_newstate(&shiftedAlloc, const_cast<std::size_t*>(userdataShift()));
    if (L == nullptr) throw std::bad_alloc();
    lua_atpanic(L, [](lua_State* S) -> int {
        std::fprintf(stderr, "tessera_host: unprotected Lua error: %s\n",
                     lua_tostring(S, -1) ? lua_tostring(S, -1) : "(no message)");
        return 0;  // Lua then aborts
    });
    try {
        tessera::script::callProtected(L, "opening Lua's standard libraries", &openLibraries, nullptr);
    } catch (...) {
        lua_close(L);
        throw;
    }
    return L;
}

bool bindHost(lua_State* L) {
    static std::once_flag handlerOnce;
    std::call_once(handlerOnce, [] { luabind::register_exception_handler<std::exception>(&translateException); });

    if (!tessera::script::isMainThread(L)) {
        throw std::logic_error("bindHost: called on a coroutine; call it on the state's main thread");
    }
    bool bound = false;
    tessera::script::callProtected(L, "bindHost", &bindHostStep, &bound);
    return bound;
}

lua_State* newHostState() {
    lua_State* L = newLuaState();
    try {
        bindHost(L);
        tessera::script::callProtected(L, "setting the platform constants and record classes", &initModules, nullptr);
    } catch (...) {
        lua_close(L);
        throw;
    }
    return L;
}

bool runString(lua_State* L, const std::string& code, const std::string& chunkName, std::string* error) {
    if (luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str()) != LUA_OK) return loadFailed(L, error);
    return protectedCall(L, 0, error);
}

}  // namespace tessera::host
