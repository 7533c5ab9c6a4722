-- A tour of what a script finds bound, in the order of docs/SCRIPTING.md.
-- Every step checks what it shows, so the script fails (and the test that
-- runs it) when the bindings stop behaving as the page says.
--
--   tessera_host examples/scripting.lua

-- check(value, expected, what): stops the script when they differ.
local function check(value, expected, what)
    if value ~= expected then
        error(string.format("%s: got %s, expected %s", what, tostring(value), tostring(expected)), 2)
    end
end

-- The Lua error a call raises; fails when it raises none.
local function errorOf(f)
    local ok, message = pcall(f)
    if ok then error("no Lua error raised", 2) end
    return tostring(message)
end

-- 1. Globals: struct ids (QY_<Class>), field ids (<Class>_<member>), the
--    platform constants of the service common module.
check(QY_CAccountInfo, 504, "QY_CAccountInfo")
check(CAccountInfo_m_strAccountID, 50407, "CAccountInfo_m_strAccountID")
check(CAccountInfo_NULL, nil, "CAccountInfo_NULL")
check(QBSERVICE_CMD_STOCK_TRADE, "stock_trade", "QBSERVICE_CMD_STOCK_TRADE")
print("globals: QY_CAccountInfo = " .. QY_CAccountInfo .. ", CAccountInfo_m_strAccountID = "
      .. CAccountInfo_m_strAccountID)

-- 2. Descriptors: TypeManager.findType by struct id or class name.
local desc = TypeManager.findType(QY_CAccountInfo)
check(desc.m_strName, "CAccountInfo", "findType(id).m_strName")
check(TypeManager.findType("CAccountInfo").m_nStructId, 504, "findType(name).m_nStructId")
check(TypeManager.findType(999999), nil, "findType of an unknown id")
local ids = desc:fieldIds()
check(ids:at(0), 50401, "the first field id")
print(string.format("descriptor: %s, %d fields, ids %d..%d", desc.m_strName, ids:size(), ids:at(0),
                    ids:at(ids:size() - 1)))

-- 3. A record made with its class, filled through its properties, written in
--    both encodings and read back.
local account = CAccountInfo()
check(account.m_strApiType, "CTP", "a default member")
account.m_nBrokerType = 2
account.m_nPlatformID = 11
account.m_strAccountID = "88001234"
account.m_strPassword = "example-secret"
local named = TypeManager.toBson(account)            -- member names
local compact = TypeManager.toCompactBson(account)   -- ordinals, defaults left out
local everything = TypeManager.toCompactBson(account, true)
check(compact:objsize() < everything:objsize(), true, "the compact encoding leaves defaults out")
for _, document in ipairs({ named, compact, everything }) do
    local back = TypeManager.parse(document)
    check(back:getStructDes().m_strName, "CAccountInfo", "the class read back")
    check(back.m_strAccountID, "88001234", "a property read back")
    check(back:getString(CAccountInfo_m_strPassword), "example-secret", "a field read back by id")
end
check(TypeManager.parse(BSONObj()), nil, "parse of the empty document")
print(string.format("encodings: %d bytes by member name, %d compact, %d compact with every field",
                    named:objsize(), compact:objsize(), everything:objsize()))
-- toString masks credentials; getKey joins the key members.
check(account:toString():find("example-secret", 1, true), nil, "toString masks the password")
print("key: " .. account:getKey())

-- 4. Extended JSON in and out.
local document = BSONObj.fromJson('{"_t": 504, "m_strAccountID": "7", "m_nPlatformID": 11}')
local parsed = TypeManager.parse(document)
check(parsed.m_nPlatformID, 11, "a record from JSON")
local canonical = TypeManager.toCompactBson(parsed):toJson()
check(canonical, '{ "_t" : { "$numberInt" : "504" }, "1" : { "$numberInt" : "11" }, "6" : "7" }', "canonical JSON")
check(TypeManager.toCompactBson(parsed):toJson(true), '{ "_t" : 504, "1" : 11, "6" : "7" }', "relaxed JSON")
check(BSONObj.fromJson(canonical):objsize(), TypeManager.toCompactBson(parsed):objsize(), "JSON read back")
print("JSON: " .. canonical)

