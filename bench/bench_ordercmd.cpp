// CCodeOrderParam (66 fields: ints, doubles, a long long, 30 enumerations,
// texts, a record pointer and a record held by value) through the library
// and through hand-written code on the same driver, written in the style of
// bench_accounts.cpp: appends in declaration order, each behind a compare
// with its default in the compact encoding. Encoding only: the default record
// (the case that used to cost five times the hand-written code), a filled
// order and a list of twenty mostly-default parameters.
#include <limits>

#include "bench_support.h"
#include "main_module.h"

namespace tessera_bench {
namespace {

using namespace qbservice;

const char* ordinal(int position) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 100; ++i) out.push_back(std::to_string(i));
        return out;
    }();
    return names[static_cast<std::size_t>(position)].c_str();
}

template <bool Compact>
void writeStock(bson::BSONObjBuilder& b, const CStockInfo& s) {
    auto name = [](int position, const char* member) { return Compact ? ordinal(position) : member; };
    b.append("_t", 501);
    if (!Compact || !s.m_strMarket.empty()) b.append(name(0, "m_strMarket"), s.m_strMarket);
    if (!Compact || !s.m_strProduct.empty()) b.append(name(1, "m_strProduct"), s.m_strProduct);
    if (!Compact || !s.m_strCode.empty()) b.append(name(2, "m_strCode"), s.m_strCode);
    if (!Compact || !s.m_strName.empty()) b.append(name(3, "m_strName"), s.m_strName);
}

