// CAccountInfo (20 fields: ints, strings, a string vector, an enumeration)
// through the library and through hand-written code on the same driver.
//
// The hand-written baselines are what a careful developer writes for one
// record: BSONObjBuilder appends in declaration order, and for reading one
// iterator pass that maps each element name to the member (a switch on the
// name's length, then strcmp; a switch on the number for ordinals) and fills
// a plain struct.
#include <climits>
#include <cstring>

#include "bench_support.h"
#include "main_module.h"

namespace tessera_bench {
namespace {

using qbservice::CAccountInfo;
using qbservice::IDataPtr;
using qbservice::TypeManager;

// The compact encoding's element names.
const char* const kOrdinal[] = {"0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
                                "10", "11", "12", "13", "14", "15", "16", "17", "18", "19"};

// PlainAccountInfo and sameAccount: bench_support.h (the libbson pair reads into it too).

// ---------------------------------------------------------------------------
// Hand-written writer: the type element, then each field under its member
// name, or (compact) under its ordinal when it differs from its default.
template <bool Compact, class R>
void writeAccount(bson::BSONObjBuilder& b, const R& r) {
    // kOrdinal has 20 entries, so a position must stay within 0 to 19. Position 3 gives "3" in the
    // compact form and "m_strBrokerID" in the other.
    auto name = [](int position, const char* member) { return Compact ? kOrdinal[position] : member; };
    // The type element has to come first, because parseAccount looks for it only in the document's
    // first element. It is appended as an int since that reader accepts no other type.
    b.append("_t", 504);
    // Compact is a template argument, so the test costs nothing at run time in the member-name
    // form, which writes each field even at its default. In the compact form a broker type of 1 is
    // written under "0", while INT_MAX leaves no element at all. The appends must keep this order:
    // the result is compared byte for byte with the library's document.
    if (!Compact || r.m_nBrokerType != INT_MAX) b.append(name(0, "m_nBrokerType"), r.m_nBrokerType);
    if (!Compact || r.m_nPlatformID != 0) b.append(name(1, "m_nPlatformID"), r.m_nPlatformID);
    // The default here is "CTP" and not the empty string, so an empty API type is written out in
    // the compact form.
    if (!Compact || r.m_strApiType != "CTP") b.append(name(2, "m_strApiType"), r.m_strApiType);
    if (!Compact || !r.m_strBrokerID.empty()) b.append(name(3, "m_strBrokerID"), r.m_strBrokerID);
    if (!Compact || !r.m_strBrokerName.empty()) b.append(name(4, "m_strBrokerName"), r.m_strBrokerName);
    if (!Compact || r.m_nAccountType != INT_MAX) b.append(name(5, "m_nAccountType"), r.m_nAccountType);
    if (!Compact || !r.m_strAccountID.empty()) b.append(name(6, "m_strAccountID"), r.m_strAccountID);
    if (!Compact || !r.m_strPassword.empty()) b.append(name(7, "m_strPassword"), r.m_strPassword);
    if (!Compact || !r.m_strAccountName.empty()) b.append(name(8, "m_strAccountName"), r.m_strAccountName);
    if (!Compact || !r.m_strSubAccount.empty()) b.append(name(9, "m_strSubAccount"), r.m_strSubAccount);
    if (!Compact || !r.m_strBankNo.empty()) b.append(name(10, "m_strBankNo"), r.m_strBankNo);
    if (!Compact || !r.m_strSHAccount.empty()) b.append(name(11, "m_strSHAccount"), r.m_strSHAccount);
    if (!Compact || !r.m_strSZAccount.empty()) b.append(name(12, "m_strSZAccount"), r.m_strSZAccount);
    // An empty list leaves no element in the compact form but an empty array in the member-name
    // form.
    if (!Compact || !r.m_addresses.empty()) {
        // The array is built in place inside b's own buffer, so done() has to close it before the
        // next field is appended to b.
        bson::BSONArrayBuilder array(b.subarrayStart(name(13, "m_addresses")));
        for (const std::string& address : r.m_addresses) array.append(address);
        array.done();
    }
    // The cast makes the enumeration an ordinary int element and lets the same template take a
    // record whose status is already an int. The default is 1, not 0.
    if (!Compact || static_cast<int>(r.m_iStatus) != 1) b.append(name(14, "m_iStatus"), static_cast<int>(r.m_iStatus));
    if (!Compact || !r.m_strCTPPassword.empty()) b.append(name(15, "m_strCTPPassword"), r.m_strCTPPassword);
    if (!Compact || !r.m_strNEEQSecuAccount.empty()) b.append(name(16, "m_strNEEQSecuAccount"), r.m_strNEEQSecuAccount);
    if (!Compact || !r.m_strHGTAccount.empty()) b.append(name(17, "m_strHGTAccount"), r.m_strHGTAccount);
    if (!Compact || !r.m_strIpAddress4IB.empty()) b.append(name(18, "m_strIpAddress4IB"), r.m_strIpAddress4IB);
    if (!Compact || !r.m_strSgtAccount.empty()) b.append(name(19, "m_strSgtAccount"), r.m_strSgtAccount);
}

// ---------------------------------------------------------------------------
// Hand-written reader.
int accountPositionOfName(const char* n) {
    // The length picks a small group first, so a 13-character name costs at most four comparisons.
    // A new name must go under the case of its exact length, otherwise it is never matched and its
    // field is silently skipped.
    switch (std::strlen(n)) {
    case 9:
        if (!std::strcmp(n, "m_iStatus")) return 14;
        break;
    case 11:
        if (!std::strcmp(n, "m_strBankNo")) return 10;
        if (!std::strcmp(n, "m_addresses")) return 13;
        break;
    case 12:
        if (!std::strcmp(n, "m_strApiType")) return 2;
        break;
    case 13:
        if (!std::strcmp(n, "m_nBrokerType")) return 0;
        if (!std::strcmp(n, "m_nPlatformID")) return 1;
        if (!std::strcmp(n, "m_strBrokerID")) return 3;
        if (!std::strcmp(n, "m_strPassword")) return 7;
        break;
    case 14:
        if (!std::strcmp(n, "m_nAccountType")) return 5;
        if (!std::strcmp(n, "m_strAccountID")) return 6;
        if (!std::strcmp(n, "m_strSHAccount")) return 11;
        if (!std::strcmp(n, "m_strSZAccount")) return 12;
        break;
    case 15:
        if (!std::strcmp(n, "m_strBrokerName")) return 4;
        if (!std::strcmp(n, "m_strSubAccount")) return 9;
        if (!std::strcmp(n, "m_strHGTAccount")) return 17;
        if (!std::strcmp(n, "m_strSgtAccount")) return 19;
        break;
    case 16:
        if (!std::strcmp(n, "m_strAccountName")) return 8;
        if (!std::strcmp(n, "m_strCTPPassword")) return 15;
        break;
    case 17:
        if (!std::strcmp(n, "m_strIpAddress4IB")) return 18;
        break;
    case 20:
        if (!std::strcmp(n, "m_strNEEQSecuAccount")) return 16;
        break;
    }
    // Also the answer for "_t", whose length has no case; readAccountField then ignores the
    // element.
    return -1;
}

void readAccountField(int position, const bson::BSONElement& e, PlainAccountInfo& r) {
    // These positions are the writer's ordinals and the results of accountPositionOfName. All
    // three must change together, or a value lands in the wrong member.
    switch (position) {
    case 0: r.m_nBrokerType = e.numberInt(); break;
    case 1: r.m_nPlatformID = e.numberInt(); break;
    case 2: readString(e, r.m_strApiType); break;
    case 3: readString(e, r.m_strBrokerID); break;
    case 4: readString(e, r.m_strBrokerName); break;
    case 5: r.m_nAccountType = e.numberInt(); break;
    case 6: readString(e, r.m_strAccountID); break;
    case 7: readString(e, r.m_strPassword); break;
    case 8: readString(e, r.m_strAccountName); break;
    case 9: readString(e, r.m_strSubAccount); break;
    case 10: readString(e, r.m_strBankNo); break;
    case 11: readString(e, r.m_strSHAccount); break;
    case 12: readString(e, r.m_strSZAccount); break;
    case 13: readStrings(e, r.m_addresses); break;
    // The plain struct takes the status as a number, without a check that it is one of the
    // enumeration's values.
    case 14: r.m_iStatus = e.numberInt(); break;
    case 15: readString(e, r.m_strCTPPassword); break;
    case 16: readString(e, r.m_strNEEQSecuAccount); break;
    case 17: readString(e, r.m_strHGTAccount); break;
    case 18: readString(e, r.m_strIpAddress4IB); break;
    case 19: readString(e, r.m_strSgtAccount); break;
    default: break;  // the type element, unknown names
    }
}

template <bool Compact>
void readAccount(const bson::BSONObj& doc, PlainAccountInfo& r) {
    // The iterator and its elements point into doc's buffer, so doc must outlive the loop. Fields
    // may come in any order; a member whose element is absent is not touched and keeps the value
    // it had on entry.
    bson::BSONObjIterator it(doc);
    while (it.more()) {
        bson::BSONElement e = it.next();
        readAccountField(Compact ? ordinalOfName(e.fieldName()) : accountPositionOfName(e.fieldName()), e, r);
    }
}

// Hand-written counterpart of TypeManager::parse: the type element chooses
// the struct, which is made on the heap and filled.
template <bool Compact>
boost::shared_ptr<PlainAccountInfo> parseAccount(const bson::BSONObj& doc) {
    // An empty document yields the end marker, whose name is empty, so it ends in the "no type
    // element" error below.
    bson::BSONElement type = doc.firstElement();
    // The type is checked here because _numberInt() below reads the value's raw bytes without
    // looking at the type.
    if (std::strcmp(type.fieldName(), "_t") != 0 || type.type() != mongo::NumberInt) {
        throw std::runtime_error("no type element");
    }
    switch (type._numberInt()) {
    case 504: {
        // The shared pointer owns the struct before any field is read, so an exception during the
        // read still frees it.
        boost::shared_ptr<PlainAccountInfo> record(new PlainAccountInfo);
        // The walk starts again at the first element, so "_t" is visited a second time and
        // ignored.
        readAccount<Compact>(doc, *record);
        return record;
    }
    default:
        throw std::runtime_error("unknown struct id");
    }
}

// ---------------------------------------------------------------------------
// Samples. The member-name sample is a full futures account; the compact one
// keeps exactly half of the 20 fields at their defaults.
struct Samples {
    CAccountInfo named;
    CAccountInfo compact;
    // Both documents are encoded by the library, not by the baseline, so the hand-written reader
    // is tested on the library's own bytes.
    bson::BSONObj namedDoc;
    bson::BSONObj compactDoc;

