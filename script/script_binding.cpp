#include "script/script_binding.h"

namespace tessera::script::detail {

// One table per process: the binders of every module on every state fill it.
std::map<std::type_index, SharedOfObject>& sharedOfTable() {
    static std::map<std::type_index, SharedOfObject> table;
    return table;
}

std::mutex& sharedOfMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace tessera::script::detail
