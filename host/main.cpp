// tessera_host: the host program that drives the record library from a Lua
// script. See usage() for its options and exit codes.
//
// Registers every record module, opens a Lua 5.2 state with the host's script
// classes (see host_bindings.h), restricts the script's libraries unless it
// is trusted (script_runner.h) and runs the script. Every message of the
// program goes to standard error; standard output is the script's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host_bindings.h"
#include "script_runner.h"
#include "tessera/version.h"

namespace {

// The exit codes, as --help documents them.
constexpr int kExitOk = 0;
constexpr int kExitScriptFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCannotOpen = 3;
constexpr int kExitCannotStart = 4;
constexpr int kExitOutputLost = 5;

void usage(std::FILE* out) {
    std::fputs(
        "usage: tessera_host [options] script.lua [args...]\n"
        "       tessera_host [options] - [args...]      (the script from standard input)\n"
        "\n"
        "Runs a Lua 5.2 script over the Tessera record library: the record modules\n"
        "are registered and the script classes IData, StructDes, BSONObj, the\n"
        "containers and the TypeManager table are bound, with the platform\n"
        "constants and the record classes of the main, mobile and algorithmic\n"
        "order modules and their QY_<Class>, <Class>_<member> and <Class>_NULL\n"
        "globals. The script sees its arguments in the global table arg (arg[0]\n"
        "is the script) and as '...'.\n"
        "\n"
        "options:\n"
        "  --trusted      open every standard Lua library for a script you trust:\n"
        "                 without it the script gets no debug library and no\n"
        "                 package.loadlib or C module searchers, and load,\n"
        "                 loadstring, loadfile, dofile and require read text\n"
        "                 chunks only, never precompiled bytecode; io and os\n"
        "                 stay open (a script can end its own process through\n"
        "                 them), so run only scripts you would run with lua5.2\n"
        "  -h, --help     print this help and exit\n"
        "  -V, --version  print the program's and the library's version and exit\n"
        "  --             end of options (a script name may then start with '-')\n"
        "\n"
        "exit codes:\n"
        "  0  the script ran to its end\n"
        "  1  the script failed: a syntax error, a refused chunk or a Lua error\n"
        "     (the message and its stack traceback on standard error)\n"
        "  2  usage error: an unknown option or no script named\n"
        "  3  the script cannot be opened or read\n"
        "  4  the host cannot start (registering the records or opening Lua failed)\n"
        "  5  standard output could not be written (it is closed, or a write to it\n"
        "     failed: a full disk, say), so output was lost, though the run would\n"
        "     otherwise have exited 0 (a failure above keeps its own code); the\n"
        "     host says so on standard error\n"
        "A script that calls os.exit ends the host at once with the script's own\n"
        "code, which may be any of the above: os.exit(n) exits with n (modulo 256),\n"
        "os.exit() and os.exit(true) with 0, os.exit(false) with 1.\n"
        "\n"
        "example:\n"
        "  tessera_host examples/scripting.lua    a tour of what a script finds bound\n"
        "\n"
        "docs/SCRIPTING.md describes every class, property, method and global a\n"
        "script finds and what raises a Lua error; examples/ holds example scripts\n"
        "(both in the source tree, and installed in <prefix>/share/doc/tessera).\n",
        out);
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "tessera_host: %s\n", message.c_str());
    std::fputs("Try 'tessera_host --help' for more information.\n", stderr);
    return kExitUsage;
}

// A standard stream the host was started without (closed, as by `>&-`)
// gets /dev/null opened the other way round on its descriptor: reading or
// writing it still fails as on a closed one, and no file the script opens
// takes its place (print would otherwise write into it). Returns whether
// standard output was closed.
bool holdClosedStandardStreams() {
    bool stdoutClosed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) stdoutClosed = true;
        const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held != -1 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
    return stdoutClosed;
}

// Writes what standard output still buffers; when that or any earlier write
// to it (the script's print and io.write, the host's own text) failed, says
// so on standard error and turns a success into kExitOutputLost.
int finishOutput(int exitCode, bool stdoutClosed) {
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = flushed ? 0 : errno;
    if (flushed && !std::ferror(stdout)) return exitCode;
    if (stdoutClosed) {
        std::fputs("tessera_host: cannot write standard output: it is closed; output was lost\n", stderr);
    } else if (flushError != 0) {
        std::fprintf(stderr, "tessera_host: cannot write standard output: %s; output was lost\n",
                     std::strerror(flushError));
    } else {
        std::fputs("tessera_host: cannot write standard output; output was lost\n", stderr);
    }
    return exitCode == kExitOk ? kExitOutputLost : exitCode;
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
    const bool stdoutClosed = holdClosedStandardStreams();
    return finishOutput(run(argc, argv), stdoutClosed);
}

namespace {

int run(int argc, char** argv) {
    using tessera::host::ScriptOutcome;
    using tessera::host::ScriptTrust;

    ScriptTrust trust = ScriptTrust::Sandboxed;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string option = argv[first];
        if (option == "--") {
            ++first;
            break;
        }
        if (option == "-" || option.empty() || option[0] != '-') break;  // the script
        if (option == "-h" || option == "--help") {
            usage(stdout);
            return kExitOk;
        }
        if (option == "-V" || option == "--version") {
            std::printf("tessera_host %s (library %s)\n", TESSERA_VERSION_STRING, tessera::versionString());
            return kExitOk;
        }
        if (option == "--trusted") {
            trust = ScriptTrust::Trusted;
            continue;
        }
        return usageError("unknown option '" + option + "'");
    }
    if (first >= argc) return usageError("no script named");
    const std::string script = argv[first];
    const std::vector<std::string> args(argv + first + 1, argv + argc);

    lua_State* L = nullptr;
    try {
        tessera::host::registerModules();
        L = tessera::host::newHostState();
        tessera::host::applyScriptTrust(L, trust);
    } catch (const std::exception& e) {
        if (L != nullptr) lua_close(L);
        std::fprintf(stderr, "tessera_host: cannot start: %s\n", e.what());
        return kExitCannotStart;
    }
    std::string error;
    const ScriptOutcome outcome = tessera::host::runScript(L, script, args, trust, &error);
    lua_close(L);
    switch (outcome) {
        case ScriptOutcome::Ok:
            return kExitOk;
        case ScriptOutcome::CannotOpen:
            std::fprintf(stderr, "tessera_host: %s\n", error.c_str());
            return kExitCannotOpen;
        case ScriptOutcome::Failed:
            break;
    }
    std::fprintf(stderr, "tessera_host: %s\n", error.c_str());
    return kExitScriptFailed;
}

}  // namespace
