// tessera_host: the small host process that drives the record library from a
// Lua script.
//
//   tessera_host script.lua [args...]
//
// Registers every record module, opens a Lua 5.2 state with the host's script
// classes (see host_bindings.h) and runs the script. A Lua error (from the
// script or from the library, whose exceptions become Lua errors) is printed
// with its traceback on stderr and the exit code is 1; a usage error gives 2.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host_bindings.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s script.lua [args...]\n", argc > 0 ? argv[0] : "tessera_host");
        return 2;
    }
    lua_State* L = nullptr;
    try {
        tessera::host::registerModules();
        L = tessera::host::newHostState();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessera_host: cannot start: %s\n", e.what());
        return 1;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    std::string error;
    bool ok = tessera::host::runFile(L, argv[1], args, &error);
    lua_close(L);
    if (!ok) {
        std::fprintf(stderr, "tessera_host: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
