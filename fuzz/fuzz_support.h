// What the fuzz target and its seed tool share: every module registered, and
// the two encodings of a record as whole documents.
#pragma once

#include "main_module.h"
#include "test_module.h"

namespace qbservice {
namespace fuzz {

// Registers the main module and the test module (once; later calls do nothing).
void registerAllModules();

}  // namespace fuzz
}  // namespace qbservice
