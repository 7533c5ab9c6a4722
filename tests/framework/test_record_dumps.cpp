// Every record group's descriptors and encoded bytes against its stored dump
// (tests/dumps/<group>.dump). A group without a stored dump fails: its dump
// is written with the command in docs/SCHEMA.md and reviewed like code.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "record_dump.h"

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
        if (moreB && lineB.compare(0, 7, "record ") == 0) record = lineB;
        if (moreA != moreB || lineA != lineB) {
            return "line " + std::to_string(line) + " (in " + record + ")\n  stored: " + (moreA ? lineA : "<end>") +
                   "\n  now:    " + (moreB ? lineB : "<end>");
        }
    }
}

}  // namespace

TEST(RecordDumps, EveryGroupMatchesItsStoredDump) {
    const std::vector<std::string> groups = dumpGroups();
    ASSERT_FALSE(groups.empty());
    for (const std::string& group : groups) {
        SCOPED_TRACE(group);
        std::string stored;
        const std::string path = std::string(TESSERA_DUMP_DIR) + "/" + group + ".dump";
        if (!readFile(path, stored)) {
            ADD_FAILURE() << "group " << group << " has no stored dump " << path
                          << "; write it with: record_dump " << group << " > " << path;
            continue;
        }
        const std::string now = groupDump(group);
        EXPECT_TRUE(stored == now) << "group " << group << " differs from " << path << " at "
                                   << firstDifference(stored, now);
    }
}

// The dump is a pure function of the registry: two runs give the same text,
// and it holds every record of the group.
TEST(RecordDumps, DumpsAreDeterministicAndComplete) {
    for (const std::string& group : dumpGroups()) {
        const std::string first = groupDump(group);
        EXPECT_EQ(first, groupDump(group)) << group;
        EXPECT_NE(std::string::npos, first.find("record ")) << group;
    }
    EXPECT_TRUE(groupDump("no_such_group").empty());
}
