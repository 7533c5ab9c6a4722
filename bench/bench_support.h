// Shared parts of the benchmark binary: the allocation counter, the
// equivalence checks that every baseline must pass before anything is timed,
// and the table that pairs each case with the measurement it is judged against.
#pragma once

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "idata/idata.h"
#include "record_fill.h"

namespace qbservice {
class CAccountInfo;
class COrderInfo;
}

namespace tessera_bench {

// Number of operator new calls made by this thread so far. The benchmark
// binary replaces the global operator new, so the count covers the library and
// the BSON driver's std::string/std::vector use (the driver's own buffers come
// from malloc and are the same for a case and its baseline).
std::size_t allocationCount();

// Runs the loop body of a benchmark and reports, besides the time, the
// document size (as the label, and as bytes per second) and the allocations
// per iteration. Note that the "_min" row of a rate is the slowest rate.
template <class Body>
void measure(benchmark::State& state, std::size_t documentBytes, Body body) {
    const std::size_t before = allocationCount();
    for (auto _ : state) body();
    const std::size_t allocations = allocationCount() - before;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(documentBytes));
    state.SetLabel(std::to_string(documentBytes) + " B");
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// Registers one benchmark under an exact name. Every benchmark also reports
// the fastest of its repetitions ("_min"); the comparison table's absolute
// targets are judged on the median of the repetitions, with the fastest to
// slowest as their spread (paired comparisons are timed separately).
benchmark::internal::Benchmark* add(const std::string& name, std::function<void(benchmark::State&)> fn);

// A burst of a case: its operation run n times in a loop. Kept by name for
// the paired comparisons (bursts of a case and of its reference alternate, so
// both see the same machine) and for `--run-case=NAME --ops=N` (the burst
// alone, for callgrind: instructions per operation do not depend on the load).
typedef std::function<void(long)> Burst;
void addBurst(const std::string& name, Burst burst);

// A case: a benchmark whose loop body is op (inlined into the timing loop)
// over a document of documentBytes, and the same op as a burst.
template <class Op>
void defineCase(const std::string& name, std::size_t documentBytes, Op op) {
    add(name, [documentBytes, op](benchmark::State& state) { measure(state, documentBytes, op); });
    addBurst(name, [op](long n) {
        for (long i = 0; i < n; ++i) op();
    });
}

// The library's side of an encode case: the record written in one encoding.
template <bool Compact>
bson::BSONObj libraryEncode(const qbservice::IData& r) {
    bson::BSONObjBuilder b;
    if (Compact) {
        r.appendElements_v2(b);
    } else {
        r.appendElements(b);
    }
    return b.obj();
}

// Registers the comparisons of the six cases defineCodecCases names after tag.
void addComparisons(const std::string& tag);
// Registers the comparison of decode_<tag>/tessera with decode_<tag>/baseline
// (one of addComparisons' pairs, and the only one of decodeCases).
void addDecodeComparison(const std::string& tag);

// The six timed cases of one record in one encoding (tag names both): encode,
// decode and parse by the library and by the hand-written baseline, with the
// comparisons of each pair and of parse against the library's own decode.
// baselineEncode(record) writes a document, readPlain(document, plain) reads
// one into the baseline's plain struct, parsePlain(document) makes one.
template <class Record, class Plain, bool Compact, class BaselineEncode, class ReadPlain, class ParsePlain>
void defineCodecCases(const std::string& tag, const Record& r, const bson::BSONObj& doc,
                      BaselineEncode baselineEncode, ReadPlain readPlain, ParsePlain parsePlain) {
    const std::size_t bytes = static_cast<std::size_t>(doc.objsize());
    qbservice::TypeManager* types = qbservice::TypeManager::instance();
    defineCase("encode_" + tag + "/tessera", bytes, [&r] {
        bson::BSONObj out = libraryEncode<Compact>(r);
        benchmark::DoNotOptimize(out.objdata());
    });
    defineCase("encode_" + tag + "/baseline", bytes, [&r, baselineEncode] {
        bson::BSONObj out = baselineEncode(r);
        benchmark::DoNotOptimize(out.objdata());
    });
    // The library's reference entries: the by-value bsonValueFromObj and
    // parse(document) take a reference count on the document per call.
    defineCase("decode_" + tag + "/tessera", bytes, [&doc] {
        Record record;
        record.bsonValueFromDocument(doc);
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    });
    defineCase("decode_" + tag + "/baseline", bytes, [&doc, readPlain] {
        Plain record;
        readPlain(doc, record);
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    });
    defineCase("parse_" + tag + "/tessera", bytes, [&doc, types] {
        qbservice::IDataPtr record = types->parseDocument(doc);
        benchmark::DoNotOptimize(record.get());
    });
    // The same through the by-value entry (no target: what the reference
    // count costs).
    defineCase("parse_" + tag + "/by_value", bytes, [&doc, types] {
        qbservice::IDataPtr record = types->parse(doc);
        benchmark::DoNotOptimize(record.get());
    });
    // The checked byte entry point on the same bytes.
    defineCase("parse_bytes_" + tag + "/tessera", bytes, [&doc, types] {
        qbservice::IDataPtr record = types->parse(doc.objdata(), static_cast<std::size_t>(doc.objsize()));
        benchmark::DoNotOptimize(record.get());
    });
    defineCase("parse_" + tag + "/baseline", bytes, [&doc, parsePlain] {
        boost::shared_ptr<Plain> record = parsePlain(doc);
        benchmark::DoNotOptimize(record.get());
    });
    addComparisons(tag);
}

// A check that a baseline does exactly what the library does (same bytes
// written, same values read). The binary runs every check before it times
// anything and refuses to report numbers when one fails.
struct Check {
    std::string name;
    std::function<void()> run;  // throws CheckFailure with the details
};
struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
void addCheck(const std::string& name, std::function<void()> run);
const std::vector<Check>& checks();
// Throws CheckFailure(what) when condition is false.
void require(bool condition, const std::string& what);
// Throws CheckFailure when the two documents differ byte for byte.
void requireSameBytes(const bson::BSONObj& expected, const bson::BSONObj& actual, const std::string& what);

// Deep value comparison between a baseline's plain struct and a record (or two
// plain structs): pointers by pointee, containers item by item, documents
// byte for byte, enumerations as their int. A record type is compared by a
// sameRecord(a, b) overload found next to its plain struct.
template <class T>
struct IsPointer : std::false_type {};
template <class T>
struct IsPointer<boost::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class A, class B>
bool same(const A& a, const B& b) {
    if constexpr (IsPointer<A>::value && IsPointer<B>::value) {
        if (!a || !b) return !a && !b;
        return same(*a, *b);
    } else if constexpr (IsVector<A>::value && IsVector<B>::value) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if constexpr (std::is_same<typename A::value_type, bool>::value) {
                if (static_cast<bool>(a[i]) != static_cast<bool>(b[i])) return false;  // vector<bool> proxies
            } else if (!same(a[i], b[i])) {
                return false;
            }
        }
        return true;
    } else if constexpr (IsMap<A>::value && IsMap<B>::value) {
        if (a.size() != b.size()) return false;
        auto j = b.begin();
        for (auto i = a.begin(); i != a.end(); ++i, ++j) {
            if (!same(i->first, j->first) || !same(i->second, j->second)) return false;
        }
        return true;
    } else if constexpr (std::is_same<A, bson::BSONObj>::value && std::is_same<B, bson::BSONObj>::value) {
        return a.binaryEqual(b);
    } else if constexpr (std::is_enum<A>::value || std::is_enum<B>::value) {
        return static_cast<long long>(a) == static_cast<long long>(b);
    } else if constexpr (std::is_arithmetic<A>::value && std::is_arithmetic<B>::value) {
        return a == b;
    } else if constexpr (std::is_same<A, std::string>::value && std::is_same<B, std::string>::value) {
        return a == b;
    } else {
        return sameRecord(a, b);
    }
}

