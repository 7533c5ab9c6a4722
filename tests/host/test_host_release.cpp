// The host program releasing what a script built: a chain of records far
// deeper than any document may nest, dropped by the script and by lua_close.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Outcome {
    int exitCode;
    std::string output;  // stdout and stderr
};

// tessera_host reading the script from its standard input; its output is
// collected in a file beside the script.
Outcome runHostOnStdin(const std::string& script) {
    const std::string path = ::testing::TempDir() + "release_chain";
    std::ofstream(path + ".lua") << script;
    const std::string command =
        std::string("'") + TESSERA_HOST_EXE + "' - < '" + path + ".lua' > '" + path + ".out' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream output(path + ".out");
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                   std::string(std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>())};
}

// Each record's m_datas holds the next. The first chain is dropped by the
// script and collected; the second is still held when the host closes the state.
const char* const kChains = R"(
local function chain(length)
  local head = COperateDataReq()
  local last = head
  for i = 1, length do
    local record = COperateDataReq()
    last.m_datas:push_back(record)
    last = record
  end
  return head
end
local dropped = chain(200000)
assert(dropped.m_datas:size() == 1)
dropped = nil
collectgarbage()
collectgarbage()
print("collected")
kept = chain(200000)
print("built")
)";

TEST(HostRelease, AScriptsChainOfTwoHundredThousandRecordsIsReleased) {
    const Outcome o = runHostOnStdin(kChains);
    EXPECT_EQ(0, o.exitCode) << o.output;
    EXPECT_NE(std::string::npos, o.output.find("collected\nbuilt\n")) << o.output;
}

}  // namespace
