#include "fuzz_support.h"

namespace qbservice {
namespace fuzz {

void registerAllModules() {
    regist_Structs();
    regist_TestStructs();
}

bson::bo encodeNamed(const IData& record) {
    bson::bob builder;
    record.appendElements(builder);
    return builder.obj();
}

bson::bo encodeCompact(const IData& record) {
    bson::bob builder;
    record.appendElements_v2(builder);
    return builder.obj();
}

}  // namespace fuzz
}  // namespace qbservice