// The account pointer is null in every sample: it is written as {} (and
// left out of the compact form).
template <bool Compact>
void writeParam(bson::BSONObjBuilder& b, const CCodeOrderParam& r) {
    auto name = [](int position, const char* member) { return Compact ? ordinal(position) : member; };
    b.append("_t", 532);
    if (!Compact) b.append("m_account", bson::BSONObj());
    if (!Compact || r.m_nHedgeFlag != std::numeric_limits<int>::max()) b.append(name(1, "m_nHedgeFlag"), r.m_nHedgeFlag);
    if (!Compact || r.m_eOperationType != OPERATION_TYPE_INVALID) b.append(name(2, "m_eOperationType"), static_cast<int>(r.m_eOperationType));
    if (!Compact || r.m_eOrderType != static_cast<EOrderType>(0)) b.append(name(3, "m_eOrderType"), static_cast<int>(r.m_eOrderType));
    if (!Compact || r.m_eSplitType != POSITION_TYPE_INVALID) b.append(name(4, "m_eSplitType"), static_cast<int>(r.m_eSplitType));
    if (!Compact || !r.m_stock.m_strMarket.empty() || !r.m_stock.m_strProduct.empty() ||
        !r.m_stock.m_strCode.empty() || !r.m_stock.m_strName.empty()) {
        bson::BSONObjBuilder stock(b.subobjStart(name(5, "m_stock")));
        writeStock<Compact>(stock, r.m_stock);
        stock.done();
    }
    if (!Compact || r.m_ePriceType != PRICE_TYPE_DEFAULT) b.append(name(6, "m_ePriceType"), static_cast<int>(r.m_ePriceType));
    if (!Compact || r.m_dFixPrice != 0.0) b.append(name(7, "m_dFixPrice"), r.m_dFixPrice);
    if (!Compact || r.m_dPlaceOrderInterval != 60.0) b.append(name(8, "m_dPlaceOrderInterval"), r.m_dPlaceOrderInterval);
    if (!Compact || r.m_dWithdrawOrderInterval != 60.0) b.append(name(9, "m_dWithdrawOrderInterval"), r.m_dWithdrawOrderInterval);
    if (!Compact || r.m_nMaxOrderCount != 10) b.append(name(10, "m_nMaxOrderCount"), r.m_nMaxOrderCount);
    if (!Compact || r.m_nMaxWithdrawCount != 10) b.append(name(11, "m_nMaxWithdrawCount"), r.m_nMaxWithdrawCount);
    if (!Compact || r.m_nNum != std::numeric_limits<long long>::max()) b.append(name(12, "m_nNum"), r.m_nNum);
    if (!Compact || r.m_dFrozenNum != 0.0) b.append(name(13, "m_dFrozenNum"), r.m_dFrozenNum);
    if (!Compact || r.m_dPriceRangeMin != std::numeric_limits<double>::max()) b.append(name(14, "m_dPriceRangeMin"), r.m_dPriceRangeMin);
    if (!Compact || r.m_dPriceRangeMax != std::numeric_limits<double>::max()) b.append(name(15, "m_dPriceRangeMax"), r.m_dPriceRangeMax);
    if (!Compact || r.m_dSuperPrice != 0.0) b.append(name(16, "m_dSuperPrice"), r.m_dSuperPrice);
    if (!Compact || r.m_eSingleVolumeType != VOLUME_TYPE_CODE_PARAM_DEFAULT) b.append(name(17, "m_eSingleVolumeType"), static_cast<int>(r.m_eSingleVolumeType));
    if (!Compact || r.m_dSingleVolumeRate != std::numeric_limits<double>::max()) b.append(name(18, "m_dSingleVolumeRate"), r.m_dSingleVolumeRate);
    if (!Compact || r.m_nSingleNumMin != std::numeric_limits<int>::max()) b.append(name(19, "m_nSingleNumMin"), r.m_nSingleNumMin);
    if (!Compact || r.m_nSingleNumMax != std::numeric_limits<int>::max()) b.append(name(20, "m_nSingleNumMax"), r.m_nSingleNumMax);
    if (!Compact || r.m_nValidTimeStart != std::numeric_limits<int>::max()) b.append(name(21, "m_nValidTimeStart"), r.m_nValidTimeStart);
    if (!Compact || r.m_nValidTimeEnd != std::numeric_limits<int>::max()) b.append(name(22, "m_nValidTimeEnd"), r.m_nValidTimeEnd);
    if (!Compact || r.m_nSuperPriceStart != 0) b.append(name(23, "m_nSuperPriceStart"), r.m_nSuperPriceStart);
    if (!Compact || r.m_nLastVolumeMin != std::numeric_limits<int>::max()) b.append(name(24, "m_nLastVolumeMin"), r.m_nLastVolumeMin);
    if (!Compact || !r.m_strSource.empty()) b.append(name(25, "m_strSource"), r.m_strSource);
    if (!Compact || r.m_eTotalNumType != static_cast<ETotalNumType>(0)) b.append(name(26, "m_eTotalNumType"), static_cast<int>(r.m_eTotalNumType));
    if (!Compact || r.m_bIsAllOrder != false) b.appendBool(name(27, "m_bIsAllOrder"), r.m_bIsAllOrder);
    if (!Compact || r.m_bIsLastPrice != false) b.appendBool(name(28, "m_bIsLastPrice"), r.m_bIsLastPrice);
    if (!Compact || r.m_eUndealtEntrustRule != PRICE_TYPE_INVALID) b.append(name(29, "m_eUndealtEntrustRule"), static_cast<int>(r.m_eUndealtEntrustRule));
    if (!Compact || r.m_eEntrustType != ENTRUST_TYPES_CHAR_0) b.append(name(30, "m_eEntrustType"), static_cast<int>(r.m_eEntrustType));
    if (!Compact || !r.m_strCompactId.empty()) b.append(name(31, "m_strCompactId"), r.m_strCompactId);
    if (!Compact || r.m_ePayType != QY_PAY_TYPE_CHAR_0) b.append(name(32, "m_ePayType"), static_cast<int>(r.m_ePayType));
    if (!Compact || r.m_dOccurBalance != std::numeric_limits<double>::max()) b.append(name(33, "m_dOccurBalance"), r.m_dOccurBalance);
    if (!Compact || r.m_nFrozenPositionDeprecated != 0) b.append(name(34, "m_nFrozenPositionDeprecated"), r.m_nFrozenPositionDeprecated);
    if (!Compact || r.m_nFreePositionDeprecated != 0) b.append(name(35, "m_nFreePositionDeprecated"), r.m_nFreePositionDeprecated);
    if (!Compact || r.m_dTimeTotal != 600.0) b.append(name(36, "m_dTimeTotal"), r.m_dTimeTotal);
    if (!Compact || r.m_dTimeInterval != 60.0) b.append(name(37, "m_dTimeInterval"), r.m_dTimeInterval);
    if (!Compact || r.m_ePriceTypeOrigin != PRICE_TYPE_ORIGIN_DEFAULT) b.append(name(38, "m_ePriceTypeOrigin"), static_cast<int>(r.m_ePriceTypeOrigin));
    if (!Compact || r.m_ePriceTypeUndealt != PRICE_TYPE_UNDEALT_DEFAULT) b.append(name(39, "m_ePriceTypeUndealt"), static_cast<int>(r.m_ePriceTypeUndealt));
    if (!Compact || r.m_dLimitOverRate != 0.0) b.append(name(40, "m_dLimitOverRate"), r.m_dLimitOverRate);
    if (!Compact || r.m_dPriceLimit != std::numeric_limits<double>::max()) b.append(name(41, "m_dPriceLimit"), r.m_dPriceLimit);
    if (!Compact || r.m_eTriggerType != static_cast<EOpTriggerType>(0)) b.append(name(42, "m_eTriggerType"), static_cast<int>(r.m_eTriggerType));
    if (!Compact || r.m_dTriggerPrice != 0.0) b.append(name(43, "m_dTriggerPrice"), r.m_dTriggerPrice);
    if (!Compact || r.m_dStopProfitValue != std::numeric_limits<double>::max()) b.append(name(44, "m_dStopProfitValue"), r.m_dStopProfitValue);
    if (!Compact || r.m_dStopLossValue != std::numeric_limits<double>::max()) b.append(name(45, "m_dStopLossValue"), r.m_dStopLossValue);
    if (!Compact || !r.m_strDealId.empty()) b.append(name(46, "m_strDealId"), r.m_strDealId);
    if (!Compact || r.m_nDealNum != 0) b.append(name(47, "m_nDealNum"), r.m_nDealNum);
    if (!Compact || r.m_nPortfolioID != -1) b.append(name(48, "m_nPortfolioID"), r.m_nPortfolioID);
    if (!Compact || !r.m_strPortfolioDate.empty()) b.append(name(49, "m_strPortfolioDate"), r.m_strPortfolioDate);
    if (!Compact || !r.m_strTargetSeat.empty()) b.append(name(50, "m_strTargetSeat"), r.m_strTargetSeat);
    if (!Compact || !r.m_strTargetStockAccount.empty()) b.append(name(51, "m_strTargetStockAccount"), r.m_strTargetStockAccount);
    if (!Compact || r.m_nConferNo != std::numeric_limits<int>::max()) b.append(name(52, "m_nConferNo"), r.m_nConferNo);
    if (!Compact || r.m_ePosiDirection != POSI_DIRECTION_CHAR_1) b.append(name(53, "m_ePosiDirection"), static_cast<int>(r.m_ePosiDirection));
    if (!Compact || r.m_eReservePositionFlag != EXEC_ORDER_POSITION_FLAG_CHAR_0) b.append(name(54, "m_eReservePositionFlag"), static_cast<int>(r.m_eReservePositionFlag));
    if (!Compact || r.m_eCloseFlag != EXEC_ORDER_CLOSE_FLAG_CHAR_0) b.append(name(55, "m_eCloseFlag"), static_cast<int>(r.m_eCloseFlag));
    if (!Compact || r.m_eStopProfitMode != static_cast<EStopProfitMode>(0)) b.append(name(56, "m_eStopProfitMode"), static_cast<int>(r.m_eStopProfitMode));
    if (!Compact || r.m_eStopLossMode != static_cast<EStopProfitMode>(0)) b.append(name(57, "m_eStopLossMode"), static_cast<int>(r.m_eStopLossMode));
    if (!Compact || r.m_eOverFreqOrderMode != QY_OVER_FREQ_ORDER_MODE_DEFAULT) b.append(name(58, "m_eOverFreqOrderMode"), static_cast<int>(r.m_eOverFreqOrderMode));
    if (!Compact || r.m_iTimeCondition != TIME_CONDITION_CHAR_3) b.append(name(59, "m_iTimeCondition"), static_cast<int>(r.m_iTimeCondition));
    if (!Compact || r.m_iVolumeCondition != VOLUME_CONDITION_CHAR_1) b.append(name(60, "m_iVolumeCondition"), static_cast<int>(r.m_iVolumeCondition));
    if (!Compact || r.m_iMinVolume != 1) b.append(name(61, "m_iMinVolume"), r.m_iMinVolume);
    if (!Compact || r.m_eBasketTriggerType != static_cast<EOpTriggerType>(0)) b.append(name(62, "m_eBasketTriggerType"), static_cast<int>(r.m_eBasketTriggerType));
    if (!Compact || r.m_dBasketTriggerPrice != 0.0) b.append(name(63, "m_dBasketTriggerPrice"), r.m_dBasketTriggerPrice);
    if (!Compact || !r.m_str3rdSpiltOrderParams.empty()) b.append(name(64, "m_str3rdSpiltOrderParams"), r.m_str3rdSpiltOrderParams);
    if (!Compact || !r.m_strCustomName.empty()) b.append(name(65, "m_strCustomName"), r.m_strCustomName);
}

