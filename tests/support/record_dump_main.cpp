// Writes the stored dump of record groups (see docs/SCHEMA.md):
//   record_dump GROUP...        the dumps on stdout
//   record_dump --write DIR     every group's dump as DIR/<group>.dump
//   record_dump --groups        the group names
#include <cstring>
#include <fstream>
#include <iostream>

#include "module_dumps.h"

// Exits with 2 on a usage error, 1 when a file cannot be written or a group has no records. Both
// options match on an exact argument count, so --write without a directory falls through to the
// dash test below and prints the usage.
int main(int argc, char** argv) {
    const std::vector<qbservice::DumpModule> modules = qbservice::allDumpModules();
    if (argc == 2 && std::strcmp(argv[1], "--groups") == 0) {
        for (const std::string& group : qbservice::dumpGroups(modules)) std::cout << group << "\n";
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        for (const std::string& group : qbservice::dumpGroups(modules)) {
            const std::string path = std::string(argv[2]) + "/" + group + ".dump";
            std::ofstream out(path, std::ios::binary);
            out << qbservice::groupDump(group, modules);
            // A failed open leaves the stream failed and the insertion keeps it so, which lets
            // this one test cover a missing directory too. Files written for earlier groups stay.
            if (!out) {
                std::cerr << "record_dump: cannot write " << path << "\n";
                return 1;
            }
            std::cerr << "wrote " << path << "\n";
        }
        return 0;
    }
    // The count is tested first, so argv[1] is read only when an argument exists.
    if (argc < 2 || argv[1][0] == '-') {
        std::cerr << "usage: record_dump GROUP... | --write DIR | --groups\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string dump = qbservice::groupDump(argv[i], modules);
        if (dump.empty()) {
            std::cerr << "record_dump: no registered record belongs to group " << argv[i] << "\n";
            return 1;
        }
        std::cout << dump;
    }
    return 0;
}