-- 5. Field access by id works on every record, scripted class or not.
local fresh = TypeManager.create(QY_CAccountInfo)
check(fresh:getInt(CAccountInfo_m_iStatus), 1, "getInt by field id")
check(fresh:getVString(CAccountInfo_m_addresses):size(), 0, "getVString by field id")
local response = TypeManager.create(511)  -- QueryFundResp: no script class, so an IData object
check(response:getStructDes().m_strName, "QueryFundResp", "an unscripted record")
check(response:getBool(51101), false, "an unscripted record's field by id")

-- 6. Containers: vectors (0-based at), string maps, record vectors.
local names = StringVec()
names:push_back("a")
names:push_back("b")
check(names:size(), 2, "StringVec:size")
check(names:at(1), "b", "StringVec:at")
local limits = StringIntMap()
limits:set("IF", 10)
limits:set("IC", 5)
check(limits:get("IF"), 10, "StringIntMap:get")
check(limits:has("IH"), false, "StringIntMap:has")
check(limits:keys():at(0), "IC", "StringIntMap:keys in ascending order")

local command = COrderCommand()
local param = CCodeOrderParam()
param.m_account = account              -- a record pointer: shared with account
param.m_stock.m_strCode = "IF2609"     -- a record held by value: changed in place
param.m_nNum = 3
command.m_stockParams:push_back(param) -- an ObjVec holds copies
param.m_nNum = 4
check(command.m_stockParams:at(0).m_nNum, 3, "push_back copied the parameter")
command.m_stockParams:at(0).m_nNum = 5 -- at() refers to the element itself
check(command.m_stockParams:at(0).m_nNum, 5, "at() refers into the vector")
check(command.m_stockParams:at(0).m_account.m_strAccountID, "88001234", "the shared account")
account.m_strAccountID = "88005678"
check(param.m_account.m_strAccountID, "88005678", "a pointer property shares the record")
check(CCodeOrderParam().m_account, nil, "a null record pointer reads nil")
check(CCodeOrderParam().m_nNum, 2^63, "a long long default read through a double")
print(string.format("order command: %d parameter(s), %s volume %d", command.m_stockParams:size(),
                    command.m_stockParams:at(0).m_stock.m_strCode, command.m_stockParams:at(0).m_nNum))

-- 7. The other modules' classes on the same state.
local instrument = CMobileInstrument()
instrument.InstrumentID = "IF2609"
instrument.VolumeMultiple = 300
check(TypeManager.parse(TypeManager.toCompactBson(instrument)).VolumeMultiple, 300, "a mobile record")
local order = CSingleOrder()
order.m_nOrderQty = 1000
check(TypeManager.parse(TypeManager.toBson(order)):getInt(CSingleOrder_m_nOrderQty), 1000, "an algo record")
print("modules: QY_CMobileInstrument = " .. QY_CMobileInstrument .. ", QY_CSingleOrder = " .. QY_CSingleOrder)

-- 8. What raises a Lua error: every library exception, with its message.
local errors = {
    { function() return fresh:getInt(CAccountInfo_m_strAccountID) end, "is a std::string" },
    { function() return fresh:getInt(50401.5) end, "field id 50401.5 is not an int" },
    { function() account.m_nPlatformID = 1.5 end, "value 1.5 is not an int" },
    { function() return TypeManager.create(999999) end, "unknown struct id 999999" },
    { function() return names:at(2) end, "invalid vector<T> subscript" },
    { function() return limits:get("IH") end, 'no entry "IH" in the map' },
    { function() return BSONObj.fromJson("{") end, "BSONObj.fromJson: " },
    { function() param.m_account = nil end, "No matching overload found" },
}
for _, case in ipairs(errors) do
    local message = errorOf(case[1])
    if not message:find(case[2], 1, true) then
        error(string.format("expected an error with %q, got %q", case[2], message))
    end
end
print(string.format("errors: %d kinds of Lua error caught", #errors))
