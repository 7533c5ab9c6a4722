// The host's Lua bindings, driven the way scripts drive them: each case runs
// a short Lua snippet on a state opened by the same code as tessera_host, and
// compares what the script sees. The last group runs the program itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <luabind/detail/class_rep.hpp>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "host_bindings.h"
#include "host_command.h"
#include "lua_containers.h"
#include "lua_snippets.h"
#include "main_script.h"
#include "mobile_script.h"
#include "record_test_support.h"
#include "script_runner.h"
#include "tessera/version.h"

namespace {

using tessera::host::bindHost;
using tessera::host::newHostState;
using tessera::host::runString;

// A CAccountInfo built from JSON by every snippet that needs one.
const char* const kAccountSetup = R"lua(
a = TypeManager.parse(BSONObj.fromJson([[{"_t": 504, "m_nBrokerType": 2, "m_nPlatformID": 11,
    "m_strBrokerID": "9999", "m_nAccountType": 1, "m_strAccountID": "880001",
    "m_strPassword": "pw-123", "m_strCTPPassword": "ctp-456", "m_strSubAccount": "S1",
    "m_addresses": ["tcp://a:1", "tcp://b:2"]}]]))
)lua";

using tessera::test::Case;
using tessera::test::ErrorCase;

class HostLua : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tessera::host::registerModules();
        qbservice::registerAllModules();  // the test-only records too
    }
    void SetUp() override { L.reset(newHostState()); }

    // Runs a chunk; a failure fails the test with the Lua error.
    void run(const std::string& code) {
        std::string error;
        ASSERT_TRUE(runString(L.get(), code, "=snippet", &error)) << code << "\n" << error;
    }
    // tostring() of a Lua expression, evaluated after the chunks already run.
    std::string eval(const std::string& expr) {
        std::string error;
        if (!runString(L.get(), "result = tostring(" + expr + ")", "=expr", &error)) {
            ADD_FAILURE() << expr << "\n" << error;
            return "<error>";
        }
        lua_getglobal(L.get(), "result");
        std::string value = lua_tostring(L.get(), -1);
        lua_pop(L.get(), 1);
        return value;
    }
    // The message of the Lua error a chunk raises; fails the test when it runs through.
    std::string errorOf(const std::string& code) {
        std::string error;
        if (runString(L.get(), code, "=snippet", &error)) {
            ADD_FAILURE() << "no Lua error from: " << code;
            return "";
        }
        return error;
    }
    void expectAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.expected) << c.expr;
    }
    void expectErrors(const std::vector<ErrorCase>& cases) {
        for (const ErrorCase& c : cases) {
            std::string error = errorOf(c.code);
            EXPECT_NE(error.find(c.message), std::string::npos) << c.code << "\ngave: " << error;
        }
        // Errors leave the state usable.
        EXPECT_EQ(eval("TypeManager.create(504):getInt(50401)"), "2147483647");
    }

    std::unique_ptr<lua_State, decltype(&lua_close)> L{nullptr, &lua_close};
};

TEST_F(HostLua, FieldAccessByIdOfAnAccount) {
    run(kAccountSetup);
    expectAll({
        {"a:getInt(50401)", "2"},
        {"a:getInt(50402)", "11"},
        {"a:getString(50403)", "CTP"},  // left out of the document: the default
        {"a:getString(50404)", "9999"},
        {"a:getInt(50406)", "1"},
        {"a:getString(50407)", "880001"},
        {"a:getString(50408)", "pw-123"},  // field access gives the value; only text masks it
        {"a:getString(50410)", "S1"},
        {"a:getInt(50415)", "1"},  // enumeration at its default
        {"a:getVString(50414):size()", "2"},
        {"a:getVString(50414):at(0)", "tcp://a:1"},
        {"a:getVString(50414):at(1.9)", "tcp://b:2"},  // a fraction is cut toward zero
        {"a:getKey()", "2____11____9999____1____880001____S1"},
    });
}

TEST_F(HostLua, FieldAccessOfEveryScalarAndVectorKind) {
    // TAllKinds (test records, struct 903): 90301 bool, 90302 int, 90303 long
    // long, 90304 double, 90306 string, 90307 enumeration, 90311..90314 vectors.
    run("d = TypeManager.create(903)");
    expectAll({
        {"d:getBool(90301)", "false"},
        {"d:getInt(90302)", "2147483647"},
        {"d:getInt64(90303) == 2^63", "true"},  // 9223372036854775807 through a double
        {"d:getDouble(90304) == 1.7976931348623157e308", "true"},
        {"d:getString(90306)", "CTP"},
        {"d:getInt(90307)", "48"},
        {"d:getVString(90311):size()", "0"},
    });
    run(R"lua(d:bsonValueFromObj(BSONObj.fromJson([[{"m_bFlag": true, "m_nLong": {"$numberLong": "-5"},
        "m_dValue": 0.25, "m_vStrings": ["x", "y"], "m_vInts": [3, -4], "m_vBools": [true, false, true],
        "m_vDoubles": [1.5]}]])))lua");
    expectAll({
        {"d:getBool(90301)", "true"},
        {"d:getInt64(90303)", "-5"},
        {"d:getDouble(90304)", "0.25"},
        {"d:getInt(90302)", "2147483647"},  // not in the document: unchanged
        {"d:getVString(90311):at(1)", "y"},
        {"d:getVInt(90312):size()", "2"},
        {"d:getVInt(90312):at(1)", "-4"},
        {"d:getVBool(90313):size()", "3"},
        {"d:getVBool(90313):at(1)", "false"},
        {"d:getVDouble(90314):at(0)", "1.5"},
    });
}

TEST_F(HostLua, DescriptorsAreReadOnlyViews) {
    run(kAccountSetup);
    expectAll({
        {"a:getStructDes().m_nStructId", "504"},
        {"a:getStructDes().m_strName", "CAccountInfo"},
        {"TypeManager.findType(504).m_strName", "CAccountInfo"},
        {"TypeManager.findType('CAccountInfo').m_nStructId", "504"},
        {"TypeManager.findType(504).m_nParentId", "-1"},  // derives IData directly
        {"TypeManager.findType(904).m_nParentId", "903"},  // a derived test record
        {"TypeManager.findType(504):fieldIds():at(0)", "50401"},
        {"TypeManager.findType(904):fieldIds():at(0)", "90301"},  // the parent's ids
        {"TypeManager.findType(999999)", "nil"},
        {"TypeManager.findType('NoSuchRecord')", "nil"},
    });
    // The field ids are the runtime descriptor's, in field order: as many,
    // the same ids, each the struct id * 100 + its position.
    for (int structId : {504, 904}) {
        SCOPED_TRACE(structId);
        const qbservice::StructDes* desc = qbservice::TypeManager::instance()->findType(structId);
        ASSERT_NE(desc, nullptr);
        ASSERT_FALSE(desc->m_vFields.empty());
        const std::string ids = "TypeManager.findType(" + std::to_string(structId) + "):fieldIds()";
        EXPECT_EQ(eval(ids + ":size()"), std::to_string(desc->m_vFields.size()));
        for (std::size_t i = 0; i < desc->m_vFields.size(); ++i) {
            EXPECT_EQ(eval(ids + ":at(" + std::to_string(i) + ")"), std::to_string(desc->m_vFields[i].m_nFieldId));
        }
    }
    run("local ids = TypeManager.findType(504):fieldIds()\n"
        "for i = 0, ids:size() - 1 do assert(ids:at(i) == 50401 + i, 'field ' .. i .. ': ' .. ids:at(i)) end");
    std::string error = errorOf("TypeManager.findType(504).m_nStructId = 7");
    EXPECT_NE(error.find("m_nStructId"), std::string::npos) << error;
    EXPECT_EQ(eval("TypeManager.findType(504).m_nStructId"), "504");
}