    Samples() {
        CAccountInfo& r = named;
        r.m_nBrokerType = 1;
        r.m_nPlatformID = 10001;
        r.m_strApiType = "CTP";
        r.m_strBrokerID = "9999";
        r.m_strBrokerName = "\xC6\xDA\xBB\xF5\xB9\xAB\xCB\xBE";  // GBK text
        r.m_nAccountType = 1;
        r.m_strAccountID = "880012345678";
        r.m_strPassword = "Tr4d3-pass";
        r.m_strAccountName = "\xD5\xC5\xC8\xFD";
        r.m_strSubAccount = "01";
        r.m_strBankNo = "0102";
        r.m_strSHAccount = "A123456789";
        r.m_strSZAccount = "0123456789";
        r.m_addresses = {"tcp://180.168.146.187:10130", "tcp://180.168.146.187:10131"};
        r.m_iStatus = static_cast<qbservice::EBROKER_LOGIN_STATUS>(1);
        r.m_strHGTAccount = "H000123456";
        r.m_strSgtAccount = "S000123456";
        // ApiType, Status, CTPPassword, NEEQSecuAccount and IpAddress4IB are at
        // their defaults already; five more make half.
        compact.assign(&named);
        // With the five defaults named above, these five resets put ten fields at their defaults:
        // positions 1, 2, 9, 10 and 14 to 19, less 14's neighbours that are set, leave ten
        // elements to write.
        compact.m_nPlatformID = 0;
        compact.m_strSubAccount.clear();
        compact.m_strBankNo.clear();
        compact.m_strHGTAccount.clear();
        compact.m_strSgtAccount.clear();

        // Encoding comes last, once both records have their final values; a later change to a
        // record would not reach its document.
        bson::BSONObjBuilder nb;
        named.appendElements(nb);
        namedDoc = nb.obj();
        bson::BSONObjBuilder cb;
        compact.appendElements_v2(cb);
        compactDoc = cb.obj();
    }
};

const Samples& samples() {
    // Built on the first call and kept until the process exits, so references to its records and
    // documents can be held by the registered cases.
    static const Samples s;
    return s;
}

template <bool Compact>
bson::BSONObj baselineEncode(const CAccountInfo& r) {
    bson::BSONObjBuilder b;
    writeAccount<Compact>(b, r);
    // obj() finishes the document and hands the buffer to the result, so the builder is not used
    // again.
    return b.obj();
}

template <bool Compact>
void registerEncoding(const char* encoding) {
    // Gives "named/CAccountInfo" or "compact/CAccountInfo". The text is only a label: the template
    // argument selects the encoding, so the caller must keep the two in step.
    const std::string tag = std::string(encoding) + "/CAccountInfo";
    const CAccountInfo& r = Compact ? samples().compact : samples().named;
    const bson::BSONObj& doc = Compact ? samples().compactDoc : samples().namedDoc;

    defineCodecCases<CAccountInfo, PlainAccountInfo, Compact>(tag, r, doc, &baselineEncode<Compact>, &readAccount<Compact>, &parseAccount<Compact>);

    // The baselines must do exactly what the library does, or the ratios mean nothing.
    addCheck("CAccountInfo " + std::string(encoding) + ": the hand-written writer writes the library's bytes", [] {
        // The check runs later, from runChecks, and captures nothing: it fetches the sample again,
        // and Compact is a compile-time constant.
        const CAccountInfo& r = Compact ? samples().compact : samples().named;
        // Sizes and raw bytes are compared, so a different field order or number type fails even
        // when the values agree.
        requireSameBytes(libraryEncode<Compact>(r), baselineEncode<Compact>(r), "writer");
    });
    addCheck("CAccountInfo " + std::string(encoding) + ": the hand-written reader reads every field", [] {
        const CAccountInfo& expected = Compact ? samples().compact : samples().named;
        // A fresh struct matters for the compact sample: its ten absent fields can match only
        // through the struct's own initial values.
        PlainAccountInfo r;
        readAccount<Compact>(Compact ? samples().compactDoc : samples().namedDoc, r);
        require(sameAccount(r, expected), "the plain struct differs from the record that was written");
        // The same document goes through the type dispatch and heap allocation as well, which the
        // direct read above bypasses.
        boost::shared_ptr<PlainAccountInfo> parsed =
            parseAccount<Compact>(Compact ? samples().compactDoc : samples().namedDoc);
        require(sameAccount(*parsed, expected), "the parsed plain struct differs from the record that was written");
    });
    addCheck("CAccountInfo " + std::string(encoding) + ": the library reads back what it wrote", [] {
        const bson::BSONObj& doc = Compact ? samples().compactDoc : samples().namedDoc;
        const CAccountInfo& expected = Compact ? samples().compact : samples().named;
        CAccountInfo r;
        r.bsonValueFromObj(doc);
        // The message is an argument, so toString() runs even when the records are equal.
        require(r.isEqual(&expected), "bsonValueFromObj: " + r.toString());
        IDataPtr parsed = TypeManager::instance()->parse(doc);
        // The pointer is tested first, so a null result fails the check instead of being
        // dereferenced.
        require(parsed && parsed->isEqual(&expected), "TypeManager::parse gave another record");
    });
}

}  // namespace

const CAccountInfo& accountSample() { return samples().named; }

void registerAccountCases() {
    registerEncoding<false>("named");
    registerEncoding<true>("compact");
    // Guards the sample against edits: giving one more field a non-default value would make the
    // compact document 12 elements long, and the case would no longer measure a half-default
    // record.
    addCheck("CAccountInfo compact sample: half of the 20 fields are at their defaults", [] {
        // The type element plus ten fields.
        require(samples().compactDoc.nFields() == 11,
                "compact document has " + std::to_string(samples().compactDoc.nFields()) + " elements");
        // The type element plus all 20 fields, since this form also writes those at their
        // defaults.
        require(samples().namedDoc.nFields() == 21,
                "member-name document has " + std::to_string(samples().namedDoc.nFields()) + " elements");
    });
}

}  // namespace tessera_bench
