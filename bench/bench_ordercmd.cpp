// CCodeOrderParam (66 fields: ints, doubles, a long long, 30 enumerations,
// texts, a record pointer and a record held by value) through the library
// and through hand-written code on the same driver, written in the style of
// bench_accounts.cpp: appends in declaration order, each behind a compare
// with its default in the compact encoding; one iterator pass that maps each
// element name to the member for reading. Encoding and decoding of the
// default record (the case that used to cost five times the hand-written
// code), a filled order, a list of twenty mostly-default parameters and a
// list of twenty filled ones (its member-name document, about 33 KB, grows
// past a builder's first block several times); COrderCommand (53 fields)
// default and with its scalars filled.
#include <cstring>
#include <limits>

#include "bench_support.h"
#include "main_module.h"

namespace tessera_bench {
namespace {

using namespace qbservice;

// Writes one stock record into a builder the caller has opened. The member-name form writes all
// four strings, empty or not, while the compact form writes just the ones with text. A stock with
// market "SZ" and code "000003" therefore gives five elements by name, and three in compact form:
// the type, position 0 and position 2.
template <bool Compact>
void writeStock(bson::BSONObjBuilder& b, const CStockInfo& s) {
    // Compact is a template parameter, so the choice between number and member name is settled at
    // compile time and the lambda has nothing to capture. The position must be the same number the
    // matching reader uses in its switch, or the value lands in another member when the document
    // is read back.
    auto name = [](int position, const char* member) { return Compact ? ordinal(position) : member; };
    // The type element stands outside any guard and keeps its own name in both encodings, so even
    // a compact record with nothing else to say has one element. It takes no position, so the
    // numbering of the fields starts after it.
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
    // The same choice as in writeStock. Positions are the declaration order counted from 0, and a
    // field left out of a compact document does not move the ones behind it: m_nNum is 12 whether
    // or not anything was written before it.
    auto name = [](int position, const char* member) { return Compact ? ordinal(position) : member; };
    b.append("_t", 532);
    // This is position 0, but the compact branch has no append for it, so a plain member name is
    // enough here and the numbered fields begin at 1. By name it is written as an empty document
    // without looking at the pointer, so a sample with an account set would lose it.
    if (!Compact) b.append("m_account", bson::BSONObj());
    // Each guard compares with the value a new record starts with. The two must stay equal: a
    // guard that differs either writes a field that is at its default or drops a real value, and
    // the reader would then leave the record's own default in its place.
    if (!Compact || r.m_nHedgeFlag != std::numeric_limits<int>::max()) b.append(name(1, "m_nHedgeFlag"), r.m_nHedgeFlag);
    // The cast selects the int overload, so an enumeration is stored as a plain 32-bit integer.
    // The reader takes it back with numberInt and casts it to the enumeration again.
    if (!Compact || r.m_eOperationType != OPERATION_TYPE_INVALID) b.append(name(2, "m_eOperationType"), static_cast<int>(r.m_eOperationType));
    if (!Compact || r.m_eOrderType != static_cast<EOrderType>(0)) b.append(name(3, "m_eOrderType"), static_cast<int>(r.m_eOrderType));
    if (!Compact || r.m_eSplitType != POSITION_TYPE_INVALID) b.append(name(4, "m_eSplitType"), static_cast<int>(r.m_eSplitType));
    // In compact form a stock with four empty strings is left out altogether. The test repeats the
    // guards in writeStock, because without it the document would carry a nested record holding
    // just its type element. A string added to writeStock has to be added to this condition too.
    if (!Compact || !r.m_stock.m_strMarket.empty() || !r.m_stock.m_strProduct.empty() ||
        !r.m_stock.m_strCode.empty() || !r.m_stock.m_strName.empty()) {
        // The nested builder writes straight into the parent's buffer, so no second document is
        // built and copied. Until it is closed the parent must not append anything, since the
        // bytes would end up inside the stock.
        bson::BSONObjBuilder stock(b.subobjStart(name(5, "m_stock")));
        writeStock<Compact>(stock, r.m_stock);
        // Closing writes the end marker and fills in the nested document's length. It has to
        // happen before the m_ePriceType append that follows.
        stock.done();
    }
    if (!Compact || r.m_ePriceType != PRICE_TYPE_DEFAULT) b.append(name(6, "m_ePriceType"), static_cast<int>(r.m_ePriceType));
    if (!Compact || r.m_dFixPrice != 0.0) b.append(name(7, "m_dFixPrice"), r.m_dFixPrice);
    // Several defaults are ordinary working values and not zero: 60.0 for both intervals here, 10
    // for the two counts below and 600.0 for m_dTimeTotal. A value of 0 in these fields is
    // therefore a real setting and is written in compact form.
    if (!Compact || r.m_dPlaceOrderInterval != 60.0) b.append(name(8, "m_dPlaceOrderInterval"), r.m_dPlaceOrderInterval);
    if (!Compact || r.m_dWithdrawOrderInterval != 60.0) b.append(name(9, "m_dWithdrawOrderInterval"), r.m_dWithdrawOrderInterval);
    if (!Compact || r.m_nMaxOrderCount != 10) b.append(name(10, "m_nMaxOrderCount"), r.m_nMaxOrderCount);
    if (!Compact || r.m_nMaxWithdrawCount != 10) b.append(name(11, "m_nMaxWithdrawCount"), r.m_nMaxWithdrawCount);
    // This is the one 64-bit integer among the fields, so the unset mark is the largest long long
    // and not the largest int. With the int limit a default record would write this field in
    // compact form.
    if (!Compact || r.m_nNum != std::numeric_limits<long long>::max()) b.append(name(12, "m_nNum"), r.m_nNum);
    if (!Compact || r.m_dFrozenNum != 0.0) b.append(name(13, "m_dFrozenNum"), r.m_dFrozenNum);
    // The largest double stands for a price that was not set. An exact comparison is right here,
    // since the mark is a fixed constant that is assigned and not computed. In member-name form
    // the mark itself is written out as a number.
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
    // Booleans go through appendBool, which stores a BSON Bool and not an integer.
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
    // The unset value is -1, so a portfolio number of 0 counts as set and is written compactly.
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
    // The guards of these enumerations name the enumerator that the record starts with, and it
    // differs from field to field: TIME_CONDITION_CHAR_3 here, VOLUME_CONDITION_CHAR_1 on the next
    // line. A guard copied from a neighbour would compile only by luck of type, and would change
    // which records count as default.
    if (!Compact || r.m_iTimeCondition != TIME_CONDITION_CHAR_3) b.append(name(59, "m_iTimeCondition"), static_cast<int>(r.m_iTimeCondition));
    if (!Compact || r.m_iVolumeCondition != VOLUME_CONDITION_CHAR_1) b.append(name(60, "m_iVolumeCondition"), static_cast<int>(r.m_iVolumeCondition));
    // The default is 1, so a minimum volume of 0 is written and a minimum of 1 is left out.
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
    // Same scheme as for the parameter record, but with the command's own numbering. A field of
    // the same name can sit elsewhere: m_strPortfolioDate is 49 in the parameter and 30 in the
    // command.
    auto name = [](int position, const char* member) { return Compact ? ordinal(position) : member; };
    b.append("_t", 535);
    if (!Compact || r.m_eTradeType != QY_TRADER_TYPE_DEFAULT) b.append(name(0, "m_eTradeType"), static_cast<int>(r.m_eTradeType));
    if (!Compact || r.m_eQyHedgeType != static_cast<EQyHedgeType>(0)) b.append(name(1, "m_eQyHedgeType"), static_cast<int>(r.m_eQyHedgeType));
    // Identifiers and times use the largest int as their unset mark, so 0 is an ordinary value for
    // them. The change amounts below start at 0.0 instead.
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
    // The compact form has no line for this container, so position 12 does not occur in it and the
    // next field keeps 13. The same holds for 14, 18, 41 and 52. A sample that filled one of these
    // containers would lose its contents here, and this writer would need a real loop first.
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
    // This member is itself a BSON document. It is embedded whole, and an empty one appears as {}
    // in the member-name form and not at all in the compact form.
    if (!Compact || !r.m_hedgeParam.isEmpty()) b.append(name(22, "m_hedgeParam"), r.m_hedgeParam);
    if (!Compact || !r.m_strSessionTag.empty()) b.append(name(23, "m_strSessionTag"), r.m_strSessionTag);
    if (!Compact || r.m_nMaxDelayRunSecond != std::numeric_limits<int>::max()) b.append(name(24, "m_nMaxDelayRunSecond"), r.m_nMaxDelayRunSecond);
    // The default is -1, as for the parameter's field, but the spelling differs: Id here, ID
    // there. The member names in documents are case-sensitive, so the two cannot be exchanged.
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

// Gives the command the shape the benchmark helper calls, a record in and a finished document out.
// The builder is local, and obj closes the document and hands its buffer to the returned object,
// so nothing refers to the builder afterwards.
template <bool Compact>
bson::BSONObj baselineCommand(const COrderCommand& r) {
    bson::BSONObjBuilder b;
    writeCommand<Compact>(b, r);
    return b.obj();
}

// The same wrapper for a single parameter. The list does not use it: it calls writeParam directly
// on nested builders, which saves one document per item.
template <bool Compact>
bson::BSONObj baselineParam(const CCodeOrderParam& r) {
    bson::BSONObjBuilder b;
    writeParam<Compact>(b, r);
    return b.obj();
}

// Builds the list as one document: its type, then an array of whole parameter records, all in one
// growing buffer. An empty list has just the type element in compact form, and the type plus an
// empty array by name.
template <bool Compact>
bson::BSONObj baselineList(const CCodeOrderParamList& list) {
    bson::BSONObjBuilder b;
    b.append("_t", 533);
    if (!Compact || !list.m_params.empty()) {
        // The array is the list's field number 0, which is why the compact key is the literal "0".
        // readList looks for the same two keys.
        bson::BSONArrayBuilder items(b.subarrayStart(Compact ? "0" : "m_params"));
        for (const CCodeOrderParam& item : list.m_params) {
            // Each item a whole record in the list's encoding, as the library writes it.
            bson::BSONObjBuilder one(items.subobjStart());
            // An item that equals the default still takes a place in the compact array, as a
            // record with just its type element. Leaving it out would shorten the list and shift
            // the items behind it.
            writeParam<Compact>(one, item);
            one.done();
        }
        // Builders close from the inside out: each item, then the array, then the document in obj.
        // An outer one closed early would get a length that does not cover what comes later.
        items.done();
    }
    return b.obj();
}

// ---------------------------------------------------------------------------
// Hand-written readers: one pass over the elements, the name mapped to the
// member (a switch on the name's length, then a compare of that many bytes;
// the number for ordinals), the element converted into the record's member.
// The stock is read in place, as the library reads a record held by value.
int stockPositionOfName(const char* n) {
    // The length picks a small group of candidates, so most unknown names are turned away without
    // a comparison. A name must stand under its exact length, counted with the m_ prefix:
    // m_strCode has 9 characters. Under a wrong case it would not be found, and its field would be
    // skipped without an error.
    switch (std::strlen(n)) {
    case 9:
        if (nameIs(n, "m_strCode")) return 2;
        if (nameIs(n, "m_strName")) return 3;
        break;
    case 11:
        if (nameIs(n, "m_strMarket")) return 0;
        break;
    case 12:
        if (nameIs(n, "m_strProduct")) return 1;
        break;
    }
    // A name without a member, the type element included, gives -1. No case matches that in
    // readStockField, so its default branch passes over the element.
    return -1;
}

// Stores one element in the member with the given position. The numbers are those of writeStock
// and stockPositionOfName, so a new field means a change in all three places. It needs no encoding
// parameter, because the stock holds no nested record.
void readStockField(int position, const bson::BSONElement& e, CStockInfo& r) {
    switch (position) {
    case 0: readString(e, r.m_strMarket); break;
    case 1: readString(e, r.m_strProduct); break;
    case 2: readString(e, r.m_strCode); break;
    case 3: readString(e, r.m_strName); break;
    default: break;  // the type element, unknown names
    }
}

// Reads a stock into a record the caller already has. Strings missing from the document stay as
// they are, so the record should be newly made when a compact document is read.
template <bool Compact>
void readStock(const bson::BSONObj& doc, CStockInfo& r) {
    // The name lookup and the store function are passed as template arguments and not as run-time
    // pointers, so the compiler can inline both into the loop over the elements.
    readFields<Compact, CStockInfo, stockPositionOfName, readStockField>(doc, r);
}

int paramPositionOfName(const char* n) {
    // The same two-step lookup for the 66 parameter fields. The results must match the positions
    // in writeParam and the cases in readParamField. Swapping two numbers here would still
    // compile, and would show up only when both members are filled with different values.
    switch (std::strlen(n)) {
    case 6:
        if (nameIs(n, "m_nNum")) return 12;
        break;
    case 7:
        if (nameIs(n, "m_stock")) return 5;
        break;
    case 9:
        if (nameIs(n, "m_account")) return 0;
        break;
    case 10:
        if (nameIs(n, "m_ePayType")) return 32;
        if (nameIs(n, "m_nDealNum")) return 47;
        break;
    case 11:
        if (nameIs(n, "m_dFixPrice")) return 7;
        if (nameIs(n, "m_strSource")) return 25;
        if (nameIs(n, "m_strDealId")) return 46;
        if (nameIs(n, "m_nConferNo")) return 52;
        break;
    case 12:
        if (nameIs(n, "m_nHedgeFlag")) return 1;
        if (nameIs(n, "m_eOrderType")) return 3;
        if (nameIs(n, "m_eSplitType")) return 4;
        if (nameIs(n, "m_ePriceType")) return 6;
        if (nameIs(n, "m_dFrozenNum")) return 13;
        if (nameIs(n, "m_dTimeTotal")) return 36;
        if (nameIs(n, "m_eCloseFlag")) return 55;
        if (nameIs(n, "m_iMinVolume")) return 61;
        break;
    case 13:
        if (nameIs(n, "m_dSuperPrice")) return 16;
        if (nameIs(n, "m_bIsAllOrder")) return 27;
        if (nameIs(n, "m_dPriceLimit")) return 41;
        break;
    case 14:
        if (nameIs(n, "m_bIsLastPrice")) return 28;
        if (nameIs(n, "m_eEntrustType")) return 30;
        if (nameIs(n, "m_strCompactId")) return 31;
        if (nameIs(n, "m_eTriggerType")) return 42;
        if (nameIs(n, "m_nPortfolioID")) return 48;
        break;
    case 15:
        // Ten names share the length 15, the largest group here. They are tried in order, so
        // m_nSingleNumMin takes one comparison and m_strCustomName takes ten.
        if (nameIs(n, "m_nSingleNumMin")) return 19;
        if (nameIs(n, "m_nSingleNumMax")) return 20;
        if (nameIs(n, "m_nValidTimeEnd")) return 22;
        if (nameIs(n, "m_eTotalNumType")) return 26;
        if (nameIs(n, "m_dOccurBalance")) return 33;
        if (nameIs(n, "m_dTimeInterval")) return 37;
        if (nameIs(n, "m_dTriggerPrice")) return 43;
        if (nameIs(n, "m_strTargetSeat")) return 50;
        if (nameIs(n, "m_eStopLossMode")) return 57;
        if (nameIs(n, "m_strCustomName")) return 65;
        break;
    case 16:
        if (nameIs(n, "m_eOperationType")) return 2;
        if (nameIs(n, "m_nMaxOrderCount")) return 10;
        if (nameIs(n, "m_dPriceRangeMin")) return 14;
        if (nameIs(n, "m_dPriceRangeMax")) return 15;
        if (nameIs(n, "m_nLastVolumeMin")) return 24;
        if (nameIs(n, "m_dLimitOverRate")) return 40;
        if (nameIs(n, "m_dStopLossValue")) return 45;
        if (nameIs(n, "m_ePosiDirection")) return 53;
        if (nameIs(n, "m_iTimeCondition")) return 59;
        break;
    case 17:
        if (nameIs(n, "m_nValidTimeStart")) return 21;
        if (nameIs(n, "m_eStopProfitMode")) return 56;
        break;
    case 18:
        if (nameIs(n, "m_nSuperPriceStart")) return 23;
        if (nameIs(n, "m_ePriceTypeOrigin")) return 38;
        if (nameIs(n, "m_dStopProfitValue")) return 44;
        if (nameIs(n, "m_strPortfolioDate")) return 49;
        if (nameIs(n, "m_iVolumeCondition")) return 60;
        break;
    case 19:
        if (nameIs(n, "m_nMaxWithdrawCount")) return 11;
        if (nameIs(n, "m_eSingleVolumeType")) return 17;
        if (nameIs(n, "m_dSingleVolumeRate")) return 18;
        if (nameIs(n, "m_ePriceTypeUndealt")) return 39;
        break;
    case 20:
        if (nameIs(n, "m_eOverFreqOrderMode")) return 58;
        if (nameIs(n, "m_eBasketTriggerType")) return 62;
        break;
    case 21:
        if (nameIs(n, "m_dPlaceOrderInterval")) return 8;
        if (nameIs(n, "m_eUndealtEntrustRule")) return 29;
        if (nameIs(n, "m_dBasketTriggerPrice")) return 63;
        break;
    case 22:
        if (nameIs(n, "m_eReservePositionFlag")) return 54;
        break;
    case 23:
        if (nameIs(n, "m_strTargetStockAccount")) return 51;
        break;
    case 24:
        if (nameIs(n, "m_dWithdrawOrderInterval")) return 9;
        if (nameIs(n, "m_str3rdSpiltOrderParams")) return 64;
        break;
    case 25:
        if (nameIs(n, "m_nFreePositionDeprecated")) return 35;
        break;
    case 27:
        // The longest name has 27 characters. No field has 26, so that length has no case and
        // falls through to -1 like any other unknown one.
        if (nameIs(n, "m_nFrozenPositionDeprecated")) return 34;
        break;
    }
    return -1;
}

// Stores one element in the parameter. Unlike the stock's version it carries the encoding, since
// the nested stock has to be read with the same kind of keys as the record around it.
template <bool Compact>
void readParamField(int position, const bson::BSONElement& e, CCodeOrderParam& r) {
    switch (position) {
    case 0: readPointer(e, r.m_account); break;
    // The number functions convert between BSON's numeric types, so an integer field also accepts
    // a value stored as a double or a 64-bit integer. An element that is not a number reads as 0,
    // not as the field's default.
    case 1: r.m_nHedgeFlag = e.numberInt(); break;
    // The cast back does not check the range: a number without an enumerator is kept as it came.
    case 2: r.m_eOperationType = static_cast<EOperationType>(e.numberInt()); break;
    case 3: r.m_eOrderType = static_cast<EOrderType>(e.numberInt()); break;
    case 4: r.m_eSplitType = static_cast<EPositionType>(e.numberInt()); break;
    case 5:
        // The type is tested first because embeddedObject raises an error on an element that is
        // not a document. With any other type the stock keeps what it held. The nested document is
        // a view of the outer one's bytes, so nothing is copied until the strings are stored.
        if (e.type() == mongo::Object) readStock<Compact>(e.embeddedObject(), r.m_stock);
        break;
    case 6: r.m_ePriceType = static_cast<EPriceType>(e.numberInt()); break;
    case 7: r.m_dFixPrice = e.numberDouble(); break;
    case 8: r.m_dPlaceOrderInterval = e.numberDouble(); break;
    case 9: r.m_dWithdrawOrderInterval = e.numberDouble(); break;
    case 10: r.m_nMaxOrderCount = e.numberInt(); break;
    case 11: r.m_nMaxWithdrawCount = e.numberInt(); break;
    // The quantity needs the 64-bit read, since numberInt could not hold its unset mark, the
    // largest long long.
    case 12: r.m_nNum = e.numberLong(); break;
    case 13: r.m_dFrozenNum = e.numberDouble(); break;
    case 14: r.m_dPriceRangeMin = e.numberDouble(); break;
    case 15: r.m_dPriceRangeMax = e.numberDouble(); break;
    case 16: r.m_dSuperPrice = e.numberDouble(); break;
    case 17: r.m_eSingleVolumeType = static_cast<EVolumeType>(e.numberInt()); break;
    case 18: r.m_dSingleVolumeRate = e.numberDouble(); break;
    case 19: r.m_nSingleNumMin = e.numberInt(); break;
    case 20: r.m_nSingleNumMax = e.numberInt(); break;
    case 21: r.m_nValidTimeStart = e.numberInt(); break;
    case 22: r.m_nValidTimeEnd = e.numberInt(); break;
    case 23: r.m_nSuperPriceStart = e.numberInt(); break;
    case 24: r.m_nLastVolumeMin = e.numberInt(); break;
    case 25: readString(e, r.m_strSource); break;
    case 26: r.m_eTotalNumType = static_cast<ETotalNumType>(e.numberInt()); break;
    case 27: r.m_bIsAllOrder = boolOf(e); break;
    case 28: r.m_bIsLastPrice = boolOf(e); break;
    case 29: r.m_eUndealtEntrustRule = static_cast<EPriceType>(e.numberInt()); break;
    case 30: r.m_eEntrustType = static_cast<EEntrustTypes>(e.numberInt()); break;
    case 31: readString(e, r.m_strCompactId); break;
    case 32: r.m_ePayType = static_cast<EQYPayType>(e.numberInt()); break;
    case 33: r.m_dOccurBalance = e.numberDouble(); break;
    case 34: r.m_nFrozenPositionDeprecated = e.numberInt(); break;
    case 35: r.m_nFreePositionDeprecated = e.numberInt(); break;
    case 36: r.m_dTimeTotal = e.numberDouble(); break;
    case 37: r.m_dTimeInterval = e.numberDouble(); break;
    // The origin and undealt price types have the enumeration type of m_ePriceType, though their
    // defaults are separate enumerators in writeParam.
    case 38: r.m_ePriceTypeOrigin = static_cast<EPriceType>(e.numberInt()); break;
    case 39: r.m_ePriceTypeUndealt = static_cast<EPriceType>(e.numberInt()); break;
    case 40: r.m_dLimitOverRate = e.numberDouble(); break;
    case 41: r.m_dPriceLimit = e.numberDouble(); break;
    case 42: r.m_eTriggerType = static_cast<EOpTriggerType>(e.numberInt()); break;
    case 43: r.m_dTriggerPrice = e.numberDouble(); break;
    case 44: r.m_dStopProfitValue = e.numberDouble(); break;
    case 45: r.m_dStopLossValue = e.numberDouble(); break;
    case 46: readString(e, r.m_strDealId); break;
    case 47: r.m_nDealNum = e.numberInt(); break;
    case 48: r.m_nPortfolioID = e.numberInt(); break;
    case 49: readString(e, r.m_strPortfolioDate); break;
    case 50: readString(e, r.m_strTargetSeat); break;
    case 51: readString(e, r.m_strTargetStockAccount); break;
    case 52: r.m_nConferNo = e.numberInt(); break;
    case 53: r.m_ePosiDirection = static_cast<EPosiDirection>(e.numberInt()); break;
    case 54: r.m_eReservePositionFlag = static_cast<EExecOrderPositionFlag>(e.numberInt()); break;
    case 55: r.m_eCloseFlag = static_cast<EExecOrderCloseFlag>(e.numberInt()); break;
    case 56: r.m_eStopProfitMode = static_cast<EStopProfitMode>(e.numberInt()); break;
    // The stop-loss mode is declared with the stop-profit enumeration, so this cast is the same as
    // the one above it. Both sides of the encoding use that type.
    case 57: r.m_eStopLossMode = static_cast<EStopProfitMode>(e.numberInt()); break;
    case 58: r.m_eOverFreqOrderMode = static_cast<EQyOverFreqOrderMode>(e.numberInt()); break;
    case 59: r.m_iTimeCondition = static_cast<ETimeCondition>(e.numberInt()); break;
    case 60: r.m_iVolumeCondition = static_cast<EVolumeCondition>(e.numberInt()); break;
    case 61: r.m_iMinVolume = e.numberInt(); break;
    case 62: r.m_eBasketTriggerType = static_cast<EOpTriggerType>(e.numberInt()); break;
    case 63: r.m_dBasketTriggerPrice = e.numberDouble(); break;
    case 64: readString(e, r.m_str3rdSpiltOrderParams); break;
    case 65: readString(e, r.m_strCustomName); break;
    default: break;  // the type element, unknown names
    }
}

// Fills a parameter from its document. Only fields present are touched: a compact document of the
// filled sample has no m_dTimeTotal, and the record shows 600.0 afterwards just because a new one
// starts with it. Reading into a used record would leave old values behind.
template <bool Compact>
void readParam(const bson::BSONObj& doc, CCodeOrderParam& r) {
    readFields<Compact, CCodeOrderParam, paramPositionOfName, readParamField<Compact>>(doc, r);
}

// The list's items are read in place, in the list's encoding.
template <bool Compact>
void readList(const bson::BSONObj& doc, CCodeOrderParamList& list) {
    // The list has a single field of interest, so a plain loop does in place of a position table.
    // The iterator points into the document, which has to live until the loop ends.
    bson::BSONObjIterator it(doc);
    while (it.more()) {
        bson::BSONElement e = it.next();
        // Compact is known at compile time, so each instance keeps one of the two tests. An
        // element with another key, such as the type, is passed over. If the array is missing, as
        // in the compact form of an empty list, m_params stays as the caller passed it.
        if (Compact ? ordinalOfName(e.fieldName()) == 0 : !std::strcmp(e.fieldName(), "m_params")) {
            // The reader handed over has the list's own encoding, because baselineList writes the
            // items with the same flag as the list. The command does the same for m_stockParams.
            readRecords(e, list.m_params, &readParam<Compact>);
        }
    }
}

// The command's containers, raw document and interbank pointer are read the
// plain way; the samples keep them empty (the pointer null).
int commandPositionOfName(const char* n) {
    // The command's lookup follows the same rules with its own numbers from 0 to 52. A name shared
    // with the parameter record may map to another position, such as m_eSplitType with 17 here and
    // 4 there, so the tables cannot be merged.
    switch (std::strlen(n)) {
    case 5:
        if (nameIs(n, "m_nID")) return 2;
        break;
    case 8:
        if (nameIs(n, "m_vUsers")) return 12;
        if (nameIs(n, "m_strMsg")) return 21;
        if (nameIs(n, "m_strRef")) return 43;
        break;
    case 9:
        if (nameIs(n, "m_endTime")) return 8;
        if (nameIs(n, "m_eStatus")) return 9;
        if (nameIs(n, "m_weights")) return 18;
        break;
    case 10:
        if (nameIs(n, "m_dDeltNum")) return 10;
        if (nameIs(n, "m_canceler")) return 15;
        if (nameIs(n, "m_executer")) return 36;
        break;
    case 11:
        if (nameIs(n, "m_startTime")) return 7;
        if (nameIs(n, "m_strRemark")) return 33;
        if (nameIs(n, "m_cmdSource")) return 38;
        if (nameIs(n, "m_strCmdLog")) return 40;
        break;
    case 12:
        if (nameIs(n, "m_eTradeType")) return 0;
        if (nameIs(n, "m_nProductID")) return 3;
        if (nameIs(n, "m_eSplitType")) return 17;
        if (nameIs(n, "m_bServerRun")) return 20;
        if (nameIs(n, "m_hedgeParam")) return 22;
        if (nameIs(n, "m_ibankParam")) return 52;
        break;
    case 13:
        if (nameIs(n, "m_nWorkFlowID")) return 4;
        if (nameIs(n, "m_dDeltAmount")) return 11;
        if (nameIs(n, "m_stockParams")) return 14;
        if (nameIs(n, "m_eBtnBarType")) return 16;
        if (nameIs(n, "m_nCmdLocalID")) return 34;
        if (nameIs(n, "m_nExternalId")) return 44;
        break;
    case 14:
        if (nameIs(n, "m_eQyHedgeType")) return 1;
        // The comparison is exact, so the parameter's spelling m_nPortfolioID would not match here
        // although it has the same length. It would be skipped as unknown.
        if (nameIs(n, "m_nPortfolioId")) return 25;
        if (nameIs(n, "m_bRCerChecked")) return 31;
        if (nameIs(n, "m_vUsersParams")) return 41;
        if (nameIs(n, "m_eCascadeType")) return 45;
        break;
    case 15:
        if (nameIs(n, "m_nValidTimeEnd")) return 6;
        if (nameIs(n, "m_eStopLossType")) return 13;
        if (nameIs(n, "m_strTradingDay")) return 19;
        if (nameIs(n, "m_strSessionTag")) return 23;
        if (nameIs(n, "m_strCustomName")) return 51;
        break;
    case 16:
        if (nameIs(n, "m_strInterfaceId")) return 26;
        if (nameIs(n, "m_eTradePlatform")) return 28;
        if (nameIs(n, "m_isGenPortfolio")) return 32;
        if (nameIs(n, "m_nExternalCmdId")) return 46;
        if (nameIs(n, "m_strCommandUser")) return 49;
        if (nameIs(n, "m_cancelApprover")) return 50;
        break;
    case 17:
        if (nameIs(n, "m_nValidTimeStart")) return 5;
        if (nameIs(n, "m_strSourceBasket")) return 47;
        break;
    case 18:
        if (nameIs(n, "m_nHedgeDeltVolume")) return 27;
        if (nameIs(n, "m_strPortfolioDate")) return 30;
        if (nameIs(n, "m_nRunningOrderNum")) return 42;
        break;
    case 19:
        if (nameIs(n, "m_bWorkflowFinished")) return 35;
        if (nameIs(n, "m_eLimitedPriceType")) return 37;
        break;
    case 20:
        if (nameIs(n, "m_nMaxDelayRunSecond")) return 24;
        if (nameIs(n, "m_3rdPartyTradeParam")) return 29;
        break;
    case 21:
        if (nameIs(n, "m_strCommandLocalInfo")) return 48;
        break;
    case 23:
        if (nameIs(n, "m_eOrderCommandPriority")) return 39;
        break;
    }
    return -1;
}

template <bool Compact>
void readCommandField(int position, const bson::BSONElement& e, COrderCommand& r) {
    // The positions are those of writeCommand, plus the five that it writes only by name: 12, 14,
    // 18, 41 and 52. Those are handled here too, so a document with these fields filled can still
    // be read.
    switch (position) {
    case 0: r.m_eTradeType = static_cast<EQyTraderType>(e.numberInt()); break;
    case 1: r.m_eQyHedgeType = static_cast<EQyHedgeType>(e.numberInt()); break;
    case 2: r.m_nID = e.numberInt(); break;
    case 3: r.m_nProductID = e.numberInt(); break;
    case 4: r.m_nWorkFlowID = e.numberInt(); break;
    case 5: r.m_nValidTimeStart = e.numberInt(); break;
    case 6: r.m_nValidTimeEnd = e.numberInt(); break;
    case 7: r.m_startTime = e.numberInt(); break;
    case 8: r.m_endTime = e.numberInt(); break;
    case 9: r.m_eStatus = static_cast<EOrderCommandStatus>(e.numberInt()); break;
    case 10: r.m_dDeltNum = e.numberDouble(); break;
    case 11: r.m_dDeltAmount = e.numberDouble(); break;
    case 12: readStrings(e, r.m_vUsers); break;
    case 13: r.m_eStopLossType = static_cast<EQyStopLossType>(e.numberInt()); break;
    // The items are full parameter records in the encoding of the command, so the reader is the
    // instance with the same flag.
    case 14: readRecords(e, r.m_stockParams, &readParam<Compact>); break;
    case 15: readString(e, r.m_canceler); break;
    case 16: r.m_eBtnBarType = static_cast<EFtSpecBtnBarType>(e.numberInt()); break;
    case 17: r.m_eSplitType = static_cast<EPositionType>(e.numberInt()); break;
    // The two function arguments say how to turn an element into a key and into a value: text for
    // the key, a double for the weight.
    case 18: readMap(e, r.m_weights, stringOf, [](const bson::BSONElement& x) { return x.numberDouble(); }); break;
    case 19: readString(e, r.m_strTradingDay); break;
    case 20: r.m_bServerRun = boolOf(e); break;
    case 21: readString(e, r.m_strMsg); break;
    case 22:
        // The nested document is a view of the bytes of the one being read. getOwned makes a copy
        // with its own buffer, so the command can outlive its source. Arrays are let through as
        // well, since embeddedObject accepts both. Any other type leaves the member unchanged.
        if (e.type() == mongo::Object || e.type() == mongo::Array) r.m_hedgeParam = e.embeddedObject().getOwned();
        break;
    case 23: readString(e, r.m_strSessionTag); break;
    case 24: r.m_nMaxDelayRunSecond = e.numberInt(); break;
    case 25: r.m_nPortfolioId = e.numberInt(); break;
    case 26: readString(e, r.m_strInterfaceId); break;
    case 27: r.m_nHedgeDeltVolume = e.numberInt(); break;
    case 28: r.m_eTradePlatform = static_cast<ETradePlatform>(e.numberInt()); break;
    case 29: readString(e, r.m_3rdPartyTradeParam); break;
    case 30: readString(e, r.m_strPortfolioDate); break;
    case 31: r.m_bRCerChecked = boolOf(e); break;
    case 32: r.m_isGenPortfolio = boolOf(e); break;
    case 33: readString(e, r.m_strRemark); break;
    case 34: r.m_nCmdLocalID = e.numberInt(); break;
    case 35: r.m_bWorkflowFinished = boolOf(e); break;
    case 36: readString(e, r.m_executer); break;
    case 37: r.m_eLimitedPriceType = static_cast<EQyLimitedPriceType>(e.numberInt()); break;
    case 38: r.m_cmdSource = e.numberInt(); break;
    case 39: r.m_eOrderCommandPriority = static_cast<EOrderCommandPriority>(e.numberInt()); break;
    case 40: readString(e, r.m_strCmdLog); break;
    case 41:
        // Empty in every sample: each item goes through the record's own reader.
        readRecords(e, r.m_vUsersParams, [](const bson::BSONObj& doc, COrderUserParam& item) { item.bsonValueFromObj(doc); });
        break;
    case 42: r.m_nRunningOrderNum = e.numberInt(); break;
    case 43: readString(e, r.m_strRef); break;
    case 44: r.m_nExternalId = e.numberInt(); break;
    case 45: r.m_eCascadeType = static_cast<EQyOrderCommandCascadeType>(e.numberInt()); break;
    case 46: r.m_nExternalCmdId = e.numberInt(); break;
    case 47: readString(e, r.m_strSourceBasket); break;
    case 48: readString(e, r.m_strCommandLocalInfo); break;
    case 49: readString(e, r.m_strCommandUser); break;
    case 50: readString(e, r.m_cancelApprover); break;
    case 51: readString(e, r.m_strCustomName); break;
    // The member-name form writes {} here for a null pointer, and this reads it as a default
    // record. The asRead function for commands prepares the expected value to match.
    case 52: readPointer(e, r.m_ibankParam); break;
    default: break;  // the type element, unknown names
    }
}

// Fills a command from its document under the same condition as readParam: fields that are absent
// keep their values, so the caller supplies a newly made record.
template <bool Compact>
void readCommand(const bson::BSONObj& doc, COrderCommand& r) {
    readFields<Compact, COrderCommand, commandPositionOfName, readCommandField<Compact>>(doc, r);
}

// ---------------------------------------------------------------------------
// What the decode checks compare. isEqual compares record pointers by
// identity, and a read makes new records, so here pointers compare by
// pointee (both null, or both set and equal) and the rest by isEqual.
template <class C>
bool samePointee(const boost::shared_ptr<C>& a, const boost::shared_ptr<C>& b) {
    // If either pointer is null, they match just when both are. After this line both are set, so
    // the call below has an object on each side.
    if (!a || !b) return !a && !b;
    return a->isEqual(b.get());
}

// Compares two parameters in two steps: the accounts by content, then everything else with isEqual
// on copies whose accounts were taken out. Without that, a record read from a document would
// differ from its sample merely because its account is another object.
bool sameParam(const CCodeOrderParam& a, const CCodeOrderParam& b) {
    if (!samePointee(a.m_account, b.m_account)) return false;
    CCodeOrderParam x(a), y(b);
    // Resetting the pointer in the copy drops just the copy's reference. The records passed in
    // keep their accounts, and with null on both sides isEqual finds nothing to tell apart in this
    // member.
    x.m_account.reset();
    y.m_account.reset();
    return x.isEqual(&y);
}

bool sameParams(const std::vector<CCodeOrderParam>& a, const std::vector<CCodeOrderParam>& b) {
    // The sizes are compared first, so the loop can index b with a's range. Items are matched by
    // place: the same parameters in another order count as different, and two empty lists count as
    // equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameParam(a[i], b[i])) return false;
    }
    return true;
}

// Only the items are compared, the one field of the list that baselineList writes besides the
// type.
bool sameList(const CCodeOrderParamList& a, const CCodeOrderParamList& b) { return sameParams(a.m_params, b.m_params); }

bool sameCommand(const COrderCommand& a, const COrderCommand& b) {
    // The members that hold record pointers come first, the interbank parameters directly and the
    // stock parameters through their accounts. They are checked here by content because the copies
    // below give them up.
    if (!samePointee(a.m_ibankParam, b.m_ibankParam) || !sameParams(a.m_stockParams, b.m_stockParams)) return false;
    COrderCommand x(a), y(b);
    x.m_ibankParam.reset();
    y.m_ibankParam.reset();
    // The vector is emptied as well as the pointer reset, since isEqual on its items would again
    // compare accounts by identity. Their contents have already been compared above.
    x.m_stockParams.clear();
    y.m_stockParams.clear();
    return x.isEqual(&y);
}

// A sample as its document reads back: the member-name encoding writes a null
// pointer as {}, which reads back as a default record; the compact encoding
// leaves it out.
template <bool Compact>
CCodeOrderParam asRead(CCodeOrderParam r) {
    // The parameter arrives by value, so the new account goes into a copy and the shared sample
    // keeps its null. An account that is already set is left alone. In the compact instance the
    // condition is false and the record comes back unchanged.
    if (!Compact && !r.m_account) r.m_account = boost::make_shared<CAccountInfo>();
    return r;
}

template <bool Compact>
CCodeOrderParamList asRead(CCodeOrderParamList list) {
    // Each item is converted by the overload for single parameters and assigned back, so each gets
    // an account of its own, as it does when the array is read. The list is itself a copy.
    for (CCodeOrderParam& item : list.m_params) item = asRead<Compact>(item);
    return list;
}

template <bool Compact>
COrderCommand asRead(COrderCommand r) {
    // The same replacement for the interbank pointer. The loop below treats the accounts inside
    // the stock parameters, and does nothing while that vector is empty.
    if (!Compact && !r.m_ibankParam) r.m_ibankParam = boost::make_shared<CIBankCodeOrderParam>();
    for (CCodeOrderParam& item : r.m_stockParams) item = asRead<Compact>(item);
    return r;
}

// Holds the records to encode and, built from them, the documents to decode, so both directions
// work on the same data. The constructor has a required order: a record must have its final
// contents before its documents are made, and filled must be complete before filledList copies it.
struct Samples {
    // Neither this record nor commandDefaults is touched in the constructor, so both show what a
    // new object contains. The guards of the compact writers are measured against exactly that.
    CCodeOrderParam defaults;
    CCodeOrderParam filled;
    CCodeOrderParamList list;
    CCodeOrderParamList filledList;
    COrderCommand commandDefaults;
    COrderCommand command;
    // Their documents, which the decode cases read.
    Documents defaultsDocs;
    Documents filledDocs;
    Documents listDocs;
    Documents filledListDocs;
    Documents commandDefaultsDocs;
    Documents commandDocs;

