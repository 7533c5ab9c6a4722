-- Walks every property of every scripted class: it reads its default, accepts
-- a value of its kind and reads it back, and the record runtime's generic field
-- access by id sees the same value (so the property is bound to its own member).
--
--   local failures, checked = dofile("property_sweep.lua")(sweep)
--
-- sweep is the generated table of the scripted classes (gen_bindings.py
-- --sweep). Returns the list of failures (texts) and the number of properties
-- checked.

-- Script constructors of the container types that properties hold.
local function containerConstructor(text)
    local fixed = {
        ["std::vector< std::string >"] = "StringVec",
        ["std::vector< int >"] = "IntVec",
        ["std::vector< IDataPtr >"] = "IDataVec",
        ["std::map< std::string, int >"] = "StringIntMap",
        ["std::map< std::string, double >"] = "StringDoubleMap",
        ["std::map< std::string, bool >"] = "StringBoolMap",
        ["std::map< std::string, CAssetsRCSingleStatusPtr >"] = "StringAssetsRCSingleStatusMap",
        ["std::map< std::string, CFlowControlConfigDataPtr >"] = "StringFlowControlConfigDataMap",
        ["bson::bo"] = "BSONObj",
    }
    if fixed[text] then return fixed[text] end
    local ptrItem = text:match("^std::vector< (%w+)Ptr >$")
    if ptrItem then return ptrItem .. "Vec" end
    local item = text:match("^std::vector< (%w+) >$")
    if item then return item .. "ObjVec" end
    return nil
end

-- Adds one item to a container object of the given type; returns what
-- size() must then be, or nil for a BSON object.
local function addItem(object, text)
    if text == "bson::bo" then return nil end
    if text == "std::vector< std::string >" then
        object:push_back("item")
    elseif text == "std::vector< int >" then
        object:push_back(7)
    elseif text == "std::vector< IDataPtr >" then
        object:push_back(CStockInfo())
    elseif text:match("^std::map< std::string, int >$") then
        object:set("k", 7)
    elseif text:match("^std::map< std::string, double >$") then
        object:set("k", 0.5)
    elseif text:match("^std::map< std::string, bool >$") then
        object:set("k", true)
    elseif text:match("^std::map< std::string, (%w+)Ptr >$") then
        object:set("k", _G[text:match("^std::map< std::string, (%w+)Ptr >$")]())
    else
        local item = text:match("^std::vector< (%w+)Ptr >$") or text:match("^std::vector< (%w+) >$")
        object:push_back(_G[item]())
    end
    return 1
end

return function(sweep)
    local failures, checked = {}, 0
    local function fail(cls, name, what, ...)
        failures[#failures + 1] = string.format("%s.%s: " .. what, cls, name, ...)
    end
    local function same(a, b)
        return a == b or (a ~= a and b ~= b)
    end

    for _, class in ipairs(sweep) do
        local cls = class.cls
        local record = _G[cls]()
        for _, field in ipairs(class.fields) do
            local name, fid, category, text = field[1], field[2], field[3], field[4]
            local ok, err = pcall(function()
                local before = record[name]
                if category == "value" or category == "int" or category == "enum" or category == "int64" then
                    local generic = ({
                        ["std::string"] = record.getString, ["double"] = record.getDouble,
                        ["bool"] = record.getBool,
                    })[text] or (category == "int64" and record.getInt64) or record.getInt
                    if not same(before, generic(record, fid)) then
                        fail(cls, name, "default %s, the runtime reads %s", tostring(before),
                             tostring(generic(record, fid)))
                    end
                    local value = ({
                        ["std::string"] = "\207\181x\0y", ["double"] = 1234.5,
                    })[text]
                    if text == "bool" then value = not before end
                    if category == "int" then value = -123456 end
                    if category == "enum" then value = -1 end
                    if category == "int64" then value = 2 ^ 53 end
                    record[name] = value
                    if record[name] ~= value or generic(record, fid) ~= value then
                        fail(cls, name, "wrote %s, read %s, runtime %s", tostring(value), tostring(record[name]),
                             tostring(generic(record, fid)))
                    end
                    if category == "int64" then
                        record[name] = 2 ^ 70
                        if record[name] ~= 2 ^ 63 then fail(cls, name, "2^70 did not saturate") end
                        record[name] = -2 ^ 70
                        if record[name] ~= -2 ^ 63 then fail(cls, name, "-2^70 did not saturate") end
                    end
                elseif category == "ptr" then
                    if before ~= nil then fail(cls, name, "a new record's pointer is not nil") end
                    local target = _G[text:match("^(%w+)Ptr$")]()
                    record[name] = target
                    local read = record[name]
                    if read == nil or read:getStructDes().m_strName ~= text:match("^(%w+)Ptr$") then
                        fail(cls, name, "does not read back the record assigned")
                    end
                    if pcall(function() record[name] = nil end) or record[name] == nil then
                        fail(cls, name, "nil was accepted")
                    end
                elseif category == "record" then
                    if before == nil or before:getStructDes().m_strName ~= text then
                        fail(cls, name, "does not read as a %s", text)
                    end
                    record[name] = _G[text]()
                elseif category == "container" then
                    local constructor = containerConstructor(text)
                    if not constructor or not _G[constructor] then
                        fail(cls, name, "no script class for %s", text)
                        return
                    end
                    if text == "bson::bo" then
                        if not before:isEmpty() then fail(cls, name, "a new record's document is not empty") end
                        record[name] = BSONObj.fromJson('{"a": 1}')
                        if record[name]:isEmpty() then fail(cls, name, "the document assigned is not kept") end
                    else
                        if before:size() ~= 0 then fail(cls, name, "a new record's container is not empty") end
                        local expected = addItem(before, text)
                        if record[name]:size() ~= expected then
                            fail(cls, name, "an item added through the property is not in the record")
                        end
                        record[name] = _G[constructor]()
                        if record[name]:size() ~= 0 then fail(cls, name, "assigning an empty container kept items") end
                    end
                else
                    fail(cls, name, "unknown category %s", category)
                end
            end)
            if not ok then fail(cls, name, "raised %s", tostring(err)) end
            checked = checked + 1
        end
    end
    return failures, checked
end