TEST_F(HostLua, ToStringMasksCredentials) {
    run(kAccountSetup);
    std::string text = eval("a:toString()");
    EXPECT_EQ(text.rfind("CAccountInfo{", 0), 0u) << text;
    EXPECT_NE(text.find("m_strAccountID=\"880001\""), std::string::npos) << text;
    EXPECT_NE(text.find("m_strPassword=***"), std::string::npos) << text;
    EXPECT_NE(text.find("m_strCTPPassword=***"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw-123"), std::string::npos) << text;
    EXPECT_EQ(text.find("ctp-456"), std::string::npos) << text;
}

TEST_F(HostLua, BothEncodingsParseBack) {
    run(kAccountSetup);
    run(R"lua(
        named = TypeManager.toBson(a)
        compact = TypeManager.toCompactBson(a)
        full = TypeManager.toCompactBson(a, true)
        b = TypeManager.parse(named)
        c = TypeManager.parse(compact)
        f = TypeManager.parse(full)
    )lua");
    expectAll({
        {"named:toString() == a:toBsonWithBson():toString()", "true"},
        {"b:toString() == a:toString()", "true"},
        {"c:toString() == a:toString()", "true"},
        {"f:toString() == a:toString()", "true"},
        {"c:getString(50408)", "pw-123"},  // the secret travels
        {"c:getKey() == a:getKey()", "true"},
        {"compact:objsize() < full:objsize()", "true"},
        {"full:objsize() < named:objsize()", "true"},
        // Compact: the type element, then only the fields that differ from
        // their defaults, under their positions.
        {"TypeManager.toCompactBson(TypeManager.create(504)):toString()", "{ _t: 504 }"},
        {"TypeManager.toCompactBson(TypeManager.parse(BSONObj.fromJson('{\"_t\": 504, \"m_nPlatformID\": 11}')))"
         ":toString()",
         "{ _t: 504, 1: 11 }"},
        {"TypeManager.toBson(TypeManager.create(902)):toString()", "{ _t: 902, m_nValue: 0 }"},
    });
}

TEST_F(HostLua, BsonValueFromObjReadsEitherEncodingIntoARecord) {
    run("r = TypeManager.create(504)");
    run(R"lua(r:bsonValueFromObj(BSONObj.fromJson('{"m_strAccountID": "77", "m_nPlatformID": 3}')))lua");
    expectAll({{"r:getString(50407)", "77"}, {"r:getInt(50402)", "3"}, {"r:getString(50403)", "CTP"}});
    run(R"lua(r:bsonValueFromObj(BSONObj.fromJson('{"_t": 504, "6": "88"}')))lua");  // position 6: m_strAccountID
    expectAll({{"r:getString(50407)", "88"}, {"r:getInt(50402)", "3"}});
}

TEST_F(HostLua, AnEmptyDocumentParsesAsNil) {
    expectAll({
        {"TypeManager.parse(BSONObj())", "nil"},
        {"TypeManager.parse(BSONObj.fromJson('{}'))", "nil"},
        {"TypeManager.parse(BSONObj.fromJson('  {}  \\n'))", "nil"},
        {"BSONObj():isEmpty()", "true"},
        {"BSONObj():objsize()", "5"},
        {"BSONObj.fromJson('{\"a\": 1}'):isEmpty()", "false"},
        {"BSONObj.fromJson('{\"a\": 1}'):objsize()", "12"},
        {"BSONObj.fromJson('{\"a\": 1}'):toString()", "{ a: 1 }"},
    });
}

TEST_F(HostLua, LibraryErrorsBecomeLuaErrors) {
    run(kAccountSetup);
    expectErrors({
        // Unknown struct ids.
        {"TypeManager.create(999999)", "unknown struct id 999999"},
        {"TypeManager.parse(BSONObj.fromJson('{\"_t\": 999999}'))", "unknown struct id 999999"},
        {"TypeManager.parse(BSONObj.fromJson('{\"_t\": \"x\"}'))", "is not an integer"},
        {"TypeManager.parse(BSONObj.fromJson('{\"a\": 1}'))", "no type element"},
        // Field access with a wrong kind or an unknown id.
        {"a:getString(50401)", "field 50401 (m_nBrokerType) of CAccountInfo is a int"},
        {"a:getInt(50407)", "m_strAccountID"},
        {"a:getBool(50401)", "getBool"},
        {"a:getInt64(50401)", "getInt64"},
        {"a:getDouble(50401)", "getDouble"},
        {"a:getVInt(50414)", "getVInt"},
        {"a:getVString(50401)", "getVString"},
        {"a:getInt(50499)", "has no field 50499"},
        // Ids that are not ints are refused before lookup, never wrapped.
        {"a:getInt(50401.5)", "field id 50401.5 is not an int"},
        {"a:getInt(4294967296 + 50401)", "is not an int"},
        {"a:getInt(0/0)", "is not an int"},
        {"TypeManager.create(504.5)", "struct id 504.5 is not an int"},
        {"TypeManager.findType(1e300)", "is not an int"},
        // Malformed JSON.
        {"BSONObj.fromJson('{\"_t\": 504, ')", "BSONObj.fromJson: "},
        {"BSONObj.fromJson('{} trailing')", "BSONObj.fromJson: "},
        {"BSONObj.fromJson('{\"a\": 1}{\"b\": 2}')", "unexpected text after the document"},
        {"BSONObj.fromJson('{\"a\": \"x\\0y\"}')", "BSONObj.fromJson: "},
        {"BSONObj.fromJson('{}\\0')", "BSONObj.fromJson: "},
        {"BSONObj.fromJson('   ')", "no JSON document"},
        {"BSONObj.fromJson('[1, 2]')", "not a JSON object"},
        {"BSONObj.fromJson(\"{'a': 1}\")", "BSONObj.fromJson: "},
        // Nesting deeper than the reader allows is refused, wherever it starts:
        // a regular-expression literal before it used to hide it from a
        // bracket count and the recursive parser overflowed the stack.
        {"BSONObj.fromJson('{\"a\": ' .. string.rep('[', 100000) .. string.rep(']', 100000) .. '}')",
         "LEVELS_EXCEEDED"},
        {"BSONObj.fromJson('{\"a\": /\\'/, \"b\": ' .. string.rep('[', 100000) .. string.rep(']', 100000) .. '}')",
         "BSONObj.fromJson: "},
        // JSON text is Unicode: GBK bytes in it are refused, not stored as sent.
        {"BSONObj.fromJson('{\"a\": \"\\196\\227\"}')", "UTF8"},
        {"BSONObj.fromJson('{\"a\": 1}'):toJson(1)", "No matching overload"},
        // Wrong argument types: luabind finds no matching function.
        {"a:getInt('50401')", "No matching overload"},
        {"TypeManager.create('504')", "No matching overload"},
        {"TypeManager.parse(nil)", "No matching overload"},
        {"TypeManager.parse('{}')", "No matching overload"},
        {"TypeManager.toBson(nil)", "No matching overload"},
        {"TypeManager.toCompactBson(a, 1)", "No matching overload"},
        {"a:bsonValueFromObj('{}')", "No matching overload"},
        {"BSONObj.fromJson(42)", "No matching overload"},
        {"TypeManager.findType(true)", "No matching overload"},
        // Positions out of range.
        {"a:getVString(50414):at(2)", "invalid vector<T> subscript"},
        {"a:getVString(50414):at(-1)", "invalid vector<T> subscript"},
    });
}

TEST_F(HostLua, JsonNestingIsBoundedByTheReaderNotByTheText) {
    // Brackets inside strings are text.
    run(R"lua(d = BSONObj.fromJson('{"a": "' .. string.rep('[', 1000) .. '", "b": [[1]]}'))lua");
    EXPECT_EQ(eval("d:toString()").substr(0, 9), "{ a: \"[[[");
    // The deepest nesting the reader takes (an array 98 deep in the document)
    // reads; one level more is refused.
    run(R"lua(e = BSONObj.fromJson('{"a": ' .. string.rep('[', 98) .. string.rep(']', 98) .. '}'))lua");
    EXPECT_EQ(eval("e:isEmpty()"), "false");
    EXPECT_NE(errorOf(R"lua(BSONObj.fromJson('{"a": ' .. string.rep('[', 99) .. string.rep(']', 99) .. '}'))lua")
                  .find("LEVELS_EXCEEDED"),
              std::string::npos);
}

// toJson writes canonical extended JSON by default, relaxed on request, and
// fromJson reads either back: both encodings of a record survive the text.
TEST_F(HostLua, ToJsonTextReadsBackToTheSameDocument) {
    run(kAccountSetup);
    run(R"lua(
        function same(a, b) return a:objsize() == b:objsize() and a:toString() == b:toString() end
        named = TypeManager.toBson(a)
        compact = TypeManager.toCompactBson(a)
        compactAll = TypeManager.toCompactBson(a, true)
        results = {}
        for _, doc in ipairs({named, compact, compactAll}) do
            results[#results + 1] = same(BSONObj.fromJson(doc:toJson()), doc)
            results[#results + 1] = same(TypeManager.parse(BSONObj.fromJson(doc:toJson())):toBsonWithBson(), named)
        end
    )lua");
    EXPECT_EQ(eval("table.concat((function() local t = {} for i, v in ipairs(results) do t[i] = tostring(v) end "
                   "return t end)(), ',')"),
              "true,true,true,true,true,true");
    // Canonical text spells the types out; relaxed writes plain numbers.
    run(R"lua(x = BSONObj.fromJson('{"i": 1, "l": {"$numberLong": "5"}, "d": 1.5}'))lua");
    EXPECT_EQ(eval("x:toJson()"),
              R"({ "i" : { "$numberInt" : "1" }, "l" : { "$numberLong" : "5" }, "d" : { "$numberDouble" : "1.5" } })");
    EXPECT_EQ(eval("x:toJson(true)"), R"({ "i" : 1, "l" : 5, "d" : 1.5 })");
    EXPECT_EQ(eval("BSONObj():toJson()"), "{ }");
}

TEST_F(HostLua, ErrorMessagesAreTheExceptionTextAndScriptsCanCatchThem) {
    // luabind would prefix "std::runtime_error: '...'"; the host passes the text alone.
    run("ok, message = pcall(TypeManager.create, 999999)");
    EXPECT_EQ(eval("ok"), "false");
    EXPECT_EQ(eval("message"), "TypeManager::create: unknown struct id 999999");
    // A Lua error raised inside a script carries a traceback.
    std::string error = errorOf("local function inner() error('boom') end inner()");
    EXPECT_NE(error.find("snippet:1: boom"), std::string::npos) << error;
    EXPECT_NE(error.find("stack traceback:"), std::string::npos) << error;
    EXPECT_NE(errorOf("error({})").find("(error object is a table value)"), std::string::npos);
    EXPECT_NE(errorOf("this is not Lua").find("snippet:1:"), std::string::npos);
}

TEST_F(HostLua, ContainersHandOutCopies) {
    run(kAccountSetup);
    run(R"lua(
        ints = IntVec()
        ints:push_back(1)
        ints:push_back(-2147483648)
        first = ints:at(0)
        strings = StringVec()
        strings:push_back("a\0b")
        bools = BoolVec()
        bools:push_back(true)
        doubles = DoubleVec()
        doubles:push_back(0.5)
        records = IDataVec()
        records:push_back(a)
        records:push_back(TypeManager.create(902))
        -- A vector read from a record is a copy: it outlives the record.
        do
            local r = TypeManager.parse(BSONObj.fromJson('{"_t": 504, "m_addresses": ["kept"]}'))
            addresses = r:getVString(50414)
        end
        collectgarbage()
        counts = StringIntMap()
        counts:set("b", 2)
        counts:set("a", 1)
        counts:set("a", 3)
        weights = StringDoubleMap()
        weights:set("w", 0.75)
    )lua");
    expectAll({
        {"ints:size()", "2"},
        {"ints:at(1)", "-2147483648"},
        {"first", "1"},
        {"#strings:at(0)", "3"},  // bytes, NUL included
        {"bools:at(0)", "true"},
        {"doubles:at(0)", "0.5"},
        {"records:size()", "2"},
        {"records:at(0):getKey()", "2____11____9999____1____880001____S1"},
        {"records:at(1):getStructDes().m_nStructId", "902"},
        {"addresses:at(0)", "kept"},
        {"counts:size()", "2"},
        {"counts:get('a')", "3"},
        {"counts:has('b')", "true"},
        {"counts:has('c')", "false"},
        {"counts:keys():at(0) .. counts:keys():at(1)", "ab"},
        {"weights:get('w')", "0.75"},
    });
    expectErrors({
        {"ints:push_back(2.5)", "value 2.5 is not an int"},
        {"ints:push_back(2147483648)", "value 2147483648 is not an int"},
        {"ints:push_back('1')", "No matching overload"},
        {"bools:push_back(1)", "No matching overload"},
        {"records:push_back(nil)", "No matching overload"},
        {"records:at(2)", "invalid vector<T> subscript"},
        {"IntVec():at(0)", "invalid vector<T> subscript"},
        {"counts:get('c')", "no entry \"c\" in the map"},
        {"counts:set('c', 2^40)", "is not an int"},
    });
    // Failed calls changed nothing.
    expectAll({{"ints:size()", "2"}, {"records:size()", "2"}, {"counts:size()", "2"}});
}

TEST_F(HostLua, BindingTwiceIsRefusedAndHarmless) {
    EXPECT_FALSE(bindHost(L.get()));
    EXPECT_FALSE(bindHost(L.get()));
    // Registering the TypeManager functions again would make every call
    // ambiguous; registering a class again would abort the process.
    expectAll({
        {"TypeManager.create(504):getInt(50401)", "2147483647"},
        {"TypeManager.findType(504).m_strName", "CAccountInfo"},
        {"BSONObj.fromJson('{\"a\": 1}'):objsize()", "12"},
        {"IntVec():size()", "0"},
    });
}

TEST_F(HostLua, ClassesRegisteredByOthersAreLeftAlone) {
    // A state where luabind is already open and IData and IntVec already have
    // script classes, as a runtime that binds them itself would leave it.
    std::unique_ptr<lua_State, decltype(&lua_close)> other(tessera::host::newLuaState(), &lua_close);
    luabind::open(other.get());
    luabind::module(other.get())[luabind::class_<qbservice::IData, qbservice::IDataPtr>("IData").def(
        "getKey", &qbservice::IData::getKey)];
    ASSERT_TRUE(tessera::host::bindVector<int>(other.get(), "IntVec"));
    EXPECT_FALSE(tessera::host::bindVector<int>(other.get(), "IntVec"));

    EXPECT_TRUE(bindHost(other.get()));
    EXPECT_FALSE(bindHost(other.get()));
    std::string error;
    ASSERT_TRUE(runString(other.get(), R"lua(
        local r = TypeManager.create(504)
        assert(r:getKey() == "2147483647____0________2147483647________")
        assert(r.getInt == nil, "the earlier IData class is kept")
        assert(StringVec():size() == 0)
        assert(IntVec():size() == 0)
    )lua",
                          "=other", &error))
        << error;
}

TEST_F(HostLua, ScriptObjectsAreAlignedAsLuabindDeclaresThem) {
    // luabind's object (and the C++ value inside it) is the userdata's payload.
    run(kAccountSetup);
    run("v = a:getVString(50414) b = BSONObj() d = TypeManager.findType(504) m = StringIntMap()");
    for (const char* name : {"a", "v", "b", "d", "m"}) {
        lua_getglobal(L.get(), name);
        ASSERT_EQ(lua_type(L.get(), -1), LUA_TUSERDATA) << name;
        auto address = reinterpret_cast<std::uintptr_t>(lua_touserdata(L.get(), -1));
        EXPECT_EQ(address % alignof(std::max_align_t), 0u) << name;
        lua_pop(L.get(), 1);
    }
}

TEST_F(HostLua, StatesAreIndependent) {
    std::unique_ptr<lua_State, decltype(&lua_close)> second(newHostState(), &lua_close);
    run("shared = 1");
    std::string error;
    ASSERT_TRUE(runString(second.get(), "assert(shared == nil) assert(TypeManager.create(504))", "=second", &error))
        << error;
}

// --- Hostile scripts ----------------------------------------------------------
// Scripts that used to crash the host (luabind's constructor called by hand
// builds its C++ object into whatever it is given; luabind's operators,
// finalisers and classes, below), to make libbson abort on allocation, or to
// leak memory. Each must end in a Lua error that names the problem and
// leaves every object as it was: the objects below keep their values, their
// C++ objects (whose addresses tostring shows) and their classes.
const char* const kHostileSetup = R"lua(
account = CAccountInfo(); account.m_strAccountID = "880001"
stock = CStockInfo(); stock.m_strCode = "600000"
stocks = CStockInfoVec(); stocks:push_back(stock)
doc = BSONObj.fromJson('{"x": 1}')
order = CSingleOrder(); order.m_nOrderQty = 100
instrument = CMobileInstrument(); instrument.InstrumentID = "IF2609"
seen = {}
for _, name in ipairs({"account", "stock", "stocks", "doc", "order", "instrument",
                       "CAccountInfo", "CStockInfo", "CStockInfoVec", "BSONObj", "IntVec"}) do
  seen[name] = tostring(_G[name])
end
)lua";

const char* const kHostileCheck = R"lua(
for name, text in pairs(seen) do
  assert(tostring(_G[name]) == text, name .. " changed: " .. tostring(_G[name]) .. ", was " .. text)
end
assert(account.m_strAccountID == "880001" and account:getStructDes().m_nStructId == 504, "account")
assert(stock.m_strCode == "600000" and stocks:size() == 1 and stocks:at(0).m_strCode == "600000", "stock")
assert(doc:toString() == "{ x: 1 }" and order.m_nOrderQty == 100 and instrument.InstrumentID == "IF2609")
assert(CStockInfo().m_strCode == "" and CAccountInfo().m_strApiType == "CTP" and BSONObj():isEmpty())
assert(CSingleOrder():getStructDes().m_nStructId == 20301 and CMobileInstrument().VolumeMultiple == 1)
assert(IntVec():size() == 0 and CStockInfoObjVec():size() == 0)
)lua";

struct HostileCase {
    const char* label;
    const char* code;
    const char* message;
    // What finalisers report while the state closes, when the case leaves one.
    const char* atClose = nullptr;
};

// A chunk of bytecode whose first instruction jumps far out of its code: Lua
// does not verify bytecode, and running it crashes the VM.
#define CRAFTED_BYTECODE                                                                                 \
    "local d = string.dump(function() return 'x' end)\n"                                                 \
    "local i = bit32.bor(1, bit32.lshift(0x3FFFF, 14))\n"                                                \
    "local crafted = d:sub(1, 34) .. string.char(bit32.band(i, 255), bit32.band(bit32.rshift(i, 8), 255),\n" \
    "  bit32.band(bit32.rshift(i, 16), 255), bit32.rshift(i, 24)) .. d:sub(39)\n"

const HostileCase kHostileCases[] = {
    {"a number", "CStockInfo.__init(1)", "CStockInfo.__init: argument 1 must be a new CStockInfo object, got number"},
    {"nil", "CStockInfo.__init(nil)", "CStockInfo.__init: argument 1 must be a new CStockInfo object, got nil"},
    {"nothing", "CStockInfo.__init()", "got no value"},
    {"a text", "CStockInfo.__init('x')", "got string"},
    {"a table to BSONObj's", "BSONObj.__init({})", "BSONObj.__init: argument 1 must be a new BSONObj object, got table"},
    {"the algo module's class", "CSingleOrder.__init(1)", "CSingleOrder.__init: argument 1 must be a new"},
    {"the mobile module's class", "CMobileInstrument.__init(1)", "CMobileInstrument.__init: argument 1 must be a new"},
    {"a vector companion", "CStockInfoObjVec.__init(1)", "CStockInfoObjVec.__init: argument 1 must be a new"},
    {"a host container", "StringIntMap.__init(true)", "StringIntMap.__init: argument 1 must be a new"},
    {"a host record", "COrderTag.__init(1)", "COrderTag.__init: argument 1 must be a new"},
    {"a file handle", "CStockInfo.__init(io.stdout)", "got userdata"},
    {"a class object", "CStockInfo.__init(CAccountInfo)", "got userdata"},
    {"a class object to its own class", "CAccountInfo.__init(CAccountInfo)", "got userdata"},
    {"a live record of another class", "CStockInfo.__init(account)",
     "must be a new CStockInfo object, got a CAccountInfo object"},
    {"a live record of the class", "CStockInfo.__init(stock)",
     "CStockInfo.__init: argument 1, a CStockInfo object, is already constructed"},
    {"through the object", "stock:__init()", "a CStockInfo object, is already constructed"},
    {"through the object, another value", "stock.__init(io.stdout)", "got userdata"},
    {"a live vector", "CStockInfoVec.__init(stocks)", "a CStockInfoVec object, is already constructed"},
    {"a record the host parsed", "CStockInfo.__init(TypeManager.create(501))", "is already constructed"},
    {"a record inside a vector", "local v = CStockInfoObjVec(); v:push_back(stock); CStockInfo.__init(v:at(0))",
     "is already constructed"},
    {"a record held by value inside another",
     "local p = CCodeOrderParam(); CStockInfo.__init(p.m_stock)", "is already constructed"},
    {"a Lua class's constructor building another class",
     "class 'Rogue' (CStockInfo)\nfunction Rogue:__init() CAccountInfo.__init(self) end\nRogue()",
     "must be a new CAccountInfo object, got a Rogue object"},
    {"a Lua class's constructor building twice",
     "class 'Twice' (CStockInfo)\nfunction Twice:__init() CStockInfo.__init(self) CStockInfo.__init(self) end\n"
     "Twice()",
     "a Twice object, is already constructed"},
    {"an object of a Lua class of no C++ class",
     "class 'Plain'\nfunction Plain:__init() end\nCStockInfo.__init(Plain())", "got a Plain object"},
    // libbson aborts when it cannot allocate: a short text that expands past
    // the document size limit stops being read there.
    {"JSON that expands past the document size limit",
     "BSONObj.fromJson('{\"a\": [' .. string.rep('1,', 1500000) .. '1]}')",
     "BSONObj.fromJson: the document is larger than the size limit of 16793600 bytes"},
    {"JSON one byte past the document size limit",
     "BSONObj.fromJson('{\"a\": \"' .. string.rep('x', 16793600 - 12) .. '\"}')", "larger than the size limit"},
    // luabind's operators asserted that the left operand is a script object.
    {"a number on the left of a record", "return 1 + CStockInfo()", "class CStockInfo: no __add operator defined."},
    {"every operator with a plain value on the left of a script object",
     "class 'Plain'\nfunction Plain:__init() end\n"
     "class 'Sub' (CStockInfo)\nfunction Sub:__init() CStockInfo.__init(self) end\n"
     "local ops = {function(a, b) return a + b end, function(a, b) return a - b end,\n"
     "  function(a, b) return a * b end, function(a, b) return a / b end, function(a, b) return a % b end,\n"
     "  function(a, b) return a ^ b end, function(a, b) return a .. b end, function(a, b) return a < b end,\n"
     "  function(a, b) return a <= b end}\n"
     "for _, right in ipairs({stock, stocks, doc, order, instrument, IntVec(), Plain(), Sub()}) do\n"
     "  for _, left in ipairs({1, 'x', {}, io.stdout}) do\n"
     "    for i, op in ipairs(ops) do\n"
     "      local ok, message = pcall(op, left, right)\n"
     "      assert(not ok and tostring(message):find(' operator defined.', 1, true), i .. ': ' .. tostring(message))\n"
     "    end\n"
     "  end\n"
     "end\n"
     "return {} .. Plain()",
     "class Plain: no __concat operator defined."},
    // luabind's __tostring and __eq let the element reference's exception
    // escape through Lua (std::terminate).
    {"a vector element that no longer exists, under tostring",
     "local cmd = COrderCommand(); cmd.m_stockParams:push_back(CCodeOrderParam())\n"
     "local e = cmd.m_stockParams:at(0); cmd.m_stockParams = CCodeOrderParamObjVec()\nreturn tostring(e)",
     "the vector element at position 0 no longer exists (the vector now holds 0)"},
    {"a vector element that no longer exists, under ==",
     "local cmd = COrderCommand(); cmd.m_stockParams:push_back(CCodeOrderParam())\n"
     "local e = cmd.m_stockParams:at(0); cmd.m_stockParams = CCodeOrderParamObjVec()\n"
     "return CCodeOrderParam() == e",
     "the vector element at position 0 no longer exists"},
    // The class would keep the coroutine's thread, read again by lua_close.
    {"a Lua class made inside a coroutine",
     "local ok, message = coroutine.resume(coroutine.create(function() class 'InCo' end))\n"
     "collectgarbage()\nerror(message, 0)",
     "class: a Lua class cannot be made inside a coroutine"},
    // Leaks (the sanitizer build's leak check fails the host): luabind's
    // "no operator" error over a std::string longer than its inline buffer,
    // and a finaliser that fails before luabind releases the C++ object.
    {"a failed operator a thousand times, on a class with a long name",
     "local s = CCodeOrderParamObjVec()\nfor i = 1, 1000 do pcall(function() return s + 1 end) end\nreturn s + 1",
     "class CCodeOrderParamObjVec: no __add operator defined."},
    {"an error in a Lua class's __finalize",
     "class 'Failing' (CStockInfo)\nfunction Failing:__init() CStockInfo.__init(self) end\nlocal finalized = 0\n"
     "function Failing:__finalize() finalized = finalized + 1; error('finalize failed') end\n"
     "for i = 1, 100 do Failing() end\ncollectgarbage()\nerror(finalized .. ' finalized', 0)",
     "100 finalized"},
    {"a yield in a Lua class's __finalize",
     "class 'Yielding' (CStockInfo)\nfunction Yielding:__init() CStockInfo.__init(self) end\nlocal finalized = 0\n"
     "function Yielding:__finalize() finalized = finalized + 1; coroutine.yield() end\n"
     "coroutine.wrap(function() for i = 1, 100 do Yielding() end collectgarbage() end)()\n"
     "error(finalized .. ' finalized', 0)",
     "100 finalized"},
    // The driver's buffer growth overflowed and spun on a 1 GB text, and
    // ended in its own message from 64 MB; a text no document can hold is
    // refused before anything grows, and is never rendered cut short.
    {"a 1 GB text encoded", "local r = CStockInfo(); r.m_strCode = string.rep('x', 2^30); TypeManager.toBson(r)",
     "past the document size limit of 16793600"},
    {"a 64 MB text encoded compactly",
     "local r = CStockInfo(); r.m_strCode = string.rep('x', 2^26); TypeManager.toCompactBson(r)",
     "past the document size limit of 16793600"},
    {"a text no document holds rendered",
     "local r = CStockInfo(); r.m_strCode = string.rep('x', 16793600 - 11); return r:toString()",
     "rendering: a text of 16793589 bytes fits no document"},
    // Every chunk loader of the sandbox reads text only: loadstring, Lua
    // 5.2's alias of load, was the unwrapped load.
    {"crafted bytecode through loadstring", CRAFTED_BYTECODE "print(assert(loadstring(crafted))())",
     "attempt to load a binary chunk"},
    {"bytecode through loadstring in binary mode", "assert(loadstring(string.dump(function() end), 'b', 'b'))",
     "attempt to load a binary chunk"},
    {"crafted bytecode through load in binary mode", CRAFTED_BYTECODE "assert(load(crafted, 'c', 'b'))()",
     "attempt to load a binary chunk"},
    {"bytecode through load from a reader function",
     CRAFTED_BYTECODE "local given = false\n"
     "assert(load(function() if given then return nil end given = true return crafted end))()",
     "attempt to load a binary chunk"},
    {"a module file of bytecode through every package searcher and require",
     "local path = os.tmpname()\n"
     "local f = assert(io.open(path, 'wb')); f:write(string.dump(function() return 'ran' end)); f:close()\n"
     "package.path = path\n"
     "assert(package.loaders == nil or rawequal(package.loaders, package.searchers), 'package.loaders')\n"
     "for i, searcher in ipairs(package.searchers) do\n"
     "  local ok, loader = pcall(searcher, 'bytecode_module')\n"
     "  assert(not (ok and type(loader) == 'function'), 'searcher ' .. i .. ' loaded bytecode')\n"
     "end\n"
     "local ok, message = pcall(require, 'bytecode_module')\n"
     "os.remove(path)\n"
     "error(message, 0)",
     "attempt to load a binary chunk"},
    // Lua 5.2's parser corrupts its own tables on a generic for of four or
    // more expressions (a crash inside lua_load): every loader refuses such
    // a chunk before Lua parses it, and loads every other chunk.
    {"a generic for of four expressions through load, 30000 times",
     "local f, message\n"
     "for i = 1, 30000 do f, message = load 'for _ in _,_,_,_ do local function _() end' assert(f == nil) end\n"
     "error(message, 0)",
     "[string \"for _ in _,_,_,_ do local function _() end\"]:1: a generic 'for' with more than three "
     "expressions after 'in' is refused"},
    {"a generic for of four expressions through loadstring, and load from a reader a byte at a time",
     "local text = 'local x = 1\\nfor k in a, b, --[[,]] c, d do local function f() end end'\n"
     "assert(select(2, loadstring(text, '=text')):find('^text:2: a generic'))\n"
     "local i = 0\n"
     "local f, message = load(function() i = i + 1 return text:sub(i, i) end)\n"
     "assert(f == nil and i < #text, i)\n"
     "error(message, 0)",
     "(load):2: a generic 'for' with more than three expressions after 'in' is refused"},
    {"a module file of a generic for of four expressions through loadfile, dofile, require and every searcher",
     "local path = os.tmpname()\n"
     "local f = assert(io.open(path, 'w'))\n"
     "f:write('return 1\\nfor _ in _,_,_,_ do local function _() end end\\n'); f:close()\n"
     "package.path = path\n"
     "local chunk, loaded = loadfile(path)\n"
     "local ok, done = pcall(dofile, path)\n"
     "for i, searcher in ipairs(package.searchers) do\n"
     "  local ok, loader = pcall(searcher, 'forlist_module')\n"
     "  assert(not (ok and type(loader) == 'function'), 'searcher ' .. i .. ' loaded the module')\n"
     "end\n"
     "local ok, required = pcall(require, 'forlist_module')\n"
     "os.remove(path)\n"
     "assert(chunk == nil and loaded == path .. ':2: ' .. loaded:match(': (a generic .*)$'), loaded)\n"
     "assert(not ok and done == loaded and required:find(loaded, 1, true), required)\n"
     "error(required, 0)",
     "error loading module 'forlist_module' from file"},
    {"chunks that only look like a generic for of four expressions load and run",
     "local chunks = {\n"
     "  {'local n = 0 for k in next, {5, 6}, nil do local function f() return k end n = n + f() end return n', 3},\n"
     "  {'return \"for _ in a,b,c,d do local function _() end end\"', 'for _ in a,b,c,d do local function _() end end'},\n"
     "  {'return [==[for _ in a,b,c,d do ]] local function _() end end]==]', 'for _ in a,b,c,d do ]] local function _() end end'},\n"
     "  {'--[[ for _ in a,b,c,d do local function _() end end ]] return 1', 1},\n"
     "  {'-- for _ in a,b,c,d do local function _() end end\\nreturn 2', 2},\n"
     "  {'local s = \"\\\\\" in a,b,c,d do\" return s', '\" in a,b,c,d do'},\n"
     "  {'local n = 0 for k in function(s, c) if c < 4 then return c + 1, 0 end end, {1, 2}, 0 do\\n'\n"
     "   .. '  local function f() return k end n = n + f() end return n', 10},\n"
     "  {'for k in (function(a, b, c, d) return next, {} end)(1, 2, 3, 4) do end return \"none\"', 'none'},\n"
     "}\n"
     "for i, c in ipairs(chunks) do\n"
     "  local result = assert(load(c[1]))()\n"
     "  assert(result == c[2], i .. ': ' .. tostring(result))\n"
     "end\n"
     "error(#chunks .. ' chunks ran', 0)",
     "8 chunks ran"},
    {"a million-deep nesting, and a 32 MB chunk",
     "local f, deep = load('return ' .. string.rep('(', 1e6))\n"
     "assert(f == nil and load('return ' .. string.rep('(', 150) .. '1' .. string.rep(')', 150))() == 1)\n"
     "local big = '-- ' .. string.rep('[', 2^24) .. '\\nlocal s = \"' .. string.rep('\\\\\"', 2^22) .. '\" return '\n"
     "  .. string.rep('{', 150) .. string.rep('}', 150) .. ' --[==[' .. string.rep(']=]', 2^22) .. ']==]'\n"
     "assert(#big > 32e6 and type(load(big)()) == 'table')\n"
     "big = nil\n"
     "error(deep, 0)",
     "more than 1000 nested levels of blocks and brackets are refused"},
    // luabind keeps a Lua class's name as a pointer into the string given;
    // Lua does not intern long strings, so the second string of the same name
    // must be kept itself.
    {"a second Lua class of the same 60-byte name",
     "local name = string.rep('L', 60)\nclass(name); class(string.rep('L', 60))\n"
     "_G[name].__init = function() end\ncollectgarbage(); collectgarbage()\n"
     "local text = tostring(_G[name]())\n"
     "error(text:match('^(L+) object') == name and 'the class of the long name constructs' or text, 0)",
     "the class of the long name constructs"},
    {"a second Lua class of the same 1 MB name",
     "local name = string.rep('M', 2^20)\nclass(name); class(string.rep('M', 2^20))\n"
     "_G[name].__init = function() end\ncollectgarbage(); collectgarbage()\n"
     "local text = tostring(_G[name]())\n"
     "error(text:match('^(M+) object') == name and 'the class of the long name constructs' or #text, 0)",
     "the class of the long name constructs"},
    // lua_close finalises the newest objects first: the class is destroyed
    // before the older table's finaliser uses it.
    {"a Lua class used by an older table's finaliser while the state closes",
     "keep = setmetatable({}, {__gc = function()\n"
     "  report('at close', pcall(LateClass))\n"
     "  report('at close', pcall(function() return LateClass.__init end))\n"
     "  report('at close', pcall(function() class 'LaterStill' end))\n"
     "end})\n"
     "class 'LateClass'\nfunction LateClass:__init() end\nerror('the finaliser is set', 0)",
     "the finaliser is set",
     "at close\tfalse\tclass LateClass is gone: the Lua state is closing\n"
     "at close\tfalse\tclass LateClass is gone: the Lua state is closing\n"
     "at close\tfalse\tclass: no Lua class can be made while the Lua state closes\n"},
    // The script's table is newer than every bound function and than the
    // record it holds: its finaliser runs first and the functions still
    // work, kept or found; a Lua class derived from a record class is gone
    // like any other. (A record made at that point would never be released:
    // Lua 5.2 finalises nothing made while the state closes.)
    {"bound functions and a derived Lua class used by an older table's finaliser while the state closes",
     "local r = TypeManager.create(501)\n"
     "keep = setmetatable({record = r, getKey = r.getKey}, {__gc = function(t)\n"
     "  report('at close', pcall(function() return t.record:getKey() end))\n"
     "  report('at close', pcall(t.getKey, t.record))\n"
     "  report('at close', pcall(Derived))\n"
     "end})\n"
     "class 'Derived' (CStockInfo)\nfunction Derived:__init() CStockInfo.__init(self) end\n"
     "error(Derived():getKey(), 0)",
     "____",
     "at close\ttrue\t____\n"
     "at close\ttrue\t____\n"
     "at close\tfalse\tclass Derived is gone: the Lua state is closing\n"},
    // Every property reads and writes, the map of texts to booleans included.
    {"the map of texts to booleans of a workflow node",
     "local n = CProductWorkFlowNode(); n.m_usersOnline:set('u1', true)\n"
     "local m = StringBoolMap(); m:set('u2', false); m:set('u3', true)\n"
     "local before = n.m_usersOnline:size() .. tostring(n.m_usersOnline:get('u1'))\n"
     "n.m_usersOnline = m\n"
     "error(before .. ' ' .. n.m_usersOnline:size() .. tostring(n.m_usersOnline:get('u2')) .. "
     "tostring(TypeManager.parse(TypeManager.toBson(n)).m_usersOnline:get('u3')), 0)",
     "1true 2falsetrue"},
    // The driver's short form cut texts over 150 bytes.
    {"a document's text over 150 bytes",
     "local d = BSONObj.fromJson('{\"a\": \"' .. string.rep('x', 400) .. '\", \"b\": [\"' .. string.rep('y', 200) .. "
     "'\"]}')\n"
     "local whole = '{ a: \"' .. string.rep('x', 400) .. '\", b: [ \"' .. string.rep('y', 200) .. '\" ] }'\n"
     "error(d:toString() == whole and 'the text is whole' or d:toString(), 0)",
     "the text is whole"},
    // Any allocation of Lua's may run the pending finalisers; here a reading
    // of a text in a vector's element, at every stack depth, while each
    // collection step's finalisers replace the vector and so free the
    // record and its text (read from freed memory: torn texts, or a
    // sanitizer's report).
    {"a text read while finalisers replace the record that holds it",
     "local text = string.rep('c', 600)\n"
     "local cmd = COrderCommand()\n"
     "local function fill()\n"
     "  local p = CCodeOrderParam(); p.m_stock.m_strCode = text\n"
     "  cmd.m_stockParams = CCodeOrderParamObjVec(); cmd.m_stockParams:push_back(p)\n"
     "end\n"
     "fill()\n"
     "heldStock = cmd.m_stockParams:at(0).m_stock\n"
     "local getters = {}\n"
     "for m = 0, 40 do\n"
     "  local names = {} for i = 1, m do names[i] = 'x' .. i end\n"
     "  getters[m] = load((m > 0 and 'local ' .. table.concat(names, ',') .. ' = 1 ' or '') ..\n"
     "                    'return heldStock.m_strCode')\n"
     "end\n"
     "local function R(n, g) if n == 0 then return g() end local a, b, c = n; return (R(n - 1, g)) end\n"
     "collectgarbage('setpause', 0); collectgarbage('setstepmul', 100)\n"
     "local wrong = 0\n"
     "for d = 0, 400 do for m = 0, 40 do\n"
     "  for j = 1, 8 do setmetatable({}, {__gc = fill}) end\n"
     "  local ok, s = coroutine.resume(coroutine.create(R), d, getters[m])\n"
     "  if ok and s ~= text then wrong = wrong + 1 end\n"
     "end end\n"
     "heldStock = nil\n"
     "collectgarbage('setpause', 200); collectgarbage('setstepmul', 200); collectgarbage()\n"
     "error('wrong texts read: ' .. wrong, 0)",
     "wrong texts read: 0"},
};

// The script of a hostile case: the objects, the case in protected mode, its
// outcome reported, then the check that nothing changed.
std::string hostileScript(const HostileCase& c) {
    return std::string(kHostileSetup) + "hostileOk, hostileMessage = pcall(function()\n" + c.code + "\nend)\n" +
           "report(hostileOk, hostileMessage)\n" + kHostileCheck + "report('unchanged')\n";
}

// report(...) for the in-process runs: its arguments as print writes them,
// appended to the std::string of upvalue 1.
int reportInto(lua_State* L) {
    auto* out = static_cast<std::string*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int n = lua_gettop(L);
    for (int i = 1; i <= n; ++i) {
        std::size_t length = 0;
        const char* text = luaL_tolstring(L, i, &length);
        if (i > 1) out->push_back('\t');
        out->append(text, length);
        lua_pop(L, 1);
    }
    out->push_back('\n');
    return 0;
}

TEST_F(HostLua, HostileScriptsEndInALuaErrorThatChangesNothing) {
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.label);
        // A state as tessera_host sets it up, sandbox included.
        L.reset(newHostState());
        tessera::host::applyScriptTrust(L.get(), tessera::host::ScriptTrust::Sandboxed);
        std::string reported;
        lua_pushlightuserdata(L.get(), &reported);
        lua_pushcclosure(L.get(), &reportInto, 1);
        lua_setglobal(L.get(), "report");
        run(hostileScript(c));
        EXPECT_EQ(eval("hostileOk"), "false") << c.code;
        const std::string message = eval("hostileMessage");
        EXPECT_NE(message.find(c.message), std::string::npos) << c.code << "\ngave: " << message;
        reported.clear();
        L.reset();  // the finalisers run
        if (c.atClose != nullptr) {
            EXPECT_NE(reported.find(c.atClose), std::string::npos) << reported;
        }
    }
}