// CAccountInfo as the hand-written readers fill it (the account baselines,
// the libbson pair): the same members and defaults.
struct PlainAccountInfo {
    int m_nBrokerType = INT_MAX;
    int m_nPlatformID = 0;
    std::string m_strApiType = "CTP";
    std::string m_strBrokerID;
    std::string m_strBrokerName;
    int m_nAccountType = INT_MAX;
    std::string m_strAccountID;
    std::string m_strPassword;
    std::string m_strAccountName;
    std::string m_strSubAccount;
    std::string m_strBankNo;
    std::string m_strSHAccount;
    std::string m_strSZAccount;
    std::vector<std::string> m_addresses;
    int m_iStatus = 1;
    std::string m_strCTPPassword;
    std::string m_strNEEQSecuAccount;
    std::string m_strHGTAccount;
    std::string m_strIpAddress4IB;
    std::string m_strSgtAccount;
};

template <class R>
bool sameAccount(const PlainAccountInfo& a, const R& b) {
    return same(a.m_nBrokerType, b.m_nBrokerType) && same(a.m_nPlatformID, b.m_nPlatformID) &&
           same(a.m_strApiType, b.m_strApiType) && same(a.m_strBrokerID, b.m_strBrokerID) &&
           same(a.m_strBrokerName, b.m_strBrokerName) && same(a.m_nAccountType, b.m_nAccountType) &&
           same(a.m_strAccountID, b.m_strAccountID) && same(a.m_strPassword, b.m_strPassword) &&
           same(a.m_strAccountName, b.m_strAccountName) && same(a.m_strSubAccount, b.m_strSubAccount) &&
           same(a.m_strBankNo, b.m_strBankNo) && same(a.m_strSHAccount, b.m_strSHAccount) &&
           same(a.m_strSZAccount, b.m_strSZAccount) && same(a.m_addresses, b.m_addresses) &&
           same(a.m_iStatus, b.m_iStatus) && same(a.m_strCTPPassword, b.m_strCTPPassword) &&
           same(a.m_strNEEQSecuAccount, b.m_strNEEQSecuAccount) && same(a.m_strHGTAccount, b.m_strHGTAccount) &&
           same(a.m_strIpAddress4IB, b.m_strIpAddress4IB) && same(a.m_strSgtAccount, b.m_strSgtAccount);
}

