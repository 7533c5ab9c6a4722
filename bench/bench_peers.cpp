// COrderInfo (an order linking its account, its broker tag and the platform's
// tag: four records, 100 fields) next to CAccountInfo, as the library writes
// and reads them and as a developer using libbson would: the same member-name
// document written with bson_append_* into a reused bson_t, and read back with
// bson_iter_* into plain structs. The library's own cases (member-name and
// compact encode, decode, and the encode into a reused driver buffer) are
// built always; the libbson pairs when CMake finds libbson
// (TESSERA_BENCH_LIBBSON). Also here: the comparison of each filled record's
// compact encode with its member-name encode.
#include <cfloat>
#include <climits>
#include <cstring>

#include "bench_support.h"
#include "main_module.h"

#ifdef TESSERA_BENCH_LIBBSON
#include <bson/bson.h>
#endif

namespace tessera_bench {

using qbservice::CAccountInfo;
using qbservice::COrderInfo;

// The sample is built once, on the first call, and the static pointer then owns it, so the
// reference returned here stays good for the rest of the run. The cases and checks below rely on
// that: their lambdas keep references to this record instead of copies.
const COrderInfo& orderSample() {
    // Every field off its default and the three linked records filled (the
    // account's address list too), two levels down.
    static const qbservice::IDataPtr record = qbservice::filledRecord(COrderInfo::s_desc.m_nStructId);
    // The downcast needs no run-time test because the record was made from COrderInfo's own struct
    // id. Changing the id on the line above without changing this type would make the cast
    // undefined behaviour.
    return static_cast<const COrderInfo&>(*record);
}

namespace {

// Compact is a template parameter, so the form is chosen at compile time and the timed lambda
// carries no branch for it. The lambda holds the record by reference; the caller must pass one
// that outlives every run of the case.
template <bool Compact>
void defineLibraryEncode(const std::string& name, const qbservice::IData& record) {
    // One encode outside the timed lambda supplies the document's size, which goes to the case as
    // its byte count. The size is that of the form being measured, so the compact and the
    // member-name case of one record are given different counts.
    defineCase(name, static_cast<std::size_t>(libraryEncode<Compact>(record).objsize()), [&record] {
        // The object is made and released inside the lambda, so the cost of its buffer belongs to
        // the measured operation. The cases that reuse a buffer exist to show the encode without
        // that cost.
        bson::BSONObj out = libraryEncode<Compact>(record);
        benchmark::DoNotOptimize(out.objdata());
    });
}

// A receiver's record, reused: each decode reads the member-name document
// into the same record, as protobuf's pair parses into a reused message.
template <class Record>
void defineReusedRecordCase(const std::string& tag, const Record& sample) {
    // Both maps are static because the lambdas registered below refer to their elements after this
    // function has returned. The function is a template, so each Record type has its own pair of
    // maps.
    static std::map<std::string, bson::BSONObj> documents;
    static std::map<std::string, Record> records;
    // The reference binds to the map's element, not to the temporary the encode returned, and
    // std::map does not move its elements when further tags are added. A tag must be used once per
    // Record type: a second use would replace the document that the first case reads.
    const bson::BSONObj& doc = documents[tag] = libraryEncode<false>(sample);
    // The subscript creates a record with default values on first use. The first decode fills it,
    // and later ones overwrite values that are already there.
    Record& record = records[tag];
    defineCase("decode_named/" + tag + "/tessera_reused_record", static_cast<std::size_t>(doc.objsize()),
               [&doc, &record] {
                   // The record is deliberately not reset between operations, so what is timed is
                   // decoding over existing values, strings and linked records.
                   record.bsonValueFromDocument(doc);
                   benchmark::DoNotOptimize(&record);
                   // Together with the DoNotOptimize above, this makes the compiler treat the
                   // record's memory as read, so the decode's stores cannot be dropped as dead.
                   benchmark::ClobberMemory();
               });
    // The document is captured by reference because it lives in the static map, but the tag is
    // captured by value: it is a parameter that may be gone by the time the check runs.
    addCheck(tag + " named: a reused record read twice writes the sample's bytes", [&doc, tag] {
        Record back;
        // One round would only test a fresh record. The second reads over filled members, so a
        // decode that appended to a list instead of replacing it would turn, say, two addresses
        // into four and change the bytes compared below.
        for (int round = 0; round < 2; ++round) back.bsonValueFromDocument(doc);
        requireSameBytes(doc, libraryEncode<false>(back), tag + " read twice into one record");
    });
}

// The library's member-name encode into a driver buffer kept across
// operations (the sender's own buffer): what is left once the builder's
// allocation is not paid per document. Public driver API only.
void defineReusedBufferCase(const std::string& tag, const qbservice::IData& record) {
    // The byte count comes from a plain library encode. It also holds for the reused buffer, since
    // the check below requires both ways to write the same bytes.
    const std::size_t bytes = static_cast<std::size_t>(libraryEncode<false>(record).objsize());
    // The buffers are static for the same reason as the reused records: the timed lambda refers to
    // one long after this function has ended. Elements are built in place by the subscript and
    // keep their address as tags are added.
    static std::map<std::string, mongo::BufBuilder> buffers;
    mongo::BufBuilder& buffer = buffers[tag];
    defineCase("encode_named/" + tag + "/tessera_reused_buffer", bytes, [&record, &buffer] {
        // The reset sets the written length back to zero and keeps the allocation. It must come
        // before the builder, which starts writing at the buffer's current end; without it each
        // operation would add another document behind the last and the buffer would keep growing.
        buffer.reset();
        bson::BSONObjBuilder b(buffer);
        record.appendElements(b);
        // done() closes the document by writing its end byte and its length, and returns a view
        // into the buffer, not a copy. The view is valid until the next reset, which is long
        // enough here.
        benchmark::DoNotOptimize(b.done().objdata());
    });
    addCheck(tag + " named: the encode into a reused buffer writes the library's bytes", [&record] {
        // The check has a buffer of its own, so it neither depends on nor disturbs what the timed
        // case has left in its buffer.
        mongo::BufBuilder buffer;
        for (int round = 0; round < 2; ++round) {  // the second write reuses the first's buffer
            buffer.reset();
            bson::BSONObjBuilder b(buffer);
            record.appendElements(b);
            // The comparison has to happen inside the loop, while the builder's view still points
            // at this round's bytes. The round number in the message tells a first-write error
            // from one caused by reuse.
            requireSameBytes(libraryEncode<false>(record), b.done(), "reused buffer, round " + std::to_string(round));
        }
    });
}

// The library's own document entry, toBsonWithBson: a builder it makes at
// the class's filled size, one allocation per document and no reallocation.
void defineDocumentCase(const std::string& tag, const qbservice::IData& record) {
    // The size is taken from toBsonWithBson itself, so the case is measured against the document
    // that this entry really produces.
    const std::size_t bytes = static_cast<std::size_t>(record.toBsonWithBson().objsize());
    defineCase("encode_named/" + tag + "/tessera_document", bytes, [&record] {
        // Unlike the reused-buffer case, the document's allocation and release are both part of
        // each operation here.
        bson::BSONObj out = record.toBsonWithBson();
        benchmark::DoNotOptimize(out.objdata());
    });
    // libraryEncode is the reference that the other encoders in these cases are compared with.
    // Tying this entry to it as well means that timings under encode_named for one record are for
    // identical output.
    addCheck(tag + " named: toBsonWithBson writes the bytes of appendElements", [&record] {
        requireSameBytes(libraryEncode<false>(record), record.toBsonWithBson(), "toBsonWithBson");
    });
}

#ifdef TESSERA_BENCH_LIBBSON
// The plain structs (enumerations as int; linked records owned through
// pointers). CAccountInfo's is the account baselines' own.
typedef PlainAccountInfo PeerAccountInfo;

// The initial values are what a member keeps when the document has no matching element, or one of
// another type. The same holds for the other plain structs.
struct PeerOrderTag {
    int frontId = INT_MAX;
    int sessionId = INT_MAX;
    std::string orderRef;
    int requestId = INT_MAX;
    std::string orderSysId;
};

// Enumerated members are plain int so that readInt can bind to them directly, without a conversion
// for each enumeration. The initial values are not uniform (INT_MAX, -1, 0 and 1 all occur), so a
// new member needs its own chosen value and not a copy of its neighbour's.
struct PeerQyOrderTag {
    std::string m_strUser;
    int m_eQyHedgeType = 0;
    int m_nFundProductID = INT_MAX;
    std::string m_strFundProductName;
    int m_nCommandID = INT_MAX;
    int m_nGroupID = INT_MAX;
    int m_eTraderType = 1;
    std::string m_strDate;
    std::string m_strInterfaceId;
    std::string m_strSource;
    std::string m_strSessionTag;
    int m_nRequestId = 0;
    int m_nOption = -1;
    int m_eOrderType = -1;
    std::string m_strServerTag;
    int m_nTaskId = INT_MAX;
    double m_dStopProfitValue = DBL_MAX;
    double m_dStopLossValue = DBL_MAX;
    int m_eOperationType = -1;
    std::string m_strDealId;
    int m_nPortfolioId = -1;
    int m_eTradePlatform = 0;
    std::string m_strPortfolioDate;
    double m_dOrderTime = 0.0;
    int m_eStopLossType = 0;
    std::string m_strLocalInfo;
    std::string m_strBasketInfo;
    std::string m_strTrader;
    std::string m_strCommandLocalInfo;
    std::string m_strCommandUser;
    int m_nClientID = INT_MAX;
    bool m_bHasAutoColsePosition = false;
};

// A new field has to be added in step in five places: this struct, its sameRecord, its writePeer,
// its name table and the switch in its readPeer. The table and the switch are tied only by
// position, so an insertion in the middle renumbers every case after it.
struct PeerOrderInfo {
    // A linked record starts as null and is created by readLinked when its element is first met.
    // Later reads into the same struct go into the same pointee.
    boost::shared_ptr<PeerAccountInfo> m_accountInfo;
    boost::shared_ptr<PeerOrderTag> m_tag;
    std::string m_strExchangeId;
    std::string m_strProductId;
    std::string m_strInstrumentId;
    int m_eOperationType = -1;
    int m_eBrokerPriceType = 50;
    double m_dPrice = DBL_MAX;
    int m_nDirection = 48;
    int m_nOffsetFlag = -1;
    int m_nHedgeFlag = 49;
    int m_nBusinessNum = 0;
    int m_nOrderNum = INT_MAX;
    double m_dCancelInterval = DBL_MAX;
    double m_dOrderTime = DBL_MAX;
    double m_dCancelTime = DBL_MAX;
    double m_dCompleteTime = 0.0;
    int m_nCancelTimes = 0;
    boost::shared_ptr<PeerQyOrderTag> m_qyTag;
    std::string m_strErrorMsg;
    double m_dDealMoney = 0.0;
    int m_nDealStaticsVolume = 0;
    int m_nErrorId = 0;
    bool m_bIsComplement = false;
    int m_eEntrustType = 48;
    std::string m_strCompactId;
    int m_ePayType = 48;
    double m_dOccurBalance = DBL_MAX;
    std::string m_strInstrumentName;
    std::string m_strCloseDealId;
    double m_dResponseTime = DBL_MAX;
    double m_dFrozenMargin = DBL_MAX;
    int m_eCoveredFlag = 48;
    std::string m_strTargetSeat;
    std::string m_strTargetStockAccount;
    int m_nConferNo = INT_MAX;
    int m_ePosiDirection = 49;
    int m_eReservePositionFlag = 48;
    int m_eCloseFlag = 48;
    int m_eOverFreqOrderMode = 1;
    int m_iTimeCondition = 51;
    int m_iVolumeCondition = 49;
    int m_iMinVolume = 1;
};

// ---------------------------------------------------------------------------
// Comparison with the records (found by same() through the structs' namespace).
}  // namespace

// Beside PlainAccountInfo, where same() finds it for a linked account.
bool sameRecord(const PlainAccountInfo& a, const qbservice::CAccountInfo& b) { return sameAccount(a, b); }

namespace {

// The comparison names every member because it is the proof that the reader filled each one. A
// member left out here could be misread without the check noticing.
bool sameRecord(const PeerOrderTag& a, const qbservice::COrderTag& b) {
    return same(a.frontId, b.frontId) &&
           same(a.sessionId, b.sessionId) &&
           same(a.orderRef, b.orderRef) &&
           same(a.requestId, b.requestId) &&
           same(a.orderSysId, b.orderSysId);
}

// The chain stops at the first difference, and the caller learns only that the records differ, not
// which member did. To find the member, split the chain while debugging.
bool sameRecord(const PeerQyOrderTag& a, const qbservice::CQyOrderTag& b) {
    return same(a.m_strUser, b.m_strUser) &&
           same(a.m_eQyHedgeType, b.m_eQyHedgeType) &&
           same(a.m_nFundProductID, b.m_nFundProductID) &&
           same(a.m_strFundProductName, b.m_strFundProductName) &&
           same(a.m_nCommandID, b.m_nCommandID) &&
           same(a.m_nGroupID, b.m_nGroupID) &&
           same(a.m_eTraderType, b.m_eTraderType) &&
           same(a.m_strDate, b.m_strDate) &&
           same(a.m_strInterfaceId, b.m_strInterfaceId) &&
           same(a.m_strSource, b.m_strSource) &&
           same(a.m_strSessionTag, b.m_strSessionTag) &&
           same(a.m_nRequestId, b.m_nRequestId) &&
           same(a.m_nOption, b.m_nOption) &&
           same(a.m_eOrderType, b.m_eOrderType) &&
           same(a.m_strServerTag, b.m_strServerTag) &&
           same(a.m_nTaskId, b.m_nTaskId) &&
           same(a.m_dStopProfitValue, b.m_dStopProfitValue) &&
           same(a.m_dStopLossValue, b.m_dStopLossValue) &&
           same(a.m_eOperationType, b.m_eOperationType) &&
           same(a.m_strDealId, b.m_strDealId) &&
           same(a.m_nPortfolioId, b.m_nPortfolioId) &&
           same(a.m_eTradePlatform, b.m_eTradePlatform) &&
           same(a.m_strPortfolioDate, b.m_strPortfolioDate) &&
           same(a.m_dOrderTime, b.m_dOrderTime) &&
           same(a.m_eStopLossType, b.m_eStopLossType) &&
           same(a.m_strLocalInfo, b.m_strLocalInfo) &&
           same(a.m_strBasketInfo, b.m_strBasketInfo) &&
           same(a.m_strTrader, b.m_strTrader) &&
           same(a.m_strCommandLocalInfo, b.m_strCommandLocalInfo) &&
           same(a.m_strCommandUser, b.m_strCommandUser) &&
           same(a.m_nClientID, b.m_nClientID) &&
           same(a.m_bHasAutoColsePosition, b.m_bHasAutoColsePosition);
}

// The first two comparisons and the one of m_qyTag take pointers to linked records; same() follows
// them to the sameRecord overload of the linked type. One call on an order therefore covers the
// account and both tags as well.
bool sameRecord(const PeerOrderInfo& a, const qbservice::COrderInfo& b) {
    return same(a.m_accountInfo, b.m_accountInfo) &&
           same(a.m_tag, b.m_tag) &&
           same(a.m_strExchangeId, b.m_strExchangeId) &&
           same(a.m_strProductId, b.m_strProductId) &&
           same(a.m_strInstrumentId, b.m_strInstrumentId) &&
           same(a.m_eOperationType, b.m_eOperationType) &&
           same(a.m_eBrokerPriceType, b.m_eBrokerPriceType) &&
           same(a.m_dPrice, b.m_dPrice) &&
           same(a.m_nDirection, b.m_nDirection) &&
           same(a.m_nOffsetFlag, b.m_nOffsetFlag) &&
           same(a.m_nHedgeFlag, b.m_nHedgeFlag) &&
           same(a.m_nBusinessNum, b.m_nBusinessNum) &&
           same(a.m_nOrderNum, b.m_nOrderNum) &&
           same(a.m_dCancelInterval, b.m_dCancelInterval) &&
           same(a.m_dOrderTime, b.m_dOrderTime) &&
           same(a.m_dCancelTime, b.m_dCancelTime) &&
           same(a.m_dCompleteTime, b.m_dCompleteTime) &&
           same(a.m_nCancelTimes, b.m_nCancelTimes) &&
           same(a.m_qyTag, b.m_qyTag) &&
           same(a.m_strErrorMsg, b.m_strErrorMsg) &&
           same(a.m_dDealMoney, b.m_dDealMoney) &&
           same(a.m_nDealStaticsVolume, b.m_nDealStaticsVolume) &&
           same(a.m_nErrorId, b.m_nErrorId) &&
           same(a.m_bIsComplement, b.m_bIsComplement) &&
           same(a.m_eEntrustType, b.m_eEntrustType) &&
           same(a.m_strCompactId, b.m_strCompactId) &&
           same(a.m_ePayType, b.m_ePayType) &&
           same(a.m_dOccurBalance, b.m_dOccurBalance) &&
           same(a.m_strInstrumentName, b.m_strInstrumentName) &&
           same(a.m_strCloseDealId, b.m_strCloseDealId) &&
           same(a.m_dResponseTime, b.m_dResponseTime) &&
           same(a.m_dFrozenMargin, b.m_dFrozenMargin) &&
           same(a.m_eCoveredFlag, b.m_eCoveredFlag) &&
           same(a.m_strTargetSeat, b.m_strTargetSeat) &&
           same(a.m_strTargetStockAccount, b.m_strTargetStockAccount) &&
           same(a.m_nConferNo, b.m_nConferNo) &&
           same(a.m_ePosiDirection, b.m_ePosiDirection) &&
           same(a.m_eReservePositionFlag, b.m_eReservePositionFlag) &&
           same(a.m_eCloseFlag, b.m_eCloseFlag) &&
           same(a.m_eOverFreqOrderMode, b.m_eOverFreqOrderMode) &&
           same(a.m_iTimeCondition, b.m_iTimeCondition) &&
           same(a.m_iVolumeCondition, b.m_iVolumeCondition) &&
           same(a.m_iMinVolume, b.m_iMinVolume);
}
// ---------------------------------------------------------------------------
// libbson writer: the type element, then every field under its member name,
// in declaration order; a null linked record is the empty document.
void writePeer(bson_t* b, const qbservice::CAccountInfo& r);
// The overloads are declared ahead of appendLinked because that template calls writePeer on a
// dependent type. Its ordinary lookup sees just what is declared before it, and lookup by argument
// searches the namespaces of the arguments, not this unnamed one.
void writePeer(bson_t* b, const qbservice::COrderTag& r);
void writePeer(bson_t* b, const qbservice::CQyOrderTag& r);

// The size is passed along, so libbson does not measure the text and an embedded zero byte does
// not cut it short. The name's length must be its exact count of characters without the
// terminator, for example 9 for "m_strUser".
inline void appendText(bson_t* b, const char* name, int length, const std::string& value) {
    bson_append_utf8(b, name, length, value.data(), static_cast<int>(value.size()));
}

// A BSON array is a document whose keys are the decimal positions "0", "1", "2" and so on, so each
// element needs its index as a key. An empty vector still writes the member, as an empty array.
void appendTexts(bson_t* b, const char* name, int length, const std::vector<std::string>& values) {
    bson_t array;
    // Between begin and end the child writes into the parent's own storage. Nothing may be
    // appended to the parent until the matching end call has closed the child and settled the
    // lengths.
    bson_append_array_begin(b, name, length, &array);
    // Sixteen bytes hold any 32-bit index: at most ten digits and the terminator.
    char buffer[16];
    for (std::size_t i = 0; i < values.size(); ++i) {
        const char* key;
        // For small indices libbson points key at a ready-made string and leaves the buffer
        // untouched, so the key must be read through the pointer and never from the buffer. Index
        // 12 gives the key "12" and the length 2.
        const std::size_t keyLength = bson_uint32_to_string(static_cast<uint32_t>(i), &key, buffer, sizeof buffer);
        appendText(&array, key, static_cast<int>(keyLength), values[i]);
    }
    bson_append_array_end(b, &array);
}

// The record comes as a raw pointer, so one template serves every linked type and null needs no
// special call. Nesting follows from writePeer calling this for an order and this calling
// writePeer for the linked record.
template <class R>
void appendLinked(bson_t* b, const char* name, int length, const R* record) {
    bson_t child;
    bson_append_document_begin(b, name, length, &child);
    // With null, nothing is written between begin and end, not even the type element. The member
    // then holds the five-byte empty document: a four-byte length and the end byte.
    if (record) writePeer(&child, *record);
    bson_append_document_end(b, &child);
}

// The number after each name is the name's length, given so that libbson need not count it at run
// time. A rename must change both: "m_nBrokerType" is 13 characters, and a smaller number would
// write a shortened key. The order of the calls is part of the result too, because the check
// compares bytes and not just values.
void writePeer(bson_t* b, const qbservice::CAccountInfo& r) {
    bson_append_int32(b, "_t", 2, 504);
    bson_append_int32(b, "m_nBrokerType", 13, r.m_nBrokerType);
    bson_append_int32(b, "m_nPlatformID", 13, r.m_nPlatformID);
    appendText(b, "m_strApiType", 12, r.m_strApiType);
    appendText(b, "m_strBrokerID", 13, r.m_strBrokerID);
    appendText(b, "m_strBrokerName", 15, r.m_strBrokerName);
    bson_append_int32(b, "m_nAccountType", 14, r.m_nAccountType);
    appendText(b, "m_strAccountID", 14, r.m_strAccountID);
    appendText(b, "m_strPassword", 13, r.m_strPassword);
    appendText(b, "m_strAccountName", 16, r.m_strAccountName);
    appendText(b, "m_strSubAccount", 15, r.m_strSubAccount);
    appendText(b, "m_strBankNo", 11, r.m_strBankNo);
    appendText(b, "m_strSHAccount", 14, r.m_strSHAccount);
    appendText(b, "m_strSZAccount", 14, r.m_strSZAccount);
    // The one list among the account's members; it is written as an array of texts, and readTexts
    // is its counterpart.
    appendTexts(b, "m_addresses", 11, r.m_addresses);
    // The status is written as a 32-bit integer, the one type readInt accepts. This is the rule
    // for the enumerated members of the other records as well.
    bson_append_int32(b, "m_iStatus", 9, static_cast<int>(r.m_iStatus));
    appendText(b, "m_strCTPPassword", 16, r.m_strCTPPassword);
    appendText(b, "m_strNEEQSecuAccount", 20, r.m_strNEEQSecuAccount);
    appendText(b, "m_strHGTAccount", 15, r.m_strHGTAccount);
    appendText(b, "m_strIpAddress4IB", 17, r.m_strIpAddress4IB);
    appendText(b, "m_strSgtAccount", 15, r.m_strSgtAccount);
}

// The type element comes first in a linked record too, so a nested document has the same shape as
// one written on its own.
void writePeer(bson_t* b, const qbservice::COrderTag& r) {
    bson_append_int32(b, "_t", 2, 537);
    bson_append_int32(b, "frontId", 7, r.frontId);
    bson_append_int32(b, "sessionId", 9, r.sessionId);
    appendText(b, "orderRef", 8, r.orderRef);
    bson_append_int32(b, "requestId", 9, r.requestId);
    appendText(b, "orderSysId", 10, r.orderSysId);
}

// Integer, floating and boolean members each go through their own append call. The element's type
// is part of the bytes compared with the library's and is also what the reader tests before it
// takes a value.
void writePeer(bson_t* b, const qbservice::CQyOrderTag& r) {
    bson_append_int32(b, "_t", 2, 538);
    appendText(b, "m_strUser", 9, r.m_strUser);
    bson_append_int32(b, "m_eQyHedgeType", 14, static_cast<int>(r.m_eQyHedgeType));
    bson_append_int32(b, "m_nFundProductID", 16, r.m_nFundProductID);
    appendText(b, "m_strFundProductName", 20, r.m_strFundProductName);
    bson_append_int32(b, "m_nCommandID", 12, r.m_nCommandID);
    bson_append_int32(b, "m_nGroupID", 10, r.m_nGroupID);
    bson_append_int32(b, "m_eTraderType", 13, static_cast<int>(r.m_eTraderType));
    appendText(b, "m_strDate", 9, r.m_strDate);
    appendText(b, "m_strInterfaceId", 16, r.m_strInterfaceId);
    appendText(b, "m_strSource", 11, r.m_strSource);
    appendText(b, "m_strSessionTag", 15, r.m_strSessionTag);
    bson_append_int32(b, "m_nRequestId", 12, r.m_nRequestId);
    bson_append_int32(b, "m_nOption", 9, static_cast<int>(r.m_nOption));
    bson_append_int32(b, "m_eOrderType", 12, static_cast<int>(r.m_eOrderType));
    appendText(b, "m_strServerTag", 14, r.m_strServerTag);
    bson_append_int32(b, "m_nTaskId", 9, r.m_nTaskId);
    bson_append_double(b, "m_dStopProfitValue", 18, r.m_dStopProfitValue);
    bson_append_double(b, "m_dStopLossValue", 16, r.m_dStopLossValue);
    bson_append_int32(b, "m_eOperationType", 16, static_cast<int>(r.m_eOperationType));
    appendText(b, "m_strDealId", 11, r.m_strDealId);
    bson_append_int32(b, "m_nPortfolioId", 14, r.m_nPortfolioId);
    bson_append_int32(b, "m_eTradePlatform", 16, static_cast<int>(r.m_eTradePlatform));
    appendText(b, "m_strPortfolioDate", 18, r.m_strPortfolioDate);
    bson_append_double(b, "m_dOrderTime", 12, r.m_dOrderTime);
    bson_append_int32(b, "m_eStopLossType", 15, static_cast<int>(r.m_eStopLossType));
    appendText(b, "m_strLocalInfo", 14, r.m_strLocalInfo);
    appendText(b, "m_strBasketInfo", 15, r.m_strBasketInfo);
    appendText(b, "m_strTrader", 11, r.m_strTrader);
    appendText(b, "m_strCommandLocalInfo", 21, r.m_strCommandLocalInfo);
    appendText(b, "m_strCommandUser", 16, r.m_strCommandUser);
    bson_append_int32(b, "m_nClientID", 11, r.m_nClientID);
    // This must stay a BSON boolean: written as an int32 it would be skipped by readBool, and the
    // bytes would differ from the library's.
    bson_append_bool(b, "m_bHasAutoColsePosition", 23, r.m_bHasAutoColsePosition);
}

// The order is the outermost record: it writes 44 elements, the type element and 43 fields, of
// which three are nested documents. Those three are written at their place in the order of
// declaration, not gathered at the end.
void writePeer(bson_t* b, const qbservice::COrderInfo& r) {
    bson_append_int32(b, "_t", 2, 539);
    appendLinked(b, "m_accountInfo", 13, r.m_accountInfo.get());
    appendLinked(b, "m_tag", 5, r.m_tag.get());
    appendText(b, "m_strExchangeId", 15, r.m_strExchangeId);
    appendText(b, "m_strProductId", 14, r.m_strProductId);
    appendText(b, "m_strInstrumentId", 17, r.m_strInstrumentId);
    bson_append_int32(b, "m_eOperationType", 16, static_cast<int>(r.m_eOperationType));
    bson_append_int32(b, "m_eBrokerPriceType", 18, static_cast<int>(r.m_eBrokerPriceType));
    bson_append_double(b, "m_dPrice", 8, r.m_dPrice);
    bson_append_int32(b, "m_nDirection", 12, static_cast<int>(r.m_nDirection));
    bson_append_int32(b, "m_nOffsetFlag", 13, static_cast<int>(r.m_nOffsetFlag));
    bson_append_int32(b, "m_nHedgeFlag", 12, static_cast<int>(r.m_nHedgeFlag));
    bson_append_int32(b, "m_nBusinessNum", 14, r.m_nBusinessNum);
    bson_append_int32(b, "m_nOrderNum", 11, r.m_nOrderNum);
    bson_append_double(b, "m_dCancelInterval", 17, r.m_dCancelInterval);
    bson_append_double(b, "m_dOrderTime", 12, r.m_dOrderTime);
    bson_append_double(b, "m_dCancelTime", 13, r.m_dCancelTime);
    bson_append_double(b, "m_dCompleteTime", 15, r.m_dCompleteTime);
    bson_append_int32(b, "m_nCancelTimes", 14, r.m_nCancelTimes);
    // The third linked record sits between two plain fields. Its nested document is closed before
    // the call returns, so the fields after it go to the order again.
    appendLinked(b, "m_qyTag", 7, r.m_qyTag.get());
    appendText(b, "m_strErrorMsg", 13, r.m_strErrorMsg);
    bson_append_double(b, "m_dDealMoney", 12, r.m_dDealMoney);
    bson_append_int32(b, "m_nDealStaticsVolume", 20, r.m_nDealStaticsVolume);
    bson_append_int32(b, "m_nErrorId", 10, r.m_nErrorId);
    bson_append_bool(b, "m_bIsComplement", 15, r.m_bIsComplement);
    bson_append_int32(b, "m_eEntrustType", 14, static_cast<int>(r.m_eEntrustType));
    appendText(b, "m_strCompactId", 14, r.m_strCompactId);
    bson_append_int32(b, "m_ePayType", 10, static_cast<int>(r.m_ePayType));
    bson_append_double(b, "m_dOccurBalance", 15, r.m_dOccurBalance);
    appendText(b, "m_strInstrumentName", 19, r.m_strInstrumentName);
    appendText(b, "m_strCloseDealId", 16, r.m_strCloseDealId);
    bson_append_double(b, "m_dResponseTime", 15, r.m_dResponseTime);
    bson_append_double(b, "m_dFrozenMargin", 15, r.m_dFrozenMargin);
    bson_append_int32(b, "m_eCoveredFlag", 14, static_cast<int>(r.m_eCoveredFlag));
    appendText(b, "m_strTargetSeat", 15, r.m_strTargetSeat);
    appendText(b, "m_strTargetStockAccount", 23, r.m_strTargetStockAccount);
    bson_append_int32(b, "m_nConferNo", 11, r.m_nConferNo);
    bson_append_int32(b, "m_ePosiDirection", 16, static_cast<int>(r.m_ePosiDirection));
    bson_append_int32(b, "m_eReservePositionFlag", 22, static_cast<int>(r.m_eReservePositionFlag));
    bson_append_int32(b, "m_eCloseFlag", 12, static_cast<int>(r.m_eCloseFlag));
    bson_append_int32(b, "m_eOverFreqOrderMode", 20, static_cast<int>(r.m_eOverFreqOrderMode));
    bson_append_int32(b, "m_iTimeCondition", 16, static_cast<int>(r.m_iTimeCondition));
    bson_append_int32(b, "m_iVolumeCondition", 18, static_cast<int>(r.m_iVolumeCondition));
    bson_append_int32(b, "m_iMinVolume", 12, r.m_iMinVolume);
}
// ---------------------------------------------------------------------------
// libbson reader: one bson_iter pass; each key is compared with the member
// expected next (documents list them in declaration order), then with every
// member; "_t" and unknown keys are skipped. Elements of another type than
// the writer's leave the member.
struct MemberName {
    // Points to a string literal, so nothing has to be freed and a table can be a plain constant
    // array.
    const char* name;
    // Counts the characters without the terminator, which is how bson_iter_key_len reports a key.
    // A wrong count would keep the name from ever matching.
    uint32_t length;
};

// Turns a key into its position in a name table, which the readers use as the case number. A
// cursor belongs to one pass over one document; a nested document gets its own, so it does not
// disturb the position in the outer one.
struct Cursor {
    // The table position expected for the coming key. After the last name it equals the table's
    // size, so it has to be tested before it is used as an index.
    int next = 0;
    // The table is taken by reference to an array, so its size N is deduced and cannot drift from
    // the table. The result is a position from 0 to N - 1, or -1 for a key that is not in the
    // table.
    template <std::size_t N>
    int position(const MemberName (&names)[N], const bson_iter_t& it) {
        const char* key = bson_iter_key(&it);
        const uint32_t length = bson_iter_key_len(&it);
        // Comparing the lengths first rejects most names cheaply and keeps memcmp within both
        // strings. Length alone would not do: "m_nBrokerType" and "m_nPlatformID" both have 13
        // characters.
        const auto matches = [&](int p) {
            return names[p].length == length && std::memcmp(names[p].name, key, length) == 0;
        };
        int found = -1;
        // In a document written in table order, each known key after the first hits here with a
        // single comparison, however long the table is.
        if (next < static_cast<int>(N) && matches(next)) {
            found = next;
        } else {
            // A key out of order costs a scan from the start. The leading "_t" takes this path in
            // each document: the scan finds nothing, but the length of 2 fails against every name
            // before any bytes are compared.
            for (int p = 0; p < static_cast<int>(N) && found < 0; ++p) {
                if (matches(p)) found = p;
            }
        }
        // The expectation resumes after the match, so one gap costs one scan. In the order's
        // table, if "m_strInstrumentId" (4) follows "m_tag" (1) directly, the expected 2 fails,
        // the scan finds 4, and the next key is expected at 5. An unknown key leaves the
        // expectation as it was, so "_t" does not upset the first member.
        if (found >= 0) next = found + 1;
        return found;
    }
};

// The type test comes before the read, and on a mismatch the target keeps what it had: its initial
// value in a fresh struct, the previous document's value in a reused one.
inline void readInt(const bson_iter_t& it, int& target) {
    if (BSON_ITER_HOLDS_INT32(&it)) target = bson_iter_int32(&it);
}
inline void readDouble(const bson_iter_t& it, double& target) {
    if (BSON_ITER_HOLDS_DOUBLE(&it)) target = bson_iter_double(&it);
}
// Only a true BSON boolean is taken; an integer 0 or 1 is not converted.
inline void readBool(const bson_iter_t& it, bool& target) {
    if (BSON_ITER_HOLDS_BOOL(&it)) target = bson_iter_bool(&it);
}
inline void readText(const bson_iter_t& it, std::string& target) {
    if (!BSON_ITER_HOLDS_UTF8(&it)) return;
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    // The text lies inside the document, so it is copied. assign writes into the string's existing
    // storage when that is large enough, which spares a reused struct an allocation.
    target.assign(text, length);
}
// Overwrites the vector from the front instead of clearing it, so strings that are already there
// keep their storage from one decode to the next.
void readTexts(const bson_iter_t& it, std::vector<std::string>& target) {
    bson_iter_t items;
    // The iterator's position is not changed by entering the array: a second iterator walks the
    // items, and the caller goes on with the element after the array.
    if (!BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &items)) return;
    std::size_t count = 0;
    while (bson_iter_next(&items)) {
        // A string is added only once the existing ones are used up. With two strings in the
        // target and three in the array, the first two are overwritten and one is appended.
        if (count == target.size()) target.emplace_back();
        readText(items, target[count++]);
    }
    // Drops what is left over from a longer list read earlier: a target of three strings and an
    // array of one end as one string. An empty array leaves an empty vector.
    target.resize(count);
}

// Declared ahead of readLinked, which calls readPeer on a dependent type. This matters for the
// account: its struct is defined outside the unnamed namespace, so lookup by argument alone would
// not reach the overload in here.
void readPeer(bson_iter_t& it, PeerAccountInfo& p);
void readPeer(bson_iter_t& it, PeerOrderTag& p);
void readPeer(bson_iter_t& it, PeerQyOrderTag& p);

// A linked record: read into the struct's own pointee, made on first use
// (a reused target keeps it, as a reused protobuf message keeps its
// sub-messages).
template <class P>
void readLinked(const bson_iter_t& it, boost::shared_ptr<P>& target) {
    bson_iter_t fields;
    // The check comes before the pointee is created, so an element of another type leaves a null
    // pointer null.
    if (!BSON_ITER_HOLDS_DOCUMENT(&it) || !bson_iter_recurse(&it, &fields)) return;
    // An empty document also gets here. A link that was null when written is therefore read as a
    // struct holding its initial values, not as null.
    if (!target) target = boost::make_shared<P>();
    // The nested pass runs on its own iterator to the end of the linked document, while the
    // caller's iterator still stands on the element that contains it.
    readPeer(fields, *target);
}

// The position in this table is the case number in the switch below, so the two must be changed
// together. Keep the order of writePeer as well: another order would still give right results, but
// most keys would then need a scan.
const MemberName kAccountInfoNames[] = {{"m_nBrokerType", 13}, {"m_nPlatformID", 13}, {"m_strApiType", 12}, {"m_strBrokerID", 13}, {"m_strBrokerName", 15}, {"m_nAccountType", 14}, {"m_strAccountID", 14}, {"m_strPassword", 13}, {"m_strAccountName", 16}, {"m_strSubAccount", 15}, {"m_strBankNo", 11}, {"m_strSHAccount", 14}, {"m_strSZAccount", 14}, {"m_addresses", 11}, {"m_iStatus", 9}, {"m_strCTPPassword", 16}, {"m_strNEEQSecuAccount", 20}, {"m_strHGTAccount", 15}, {"m_strIpAddress4IB", 17}, {"m_strSgtAccount", 15}};
// Takes the iterator by reference and runs it to the end, so it cannot be used again afterwards
// without a new start. Members are assigned as their keys turn up; if a key occurs twice, the
// later value wins.
void readPeer(bson_iter_t& it, PeerAccountInfo& p) {
    Cursor cursor;
    while (bson_iter_next(&it)) {
        switch (cursor.position(kAccountInfoNames, it)) {
        case 0: readInt(it, p.m_nBrokerType); break;
        case 1: readInt(it, p.m_nPlatformID); break;
        case 2: readText(it, p.m_strApiType); break;
        case 3: readText(it, p.m_strBrokerID); break;
        case 4: readText(it, p.m_strBrokerName); break;
        case 5: readInt(it, p.m_nAccountType); break;
        case 6: readText(it, p.m_strAccountID); break;
        case 7: readText(it, p.m_strPassword); break;
        case 8: readText(it, p.m_strAccountName); break;
        case 9: readText(it, p.m_strSubAccount); break;
        case 10: readText(it, p.m_strBankNo); break;
        case 11: readText(it, p.m_strSHAccount); break;
        case 12: readText(it, p.m_strSZAccount); break;
        // Position 13 is the list of addresses, the one case here that calls neither readInt nor
        // readText.
        case 13: readTexts(it, p.m_addresses); break;
        case 14: readInt(it, p.m_iStatus); break;
        case 15: readText(it, p.m_strCTPPassword); break;
        case 16: readText(it, p.m_strNEEQSecuAccount); break;
        case 17: readText(it, p.m_strHGTAccount); break;
        case 18: readText(it, p.m_strIpAddress4IB); break;
        case 19: readText(it, p.m_strSgtAccount); break;
        // Position -1 arrives here, so the type element is passed over; the reader does not verify
        // that the document is of the expected record type.
        default: break;
        }
    }
}

const MemberName kOrderTagNames[] = {{"frontId", 7}, {"sessionId", 9}, {"orderRef", 8}, {"requestId", 9}, {"orderSysId", 10}};
// Works like the account's reader with a table of five names. For a full document it sees six
// keys: "_t" goes to default, and the rest take cases 0 to 4 in turn.
void readPeer(bson_iter_t& it, PeerOrderTag& p) {
    Cursor cursor;
    while (bson_iter_next(&it)) {
        switch (cursor.position(kOrderTagNames, it)) {
        case 0: readInt(it, p.frontId); break;
        case 1: readInt(it, p.sessionId); break;
        case 2: readText(it, p.orderRef); break;
        case 3: readInt(it, p.requestId); break;
        case 4: readText(it, p.orderSysId); break;
        default: break;
        }
    }
}

// There are 32 names, for cases 0 to 31. Several of them, such as "m_eOperationType" and
// "m_dOrderTime", also occur in the order's table at other positions, so a case number has meaning
// only together with its own table.
const MemberName kQyOrderTagNames[] = {{"m_strUser", 9}, {"m_eQyHedgeType", 14}, {"m_nFundProductID", 16}, {"m_strFundProductName", 20}, {"m_nCommandID", 12}, {"m_nGroupID", 10}, {"m_eTraderType", 13}, {"m_strDate", 9}, {"m_strInterfaceId", 16}, {"m_strSource", 11}, {"m_strSessionTag", 15}, {"m_nRequestId", 12}, {"m_nOption", 9}, {"m_eOrderType", 12}, {"m_strServerTag", 14}, {"m_nTaskId", 9}, {"m_dStopProfitValue", 18}, {"m_dStopLossValue", 16}, {"m_eOperationType", 16}, {"m_strDealId", 11}, {"m_nPortfolioId", 14}, {"m_eTradePlatform", 16}, {"m_strPortfolioDate", 18}, {"m_dOrderTime", 12}, {"m_eStopLossType", 15}, {"m_strLocalInfo", 14}, {"m_strBasketInfo", 15}, {"m_strTrader", 11}, {"m_strCommandLocalInfo", 21}, {"m_strCommandUser", 16}, {"m_nClientID", 11}, {"m_bHasAutoColsePosition", 23}};
void readPeer(bson_iter_t& it, PeerQyOrderTag& p) {
    Cursor cursor;
    while (bson_iter_next(&it)) {
        switch (cursor.position(kQyOrderTagNames, it)) {
        case 0: readText(it, p.m_strUser); break;
        case 1: readInt(it, p.m_eQyHedgeType); break;
        case 2: readInt(it, p.m_nFundProductID); break;
        case 3: readText(it, p.m_strFundProductName); break;
        case 4: readInt(it, p.m_nCommandID); break;
        case 5: readInt(it, p.m_nGroupID); break;
        case 6: readInt(it, p.m_eTraderType); break;
        case 7: readText(it, p.m_strDate); break;
        case 8: readText(it, p.m_strInterfaceId); break;
        case 9: readText(it, p.m_strSource); break;
        case 10: readText(it, p.m_strSessionTag); break;
        case 11: readInt(it, p.m_nRequestId); break;
        case 12: readInt(it, p.m_nOption); break;
        case 13: readInt(it, p.m_eOrderType); break;
        case 14: readText(it, p.m_strServerTag); break;
        case 15: readInt(it, p.m_nTaskId); break;
        // The reader function must suit the type the writer used. Were readInt used for a double,
        // it would compile only for an int member, and it would then leave that member untouched.
        case 16: readDouble(it, p.m_dStopProfitValue); break;
        case 17: readDouble(it, p.m_dStopLossValue); break;
        case 18: readInt(it, p.m_eOperationType); break;
        case 19: readText(it, p.m_strDealId); break;
        case 20: readInt(it, p.m_nPortfolioId); break;
        case 21: readInt(it, p.m_eTradePlatform); break;
        case 22: readText(it, p.m_strPortfolioDate); break;
        case 23: readDouble(it, p.m_dOrderTime); break;
        case 24: readInt(it, p.m_eStopLossType); break;
        case 25: readText(it, p.m_strLocalInfo); break;
        case 26: readText(it, p.m_strBasketInfo); break;
        case 27: readText(it, p.m_strTrader); break;
        case 28: readText(it, p.m_strCommandLocalInfo); break;
        case 29: readText(it, p.m_strCommandUser); break;
        case 30: readInt(it, p.m_nClientID); break;
        case 31: readBool(it, p.m_bHasAutoColsePosition); break;
        default: break;
        }
    }
}

// There are 43 names, for cases 0 to 42. The three linked records stand at positions 0, 1 and 18,
// where the writer calls appendLinked.
const MemberName kOrderInfoNames[] = {{"m_accountInfo", 13}, {"m_tag", 5}, {"m_strExchangeId", 15}, {"m_strProductId", 14}, {"m_strInstrumentId", 17}, {"m_eOperationType", 16}, {"m_eBrokerPriceType", 18}, {"m_dPrice", 8}, {"m_nDirection", 12}, {"m_nOffsetFlag", 13}, {"m_nHedgeFlag", 12}, {"m_nBusinessNum", 14}, {"m_nOrderNum", 11}, {"m_dCancelInterval", 17}, {"m_dOrderTime", 12}, {"m_dCancelTime", 13}, {"m_dCompleteTime", 15}, {"m_nCancelTimes", 14}, {"m_qyTag", 7}, {"m_strErrorMsg", 13}, {"m_dDealMoney", 12}, {"m_nDealStaticsVolume", 20}, {"m_nErrorId", 10}, {"m_bIsComplement", 15}, {"m_eEntrustType", 14}, {"m_strCompactId", 14}, {"m_ePayType", 10}, {"m_dOccurBalance", 15}, {"m_strInstrumentName", 19}, {"m_strCloseDealId", 16}, {"m_dResponseTime", 15}, {"m_dFrozenMargin", 15}, {"m_eCoveredFlag", 14}, {"m_strTargetSeat", 15}, {"m_strTargetStockAccount", 23}, {"m_nConferNo", 11}, {"m_ePosiDirection", 16}, {"m_eReservePositionFlag", 22}, {"m_eCloseFlag", 12}, {"m_eOverFreqOrderMode", 20}, {"m_iTimeCondition", 16}, {"m_iVolumeCondition", 18}, {"m_iMinVolume", 12}};
void readPeer(bson_iter_t& it, PeerOrderInfo& p) {
    // Reading a linked record creates another cursor further down, so after the account's 20
    // members this one still expects position 1.
    Cursor cursor;
    while (bson_iter_next(&it)) {
        switch (cursor.position(kOrderInfoNames, it)) {
        case 0: readLinked(it, p.m_accountInfo); break;
        case 1: readLinked(it, p.m_tag); break;
        case 2: readText(it, p.m_strExchangeId); break;
        case 3: readText(it, p.m_strProductId); break;
        case 4: readText(it, p.m_strInstrumentId); break;
        case 5: readInt(it, p.m_eOperationType); break;
        case 6: readInt(it, p.m_eBrokerPriceType); break;
        case 7: readDouble(it, p.m_dPrice); break;
        case 8: readInt(it, p.m_nDirection); break;
        case 9: readInt(it, p.m_nOffsetFlag); break;
        case 10: readInt(it, p.m_nHedgeFlag); break;
        case 11: readInt(it, p.m_nBusinessNum); break;
        case 12: readInt(it, p.m_nOrderNum); break;
        case 13: readDouble(it, p.m_dCancelInterval); break;
        case 14: readDouble(it, p.m_dOrderTime); break;
        case 15: readDouble(it, p.m_dCancelTime); break;
        case 16: readDouble(it, p.m_dCompleteTime); break;
        case 17: readInt(it, p.m_nCancelTimes); break;
        // The linked record in the middle of the order. Once it has been read, the loop goes on
        // with "m_strErrorMsg" at position 19 without a scan.
        case 18: readLinked(it, p.m_qyTag); break;
        case 19: readText(it, p.m_strErrorMsg); break;
        case 20: readDouble(it, p.m_dDealMoney); break;
        case 21: readInt(it, p.m_nDealStaticsVolume); break;
        case 22: readInt(it, p.m_nErrorId); break;
        case 23: readBool(it, p.m_bIsComplement); break;
        case 24: readInt(it, p.m_eEntrustType); break;
        case 25: readText(it, p.m_strCompactId); break;
        case 26: readInt(it, p.m_ePayType); break;
        case 27: readDouble(it, p.m_dOccurBalance); break;
        case 28: readText(it, p.m_strInstrumentName); break;
        case 29: readText(it, p.m_strCloseDealId); break;
        case 30: readDouble(it, p.m_dResponseTime); break;
        case 31: readDouble(it, p.m_dFrozenMargin); break;
        case 32: readInt(it, p.m_eCoveredFlag); break;
        case 33: readText(it, p.m_strTargetSeat); break;
        case 34: readText(it, p.m_strTargetStockAccount); break;
        case 35: readInt(it, p.m_nConferNo); break;
        case 36: readInt(it, p.m_ePosiDirection); break;
        case 37: readInt(it, p.m_eReservePositionFlag); break;
        case 38: readInt(it, p.m_eCloseFlag); break;
        case 39: readInt(it, p.m_eOverFreqOrderMode); break;
        case 40: readInt(it, p.m_iTimeCondition); break;
        case 41: readInt(it, p.m_iVolumeCondition); break;
        case 42: readInt(it, p.m_iMinVolume); break;
        default: break;
        }
    }
}
// The entry point for a whole document, with Peer choosing the readPeer overload. The bytes are
// read in place, so they must stay valid during the call; the texts are copied into the target and
// do not depend on them afterwards.
template <class Peer>
bool readDocument(const uint8_t* data, std::size_t length, Peer& target) {
    bson_iter_t it;
    // libbson checks the length stored in the document against the one given before it sets up the
    // iterator. When it refuses, the target has not been touched.
    if (!bson_iter_init_from_data(&it, data, length)) return false;
    readPeer(it, target);
    return true;
}

// The libbson pair of a record: its encode into a bson_t reused across
// operations (bson_reinit keeps the buffer) and its decode into a reused
// plain struct, both over the library's member-name document; the checks
// that libbson writes the library's bytes and reads the sample's values.
template <class R, class Peer>
void defineLibbsonCases(const std::string& tag, const R& record) {
    // Static, as in the library's reuse cases, because the lambdas refer to the element after
    // registration. Each pair of R and Peer has its own maps, and a tag must be used once within a
    // pair.
    static std::map<std::string, bson::BSONObj> documents;
    const bson::BSONObj& doc = documents[tag] = libraryEncode<false>(record);
    const std::size_t bytes = static_cast<std::size_t>(doc.objsize());
    bson_t* writer = bson_new();  // kept for the process, like the sender's buffer
    defineCase("encode_named/" + tag + "/libbson", bytes, [&record, writer] {
        // Without this the fields would be appended behind those of the previous operation. It
        // goes back to an empty document and keeps the memory, so once the buffer has grown to the
        // document's size no further allocation is needed.
        bson_reinit(writer);
        writePeer(writer, record);
        benchmark::DoNotOptimize(bson_get_data(writer));
    });
    // One plain struct per tag is kept across operations. After the first decode its strings,
    // address list and linked structs exist, so later decodes mainly overwrite them.
    static std::map<std::string, Peer> readers;
    Peer& reader = readers[tag];
    defineCase("decode_named/" + tag + "/libbson", bytes, [&doc, &reader] {
        // The result is not looked at in the timed code; the check below requires that this same
        // document is accepted.
        readDocument(reinterpret_cast<const uint8_t*>(doc.objdata()), static_cast<std::size_t>(doc.objsize()), reader);
        benchmark::DoNotOptimize(&reader);
        benchmark::ClobberMemory();
    });
    // The two names must be spelled exactly as the cases were registered. libbson's comes first,
    // so a ratio above 1 means that libbson took longer than the library.
    addComparison({"libbson encode / tessera encode_named/" + tag, "encode_named/" + tag + "/libbson",
                   "encode_named/" + tag + "/tessera", Target::Info, 0});
    // The two sides differ in set-up: libbson reads into a struct that is kept, while the order's
    // "/tessera" decode makes a new record for each operation. For reuse on both sides, compare
    // with the "/tessera_reused_record" case.
    addComparison({"libbson decode (reused struct) / tessera decode_named/" + tag, "decode_named/" + tag + "/libbson",
                   "decode_named/" + tag + "/tessera", Target::Info, 0});
    addCheck(tag + " libbson: writes the library's member-name bytes and reads the sample's values", [&record, &doc] {
        bson_t written;
        // Starts as a valid empty document in storage of the bson_t itself and moves to the heap
        // as it grows, hence the bson_destroy below.
        bson_init(&written);
        writePeer(&written, record);
        // This object is just a view of libbson's memory. getOwned() makes the copy that is
        // compared, and both have to be used before bson_destroy releases the bytes.
        const bson::BSONObj copy(reinterpret_cast<const char*>(bson_get_data(&written)));
        requireSameBytes(doc, copy.getOwned(), "libbson writer");
        bson_destroy(&written);
        // A fresh struct shows that the reader alone supplies the values, with nothing left over
        // from an earlier decode.
        Peer fresh;
        require(readDocument(reinterpret_cast<const uint8_t*>(doc.objdata()), static_cast<std::size_t>(doc.objsize()),
                             fresh),
                "libbson refuses the library's document");
        // The sample is filled with values off the defaults, so a member the reader passed over
        // would show up as a difference.
        require(sameRecord(fresh, record), "the libbson reader read other values than the sample's");
        Peer reused;
        // Repeats what the timed case does to its struct. The second round runs over filled
        // strings, an existing address list and existing linked structs, where leftovers or
        // doubled items would appear.
        for (int round = 0; round < 2; ++round) {
            readDocument(reinterpret_cast<const uint8_t*>(doc.objdata()), static_cast<std::size_t>(doc.objsize()),
                         reused);
        }
        require(sameRecord(reused, record), "a second read into the same struct differs from the sample");
    });
}
#endif  // TESSERA_BENCH_LIBBSON

}  // namespace

