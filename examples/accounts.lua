-- An account record's way through the library, as a host script sees it:
-- built from a JSON document, written in both encodings, read back from each,
-- then its key, its text form and a few fields read by field id.
--
--   build/host/tessera_host examples/accounts.lua

-- CAccountInfo (struct id 504): field ids are 504 * 100 + position.
local CAccountInfo = {
    structId = 504,
    m_nBrokerType = 50401,
    m_nPlatformID = 50402,
    m_strApiType = 50403,
    m_strBrokerID = 50404,
    m_nAccountType = 50406,
    m_strAccountID = 50407,
    m_strPassword = 50408,
    m_strSubAccount = 50410,
    m_addresses = 50414,
    m_iStatus = 50415,
}

-- The document names its type in the element "_t"; fields it leaves out keep
-- their defaults (m_strApiType stays "CTP", m_iStatus stays 1).
local document = BSONObj.fromJson([[{
    "_t": 504,
    "m_nBrokerType": 2,
    "m_nPlatformID": 11,
    "m_strBrokerID": "9999",
    "m_nAccountType": 1,
    "m_strAccountID": "88001234",
    "m_strPassword": "example-secret",
    "m_strSubAccount": "SUB-01",
    "m_addresses": ["tcp://front1.example:41205", "tcp://front2.example:41205"]
}]])

local account = TypeManager.parse(document)
local desc = account:getStructDes()
print(string.format("record: %s (struct id %d, %d fields)", desc.m_strName, desc.m_nStructId, desc:fieldIds():size()))

-- Both encodings. They carry the password as the format requires, so only
-- their sizes are printed here; the record's own text form masks it.
local named = TypeManager.toBson(account)              -- member names
local compact = TypeManager.toCompactBson(account)     -- ordinals, defaults left out
print(string.format("member-name encoding: %d bytes", named:objsize()))
print(string.format("compact encoding:     %d bytes", compact:objsize()))

local fromNamed = TypeManager.parse(named)
local fromCompact = TypeManager.parse(compact)
for _, entry in ipairs({ { "member-name", fromNamed }, { "compact", fromCompact } }) do
    local name, record = entry[1], entry[2]
    local same = record:toString() == account:toString()
        and record:getString(CAccountInfo.m_strPassword) == account:getString(CAccountInfo.m_strPassword)
    print(string.format("read back from the %s encoding: %s", name, same and "same record" or "DIFFERENT"))
    if not same then error("the " .. name .. " encoding did not read back as the record it was written from") end
end

print("key:      " .. fromCompact:getKey())
print("toString: " .. fromCompact:toString())

print("fields by id:")
print("  m_nBrokerType  = " .. fromCompact:getInt(CAccountInfo.m_nBrokerType))
print("  m_nPlatformID  = " .. fromCompact:getInt(CAccountInfo.m_nPlatformID))
print("  m_strApiType   = " .. fromCompact:getString(CAccountInfo.m_strApiType))
print("  m_strAccountID = " .. fromCompact:getString(CAccountInfo.m_strAccountID))
print("  m_iStatus      = " .. fromCompact:getInt(CAccountInfo.m_iStatus))
local addresses = fromCompact:getVString(CAccountInfo.m_addresses)
for i = 0, addresses:size() - 1 do
    print(string.format("  m_addresses[%d] = %s", i, addresses:at(i)))
end

-- A record of defaults is the type element alone in the compact encoding.
print("defaults, compact: " .. TypeManager.toCompactBson(TypeManager.create(CAccountInfo.structId)):toString())

-- Library errors reach the script as Lua errors it can catch.
local ok, message = pcall(function() return fromCompact:getInt(CAccountInfo.m_strAccountID) end)
print("getInt on a text field: " .. (ok and "no error" or message))
