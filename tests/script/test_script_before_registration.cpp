// init_Structs does not need the module's registration: before regist_Structs
// the classes work and getStructDes returns the class's default descriptor.
// (A process of its own: registration cannot be undone.)
#include <gtest/gtest.h>

#include <string>

#include "host_bindings.h"

TEST(ScriptBeforeRegistration, ClassesWorkAndDescriptorsAreTheDefaultOnes) {
    lua_State* L = tessera::host::newHostState();
    std::string error;
    ASSERT_TRUE(tessera::host::runString(L, R"lua(
        s = CStockInfo()
        s.m_strCode = "600000"
        assert(QY_CStockInfo == 501 and CStockInfo_m_strCode == 50103)
        assert(s:getStructDes().m_nStructId == -1, "descriptor id " .. s:getStructDes().m_nStructId)
        assert(s:getStructDes().m_strName == "")
        assert(s.m_strCode == "600000")
    )lua", "=before", &error)) << error;
    lua_close(L);
}
