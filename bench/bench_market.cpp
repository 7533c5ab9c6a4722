// CInstrumentDetail (54 fields: ints, doubles, texts, bools, an enumeration)
// through the library and through a hand-written writer on the same driver:
// appends in declaration order, each behind a compare with its default in the
// compact encoding; and a hand-written reader in the style of
// bench_accounts.cpp. Encoding and decoding of the default record and of a
// filled one.
#include <cstring>
#include <limits>

#include "bench_support.h"
#include "main_module.h"

namespace tessera_bench {
namespace {

using namespace qbservice;

// Appends the type element and then the 54 fields at positions 0 to 53. The flag is a compile-time
// constant: without Compact each test is true at once, so 55 elements go out under member names;
// with it a field equal to its default is left out and the rest carry their number as the name.
// The same positions are used by instrumentPositionOfName and readInstrumentField, so a new field
// must get one number in all three places.
template <bool Compact>
void writeInstrument(bson::BSONObjBuilder& b, const CInstrumentDetail& r) {
    // Both spellings of a name sit side by side in each call, so the two encodings cannot drift
    // apart in order; position 13 is PriceTick in one and the thirteenth ordinal in the other.
    auto name = [](int position, const char* member) { return Compact ? ordinal(position) : member; };
    // Written outside the compares, so even a record made of defaults yields one element. The
    // readers have no member for it and pass over it.
    b.append("_t", 550);
    if (!Compact || !r.ExchangeID.empty()) b.append(name(0, "ExchangeID"), r.ExchangeID);
    if (!Compact || !r.ProductID.empty()) b.append(name(1, "ProductID"), r.ProductID);
    if (!Compact || !r.InstrumentID.empty()) b.append(name(2, "InstrumentID"), r.InstrumentID);
    if (!Compact || !r.InstrumentName.empty()) b.append(name(3, "InstrumentName"), r.InstrumentName);
    if (!Compact || !r.ExchangeInstID.empty()) b.append(name(4, "ExchangeInstID"), r.ExchangeInstID);
    // The int maximum is this field's default, so 0 is a real value here and is written in compact
    // form, while the maximum is left out.
    if (!Compact || r.ProductClass != std::numeric_limits<int>::max()) b.append(name(5, "ProductClass"), r.ProductClass);
    if (!Compact || r.DeliveryYear != std::numeric_limits<int>::max()) b.append(name(6, "DeliveryYear"), r.DeliveryYear);
    if (!Compact || r.DeliveryMonth != std::numeric_limits<int>::max()) b.append(name(7, "DeliveryMonth"), r.DeliveryMonth);
    if (!Compact || r.MaxMarketOrderVolume != std::numeric_limits<int>::max()) b.append(name(8, "MaxMarketOrderVolume"), r.MaxMarketOrderVolume);
    // The two minimum volumes default to 0, unlike the maximum volumes around them. Using the int
    // maximum here would write an untouched record's zero and break the one-element count for the
    // default record.
    if (!Compact || r.MinMarketOrderVolume != 0) b.append(name(9, "MinMarketOrderVolume"), r.MinMarketOrderVolume);
    if (!Compact || r.MaxLimitOrderVolume != std::numeric_limits<int>::max()) b.append(name(10, "MaxLimitOrderVolume"), r.MaxLimitOrderVolume);
    if (!Compact || r.MinLimitOrderVolume != 0) b.append(name(11, "MinLimitOrderVolume"), r.MinLimitOrderVolume);
    // A multiple of 1 is the default: 1 is left out of the compact document and 10 is written.
    if (!Compact || r.VolumeMultiple != 1) b.append(name(12, "VolumeMultiple"), r.VolumeMultiple);
    // An exact compare of doubles is right here, because the default is a stored constant and not
    // the result of arithmetic. A NaN compares unequal to it and is therefore written.
    if (!Compact || r.PriceTick != std::numeric_limits<double>::max()) b.append(name(13, "PriceTick"), r.PriceTick);
    if (!Compact || !r.CreateDate.empty()) b.append(name(14, "CreateDate"), r.CreateDate);
    if (!Compact || !r.OpenDate.empty()) b.append(name(15, "OpenDate"), r.OpenDate);
    if (!Compact || !r.ExpireDate.empty()) b.append(name(16, "ExpireDate"), r.ExpireDate);
    if (!Compact || !r.StartDelivDate.empty()) b.append(name(17, "StartDelivDate"), r.StartDelivDate);
    if (!Compact || !r.EndDelivDate.empty()) b.append(name(18, "EndDelivDate"), r.EndDelivDate);
    if (!Compact || r.InstLifePhase != std::numeric_limits<int>::max()) b.append(name(19, "InstLifePhase"), r.InstLifePhase);
    // With a default of false the compact document holds this element just when the value is true,
    // so a reader has to start from a record whose flag is already false.
    if (!Compact || r.IsTrading != false) b.appendBool(name(20, "IsTrading"), r.IsTrading);
    if (!Compact || r.PositionType != std::numeric_limits<int>::max()) b.append(name(21, "PositionType"), r.PositionType);
    if (!Compact || r.PositionDateType != std::numeric_limits<int>::max()) b.append(name(22, "PositionDateType"), r.PositionDateType);
    if (!Compact || r.LongMarginRatio != std::numeric_limits<double>::max()) b.append(name(23, "LongMarginRatio"), r.LongMarginRatio);
    if (!Compact || r.ShortMarginRatio != std::numeric_limits<double>::max()) b.append(name(24, "ShortMarginRatio"), r.ShortMarginRatio);
    if (!Compact || r.PreClose != std::numeric_limits<double>::max()) b.append(name(25, "PreClose"), r.PreClose);
    if (!Compact || r.UpStopPrice != std::numeric_limits<double>::max()) b.append(name(26, "UpStopPrice"), r.UpStopPrice);
    if (!Compact || r.DownStopPrice != std::numeric_limits<double>::max()) b.append(name(27, "DownStopPrice"), r.DownStopPrice);
    if (!Compact || r.IsRecent != false) b.appendBool(name(28, "IsRecent"), r.IsRecent);
    if (!Compact || !r.ProductName.empty()) b.append(name(29, "ProductName"), r.ProductName);
    if (!Compact || r.FloatVolumn != std::numeric_limits<double>::max()) b.append(name(30, "FloatVolumn"), r.FloatVolumn);
    if (!Compact || r.TotalVolumn != std::numeric_limits<double>::max()) b.append(name(31, "TotalVolumn"), r.TotalVolumn);
    if (!Compact || r.MainContract != std::numeric_limits<int>::max()) b.append(name(32, "MainContract"), r.MainContract);
    if (!Compact || r.SettlementPrice != std::numeric_limits<double>::max()) b.append(name(33, "SettlementPrice"), r.SettlementPrice);
    // The default is 49 and not the int maximum, so compact form drops 49 but writes both 0 and
    // the maximum.
    if (!Compact || r.MaxMarginSideAlgorithm != 49) b.append(name(34, "MaxMarginSideAlgorithm"), r.MaxMarginSideAlgorithm);
    if (!Compact || r.DayCountFromIPO != std::numeric_limits<int>::max()) b.append(name(35, "DayCountFromIPO"), r.DayCountFromIPO);
    if (!Compact || r.AccumulatedInterest != std::numeric_limits<double>::max()) b.append(name(36, "AccumulatedInterest"), r.AccumulatedInterest);
    if (!Compact || r.OptUnit != std::numeric_limits<double>::max()) b.append(name(37, "OptUnit"), r.OptUnit);
    if (!Compact || r.MarginUnit != std::numeric_limits<double>::max()) b.append(name(38, "MarginUnit"), r.MarginUnit);
    if (!Compact || !r.OptUndlCode.empty()) b.append(name(39, "OptUndlCode"), r.OptUndlCode);
    if (!Compact || !r.OptUndlMarket.empty()) b.append(name(40, "OptUndlMarket"), r.OptUndlMarket);
    if (!Compact || !r.OptUndlName.empty()) b.append(name(41, "OptUndlName"), r.OptUndlName);
    if (!Compact || r.OptLotSize != std::numeric_limits<int>::max()) b.append(name(42, "OptLotSize"), r.OptLotSize);
    if (!Compact || r.OptExercisePrice != std::numeric_limits<double>::max()) b.append(name(43, "OptExercisePrice"), r.OptExercisePrice);
    if (!Compact || r.NeeqExeType != std::numeric_limits<int>::max()) b.append(name(44, "NeeqExeType"), r.NeeqExeType);
    if (!Compact || r.LastVolume != std::numeric_limits<int>::max()) b.append(name(45, "LastVolume"), r.LastVolume);
    if (!Compact || r.OptExchFixedMargin != std::numeric_limits<double>::max()) b.append(name(46, "OptExchFixedMargin"), r.OptExchFixedMargin);
    if (!Compact || r.OptExchMiniMargin != std::numeric_limits<double>::max()) b.append(name(47, "OptExchMiniMargin"), r.OptExchMiniMargin);
    // The enumeration is compared as itself but stored as an int, and readInstrumentField casts
    // that number back.
    if (!Compact || r.SuspendedType != QY_SUSPENDED_TYPE_DEFAULT) b.append(name(48, "SuspendedType"), static_cast<int>(r.SuspendedType));
    if (!Compact || !r.Abbreviation.empty()) b.append(name(49, "Abbreviation"), r.Abbreviation);
    if (!Compact || !r.Ccy.empty()) b.append(name(50, "Ccy"), r.Ccy);
    if (!Compact || !r.IbSecType.empty()) b.append(name(51, "IbSecType"), r.IbSecType);
    if (!Compact || r.OptUndlRiskFreeRate != std::numeric_limits<double>::max()) b.append(name(52, "OptUndlRiskFreeRate"), r.OptUndlRiskFreeRate);
    // Position 53 closes the sequence: 54 fields and the type element make the 55 elements that
    // registerMarketCases demands of the filled sample.
    if (!Compact || r.OptUndlHistoryRate != std::numeric_limits<double>::max()) b.append(name(53, "OptUndlHistoryRate"), r.OptUndlHistoryRate);
}

// Wraps the writer as a function from record to document, the form in which registerEncoding hands
// it over. Calling obj() finishes the document and passes the buffer to the returned object, so
// the result outlives the builder.
template <bool Compact>
bson::BSONObj baselineInstrument(const CInstrumentDetail& r) {
    bson::BSONObjBuilder b;
    writeInstrument<Compact>(b, r);
    return b.obj();
}

// ---------------------------------------------------------------------------
// Hand-written reader: one pass over the elements, the name mapped to the
// member (a switch on the name's length, then a compare of that many bytes;
// the number for ordinals), the element converted into the record's member.
int instrumentPositionOfName(const char* n) {
    // Length splits the 54 names into small groups, so few compares are needed: "OptUnit" has 7
    // characters, meets a single compare and gives 37. A name listed under the wrong length would
    // not be found, so a new field belongs in the case of its exact length.
    switch (std::strlen(n)) {
    case 3:
        if (nameIs(n, "Ccy")) return 50;
        break;
    case 7:
        if (nameIs(n, "OptUnit")) return 37;
        break;
    case 8:
        if (nameIs(n, "OpenDate")) return 15;
        if (nameIs(n, "PreClose")) return 25;
        if (nameIs(n, "IsRecent")) return 28;
        break;
    case 9:
        if (nameIs(n, "ProductID")) return 1;
        if (nameIs(n, "PriceTick")) return 13;
        if (nameIs(n, "IsTrading")) return 20;
        if (nameIs(n, "IbSecType")) return 51;
        break;
    case 10:
        if (nameIs(n, "ExchangeID")) return 0;
        if (nameIs(n, "CreateDate")) return 14;
        if (nameIs(n, "ExpireDate")) return 16;
        if (nameIs(n, "MarginUnit")) return 38;
        if (nameIs(n, "OptLotSize")) return 42;
        if (nameIs(n, "LastVolume")) return 45;
        break;
    case 11:
        if (nameIs(n, "UpStopPrice")) return 26;
        if (nameIs(n, "ProductName")) return 29;
        if (nameIs(n, "FloatVolumn")) return 30;
        if (nameIs(n, "TotalVolumn")) return 31;
        if (nameIs(n, "OptUndlCode")) return 39;
        if (nameIs(n, "OptUndlName")) return 41;
        if (nameIs(n, "NeeqExeType")) return 44;
        break;
    case 12:
        // Seven names share length 12, as many as share length 11, and these are the longest
        // chains: "Abbreviation" is found at the seventh compare.
        if (nameIs(n, "InstrumentID")) return 2;
        if (nameIs(n, "ProductClass")) return 5;
        if (nameIs(n, "DeliveryYear")) return 6;
        if (nameIs(n, "EndDelivDate")) return 18;
        if (nameIs(n, "PositionType")) return 21;
        if (nameIs(n, "MainContract")) return 32;
        if (nameIs(n, "Abbreviation")) return 49;
        break;
    case 13:
        if (nameIs(n, "DeliveryMonth")) return 7;
        if (nameIs(n, "InstLifePhase")) return 19;
        if (nameIs(n, "DownStopPrice")) return 27;
        if (nameIs(n, "OptUndlMarket")) return 40;
        if (nameIs(n, "SuspendedType")) return 48;
        break;
    case 14:
        if (nameIs(n, "InstrumentName")) return 3;
        if (nameIs(n, "ExchangeInstID")) return 4;
        if (nameIs(n, "VolumeMultiple")) return 12;
        if (nameIs(n, "StartDelivDate")) return 17;
        break;
    case 15:
        if (nameIs(n, "LongMarginRatio")) return 23;
        if (nameIs(n, "SettlementPrice")) return 33;
        if (nameIs(n, "DayCountFromIPO")) return 35;
        break;
    case 16:
        if (nameIs(n, "PositionDateType")) return 22;
        if (nameIs(n, "ShortMarginRatio")) return 24;
        if (nameIs(n, "OptExercisePrice")) return 43;
        break;
    case 17:
        if (nameIs(n, "OptExchMiniMargin")) return 47;
        break;
    case 18:
        if (nameIs(n, "OptExchFixedMargin")) return 46;
        if (nameIs(n, "OptUndlHistoryRate")) return 53;
        break;
    case 19:
        if (nameIs(n, "MaxLimitOrderVolume")) return 10;
        if (nameIs(n, "MinLimitOrderVolume")) return 11;
        if (nameIs(n, "AccumulatedInterest")) return 36;
        if (nameIs(n, "OptUndlRiskFreeRate")) return 52;
        break;
    case 20:
        if (nameIs(n, "MaxMarketOrderVolume")) return 8;
        if (nameIs(n, "MinMarketOrderVolume")) return 9;
        break;
    case 22:
        if (nameIs(n, "MaxMarginSideAlgorithm")) return 34;
        break;
    }
    // Reached by lengths without a case, such as the 2 of "_t", and by names that fail every
    // compare of their group. The value matches no case in readInstrumentField, so the element is
    // ignored.
    return -1;
}

// Sets the one member that belongs to the position and touches nothing else. Members whose
// elements are absent keep what the record held before, which is how a compact document gets its
// defaults back: the target must start out default-constructed. The order of elements in the
// document does not matter.
void readInstrumentField(int position, const bson::BSONElement& e, CInstrumentDetail& r) {
    switch (position) {
    case 0: readString(e, r.ExchangeID); break;
    case 1: readString(e, r.ProductID); break;
    case 2: readString(e, r.InstrumentID); break;
    case 3: readString(e, r.InstrumentName); break;
    case 4: readString(e, r.ExchangeInstID); break;
    // numberInt and numberDouble convert between BSON's number types, so an integer stored in
    // another numeric type still fills the member.
    case 5: r.ProductClass = e.numberInt(); break;
    case 6: r.DeliveryYear = e.numberInt(); break;
    case 7: r.DeliveryMonth = e.numberInt(); break;
    case 8: r.MaxMarketOrderVolume = e.numberInt(); break;
    case 9: r.MinMarketOrderVolume = e.numberInt(); break;
    case 10: r.MaxLimitOrderVolume = e.numberInt(); break;
    case 11: r.MinLimitOrderVolume = e.numberInt(); break;
    case 12: r.VolumeMultiple = e.numberInt(); break;
    case 13: r.PriceTick = e.numberDouble(); break;
    case 14: readString(e, r.CreateDate); break;
    case 15: readString(e, r.OpenDate); break;
    case 16: readString(e, r.ExpireDate); break;
    case 17: readString(e, r.StartDelivDate); break;
    case 18: readString(e, r.EndDelivDate); break;
    case 19: r.InstLifePhase = e.numberInt(); break;
    case 20: r.IsTrading = boolOf(e); break;
    case 21: r.PositionType = e.numberInt(); break;
    case 22: r.PositionDateType = e.numberInt(); break;
    case 23: r.LongMarginRatio = e.numberDouble(); break;
    case 24: r.ShortMarginRatio = e.numberDouble(); break;
    case 25: r.PreClose = e.numberDouble(); break;
    case 26: r.UpStopPrice = e.numberDouble(); break;
    case 27: r.DownStopPrice = e.numberDouble(); break;
    case 28: r.IsRecent = boolOf(e); break;
    case 29: readString(e, r.ProductName); break;
    case 30: r.FloatVolumn = e.numberDouble(); break;
    case 31: r.TotalVolumn = e.numberDouble(); break;
    case 32: r.MainContract = e.numberInt(); break;
    case 33: r.SettlementPrice = e.numberDouble(); break;
    case 34: r.MaxMarginSideAlgorithm = e.numberInt(); break;
    case 35: r.DayCountFromIPO = e.numberInt(); break;
    case 36: r.AccumulatedInterest = e.numberDouble(); break;
    case 37: r.OptUnit = e.numberDouble(); break;
    case 38: r.MarginUnit = e.numberDouble(); break;
    case 39: readString(e, r.OptUndlCode); break;
    case 40: readString(e, r.OptUndlMarket); break;
    case 41: readString(e, r.OptUndlName); break;
    case 42: r.OptLotSize = e.numberInt(); break;
    case 43: r.OptExercisePrice = e.numberDouble(); break;
    case 44: r.NeeqExeType = e.numberInt(); break;
    case 45: r.LastVolume = e.numberInt(); break;
    case 46: r.OptExchFixedMargin = e.numberDouble(); break;
    case 47: r.OptExchMiniMargin = e.numberDouble(); break;
    // An int does not turn into an enumeration by itself, so the cast undoes the one in
    // writeInstrument.
    case 48: r.SuspendedType = static_cast<EQySuspendedType>(e.numberInt()); break;
    case 49: readString(e, r.Abbreviation); break;
    case 50: readString(e, r.Ccy); break;
    case 51: readString(e, r.IbSecType); break;
    case 52: r.OptUndlRiskFreeRate = e.numberDouble(); break;
    case 53: r.OptUndlHistoryRate = e.numberDouble(); break;
    default: break;  // the type element, unknown names
    }
}

// The name lookup and the field setter go in as template arguments, so the compiler knows both
// targets and can inline them, as it could in a loop written out by hand. The record is passed by
// reference and updated in place.
template <bool Compact>
void readInstrument(const bson::BSONObj& doc, CInstrumentDetail& r) {
    readFields<Compact, CInstrumentDetail, instrumentPositionOfName, readInstrumentField>(doc, r);
}

// Holds the two records and their documents together, so that a decode case can be registered with
// a document and the very record it was made from.
struct Samples {
    // Stays as constructed. It shows the cost of a record with nothing to say: 54 compares and one
    // element in compact form, 55 elements under member names.
    CInstrumentDetail defaults;
    CInstrumentDetail filled;
    // Their documents, which the decode cases read.
    Documents defaultsDocs;
    Documents filledDocs;

