// The modules every stored dump covers: the main and test modules and the
// modules with a library of their own (mobile, and the algorithmic-order
// module when it is built). For the binaries that link those libraries: the
// dump tool and the dump test.
#pragma once

#include <vector>

#include "mobile_module.h"
#include "record_dump.h"
#ifdef TESSERA_DUMP_ALGO
#include "algo_module.h"
#endif

namespace qbservice {

inline std::vector<DumpModule> allDumpModules() {
    std::vector<DumpModule> modules = coreDumpModules();
    modules.push_back({&regist_MobileCommon, &regist_MobileCommonTable});
#ifdef TESSERA_DUMP_ALGO
    modules.push_back({&regist_QYAlgoStructs, &regist_QYAlgoStructsTable});
#endif
    return modules;
}

}  // namespace qbservice
