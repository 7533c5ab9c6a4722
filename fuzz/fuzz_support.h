// What the fuzz target and its seed tool share: every module registered, and
// the two encodings of a record as whole documents.
#pragma once

#include "main_module.h"
#include "test_module.h"

namespace qbservice {
namespace fuzz {

// Registers the main module and the test module (once; later calls do nothing).
void registerAllModules();

// The record in the member-name encoding, type element first.
bson::bo encodeNamed(const IData& record);
// The record in the compact encoding (fields at their defaults left out).
bson::bo encodeCompact(const IData& record);

}  // namespace fuzz
}  // namespace qbservice