    // A stock future's detail: every field read from a document of values
    // off their defaults (ints 1000 + position, doubles position + 0.5,
    // texts naming the position, bools flipped).
    Samples() {
        // By the rule above ProductClass at position 5 becomes 1005 and PriceTick at 13 becomes
        // 13.5. No value may meet its field's default, or the compact document would lose an
        // element.
        fillScalars(filled, "IF2406-");
        defaultsDocs = Documents(defaults);
        // Has to follow fillScalars. Built earlier, the documents would describe a default record
        // while the decode cases are registered with the filled one.
        filledDocs = Documents(filled);
    }
};

const Samples& samples() {
    // Built on the first call and kept until the program ends, so the references that
    // registerEncoding passes on stay valid after registration.
    static const Samples s;
    return s;
}

// Registers encoding and decoding of both samples for one encoding. The case names are the same
// for both values of Compact, so the template argument is what tells the encodings apart.
template <bool Compact>
void registerEncoding() {
    encodeCases<Compact>("CInstrumentDetail_default", samples().defaults, &baselineInstrument<Compact>);
    encodeCases<Compact>("CInstrumentDetail", samples().filled, &baselineInstrument<Compact>);
    // of(Compact) has to pick the document in the same encoding that readInstrument<Compact>
    // expects, since ordinals are not member names and would be ignored by the other lookup.
    decodeCases<Compact>("CInstrumentDetail_default", samples().defaultsDocs.of(Compact), samples().defaults,
                         &readInstrument<Compact>);
    decodeCases<Compact>("CInstrumentDetail", samples().filledDocs.of(Compact), samples().filled,
                         &readInstrument<Compact>);
}

}  // namespace

// The entry point of these benchmarks: it instantiates everything above once with member names and
// once compactly.
void registerMarketCases() {
    registerEncoding<false>();
    registerEncoding<true>();
    // Guards the samples and not the speed. The default record must shrink to its type element, 1,
    // and the filled one must keep 1 + 54 = 55; a fill value equal to a default, or a changed
    // default, shows up as a different count.
    addCheck("CInstrumentDetail samples: the filled one writes every field compactly", [] {
        requireCompactElements(samples().defaults, 1, "the default record");
        requireCompactElements(samples().filled, 55, "the filled sample");
    });
}

}  // namespace tessera_bench
