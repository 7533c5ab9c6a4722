// What a process sees before it registers the module: default descriptors,
// records that cannot be written, documents that name no known type. Each
// test runs in a process of its own, so nothing is registered at its start.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "main_module.h"
#include "test_module.h"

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
    // One descriptor per member now, ids from 50401 in declaration order, and
    // the member-name document holds the type element and each of them.
    const std::map<int, FieldDes>& fields = account.getFieldDes();
    ASSERT_FALSE(fields.empty());
    int expectedId = 50401;
    for (const auto& field : fields) EXPECT_EQ(expectedId++, field.first) << field.second.m_strName;
    EXPECT_EQ(static_cast<int>(fields.size()) + 1, account.toBsonWithBson().nFields());
    IDataPtr back = TypeManager::instance()->parse(account.toBsonWithBson());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(&account));
}

// Threads that make the process's first registration at once: each returns
// only once the module is registered, whichever thread ran its builders, and
// can create a record of the module's last struct id straight away. Half the
// threads register the main module first, the other half the test module, so
// two modules' registrations (which share the one registry) meet as well.
TEST(BeforeRegistration, ThreadsMakingTheFirstRegistrationAtOnceFindItFinished) {
    struct Module {
        int (*regist)();
        int lastStructId;
    };
    auto lastStructId = [](const RecordBuilder* (*table)(std::size_t*)) {
        std::size_t count = 0;
        const RecordBuilder* builders = table(&count);
        return builders[count - 1].structId;
    };
    const Module modules[] = {{regist_Structs, lastStructId(regist_StructsTable)},
                              {regist_TestStructs, lastStructId(regist_TestStructsTable)}};
    for (const Module& m : modules) ASSERT_EQ(nullptr, TypeManager::instance()->findType(m.lastStructId));

    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();  // all start together
            try {
                // Both registrations first: the registry is read without a
                // lock, so no thread reads it while a module may still be
                // registering.
                for (int k = 0; k < 2; ++k) {
                    if (modules[(t + k) % 2].regist() != 0) failures[t] += "registration did not return 0; ";
                }
                for (const Module& m : modules) {
                    IDataPtr record = TypeManager::instance()->create(m.lastStructId);
                    if (!record || record->getStructDes().m_nStructId != m.lastStructId) {
                        failures[t] += "no record of struct " + std::to_string(m.lastStructId) + "; ";
                    }
                }
            } catch (const std::exception& e) {
                failures[t] += e.what();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ("", failures[t]) << "thread " << t;

    // The whole main module, once: a second round of calls changes nothing.
    const StructDes* account = TypeManager::instance()->findType(504);
    ASSERT_NE(nullptr, account);
    EXPECT_EQ(0, regist_Structs());
    EXPECT_EQ(account, TypeManager::instance()->findType(504));
    std::size_t count = 0;
    const RecordBuilder* table = regist_StructsTable(&count);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_NE(nullptr, TypeManager::instance()->findType(table[i].structId)) << table[i].className;
    }
}