// The same refusals for every C++ script class on the state: the host's,
// init_Structs', the mobile and algo modules', the vector companions. Each
// is called through the class and through a live object with every kind of
// wrong first argument.
TEST_F(HostLua, EveryScriptClassRefusesWhatIsNotANewObjectOfIt) {
    luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(L.get());
    ASSERT_NE(registry, nullptr);
    lua_newtable(L.get());
    int count = 0;
    for (const auto& entry : registry->get_classes()) {
        if (entry.second->get_class_type() != luabind::detail::class_rep::cpp_class) continue;
        lua_pushstring(L.get(), entry.second->name());
        lua_rawseti(L.get(), -2, ++count);
    }
    lua_setglobal(L.get(), "classNames");
    // The records of the main module, the host, the mobile and the algo
    // module with two companions each; the host's nine vector and map
    // classes, BSONObj, StructDes, IData and IDataVec.
    ASSERT_EQ(count, (29 + 6 + 4 + 3) * 3 + 13);
    run(R"lua(
        other, stock = CAccountInfo(), CStockInfo()
        local otherText = tostring(other)
        checked, withoutConstructor = 0, {}
        for _, name in ipairs(classNames) do
          local C = _G[name]
          local found, init = pcall(function() return C.__init end)
          if not found or init == nil then
            withoutConstructor[#withoutConstructor + 1] = name
          else
            local live = C()
            local liveText = tostring(live)
            local wrong = {1, 'x', {}, io.stdout, C, CAccountInfo, name == 'CAccountInfo' and stock or other, live}
            for i = 1, #wrong + 1 do  -- the last is nil
              for _, call in ipairs({C.__init, live.__init}) do
                local ok, message = pcall(call, wrong[i])
                assert(not ok and tostring(message):find(name .. '.__init: argument 1', 1, true),
                       name .. ' took argument ' .. i .. ': ' .. tostring(message))
              end
            end
            assert(tostring(live) == liveText, name .. ': the live object was built again')
            assert(tostring(C()):find(name .. ' object', 1, true), name .. ' no longer constructs')
            checked = checked + 1
          end
        end
        assert(tostring(other) == otherText, 'the other object was built again')
        table.sort(withoutConstructor)
        withoutConstructor = table.concat(withoutConstructor, ' ')
    )lua");
    EXPECT_EQ(eval("withoutConstructor"), "IData StructDes");
    EXPECT_EQ(eval("checked"), std::to_string(count - 2));
}

// What the checked constructors must still do: build new objects of their
// class, and the C++ part of a Lua class that derives from one.
TEST_F(HostLua, ConstructorsStillBuildNewObjectsAndDerivedLuaClasses) {
    run(R"lua(
        class 'Derived' (CStockInfo)
        function Derived:__init(code)
          CStockInfo.__init(self)
          self.m_strCode = code
        end
        class 'Deeper' (Derived)
        function Deeper:__init() Derived.__init(self, 'deep') end
        d, e = Derived('600001'), Deeper()
        v = CStockInfoVec()
        v:push_back(d)
    )lua");
    expectAll({
        {"CStockInfo().m_strCode", ""},
        {"CStockInfo():getStructDes().m_nStructId", "501"},
        {"d.m_strCode", "600001"},
        {"d:getKey()", "____600001"},
        {"d:getStructDes().m_nStructId", "501"},
        {"e.m_strCode", "deep"},
        {"v:at(0).m_strCode", "600001"},
        {"TypeManager.parse(TypeManager.toBson(d)).m_strCode", "600001"},
        {"BSONObj():isEmpty()", "true"},
        {"IntVec():size()", "0"},
        {"StringIntMap():size()", "0"},
        {"COrderTag() ~= nil", "true"},
        {"CMobileInstrument().VolumeMultiple", "1"},
        {"CSingleOrderReport().m_nOrderQty", "2147483647"},
    });
}

// What luabind's operators did and still do: an operator a Lua class defines,
// whichever side its object is on (the operands in their order; unary minus
// and # get the object alone), == of the same C++ object, tostring.
TEST_F(HostLua, OperatorsOfScriptObjects) {
    run(R"lua(
        class 'Num'
        function Num:__init(n) self.n = n end
        function Num:__add(other) return 'add ' .. tostring(self) .. ' ' .. tostring(other) end
        function Num:__unm(other) return 'unm ' .. tostring(other) end
        function Num:__len() return 7 end
        function Num:__call(a, b) return a + b end
        function Num:__tostring() return 'Num ' .. self.n end
        function Num:__lt(other) return self.n < other.n end
        class 'Plain'
        function Plain:__init() end
        v = CStockInfoVec(); v:push_back(CStockInfo())
        p = CCodeOrderParam()
    )lua");
    expectAll({
        {"Num(1) + 2", "add Num 1 2"},
        {"2 + Num(1)", "add 2 Num 1"},
        {"-Num(1)", "unm nil"},
        {"#Num(1)", "7"},
        {"Num(1)(2, 3)", "5"},
        {"Num(1) < Num(2)", "true"},
        {"v:at(0) == v:at(0)", "true"},  // two script objects of one record
        {"v:at(0) == CStockInfo()", "false"},
        {"p.m_stock == p.m_stock", "true"},
        {"p == p.m_stock", "false"},
        {"Plain() == Plain()", "true"},  // no C++ object on either side
        {"tostring(CStockInfo()):match('^CStockInfo object: 0x%x+$') ~= nil", "true"},
    });
}

// luabind keeps the thread a class is registered on until the state closes:
// binding from a coroutine is refused, and the state stays usable.
TEST(HostBindings, BindingFromACoroutineIsRefused) {
    std::unique_ptr<lua_State, decltype(&lua_close)> L(tessera::host::newLuaState(), &lua_close);
    lua_State* co = lua_newthread(L.get());
    auto expectRefusal = [](const char* what, auto&& bind) {
        try {
            bind();
            ADD_FAILURE() << what << " ran on a coroutine";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(what) + ": called on a coroutine"), std::string::npos)
                << e.what();
        }
    };
    expectRefusal("bindHost", [&] { bindHost(co); });
    ASSERT_TRUE(bindHost(L.get()));
    expectRefusal("init_Structs", [&] { qbservice::init_Structs(co); });
    expectRefusal("init_MobileCommon", [&] { qbservice::init_MobileCommon(co); });
    lua_pop(L.get(), 1);
    lua_gc(L.get(), LUA_GCCOLLECT, 0);  // the coroutine's thread is freed
    EXPECT_TRUE(qbservice::init_Structs(L.get()));
    std::string error;
    EXPECT_TRUE(runString(L.get(), "assert(CStockInfo().m_strCode == '')", "=after", &error)) << error;
}