// Registers cases, checks and comparisons; the timed code runs through the lambdas. Encodes done
// here only supply sizes and the documents to decode.
void registerPeerCases() {
    const COrderInfo& order = orderSample();
    // Static so that the lambdas without captures below can use it: a static local needs no
    // capture and outlives this call.
    static const Documents orderDocs(order);
    defineLibraryEncode<false>("encode_named/COrderInfo/tessera", order);
    defineLibraryEncode<true>("encode_compact/COrderInfo/tessera", order);
    // The account cases' compact sample leaves half the fields at their
    // defaults; this is the filled member-name sample, compact.
    defineLibraryEncode<true>("encode_compact/CAccountInfo_filled/tessera", accountSample());
    defineCase("decode_named/COrderInfo/tessera", static_cast<std::size_t>(orderDocs.named.objsize()), [] {
        // The record is created and destroyed within each operation, so the cost of building its
        // strings and linked records is part of this case. The reused-record case leaves that out.
        COrderInfo record;
        record.bsonValueFromDocument(orderDocs.named);
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    });
    addCheck("COrderInfo sample: every field and the linked records' fields are off their defaults", [] {
        const COrderInfo& r = orderSample();
        // This has to come first: the lines below dereference the account's pointer.
        require(r.m_accountInfo && r.m_tag && r.m_qyTag, "a linked record is null");
        // The 1 is the type element; the rest is one element per described field. With the 43
        // fields written above, an order must give 44 elements, and fewer would mean that a field
        // was left at its default.
        requireCompactElements(r, 1 + static_cast<int>(COrderInfo::s_desc.m_vFields.size()), "COrderInfo");
        requireCompactElements(*r.m_accountInfo, 1 + static_cast<int>(CAccountInfo::s_desc.m_vFields.size()),
                               "its CAccountInfo");
        require(!r.m_accountInfo->m_addresses.empty(), "the account has no addresses");
        COrderInfo back;
        // The check decodes through bsonValueFromObj, while the timed cases use
        // bsonValueFromDocument. Writing the result again and comparing bytes covers every field
        // without naming any.
        back.bsonValueFromObj(orderDocs.named);
        requireSameBytes(orderDocs.named, libraryEncode<false>(back), "COrderInfo read back and written again");
    });
    defineReusedBufferCase("CAccountInfo", accountSample());
    defineReusedBufferCase("COrderInfo", order);
    defineDocumentCase("CAccountInfo", accountSample());
    defineDocumentCase("COrderInfo", order);
    defineReusedRecordCase("CAccountInfo", accountSample());
    defineReusedRecordCase("COrderInfo", order);
    // A filled record's compact form is the member-name form under shorter
    // names: it must never cost more to write.
    addComparison({"encode_compact/CAccountInfo_filled over encode_named", "encode_compact/CAccountInfo_filled/tessera",
                   "encode_named/CAccountInfo/tessera", Target::Ratio, 1.0});
    // Each pair is built from the tag, so a record listed here needs both an encode_compact and an
    // encode_named case ending in "/tessera". With the limit 1.0, a compact encode of 80 ns
    // against 100 ns gives 0.8 and meets it.
    for (const char* tag : {"COrderInfo", "TAllKinds", "COrderCommand", "CInstrumentDetail"}) {
        addComparison({std::string("encode_compact/") + tag + " over encode_named",
                       std::string("encode_compact/") + tag + "/tessera", std::string("encode_named/") + tag + "/tessera",
                       Target::Ratio, 1.0});
    }
#ifdef TESSERA_BENCH_LIBBSON
    // Both types are spelled out because Peer appears in no parameter and cannot be deduced.
    defineLibbsonCases<CAccountInfo, PeerAccountInfo>("CAccountInfo", accountSample());
    defineLibbsonCases<COrderInfo, PeerOrderInfo>("COrderInfo", order);
#endif
}

}  // namespace tessera_bench
