-- All four modules of the library from one Lua state, as the host sets it up:
-- the main module's record classes (init_Structs), the service common
-- module's platform constants (init_QBServiceCommon), the mobile terminal's
-- records (init_MobileCommon) and the algorithmic order service's records
-- (init_QYAlgoStructs). Each record is made with its class, filled through
-- its properties, written compactly and read back through TypeManager.
--
--   build/host/tessera_host examples/modules.lua

local function roundTrip(record)
    local back = TypeManager.parse(TypeManager.toCompactBson(record))
    return back:getStructDes().m_strName, back
end

-- Main module: an account, keyed by broker type, platform, broker, account
-- type, account and sub-account.
local account = CAccountInfo()
account.m_nBrokerType = 2
account.m_nPlatformID = 11
account.m_strBrokerID = "9999"
account.m_nAccountType = 1
account.m_strAccountID = "88001234"
print(string.format("main:   QY_CAccountInfo = %d, key %s", QY_CAccountInfo, account:getKey()))
print(string.format("main:   SYSTEM_USER is %d bytes (GBK)", #SYSTEM_USER))

-- Service common module: platform constants.
print("common: stock trading service command: " .. QBSERVICE_CMD_STOCK_TRADE)

-- Mobile module: a package that adds one instrument.
local instrument = CMobileInstrument()
instrument.InstrumentID = "IF2609"
instrument.ExchangeID = "CFFEX"
instrument.VolumeMultiple = 300
local package = CMobileInstrumentPackage()
package.m_addPackage:push_back(instrument)
-- A record read back reaches the script as its own class, properties and all.
local name, back = roundTrip(package)
print(string.format("mobile: %s read back, %d instrument(s) added, first %s x%d", name, back.m_addPackage:size(),
    back.m_addPackage:at(0).InstrumentID, back.m_addPackage:at(0).VolumeMultiple))

-- Algorithmic order module: an order, keyed by sender, margin flag and
-- strategy, and a report of its execution.
local order = CSingleOrder()
order.m_strSenderCompID = "S1"
order.m_strMarginTradeType = "0"
order.m_strStrategyName = "TWAP"
order.m_strSymbol = "600000"
order.m_nOrderQty = 1000
order.m_dPrice = 10.5
name, back = roundTrip(order)
print(string.format("algo:   %s read back, key %s, quantity %d at %.2f", name, back:getKey(),
    back:getInt(CSingleOrder_m_nOrderQty), back:getDouble(CSingleOrder_m_dPrice)))

local report = CSingleOrderReport()
report.m_strSenderCompID = "S1"
report.m_nCumDealQty = 400
report.m_eTaskStatus = 3
name, back = roundTrip(report)
print(string.format("algo:   %s read back, parent status %d, %d dealt",
    name, back:getInt(CSingleOrderReport_m_eTaskStatus), back:getInt(CSingleOrderReport_m_nCumDealQty)))