// A global table whose __newindex raises: the binding functions end in a C++
// exception (never a Lua error through their C++ frames, which would skip the
// destructors of luabind's registration objects, nor the panic handler), and
// the state keeps its own global table and stays usable.
TEST(HostBindings, AGlobalTableThatRefusesAssignmentsEndsTheBindingInAnException) {
    tessera::host::registerModules();
    const char* const refuse =
        "kept = 'kept'\nsetmetatable(_G, {__newindex = function(t, k) error('no new global ' .. tostring(k), 0) end})";
    struct {
        const char* label;
        bool hostFirst;  // bindHost before the script, init_Structs after it
    } cases[] = {{"bindHost", false}, {"init_Structs again", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<lua_State, decltype(&lua_close)> L(tessera::host::newLuaState(), &lua_close);
        std::string error;
        if (c.hostFirst) {
            ASSERT_TRUE(bindHost(L.get()));
            ASSERT_TRUE(qbservice::init_Structs(L.get()));
            ASSERT_TRUE(runString(L.get(), "CStockInfo, QY_CStockInfo = nil, nil", "=clear", &error)) << error;
        }
        ASSERT_TRUE(runString(L.get(), refuse, "=refuse", &error)) << error;
        const int top = lua_gettop(L.get());
        try {
            if (c.hostFirst) {
                qbservice::init_Structs(L.get());
            } else {
                bindHost(L.get());
            }
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("no new global "), std::string::npos) << e.what();
        }
        EXPECT_EQ(lua_gettop(L.get()), top);
        EXPECT_TRUE(runString(L.get(), "assert(kept == 'kept') setmetatable(_G, nil) assert(TypeManager == nil or "
                                       "TypeManager.create(504):getInt(50401) == 2147483647)",
                              "=after", &error))
            << error;
    }
}

