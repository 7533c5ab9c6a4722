// A text dump of a record group: every descriptor value of its records and
// the bytes of a default and a filled record in both encodings. Stored dumps
// under tests/dumps/ pin what the registry and the encoders produce, so a
// change to the generated code that alters any of it is caught.
//
// The member offsets depend on the toolchain (the standard library's
// std::string above all), not on the format, so they come last, in a layout
// section of their own headed by the toolchain's key: the format part is
// compared everywhere, the layout only on the toolchain that wrote it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qbservice {

struct RecordBuilder;

// A record module the dumps cover: its registration and its table.
struct DumpModule {
    int (*regist)();
    const RecordBuilder* (*table)(std::size_t* count);
};

// The main and test modules. Binaries that link the modules with a library
// of their own add them (module_dumps.h).
std::vector<DumpModule> coreDumpModules();

// Groups of every record of the modules (registration order of their first
// record).
std::vector<std::string> dumpGroups(const std::vector<DumpModule>& modules = coreDumpModules());

// The dump of one group's records, by ascending struct id, then its layout
// section; empty when the group has no record. Registers the modules first.
std::string groupDump(const std::string& group, const std::vector<DumpModule>& modules = coreDumpModules());

// The line that opens a dump's layout section: this text, then the key.
extern const char* const LAYOUT_LINE;

// The toolchain a layout belongs to: standard library, sizeof(std::string),
// pointer size, compiler and its major version.
std::string layoutKey();

// A dump cut into its format part (every line before the layout section),
// the layout section's key and its lines (empty when it has none).
struct DumpParts {
    std::string format;
    std::string layoutKey;
    std::string layout;
};
DumpParts splitDump(const std::string& dump);

}  // namespace qbservice
