// Every record group's descriptors and encoded bytes against its stored dump
// (tests/dumps/<group>.dump). A group without a stored dump fails: its dump
// is written with the command in docs/SCHEMA.md and reviewed like code. The
// member offsets, which follow the toolchain, are compared apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "framework/registration.h"
#include "module_dumps.h"

using namespace qbservice;

namespace {

bool readFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    return true;
}

// The first line where two dumps part, with the record it belongs to.
std::string firstDifference(const std::string& stored, const std::string& now) {
    std::istringstream a(stored), b(now);
    std::string lineA, lineB, record;
    for (int line = 1;; ++line) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB) return "no difference";
        if (moreB && (lineB.compare(0, 7, "record ") == 0 || lineB.compare(0, 9, "  record ") == 0)) record = lineB;
        if (moreA != moreB || lineA != lineB) {
            return "line " + std::to_string(line) + " (in " + record + ")\n  stored: " + (moreA ? lineA : "<end>") +
                   "\n  now:    " + (moreB ? lineB : "<end>");
        }
    }
}

// What to do when a stored dump differs: after a change meant to alter what
// a group registers or writes, every group's dump is written again (a record
// shows in the dumps of the groups that hold it too) and reviewed like code.
const char* const REWRITE_HINT =
    "\nif the change is meant, write every dump again and review the difference "
    "(docs/SCHEMA.md, \"Stored dumps\"):\n"
    "  build/tests/record_dump --write tests/dumps && git diff tests/dumps";

}  // namespace

// The stored dumps of every group, read once; a group without one fails.
static std::map<std::string, std::string> storedDumps() {
    std::map<std::string, std::string> dumps;
    for (const std::string& group : dumpGroups(allDumpModules())) {
        const std::string path = std::string(TESSERA_DUMP_DIR) + "/" + group + ".dump";
        std::string stored;
        if (!readFile(path, stored)) {
            ADD_FAILURE() << "group " << group << " has no stored dump " << path
                          << "; write it with: record_dump " << group << " > " << path;
            continue;
        }
        dumps[group] = stored;
    }
    return dumps;
}

// The format part of every group (descriptor values and bytes) is the stored
// one on any toolchain.
TEST(RecordDumps, EveryGroupMatchesItsStoredDump) {
    ASSERT_FALSE(dumpGroups(allDumpModules()).empty());
    for (const auto& entry : storedDumps()) {
        const std::string& group = entry.first;
        SCOPED_TRACE(group);
        const DumpParts stored = splitDump(entry.second);
        const DumpParts now = splitDump(groupDump(group, allDumpModules()));
        EXPECT_FALSE(stored.layoutKey.empty()) << "the stored dump of " << group << " has no layout section";
        EXPECT_TRUE(stored.format == now.format)
            << "group " << group << " differs from its stored dump at " << firstDifference(stored.format, now.format)
            << REWRITE_HINT;
    }
}

// The member offsets of every group are the stored ones when the toolchain
// is the one that wrote them; on another they are not compared.
TEST(RecordDumps, MemberOffsetsMatchOnTheToolchainThatStoredThem) {
    const std::string key = layoutKey();
    int compared = 0;
    for (const auto& entry : storedDumps()) {
        const std::string& group = entry.first;
        SCOPED_TRACE(group);
        const DumpParts stored = splitDump(entry.second);
        if (stored.layoutKey != key) continue;
        ++compared;
        const DumpParts now = splitDump(groupDump(group, allDumpModules()));
        EXPECT_EQ(key, now.layoutKey);
        EXPECT_TRUE(stored.layout == now.layout)
            << "the member offsets of " << group << " differ at " << firstDifference(stored.layout, now.layout)
            << REWRITE_HINT;
    }
    if (compared == 0) GTEST_SKIP() << "the stored offsets were written on another toolchain, not \"" << key << "\"";
}

// Cutting a dump: the format lines, the key and the layout lines; a dump
// without a layout section is all format.
TEST(RecordDumps, DumpsSplitAtTheirLayoutSection) {
    const DumpParts parts = splitDump("record 1 A\n  field 101 m\nlayout k 1\n  record 1 A offsets 8\n");
    EXPECT_EQ("record 1 A\n  field 101 m\n", parts.format);
    EXPECT_EQ("k 1", parts.layoutKey);
    EXPECT_EQ("  record 1 A offsets 8\n", parts.layout);
    const DumpParts none = splitDump("record 1 A\n");
    EXPECT_EQ("record 1 A\n", none.format);
    EXPECT_EQ("", none.layoutKey);
    EXPECT_EQ("", none.layout);
    for (const std::string& group : dumpGroups(allDumpModules())) {
        const std::string dump = groupDump(group, allDumpModules());
        const DumpParts cut = splitDump(dump);
        EXPECT_EQ(layoutKey(), cut.layoutKey) << group;
        std::istringstream lines(cut.format);
        for (std::string line; std::getline(lines, line);) {
            if (line.compare(0, 11, "    number ") == 0) {
                EXPECT_EQ(std::string::npos, line.find(" offset ")) << line;
            }
        }
        EXPECT_EQ(dump, cut.format + LAYOUT_LINE + cut.layoutKey + "\n" + cut.layout) << group;
    }
}

// The dump is a pure function of the registry: two runs give the same text,
// and it holds every record of the group.
TEST(RecordDumps, DumpsAreDeterministicAndComplete) {
    for (const std::string& group : dumpGroups(allDumpModules())) {
        const std::string first = groupDump(group, allDumpModules());
        EXPECT_EQ(first, groupDump(group, allDumpModules())) << group;
        EXPECT_NE(std::string::npos, first.find("record ")) << group;
    }
    EXPECT_TRUE(groupDump("no_such_group", allDumpModules()).empty());
}

// A registration made again builds every descriptor again in the record
// class's own descriptor, in place: each group's dump (descriptor values and
// the bytes of both encodings) stays what it was, and every record stays
// registered under the descriptor it had.
TEST(RecordDumps, RegisteringEveryModuleAgainLeavesEveryDumpAsItWas) {
    const std::vector<DumpModule> modules = allDumpModules();
    std::map<std::string, std::string> before;
    for (const std::string& group : dumpGroups(modules)) before[group] = groupDump(group, modules);
    ASSERT_FALSE(before.empty());
    std::map<int, const StructDes*> descriptors;
    for (const DumpModule& module : modules) {
        std::size_t count = 0;
        const RecordBuilder* table = module.table(&count);
        ASSERT_GT(count, 0u);
        for (std::size_t i = 0; i < count; ++i) {
            descriptors[table[i].structId] = TypeManager::instance()->findType(table[i].structId);
        }
        for (std::size_t i = 0; i < count; ++i) table[i].build();
    }
    for (const auto& entry : descriptors) {
        EXPECT_NE(nullptr, entry.second) << entry.first;
        EXPECT_EQ(entry.second, TypeManager::instance()->findType(entry.first)) << entry.first;
    }
    for (const auto& entry : before) {
        const std::string now = groupDump(entry.first, modules);
        EXPECT_TRUE(entry.second == now) << "group " << entry.first << " changed when registered again at "
                                         << firstDifference(entry.second, now);
    }
}
