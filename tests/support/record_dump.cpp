/*
 * Renders the record types of a set of modules as text: their field descriptors, the documents of
 * a default and a filled record in hex, and the member offsets of the current build. dumpGroups
 * lists the groups, and groupDump writes one of them, sorted by struct id; both register the
 * modules first, through tables. The offsets follow a marker line naming the build's layout, where
 * splitDump cuts the text, so the part that varies with compiler and library can be handled apart
 * from the rest.
 */
#include "record_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "main_module.h"
#include "record_fill.h"
#include "test_module.h"

namespace qbservice {

namespace {

// Points into a module's registration table without owning it.
struct Table {
    const RecordBuilder* builders;
    std::size_t count;
};

std::vector<Table> tables(const std::vector<DumpModule>& modules) {
    std::vector<Table> out(modules.size());
    for (std::size_t i = 0; i < modules.size(); ++i) {
        // Registration has to come before the dump functions look up descriptors and create
        // records. It is called again for each dump or group listing.
        modules[i].regist();
        out[i].builders = modules[i].table(&out[i].count);
    }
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
    // 17 significant digits are enough to tell any two doubles apart: 0.1 prints as
    // 0.10000000000000001. The longest result is about 24 characters, well within the buffer.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

void dumpField(std::ostringstream& out, const FieldDes& f) {
    out << "  field " << f.m_nFieldId << " " << f.m_strName << "\n";
    out << "    type " << static_cast<int>(f.m_eType) << " " << text(f.m_strTypeName) << "\n";
    out << "    desc " << text(f.m_strDesc) << "\n";
    out << "    number " << number(f.m_dNumber) << " flags " << f.m_nFlags << " pointee " << f.m_nPointeeId
        << " last " << f.m_bLast << " secret " << f.m_bSecret << "\n";
    out << "    brokers " << text(f.m_strBrokers) << "\n";
    out << "    intbool {";
    for (const auto& entry : f.m_mapIntBool) out << " " << entry.first << ":" << entry.second;
    out << " }\n    hooks {";
    // A hook with key 3 and the paths 1,2 and 4 prints as " 3=[(1,2)(4)]".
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
    // The result is used without a null test, so the struct id must be registered already.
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

// A record's member offsets, in field order, on one line.
void dumpOffsets(std::ostringstream& out, int structId) {
    // Offsets depend on the sizes of library types and on the compiler, so they are kept out of
    // dumpRecord and written after the layout line.
    const StructDes* desc = TypeManager::instance()->findType(structId);
    out << "  record " << desc->m_nStructId << " " << desc->m_strName << " offsets";
    for (const FieldDes& f : desc->m_vFields) out << " " << f.m_nOffset;
    out << "\n";
}

}  // namespace

std::vector<DumpModule> coreDumpModules() {
    return {{&regist_Structs, &regist_StructsTable}, {&regist_TestStructs, &regist_TestStructsTable}};
}

std::vector<std::string> dumpGroups(const std::vector<DumpModule>& modules) {
    std::vector<std::string> groups;
    for (const Table& table : tables(modules)) {
        for (std::size_t i = 0; i < table.count; ++i) {
            const std::string group = table.builders[i].group;
            // Groups keep the order in which the tables first name them, and one spread over
            // several modules is listed once.
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
        }
    }
    return groups;
}

std::string groupDump(const std::string& group, const std::vector<DumpModule>& modules) {
    std::vector<int> ids;
    for (const Table& table : tables(modules)) {
        for (std::size_t i = 0; i < table.count; ++i) {
            if (group == table.builders[i].group) ids.push_back(table.builders[i].structId);
        }
    }
    // Sorting makes the dump independent of the order of the modules and of their tables.
    std::sort(ids.begin(), ids.end());
    std::ostringstream out;
    // An unknown group gives an empty dump, without even a layout line.
    if (ids.empty()) return out.str();
    for (int id : ids) dumpRecord(out, id);
    out << LAYOUT_LINE << layoutKey() << "\n";
    for (int id : ids) dumpOffsets(out, id);
    return out.str();
}

// Shared by groupDump and splitDump so that writer and reader agree; the trailing space is part of
// the marker.
const char* const LAYOUT_LINE = "layout ";

std::string layoutKey() {
    std::ostringstream key;
#if defined(_LIBCPP_VERSION)
    key << "libc++";
#elif defined(__GLIBCXX__)
    key << "libstdc++";
#else
    key << "stdlib?";
#endif
    key << " string " << sizeof(std::string) << " pointer " << sizeof(void*);
#if defined(__clang__)
    // Clang defines __GNUC__ as well, so it has to be tested before gcc.
    key << " clang " << __clang_major__;
#elif defined(__GNUC__)
    key << " gcc " << __GNUC__;
#else
    key << " compiler?";
#endif
    return key.str();
}

DumpParts splitDump(const std::string& dump) {
    DumpParts parts;
    // The marker counts only at the start of the dump or right after a newline, so the same word
    // inside a line does not split it.
    std::size_t at = dump.compare(0, std::strlen(LAYOUT_LINE), LAYOUT_LINE) == 0 ? 0 : dump.find(std::string("\n") + LAYOUT_LINE);
    if (at == std::string::npos) {
        parts.format = dump;
        return parts;
    }
    if (at > 0) ++at;  // keep the format part's last newline
    parts.format = dump.substr(0, at);
    // For "a\nlayout K\nB\n" the newline is found at 1 and at becomes 2: the format is "a\n", the
    // key runs from 9 to 10 and is "K", and the layout is "B\n". If no newline follows the key, it
    // takes the rest and the layout is empty.
    const std::size_t keyStart = at + std::strlen(LAYOUT_LINE);
    const std::size_t keyEnd = dump.find('\n', keyStart);
    parts.layoutKey = dump.substr(keyStart, keyEnd == std::string::npos ? std::string::npos : keyEnd - keyStart);
    parts.layout = keyEnd == std::string::npos ? std::string() : dump.substr(keyEnd + 1);
    return parts;
}

}  // namespace qbservice
