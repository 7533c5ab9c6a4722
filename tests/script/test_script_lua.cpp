// The main module's script bindings as scripts see them: init_Structs, the
// scripted record classes, their vector companions and globals. Each case runs
// Lua on a state opened as tessera_host opens it (host classes, platform
// constants, init_Structs).
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_bindings.h"
#include "lua_containers.h"
#include "lua_snippets.h"
#include "main_script.h"

namespace {

using tessera::host::runString;

using tessera::test::Case;
using tessera::test::ErrorCase;
using tessera::test::evalOn;

// A lua_State is released with lua_close, not delete. Closing also finalizes the userdata still
// reachable from globals, so the C++ records a script left behind are destroyed at that moment.
struct StateCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};
typedef std::unique_ptr<lua_State, StateCloser> State;

class ScriptLua : public ::testing::Test {
protected:
    // Registration runs once for the suite, ahead of the first SetUp. Each test then opens a state
    // of its own, so globals set by one test cannot be seen by another.
    static void SetUpTestSuite() { tessera::host::registerModules(); }
    void SetUp() override { L.reset(tessera::host::newHostState()); }

    // ASSERT_TRUE returns from this helper alone: after a failing snippet the calling test goes on
    // with whatever globals exist. Snippets therefore assign globals rather than locals for the
    // values later checks need.
    void run(const std::string& code) {
        std::string error;
        ASSERT_TRUE(runString(L.get(), code, "=snippet", &error)) << code << "\n" << error;
    }
    // Results are compared as text, whatever their Lua type: the number 501 comes back as "501",
    // nil as "nil" and an empty string as "".
    std::string eval(const std::string& expr) { return evalOn(L.get(), expr); }
    void expectAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
    }
    // Messages are matched as substrings, so a chunk name, a line number or values around the
    // expected words do not matter.
    void expectErrors(const std::vector<ErrorCase>& cases) {
        for (const ErrorCase& c : cases) {
            std::string error = tessera::test::errorOn(L.get(), c.code);
            EXPECT_NE(error.find(c.message), std::string::npos) << c.code << "\ngave: " << error;
        }
    }

    // gtest builds a new fixture object per test, so the state is closed when the test ends, after
    // its last check.
    State L;
};

// The literal ids pin the numbering scripts rely on. A field id is struct id * 100 + the field's
// position from 1: CStockInfo is 501 and m_strCode its third field, hence 501 * 100 + 3 = 50103.
// Reordering the fields of a record changes these numbers.
TEST_F(ScriptLua, GlobalsAndConstructedRecords) {
    // Some expressions work around Lua's number printing. The default tostring shortens large
    // numbers, so m_nNum goes through '%.0f'. It reads as 9223372036854775808, one more than a
    // long long can hold, because 2^63 - 1 has no exact double and rounds up to 2^63. The
    // 'number48' case checks type and value together, so a field exposed as a string would fail.
    expectAll({
        {"QY_CStockInfo", "501"},
        {"QY_CQyOrderTag", "538"},
        {"QY_CStructVolume", "681"},
        {"#SYSTEM_USER", "4"},
        {"SYSTEM_USER == '\\207\\181\\205\\179'", "true"},  // "系统" in GBK: CF B5 CD B3
        {"CStockInfo_NULL", "nil"},
        {"CQyOrderTag_NULL", "nil"},
        {"CStockInfo_m_strMarket", "50101"},
        {"CStockInfo_m_strCode", "50103"},
        {"CStockInfo_m_strName", "50104"},
        {"CCodeOrderParamList_m_params", "53301"},
        {"COrderCommand_m_eQyHedgeType", "53502"},
        {"CQyOrderTag_m_eQyHedgeType", "53802"},
        {"COrderInfo_m_qyTag", "53919"},
        {"COrderDetail_m_qyTag", "54229"},
        {"CPositionDetail_m_qyTag", "54528"},
        {"CPositionStatics_m_eQyHedgeType", "54726"},
        {"CAccountDetail_m_dRealRiskDegree", "54354"},
        {"CPriceData_m_nPlatformId", "54801"},
        {"CPriceData_m_stockStatus", "54850"},
        {"CInstrumentDetail_SuspendedType", "55049"},
        {"CProduct_m_strBusiDepartment", "56443"},
        {"CStructVolume_m_strError", "68102"},
        // Member names exactly as the records declare them.
        {"CCodeOrderParam_m_str3rdSpiltOrderParams ~= nil and CQyOrderTag_m_bHasAutoColsePosition ~= nil", "true"},
        {"CPositionStatics_m_nYestoday ~= nil and CInstrumentDetail_FloatVolumn ~= nil", "true"},
        {"CExchangeStatus_m_strExchangeId ~= nil and CExchangeStatus_m_strExchangeID == nil", "true"},
        // Constructed records: defaults as the records' constructors give them.
        {"CStockInfo().m_strCode == '' and CStockInfo().m_strName == ''", "true"},
        {"CStockInfo():getStructDes().m_nStructId", "501"},
        {"string.format('%.0f', CCodeOrderParam().m_nNum)", "9223372036854775808"},
        {"CPositionStatics().m_nCanCloseVol == 2^63", "true"},
        {"CFlowControlConfigData().m_nCounts", "5"},
        {"CFlowControlConfigData().m_nPreTime", "1000"},
        {"CFlowControlConfigData().m_bCountCancel", "true"},
        {"CFlowControlConfig().m_eMode", "1"},
        {"type(CExchangeStatus().m_nInstrumentStatus) .. CExchangeStatus().m_nInstrumentStatus", "number48"},
        {"CCreateTaskReq().orderTag", "nil"},
        {"CCreateTaskReq().m_stockParams:size()", "0"},
        {"COrderInfo().m_accountInfo == CAccountInfo_NULL", "true"},
        {"CInstrumentDetail().ExchangeID", ""},
        // The runtime's methods, with the field-id globals.
        {"CStockInfo():getString(CStockInfo_m_strCode)", ""},
        {"CFlowControlConfigData():getInt(CFlowControlConfigData_m_nCounts)", "5"},
        {"CStockInfo():getKey() ~= nil", "true"},
    });
}

