// Runs the host program as a user's shell would, for the tests that check
// what it prints and how it exits.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

struct Outcome {
    int exitCode;        // -1 when the program did not exit by itself
    std::string output;  // what the command sends to the pipe
};

// Runs a shell command line that starts with the program; what it writes
// to the pipe is what the redirections in arguments leave there.
inline Outcome runCommand(const std::string& arguments) {
    const std::string command = std::string("'") + TESSERA_HOST_EXE + "' " + arguments;
    Outcome outcome{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
    const int status = pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Writes a script file into the test's temporary folder, its name made
// unique to this process, so that suites run side by side (the normal and
// the sanitizer build, say) do not write each other's scripts.
inline std::string writeScript(const std::string& name, const std::string& code) {
    const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
    std::ofstream(path) << code;
    return path;
}