    Samples() {
        // A short name for the member, not a copy: the assignments below change filled itself.
        // They set 17 of the 66 fields, with the stock counted as one, and the check at the end
        // relies on that number.
        CCodeOrderParam& r = filled;
        r.m_nHedgeFlag = 1;
        // Zero is a real operation here, since the default is OPERATION_TYPE_INVALID. The field
        // therefore counts among those written in compact form.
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
        // The amount fits the price and quantity above: 10.25 times 10000 is 102500.
        r.m_dOccurBalance = 102500.0;
        r.m_nPortfolioID = 7;
        r.m_strCustomName = "\xB2\xE2\xCA\xD4";
        // Twenty items, each with its code and quantity off the defaults.
        for (int i = 0; i < 20; ++i) {
            // Only the stock and the quantity differ from the default, so a compact item has three
            // elements: the type, the stock and position 12. By name the same item writes all 66
            // fields, which makes this list the case where the two encodings differ greatly in
            // size.
            CCodeOrderParam item;
            item.m_stock.m_strMarket = "SZ";
            // The digit repeats after ten items, so i = 3 and i = 13 both give "000003". The
            // quantity on the next line still tells them apart, with 400 and 1400.
            item.m_stock.m_strCode = "00000" + std::to_string(i % 10);
            item.m_nNum = 100 * (i + 1);
            list.m_params.push_back(item);
        }
        // Twenty copies of the filled order, each with its own code, deal
        // and portfolio date: a document past 32 KB, so a builder's buffer
        // doubles from its first 512 bytes up to 64 KB.
        for (int i = 0; i < 20; ++i) {
            // The item begins as a copy of filled, so changes to that sample alter this list and
            // its size too. Four strings are then replaced. For i = 19 the code is "600019" and
            // the seat "S310019", and all twenty items have strings of equal length.
            CCodeOrderParam item = filled;
            item.m_stock.m_strCode = std::to_string(600000 + i);
            item.m_strDealId = "D20261227-" + std::to_string(10000 + i);
            item.m_strPortfolioDate = "20261227";
            item.m_strTargetSeat = "S" + std::to_string(310000 + i);
            filledList.m_params.push_back(item);
        }
        // A command's own fields: every scalar off its default.
        fillScalars(command, "cmd-");
        // From here on the records are final. Each Documents object is made from the finished
        // record, so a field changed after this point would make the decode checks compare against
        // an outdated document.
        defaultsDocs = Documents(defaults);
        filledDocs = Documents(filled);
        listDocs = Documents(list);
        filledListDocs = Documents(filledList);
        commandDefaultsDocs = Documents(commandDefaults);
        commandDocs = Documents(command);
    }
};

// The samples are built once, on the first call, and live until the program ends, so references to
// them remain valid after registration. Initialization of a local static is thread-safe in C++11
// and later. The const result keeps one case from changing the data of another.
const Samples& samples() {
    static const Samples s;
    return s;
}

// Registers the twelve cases of one encoding, six for writing and six for reading, over the same
// six samples. The names are the same for both encodings, so the template argument is what tells
// the helpers which one is meant. A new sample needs a line in each half.
template <bool Compact>
void registerEncoding() {
    encodeCases<Compact>("CCodeOrderParam_default", samples().defaults, &baselineParam<Compact>);
    encodeCases<Compact>("CCodeOrderParam", samples().filled, &baselineParam<Compact>);
    encodeCases<Compact>("CCodeOrderParamList20", samples().list, &baselineList<Compact>);
    encodeCases<Compact>("CCodeOrderParamList20_filled", samples().filledList, &baselineList<Compact>);
    encodeCases<Compact>("COrderCommand_default", samples().commandDefaults, &baselineCommand<Compact>);
    encodeCases<Compact>("COrderCommand", samples().command, &baselineCommand<Compact>);
    const Samples& s = samples();
    // A decode case takes the document, the record expected from it, the hand-written reader and
    // the comparison. The expected record goes through asRead because the member-name document
    // turns a null account into a default one, and comparing with the raw sample would fail.
    decodeCases<Compact>("CCodeOrderParam_default", s.defaultsDocs.of(Compact), asRead<Compact>(s.defaults),
                         &readParam<Compact>, &sameParam);
    decodeCases<Compact>("CCodeOrderParam", s.filledDocs.of(Compact), asRead<Compact>(s.filled), &readParam<Compact>,
                         &sameParam);
    // Lists need their own reader and comparison. sameList goes through sameParam for each item,
    // so the accounts created while reading are compared by content.
    decodeCases<Compact>("CCodeOrderParamList20", s.listDocs.of(Compact), asRead<Compact>(s.list), &readList<Compact>,
                         &sameList);
    decodeCases<Compact>("CCodeOrderParamList20_filled", s.filledListDocs.of(Compact),
                         asRead<Compact>(s.filledList), &readList<Compact>, &sameList);
    decodeCases<Compact>("COrderCommand_default", s.commandDefaultsDocs.of(Compact), asRead<Compact>(s.commandDefaults),
                         &readCommand<Compact>, &sameCommand);
    decodeCases<Compact>("COrderCommand", s.commandDocs.of(Compact), asRead<Compact>(s.command), &readCommand<Compact>,
                         &sameCommand);
}

}  // namespace

// Instantiates everything above for both encodings, first by member name and then compact, and
// adds one check on the samples themselves.
void registerOrderCmdCases() {
    registerEncoding<false>();
    registerEncoding<true>();
    // Guards the samples against drifting away from what the cases claim to measure. The lambda
    // captures nothing, since samples() is an ordinary function and can be called when the check
    // runs.
    addCheck("CCodeOrderParam samples: the default writes only its type element compactly", [] {
        requireCompactElements(samples().defaults, 1, "the default record");
        // The 18 are the type element plus the 17 fields set in the constructor, with the nested
        // stock counted once. Setting another field of filled, or setting one to its default,
        // changes this number, and it must be adjusted along with the sample.
        requireCompactElements(samples().filled, 18, "the filled sample");
        requireCompactElements(samples().commandDefaults, 1, "the default command");
    });
}

}  // namespace tessera_bench
