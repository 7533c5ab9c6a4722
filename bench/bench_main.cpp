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
//                                    (default 0.6; 0 leaves the pairs out, and
//                                    their rows read NO FIGURE)
//   tessera_bench --list-cases       the case names, one a line
//   tessera_bench --list-comparisons the comparison table's rows, one a line:
//                                    label, subject, reference, target (tabs;
//                                    see bench/figures.py)
//   tessera_bench --run-case=NAME --ops=N
//                                    run one case's operation N times and
//                                    nothing else (see bench/callgrind.sh)
//
// The comparison table is measured in pairs: bursts of a case and of its
// reference alternate (ABBA) for the given time and the table shows the
// median over the rounds, with the first and third quartile as its spread.
// Both sides of a round see the same machine, so the ratios hold on a loaded
// machine where the separate runs of Google Benchmark's table can differ by a
// quarter from one repetition to the next. Absolute targets (registration)
// are judged on the median of the repetitions.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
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
#include "malloc_deletes.h"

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
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

void addBurst(const std::string& name, Burst burst) { burstList()[name] = std::move(burst); }

namespace {

template <class... A>
std::string format(const char* pattern, A... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

std::string shortTime(double ns) {
    if (ns >= 1e6) return format("%.3f ms", ns / 1e6);
    if (ns >= 1e4) return format("%.2f us", ns / 1e3);
    return format("%.1f ns", ns);
}

// The q-quantile of values (0.5: the median), interpolated between the two
// nearest ranks.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double rank = q * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(rank);
    if (below + 1 >= values.size()) return values.back();
    return values[below] + (rank - static_cast<double>(below)) * (values[below + 1] - values[below]);
}

double median(const std::vector<double>& values) { return quantile(values, 0.5); }

// ---------------------------------------------------------------------------
// Paired measurement of two bursts.
struct Paired {
    double subjectNs = 0;    // median time per operation
    double referenceNs = 0;
    double ratio = 0;        // median of the rounds' ratios
    double ratioLow = 0;     // their first and third quartiles: the spread
    double ratioHigh = 0;    // the table prints beside each result
    double extraNs = 0;      // median of the rounds' differences per operation
    double extraLowNs = 0;
    double extraHighNs = 0;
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
    result.ratioLow = quantile(ratios, 0.25);
    result.ratioHigh = quantile(ratios, 0.75);
    result.extraNs = median(extras);
    result.extraLowNs = quantile(extras, 0.25);
    result.extraHighNs = quantile(extras, 0.75);
    result.rounds = ratios.size();
    return result;
}

// ---------------------------------------------------------------------------
// The verdict on one figure: Verdict::None for a measured information row,
// NoFigure whenever there is no finite figure, whatever the target.
enum class Verdict { None, Ok, Missed, NoFigure };

Verdict judge(Target target, double limit, bool measured, double value) {
    if (!measured || !std::isfinite(value)) return Verdict::NoFigure;
    switch (target) {
        case Target::Info: return Verdict::None;
        case Target::Ratio:
        case Target::ExtraNs: return value <= limit ? Verdict::Ok : Verdict::Missed;
        case Target::AbsoluteMs: return value < limit ? Verdict::Ok : Verdict::Missed;
    }
    return Verdict::NoFigure;
}

// A comparison's target as the table prints it.
std::string targetText(const Comparison& c) {
    switch (c.target) {
        case Target::AbsoluteMs: return format("< %.0f ms", c.limit);
        case Target::ExtraNs: return format("<= %.0f ns", c.limit);
        case Target::Ratio: return format("<= %.2fx", c.limit);
        case Target::Info: break;
    }
    return "-";
}

const char* verdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok: return "ok";
        case Verdict::Missed: return "MISSED";
        case Verdict::NoFigure: return "NO FIGURE";
        case Verdict::None: break;
    }
    return "";
}

