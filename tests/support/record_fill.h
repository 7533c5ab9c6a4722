// Records filled from their descriptors alone, so a suite, the fuzzer's seeds
// and the benchmarks' samples can run over any registered type without code
// per record. One filler; what each user needs differently (which kinds, the
// values, how deep) is a FillOptions value. Needs the library only (no test
// framework): tests, fuzz seeds and the bench link it as tessera_record_support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/framework.h"

namespace qbservice {

// The kind tag the filler fills a field by (fieldKind); throws
// std::runtime_error for a field registered without one.
const KindTag& fillKind(const FieldDes& field);

// The bit of a type code in FillOptions::types.
constexpr std::uint32_t typeBit(EQY_DATA_TYPE type) { return 1u << static_cast<int>(type); }
constexpr std::uint32_t kEveryType = ~0u;
// bool, int, long long, double, text and enumeration fields.
constexpr std::uint32_t kScalarTypes =
    typeBit(DT_BOOL) | typeBit(DT_INT) | typeBit(DT_INT64) | typeBit(DT_DOUBLE) | typeBit(DT_STRING) | typeBit(DT_ENUM);

// How a record is filled. The field at position p gets: a bool the opposite
// of the record's value; an int or enumeration intBase + p; a long long
// int64Base + p; a double p + doubleOffset; a text textPrefix + p +
// textSuffix; a document {k: p, s: "raw"}; containers two or more items;
// records filled records down to depth levels of nesting.
struct FillOptions {
    // The type codes of the fields to set (typeBit); the others keep their values.
    std::uint32_t types = kEveryType;
    int intBase = 1000;
    long long int64Base = 5000000000LL;
    double doubleOffset = 0.25;
    std::string textPrefix = "v";
    // The GBK bytes of a CJK character, as peers send them.
    std::string textSuffix = "\xB2\xE2";
    // A number equal to the record's value moves on by 1000, so every field
    // set is off its value (and off its default, for a default record).
    bool avoidCurrent = true;
    // Levels of filled records below this one. Further down, nested records
    // are default records (their type element alone) and containers of
    // records hold default records.
    int depth = 2;
    // Further down, nested records are the empty document instead (how a
    // null pointer travels, which a typed pointer reads as a default record).
    bool emptyBelowDepth = false;
    // Every vector of records also ends in an empty document (a null item).
    bool nullItems = false;

    // Only the scalars (kScalarTypes), with plain texts: how the module and
    // group tests move a record off its defaults.
    static FillOptions scalars() {
        FillOptions options;
        options.types = kScalarTypes;
        options.textSuffix.clear();
        return options;
    }
};

// Appends the element options give the field at position, the value derived
// from record's current one (bools flipped, numbers moved off it); false,
// appending nothing, for a field whose type options leave out.
bool appendFilledField(bson::BSONObjBuilder& doc, const IData& record, const FieldDes& field, int position,
                       const FillOptions& options = FillOptions());

// A member-name document (type element included) that moves every field
// options cover of a record of the struct id away from its default.
// Deterministic: the same registry gives the same document.
bson::bo filledDocument(int structId, const FillOptions& options = FillOptions());

// A new record of the struct id read from filledDocument.
IDataPtr filledRecord(int structId, const FillOptions& options = FillOptions());

// Moves the fields options cover of an existing record off their values,
// through the record's own reader (a document of appendFilledField elements).
void fillRecord(IData& record, const FillOptions& options);

// Every registered struct id, ascending.
std::vector<int> registeredStructIds();

}  // namespace qbservice