template <bool Compact>
bson::BSONObj baselineParam(const CCodeOrderParam& r) {
    bson::BSONObjBuilder b;
    writeParam<Compact>(b, r);
    return b.obj();
}

template <bool Compact>
bson::BSONObj baselineList(const CCodeOrderParamList& list) {
    bson::BSONObjBuilder b;
    b.append("_t", 533);
    if (!Compact || !list.m_params.empty()) {
        bson::BSONArrayBuilder items(b.subarrayStart(Compact ? "0" : "m_params"));
        for (const CCodeOrderParam& item : list.m_params) {
            // Each item a whole record in the list's encoding, as the library writes it.
            bson::BSONObjBuilder one(items.subobjStart());
            writeParam<Compact>(one, item);
            one.done();
        }
        items.done();
    }
    return b.obj();
}

struct Samples {
    CCodeOrderParam defaults;
    CCodeOrderParam filled;
    CCodeOrderParamList list;

    Samples() {
        CCodeOrderParam& r = filled;
        r.m_nHedgeFlag = 1;
        r.m_eOperationType = static_cast<EOperationType>(0);
        r.m_stock.m_strMarket = "SH";
        r.m_stock.m_strCode = "600000";
        r.m_stock.m_strName = "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0";  // GBK text
        r.m_ePriceType = static_cast<EPriceType>(5);
        r.m_dFixPrice = 10.25;
        r.m_nMaxOrderCount = 20;
        r.m_nNum = 10000;
        r.m_dPriceRangeMin = 9.5;
        r.m_dPriceRangeMax = 11.0;
        r.m_nValidTimeStart = 93000;
        r.m_nValidTimeEnd = 150000;
        r.m_strSource = "algo";
        r.m_bIsAllOrder = true;
        r.m_strCompactId = "C-0001";
        r.m_dOccurBalance = 102500.0;
        r.m_nPortfolioID = 7;
        r.m_strCustomName = "\xB2\xE2\xCA\xD4";
        // Twenty items, each with its code and quantity off the defaults.
        for (int i = 0; i < 20; ++i) {
            CCodeOrderParam item;
            item.m_stock.m_strMarket = "SZ";
            item.m_stock.m_strCode = "00000" + std::to_string(i % 10);
            item.m_nNum = 100 * (i + 1);
            list.m_params.push_back(item);
        }
    }
};

const Samples& samples() {
    static const Samples s;
    return s;
}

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

template <bool Compact>
void registerEncoding() {
    encodeCases<Compact>("CCodeOrderParam_default", samples().defaults, &baselineParam<Compact>);
    encodeCases<Compact>("CCodeOrderParam", samples().filled, &baselineParam<Compact>);
    encodeCases<Compact>("CCodeOrderParamList20", samples().list, &baselineList<Compact>);
}

}  // namespace

void registerOrderCmdCases() {
    registerEncoding<false>();
    registerEncoding<true>();
    addCheck("CCodeOrderParam samples: the default writes only its type element compactly", [] {
        require(libraryEncode<true>(samples().defaults).nFields() == 1, "default record is not the type element alone");
        require(libraryEncode<true>(samples().filled).nFields() == 18,
                "filled sample has " + std::to_string(libraryEncode<true>(samples().filled).nFields()) + " elements");
    });
}

}  // namespace tessera_bench
