#include "record_fill.h"

#include <stdexcept>

namespace qbservice {

namespace {

std::string strip(std::string text) {
    const std::string prefix = "qbservice::";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix)) text.erase(at, prefix.size());
    std::string out;
    for (char c : text) {
        if (c != ' ') out += c;
    }
    return out;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// "std::vector<X>" -> "X"
std::string inner(const std::string& text, const std::string& prefix) {
    return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

bool isRegisteredClass(const std::string& name) { return TypeManager::instance()->findType(name) != nullptr; }

std::string ptrClass(const std::string& type) {
    if (type.size() > 3 && type.compare(type.size() - 3, 3, "Ptr") == 0 && type != "IDataPtr") {
        return type.substr(0, type.size() - 3);
    }
    return std::string();
}

int structIdOf(const std::string& className) {
    const StructDes* desc = TypeManager::instance()->findType(className);
    if (desc == nullptr) throw std::runtime_error("class " + className + " is not registered");
    return desc->m_nStructId;
}

// A nested record's document: filled while depth remains, else a default
// record (its type element alone), which still differs from null and empty,
// or the empty document when options ask for it.
bson::bo nestedDocument(int structId, int depth, const FillOptions& options) {
    if (depth > 0) {
        FillOptions below = options;
        below.depth = depth - 1;
        return filledDocument(structId, below);
    }
    bson::bob doc;
    if (!options.emptyBelowDepth) doc.append(TYPE_ELEMENT, structId);
    return doc.obj();
}

void appendMapKey(bson::BSONArrayBuilder& array, const std::string& keyType, int position, int which) {
    if (keyType == "std::string") {
        array.append("k" + std::to_string(position) + (which ? "b" : "a"));
    } else {
        array.append(position + 1 + which);  // int or an enumeration
    }
}

void appendMapValue(bson::BSONArrayBuilder& array, const std::string& valueType, int ownStructId, int position,
                    int which, int depth, const FillOptions& options) {
    if (valueType == "double") {
        array.append(which ? 2.5 : 1.5);
    } else if (valueType == "std::string") {
        array.append(which ? "y" : "x");
    } else if (valueType == "int") {
        array.append(position * 10 + which);
    } else if (valueType == "bool") {
        array.appendBool(which == 0);
    } else if (valueType == "IDataPtr") {
        array.append(nestedDocument(ownStructId, depth, options));
    } else if (valueType == "std::vector<std::string>") {
        bson::BSONArrayBuilder items(array.subarrayStart());
        items.append("p" + std::to_string(which));
        items.append("q");
        items.done();
    } else if (!ptrClass(valueType).empty()) {
        array.append(nestedDocument(structIdOf(ptrClass(valueType)), depth, options));
    } else {
        throw std::runtime_error("no filler for map values of " + valueType);
    }
}

std::vector<std::string> splitMapArgs(const std::string& args) {
    int level = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == '<') ++level;
        if (args[i] == '>') --level;
        if (args[i] == ',' && level == 0) return {args.substr(0, i), args.substr(i + 1)};
    }
    throw std::runtime_error("bad map type " + args);
}

}  // namespace

FieldInfo fieldInfo(const FieldDes& field) {
    const std::string type = strip(field.m_strTypeName);
    FieldInfo info{FieldShape::Bool, "", "", ""};
    switch (field.m_eType) {
    case DT_BOOL: info.shape = FieldShape::Bool; return info;
    case DT_INT: info.shape = FieldShape::Int; return info;
    case DT_INT64: info.shape = FieldShape::Int64; return info;
    case DT_DOUBLE: info.shape = FieldShape::Double; return info;
    case DT_STRING: info.shape = FieldShape::String; return info;
    case DT_ENUM: info.shape = FieldShape::Enum; return info;
    case DT_VECTOR_BOOL: info.shape = FieldShape::VectorBool; return info;
    case DT_VECTOR_INT: info.shape = FieldShape::VectorInt; return info;
    case DT_VECTOR_DOUBLE: info.shape = FieldShape::VectorDouble; return info;
    case DT_VECTOR_STRING: info.shape = FieldShape::VectorString; return info;
    case DT_VECTOR_OBJECT: {
        const std::string item = inner(type, "std::vector<");
        if (item == "IDataPtr") {
            info.shape = FieldShape::VectorAny;
        } else if (!ptrClass(item).empty()) {
            info.shape = FieldShape::VectorRecordPtr;
            info.className = ptrClass(item);
        } else {
            info.shape = FieldShape::VectorRecord;
            info.className = item;
        }
        return info;
    }
    case DT_OBJECT:
        if (type == "bson::bo") {
            info.shape = FieldShape::Bson;
        } else if (startsWith(type, "std::map<")) {
            std::vector<std::string> args = splitMapArgs(inner(type, "std::map<"));
            info.shape = FieldShape::Map;
            info.keyType = args[0];
            info.valueType = args[1];
        } else if (!ptrClass(type).empty()) {
            info.shape = FieldShape::RecordPtr;
            info.className = ptrClass(type);
        } else if (isRegisteredClass(type)) {
            info.shape = FieldShape::Record;
            info.className = type;
        } else {
            break;
        }
        return info;
    default:
        break;
    }
    throw std::runtime_error("field " + field.m_strName + " has a type the filler does not know: " +
                             field.m_strTypeName);
}

