// The peer format users weigh us against: the filled CAccountInfo and
// COrderInfo samples as Protocol Buffers messages (Debian's libprotobuf; the
// records COrderInfo links are nested messages), encoded into a new string
// and into a string reused across operations (as a sender keeps one) and
// parsed into a reused message, next to the library's member-name encode and
// decode of the same records. The pairs print as ratios (protobuf / tessera),
// no target; the targets are the library's encode within 1.5 times protobuf's
// into a reused string and its decode within protobuf's parse. Built only
// when CMake finds protobuf.
#include "account.pb.h"
#include "bench_support.h"
#include "main_module.h"

namespace tessera_bench {
namespace {

using qbservice::CAccountInfo;

// Builds the message by value from a record, one setter per member. It pairs with sameAccount,
// which reads the same members back, so a member added to the record has to go into both functions
// and into the message definition, or the check at the end of registerProtobufCases cannot see it.
AccountInfo messageOf(const CAccountInfo& r) {
    AccountInfo m;
    m.set_broker_type(r.m_nBrokerType);
    m.set_platform_id(r.m_nPlatformID);
    m.set_api_type(r.m_strApiType);
    m.set_broker_id(r.m_strBrokerID);
    m.set_broker_name(r.m_strBrokerName);
    m.set_account_type(r.m_nAccountType);
    m.set_account_id(r.m_strAccountID);
    m.set_password(r.m_strPassword);
    m.set_account_name(r.m_strAccountName);
    m.set_sub_account(r.m_strSubAccount);
    m.set_bank_no(r.m_strBankNo);
    m.set_sh_account(r.m_strSHAccount);
    m.set_sz_account(r.m_strSZAccount);
    // The repeated field has no single setter; each call appends one element, so the order of
    // m_addresses is kept. This gives the right list because m starts empty: appending to a
    // message that already held two addresses would leave the old two in front of the new ones.
    for (const std::string& address : r.m_addresses) m.add_addresses(address);
    // The status travels as a plain int, and sameAccount applies the same cast to the record
    // before comparing, so both sides meet as the same type.
    m.set_status(static_cast<int>(r.m_iStatus));
    m.set_ctp_password(r.m_strCTPPassword);
    m.set_neeq_secu_account(r.m_strNEEQSecuAccount);
    m.set_hgt_account(r.m_strHGTAccount);
    m.set_ip_address_4ib(r.m_strIpAddress4IB);
    m.set_sgt_account(r.m_strSgtAccount);
    return m;
}

// Compares member by member with exact equality and stops at the first difference. The addresses
// are copied into a vector so that one comparison covers their number, their order and their text:
// {a, b} against {b, a} is unequal. The copy costs nothing in the measurements, since only the
// checks call this function and never a timed case.
bool sameAccount(const AccountInfo& m, const CAccountInfo& r) {
    return m.broker_type() == r.m_nBrokerType && m.platform_id() == r.m_nPlatformID && m.api_type() == r.m_strApiType &&
           m.broker_id() == r.m_strBrokerID && m.broker_name() == r.m_strBrokerName &&
           m.account_type() == r.m_nAccountType && m.account_id() == r.m_strAccountID &&
           m.password() == r.m_strPassword && m.account_name() == r.m_strAccountName &&
           m.sub_account() == r.m_strSubAccount && m.bank_no() == r.m_strBankNo && m.sh_account() == r.m_strSHAccount &&
           m.sz_account() == r.m_strSZAccount &&
           std::vector<std::string>(m.addresses().begin(), m.addresses().end()) == r.m_addresses &&
           m.status() == static_cast<int>(r.m_iStatus) && m.ctp_password() == r.m_strCTPPassword &&
           m.neeq_secu_account() == r.m_strNEEQSecuAccount && m.hgt_account() == r.m_strHGTAccount &&
           m.ip_address_4ib() == r.m_strIpAddress4IB && m.sgt_account() == r.m_strSgtAccount;
}

// The records COrderInfo links, each a message in its field (field number =
// position + 1); a null link leaves its field unset.
void fillMessage(const CAccountInfo& r, AccountInfo* m) { *m = messageOf(r); }
// Gives sameAccount the overloaded name, so that the COrderInfo comparison can call sameMessage
// for each of its three links and let the record type pick the function.
bool sameMessage(const AccountInfo& m, const CAccountInfo& r) { return sameAccount(m, r); }

// Writes into a message the caller owns, here the nested one that mutable_m_tag returns, so no
// temporary message is built and copied. Each setter overwrites its field, which means that
// filling the same message again leaves no value from the earlier record.
void fillMessage(const qbservice::COrderTag& r, OrderTag* m) {
    m->set_frontid(r.frontId);
    m->set_sessionid(r.sessionId);
    m->set_orderref(r.orderRef);
    m->set_requestid(r.requestId);
    m->set_ordersysid(r.orderSysId);
}

// Counterpart of the COrderTag fill above; the five members compared are the five that were set.
bool sameMessage(const OrderTag& m, const qbservice::COrderTag& r) {
    return m.frontid() == r.frontId &&
           m.sessionid() == r.sessionId &&
           m.orderref() == r.orderRef &&
           m.requestid() == r.requestId &&
           m.ordersysid() == r.orderSysId;
}

// Same in-place scheme as for COrderTag. The enumeration members are cast to int on the way in,
// and the matching sameMessage casts them the same way, while strings, numbers and the flag go
// over as they are.
void fillMessage(const qbservice::CQyOrderTag& r, QyOrderTag* m) {
    m->set_m_struser(r.m_strUser);
    m->set_m_eqyhedgetype(static_cast<int>(r.m_eQyHedgeType));
    m->set_m_nfundproductid(r.m_nFundProductID);
    m->set_m_strfundproductname(r.m_strFundProductName);
    m->set_m_ncommandid(r.m_nCommandID);
    m->set_m_ngroupid(r.m_nGroupID);
    m->set_m_etradertype(static_cast<int>(r.m_eTraderType));
    m->set_m_strdate(r.m_strDate);
    m->set_m_strinterfaceid(r.m_strInterfaceId);
    m->set_m_strsource(r.m_strSource);
    m->set_m_strsessiontag(r.m_strSessionTag);
    m->set_m_nrequestid(r.m_nRequestId);
    m->set_m_noption(static_cast<int>(r.m_nOption));
    m->set_m_eordertype(static_cast<int>(r.m_eOrderType));
    m->set_m_strservertag(r.m_strServerTag);
    m->set_m_ntaskid(r.m_nTaskId);
    // Doubles are carried without rounding or text conversion, which is why the comparison can use
    // == instead of a tolerance. A NaN in the sample would be the exception: it is unequal even to
    // itself, so the check would fail on a correct round trip.
    m->set_m_dstopprofitvalue(r.m_dStopProfitValue);
    m->set_m_dstoplossvalue(r.m_dStopLossValue);
    m->set_m_eoperationtype(static_cast<int>(r.m_eOperationType));
    m->set_m_strdealid(r.m_strDealId);
    m->set_m_nportfolioid(r.m_nPortfolioId);
    m->set_m_etradeplatform(static_cast<int>(r.m_eTradePlatform));
    m->set_m_strportfoliodate(r.m_strPortfolioDate);
    m->set_m_dordertime(r.m_dOrderTime);
    m->set_m_estoplosstype(static_cast<int>(r.m_eStopLossType));
    m->set_m_strlocalinfo(r.m_strLocalInfo);
    m->set_m_strbasketinfo(r.m_strBasketInfo);
    m->set_m_strtrader(r.m_strTrader);
    m->set_m_strcommandlocalinfo(r.m_strCommandLocalInfo);
    m->set_m_strcommanduser(r.m_strCommandUser);
    m->set_m_nclientid(r.m_nClientID);
    m->set_m_bhasautocolseposition(r.m_bHasAutoColsePosition);
}

// Must list the same members as the fill function above. A member set there but left out here
// would travel unchecked, and one listed here but never set would fail as soon as the sample holds
// a value other than the field's default.
bool sameMessage(const QyOrderTag& m, const qbservice::CQyOrderTag& r) {
    return m.m_struser() == r.m_strUser &&
           m.m_eqyhedgetype() == static_cast<int>(r.m_eQyHedgeType) &&
           m.m_nfundproductid() == r.m_nFundProductID &&
           m.m_strfundproductname() == r.m_strFundProductName &&
           m.m_ncommandid() == r.m_nCommandID &&
           m.m_ngroupid() == r.m_nGroupID &&
           m.m_etradertype() == static_cast<int>(r.m_eTraderType) &&
           m.m_strdate() == r.m_strDate &&
           m.m_strinterfaceid() == r.m_strInterfaceId &&
           m.m_strsource() == r.m_strSource &&
           m.m_strsessiontag() == r.m_strSessionTag &&
           m.m_nrequestid() == r.m_nRequestId &&
           m.m_noption() == static_cast<int>(r.m_nOption) &&
           m.m_eordertype() == static_cast<int>(r.m_eOrderType) &&
           m.m_strservertag() == r.m_strServerTag &&
           m.m_ntaskid() == r.m_nTaskId &&
           m.m_dstopprofitvalue() == r.m_dStopProfitValue &&
           m.m_dstoplossvalue() == r.m_dStopLossValue &&
           m.m_eoperationtype() == static_cast<int>(r.m_eOperationType) &&
           m.m_strdealid() == r.m_strDealId &&
           m.m_nportfolioid() == r.m_nPortfolioId &&
           m.m_etradeplatform() == static_cast<int>(r.m_eTradePlatform) &&
           m.m_strportfoliodate() == r.m_strPortfolioDate &&
           m.m_dordertime() == r.m_dOrderTime &&
           m.m_estoplosstype() == static_cast<int>(r.m_eStopLossType) &&
           m.m_strlocalinfo() == r.m_strLocalInfo &&
           m.m_strbasketinfo() == r.m_strBasketInfo &&
           m.m_strtrader() == r.m_strTrader &&
           m.m_strcommandlocalinfo() == r.m_strCommandLocalInfo &&
           m.m_strcommanduser() == r.m_strCommandUser &&
           m.m_nclientid() == r.m_nClientID &&
           m.m_bhasautocolseposition() == r.m_bHasAutoColsePosition;
}

// Defined after the overloads for the linked records, because an ordinary function can only call
// those declared before it. The order of the setter calls does not affect the encoded bytes, so
// members can follow the record's own order.
void fillMessage(const qbservice::COrderInfo& r, OrderInfo* m) {
    // mutable_m_accountinfo creates the nested message and marks the field as present merely by
    // being called. The null test therefore has to come first: without it the dereference would be
    // invalid, and a message created for a null link would also make the has_ test in sameMessage
    // fail.
    if (r.m_accountInfo) fillMessage(*r.m_accountInfo, m->mutable_m_accountinfo());
    if (r.m_tag) fillMessage(*r.m_tag, m->mutable_m_tag());
    m->set_m_strexchangeid(r.m_strExchangeId);
    m->set_m_strproductid(r.m_strProductId);
    m->set_m_strinstrumentid(r.m_strInstrumentId);
    m->set_m_eoperationtype(static_cast<int>(r.m_eOperationType));
    m->set_m_ebrokerpricetype(static_cast<int>(r.m_eBrokerPriceType));
    m->set_m_dprice(r.m_dPrice);
    m->set_m_ndirection(static_cast<int>(r.m_nDirection));
    m->set_m_noffsetflag(static_cast<int>(r.m_nOffsetFlag));
    m->set_m_nhedgeflag(static_cast<int>(r.m_nHedgeFlag));
    m->set_m_nbusinessnum(r.m_nBusinessNum);
    m->set_m_nordernum(r.m_nOrderNum);
    m->set_m_dcancelinterval(r.m_dCancelInterval);
    m->set_m_dordertime(r.m_dOrderTime);
    m->set_m_dcanceltime(r.m_dCancelTime);
    m->set_m_dcompletetime(r.m_dCompleteTime);
    m->set_m_ncanceltimes(r.m_nCancelTimes);
    // The third link sits between plain members because it follows the record's order; it obeys
    // the same rule as the two links at the top.
    if (r.m_qyTag) fillMessage(*r.m_qyTag, m->mutable_m_qytag());
    m->set_m_strerrormsg(r.m_strErrorMsg);
    m->set_m_ddealmoney(r.m_dDealMoney);
    m->set_m_ndealstaticsvolume(r.m_nDealStaticsVolume);
    m->set_m_nerrorid(r.m_nErrorId);
    m->set_m_biscomplement(r.m_bIsComplement);
    m->set_m_eentrusttype(static_cast<int>(r.m_eEntrustType));
    m->set_m_strcompactid(r.m_strCompactId);
    m->set_m_epaytype(static_cast<int>(r.m_ePayType));
    m->set_m_doccurbalance(r.m_dOccurBalance);
    m->set_m_strinstrumentname(r.m_strInstrumentName);
    m->set_m_strclosedealid(r.m_strCloseDealId);
    m->set_m_dresponsetime(r.m_dResponseTime);
    m->set_m_dfrozenmargin(r.m_dFrozenMargin);
    m->set_m_ecoveredflag(static_cast<int>(r.m_eCoveredFlag));
    m->set_m_strtargetseat(r.m_strTargetSeat);
    m->set_m_strtargetstockaccount(r.m_strTargetStockAccount);
    m->set_m_nconferno(r.m_nConferNo);
    m->set_m_eposidirection(static_cast<int>(r.m_ePosiDirection));
    m->set_m_ereservepositionflag(static_cast<int>(r.m_eReservePositionFlag));
    m->set_m_ecloseflag(static_cast<int>(r.m_eCloseFlag));
    m->set_m_eoverfreqordermode(static_cast<int>(r.m_eOverFreqOrderMode));
    m->set_m_itimecondition(static_cast<int>(r.m_iTimeCondition));
    m->set_m_ivolumecondition(static_cast<int>(r.m_iVolumeCondition));
    m->set_m_iminvolume(r.m_iMinVolume);
}

// Each link is compared in two ways. When the record has the link, the field must be present and
// its nested message must match; when the link is null, the field must be absent. So a null m_tag
// against a message holding an empty m_tag counts as a difference, although every nested value
// would be a default. The has_ test is needed because reading an absent nested field returns a
// default instance rather than failing.
bool sameMessage(const OrderInfo& m, const qbservice::COrderInfo& r) {
    return (r.m_accountInfo ? m.has_m_accountinfo() && sameMessage(m.m_accountinfo(), *r.m_accountInfo) : !m.has_m_accountinfo()) &&
           (r.m_tag ? m.has_m_tag() && sameMessage(m.m_tag(), *r.m_tag) : !m.has_m_tag()) &&
           m.m_strexchangeid() == r.m_strExchangeId &&
           m.m_strproductid() == r.m_strProductId &&
           m.m_strinstrumentid() == r.m_strInstrumentId &&
           m.m_eoperationtype() == static_cast<int>(r.m_eOperationType) &&
           m.m_ebrokerpricetype() == static_cast<int>(r.m_eBrokerPriceType) &&
           m.m_dprice() == r.m_dPrice &&
           m.m_ndirection() == static_cast<int>(r.m_nDirection) &&
           m.m_noffsetflag() == static_cast<int>(r.m_nOffsetFlag) &&
           m.m_nhedgeflag() == static_cast<int>(r.m_nHedgeFlag) &&
           m.m_nbusinessnum() == r.m_nBusinessNum &&
           m.m_nordernum() == r.m_nOrderNum &&
           m.m_dcancelinterval() == r.m_dCancelInterval &&
           m.m_dordertime() == r.m_dOrderTime &&
           m.m_dcanceltime() == r.m_dCancelTime &&
           m.m_dcompletetime() == r.m_dCompleteTime &&
           m.m_ncanceltimes() == r.m_nCancelTimes &&
           (r.m_qyTag ? m.has_m_qytag() && sameMessage(m.m_qytag(), *r.m_qyTag) : !m.has_m_qytag()) &&
           m.m_strerrormsg() == r.m_strErrorMsg &&
           m.m_ddealmoney() == r.m_dDealMoney &&
           m.m_ndealstaticsvolume() == r.m_nDealStaticsVolume &&
           m.m_nerrorid() == r.m_nErrorId &&
           m.m_biscomplement() == r.m_bIsComplement &&
           m.m_eentrusttype() == static_cast<int>(r.m_eEntrustType) &&
           m.m_strcompactid() == r.m_strCompactId &&
           m.m_epaytype() == static_cast<int>(r.m_ePayType) &&
           m.m_doccurbalance() == r.m_dOccurBalance &&
           m.m_strinstrumentname() == r.m_strInstrumentName &&
           m.m_strclosedealid() == r.m_strCloseDealId &&
           m.m_dresponsetime() == r.m_dResponseTime &&
           m.m_dfrozenmargin() == r.m_dFrozenMargin &&
           m.m_ecoveredflag() == static_cast<int>(r.m_eCoveredFlag) &&
           m.m_strtargetseat() == r.m_strTargetSeat &&
           m.m_strtargetstockaccount() == r.m_strTargetStockAccount &&
           m.m_nconferno() == r.m_nConferNo &&
           m.m_eposidirection() == static_cast<int>(r.m_ePosiDirection) &&
           m.m_ereservepositionflag() == static_cast<int>(r.m_eReservePositionFlag) &&
           m.m_ecloseflag() == static_cast<int>(r.m_eCloseFlag) &&
           m.m_eoverfreqordermode() == static_cast<int>(r.m_eOverFreqOrderMode) &&
           m.m_itimecondition() == static_cast<int>(r.m_iTimeCondition) &&
           m.m_ivolumecondition() == static_cast<int>(r.m_iVolumeCondition) &&
           m.m_iminvolume() == r.m_iMinVolume;
}

// A sender's string, reused: after the first operation it holds the capacity.
template <class Message>
void defineSerializeCases(const std::string& tag, const Message& message, std::size_t bytes) {
    // Being static in a template, the map exists once per Message type and lives until the process
    // ends. References to its elements stay valid when further tags are inserted, so a case
    // defined earlier keeps its string.
    static std::map<std::string, std::string> reusedStrings;
    // The first use of a tag creates an empty string. Each tag gets its own, so the capacity grown
    // by one record's case does not carry over to another's.
    std::string& reused = reusedStrings[tag];
    // Both captures are references. The string lives in the static map, but the message belongs to
    // the caller and has to outlive the benchmark run; the two callers pass members of
    // function-local statics, which do.
    defineCase("encode_named/" + tag + "/protobuf_reused", bytes, [&message, &reused] {
        // SerializeToString replaces the contents and does not append, so the string stays at the
        // size of one message however often the operation runs.
        message.SerializeToString(&reused);
        benchmark::DoNotOptimize(reused.data());
    });
}

// Holds the filled message and its encoding together: the message is the input of the encode
// cases, the bytes are the input of the parse case, and their length is the size given to the
// protobuf cases. Both members are already constructed when the constructor body runs, so it can
// serialise one into the other.
struct Samples {
    AccountInfo message;
    std::string bytes;
    Samples() : message(messageOf(accountSample())) { message.SerializeToString(&bytes); }
};

// Built on the first call and kept until the process ends, which lets the timed lambdas hold
// references into it. Later calls return the same object, so the cases and the checks work on
// identical bytes.
const Samples& samples() {
    static const Samples s;
    return s;
}

// The same pair for COrderInfo. The message is filled in place after default construction, because
// the order record has a fill function instead of one that returns a message by value.
struct OrderSamples {
    OrderInfo message;
    std::string bytes;
    OrderSamples() {
        const qbservice::COrderInfo& r = orderSample();
        fillMessage(r, &message);
        message.SerializeToString(&bytes);
    }
};

// Same lifetime rule as samples(): one object, built on first use, never rebuilt.
const OrderSamples& orderSamples() {
    static const OrderSamples s;
    return s;
}

// The target pairs: the library's member-name encode within 1.5 times
// protobuf's serialisation into a reused string, its decode into a reused
// record within protobuf's parse into a reused message.
void addTargets(const std::string& tag) {
    // The two case names are put together from the tag and must match the names under which the
    // cases are defined, letter for letter. The library's time is on top, so lower is better: if
    // protobuf needs 200 ns, a limit of 1.5 allows the library 300 ns.
    addComparison({"tessera encode_named/" + tag + " / protobuf (reused string)", "encode_named/" + tag + "/tessera",
                   "encode_named/" + tag + "/protobuf_reused", Target::Ratio, 1.5});
    addComparison({"tessera encode_named/" + tag + " (toBsonWithBson) / protobuf (reused string)",
                   "encode_named/" + tag + "/tessera_document", "encode_named/" + tag + "/protobuf_reused",
                   Target::Ratio, 1.5});
    // The like-for-like encode pair, since both sides write into storage kept from the previous
    // operation.
    addComparison({"tessera encode_named/" + tag + " (reused buffer) / protobuf (reused string)",
                   "encode_named/" + tag + "/tessera_reused_buffer", "encode_named/" + tag + "/protobuf_reused",
                   Target::Ratio, 1.5});
    // The limit of 1.0 leaves no allowance: with a protobuf parse of 400 ns the library's decode
    // may take 400 ns at most. Both sides reuse their target object, so neither is charged for
    // building and releasing it.
    addComparison({"tessera decode_named/" + tag + " (reused record) / protobuf parse (reused message)",
                   "decode_named/" + tag + "/tessera_reused_record", "decode_named/" + tag + "/protobuf", Target::Ratio,
                   1.0});
    // Into a new record each time (the record's construction and release
    // included), against the reused message: information only.
    addComparison({"tessera decode_named/" + tag + " / protobuf parse (reused message)", "decode_named/" + tag + "/tessera",
                   "decode_named/" + tag + "/protobuf", Target::Info, 0});
}

}  // namespace

// The samples are built here, before any case runs, so filling and encoding them never falls
// inside a measured operation.
void registerProtobufCases() {
    const Samples& s = samples();
    // The string is created inside the operation, so its allocation and release are part of the
    // measured time. That is the difference from the protobuf_reused case, which runs the same
    // call on a kept string.
    defineCase("encode_named/CAccountInfo/protobuf", s.bytes.size(), [&s] {
        std::string out;
        s.message.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    });
    // Static because the lambda runs after this function has returned; a static needs no capture.
    // The message keeps its state between operations, so the first parse pays for storage that
    // later ones can use again.
    static AccountInfo reused;
    defineCase("decode_named/CAccountInfo/protobuf", s.bytes.size(), [&s] {
        // ParseFromString clears the message before reading, so the repeated addresses do not pile
        // up from one operation to the next.
        reused.ParseFromString(s.bytes);
        // Handing over the address makes the message visible to the outside, and ClobberMemory
        // then forces pending writes to memory. Together they stop the optimiser from dropping a
        // parse whose result nobody reads.
        benchmark::DoNotOptimize(&reused);
        benchmark::ClobberMemory();
    });
    // Here protobuf is on top, the reverse of addTargets, so higher favours the library: 300 ns
    // against 200 ns prints as 1.5.
    addComparison({"protobuf encode / tessera encode_named/CAccountInfo", "encode_named/CAccountInfo/protobuf",
                   "encode_named/CAccountInfo/tessera", Target::Info, 0});
    // The two sides are not quite alike: protobuf parses into a kept message while the library's
    // case builds a new record each time. The pair with reused objects on both sides is in
    // addTargets.
    addComparison({"protobuf parse (reused message) / tessera decode_named/CAccountInfo",
                   "decode_named/CAccountInfo/protobuf", "decode_named/CAccountInfo/tessera", Target::Info, 0});
    defineSerializeCases("CAccountInfo", s.message, s.bytes.size());
    addComparison({"protobuf encode (reused string) / tessera encode_named/CAccountInfo",
                   "encode_named/CAccountInfo/protobuf_reused", "encode_named/CAccountInfo/tessera", Target::Info, 0});
    addTargets("CAccountInfo");

    // The order record goes through the same sequence as the account, with its own static sample,
    // reused string and reused message.
    const OrderSamples& o = orderSamples();
    defineCase("encode_named/COrderInfo/protobuf", o.bytes.size(), [&o] {
        std::string out;
        o.message.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    });
    defineSerializeCases("COrderInfo", o.message, o.bytes.size());
    // A separate static, since the parse target must be of the message type; the lifetime reason
    // is the same as for the account's.
    static OrderInfo reusedOrder;
    defineCase("decode_named/COrderInfo/protobuf", o.bytes.size(), [&o] {
        reusedOrder.ParseFromString(o.bytes);
        benchmark::DoNotOptimize(&reusedOrder);
        benchmark::ClobberMemory();
    });
    addComparison({"protobuf encode / tessera encode_named/COrderInfo", "encode_named/COrderInfo/protobuf",
                   "encode_named/COrderInfo/tessera", Target::Info, 0});
    addComparison({"protobuf encode (reused string) / tessera encode_named/COrderInfo",
                   "encode_named/COrderInfo/protobuf_reused", "encode_named/COrderInfo/tessera", Target::Info, 0});
    addComparison({"protobuf parse (reused message) / tessera decode_named/COrderInfo",
                   "decode_named/COrderInfo/protobuf", "decode_named/COrderInfo/tessera", Target::Info, 0});
    addTargets("COrderInfo");
    // The lambda captures nothing and fetches the sample when the check runs, so it tests the very
    // bytes that the timed parse reads.
    addCheck("COrderInfo protobuf: the message carries every field of the sample and its linked records", [] {
        const std::string& bytes = orderSamples().bytes;
        OrderInfo back;
        require(back.ParseFromString(bytes), "the message does not parse");
        const qbservice::COrderInfo& r = orderSample();
        // sameMessage accepts a null link whose field is absent, so a sample without links would
        // pass while testing none of the nested messages. This line rules that out.
        require(r.m_accountInfo && r.m_tag && r.m_qyTag, "a linked record of the sample is null");
        // The comparison is against the source record and not against the message that was
        // encoded, so a mistake in the fill function shows up as well as a loss in encoding or
        // parsing.
        require(sameMessage(back, r), "the parsed message differs from the sample record");
        OrderInfo reused;  // parsed twice, as the timed case does
        // The && operators keep the order: parse, parse again, then compare. If the second parse
        // added to the first, a repeated field would hold its elements twice and the comparison of
        // the nested account would fail.
        require(reused.ParseFromString(bytes) && reused.ParseFromString(bytes) && sameMessage(reused, r),
                "a second parse into the same message differs from the sample");
        // Starting from a non-empty string proves that old contents are dropped. Had the call
        // appended, the result would begin with this text and differ from the bytes encoded into
        // an empty string.
        std::string out = "left over from a previous message";
        orderSamples().message.SerializeToString(&out);
        require(out == bytes, "serialising into a used string gives other bytes");
    });
    // The account needs its own check because its cases use a different sample, even though the
    // order's linked account passes through the same two functions.
    addCheck("CAccountInfo protobuf: the message carries every field of the sample", [] {
        AccountInfo back;
        require(back.ParseFromString(samples().bytes), "the message does not parse");
        require(sameAccount(back, accountSample()), "the parsed message differs from the sample record");
    });
}

}  // namespace tessera_bench
