-- An order command built from a script, and an account detail and a position
-- read back, through the record classes that init_Structs publishes.
--
--   build/host/tessera_host examples/orders.lua

-- The account every record below refers to.
local account = CAccountInfo()
account.m_nBrokerType = 2
account.m_nPlatformID = 11
account.m_strBrokerID = "9999"
account.m_strAccountID = "88001234"

-- An order command with one code parameter per instrument. The command's
-- m_stockParams holds its parameters by value: push_back copies the
-- parameter, and `at` gives an object that refers to the command's own copy.
local command = COrderCommand()
command.m_nID = 1
command.m_strTradingDay = "20240105"
for _, code in ipairs({"IF2401", "IF2402"}) do
    local param = CCodeOrderParam()
    param.m_account = account          -- shared: a record pointer
    param.m_stock.m_strMarket = "CFFEX" -- the parameter's own instrument
    param.m_stock.m_strCode = code
    param.m_nNum = 3
    param.m_dFixPrice = 3650.2
    command.m_stockParams:push_back(param)
end
command.m_stockParams:at(1).m_dFixPrice = 3651.0
print(string.format("order command %d with %d code parameters", command.m_nID, command.m_stockParams:size()))

-- Walk the vector; a record's fields are also reachable by field id.
for i = 0, command.m_stockParams:size() - 1 do
    local param = command.m_stockParams:at(i)
    print(string.format("  %s.%s volume %d at %.1f (account %s)", param.m_stock.m_strMarket,
                        param.m_stock.m_strCode, param.m_nNum, param:getDouble(CCodeOrderParam_m_dFixPrice),
                        param.m_account.m_strAccountID))
end

-- Records arriving as BSON: the type element "_t" names the class (QY_<Class>).
local detail = TypeManager.parse(BSONObj.fromJson(string.format([[{
    "_t": %d, "m_dBalance": 1000000.0, "m_dAvailable": 875000.5, "m_accountInfo": {"_t": %d,
    "m_strAccountID": "88001234"}}]], QY_CAccountDetail, QY_CAccountInfo)))
print(string.format("account %s balance %.2f available %.2f", detail.m_accountInfo.m_strAccountID,
                    detail.m_dBalance, detail.m_dAvailable))

local position = TypeManager.parse(BSONObj.fromJson(string.format([[{
    "_t": %d, "m_strInstrumentID": "IF2401", "m_nDirection": 48, "m_nVolume": 3,
    "m_dOpenPrice": 3650.2}]], QY_CPositionDetail)))
print(string.format("position %s %s volume %d at %.1f", position.m_strInstrumentID,
                    position.m_nDirection == 48 and "long" or "short", position.m_nVolume, position.m_dOpenPrice))
-- A record pointer that was never set reads nil, like <Class>_NULL.
print("position tag set: " .. tostring(position.m_qyTag ~= CQyOrderTag_NULL))
