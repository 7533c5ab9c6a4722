// The host's side of Lua scripting: the record modules it registers, the
// script classes it owns on a Lua state, and running a script.
//
// Script classes registered by bindHost (names as scripts see them):
//   IData        records, held by IDataPtr (boost::shared_ptr); the runtime's
//                field access by field id (getBool, getInt, getInt64,
//                getDouble, getString, getVBool, getVInt, getVDouble,
//                getVString), getKey, toString (credentials masked),
//                getStructDes, bsonValueFromObj, toBsonWithBson
//   StructDes    read-only: m_nStructId, m_nParentId, m_strName, fieldIds()
//   BSONObj      BSONObj() (empty), BSONObj.fromJson(text) (one extended-JSON
//                object, canonical or relaxed), toJson([relaxed]) (canonical
//                extended JSON unless relaxed is true; fromJson reads either
//                back), toString (the driver's full form), isEmpty, objsize
//   BoolVec IntVec DoubleVec StringVec IDataVec
//                std::vector of bool, int, double, std::string, IDataPtr
//                (constructor, size, at(i) 0-based, push_back)
//   StringIntMap StringDoubleMap StringBoolMap StringAssetsRCSingleStatusMap
//   StringFlowControlConfigDataMap
//                std::map from std::string to int, to double, to bool, to
//                CAssetsRCSingleStatusPtr, to CFlowControlConfigDataPtr
//                (constructor, size, has, get, set, keys)
//   COrderTag COrderSetting CIBankCodeOrderParam CGrade CProductWorkFlowNode
//   CProductWorkFlow
//                the records that scripted classes hold but init_Structs does
//                not bind, with their Vec and ObjVec companions, built by the
//                same binder generator (host_scripted.toml)
// Whatever a script reads from a record or container is a copy or a shared
// pointer, never a reference into a container (see lua_containers.h);
// record and struct ids are checked to be ints, never wrapped.
// and the table TypeManager: parse(BSONObj) (nil for an empty document),
// create(structId), findType(structId or class name) (nil when unknown),
// toBson(record) (member-name encoding), toCompactBson(record [, all]).
//
// Every C++ exception a bound function throws reaches the script as a Lua
// error whose message is the exception's text.
#pragma once

#include <string>
#include <vector>

#include <lua.hpp>

static_assert(LUA_VERSION_NUM == 502, "the host and luabind need the Lua 5.2 headers");

namespace tessera::host {

// Registers every record module the host knows with TypeManager (each
// module's registration runs once; later calls do nothing).
void registerModules();

// Opens luabind on L when it is not open yet and registers the host's script
// classes and the TypeManager table. Returns false, registering nothing, when
// L already has them; a class that something else registered on L first is
// left as it is. Throws std::logic_error when L is not its state's main
// thread (luabind keeps the thread a class is registered on). Runs in
// protected mode: a Lua error meanwhile (out of memory, a __newindex of the
// global table that raises) is thrown as std::runtime_error.
bool bindHost(lua_State* L);

// A new state with Lua's standard libraries, nothing bound. Its allocator
// keeps luabind's objects at the alignment luabind declares them with (Lua
// 5.2's own allocator leaves them 8 bytes off), so every state that luabind
// will use should come from here. Throws std::bad_alloc.
lua_State* newLuaState();

// newLuaState with bindHost applied, the service common module's platform
// constants set as globals and the record classes of the main, mobile and
// algorithmic order modules bound (init_Structs, init_MobileCommon,
// init_QYAlgoStructs). The caller closes it with lua_close.
// Throws std::bad_alloc or the binding's exception.
lua_State* newHostState();

// Runs a chunk in protected mode. On failure returns false with the error
// message and a stack traceback in *error.
bool runString(lua_State* L, const std::string& code, const std::string& chunkName, std::string* error);

}  // namespace tessera::host