// How a case is judged.
enum class Target {
    Ratio,       // subject time / reference time at most `limit`
    ExtraNs,     // subject time - reference time at most `limit` nanoseconds
    AbsoluteMs,  // subject time below `limit` milliseconds (no reference)
    Info,        // ratio printed, no target
};
struct Comparison {
    std::string label;
    std::string subject;    // benchmark name of the library's case
    std::string reference;  // benchmark name it is compared with (empty for AbsoluteMs)
    Target target;
    double limit;
};
void addComparison(Comparison comparison);
const std::vector<Comparison>& comparisons();

// The compact encoding's element name of a position ("0" .. "99").
inline const char* ordinal(int position) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 100; ++i) out.push_back(std::to_string(i));
        return out;
    }();
    return names[static_cast<std::size_t>(position)].c_str();
}

// The encode case of a record in one encoding, its hand-written baseline
// (baseline(record) writes a document), their comparison (at most 1.0 times)
// and the check that both write the same bytes.
template <bool Compact, class R, class Baseline>
void encodeCases(const std::string& tag, const R& record, Baseline baseline) {
    const std::size_t bytes = static_cast<std::size_t>(libraryEncode<Compact>(record).objsize());
    const std::string encoding = Compact ? "compact" : "named";
    const std::string name = "encode_" + encoding + "/" + tag;
    defineCase(name + "/tessera", bytes, [&record] {
        bson::BSONObj out = libraryEncode<Compact>(record);
        benchmark::DoNotOptimize(out.objdata());
    });
    defineCase(name + "/baseline", bytes, [&record, baseline] {
        bson::BSONObj out = baseline(record);
        benchmark::DoNotOptimize(out.objdata());
    });
    addComparison({name, name + "/tessera", name + "/baseline", Target::Ratio, 1.0});
    addCheck(tag + " " + encoding + ": the hand-written writer writes the library's bytes", [&record, baseline] {
        requireSameBytes(libraryEncode<Compact>(record), baseline(record), "writer");
    });
}