// lua_close finalises the newest objects first. A program that runs a script
// before it binds the record classes leaves that script's objects older than
// the classes: their finalisers find the classes gone, a Lua error.
TEST(HostBindings, RecordClassesUsedByAnOlderFinaliserWhileTheStateClosesAreLuaErrors) {
    tessera::host::registerModules();
    std::string reported;
    {
        std::unique_ptr<lua_State, decltype(&lua_close)> L(tessera::host::newLuaState(), &lua_close);
        ASSERT_TRUE(bindHost(L.get()));
        lua_pushlightuserdata(L.get(), &reported);
        lua_pushcclosure(L.get(), &reportInto, 1);
        lua_setglobal(L.get(), "report");
        std::string error;
        ASSERT_TRUE(runString(L.get(), R"lua(
            local parsed = TypeManager.create(501)
            keep = setmetatable({}, {__gc = function()
              report('class', pcall(CStockInfo))
              report('vector', pcall(CStockInfoVec))
              report('method', pcall(function() return CStockInfo.getKey end))
              report('parsed', pcall(function() return parsed:getKey() end))
            end})
        )lua", "=keep", &error)) << error;
        ASSERT_TRUE(qbservice::init_Structs(L.get()));
        ASSERT_TRUE(runString(L.get(), "assert(CStockInfo().m_strCode == '')", "=use", &error)) << error;
    }
    EXPECT_NE(reported.find("class\tfalse\tclass CStockInfo is gone: the Lua state is closing\n"), std::string::npos)
        << reported;
    EXPECT_NE(reported.find("vector\tfalse\tclass CStockInfoVec is gone"), std::string::npos) << reported;
    EXPECT_NE(reported.find("method\tfalse\tclass CStockInfo is gone: the Lua state is closing\n"), std::string::npos)
        << reported;
    // The host's classes are older than the script's table and still there:
    // a record the script made before the record classes were bound, an
    // object of IData, still answers.
    EXPECT_NE(reported.find("parsed\ttrue\t____\n"), std::string::npos) << reported;
}

// A program that runs a script before it binds anything at all: at
// lua_close the bound functions' userdata are finalised before the script's
// table, whose finaliser then calls them (found in the global table, or kept
// by a later script): a Lua error, the function objects kept until the
// state's memory is released (the sanitizer build checks both).
TEST(HostBindings, BoundFunctionsCalledByAnOlderFinaliserWhileTheStateClosesAreLuaErrors) {
    tessera::host::registerModules();
    std::string reported;
    {
        std::unique_ptr<lua_State, decltype(&lua_close)> L(tessera::host::newLuaState(), &lua_close);
        lua_pushlightuserdata(L.get(), &reported);
        lua_pushcclosure(L.get(), &reportInto, 1);
        lua_setglobal(L.get(), "report");
        std::string error;
        ASSERT_TRUE(runString(L.get(), R"lua(
            keep = setmetatable({}, {__gc = function(t)
              report('found', pcall(function() return TypeManager.create(501) end))
              report('kept', pcall(t.create, 501))
              report('overloaded', pcall(t.compact, t.record, true))
              report('class', pcall(function() return BSONObj.fromJson('{}') end))
            end})
        )lua", "=keep", &error)) << error;
        ASSERT_TRUE(bindHost(L.get()));
        ASSERT_TRUE(qbservice::init_Structs(L.get()));
        ASSERT_TRUE(runString(L.get(), "keep.create = TypeManager.create\n"
                                       "keep.compact, keep.record = TypeManager.toCompactBson, CStockInfo()\n"
                                       "assert(keep.compact(keep.record, true):objsize() > 0)",
                              "=use", &error))
            << error;
    }
    const std::string gone = "\tfalse\ta bound function is gone: the Lua state is closing or has collected it\n";
    for (const char* name : {"found", "kept", "overloaded"}) {
        EXPECT_NE(reported.find(name + gone), std::string::npos) << name << "\n" << reported;
    }
    EXPECT_NE(reported.find("class\tfalse\tclass BSONObj is gone: the Lua state is closing\n"), std::string::npos)
        << reported;
}

// A script object that Lua never finalises (here one made by a finaliser
// while the state closes) outlives its class. While other classes live, what
// reads its class refuses it and it still converts through luabind's class
// graph; once a finaliser's full collection has destroyed every class and
// that graph, every use of it is a Lua error (it read destroyed memory
// before: a segfault in Release). Its C++ object is never released, a limit
// of Lua 5.2 (docs/SCRIPTING.md): the leak checker is off while the state
// closes.
TEST(HostBindings, ScriptObjectsThatOutliveTheirClassesAreRefused) {
    std::string reported;
    lua_State* L = newHostState();
    lua_pushlightuserdata(L, &reported);
    lua_pushcclosure(L, &reportInto, 1);
    lua_setglobal(L, "report");
    std::string error;
    ASSERT_TRUE(runString(L, R"lua(
        older = setmetatable({}, {__gc = function()
          report('own class gone', pcall(tostring, mine))
          report('converted', pcall(function() return mine:getKey() == CAccountGroup():getKey() end))
        end})
        class 'Mine' (CAccountGroup)
        function Mine:__init() CAccountGroup.__init(self) end
        newer = setmetatable({}, {__gc = function()
          mine = Mine()
          local record, document, vector = CAccountGroup(), BSONObj(), CAccountGroupVec()
          vector:push_back(record)
          local toString = document.toString
          collectgarbage()
          report('read', pcall(function() return record.m_strCreatorName end))
          report('written', pcall(function() record.m_strCreatorName = 'x' end))
          report('kept method', pcall(toString, document))
          report('element', pcall(function() return vector:at(0) end))
          report('argument', pcall(TypeManager.toBson, record))
          report('tostring', pcall(tostring, record))
        end})
    )lua", "=keep", &error)) << error;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    lua_close(L);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    EXPECT_NE(reported.find("own class gone\tfalse\tan object of class Mine is used after its class is gone: the Lua "
                            "state is closing\n"),
              std::string::npos)
        << reported;
    EXPECT_NE(reported.find("converted\ttrue\ttrue\n"), std::string::npos) << reported;
    for (const char* use : {"read", "written", "kept method", "element", "argument", "tostring"}) {
        EXPECT_NE(reported.find(std::string(use) + "\tfalse\t"), std::string::npos) << use << "\n" << reported;
    }
    EXPECT_NE(reported.find("tostring\tfalse\tno __tostring operator for a userdata value\n"), std::string::npos)
        << reported;
}

// A limit on the memory of a state: its allocator refuses every block that
// would take the state past `limit` bytes.
struct MemoryCap {
    lua_Alloc alloc = nullptr;
    void* ud = nullptr;
    std::size_t used = 0;
    std::size_t limit = static_cast<std::size_t>(-1);

    // Wraps L's allocator; `used` starts at what L holds.
    void install(lua_State* L) {
        alloc = lua_getallocf(L, &ud);
        used = static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 +
               static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
        lua_setallocf(L, &capped, this);
    }
    static void* capped(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        MemoryCap& c = *static_cast<MemoryCap*>(ud);
        const std::size_t old = ptr ? osize : 0;
        if (nsize > old && c.used - old + nsize > c.limit) return nullptr;
        void* block = c.alloc(c.ud, ptr, osize, nsize);
        if (block != nullptr || nsize == 0) c.used = c.used - old + nsize;
        return block;
    }
};

// Lua out of memory while a bound function pushes its text result: a Lua
// error each time, and nothing leaks (the sanitizer build's leak check).
TEST(HostBindings, AnOutOfMemoryErrorWhilePushingATextLeaksNothing) {
    tessera::host::registerModules();
    MemoryCap cap;  // outlives the state: lua_close frees through it
    std::unique_ptr<lua_State, decltype(&lua_close)> L(newHostState(), &lua_close);
    cap.install(L.get());
    std::string error;
    ASSERT_TRUE(runString(L.get(), "r = CStockInfo(); r.m_strCode = string.rep('x', 2^24); collectgarbage()",
                          "=build", &error)) << error;
    cap.limit = cap.used + 4096 + (std::size_t(1) << 23);  // room for half of the text
    ASSERT_TRUE(runString(L.get(), R"lua(
        failures = 0
        for i = 1, 20 do
          if not pcall(function() return r.m_strCode end) then failures = failures + 1 end
          if not pcall(function() return r:getString(CStockInfo_m_strCode) end) then failures = failures + 1 end
          if not pcall(function() return r:toString() end) then failures = failures + 1 end
        end
    )lua", "=read", &error)) << error;
    cap.limit = static_cast<std::size_t>(-1);
    EXPECT_EQ(tessera::test::evalOn(L.get(), "failures"), "60");
    EXPECT_EQ(tessera::test::evalOn(L.get(), "#r.m_strCode"), "16777216");
}

// A module's initialisation run again on a state whose memory runs out at
// any one point of it: an exception or success, the state usable, and
// nothing leaks (the sanitizer build's leak check; finding the class objects
// once kept a C++ set across an allocation of Lua's).
TEST(HostBindings, AModuleInitialisedAgainWhenMemoryRunsOutLeaksNothing) {
    tessera::host::registerModules();
    int refused = 0;
    for (std::size_t headroom = 0; headroom <= 48 * 1024; headroom += 512) {
        SCOPED_TRACE(headroom);
        MemoryCap cap;  // outlives the state: lua_close frees through it
        std::unique_ptr<lua_State, decltype(&lua_close)> L(newHostState(), &lua_close);
        cap.install(L.get());
        cap.limit = cap.used + headroom;
        try {
            qbservice::init_Structs(L.get());
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("not enough memory"), std::string::npos) << e.what();
            ++refused;
        }
        cap.limit = static_cast<std::size_t>(-1);
        EXPECT_NO_THROW(qbservice::init_Structs(L.get()));
        std::string error;
        EXPECT_TRUE(runString(L.get(), "assert(CStockInfo().m_strCode == '')", "=after", &error)) << error;
    }
    EXPECT_GT(refused, 0);
}

// --- The program ------------------------------------------------------------

// A program that makes a second state the usual way, with the allocator that
// lua_getallocf hands out for the first (the bindings' wrapper, once a bound
// function was collected), and closes them in either order: each state still
// runs, both bound, and each keeps its own bound functions until its own
// memory goes (the sanitizer build and valgrind check for freed memory read
// and for leaks).
TEST(HostBindings, StatesSharingAnAllocatorCloseInEitherOrder) {
    tessera::host::registerModules();
    const char* const collectAFunction = "TypeManager.findType = nil; collectgarbage(); collectgarbage()";
    const char* const work = "local t = {} for i = 1, 1000 do t[i] = {} end assert(#t == 1000)";
    for (const bool firstClosesFirst : {true, false}) {
        for (const bool secondBound : {false, true}) {
            SCOPED_TRACE(std::string(firstClosesFirst ? "the first" : "the second") + " closed first, the second " +
                         (secondBound ? "bound" : "plain"));
            lua_State* first = newHostState();
            std::string error;
            ASSERT_TRUE(runString(first, collectAFunction, "=first", &error)) << error;
            void* ud = nullptr;
            const lua_Alloc alloc = lua_getallocf(first, &ud);
            lua_State* second = lua_newstate(alloc, ud);
            ASSERT_NE(second, nullptr);
            luaL_openlibs(second);
            if (secondBound) {
                ASSERT_TRUE(bindHost(second));
                ASSERT_TRUE(qbservice::init_Structs(second));
                ASSERT_TRUE(runString(second, collectAFunction, "=second", &error)) << error;
                ASSERT_TRUE(runString(second, "assert(CStockInfo().m_strCode == '')", "=second", &error)) << error;
            }
            lua_State* closed = firstClosesFirst ? first : second;
            lua_State* left = firstClosesFirst ? second : first;
            lua_close(closed);
            EXPECT_TRUE(runString(left, work, "=left", &error)) << error;
            if (left == first || secondBound) {
                EXPECT_TRUE(runString(left, "TypeManager.toBson = nil; collectgarbage(); "
                                            "assert(TypeManager.create(504):getInt(50401) == 2147483647)",
                                      "=left", &error))
                    << error;
            }
            lua_close(left);
        }
    }
}

// Both of its output streams, in the order written.
Outcome runHost(const std::string& arguments) { return runCommand(arguments + " 2>&1"); }

// The sanitizer build's reports (its leak check also changes the exit code).
void expectNoSanitizerReport(const Outcome& o) {
    EXPECT_EQ(o.output.find("Sanitizer"), std::string::npos) << o.output.substr(0, 4000);
    EXPECT_EQ(o.output.find("runtime error:"), std::string::npos) << o.output.substr(0, 4000);
}

TEST(HostProgram, RunsTheAccountsExample) {
    Outcome o = runHost(std::string("'") + TESSERA_EXAMPLES_DIR + "/accounts.lua'");
    EXPECT_EQ(o.exitCode, 0) << o.output;
    tessera::host::registerModules();
    const qbservice::StructDes* desc = qbservice::TypeManager::instance()->findType(504);
    ASSERT_NE(desc, nullptr);
    const std::string fields = std::to_string(desc->m_vFields.size());
    EXPECT_NE(o.output.find("record: CAccountInfo (struct id 504, " + fields + " fields)"), std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("read back from the member-name encoding: same record"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("read back from the compact encoding: same record"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("key:      2____11____9999____1____88001234____SUB-01"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("m_strPassword=***"), std::string::npos) << o.output;
    EXPECT_EQ(o.output.find("example-secret"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("m_strAccountID = 88001234"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("defaults, compact: { _t: 504 }"), std::string::npos) << o.output;
}

// One state holds all four modules: the main module's classes, the platform
// constants, the mobile records and the algorithmic order records.
TEST(HostProgram, RunsTheFourModulesExample) {
    Outcome o = runHost(std::string("'") + TESSERA_EXAMPLES_DIR + "/modules.lua'");
    EXPECT_EQ(o.exitCode, 0) << o.output;
    for (const char* line : {
             "main:   QY_CAccountInfo = 504, key 2____11____9999____1____88001234____",
             "main:   SYSTEM_USER is 4 bytes (GBK)",
             "common: stock trading service command: stock_trade",
             "mobile: CMobileInstrumentPackage read back, 1 instrument(s) added, first IF2609 x300",
             "algo:   CSingleOrder read back, key S1____0____TWAP, quantity 1000 at 10.50",
             "algo:   CSingleOrderReport read back, parent status 3, 400 dealt",
         }) {
        EXPECT_NE(o.output.find(line), std::string::npos) << line << "\n" << o.output;
    }
}

TEST(HostProgram, PassesArgumentsLikeTheStandaloneInterpreter) {
    std::string path = writeScript("host_args.lua",
                                   "print(arg[0]:match('host_args%.lua$'), select('#', ...), arg[1], arg[2], ...)\n"
                                   "print(TypeManager.findType(504).m_strName)\n");
    Outcome o = runHost("'" + path + "' first 'second arg'");
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(o.output, "host_args.lua\t2\tfirst\tsecond arg\tfirst\tsecond arg\nCAccountInfo\n");
}

TEST(HostProgram, LuaErrorsExitNonZero) {
    struct {
        const char* name;
        const char* code;
        const char* message;
    } cases[] = {
        {"host_error.lua", "local x = 1\nerror('script failed')\n", "host_error.lua:2: script failed"},
        {"host_unknown.lua", "TypeManager.create(999999)\n", "unknown struct id 999999"},
        {"host_json.lua", "BSONObj.fromJson('{')\n", "BSONObj.fromJson: "},
        {"host_syntax.lua", "print(\n", "host_syntax.lua:2:"},
        // The error value's __tostring fails inside the message handler,
        // where luabind's exception used to end in std::terminate.
        {"host_error_object.lua",
         "local cmd = COrderCommand(); cmd.m_stockParams:push_back(CCodeOrderParam())\n"
         "local e = cmd.m_stockParams:at(0); cmd.m_stockParams = CCodeOrderParamObjVec()\nerror(e)\n",
         "tessera_host: (error object is a userdata value; its __tostring failed: the vector element at position 0 "
         "no longer exists (the vector now holds 0))\nstack traceback:"},
        {"host_error_table.lua", "error(setmetatable({}, {__tostring = function() error('no text') end}))\n",
         "(error object is a table value; its __tostring failed: "},
    };
    for (const auto& c : cases) {
        Outcome o = runHost("'" + writeScript(c.name, c.code) + "'");
        EXPECT_EQ(o.exitCode, 1) << c.name << "\n" << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << c.name << "\n" << o.output;
        expectNoSanitizerReport(o);
    }
}

TEST(HostProgram, ExitCodesTellUsageErrorsUnreadableScriptsAndFailuresApart) {
    struct {
        std::string arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {"", 2, "no script named"},
        {"--no-such-option x.lua", 2, "unknown option '--no-such-option'"},
        {"--trusted", 2, "no script named"},
        {"'" + ::testing::TempDir() + "no_such_script.lua'", 3, "cannot open"},
        {"'" + ::testing::TempDir() + "'", 3, "cannot read"},
        {"'" + writeScript("host_fails.lua", "error('x')\n") + "'", 1, "host_fails.lua:1: x"},
    };
    for (const auto& c : cases) {
        Outcome o = runHost(c.arguments);
        EXPECT_EQ(o.exitCode, c.exitCode) << c.arguments << "\n" << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << c.arguments << "\n" << o.output;
    }
}

// Each hostile script in the program itself, as a user runs it: a Lua error,
// caught by the script, that leaves every object as it was; no signal.
TEST(HostProgram, HostileScriptsEndInALuaErrorNotInASignal) {
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.label);
        const std::string path = writeScript("host_hostile.lua", std::string("report = print\n") + hostileScript(c));
        Outcome o = runHost("'" + path + "'");
        EXPECT_EQ(o.exitCode, 0) << c.code << "\n" << o.output.substr(0, 2000);
        EXPECT_EQ(o.output.rfind("false\t", 0), 0u) << o.output.substr(0, 2000);
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output.substr(0, 2000);
        EXPECT_NE(o.output.find("\nunchanged\n"), std::string::npos) << o.output.substr(0, 2000);
        if (c.atClose != nullptr) {
            EXPECT_NE(o.output.find(std::string("\nunchanged\n") + c.atClose), std::string::npos)
                << o.output.substr(0, 2000);
        }
        expectNoSanitizerReport(o);
    }
}

TEST(HostProgram, HelpAndVersion) {
    Outcome help = runHost("--help");
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part : {"usage: tessera_host [options] script.lua", "--trusted", "debug library", "bytecode",
                             "  2  usage error", "  3  the script cannot be opened", "  1  the script failed"}) {
        EXPECT_NE(help.output.find(part), std::string::npos) << part << "\n" << help.output;
    }
    EXPECT_EQ(runHost("-h").output, help.output);

    Outcome version = runHost("--version");
    EXPECT_EQ(version.exitCode, 0);
    const std::string expected = std::string("tessera_host ") + TESSERA_VERSION_STRING + " (library " +
                                 tessera::versionString() + ")\n";
    EXPECT_EQ(version.output, expected);
    EXPECT_EQ(std::string(tessera::versionString()),
              std::to_string(TESSERA_VERSION_MAJOR) + "." + std::to_string(TESSERA_VERSION_MINOR) + "." +
                  std::to_string(TESSERA_VERSION_PATCH));
}

TEST(HostProgram, DashReadsTheScriptFromStandardInput) {
    std::string path = writeScript("host_stdin.lua", "print(arg[0], TypeManager.findType(504).m_strName, ...)\n");
    Outcome o = runHost("- one two < '" + path + "'");
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_EQ(o.output, "-\tCAccountInfo\tone\ttwo\n");
    // After "--" a name starting with '-' is a script, not an option.
    Outcome dashed = runHost("-- -no-such-script");
    EXPECT_EQ(dashed.exitCode, 3) << dashed.output;
}

// By default a script cannot reach the debug library nor load bytecode;
// each of these used to crash or hang the host, or could corrupt its memory.
TEST(HostProgram, ScriptsLoadTextOnlyAndHaveNoDebugLibraryUnlessTrusted) {
    struct {
        const char* name;
        const char* code;
        const char* message;
    } refused[] = {
        {"host_gc.lua", "debug.getmetatable(TypeManager.create(504)).__gc({})\n", "global 'debug'"},
        {"host_gc_io.lua", "debug.getmetatable(TypeManager.create(504)).__gc(io.stdout)\n", "global 'debug'"},
        {"host_require_debug.lua", "require('debug')\n", "module 'debug' not found"},
        {"host_load_binary.lua", "assert(load(string.dump(function() return 1 end)))\n", "attempt to load a binary chunk"},
        {"host_load_mode.lua", "assert(load(string.dump(function() return 1 end), 'x', 'b'))\n",
         "attempt to load a binary chunk"},
        {"host_loadlib.lua", "package.loadlib('libc.so.6', 'abort')()\n", "field 'loadlib'"},
        // Only the preload and the text-only Lua searcher, under either name.
        {"host_searchers.lua", "assert(#package.searchers == 2 and (package.loaders or package.searchers) == "
                               "package.searchers) error('two searchers')\n", "two searchers"},
    };
    for (const auto& c : refused) {
        Outcome o = runHost("'" + writeScript(c.name, c.code) + "'");
        EXPECT_EQ(o.exitCode, 1) << c.name << "\n" << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << c.name << "\n" << o.output;
    }

    // A precompiled script file, and one reached through loadfile, dofile and require.
    const std::string dir = ::testing::TempDir();
    std::ofstream(dir + "host_chunk.luac", std::ios::binary)
        << [] {
               lua_State* L = luaL_newstate();
               luaL_loadstring(L, "print('bytecode ran') return 7");
               std::string bytes;
               lua_dump(L, [](lua_State*, const void* p, size_t n, void* ud) {
                   static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
                   return 0;
               }, &bytes);
               lua_close(L);
               return bytes;
           }();
    std::ofstream(dir + "host_textmod.lua") << "return 'text module'\n";
    std::ofstream(dir + "host_binmod.lua", std::ios::binary) << std::ifstream(dir + "host_chunk.luac").rdbuf();
    Outcome direct = runHost("'" + dir + "host_chunk.luac'");
    EXPECT_EQ(direct.exitCode, 1) << direct.output;
    EXPECT_NE(direct.output.find("attempt to load a binary chunk"), std::string::npos) << direct.output;
    EXPECT_EQ(direct.output.find("bytecode ran"), std::string::npos) << direct.output;

    const std::string loaders = writeScript("host_loaders.lua",
        "package.path = arg[1] .. '?.lua'\n"
        "print(require('host_textmod'), dofile(arg[1] .. 'host_textmod.lua'))\n"
        "print(select(2, loadfile(arg[1] .. 'host_chunk.luac')) ~= nil, pcall(dofile, arg[1] .. 'host_chunk.luac'))\n"
        "print(pcall(require, 'host_binmod'))\n"
        // The environment argument: given, given as nil (_ENV is then nil), or none.
        "print(load('return x', 'c', 'b', {x = 5})(), (pcall(load('return print', 'c', 't', nil))), load('return 1')())\n"
        "print(loadfile(arg[1] .. 'host_textmod.lua', 'b', {})(), loadfile(nil, 't') ~= nil)\n");
    Outcome sandboxed = runHost("'" + loaders + "' '" + dir + "' < /dev/null");
    EXPECT_EQ(sandboxed.exitCode, 0) << sandboxed.output;
    EXPECT_NE(sandboxed.output.find("text module\ttext module\ntrue\tfalse\t"), std::string::npos) << sandboxed.output;
    EXPECT_NE(sandboxed.output.find("false\terror loading module 'host_binmod'"), std::string::npos) << sandboxed.output;
    EXPECT_NE(sandboxed.output.find("\n5\tfalse\t1\ntext module\ttrue\n"), std::string::npos) << sandboxed.output;
    EXPECT_EQ(sandboxed.output.find("bytecode ran"), std::string::npos) << sandboxed.output;

    // Trusted: every standard library, bytecode included.
    Outcome trusted = runHost("--trusted '" + dir + "host_chunk.luac'");
    EXPECT_EQ(trusted.exitCode, 0) << trusted.output;
    EXPECT_EQ(trusted.output, "bytecode ran\n");
    Outcome trustedDebug = runHost("--trusted '" + writeScript("host_debug.lua", "print(type(debug.getinfo), "
                                                               "type(package.loadlib))\n") + "'");
    EXPECT_EQ(trustedDebug.exitCode, 0) << trustedDebug.output;
    EXPECT_EQ(trustedDebug.output, "function\tfunction\n");
}

}  // namespace
