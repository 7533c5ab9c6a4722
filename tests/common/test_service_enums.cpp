// Tests of the service common module's enumeration registration: what reaches
// the registry, in which order, with which bytes, and what the registry keeps.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/service_common.h"
#include "idata/idata.h"
#include "record_test_support.h"

using namespace qbservice;

namespace {

const std::string kClientId = "qbservice::EServiceClientID";
const std::string kAuthType = "qbservice::EAuthType";

struct Call {
    std::string name;
    int value;
    std::string text;
};

// Registers into a recording instead of the process-wide registry.
std::vector<Call> record(bool& registered) {
    std::vector<Call> calls;
    EXPECT_EQ(0, registerServiceEnums(registered, [&](const std::string& name, int value, const std::string& text) {
                  calls.push_back({name, value, text});
              }));
    return calls;
}

std::string textOf(const std::string& enumName, int value) {
    const std::map<int, std::string>* values = TypeManager::instance()->findEnum(enumName);
    if (values == nullptr) throw std::runtime_error(enumName + " is not registered");
    auto found = values->find(value);
    if (found == values->end()) throw std::runtime_error(enumName + " has no value " + std::to_string(value));
    return found->second;
}

}  // namespace

TEST(ServiceEnums, BothEnumerationsAreIntSized) {
    static_assert(std::is_same<std::underlying_type<EServiceClientID>::type, int>::value, "EServiceClientID : int");
    static_assert(std::is_same<std::underlying_type<EAuthType>::type, int>::value, "EAuthType : int");
    EXPECT_EQ(-1, ESCI_INVALID);
    EXPECT_EQ(14, ESCI_END);
    EXPECT_EQ(3, EAT_AUTHORIZED_TO_OTHERS);
}

TEST(ServiceEnums, FirstCallMakesTwentyRegistrationsInOrder) {
    bool registered = false;
    std::vector<Call> calls = record(registered);
    EXPECT_TRUE(registered);
    ASSERT_EQ(20u, calls.size());

    const std::vector<int> clientValues = {-1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const std::vector<int> authValues = {0, 1, 2, 3};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        if (i < 16) {
            EXPECT_EQ(kClientId, calls[i].name);
            EXPECT_EQ(clientValues[i], calls[i].value);
        } else {
            EXPECT_EQ(kAuthType, calls[i].name);
            EXPECT_EQ(authValues[i - 16], calls[i].value);
        }
    }
    // Value 1 first with the empty text, then with its display text; -1 and 14
    // carry empty texts.
    EXPECT_EQ("", calls[0].text);
    EXPECT_EQ("", calls[1].text);
    EXPECT_EQ(gbk("未使用行情终端"), calls[2].text);
    EXPECT_EQ("", calls[15].text);
    EXPECT_EQ(gbk("主经纪商用户管理终端"), calls[14].text);
    EXPECT_EQ(gbk("未知"), calls[16].text);
    EXPECT_EQ(gbk("授权给别人的账号"), calls[19].text);
    // The trading terminal's text as the eight GBK bytes BD BB D2 D7 D6 D5 B6 CB.
    const unsigned char trading[] = {0xBD, 0xBB, 0xD2, 0xD7, 0xD6, 0xD5, 0xB6, 0xCB};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(trading), sizeof trading), calls[3].text);
}

TEST(ServiceEnums, EveryTextIsTheGbkFormOfItsReadableText) {
    // The generated GBK bytes against iconv's conversion of the UTF-8 form that
    // the same row carries: the build-time conversion and iconv must agree.
    ASSERT_EQ(20u, SERVICE_ENUM_REGISTRATION_COUNT);
    int withText = 0;
    for (std::size_t i = 0; i < SERVICE_ENUM_REGISTRATION_COUNT; ++i) {
        const ServiceEnumRegistration& row = SERVICE_ENUM_REGISTRATIONS[i];
        SCOPED_TRACE(row.utf8);
        EXPECT_EQ(gbk(row.utf8), std::string(row.text, row.length));
        if (row.length > 0) ++withText;
    }
    EXPECT_EQ(17, withText);  // all but the rows -1, the first 1 and 14
}

TEST(ServiceEnums, SecondCallRegistersNothing) {
    bool registered = false;
    EXPECT_EQ(20u, record(registered).size());
    EXPECT_TRUE(record(registered).empty());
}

TEST(ServiceEnums, FailedRegistrationIsRetriedWhole) {
    bool registered = false;
    int calls = 0;
    auto failing = [&](const std::string&, int, const std::string&) {
        if (++calls == 5) throw std::runtime_error("registry full");
    };
    EXPECT_THROW(registerServiceEnums(registered, failing), std::runtime_error);
    EXPECT_FALSE(registered);
    EXPECT_EQ(20u, record(registered).size());
}

TEST(ServiceEnums, RegistryKeepsTheLaterTextOfARepeatedValue) {
    EXPECT_EQ(0, regist_QBServiceCommon());
    const std::map<int, std::string>* clients = TypeManager::instance()->findEnum(kClientId);
    const std::map<int, std::string>* auth = TypeManager::instance()->findEnum(kAuthType);
    ASSERT_NE(nullptr, clients);
    ASSERT_NE(nullptr, auth);
    // Fifteen distinct values (1 registered twice), four authorisation kinds.
    EXPECT_EQ(15u, clients->size());
    EXPECT_EQ(4u, auth->size());
    EXPECT_EQ(gbk("未使用行情终端"), textOf(kClientId, 1));
    EXPECT_EQ(gbk("交易终端"), textOf(kClientId, 2));
    EXPECT_EQ(gbk("交易API"), textOf(kClientId, 6));
    EXPECT_EQ("", textOf(kClientId, -1));
    EXPECT_EQ("", textOf(kClientId, 14));
    EXPECT_EQ(gbk("自有账号"), textOf(kAuthType, 1));
    EXPECT_EQ(0u, clients->count(0));
    EXPECT_EQ(0u, auth->count(-1));
}

TEST(ServiceEnums, ModuleRegistersOncePerProcess) {
    EXPECT_EQ(0, regist_QBServiceCommon());
    // Overwrite one registered text; a second module registration must not
    // register again, so the overwrite stays.
    TypeManager::instance()->registerEnum(kAuthType, 2, "changed");
    EXPECT_EQ(0, regist_QBServiceCommon());
    EXPECT_EQ("changed", textOf(kAuthType, 2));
    TypeManager::instance()->registerEnum(kAuthType, 2, gbk("被授权账号"));
}