// ---------------------------------------------------------------------------
// Pieces of the hand-written readers.

// An ordinal element name, or -1 ("_t" and anything else).
inline int ordinalOfName(const char* n) {
    if (*n < '0' || *n > '9') return -1;
    int value = 0;
    for (; *n; ++n) {
        if (*n < '0' || *n > '9') return -1;
        value = value * 10 + (*n - '0');
    }
    return value;
}

// Whether an element name of strlen N - 1 is the literal member name: after
// a switch on the name's length, a compare of that many bytes, which the
// compiler expands in place for a constant length.
template <std::size_t N>
inline bool nameIs(const char* n, const char (&member)[N]) {
    return std::memcmp(n, member, N - 1) == 0;
}

// Texts keep every stored byte (embedded zeros too): the length comes from
// the element. Other element types leave the target.
inline void readString(const bson::BSONElement& e, std::string& target) {
    if (e.type() == mongo::String) target.assign(e.valuestr(), static_cast<std::size_t>(e.valuestrsize() - 1));
}
inline std::string stringOf(const bson::BSONElement& e) {
    return e.type() == mongo::String ? std::string(e.valuestr(), static_cast<std::size_t>(e.valuestrsize() - 1))
                                     : std::string();
}
inline bool boolOf(const bson::BSONElement& e) { return e.type() == mongo::Bool && e.boolean(); }

inline void readStrings(const bson::BSONElement& e, std::vector<std::string>& target) {
    if (e.type() != mongo::Array) return;
    bson::BSONObj items = e.embeddedObject();
    target.clear();
    target.reserve(static_cast<std::size_t>(items.nFields()));
    bson::BSONObjIterator it(items);
    while (it.more()) {
        bson::BSONElement item = it.next();
        target.emplace_back();
        readString(item, target.back());
    }
}

// Maps travel as key, value, key, value...; the first pair for a key wins.
template <class M, class K, class V>
void readMap(const bson::BSONElement& e, M& target, K key, V value) {
    if (e.type() != mongo::Array) return;
    bson::BSONObjIterator it(e.embeddedObject());
    while (it.more()) {
        bson::BSONElement k = it.next();
        if (!it.more()) break;
        bson::BSONElement v = it.next();
        target.emplace(key(k), value(v));
    }
}

// Records held by value in a vector: one default item per array item, each
// Object read into its item by readItem(document, item).
template <class C, class ReadItem>
void readRecords(const bson::BSONElement& e, std::vector<C>& target, ReadItem readItem) {
    if (e.type() != mongo::Array) return;
    bson::BSONObj items = e.embeddedObject();
    target.clear();
    target.resize(static_cast<std::size_t>(items.nFields()));
    bson::BSONObjIterator it(items);
    for (C& item : target) {
        bson::BSONElement x = it.next();
        if (x.type() == mongo::Object) readItem(x.embeddedObject(), item);
    }
}

// A record pointer from an Object element: a new default record (the empty
// document is how a null pointer travels, and it reads back as a default
// record), filled by the record's own reader when the document has elements.
// The samples hold such pointers null only, so what is measured is the
// allocation.
template <class C>
void readPointer(const bson::BSONElement& e, boost::shared_ptr<C>& target) {
    if (e.type() != mongo::Object) return;
    target = boost::make_shared<C>();
    bson::BSONObj doc = e.embeddedObject();
    if (!doc.isEmpty()) target->bsonValueFromObj(doc);
}

// One pass over a document: each element's name (an ordinal in the compact
// encoding, a member name through PositionOfName otherwise) chooses the
// member ReadField(position, element, record) fills.
template <bool Compact, class R, int (*PositionOfName)(const char*),
          void (*ReadField)(int, const bson::BSONElement&, R&)>
void readFields(const bson::BSONObj& doc, R& r) {
    bson::BSONObjIterator it(doc);
    while (it.more()) {
        bson::BSONElement e = it.next();
        ReadField(Compact ? ordinalOfName(e.fieldName()) : PositionOfName(e.fieldName()), e, r);
    }
}