// The ObjVec companion stores records by value and the Vec companion stores shared pointers. The
// test tells them apart by changing a record after pushing it and looking at which vector notices.
TEST_F(ScriptLua, VectorsByValueAndByPointer) {
    // An index is a Lua number cut toward zero, so at(0.7) is element 0. Because at() on the value
    // vector returns a reference into it, writing first.m_strCode changes the stored element,
    // while the later write to s does not.
    run(R"lua(
        objs = CStockInfoObjVec()
        emptySize = objs:size()
        s = CStockInfo()
        s.m_strCode = "600000"
        objs:push_back(s)
        first = objs:at(0.7)
        s.m_strCode = "changed after the push"   -- the element is a copy
        codeAfterPush = first.m_strCode
        first.m_strCode = "600001"               -- the object refers to the element
        ptrs = CStockInfoVec()
        shared = CStockInfo()
        ptrs:push_back(shared)
        shared.m_strCode = "000001"               -- the vector shares the record
    )lua");
    // codeAfterPush was captured before first was written, so it still holds "600000" while the
    // element now reads "600001".
    expectAll({
        {"emptySize", "0"},
        {"objs:size()", "1"},
        {"codeAfterPush", "600000"},
        {"objs:at(0).m_strCode", "600001"},
        {"ptrs:size()", "1"},
        {"ptrs:at(0).m_strCode", "000001"},
        {"ptrs:at(0.9).m_strCode", "000001"},
    });
    // Truncation comes before the range check: -0.5 - 1 is -1.5, which becomes -1 and is refused,
    // and NaN is refused too. The pointer vector rejects objs:at(0) although the class matches,
    // since that object refers to a value inside another vector and is not a shared record.
    expectErrors({
        {"CStockInfoObjVec():at(0)", "invalid vector<T> subscript"},
        {"CStockInfoObjVec():at(-1)", "invalid vector<T> subscript"},
        {"objs:at(1)", "invalid vector<T> subscript"},
        {"objs:at(-0.5 - 1)", "invalid vector<T> subscript"},
        {"objs:at(0/0)", "invalid vector<T> subscript"},
        {"ptrs:push_back(nil)", "No matching overload"},
        {"ptrs:push_back(objs:at(0))", "No matching overload"},
        {"ptrs:push_back(CAccountInfo())", "No matching overload"},
        {"objs:push_back(CAccountInfo())", "No matching overload"},
    });
    // Refused calls changed nothing.
    expectAll({{"objs:size()", "1"}, {"ptrs:size()", "1"}});
}

