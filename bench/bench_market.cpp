// CInstrumentDetail (54 fields: ints, doubles, texts, bools, an enumeration)
// through the library and through a hand-written writer on the same driver:
// appends in declaration order, each behind a compare with its default in the
// compact encoding. Encoding of the default record and of a filled one.
#include <limits>

#include "bench_support.h"
#include "main_module.h"

namespace tessera_bench {
namespace {

using namespace qbservice;

template <bool Compact>
void writeInstrument(bson::BSONObjBuilder& b, const CInstrumentDetail& r) {
    auto name = [](int position, const char* member) { return Compact ? ordinal(position) : member; };
    b.append("_t", 550);
    if (!Compact || !r.ExchangeID.empty()) b.append(name(0, "ExchangeID"), r.ExchangeID);
    if (!Compact || !r.ProductID.empty()) b.append(name(1, "ProductID"), r.ProductID);
    if (!Compact || !r.InstrumentID.empty()) b.append(name(2, "InstrumentID"), r.InstrumentID);
    if (!Compact || !r.InstrumentName.empty()) b.append(name(3, "InstrumentName"), r.InstrumentName);
    if (!Compact || !r.ExchangeInstID.empty()) b.append(name(4, "ExchangeInstID"), r.ExchangeInstID);
    if (!Compact || r.ProductClass != std::numeric_limits<int>::max()) b.append(name(5, "ProductClass"), r.ProductClass);
    if (!Compact || r.DeliveryYear != std::numeric_limits<int>::max()) b.append(name(6, "DeliveryYear"), r.DeliveryYear);
    if (!Compact || r.DeliveryMonth != std::numeric_limits<int>::max()) b.append(name(7, "DeliveryMonth"), r.DeliveryMonth);
    if (!Compact || r.MaxMarketOrderVolume != std::numeric_limits<int>::max()) b.append(name(8, "MaxMarketOrderVolume"), r.MaxMarketOrderVolume);
    if (!Compact || r.MinMarketOrderVolume != 0) b.append(name(9, "MinMarketOrderVolume"), r.MinMarketOrderVolume);
    if (!Compact || r.MaxLimitOrderVolume != std::numeric_limits<int>::max()) b.append(name(10, "MaxLimitOrderVolume"), r.MaxLimitOrderVolume);
    if (!Compact || r.MinLimitOrderVolume != 0) b.append(name(11, "MinLimitOrderVolume"), r.MinLimitOrderVolume);
    if (!Compact || r.VolumeMultiple != 1) b.append(name(12, "VolumeMultiple"), r.VolumeMultiple);
    if (!Compact || r.PriceTick != std::numeric_limits<double>::max()) b.append(name(13, "PriceTick"), r.PriceTick);
    if (!Compact || !r.CreateDate.empty()) b.append(name(14, "CreateDate"), r.CreateDate);
    if (!Compact || !r.OpenDate.empty()) b.append(name(15, "OpenDate"), r.OpenDate);
    if (!Compact || !r.ExpireDate.empty()) b.append(name(16, "ExpireDate"), r.ExpireDate);
    if (!Compact || !r.StartDelivDate.empty()) b.append(name(17, "StartDelivDate"), r.StartDelivDate);
    if (!Compact || !r.EndDelivDate.empty()) b.append(name(18, "EndDelivDate"), r.EndDelivDate);
    if (!Compact || r.InstLifePhase != std::numeric_limits<int>::max()) b.append(name(19, "InstLifePhase"), r.InstLifePhase);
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
    if (!Compact || r.SuspendedType != QY_SUSPENDED_TYPE_DEFAULT) b.append(name(48, "SuspendedType"), static_cast<int>(r.SuspendedType));
    if (!Compact || !r.Abbreviation.empty()) b.append(name(49, "Abbreviation"), r.Abbreviation);
    if (!Compact || !r.Ccy.empty()) b.append(name(50, "Ccy"), r.Ccy);
    if (!Compact || !r.IbSecType.empty()) b.append(name(51, "IbSecType"), r.IbSecType);
    if (!Compact || r.OptUndlRiskFreeRate != std::numeric_limits<double>::max()) b.append(name(52, "OptUndlRiskFreeRate"), r.OptUndlRiskFreeRate);
    if (!Compact || r.OptUndlHistoryRate != std::numeric_limits<double>::max()) b.append(name(53, "OptUndlHistoryRate"), r.OptUndlHistoryRate);
}

template <bool Compact>
bson::BSONObj baselineInstrument(const CInstrumentDetail& r) {
    bson::BSONObjBuilder b;
    writeInstrument<Compact>(b, r);
    return b.obj();
}

struct Samples {
    CInstrumentDetail defaults;
    CInstrumentDetail filled;

    // A stock future's detail: every field read from a document of values
    // off their defaults (ints 1000 + position, doubles position + 0.5,
    // texts naming the position, bools flipped).
    Samples() {
        fillScalars(filled, "IF2406-");
    }
};

const Samples& samples() {
    static const Samples s;
    return s;
}

template <bool Compact>
void registerEncoding() {
    encodeCases<Compact>("CInstrumentDetail_default", samples().defaults, &baselineInstrument<Compact>);
    encodeCases<Compact>("CInstrumentDetail", samples().filled, &baselineInstrument<Compact>);
}

}  // namespace

void registerMarketCases() {
    registerEncoding<false>();
    registerEncoding<true>();
    addCheck("CInstrumentDetail samples: the filled one writes every field compactly", [] {
        requireCompactElements(samples().defaults, 1, "the default record");
        requireCompactElements(samples().filled, 55, "the filled sample");
    });
}

}  // namespace tessera_bench