// A sample's documents, written once by the library.
struct Documents {
    bson::BSONObj named;
    bson::BSONObj compact;
    Documents() = default;
    explicit Documents(const qbservice::IData& r) : named(libraryEncode<false>(r)), compact(libraryEncode<true>(r)) {}
    const bson::BSONObj& of(bool isCompact) const { return isCompact ? compact : named; }
};

// Two records of one class are the same to isEqual.
struct IsEqual {
    template <class R>
    bool operator()(const R& a, const R& b) const {
        return a.isEqual(&b);
    }
};

// The decode case of a record in one encoding: the library's
// bsonValueFromObj and the hand-written reader (baseline(document, record)
// fills a default record of the same class), both over doc, the library's
// own document of a sample, which must outlive the cases; their comparison;
// and the check that both read `expected` (the sample as its document gives
// it back) and the same as each other, by equal(a, b).
template <bool Compact, class R, class Baseline, class Equal = IsEqual>
void decodeCases(const std::string& tag, const bson::BSONObj& doc, R expected, Baseline baseline,
                 Equal equal = Equal()) {
    const std::size_t bytes = static_cast<std::size_t>(doc.objsize());
    const std::string encoding = Compact ? "compact" : "named";
    const std::string name = "decode_" + encoding + "/" + tag;
    defineCase(name + "/tessera", bytes, [&doc] {
        R record;
        record.bsonValueFromDocument(doc);
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    });
    defineCase(name + "/baseline", bytes, [&doc, baseline] {
        R record;
        baseline(doc, record);
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    });
    addDecodeComparison(encoding + "/" + tag);
    addCheck(tag + " " + encoding + ": the hand-written reader reads what the library reads",
             [&doc, expected, baseline, equal] {
                 R library;
                 library.bsonValueFromObj(doc);
                 require(equal(library, expected), "bsonValueFromObj read " + library.toString());
                 R record;
                 baseline(doc, record);
                 require(equal(record, expected), "the hand-written reader read " + record.toString());
                 require(equal(record, library), "the two reads differ");
             });
}

// Moves every bool, int, enumeration, double and text field of a record off
// its default through the record's own reader (ints 1000 + position, doubles
// position + 0.5, texts the prefix and the position, bools flipped); other
// fields are left as they are. The tests' descriptor-driven filler with the
// bench's choices.
inline void fillScalars(qbservice::IData& record, const std::string& textPrefix) {
    qbservice::FillOptions options;
    options.types = qbservice::kScalarTypes & ~qbservice::typeBit(qbservice::DT_INT64);
    options.doubleOffset = 0.5;
    options.textPrefix = textPrefix;
    options.textSuffix.clear();
    options.avoidCurrent = false;
    qbservice::fillRecord(record, options);
}

// Checks that a record's compact form holds `elements` elements (the type
// element included): how many of the sample's fields are off their defaults.
template <class R>
void requireCompactElements(const R& record, int elements, const std::string& what) {
    const int actual = libraryEncode<true>(record).nFields();
    require(actual == elements, what + " has " + std::to_string(actual) + " compact elements, not " +
                                    std::to_string(elements));
}

// Each file's registration (called from main after the record modules are
// registered, so sample records can be built from registered types).
void registerAccountCases();
void registerNestedCases();
void registerOrderCmdCases();
void registerMarketCases();
void registerProtobufCases();  // only when built with protobuf (TESSERA_BENCH_PROTOBUF)
void registerPeerCases();      // COrderInfo, the reused-buffer encodes, libbson (TESSERA_BENCH_LIBBSON)

// The filled CAccountInfo sample of the account cases (member-name encoding).
const qbservice::CAccountInfo& accountSample();
// The filled COrderInfo sample (every field and its three linked records'
// fields off their defaults), from the tests' filler.
const qbservice::COrderInfo& orderSample();
void registerRegistrationCases();
void registerCheckedCases();

}  // namespace tessera_bench
