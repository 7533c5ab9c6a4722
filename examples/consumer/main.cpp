// Uses every library of the package as an outside program does: registers the
// four record modules, writes one record of each module and reads it back
// (the main, mobile and algorithmic order modules in both encodings through
// the checked entry point TypeManager::parse(data, length); the service
// common module's plain record through checkedDocument, and its enumerations
// from the registry), then binds the host's script classes on a Lua state of
// its own and publishes every module to it. Exits non-zero when anything
// differs.
//
//   tessera_consumer                  the checks above
//   tessera_consumer script.lua ...   and then each script on a state set up
//                                     as tessera_host sets up its own
#include <tessera/algo_module.h>
#include <tessera/common/service_common.h>
#include <tessera/host_bindings.h>
#include <tessera/main_module.h>
#include <tessera/mobile_module.h>
#include <tessera/script/algo_script.h>
#include <tessera/script/main_script.h>
#include <tessera/script/mobile_script.h>
#include <tessera/version.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

bool fail(const std::string& what) {
    std::fprintf(stderr, "tessera_consumer: %s\n", what.c_str());
    return false;
}

// Writes record in both encodings and reads each back through the checked
// entry point: the same class, equal to the record.
bool roundTrip(const qbservice::IData& record) {
    const std::string name = record.getStructDes().m_strName;
    for (bool compact : {false, true}) {
        bson::BSONObjBuilder builder;
        if (compact) {
            record.appendElements_v2(builder);
        } else {
            record.appendElements(builder);
        }
        const bson::BSONObj document = builder.obj();
        const qbservice::IDataPtr back = qbservice::TypeManager::instance()->parse(
            document.objdata(), static_cast<std::size_t>(document.objsize()));
        const char* encoding = compact ? "compact" : "member-name";
        const qbservice::IData* got = back.get();
        if (got == nullptr || typeid(*got) != typeid(record) || !got->isEqual(&record)) {
            return fail(name + ": the " + encoding + " encoding did not read back");
        }
        std::printf("%s, %s encoding: %d bytes, key %s\n", name.c_str(), encoding, document.objsize(),
                    back->getKey().c_str());
    }
    return true;
}

// The service common module: its enumerations in the registry, and a plain
// record (member names only) through the checked entry point.
bool serviceCommon() {
    const std::map<int, std::string>* clients = qbservice::TypeManager::instance()->findEnum("qbservice::EServiceClientID");
    if (clients == nullptr || clients->empty()) return fail("EServiceClientID is not registered");
    qbservice::CVersionInfo info;
    info.m_strProductName = "consumer";
    info.m_strRegion = "sh";
    bson::BSONObjBuilder builder;
    info.appendElements(builder);
    const bson::BSONObj written = builder.obj();
    qbservice::CVersionInfo back;
    back.bsonValueFromObj(qbservice::checkedDocument(written.objdata(), static_cast<std::size_t>(written.objsize())));
    if (back.m_strProductName != info.m_strProductName || back.m_strRegion != info.m_strRegion) {
        return fail("CVersionInfo did not read back");
    }
    std::printf("CVersionInfo: %d bytes; EServiceClientID has %zu values\n", written.objsize(), clients->size());
    return true;
}

// What a script on the state checks: every module's globals and classes.
const char* const kModulesScript = R"lua(
assert(QY_CAccountInfo == 504, "init_Structs: QY_CAccountInfo")
assert(QBSERVICE_CMD_STOCK_TRADE == "stock_trade", "init_QBServiceCommon: platform constants")
local instrument = CMobileInstrument()
instrument.InstrumentID = "IF2609"
instrument.VolumeMultiple = 300
local back = TypeManager.parse(TypeManager.toCompactBson(instrument))
assert(back.InstrumentID == "IF2609" and back.VolumeMultiple == 300, "init_MobileCommon: CMobileInstrument")
local order = CSingleOrder()
order.m_strSymbol = "600000"
order.m_nOrderQty = 1000
back = TypeManager.parse(BSONObj.fromJson(TypeManager.toBson(order):toJson()))
assert(back:getInt(CSingleOrder_m_nOrderQty) == 1000, "init_QYAlgoStructs: CSingleOrder")
print("Lua: " .. TypeManager.findType(QY_CSingleOrder).m_strName .. " and "
      .. TypeManager.findType("CMobileInstrument").m_strName .. " through every module's bindings")
)lua";

// The host's classes, then each module's script initialisation, in
// protected mode: this function runs under lua_pcall, so a Lua error (out of
// memory, a global table whose __newindex raises) is an error of that call
// rather than a panic. A C++ exception must not cross Lua's C frames: it
// becomes the call's Lua error, its text kept in a fixed buffer so that
// nothing with a destructor is alive when the error is raised.
int bindModules(lua_State* L) {
    char message[512] = "";
    try {
        if (!tessera::host::bindHost(L)) throw std::logic_error("bindHost bound nothing on a new state");
        qbservice::init_QBServiceCommon(L);
        qbservice::init_Structs(L);
        qbservice::init_MobileCommon(L);
        qbservice::init_QYAlgoStructs(L);
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "%s", e.what());
    }
    if (message[0] != '\0') {
        lua_pushstring(L, message);
        return lua_error(L);
    }
    return 0;
}

// A Lua state of the program's own (newLuaState: luabind's alignment), with
// the modules bound on it one by one (bindModules).
bool scriptModules() {
    lua_State* L = nullptr;
    try {
        L = tessera::host::newLuaState();
    } catch (const std::exception& e) {
        return fail(std::string("opening a Lua state: ") + e.what());
    }
    bool ok = false;
    lua_pushcfunction(L, &bindModules);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        ok = fail(std::string("binding the modules: ") + (message ? message : "Lua error"));
    } else {
        std::string error;
        ok = tessera::host::runString(L, kModulesScript, "=consumer", &error) || fail(error);
    }
    lua_close(L);
    return ok;
}

// A script file on a state as tessera_host sets it up (newHostState).
bool runScript(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::string("cannot open ") + path);
    const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lua_State* L = tessera::host::newHostState();
    std::string error;
    const bool ok = tessera::host::runString(L, code, std::string("@") + path, &error);
    lua_close(L);
    return ok || fail(error);
}

}  // namespace

int main(int argc, char** argv) {
    const tessera::Version v = tessera::version();
    std::printf("tessera %s (headers %s)\n", tessera::versionString(), TESSERA_VERSION_STRING);
    if (v.major != TESSERA_VERSION_MAJOR || v.minor != TESSERA_VERSION_MINOR) {
        fail("the library loaded is not the one compiled against");
        return 1;
    }
    try {
        qbservice::regist_Structs();
        qbservice::regist_QBServiceCommon();
        qbservice::regist_MobileCommon();
        qbservice::regist_QYAlgoStructs();

        qbservice::CAccountInfo account;
        account.m_strAccountID = "8800";
        account.m_nPlatformID = 11;
        qbservice::CMobileInstrument instrument;
        instrument.InstrumentID = "IF2609";
        instrument.VolumeMultiple = 300;
        qbservice::CSingleOrder order;
        order.m_strSenderCompID = "S1";
        order.m_strStrategyName = "TWAP";
        order.m_nOrderQty = 1000;
        bool ok = roundTrip(account) && roundTrip(instrument) && roundTrip(order) && serviceCommon() &&
                  scriptModules();
        for (int i = 1; ok && i < argc; ++i) ok = runScript(argv[i]);
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        fail(e.what());
        return 1;
    }
}
