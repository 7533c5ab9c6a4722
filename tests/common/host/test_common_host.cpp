// The host program's side of the service common module: its states carry the
// platform constants and its module registration includes the enumerations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/service_common.h"
#include "host_bindings.h"
#include "idata/idata.h"

TEST(CommonInHost, HostStatesCarryThePlatformConstants) {
    std::unique_ptr<lua_State, decltype(&lua_close)> L(tessera::host::newHostState(), &lua_close);
    std::string error;
    EXPECT_TRUE(tessera::host::runString(L.get(),
                                         "assert(QBSERVICE_CMD_FUTURE_LOGIN == 'qb_login')\n"
                                         "assert(SUPER_ACCOUNT == '' and ORDER_LOCAL_INFO_SPLITTER == '|')\n"
                                         "assert(MASTER_INSTITUTION_ID == 2147483647)",
                                         "constants", &error))
        << error;
    EXPECT_EQ(0, lua_gettop(L.get()));
}

TEST(CommonInHost, HostRegistersTheEnumerations) {
    tessera::host::registerModules();
    const std::map<int, std::string>* auth = qbservice::TypeManager::instance()->findEnum("qbservice::EAuthType");
    ASSERT_NE(nullptr, auth);
    EXPECT_EQ(4u, auth->size());
}