// Three kinds of property behave differently on assignment. A record pointer is shared, a record
// held by value is copied, and a container is copied as a whole, though reading any of them by
// name and changing the result reaches the owner.
TEST_F(ScriptLua, RecordPointerByValueAndContainerProperties) {
    // The snippet changes each source object after assigning it, so sharing and copying give
    // different values later. pcall's first result is kept in rejected: false means the nil
    // assignment raised an error. Pushing through list.m_params or product.m_accounts works
    // without assigning the container back, because the property refers to the record's own
    // container.
    run(R"lua(
        order = COrderInfo()
        account = CAccountInfo()
        account.m_strAccountID = "880001"
        order.m_accountInfo = account
        account.m_strAccountID = "880002"         -- shared, not copied
        rejected = pcall(function() order.m_accountInfo = nil end)

        param = CCodeOrderParam()
        param.m_stock.m_strCode = "IF2401"        -- refers to the member
        assigned = CStockInfo()
        assigned.m_strCode = "IF2402"
        hedge = CBasketHedgeParam()
        hedge.m_stock = assigned
        assigned.m_strCode = "IF2403"             -- copied on assignment

        list = CCodeOrderParamList()
        list.m_params:push_back(param)
        task = CCreateTaskReq()
        task.m_stockParams:push_back(param)
        tag = CQyOrderTag()
        task.orderTag = tag
        tag.m_strUser = "trader"
        product = CProduct()
        product.m_accounts:push_back(account)
        product.m_closers:push_back("closer")
        product.m_primaryPermission:set("p", 3)
        replaced = StringVec()
        replaced:push_back("only")
        product.m_observors = replaced
        replaced:push_back("not in the record")
    )lua");
    // "880002" and "trader" were set after the assignment and show sharing; "IF2402" and a size of
    // 1 for m_observors predate the later changes and show copying. getVString reads m_closers by
    // field id, confirming that the push reached the record itself.
    expectAll({
        {"order.m_accountInfo.m_strAccountID", "880002"},
        {"rejected", "false"},
        {"order.m_accountInfo ~= nil", "true"},
        {"order.m_tag == nil and order.m_qyTag == nil", "true"},
        {"param.m_stock.m_strCode", "IF2401"},
        {"hedge.m_stock.m_strCode", "IF2402"},
        {"list.m_params:size()", "1"},
        {"list.m_params:at(0).m_stock.m_strCode", "IF2401"},
        {"task.m_stockParams:size()", "1"},
        {"task.orderTag.m_strUser", "trader"},
        {"product.m_accounts:size()", "1"},
        {"product.m_accounts:at(0).m_strAccountID", "880002"},
        {"product:getVString(CProduct_m_closers):at(0)", "closer"},
        {"product.m_primaryPermission:get('p')", "3"},
        {"product.m_observors:size()", "1"},
        {"CProduct().m_trustAccounts:size()", "0"},
        // Enumerations are numbers both ways; -1 stays -1.
        {"(function() local r = CRCSingleResult(); r.m_eType = -1; return r.m_eType end)()", "-1"},
    });
    // Int fields and field ids are checked, not converted: 2^31 is one above the largest int, and
    // 1.5 is refused where a vector index would be cut. Adding 2^32 to a valid id would give that
    // same id again if only the low 32 bits were kept, so this case proves that the range is
    // tested before narrowing.
    expectErrors({
        {"order.m_accountInfo = nil", "No matching overload"},
        {"order.m_accountInfo = list.m_params:at(0).m_stock", "No matching overload"},
        {"param.m_stock = CAccountInfo()", "No matching overload"},
        {"task.orderTag = nil", "No matching overload"},
        {"param.m_nMaxOrderCount = 2^31", "value 2147483648 is not an int"},
        {"param.m_nMaxOrderCount = 1.5", "value 1.5 is not an int"},
        {"param.m_eOrderType = 2^40", "is not an int"},
        {"param.m_nNum = 0/0", "NaN cannot be stored in a long long field"},
        {"param.m_strCustomName = {}", "No matching overload"},
        {"param:getInt(53201.5)", "field id 53201.5 is not an int"},
        {"param:getInt(2^32 + CCodeOrderParam_m_nMaxOrderCount)", "is not an int"},
        {"param:getString(CCodeOrderParam_m_nMaxOrderCount)", "getString"},
    });
    // Refused assignments changed nothing.
    expectAll({
        {"order.m_accountInfo.m_strAccountID", "880002"},
        {"task.orderTag.m_strUser", "trader"},
        {"string.format('%.0f', param.m_nNum)", "9223372036854775808"},
    });
}

// Unlike int fields, long long fields accept fractions and out-of-range numbers. The fraction is
// dropped toward zero, so -12.9 becomes -12, and values beyond either end stop at that end. NaN
// has no nearest value and is refused, as the record test above checks.
TEST_F(ScriptLua, LongLongPropertiesSaturateThroughADouble) {
    run("p = CPositionDetail()");
    // The upper limit is compared with 2^63 because the stored maximum, 2^63 - 1, rounds to that
    // double when read. The lower limit -2^63 is exactly representable, so -1/0 and -2^70 compare
    // equal to it without rounding.
    expectAll({
        {"(function() p.m_nVolume = 2^53; return p.m_nVolume == 2^53 end)()", "true"},
        {"(function() p.m_nVolume = -12.9; return p.m_nVolume end)()", "-12"},
        {"(function() p.m_nVolume = 2^63; return p:getInt64(CPositionDetail_m_nVolume) == 2^63 end)()", "true"},
        {"(function() p.m_nVolume = 1/0; return p.m_nVolume == 2^63 end)()", "true"},
        {"(function() p.m_nVolume = -1/0; return p.m_nVolume == -2^63 end)()", "true"},
        {"(function() p.m_nVolume = -2^70; return p.m_nVolume == -2^63 end)()", "true"},
    });
}

