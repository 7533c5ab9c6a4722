// tessera_bench: times the record library against hand-written code on the
// same BSON driver and prints, after Google Benchmark's own table, each case's
// ratio to its baseline and whether it meets its target.
//
//   tessera_bench                    check the baselines, then run every case
//   tessera_bench --self-check       only check that each baseline writes and
//                                    reads exactly what the library does
//   tessera_bench --benchmark_filter=encode --benchmark_repetitions=5 ...
//                                    any Google Benchmark flag
//   tessera_bench --paired_seconds=S time each paired comparison for S seconds
//                                    (default 0.6; 0 leaves the pairs out)
//   tessera_bench --list-cases       the case names, one a line
//   tessera_bench --run-case=NAME --ops=N
//                                    run one case's operation N times and
//                                    nothing else (see bench/callgrind.sh)
//
// The comparison table is measured in pairs: bursts of a case and of its
// reference alternate (ABBA) for the given time and the table shows the
// median over the rounds. Both sides of a round see the same machine, so the
// ratios hold on a loaded machine where the separate runs of Google
// Benchmark's table can differ by a quarter from one repetition to the next.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <new>
#include <set>

#include "bench_support.h"
#include "main_module.h"
#include "test_module.h"

// ---------------------------------------------------------------------------
// Allocation counting: every operator new of the process goes through here.
namespace {
thread_local std::size_t t_allocations = 0;

void* countedAllocate(std::size_t size) {
    ++t_allocations;
    if (size == 0) size = 1;
    void* p = std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tessera_bench {

std::size_t allocationCount() { return t_allocations; }

// ---------------------------------------------------------------------------
namespace {
std::vector<Check>& checkList() {
    static std::vector<Check> list;
    return list;
}
std::vector<Comparison>& comparisonList() {
    static std::vector<Comparison> list;
    return list;
}
std::map<std::string, Burst>& burstList() {
    static std::map<std::string, Burst> list;
    return list;
}
}  // namespace

void addCheck(const std::string& name, std::function<void()> run) { checkList().push_back({name, std::move(run)}); }
const std::vector<Check>& checks() { return checkList(); }

void require(bool condition, const std::string& what) {
    if (!condition) throw CheckFailure(what);
}

void requireSameBytes(const bson::BSONObj& expected, const bson::BSONObj& actual, const std::string& what) {
    if (expected.objsize() == actual.objsize() &&
        std::memcmp(expected.objdata(), actual.objdata(), static_cast<std::size_t>(expected.objsize())) == 0) {
        return;
    }
    throw CheckFailure(what + ": documents differ\n  expected " + expected.toString() + " (" +
                       std::to_string(expected.objsize()) + " bytes)\n  actual   " + actual.toString() + " (" +
                       std::to_string(actual.objsize()) + " bytes)");
}

void addComparison(Comparison comparison) { comparisonList().push_back(std::move(comparison)); }

void addDecodeComparison(const std::string& tag) {
    addComparison({"decode_" + tag, "decode_" + tag + "/tessera", "decode_" + tag + "/baseline", Target::Ratio, 1.0});
}

void addComparisons(const std::string& tag) {
    addComparison({"encode_" + tag, "encode_" + tag + "/tessera", "encode_" + tag + "/baseline", Target::Ratio, 1.0});
    addDecodeComparison(tag);
    addComparison({"parse_" + tag + " over decode", "parse_" + tag + "/tessera", "decode_" + tag + "/tessera",
                   Target::ExtraNs, 50});
    addComparison({"parse_" + tag, "parse_" + tag + "/tessera", "parse_" + tag + "/baseline", Target::Info, 0});
    addComparison({"parse_" + tag + " by value over by reference", "parse_" + tag + "/by_value",
                   "parse_" + tag + "/tessera", Target::Info, 0});
    addComparison({"parse_bytes_" + tag + " over parse", "parse_bytes_" + tag + "/tessera", "parse_" + tag + "/tessera",
                   Target::Ratio, 1.15});
}
const std::vector<Comparison>& comparisons() { return comparisonList(); }

benchmark::internal::Benchmark* add(const std::string& name, std::function<void(benchmark::State&)> fn) {
    return benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& state) { fn(state); })
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void addBurst(const std::string& name, Burst burst) { burstList()[name] = std::move(burst); }

namespace {

template <class... A>
std::string format(const char* pattern, A... args) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

std::string shortTime(double ns) {
    if (ns >= 1e6) return format("%.3f ms", ns / 1e6);
    if (ns >= 1e4) return format("%.2f us", ns / 1e3);
    return format("%.1f ns", ns);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---------------------------------------------------------------------------
// Paired measurement of two bursts.
struct Paired {
    double subjectNs = 0;    // median time per operation
    double referenceNs = 0;
    double ratio = 0;        // median of the rounds' ratios
    double extraNs = 0;      // median of the rounds' differences per operation
    std::size_t rounds = 0;
};

double timeBurst(const Burst& burst, long n) {
    const auto start = std::chrono::steady_clock::now();
    burst(n);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count();
}

Paired measurePaired(const Burst& subject, const Burst& reference, double seconds) {
    // Both bursts run the same number of operations, about 100 us of the
    // slower one: long enough for the clock, short enough that a round sees
    // one state of the machine.
    subject(1);
    reference(1);
    long n = 1;
    while (n < (1L << 24) && std::max(timeBurst(subject, n), timeBurst(reference, n)) < 100e3) n *= 2;
    std::vector<double> subjectTimes, referenceTimes, ratios, extras;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (std::size_t round = 0; round < 16 || std::chrono::steady_clock::now() < deadline; ++round) {
        double s, r;
        if (round % 4 == 0 || round % 4 == 3) {  // ABBA: a drift during the run cancels
            s = timeBurst(subject, n);
            r = timeBurst(reference, n);
        } else {
            r = timeBurst(reference, n);
            s = timeBurst(subject, n);
        }
        subjectTimes.push_back(s / n);
        referenceTimes.push_back(r / n);
        ratios.push_back(s / r);
        extras.push_back((s - r) / n);
    }
    Paired result;
    result.subjectNs = median(subjectTimes);
    result.referenceNs = median(referenceTimes);
    result.ratio = median(ratios);
    result.extraNs = median(extras);
    result.rounds = ratios.size();
    return result;
}

// ---------------------------------------------------------------------------
// Google Benchmark's console table, followed by the comparison table.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter(OutputOptions options, double firstRegistrationMs, double pairedSeconds)
        : ConsoleReporter(options), m_firstRegistrationMs(firstRegistrationMs), m_pairedSeconds(pairedSeconds) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            m_ran.insert(name);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "min") m_fastest[name] = nanoseconds(run);
            } else {
                auto& fastest = m_fastest[name];
                if (fastest == 0 || nanoseconds(run) < fastest) fastest = nanoseconds(run);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nComparisons: the library against its reference, measured in pairs (bursts of both\n"
               "alternated for "
            << m_pairedSeconds << " s per pair, medians over the rounds); absolute targets from the fastest\n"
               "repetition above.\n";
        const char* row = "%-38s %11s %11s %10s %10s  %s\n";
        out << format(row, "case", "tessera", "reference", "result", "target", "verdict");
        int missed = 0;
        for (const Comparison& c : comparisons()) {
            std::string tessera, reference, result, target, verdict;
            bool ok = true;
            if (c.target == Target::AbsoluteMs) {
                auto found = m_fastest.find(c.subject);
                if (found == m_fastest.end()) continue;
                tessera = shortTime(found->second);
                reference = "-";
                result = format("%.3f ms", found->second / 1e6);
                target = format("< %.0f ms", c.limit);
                ok = found->second / 1e6 < c.limit;
            } else {
                if (!m_ran.count(c.subject) || !m_ran.count(c.reference) || m_pairedSeconds <= 0) continue;
                const Paired p = measurePaired(burstList().at(c.subject), burstList().at(c.reference), m_pairedSeconds);
                tessera = shortTime(p.subjectNs);
                reference = shortTime(p.referenceNs);
                if (c.target == Target::ExtraNs) {
                    result = format("%+.0f ns", p.extraNs);
                    target = format("<= %.0f ns", c.limit);
                    ok = p.extraNs <= c.limit;
                } else {
                    result = format("%.2fx", p.ratio);
                    target = c.target == Target::Ratio ? format("<= %.2fx", c.limit) : std::string("-");
                    ok = c.target == Target::Info || p.ratio <= c.limit;
                }
            }
            verdict = c.target == Target::Info ? "" : (ok ? "ok" : "MISSED");
            if (!ok) ++missed;
            out << format(row, c.label.c_str(), tessera.c_str(), reference.c_str(), result.c_str(), target.c_str(),
                          verdict.c_str());
            out.flush();
        }
        const bool coldOk = m_firstRegistrationMs < 3.0;
        if (!coldOk) ++missed;
        out << format(row, "registration/first call (cold)", format("%.3f ms", m_firstRegistrationMs).c_str(), "-",
                      "-", "< 3 ms", coldOk ? "ok" : "MISSED");
        out << (missed == 0 ? "every target met\n" : std::to_string(missed) + " target(s) missed\n");
    }

private:
    static double nanoseconds(const Run& run) {
        return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    double m_firstRegistrationMs;
    double m_pairedSeconds;
    std::set<std::string> m_ran;
    std::map<std::string, double> m_fastest;
};

int runChecks(bool verbose) {
    int failed = 0;
    for (const Check& check : checks()) {
        try {
            check.run();
            if (verbose) std::cout << "ok      " << check.name << "\n";
        } catch (const std::exception& e) {
            ++failed;
            std::cout << "FAILED  " << check.name << ": " << e.what() << "\n";
        }
    }
    if (verbose || failed) {
        std::cout << (checks().size() - failed) << " passed, " << failed << " failed\n";
    }
    return failed;
}

// Kept out of line so that callgrind can collect exactly this function.
__attribute__((noinline)) void runOperation(const Burst& burst, long count) { burst(count); }

int runCase(const std::string& name, long count) {
    auto found = burstList().find(name);
    if (found == burstList().end()) {
        std::cerr << "no case named " << name << "; see --list-cases\n";
        return 2;
    }
    found->second(1);  // first use: lazily built statics, first-touch costs
    runOperation(found->second, count);
    std::cout << name << ": " << count << " operations\n";
    return 0;
}

}  // namespace
}  // namespace tessera_bench

int main(int argc, char** argv) {
    using namespace tessera_bench;
    bool selfCheckOnly = false;
    bool listCases = false;
    bool consoleFormat = true;
    double pairedSeconds = 0.6;
    std::string runCaseName;
    long runCaseCount = 1000;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--self-check") == 0) {
            selfCheckOnly = true;
        } else if (std::strcmp(arg, "--list-cases") == 0) {
            listCases = true;
        } else if (std::strncmp(arg, "--run-case=", 11) == 0) {
            runCaseName = arg + 11;
        } else if (std::strncmp(arg, "--ops=", 6) == 0) {
            runCaseCount = std::atol(arg + 6);
        } else if (std::strncmp(arg, "--paired_seconds=", 17) == 0) {
            pairedSeconds = std::atof(arg + 17);
        } else {
            if (std::strncmp(arg, "--benchmark_format=", 19) == 0 && std::strcmp(arg + 19, "console") != 0) {
                consoleFormat = false;
            }
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    // A fresh process registers the main module once: that first call, with
    // cold caches and every descriptor built for the first time, is timed here.
    const auto start = std::chrono::steady_clock::now();
    qbservice::regist_Structs();
    const auto stop = std::chrono::steady_clock::now();
    const double firstRegistrationMs = std::chrono::duration<double, std::milli>(stop - start).count();
    qbservice::regist_TestStructs();

    registerAccountCases();
    registerNestedCases();
    registerOrderCmdCases();
    registerMarketCases();
    registerPeerCases();
#ifdef TESSERA_BENCH_PROTOBUF
    registerProtobufCases();
#endif
    registerRegistrationCases();
    registerCheckedCases();

    if (selfCheckOnly) return runChecks(true) == 0 ? 0 : 1;
    if (listCases) {
        for (const auto& entry : burstList()) std::cout << entry.first << "\n";
        return 0;
    }
    if (!runCaseName.empty()) return runCase(runCaseName, runCaseCount);

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    if (runChecks(false) != 0) {
        std::cout << "a baseline does not match the library; no numbers reported\n";
        return 1;
    }
    if (consoleFormat) {
        std::cout << "first regist_Structs() of this process: " << firstRegistrationMs << " ms\n";
        SummaryReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                       : benchmark::ConsoleReporter::OO_Tabular,
                                 firstRegistrationMs, pairedSeconds);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
