// The service common module: the platform's client and authorisation
// enumerations (registered with TypeManager by regist_QBServiceCommon), the
// platform constants that init_QBServiceCommon publishes to Lua scripts, and
// the plain records that terminals and services exchange as BSON documents
// (service_common_records.h, generated from common/service_common.toml).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "service_common_records.h"

struct lua_State;

namespace qbservice {

// ---------------------------------------------------------------------------
// Platform constants, in the order init_QBServiceCommon sets them as Lua
// globals of the same names. TEXT(name, literal) is a text, NUMBER(name, value)
// an integer.
#define TESSERA_SERVICE_CONSTANTS(TEXT, NUMBER)                  \
    /* command names of the platform's services */               \
    TEXT(QBSERVICE_CMD_FUTURE_LOGIN, "qb_login")                 \
    TEXT(QBSERVICE_CMD_FUTURE_LOGOUT, "qb_logout")               \
    TEXT(QBSERVICE_CMD_FUTURE_TRADE, "future_trade")             \
    TEXT(QBSERVICE_CMD_FUTURE_QUOTE, "future_quote")             \
    TEXT(QBSERVICE_CMD_STOCK_TRADE, "stock_trade")               \
    TEXT(QBSERVICE_CMD_STOCK_QUOTE, "stock_quote")               \
    TEXT(QBSERVICE_CMD_PROXY_MANAGER, "proxy")                   \
    TEXT(QBSERVICE_CMD_WEBSERVICE, "webservice")                 \
    TEXT(QBSERVICE_CMD_MANAGERSERVICE, "managerservice")         \
    TEXT(QBSERVICE_CMD_TRADINGMONITOR, "tradingmonitor")         \
    TEXT(QBSERVICE_CMD_RISKCONTROL, "riskcontrol")               \
    TEXT(QBSERVICE_CMD_INDEX, "indexservice")                    \
    TEXT(QBSERVICE_CMD_BROKER, "brokerservice")                  \
    /* risk-control tags: a scope's tag, then _polling and _test; \
       the GB scope's texts read "gd" */                         \
    TEXT(QY_RC_TAG_ACC, "rc_acc")                                \
    TEXT(QY_RC_TAG_ACC_POLLING, "rc_acc_polling")                \
    TEXT(QY_RC_TAG_ACC_TEST, "rc_acc_test")                      \
    TEXT(QY_RC_TAG_PD, "rc_pd")                                  \
    TEXT(QY_RC_TAG_PD_POLLING, "rc_pd_polling")                  \
    TEXT(QY_RC_TAG_PD_TEST, "rc_pd_test")                        \
    TEXT(QY_RC_TAG_GB, "rc_gd")                                  \
    TEXT(QY_RC_TAG_GB_POLLING, "rc_gd_polling")                  \
    TEXT(QY_RC_TAG_GB_TEST, "rc_gd_test")                        \
    TEXT(QY_RC_TAG_GRP, "rc_grp")                                \
    TEXT(QY_RC_TAG_GRP_POLLING, "rc_grp_polling")                \
    TEXT(QY_RC_TAG_GRP_TEST, "rc_grp_test")                      \
    TEXT(QY_RC_TAG_PRDGRP, "rc_prdgrp")                          \
    TEXT(QY_RC_TAG_PRDGRP_POLLING, "rc_prdgrp_polling")          \
    TEXT(QY_RC_TAG_PRDGRP_TEST, "rc_prdgrp_test")                \
    /* special ids */                                            \
    NUMBER(BROKER_PLATFORM_START, 1000)                          \
    NUMBER(PRODUCT_ID_SPECIAL_ALL, -1)                           \
    NUMBER(PRODUCT_ID_PARENT_ACCOUNT, -2)                        \
    NUMBER(PRODUCT_ID_ACCOUNT_GROUP, -3)                         \
    NUMBER(PRODUCT_ID_PRODUCT_GROUP, -4)                         \
    NUMBER(PRODUCT_ASSETS_ID_ALL, -2)                            \
    NUMBER(PRODUCT_ASSETS_ID_NOT_ASSETS, -1)                     \
    NUMBER(ACCOUNTGROUP_ID_SPECIAL_NONE, -1)                     \
    NUMBER(PRODUCTGROUP_ID_SPECIAL_NONE, -1)                     \
    TEXT(SUPER_ACCOUNT, "")                                      \
    TEXT(ORDER_LOCAL_INFO_SPLITTER, "|")                         \
    NUMBER(USER_ID_SPECIAL_ADMIN, 1)                             \
    NUMBER(INVALID_INSTITUTION, -2)                              \
    NUMBER(INVALID_INSTITUTION_ID, -1)                           \
    NUMBER(ROOT_DEPARTMENT, 2147483647)                          \
    NUMBER(INSTITUTION_USER_DEPARTMENT, 2147483647)              \
    NUMBER(DEFAULT_DEPARTMENT, -1)                               \
    NUMBER(MASTER_INSTITUTION_ID, 2147483647)

// The texts are constant-initialised views of their literals: one definition
// for the whole program, valid before any dynamic initialisation runs, so a
// static initialiser in any unit may read them. The numbers are plain ints.
#define TESSERA_SERVICE_TEXT_CONSTANT(name, literal) inline constexpr std::string_view name = literal;
#define TESSERA_SERVICE_NUMBER_CONSTANT(name, value) inline constexpr int name = value;
TESSERA_SERVICE_CONSTANTS(TESSERA_SERVICE_TEXT_CONSTANT, TESSERA_SERVICE_NUMBER_CONSTANT)
#undef TESSERA_SERVICE_TEXT_CONSTANT
#undef TESSERA_SERVICE_NUMBER_CONSTANT

// ---------------------------------------------------------------------------
// Registers EServiceClientID and EAuthType with TypeManager, value by value,
// in the order of SERVICE_ENUM_REGISTRATIONS (value 1 of EServiceClientID
// twice: first with the empty text, then with its GBK text; the registry keeps
// the later). Runs once per process and returns 0; later calls return 0 and do
// nothing. When a registration throws, the module counts as unregistered
// again, so a later call registers every value.
int regist_QBServiceCommon();

// Sets the platform constants above as globals of L, in list order, by
// ordinary assignment to the global table (its metamethods apply): texts as
// strings of their exact length, numbers as integers. The stack is as it was.
// No once-flag: a second call assigns the same values again. Returns true;
// false for a null state. Needs no registration.
bool init_QBServiceCommon(lua_State* L);

// Where one enumeration value goes: qualified enumeration name, value, text.
typedef std::function<void(const std::string&, int, const std::string&)> ServiceEnumSink;

// regist_QBServiceCommon's body with its once-flag and destination given:
// through registerOnce (framework.h), unless registered is set, hands every
// row of SERVICE_ENUM_REGISTRATIONS to sink in order, sets registered and
// returns 0; when sink throws, registered stays clear and the exception
// propagates. Threads calling it at once for one flag wait for the first.
int registerServiceEnums(bool& registered, const ServiceEnumSink& sink);

}  // namespace qbservice
