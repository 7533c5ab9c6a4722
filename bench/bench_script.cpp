// tessera_script_bench: what the main module's script bindings cost.
//
//   init/host_state               a new Lua state with the host's classes, closed again
//   init/host_state+init_Structs  the same plus init_Structs
//   init/init_Structs             init_Structs alone on a fresh host state (the
//                                 state's making and closing not timed)
//   lua/<what>/1000               a Lua loop of 1000 reads or writes of one
//                                 record, the time per loop
//
// Property reads are compared with the record runtime's generic field access
// by id (r:getDouble(id), r:getString(id)) from the same loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_bindings.h"
#include "main_script.h"

namespace {

// Every case also reports the fastest and the slowest of its repetitions, so
// that a figure can be given with its spread.
void withSpread(benchmark::internal::Benchmark* b) {
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    auto slowest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    b->ComputeStatistics("min", fastest)->ComputeStatistics("max", slowest);
}

void hostState(benchmark::State& state) {
    for (auto _ : state) {
        lua_State* L = tessera::host::newLuaState();
        tessera::host::bindHost(L);
        benchmark::DoNotOptimize(L);
        lua_close(L);
    }
}
BENCHMARK(hostState)->Name("init/host_state")->Unit(benchmark::kMicrosecond)->Apply(withSpread);

void hostStateWithInit(benchmark::State& state) {
    for (auto _ : state) {
        lua_State* L = tessera::host::newLuaState();
        tessera::host::bindHost(L);
        qbservice::init_Structs(L);
        benchmark::DoNotOptimize(L);
        lua_close(L);
    }
}
BENCHMARK(hostStateWithInit)->Name("init/host_state+init_Structs")->Unit(benchmark::kMicrosecond)->Apply(withSpread);

// init_Structs alone: the state is made and closed with the clock stopped, so
// the figure does not depend on subtracting two noisy timings.
void initStructsAlone(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        lua_State* L = tessera::host::newLuaState();
        tessera::host::bindHost(L);
        state.ResumeTiming();
        qbservice::init_Structs(L);
        state.PauseTiming();
        benchmark::DoNotOptimize(L);
        lua_close(L);
        state.ResumeTiming();
    }
}
BENCHMARK(initStructsAlone)->Name("init/init_Structs")->Unit(benchmark::kMicrosecond)->Apply(withSpread);

// Compiles `body` as a function of the record r (a CCodeOrderParam) and runs it
// once per iteration.
void luaLoop(benchmark::State& state, const char* body) {
    lua_State* L = tessera::host::newHostState();
    std::string error;
    std::string code = std::string("r = CCodeOrderParam(); r.m_strCustomName = 'basket-01'\n"
                                   "loop = function() local s = 0 for i = 1, 1000 do ") +
                       body + " end return s end";
    if (!tessera::host::runString(L, code, "=bench", &error)) {
        lua_close(L);
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        lua_getglobal(L, "loop");
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        lua_pop(L, 1);
    }
    lua_close(L);
}

// The Lua loops: a case name and the loop body it times.
struct LoopCase {
    const char* name;
    const char* body;
};
const LoopCase kLoopCases[] = {
    {"lua/double property read/1000", "s = s + r.m_dFixPrice"},
    {"lua/double getDouble(id)/1000", "s = s + r:getDouble(CCodeOrderParam_m_dFixPrice)"},
    {"lua/double property write/1000", "r.m_dFixPrice = i"},
    {"lua/string property read/1000", "s = s + #r.m_strCustomName"},
    {"lua/string getString(id)/1000", "s = s + #r:getString(CCodeOrderParam_m_strCustomName)"},
    {"lua/string property write/1000", "r.m_strCustomName = 'basket-02'"},
    {"lua/long long property write/1000", "r.m_nNum = i"},
    {"lua/by-value member then its string/1000", "s = s + #r.m_stock.m_strCode"},
};

void registerLoopCases() {
    for (const LoopCase& c : kLoopCases) {
        const char* body = c.body;
        benchmark::RegisterBenchmark(c.name, [body](benchmark::State& state) { luaLoop(state, body); })
            ->Apply(withSpread);
    }
}

}  // namespace

int main(int argc, char** argv) {
    tessera::host::registerModules();
    registerLoopCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
