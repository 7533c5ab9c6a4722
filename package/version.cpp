/*
 * Reports the version macros as compiled into the library, not into the caller.
 */
#include "tessera/version.h"

namespace tessera {

Version version() noexcept { return {TESSERA_VERSION_MAJOR, TESSERA_VERSION_MINOR, TESSERA_VERSION_PATCH}; }

const char* versionString() noexcept { return TESSERA_VERSION_STRING; }

}  // namespace tessera