// Objects that refer into a record or a vector keep what they refer into
// alive and find their target again on every access (run under
// AddressSanitizer in the sanitizer build).
TEST_F(ScriptLua, ReferencesNeverReachFreedMemory) {
    // With 200 more pushes the vector holds 201 elements and has had to move its storage, which
    // would leave a raw element pointer dangling. The local owner goes out of scope at the end of
    // its block. Two collections are needed because Lua runs a userdata's finalizer in one cycle
    // and frees its memory in a later one.
    run(R"lua(
        list = CCodeOrderParamList()
        list.m_params:push_back(CCodeOrderParam())
        element = list.m_params:at(0)
        stock = element.m_stock
        element.m_strCustomName = "first"
        for i = 1, 200 do list.m_params:push_back(CCodeOrderParam()) end   -- reallocates
        afterGrowth = element.m_strCustomName
        stock.m_strCode = "kept"
        stockAfterGrowth = list.m_params:at(0).m_stock.m_strCode

        -- The owner goes away; the objects keep it alive.
        do
            local owner = CCodeOrderParamList()
            owner.m_params:push_back(CCodeOrderParam())
            orphan = owner.m_params:at(0)
            orphanStock = orphan.m_stock
            orphanParams = owner.m_params
        end
        collectgarbage()
        collectgarbage()
        orphan.m_strCustomName = "alive"
        orphanStock.m_strCode = "alive too"

        -- The vector shrinks below the element: a clear error, not a stale read.
        list.m_params = CCodeOrderParamObjVec()

        -- Record pointers are copied out on each read, never moved.
        order = COrderInfo()
        order.m_accountInfo = CAccountInfo()
        firstRead = order.m_accountInfo
        secondRead = order.m_accountInfo
        ptrs = CAccountInfoVec()
        ptrs:push_back(CAccountInfo())
        atTwice = ptrs:at(0) ~= nil and ptrs:at(0) ~= nil
        config = CFlowControlConfig()
        config.m_key2Config:set("k", CFlowControlConfigData())
        getTwice = config.m_key2Config:get("k").m_nCounts + config.m_key2Config:get("k").m_nCounts
    )lua");
    // Reading a record pointer must copy it: if a read moved it out, secondRead or the second
    // at(0) would be nil. getTwice is 5 + 5, the default m_nCounts read through two separate get
    // calls.
    expectAll({
        {"afterGrowth", "first"},
        {"stockAfterGrowth", "kept"},
        {"orphan.m_strCustomName", "alive"},
        {"orphanParams:at(0).m_stock.m_strCode", "alive too"},
        {"firstRead ~= nil and secondRead ~= nil and order.m_accountInfo ~= nil", "true"},
        {"atTwice", "true"},
        {"getTwice", "10"},
    });
    // element refers to index 0 of a vector that is now empty, and stock was reached through
    // element, so both fail. An expression alone is not a valid Lua chunk, which is why the reads
    // start with return.
    expectErrors({
        {"return element.m_strCustomName", "no longer exists"},
        {"element.m_strCustomName = 'x'", "no longer exists"},
        {"return stock.m_strCode", "no longer exists"},
        {"return element:getKey()", "no longer exists"},
    });
    // Collecting once more finalizes the temporaries left by the reads above, so a record released
    // twice shows up inside this test and not at some later close.
    run("collectgarbage(); collectgarbage()");
}

// Record properties may have types that no scripted class covers, such as settings, maps, BSON
// objects or lists of mixed records. These come from the host's bindings, and a missing one would
// make the property unusable, so each kind is set or read here.
TEST_F(ScriptLua, HostClassesCoverEveryPropertyType) {
    // The loop over keys() runs from 0 to size() - 1 because these containers count from 0, unlike
    // Lua tables. With the single key "a" it runs once and leaves keys as "a".
    run(R"lua(
        hedge = CBasketHedgeParam()
        setting = hedge.m_opSetting
        order = COrderInfo()
        order.m_tag = COrderTag()
        command = COrderCommand()
        command.m_ibankParam = CIBankCodeOrderParam()
        command.m_ibankParam.m_accountInfo = CAccountInfo()
        command.m_weights:set("a", 0.25)
        command.m_vUsers:push_back("u1")
        command.m_vUsersParams:push_back(COrderUserParam())
        command.m_hedgeParam = BSONObj.fromJson('{"ratio": 0.5}')
        product = CProduct()
        product.m_grades:push_back(CGrade())
        flow = CProductWorkFlow()
        product.m_workFlows:push_back(flow)
        status = CAssetsRCStatus()
        status.m_details:set("k", CAssetsRCSingleStatus())
        request = COperateDataReq()
        request.m_datas:push_back(CStockInfo())
        request.m_datas:push_back(product)
        group = CProductGroup()
        group.m_products:push_back(651)
        keys = ""
        for i = 0, command.m_weights:keys():size() - 1 do keys = keys .. command.m_weights:keys():at(i) end
    )lua");
    // m_datas holds records of different classes, and at(1) still reports CProduct: an element
    // keeps its own class when read through the common base.
    expectAll({
        {"setting:getStructDes().m_strName", "COrderSetting"},
        {"order.m_tag:getStructDes().m_nStructId", "537"},
        {"command.m_ibankParam.m_accountInfo ~= nil", "true"},
        {"keys", "a"},
        {"command.m_vUsers:at(0)", "u1"},
        {"command.m_vUsersParams:size()", "1"},
        {"command.m_hedgeParam:isEmpty()", "false"},
        {"product.m_grades:size() + product.m_workFlows:size()", "2"},
        {"product.m_workFlows:at(0).m_accounts ~= nil", "true"},
        {"status.m_details:get('k'):getStructDes().m_nStructId", "612"},
        {"request.m_datas:size()", "2"},
        {"request.m_datas:at(1):getStructDes().m_strName", "CProduct"},
        {"group.m_products:at(0)", "651"},
    });
    // A container is not a record, so m_datas refuses a vector even though it accepts records of
    // different classes.
    expectErrors({
        {"status.m_details:set('k', nil)", "No matching overload"},
        {"request.m_datas:push_back(CCodeOrderParamList().m_params)", "No matching overload"},
    });
}

