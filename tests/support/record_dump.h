// A text dump of a record group: every descriptor value of its records and
// the bytes of a default and a filled record in both encodings. Stored dumps
// under tests/dumps/ pin what the registry and the encoders produce, so a
// change to the generated code that alters any of it is caught.
#pragma once

#include <string>
#include <vector>

namespace qbservice {

// Groups of every record of the main and test modules (registration order of
// their first record).
std::vector<std::string> dumpGroups();

// The dump of one group's records, by ascending struct id; empty when the
// group has no record. Registers both modules first.
std::string groupDump(const std::string& group);

}  // namespace qbservice