// The table's own rules, checked with the baselines before anything is
// timed: a verdict never reads "ok" without a finite figure that meets its
// target, and the spread's quartiles are those of the values given.
void registerTableChecks() {
    addCheck("comparison table: a verdict is ok only for a measured figure within its target", [] {
        const double nan = std::nan("");
        const double inf = std::numeric_limits<double>::infinity();
        struct Case {
            Target target;
            double limit;
            bool measured;
            double value;
            Verdict expected;
        };
        const Case cases[] = {
            {Target::Ratio, 1.0, true, 0.99, Verdict::Ok},
            {Target::Ratio, 1.0, true, 1.0, Verdict::Ok},
            {Target::Ratio, 1.0, true, 1.01, Verdict::Missed},
            {Target::Ratio, 1.0, true, nan, Verdict::NoFigure},
            {Target::Ratio, 1.0, false, 0.5, Verdict::NoFigure},
            {Target::ExtraNs, 50, true, 49, Verdict::Ok},
            {Target::ExtraNs, 50, true, 51, Verdict::Missed},
            {Target::ExtraNs, 50, true, -inf, Verdict::NoFigure},
            {Target::AbsoluteMs, 3, true, 2.99, Verdict::Ok},
            {Target::AbsoluteMs, 3, true, 3.0, Verdict::Missed},
            {Target::AbsoluteMs, 3, false, 0, Verdict::NoFigure},
            {Target::Info, 0, true, 5.0, Verdict::None},
            {Target::Info, 0, false, 0, Verdict::NoFigure},
        };
        for (const Case& c : cases) {
            const Verdict got = judge(c.target, c.limit, c.measured, c.value);
            require(got == c.expected, format("value %g, limit %g, measured %d: verdict \"%s\", expected \"%s\"",
                                              c.value, c.limit, c.measured, verdictText(got),
                                              verdictText(c.expected)));
        }
    });
    addCheck("comparison table: quartiles and median of the rounds", [] {
        struct Case {
            std::vector<double> values;
            double q;
            double expected;
        };
        const Case cases[] = {
            {{4, 1, 3, 2}, 0.5, 2.5}, {{4, 1, 3, 2}, 0.25, 1.75}, {{4, 1, 3, 2}, 0.75, 3.25},
            {{3, 1, 2}, 0.5, 2},      {{7}, 0.25, 7},             {{7}, 0.75, 7},
            {{5, 9}, 1.0, 9},         {{5, 9}, 0.0, 5},
        };
        for (const Case& c : cases) {
            const double got = quantile(c.values, c.q);
            require(std::fabs(got - c.expected) < 1e-12,
                    format("quantile %g of %zu values: %g, expected %g", c.q, c.values.size(), got, c.expected));
        }
    });
}