// Every property of every scripted class, from the generated list of the
// classes, cross-checked with the runtime's descriptors: the sweep checks as
// many properties as the descriptors hold fields.
TEST_F(ScriptLua, EveryPropertyOfEveryScriptedClass) {
    // The paths are build-time macros. property_sweep.lua returns a function, called here with the
    // generated list, whose two results become the globals failures and checked. Joining the
    // failures into one string makes the next check print them all at once.
    run(std::string("sweep = dofile('") + TESSERA_SCRIPT_SWEEP + "')\n" + "failures, checked = dofile('" +
        TESSERA_SCRIPT_TESTS_DIR + "/property_sweep.lua')(sweep)\n" +
        "report = table.concat(failures, '\\n')");
    // An empty report alone does not prove that anything was tested, hence the comparison of
    // checked with the descriptors' field count at the end.
    EXPECT_EQ(eval("report"), "");

    // The classes in binding order.
    const std::vector<const char*> classes = {
        "CStockInfo",        "CAccountInfo",     "CCodeOrderParam",  "CCodeOrderParamList",
        "COrderCommand",     "CQyOrderTag",      "COrderInfo",       "COrderDetail",
        "CAccountDetail",    "CPositionDetail",  "CPositionStatics", "CPriceData",
        "CInstrumentDetail", "CProduct",         "CCreateTaskReq",   "CExchangeStatus",
        "CBasketHedgeParam", "CAssetsRCSingleStatus", "CAssetsRCStatus", "CCategoryInfo",
        "CRCSingleResult",   "ClearPositionAdjustItem", "CAccountGroup", "COrderUserParam",
        "CProductGroup",     "COperateDataReq",  "CFlowControlConfigData", "CFlowControlConfig",
        "CStructVolume",
    };
    // The loop below pairs sweep entries with this list by position, so a different length has to
    // stop the test before an index goes past either one.
    ASSERT_EQ(eval("#sweep"), std::to_string(classes.size()));
    std::size_t fields = 0;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        // Lua tables start at 1: classes[0] belongs to sweep[1].
        const std::string entry = "sweep[" + std::to_string(i + 1) + "]";
        const std::string cls = classes[i];
        const qbservice::StructDes* desc = qbservice::TypeManager::instance()->findType(cls);
        // The descriptor is dereferenced right after this, so a missing one must end the test, not
        // just be recorded.
        ASSERT_NE(desc, nullptr) << cls;
        fields += desc->m_vFields.size();
        EXPECT_EQ(eval(entry + ".cls"), cls);
        EXPECT_EQ(eval("#" + entry + ".fields"), std::to_string(desc->m_vFields.size())) << cls;
        // The field-id globals are the runtime descriptor's ids, in field order,
        // each struct id * 100 + position; the type id is the descriptor's.
        run("local e = " + entry + "; local ids = " + cls + "():getStructDes():fieldIds(); ok = ids:size() == #e.fields" +
            " and QY_" + cls + " == e.sid and " + cls + "():getStructDes().m_nStructId == e.sid" +
            " and " + cls + "_NULL == nil; for i, f in ipairs(e.fields) do" +
            " ok = ok and _G['" + cls + "_' .. f[1]] == f[2] and ids:at(i - 1) == f[2] and f[2] == e.sid * 100 + i end");
        EXPECT_EQ(eval("ok"), "true") << cls;
    }
    // Equal totals show that the sweep skipped no field, even where no failure was reported.
    EXPECT_EQ(eval("checked"), std::to_string(fields));
}

// The same sweep over the record classes the host binds itself (the types of
// scripted properties that no scripted class covers) and over the classes of
// the mobile and the algorithmic-order modules: every property the bindings
// publish reads and writes, as many as the runtime's descriptors hold fields.
TEST_F(ScriptLua, EveryPropertyOfTheOtherModulesClasses) {
    std::vector<std::string> sweeps;
    const std::string list = TESSERA_MODULE_SWEEPS;
    // The list is split at commas. For "a,b" the first pass takes "a" and sets at to 2; the second
    // finds no comma, so min() gives the size 3, "b" is taken and at becomes 4, which ends the
    // loop. A trailing comma would add an empty file name.
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        sweeps.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    ASSERT_GE(sweeps.size(), 2u) << list;  // the host's and the mobile module's, the algo module's when built
    for (const std::string& file : sweeps) {
        // Several files share the checks below, so the trace adds the current file's name to a
        // failure message.
        SCOPED_TRACE(file);
        run("sweep = dofile('" + file + "')\n" + "failures, checked = dofile('" + TESSERA_SCRIPT_TESTS_DIR +
            "/property_sweep.lua')(sweep)\n" + "report = table.concat(failures, '\\n')");
        EXPECT_EQ(eval("report"), "");
        std::size_t fields = 0;
        const int count = std::stoi(eval("#sweep"));
        // An empty sweep would make both totals 0 and pass without testing anything.
        ASSERT_GT(count, 0);
        for (int i = 1; i <= count; ++i) {
            // The class names are taken from the sweep itself, not from a fixed list, so classes
            // added to a module are covered once its generated file names them.
            const std::string cls = eval("sweep[" + std::to_string(i) + "].cls");
            const qbservice::StructDes* desc = qbservice::TypeManager::instance()->findType(cls);
            ASSERT_NE(desc, nullptr) << cls;
            EXPECT_EQ(eval("#sweep[" + std::to_string(i) + "].fields"), std::to_string(desc->m_vFields.size())) << cls;
            fields += desc->m_vFields.size();
        }
        EXPECT_EQ(eval("checked"), std::to_string(fields));
    }
}

