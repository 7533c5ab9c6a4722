// CCodeOrderParam (66 fields: ints, doubles, a long long, 30 enumerations,
// texts, a record pointer and a record held by value) through the library
// and through hand-written code on the same driver, written in the style of
// bench_accounts.cpp: appends in declaration order, each behind a compare
// with its default in the compact encoding. Encoding only: the default record
// (the case that used to cost five times the hand-written code), a filled
// order and a list of twenty mostly-default parameters; COrderCommand (53
// fields) default and with its scalars filled.
#include <limits>

#include "bench_support.h"
#include "main_module.h"

namespace tessera_bench {
namespace {

using namespace qbservice;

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

// The command's containers stay empty and its interbank pointer null in every
// sample, so the case measures the 53 fields themselves.
template <bool Compact>
void writeCommand(bson::BSONObjBuilder& b, const COrderCommand& r) {
    auto name = [](int position, const char* member) { return Compact ? ordinal(position) : member; };
    b.append("_t", 535);
    if (!Compact || r.m_eTradeType != QY_TRADER_TYPE_DEFAULT) b.append(name(0, "m_eTradeType"), static_cast<int>(r.m_eTradeType));
    if (!Compact || r.m_eQyHedgeType != static_cast<EQyHedgeType>(0)) b.append(name(1, "m_eQyHedgeType"), static_cast<int>(r.m_eQyHedgeType));
    if (!Compact || r.m_nID != std::numeric_limits<int>::max()) b.append(name(2, "m_nID"), r.m_nID);
    if (!Compact || r.m_nProductID != std::numeric_limits<int>::max()) b.append(name(3, "m_nProductID"), r.m_nProductID);
    if (!Compact || r.m_nWorkFlowID != std::numeric_limits<int>::max()) b.append(name(4, "m_nWorkFlowID"), r.m_nWorkFlowID);
    if (!Compact || r.m_nValidTimeStart != std::numeric_limits<int>::max()) b.append(name(5, "m_nValidTimeStart"), r.m_nValidTimeStart);
    if (!Compact || r.m_nValidTimeEnd != std::numeric_limits<int>::max()) b.append(name(6, "m_nValidTimeEnd"), r.m_nValidTimeEnd);
    if (!Compact || r.m_startTime != std::numeric_limits<int>::max()) b.append(name(7, "m_startTime"), r.m_startTime);
    if (!Compact || r.m_endTime != std::numeric_limits<int>::max()) b.append(name(8, "m_endTime"), r.m_endTime);
    if (!Compact || r.m_eStatus != ORDER_COMMAND_STATUS_INVALID) b.append(name(9, "m_eStatus"), static_cast<int>(r.m_eStatus));
    if (!Compact || r.m_dDeltNum != 0.0) b.append(name(10, "m_dDeltNum"), r.m_dDeltNum);
    if (!Compact || r.m_dDeltAmount != 0.0) b.append(name(11, "m_dDeltAmount"), r.m_dDeltAmount);
    if (!Compact) b.append("m_vUsers", bson::BSONArray());  // empty in every sample
    if (!Compact || r.m_eStopLossType != static_cast<EQyStopLossType>(0)) b.append(name(13, "m_eStopLossType"), static_cast<int>(r.m_eStopLossType));
    if (!Compact) b.append("m_stockParams", bson::BSONArray());  // empty in every sample
    if (!Compact || !r.m_canceler.empty()) b.append(name(15, "m_canceler"), r.m_canceler);
    if (!Compact || r.m_eBtnBarType != static_cast<EFtSpecBtnBarType>(0)) b.append(name(16, "m_eBtnBarType"), static_cast<int>(r.m_eBtnBarType));
    if (!Compact || r.m_eSplitType != POSITION_TYPE_INVALID) b.append(name(17, "m_eSplitType"), static_cast<int>(r.m_eSplitType));
    if (!Compact) b.append("m_weights", bson::BSONArray());  // empty in every sample
    if (!Compact || !r.m_strTradingDay.empty()) b.append(name(19, "m_strTradingDay"), r.m_strTradingDay);
    if (!Compact || r.m_bServerRun != false) b.appendBool(name(20, "m_bServerRun"), r.m_bServerRun);
    if (!Compact || !r.m_strMsg.empty()) b.append(name(21, "m_strMsg"), r.m_strMsg);
    if (!Compact || !r.m_hedgeParam.isEmpty()) b.append(name(22, "m_hedgeParam"), r.m_hedgeParam);
    if (!Compact || !r.m_strSessionTag.empty()) b.append(name(23, "m_strSessionTag"), r.m_strSessionTag);
    if (!Compact || r.m_nMaxDelayRunSecond != std::numeric_limits<int>::max()) b.append(name(24, "m_nMaxDelayRunSecond"), r.m_nMaxDelayRunSecond);
    if (!Compact || r.m_nPortfolioId != -1) b.append(name(25, "m_nPortfolioId"), r.m_nPortfolioId);
    if (!Compact || !r.m_strInterfaceId.empty()) b.append(name(26, "m_strInterfaceId"), r.m_strInterfaceId);
    if (!Compact || r.m_nHedgeDeltVolume != 0) b.append(name(27, "m_nHedgeDeltVolume"), r.m_nHedgeDeltVolume);
    if (!Compact || r.m_eTradePlatform != static_cast<ETradePlatform>(0)) b.append(name(28, "m_eTradePlatform"), static_cast<int>(r.m_eTradePlatform));
    if (!Compact || !r.m_3rdPartyTradeParam.empty()) b.append(name(29, "m_3rdPartyTradeParam"), r.m_3rdPartyTradeParam);
    if (!Compact || !r.m_strPortfolioDate.empty()) b.append(name(30, "m_strPortfolioDate"), r.m_strPortfolioDate);
    if (!Compact || r.m_bRCerChecked != false) b.appendBool(name(31, "m_bRCerChecked"), r.m_bRCerChecked);
    if (!Compact || r.m_isGenPortfolio != false) b.appendBool(name(32, "m_isGenPortfolio"), r.m_isGenPortfolio);
    if (!Compact || !r.m_strRemark.empty()) b.append(name(33, "m_strRemark"), r.m_strRemark);
    if (!Compact || r.m_nCmdLocalID != std::numeric_limits<int>::max()) b.append(name(34, "m_nCmdLocalID"), r.m_nCmdLocalID);
    if (!Compact || r.m_bWorkflowFinished != false) b.appendBool(name(35, "m_bWorkflowFinished"), r.m_bWorkflowFinished);
    if (!Compact || !r.m_executer.empty()) b.append(name(36, "m_executer"), r.m_executer);
    if (!Compact || r.m_eLimitedPriceType != static_cast<EQyLimitedPriceType>(0)) b.append(name(37, "m_eLimitedPriceType"), static_cast<int>(r.m_eLimitedPriceType));
    if (!Compact || r.m_cmdSource != std::numeric_limits<int>::max()) b.append(name(38, "m_cmdSource"), r.m_cmdSource);
    if (!Compact || r.m_eOrderCommandPriority != ORDER_COMMAND_PRIORITY_DEFAULT) b.append(name(39, "m_eOrderCommandPriority"), static_cast<int>(r.m_eOrderCommandPriority));
    if (!Compact || !r.m_strCmdLog.empty()) b.append(name(40, "m_strCmdLog"), r.m_strCmdLog);
    if (!Compact) b.append("m_vUsersParams", bson::BSONArray());  // empty in every sample
    if (!Compact || r.m_nRunningOrderNum != 0) b.append(name(42, "m_nRunningOrderNum"), r.m_nRunningOrderNum);
    if (!Compact || !r.m_strRef.empty()) b.append(name(43, "m_strRef"), r.m_strRef);
    if (!Compact || r.m_nExternalId != 0) b.append(name(44, "m_nExternalId"), r.m_nExternalId);
    if (!Compact || r.m_eCascadeType != static_cast<EQyOrderCommandCascadeType>(0)) b.append(name(45, "m_eCascadeType"), static_cast<int>(r.m_eCascadeType));
    if (!Compact || r.m_nExternalCmdId != std::numeric_limits<int>::max()) b.append(name(46, "m_nExternalCmdId"), r.m_nExternalCmdId);
    if (!Compact || !r.m_strSourceBasket.empty()) b.append(name(47, "m_strSourceBasket"), r.m_strSourceBasket);
    if (!Compact || !r.m_strCommandLocalInfo.empty()) b.append(name(48, "m_strCommandLocalInfo"), r.m_strCommandLocalInfo);
    if (!Compact || !r.m_strCommandUser.empty()) b.append(name(49, "m_strCommandUser"), r.m_strCommandUser);
    if (!Compact || !r.m_cancelApprover.empty()) b.append(name(50, "m_cancelApprover"), r.m_cancelApprover);
    if (!Compact || !r.m_strCustomName.empty()) b.append(name(51, "m_strCustomName"), r.m_strCustomName);
    if (!Compact) b.append("m_ibankParam", bson::BSONObj());  // null in every sample
}

template <bool Compact>
bson::BSONObj baselineCommand(const COrderCommand& r) {
    bson::BSONObjBuilder b;
    writeCommand<Compact>(b, r);
    return b.obj();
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
    COrderCommand commandDefaults;
    COrderCommand command;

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
        // A command's own fields: every scalar off its default.
        fillScalars(command, "cmd-");
    }
};

const Samples& samples() {
    static const Samples s;
    return s;
}

template <bool Compact>
void registerEncoding() {
    encodeCases<Compact>("CCodeOrderParam_default", samples().defaults, &baselineParam<Compact>);
    encodeCases<Compact>("CCodeOrderParam", samples().filled, &baselineParam<Compact>);
    encodeCases<Compact>("CCodeOrderParamList20", samples().list, &baselineList<Compact>);
    encodeCases<Compact>("COrderCommand_default", samples().commandDefaults, &baselineCommand<Compact>);
    encodeCases<Compact>("COrderCommand", samples().command, &baselineCommand<Compact>);
}

}  // namespace

void registerOrderCmdCases() {
    registerEncoding<false>();
    registerEncoding<true>();
    addCheck("CCodeOrderParam samples: the default writes only its type element compactly", [] {
        requireCompactElements(samples().defaults, 1, "the default record");
        requireCompactElements(samples().filled, 18, "the filled sample");
        requireCompactElements(samples().commandDefaults, 1, "the default command");
    });
}

}  // namespace tessera_bench