bool appendFilledField(bson::BSONObjBuilder& doc, const IData& record, const FieldDes& field, int position,
                       const FillOptions& options) {
    if ((options.types & typeBit(field.m_eType)) == 0) return false;
    const int structId = record.getStructDes().m_nStructId;
    const int depth = options.depth;
    const std::string& name = field.m_strName;
    const FieldInfo info = fieldInfo(field);
    switch (info.shape) {
    case FieldShape::Bool:
        doc.appendBool(name, !record.getBool(field.m_nFieldId));
        break;
    case FieldShape::Int:
    case FieldShape::Enum: {
        int value = options.intBase + position;
        if (options.avoidCurrent && value == record.getInt(field.m_nFieldId)) value += 1000;
        doc.append(name, value);
        break;
    }
    case FieldShape::Int64: {
        long long value = options.int64Base + position;
        if (options.avoidCurrent && value == record.getInt64(field.m_nFieldId)) value += 1000;
        doc.append(name, value);
        break;
    }
    case FieldShape::Double: {
        double value = position + options.doubleOffset;
        if (options.avoidCurrent && value == record.getDouble(field.m_nFieldId)) value += 1000;
        doc.append(name, value);
        break;
    }
    case FieldShape::String:
        doc.append(name, options.textPrefix + std::to_string(position) + options.textSuffix);
        break;
    case FieldShape::Bson: {
        bson::bob raw;
        raw.append("k", position);
        raw.append("s", "raw");
        doc.append(name, raw.obj());
        break;
    }
    case FieldShape::RecordPtr:
    case FieldShape::Record:
        doc.append(name, nestedDocument(structIdOf(info.className), depth, options));
        break;
    case FieldShape::VectorBool: {
        bson::BSONArrayBuilder items(doc.subarrayStart(name));
        items.appendBool(true);
        items.appendBool(false);
        items.appendBool(true);
        items.done();
        break;
    }
    case FieldShape::VectorInt: {
        bson::BSONArrayBuilder items(doc.subarrayStart(name));
        items.append(position);
        items.append(-1);
        items.append(2147483647);
        items.done();
        break;
    }
    case FieldShape::VectorDouble: {
        bson::BSONArrayBuilder items(doc.subarrayStart(name));
        items.append(position + 0.5);
        items.append(-2.25);
        items.done();
        break;
    }
    case FieldShape::VectorString: {
        bson::BSONArrayBuilder items(doc.subarrayStart(name));
        items.append("a" + std::to_string(position));
        items.append("");
        items.append("\xB2\xE2");
        items.done();
        break;
    }
    case FieldShape::VectorAny:
    case FieldShape::VectorRecordPtr:
    case FieldShape::VectorRecord: {
        const int itemId = info.shape == FieldShape::VectorAny ? structId : structIdOf(info.className);
        bson::BSONArrayBuilder items(doc.subarrayStart(name));
        items.append(nestedDocument(itemId, depth, options));
        items.append(nestedDocument(itemId, 0, options));
        if (options.nullItems) items.append(bson::bo());
        items.done();
        break;
    }
    case FieldShape::Map: {
        bson::BSONArrayBuilder items(doc.subarrayStart(name));
        for (int which = 0; which < 2; ++which) {
            appendMapKey(items, strip(info.keyType), position, which);
            appendMapValue(items, strip(info.valueType), structId, position, which, which == 0 ? depth : 0, options);
        }
        items.done();
        break;
    }
    }
    return true;
}

bson::bo filledDocument(int structId, const FillOptions& options) {
    IDataPtr defaults = TypeManager::instance()->create(structId);
    bson::bob doc;
    doc.append(TYPE_ELEMENT, structId);
    const FieldOrder& fields = defaults->getStructDes().m_vFields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        appendFilledField(doc, *defaults, fields[i], static_cast<int>(i), options);
    }
    return doc.obj();
}

IDataPtr filledRecord(int structId, const FillOptions& options) {
    IDataPtr record = TypeManager::instance()->create(structId);
    record->bsonValueFromObj(filledDocument(structId, options));
    return record;
}

void fillRecord(IData& record, const FillOptions& options) {
    const FieldOrder& fields = record.getStructDes().m_vFields;
    bson::bob doc;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        appendFilledField(doc, record, fields[i], static_cast<int>(i), options);
    }
    record.bsonValueFromObj(doc.obj());
}

std::vector<int> registeredStructIds() { return TypeManager::instance()->structIds(); }

}  // namespace qbservice
