// Helpers shared by the tests of the query and external groups, whose
// response records share one shape.
#pragma once

#include <string>

#include "record_test_support.h"
#include "records/accounts/accounts_records.h"

namespace qbservice {
namespace query_tests {

// The broker-type list of most query and response fields (every type but 11).
constexpr const char* COMMON_BROKERS = "0,1,2,3,4,5,6,7,8,9,10,12,13";

// An account away from its defaults; its key is "1____21____8888____2____<id>____s".
inline CAccountInfoPtr makeAccount(const std::string& id) {
    CAccountInfoPtr account(new CAccountInfo);
    account->m_nBrokerType = 1;
    account->m_nPlatformID = 21;
    account->m_strBrokerID = "8888";
    account->m_nAccountType = 2;
    account->m_strAccountID = id;
    account->m_strSubAccount = "s";
    account->m_strAccountName = "账户" + id;
    return account;
}

// The display metadata every response field carries: no description, the
// number 1.0, no flags, no pointee, no int-to-bool map or hooks, last false,
// and the given broker-type list.
inline void expectResponseFieldMetadata(const FieldDes& field, const std::string& brokers) {
    SCOPED_TRACE(field.m_strName);
    EXPECT_EQ("", field.m_strDesc);
    EXPECT_EQ(1.0, field.m_dNumber);
    EXPECT_EQ(0, field.m_nFlags);
    EXPECT_EQ(-1, field.m_nPointeeId);
    EXPECT_EQ(brokers, field.m_strBrokers);
    EXPECT_TRUE(field.m_mapIntBool.empty());
    EXPECT_TRUE(field.m_mapHooks.empty());
    EXPECT_FALSE(field.m_bLast);
}

}  // namespace query_tests
}  // namespace qbservice