// What a state gains from init_Structs: SYSTEM_USER, a type id and a class
// with two vector classes for each scripted class, and a field id for each
// of their fields (the NULL globals are nil).
TEST(ScriptInit, AFreshStateGainsItsGlobalsAndCallingTwiceChangesNone) {
    // This is a plain TEST without the ScriptLua fixture, so it does the registration itself. When
    // the whole program runs, the fixture's suite may already have done so, and repeating it has
    // to be harmless.
    tessera::host::registerModules();
    // The state is built in separate steps, not with newHostState, because the globals must be
    // listed after the host has bound its classes and before init_Structs runs.
    State L(tessera::host::newLuaState());
    tessera::host::bindHost(L.get());
    std::string error;
    ASSERT_TRUE(runString(L.get(), "before = {} for k in pairs(_G) do before[k] = true end", "=count", &error)) << error;
    // init_Structs has to leave the Lua stack as it found it; a leftover value would shift the
    // positions its C++ caller uses.
    int top = lua_gettop(L.get());
    EXPECT_TRUE(qbservice::init_Structs(L.get()));
    EXPECT_EQ(lua_gettop(L.get()), top);
    // The test's own globals are left out so that they do not count as added. pairs has no fixed
    // order, so the names are sorted, and class objects are written as 'class' to keep the text
    // independent of how userdata prints. Two snapshots can then be compared as plain strings.
    const char* snapshot = R"lua(
        local added, names = 0, {}
        for k, v in pairs(_G) do
            if not before[k] and not ({before = 1, result = 1, first = 1, second = 1, classBefore = 1})[k] then
                added = added + 1
                names[#names + 1] = k .. '=' .. (type(v) == 'userdata' and 'class' or tostring(v))
            end
        end
        table.sort(names)
        return added, table.concat(names, ',')
    )lua";
    // Calling the function inside a table constructor keeps both return values: first[1] is the
    // count and first[2] the sorted text.
    ASSERT_TRUE(runString(L.get(), std::string("first = {(function() ") + snapshot + " end)()}", "=snap", &error))
        << error;
    std::size_t fields = 0;
    for (const char* cls : {"CStockInfo", "CAccountInfo", "CCodeOrderParam", "CCodeOrderParamList", "COrderCommand",
                            "CQyOrderTag", "COrderInfo", "COrderDetail", "CAccountDetail", "CPositionDetail",
                            "CPositionStatics", "CPriceData", "CInstrumentDetail", "CProduct", "CCreateTaskReq",
                            "CExchangeStatus", "CBasketHedgeParam", "CAssetsRCSingleStatus", "CAssetsRCStatus",
                            "CCategoryInfo", "CRCSingleResult", "ClearPositionAdjustItem", "CAccountGroup",
                            "COrderUserParam", "CProductGroup", "COperateDataReq", "CFlowControlConfigData",
                            "CFlowControlConfig", "CStructVolume"}) {
        const qbservice::StructDes* desc = qbservice::TypeManager::instance()->findType(cls);
        ASSERT_NE(desc, nullptr) << cls;
        fields += desc->m_vFields.size();
    }
    // The sum is 1 for SYSTEM_USER, 29 type ids, 29 * 3 for each class with its Vec and ObjVec,
    // and one id per field: 117 plus fields. Assigning nil creates no key, so the NULL globals add
    // nothing. A new scripted class changes both the list above and the two 29s.
    EXPECT_EQ(evalOn(L.get(), "first[1]"), std::to_string(1 + 29 + 29 * 3 + fields));
    EXPECT_EQ(evalOn(L.get(), "CStockInfo ~= nil and CStockInfoVec ~= nil and CStockInfoObjVec ~= nil"), "true");

    // The id is spoiled so that the second call has something to restore, and the class object is
    // kept to compare identities afterwards.
    ASSERT_TRUE(runString(L.get(), "classBefore = CStockInfo; QY_CStockInfo = 0", "=change", &error)) << error;
    EXPECT_TRUE(qbservice::init_Structs(L.get()));
    EXPECT_EQ(lua_gettop(L.get()), top);
    ASSERT_TRUE(runString(L.get(), std::string("second = {(function() ") + snapshot + " end)()}", "=snap", &error))
        << error;
    // The text contains values as well as names, so a changed id would be noticed even when the
    // number of globals is the same.
    EXPECT_EQ(evalOn(L.get(), "second[1] == first[1] and second[2] == first[2]"), "true");
    EXPECT_EQ(evalOn(L.get(), "QY_CStockInfo"), "501");
    // rawequal ignores any __eq metamethod, so true means the very same class object and not an
    // equal one.
    EXPECT_EQ(evalOn(L.get(), "rawequal(classBefore, CStockInfo)"), "true");
    EXPECT_EQ(evalOn(L.get(), "CStockInfo().m_strCode"), "");
}

