// What a process sees before it registers the module: default descriptors,
// records that cannot be written, documents that name no known type. Each
// test runs in a process of its own, so nothing is registered at its start.
#include <gtest/gtest.h>

#include "main_module.h"

using namespace qbservice;

TEST(BeforeRegistration, DescriptorsAreDefaultUntilTheModuleRegisters) {
    CAccountInfo account;
    EXPECT_EQ(-1, account.getStructDes().m_nStructId);
    EXPECT_EQ(0, account.getStructDes().m_nParentId);
    EXPECT_TRUE(account.getStructDes().m_strName.empty());
    EXPECT_TRUE(account.getFieldDes().empty());
    EXPECT_EQ(nullptr, TypeManager::instance()->findType(504));

    // Nothing describes the fields yet: writing refuses instead of writing nothing.
    bson::bob builder;
    EXPECT_THROW(account.appendElements(builder), TypeError);
    EXPECT_THROW(TypeManager::instance()->parse(BSON("_t" << 504)), TypeError);
    EXPECT_FALSE(TypeManager::instance()->parse(bson::bo())) << "the empty document is still a null record";
    // Members and keys work without registration.
    EXPECT_EQ("CTP", account.m_strApiType);
    EXPECT_EQ("2147483647____0________2147483647________", account.getKey());

    EXPECT_EQ(0, regist_Structs());
    EXPECT_EQ(504, account.getStructDes().m_nStructId);
    EXPECT_EQ("CAccountInfo", account.getStructDes().m_strName);
    EXPECT_EQ(20u, account.getFieldDes().size());
    IDataPtr back = TypeManager::instance()->parse(account.toBsonWithBson());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(&account));
}
