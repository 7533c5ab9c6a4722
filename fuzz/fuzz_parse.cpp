// libFuzzer target over the checked byte entry point.
//
// Each input is taken as one document from a peer. It must either be rejected
// with one of the library's own exceptions, or yield records that survive a
// write and a read in both encodings unchanged. Anything else is a finding and
// aborts: a crash or sanitizer report, an exception of another type, a record
// whose own document the library then refuses, a record that changes through
// a round trip.
//
//   fuzz_parse [libFuzzer options] CORPUS_DIR SEED_DIR    (scripts/fuzz.sh runs it)
//   fuzz_parse FILE...                                    replays inputs, e.g. a finding
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

#include "fuzz_support.h"

using namespace qbservice;

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "\n*** FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string shortText(const bson::bo& document) {
    std::string text = document.toString();
    if (text.size() > 400) text = text.substr(0, 400) + "...";
    return text;
}

std::string recordName(const IData& record) {
    const std::string& name = record.getStructDes().m_strName;
    return name.empty() ? std::string(typeid(record).name()) : name;
}

// Exceptions a hostile document may legitimately end in: the library's own
// (malformed bytes, limits, unknown types) and the driver's 10065, which an
// IDataPtr item that is not a document raises by design.
enum class Outcome { Accepted, Rejected };

template <class F>
Outcome guarded(const char* step, F body) {
    try {
        body();
        return Outcome::Accepted;
    } catch (const IDataError&) {
        return Outcome::Rejected;
    } catch (const bson::assertion& e) {
        if (e.getCode() == 10065) return Outcome::Rejected;
        finding(std::string(step) + ": driver assertion " + std::to_string(e.getCode()) + ": " + e.what());
    } catch (const std::exception& e) {
        finding(std::string(step) + ": unexpected " + typeid(e).name() + ": " + e.what());
    }
}

// Writes the record in one encoding, reads the document back through the
// checked entry point and writes that record again: both documents must be
// the same bytes.
void roundTrip(const IData& record, bool compact) {
    const char* encoding = compact ? "compact" : "member-name";
    const std::string what = std::string("the ") + encoding + " document of a " + recordName(record);
    bson::bo first;
    try {
        first = compact ? toCompactBson(record) : (record).toBsonWithBson();
    } catch (const bson::assertion& e) {
        // A record can outgrow one document: a compact default record is 13
        // bytes, its member-name form up to 1.6 KB, so even the library's own
        // compact documents may have no member-name form. The driver then
        // refuses the document it is building (10334: size beyond 16 MB;
        // 13548: builder beyond 64 MB), which is a clean failure.
        if (e.getCode() == 10334 || e.getCode() == 13548) return;
        finding("writing " + what + " read from hostile input failed: " + e.what());
    } catch (const std::exception& e) {
        finding("writing " + what + " read from hostile input failed: " + e.what());
    }
    IDataPtr back;
    try {
        back = TypeManager::instance()->parse(first.objdata(), static_cast<std::size_t>(first.objsize()));
    } catch (const std::exception& e) {
        finding(what + " (" + std::to_string(first.objsize()) + " bytes) is refused by the checked entry point: " +
                e.what());
    }
    if (!back) finding(what + " reads back as a null record");
    const IData& backRecord = *back;
    if (typeid(backRecord) != typeid(record)) finding(what + " reads back as a " + recordName(backRecord));
    bson::bo second;
    try {
        second = compact ? toCompactBson(*back) : (*back).toBsonWithBson();
    } catch (const std::exception& e) {
        finding("writing " + what + " again failed: " + e.what());
    }
    if (!second.binaryEqual(first)) {
        finding(what + " changes through a write and a read:\n  first:  " + shortText(first) +
                "\n  second: " + shortText(second));
    }
}

// Everything a host does with a record it received, none of which may fail.
void exercise(const IData& record) {
    try {
        (void)record.toString();
        (void)record.getKey();
        IDataPtr copy = record.copy();
        if (!copy) finding("copy of a " + recordName(record) + " is null");
        const IData& copied = *copy;
        if (typeid(copied) != typeid(record)) finding("copy of a " + recordName(record) + " has another class");
        copy->assign(&record);
        (void)copy->isEqual(&record);
    } catch (const std::exception& e) {
        finding("using a " + recordName(record) + " read from hostile input failed: " + e.what());
    }
    roundTrip(record, false);
    roundTrip(record, true);
}

std::vector<int> g_structIds;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::registerAllModules();
    g_structIds = TypeManager::instance()->structIds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);

    // The check alone: either a document or one of the library's exceptions.
    bson::bo document;
    if (guarded("checkedDocument", [&] { document = checkedDocument(bytes, size); }) == Outcome::Rejected) {
        return 0;
    }

    // The entry point a host uses: the document names its type.
    IDataPtr record;
    if (guarded("TypeManager::parse", [&] { record = TypeManager::instance()->parse(bytes, size); }) ==
            Outcome::Accepted &&
        record) {
        exercise(*record);
    }

    // The same document read into a record of a type picked from the input,
    // so every record type's readers see every input, type element or not.
    if (!g_structIds.empty()) {
        std::size_t pick = size;
        for (std::size_t i = 0; i < size && i < 16; ++i) pick = pick * 31 + data[i];
        IDataPtr target = TypeManager::instance()->create(g_structIds[pick % g_structIds.size()]);
        if (guarded("bsonValueFromObj", [&] { target->bsonValueFromObj(document); }) == Outcome::Accepted) {
            exercise(*target);
        }
    }
    return 0;
}