// ---------------------------------------------------------------------------
// Google Benchmark's console table, followed by the comparison table.
//
// A verdict is "ok" only for a figure that was measured and meets its target.
// A comparison whose cases were selected but produced no figure (a case that
// failed, no burst to pair, the pairs turned off) is shown with the
// verdict "NO FIGURE" and counted, so the closing line never says "every
// target met" over a figure it does not have. Absolute targets are judged on
// the median of the repetitions, not on the fastest one: the fastest of ten
// runs on a loaded machine is a lucky draw, not the case's cost.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter(OutputOptions options, double firstRegistrationMs, double pairedSeconds)
        : ConsoleReporter(options), m_firstRegistrationMs(firstRegistrationMs), m_pairedSeconds(pairedSeconds) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.error_occurred) {
                m_failed.insert(name);
                continue;
            }
            m_ran.insert(name);
            Spread& spread = m_spread[name];
            const double ns = nanoseconds(run);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") spread.median = ns;
                if (run.aggregate_name == "min") spread.min = ns;
                if (run.aggregate_name == "max") spread.max = ns;
                if (run.aggregate_name == "median") spread.repetitions = run.repetitions;
            } else {
                // Single runs (shown when aggregates are not the only rows, or
                // the only row of a case run once): kept until the aggregates
                // of the case arrive.
                spread.runs.push_back(ns);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nComparisons: the library against its reference, measured in pairs (bursts of both\n"
               "alternated for "
            << m_pairedSeconds
            << " s per pair; result = median over the rounds, spread = their first to third\n"
               "quartile). Absolute targets: median of the repetitions above, spread = fastest to\n"
               "slowest repetition.\n";
        const char* row = "%-38s %11s %11s %10s %10s  %-9s %s\n";
        out << format(row, "case", "tessera", "reference", "result", "target", "verdict", "spread");
        int missed = 0, noFigure = 0, notRun = 0;
        for (const Comparison& c : comparisons()) {
            const bool absolute = c.target == Target::AbsoluteMs;
            const bool info = c.target == Target::Info;
            if (!asked(c.subject) || (!absolute && !asked(c.reference))) {  // a side filtered out of this run
                ++notRun;
                continue;
            }
            std::string tessera = "-", reference = "-", result = "-", spread;
            bool measured = false;
            double value = 0;  // in the target's unit
            if (absolute) {
                const Spread* s = spreadOf(c.subject);
                if (s) {
                    measured = true;
                    value = s->middle() / 1e6;
                    tessera = shortTime(s->middle());
                    result = format("%.3f ms", value);
                    spread = s->count() > 1 ? format("%.3f-%.3f ms, %d runs", s->low() / 1e6, s->high() / 1e6,
                                                     s->count())
                                            : std::string("one run");
                }
            } else if (spreadOf(c.subject) && spreadOf(c.reference) && m_pairedSeconds > 0 &&
                       burstList().count(c.subject) && burstList().count(c.reference)) {
                const Paired p = measurePaired(burstList().at(c.subject), burstList().at(c.reference), m_pairedSeconds);
                measured = p.rounds > 0 && p.referenceNs > 0;
                tessera = shortTime(p.subjectNs);
                reference = shortTime(p.referenceNs);
                if (c.target == Target::ExtraNs) {
                    value = p.extraNs;
                    result = format("%+.0f ns", p.extraNs);
                    spread = format("%+.0f..%+.0f ns, %zu rounds", p.extraLowNs, p.extraHighNs, p.rounds);
                } else {
                    value = p.ratio;
                    result = format("%.2fx", p.ratio);
                    spread = format("%.2f-%.2fx, %zu rounds", p.ratioLow, p.ratioHigh, p.rounds);
                }
            }
            const Verdict verdict = judge(c.target, c.limit, measured, value);
            if (verdict == Verdict::NoFigure) {
                spread = whyNoFigure(c);
                if (!info) ++noFigure;
            }
            if (verdict == Verdict::Missed) ++missed;
            out << format(row, c.label.c_str(), tessera.c_str(), reference.c_str(), result.c_str(),
                          targetText(c).c_str(), verdictText(verdict), spread.c_str());
            out.flush();
        }
        const Verdict cold = judge(Target::AbsoluteMs, 3.0, true, m_firstRegistrationMs);
        if (cold == Verdict::Missed) ++missed;
        if (cold == Verdict::NoFigure) ++noFigure;
        out << format(row, "registration/first call (cold)", format("%.3f ms", m_firstRegistrationMs).c_str(), "-",
                      "-", "< 3 ms", verdictText(cold), "one sample: this process's first call");
        if (missed == 0 && noFigure == 0) {
            out << "every target measured was met";
        } else {
            out << missed << " target(s) missed, " << noFigure << " without a figure";
        }
        if (notRun > 0) out << " (" << notRun << " comparison(s) not selected in this run)";
        out << "\n";
    }

private:
    // One case's time per operation over its repetitions.
    struct Spread {
        double median = 0, min = 0, max = 0;
        int repetitions = 0;
        std::vector<double> runs;

        bool aggregated() const { return repetitions > 0; }
        int count() const { return aggregated() ? repetitions : static_cast<int>(runs.size()); }
        double middle() const { return aggregated() ? median : tessera_bench::median(runs); }
        double low() const { return aggregated() ? min : *std::min_element(runs.begin(), runs.end()); }
        double high() const { return aggregated() ? max : *std::max_element(runs.begin(), runs.end()); }
    };

    static double nanoseconds(const Run& run) {
        return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    // Whether this run selected the case (whether or not it produced a time).
    bool asked(const std::string& name) const { return m_ran.count(name) || m_failed.count(name); }

    const Spread* spreadOf(const std::string& name) const {
        if (m_failed.count(name)) return nullptr;
        auto found = m_spread.find(name);
        if (found == m_spread.end() || found->second.count() == 0) return nullptr;
        return &found->second;
    }

    std::string whyNoFigure(const Comparison& c) const {
        for (const std::string* name : {&c.subject, &c.reference}) {
            if (m_failed.count(*name)) return *name + " failed";
            if (!name->empty() && !burstList().count(*name) && c.target != Target::AbsoluteMs)
                return *name + " has no burst to pair";
        }
        if (c.target != Target::AbsoluteMs && m_pairedSeconds <= 0) return "pairs off (--paired_seconds=0)";
        return "no measurement";
    }

    double m_firstRegistrationMs;
    double m_pairedSeconds;
    std::set<std::string> m_ran;
    std::set<std::string> m_failed;
    std::map<std::string, Spread> m_spread;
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
    if (failed) {
        // The baselines are hand-written by design: a field added to a record
        // they write field by field is theirs to add too.
        std::cout << "The hand-written baselines in bench/ write and read CAccountInfo, COrderInfo, COrderTag,\n"
                     "CQyOrderTag, CInstrumentDetail, CCodeOrderParam, CCodeOrderParamList, CStockInfo,\n"
                     "COrderCommand, TAllKinds and TInner field by field: after a change to one of them, update\n"
                     "its writer and reader there (docs/SCHEMA.md, \"Hand-written baselines\").\n";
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

// --help: this binary's own flags, then Google Benchmark's (its Initialize
// prints them through this function and exits).
void printHelp() {
    std::printf(
        "tessera_bench: the record library against hand-written code on the same BSON driver\n"
        "\n"
        "  tessera_bench                     check the baselines, then run every case: Google Benchmark's\n"
        "                                    table, then each case against its baseline and its target\n"
        "  --self-check                      only check that each baseline writes and reads exactly what\n"
        "                                    the library does\n"
        "  --paired_seconds=S                time each paired comparison for S seconds (default 0.6;\n"
        "                                    0 leaves the pairs out, and their rows read NO FIGURE)\n"
        "  --list-cases                      the case names, one a line\n"
        "  --list-comparisons                the comparison table's rows, one a line: label, subject,\n"
        "                                    reference, target (tabs; see bench/figures.py)\n"
        "  --run-case=NAME [--ops=N]         run one case's operation N times (default 1000) and nothing\n"
        "                                    else (see bench/callgrind.sh)\n"
        "\n"
        "Every other flag is Google Benchmark's:\n");
    benchmark::PrintDefaultHelp();
}

}  // namespace
}  // namespace tessera_bench

int main(int argc, char** argv) {
    using namespace tessera_bench;
    bool selfCheckOnly = false;
    bool listCases = false;
    bool listComparisons = false;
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
        } else if (std::strcmp(arg, "--list-comparisons") == 0) {
            listComparisons = true;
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
    registerTableChecks();

    if (selfCheckOnly) return runChecks(true) == 0 ? 0 : 1;
    if (listCases) {
        for (const auto& entry : burstList()) std::cout << entry.first << "\n";
        return 0;
    }
    if (listComparisons) {
        for (const Comparison& c : comparisons()) {
            std::cout << c.label << "\t" << c.subject << "\t" << c.reference << "\t" << targetText(c) << "\n";
        }
        return 0;
    }
    if (!runCaseName.empty()) return runCase(runCaseName, runCaseCount);

    benchmark::Initialize(&count, args.data(), &printHelp);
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
