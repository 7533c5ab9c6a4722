#include "record_dump.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "main_module.h"
#include "record_fill.h"
#include "test_module.h"

namespace qbservice {

namespace {

struct Table {
    const RecordBuilder* builders;
    std::size_t count;
};

std::vector<Table> tables() {
    regist_Structs();
    regist_TestStructs();
    std::vector<Table> out(2);
    out[0].builders = regist_StructsTable(&out[0].count);
    out[1].builders = regist_TestStructsTable(&out[1].count);
    return out;
}

std::string text(const std::string& bytes) {
    return "\"" + escapeBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) + "\"";
}

std::string hex(const bson::bo& document) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(document.objdata());
    for (int i = 0; i < document.objsize(); ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string number(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

void dumpField(std::ostringstream& out, const FieldDes& f) {
    out << "  field " << f.m_nFieldId << " " << f.m_strName << "\n";
    out << "    type " << static_cast<int>(f.m_eType) << " " << text(f.m_strTypeName) << "\n";
    out << "    desc " << text(f.m_strDesc) << "\n";
    out << "    number " << number(f.m_dNumber) << " flags " << f.m_nFlags << " pointee " << f.m_nPointeeId
        << " offset " << f.m_nOffset << " last " << f.m_bLast << " secret " << f.m_bSecret << "\n";
    out << "    brokers " << text(f.m_strBrokers) << "\n";
    out << "    intbool {";
    for (const auto& entry : f.m_mapIntBool) out << " " << entry.first << ":" << entry.second;
    out << " }\n    hooks {";
    for (const auto& hook : f.m_mapHooks) {
        out << " " << hook.first << "=[";
        for (const auto& path : hook.second) {
            out << "(";
            for (std::size_t i = 0; i < path.size(); ++i) out << (i ? "," : "") << path[i];
            out << ")";
        }
        out << "]";
    }
    out << " }\n";
}

void dumpRecord(std::ostringstream& out, int structId) {
    const StructDes* desc = TypeManager::instance()->findType(structId);
    out << "record " << desc->m_nStructId << " " << desc->m_strName << " parent " << desc->m_nParentId << " fields "
        << desc->m_mapFields.size() << "\n";
    for (const auto& entry : desc->m_mapFields) dumpField(out, entry.second);
    IDataPtr defaults = TypeManager::instance()->create(structId);
    IDataPtr filled = filledRecord(structId);
    out << "  default named " << hex(defaults->toBsonWithBson()) << "\n";
    out << "  default compact " << hex(toCompactBson(*defaults)) << "\n";
    out << "  default compact all " << hex(toCompactBson(*defaults, true)) << "\n";
    out << "  filled named " << hex(filled->toBsonWithBson()) << "\n";
    out << "  filled compact " << hex(toCompactBson(*filled)) << "\n";
}

}  // namespace

std::vector<std::string> dumpGroups() {
    std::vector<std::string> groups;
    for (const Table& table : tables()) {
        for (std::size_t i = 0; i < table.count; ++i) {
            const std::string group = table.builders[i].group;
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
        }
    }
    return groups;
}

std::string groupDump(const std::string& group) {
    std::vector<int> ids;
    for (const Table& table : tables()) {
        for (std::size_t i = 0; i < table.count; ++i) {
            if (group == table.builders[i].group) ids.push_back(table.builders[i].structId);
        }
    }
    std::sort(ids.begin(), ids.end());
    std::ostringstream out;
    for (int id : ids) dumpRecord(out, id);
    return out.str();
}

}  // namespace qbservice