// A script may clear or replace the class globals; a second init_Structs
// puts every class object and both companions back (the same objects: a class
// is never registered twice), and they work.
TEST_F(ScriptLua, ASecondInitStructsPublishesEveryClassAgain) {
    // Every scripted class with its first property.
    const std::string list = std::string(R"lua((function()
        local list = {}
        for _, c in ipairs(dofile(')lua") + TESSERA_SCRIPT_SWEEP + R"lua(')) do list[#list + 1] = {c.cls, c.fields[1][1]} end
        return list
      end)())lua";
    // list is Lua source, not data: an immediately called function that yields pairs of class name
    // and first property when the snippet evaluates it.
    run(tessera::test::classesBeforeInit(list));
    // Confirms that the class globals really were cleared or replaced; otherwise the check after
    // the second init_Structs would prove nothing.
    EXPECT_EQ(eval("CStockInfo == nil and CStockInfoVec == 1 and CStockInfoObjVec == 'replaced'"), "true");
    const int top = lua_gettop(L.get());
    EXPECT_TRUE(qbservice::init_Structs(L.get()));
    EXPECT_EQ(lua_gettop(L.get()), top);
    run(tessera::test::classesBackAfterInit());
    EXPECT_EQ(eval("#republished"), "29");
    // The stock code defaults to an empty string and m_strApiType to "CTP", so the joined text is
    // just "CTP". Both classes can be constructed again.
    EXPECT_EQ(eval("CStockInfo().m_strCode .. CAccountInfo().m_strApiType"), "CTP");
}

