#include "fuzz_support.h"

namespace qbservice {
namespace fuzz {

void registerAllModules() {
    regist_Structs();
    regist_TestStructs();
}

}  // namespace fuzz
}  // namespace qbservice