// Globals are set by ordinary assignments, in order: the host's metamethods
// on the global table see every one.
TEST(ScriptInit, GlobalsGoThroughTheGlobalTablesMetamethods) {
    // newHostState would already have run init_Structs, so the state is built by hand to install
    // the metatable first.
    State L(tessera::host::newLuaState());
    tessera::host::bindHost(L.get());
    std::string error;
    // __newindex fires for keys that are absent, which the new globals are. seen is assigned
    // before the metatable is set, so it is not recorded itself, and rawset stores the value
    // without calling the handler again. A nil assignment is recorded as well, which makes the
    // NULL names visible here although they leave no global behind.
    ASSERT_TRUE(runString(L.get(), R"lua(
        seen = {}
        setmetatable(_G, {__newindex = function(t, k, v) seen[#seen + 1] = k; rawset(t, k, v) end})
    )lua", "=meta", &error)) << error;
    qbservice::init_Structs(L.get());
    // Type ids, together with the fields of the first and the last class, are enough to check the
    // order without a text covering every field.
    ASSERT_TRUE(runString(L.get(), R"lua(
        local order = {}
        for _, k in ipairs(seen) do
            if k == 'SYSTEM_USER' or k:match('^QY_') or k:match('^CStockInfo_') or k:match('^CStructVolume_') then
                order[#order + 1] = k
            end
        end
        result = table.concat(order, ' ')
    )lua", "=order", &error)) << error;
    std::string order = evalOn(L.get(), "result");
    // The first 40 characters end one letter short of the full name QY_CAccountInfo: 11 + 1 + 13 +
    // 1 + 14.
    EXPECT_EQ(order.substr(0, 40), "SYSTEM_USER QY_CStockInfo QY_CAccountInf");
    // QY_CStructVolume directly before CStockInfo_m_strMarket shows that the last type id precedes
    // the first field id. A class's field ids follow in declaration order, closed by its NULL
    // name.
    EXPECT_NE(order.find("QY_CStructVolume CStockInfo_m_strMarket CStockInfo_m_strProduct CStockInfo_m_strCode "
                         "CStockInfo_m_strName CStockInfo_NULL"),
              std::string::npos)
        << order;
    const std::string last = "CStructVolume_m_dVolume CStructVolume_m_strError CStructVolume_NULL";
    // The last occurrence must start exactly its own length before the end, meaning that no
    // matching global is assigned after it.
    EXPECT_EQ(order.rfind(last), order.size() - last.size()) << order;
}

// Without luabind opened, or without a script class for IData, init_Structs
// throws before it touches the state.
TEST(ScriptInit, MissingPreconditionsThrowAndLeaveTheStateAlone) {
    State L(tessera::host::newLuaState());
    // Reaching ADD_FAILURE means that nothing was thrown. Only std::logic_error is caught; another
    // exception type leaves the lambda and fails the test.
    auto expectRefusal = [&](const char* what) {
        try {
            qbservice::init_Structs(L.get());
            ADD_FAILURE() << "init_Structs ran without " << what;
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
        }
    };
    // The order matters: each step adds one precondition, so the refusal moves from luabind to the
    // IData class.
    expectRefusal("luabind is not opened");
    luabind::open(L.get());
    expectRefusal("no script class for IData");
    EXPECT_EQ(evalOn(L.get(), "SYSTEM_USER == nil and QY_CStockInfo == nil and CStockInfo == nil"), "true");
}

// With IData alone registered, properties whose type the host provides exist
// but cannot be read or written; everything else works.
TEST(ScriptInit, PropertiesOfUnregisteredTypesRaiseAClearError) {
    // bindHost is left out on purpose, so the types that the host normally provides stay unknown
    // to luabind.
    State L(tessera::host::newLuaState());
    luabind::open(L.get());
    // IDataPtr is given as the holder type, so script objects of this class own their record
    // through that pointer.
    luabind::module(L.get())[luabind::class_<qbservice::IData, qbservice::IDataPtr>("IData")];
    ASSERT_TRUE(qbservice::init_Structs(L.get()));
    // The empty code joined with a size of 0 gives "0": plain fields and the bindings' own vectors
    // do not depend on the host.
    EXPECT_EQ(evalOn(L.get(), "CStockInfo().m_strCode .. CCodeOrderParamList().m_params:size()"), "0");
    // Constructing the record succeeds; the error comes from reading the property, when its value
    // has to be converted to an unregistered class.
    for (const char* read : {"CProductGroup().m_products", "CAssetsRCStatus().m_details", "COperateDataReq().m_datas",
                             "CFlowControlConfig().m_key2Config", "CBasketHedgeParam().m_opSetting"}) {
        std::string error;
        EXPECT_FALSE(runString(L.get(), std::string("return ") + read, "=read", &error)) << read;
        EXPECT_NE(error.find("Trying to use unregistered class"), std::string::npos) << read << ": " << error;
    }
}

// Runs the host program with the given arguments; returns its exit code and
// what it wrote on stdout (and stderr when withStderr).
int runHost(const std::string& args, bool withStderr, std::string* output) {
    // args goes to the shell unchanged, so several arguments can be given separated by spaces.
    // Dropping stderr lets a caller check stdout alone, while merging it puts both streams into
    // one text.
    std::string command = std::string(TESSERA_HOST_EXE) + " " + args + (withStderr ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    // A line longer than the buffer arrives in pieces that are joined again. Text is appended and
    // *output is not cleared, so callers pass an empty string. Reading to the end before pclose
    // lets the program finish writing.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) *output += buffer;
    int status = pclose(pipe);
    // A program that could not be started through popen or was ended by a signal gives -1, which
    // no normal exit code (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The example script runs with the host program.
TEST(ScriptExample, OrdersExampleRuns) {
    // stderr is merged in so that a script error appears in the failure message.
    std::string output;
    EXPECT_EQ(runHost(std::string(TESSERA_EXAMPLES_DIR) + "/orders.lua", true, &output), 0) << output;
    EXPECT_NE(output.find("order command 1 with 2 code parameters"), std::string::npos) << output;
    EXPECT_NE(output.find("CFFEX.IF2402 volume 3 at 3651.0 (account 88001234)"), std::string::npos) << output;
    EXPECT_NE(output.find("account 88001234 balance 1000000.00 available 875000.50"), std::string::npos) << output;
    EXPECT_NE(output.find("position IF2401 long volume 3"), std::string::npos) << output;
}

TEST(ScriptExample, HostHelpAndFailingScripts) {
    std::string help;
    EXPECT_EQ(runHost("--help", false, &help), 0);
    EXPECT_NE(help.find("usage: "), std::string::npos) << help;
    EXPECT_NE(help.find("QY_<Class>"), std::string::npos) << help;
    // A script that cannot be opened: exit 3, the reason on stderr and nothing on stdout.
    std::string stdoutOnly, both;
    const std::string missing = std::string(TESSERA_EXAMPLES_DIR) + "/no-such-script.lua";
    // The program runs twice per case: first with stderr dropped to show that stdout stays empty,
    // then merged to find the reason.
    EXPECT_EQ(runHost(missing, false, &stdoutOnly), 3);
    EXPECT_EQ(stdoutOnly, "");
    EXPECT_EQ(runHost(missing, true, &both), 3);
    EXPECT_NE(both.find("no-such-script.lua"), std::string::npos) << both;
    // A script that fails: exit 1, the error on stderr and nothing on stdout.
    char path[] = "/tmp/tessera-failing-XXXXXX.lua";
    // mkstemps fills in the X characters in place, so path must be a writable array. The 4 is the
    // length of ".lua", the suffix it leaves alone.
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    const std::string text = "error('the script gives up')\n";
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    // The file is complete and closed before the host program opens it by name.
    close(fd);
    std::string failingOut, failingBoth;
    EXPECT_EQ(runHost(path, false, &failingOut), 1);
    EXPECT_EQ(failingOut, "");
    EXPECT_EQ(runHost(path, true, &failingBoth), 1);
    EXPECT_NE(failingBoth.find("the script gives up"), std::string::npos) << failingBoth;
    unlink(path);
}

}  // namespace
