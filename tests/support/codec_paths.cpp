/*
 * Writes and reads a record by two routes, its class's codec and the parsers in its field
 * descriptors, and describes the first difference as text, with "" for agreement. The readers
 * share one loop that turns element names into positions, so only the step per field differs
 * between the routes. disagreement starts from a record and adds the runtime's own documents and
 * reads; readDisagreement starts from a document and compares errors too. Both create records
 * through TypeManager and use them directly, so the struct id must be one it can create.
 */
#include "codec_paths.h"

#include <functional>
#include <typeinfo>

#include "framework/framework.h"

namespace qbservice {
namespace codec_paths {

namespace {

const StructDes& descOf(const IData& record) { return record.getStructDes(); }

// The position a reader gives an element name, or -1.
int positionOf(const StructDes& desc, const char* name) {
    const int count = static_cast<int>(desc.m_vFields.size());
    // A leading zero is accepted only for "0" itself: "07" is not a position and goes to the name
    // lookup.
    if (name[0] >= '0' && name[0] <= '9' && !(name[0] == '0' && name[1] != '\0')) {
        long long value = 0;
        const char* p = name;
        // Stopping once value reaches count keeps a long run of digits from overflowing. With 12
        // fields "11" gives 11, "12" ends at 12 and fails the range test, and "123" stops after 12
        // with the 3 unread, so neither is a position.
        for (; *p >= '0' && *p <= '9' && value < count; ++p) value = value * 10 + (*p - '0');
        if (*p == '\0' && value < count) return static_cast<int>(value);
    }
    return desc.positionOfName(name);
}

template <class Read>
void readEach(IData& record, const bson::bo& document, Read read) {
    // The descriptor is the record's own; the document's type element is not consulted. Elements
    // are passed on in document order, and a field the document lacks keeps the value it had.
    const StructDes& desc = descOf(record);
    bson::BSONObjIterator it(document);
    while (it.more()) {
        const bson::BSONElement element = it.next();
        const int position = positionOf(desc, element.fieldName());
        if (position >= 0) read(position, element);
    }
}

std::string hexOf(const bson::bo& document) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(document.objdata());
    // At most 600 bytes, 1200 digits, are shown to keep failure messages readable; "..." marks a
    // longer document.
    const int shown = document.objsize() < 600 ? document.objsize() : 600;
    for (int i = 0; i < shown; ++i) {
        // The bytes are read as unsigned so that one above 127 still gives indexes from 0 to 15:
        // 0xe9 gives 14 and 9, "e9".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    if (shown < document.objsize()) out += "...";
    return out;
}

// "" when the documents are the same bytes, else what differs.
std::string compareBytes(const std::string& what, const bson::bo& expected, const bson::bo& actual) {
    if (expected.binaryEqual(actual)) return "";
    return what + ":\n  " + hexOf(expected) + "\n  " + hexOf(actual);
}

// Both encodings of two records of a class are the same bytes, and both
// equality paths find them equal.
std::string compareRecords(const std::string& what, const IData& a, const IData& b) {
    // Each later comparison runs only while found is empty, so the first difference is the one
    // reported. This works from bytes alone; compareEquality covers the equality answers.
    std::string found = compareBytes(what + ", member-name bytes", a.toBsonWithBson(), b.toBsonWithBson());
    if (found.empty()) found = compareBytes(what + ", compact bytes", toCompactBson(a), toCompactBson(b));
    if (found.empty()) found = compareBytes(what + ", compact bytes with all", toCompactBson(a, true), toCompactBson(b, true));
    return found;
}

// The codec's equal and the parsers' isEqual give the same answer.
std::string compareEquality(const std::string& what, const IData& a, const IData& b) {
    // Only the agreement of the two answers counts: records that differ pass as long as both paths
    // call them different.
    const bool byCodec = descOf(a).codec().equal(a, b);
    const bool byParsers = equalByParsers(a, b);
    if (byCodec == byParsers) return "";
    return what + ": the codec's equal says " + (byCodec ? "equal" : "different") + ", the parsers' isEqual " +
           (byParsers ? "equal" : "different");
}

}  // namespace

bson::bo writeNamedByCodec(const IData& record) {
    bson::BSONObjBuilder builder;
    // The type element goes in first because whole documents are compared byte for byte, and the
    // codec is left to add the fields only.
    builder.append(TYPE_ELEMENT, descOf(record).m_nStructId);
    descOf(record).codec().writeNamed(record, builder);
    return builder.obj();
}

bson::bo writeCompactByCodec(const IData& record, bool all) {
    bson::BSONObjBuilder builder;
    builder.append(TYPE_ELEMENT, descOf(record).m_nStructId);
    descOf(record).codec().writeCompact(record, builder, all);
    return builder.obj();
}

bson::bo writeNamedByParsers(const IData& record) {
    bson::BSONObjBuilder builder;
    builder.append(TYPE_ELEMENT, descOf(record).m_nStructId);
    // The order of m_vFields decides the order of the elements, and so whether the bytes can match
    // the codec's.
    for (const FieldDes& field : descOf(record).m_vFields) field.m_parser->appendNamed(builder, &record);
    return builder.obj();
}

bson::bo writeCompactByParsers(const IData& record, bool all) {
    bson::BSONObjBuilder builder;
    builder.append(TYPE_ELEMENT, descOf(record).m_nStructId);
    for (const FieldDes& field : descOf(record).m_vFields) field.m_parser->appendCompact(builder, &record, all);
    return builder.obj();
}

void readByCodec(IData& record, const bson::bo& document) {
    const RecordCodec& codec = descOf(record).codec();
    readEach(record, document,
             [&](int position, const bson::BSONElement& element) { codec.readField(record, position, element); });
}

void readByParsers(IData& record, const bson::bo& document) {
    const FieldOrder& fields = descOf(record).m_vFields;
    readEach(record, document, [&](int position, const bson::BSONElement& element) {
        // The cast relies on readEach passing on no negative position.
        fields[static_cast<std::size_t>(position)].m_parser->readFromElement(&record, element);
    });
}

bool equalByParsers(const IData& a, const IData& b) {
    // The fields come from a's descriptor, so b must be a record of the same class.
    for (const FieldDes& field : descOf(a).m_vFields) {
        if (!field.m_parser->isEqual(&a, &b)) return false;
    }
    return true;
}

std::string disagreement(const IData& record) {
    const StructDes& desc = descOf(record);
    const RecordCodec& codec = desc.codec();
    // A codec lacking one of its four functions is reported here, before the first call through
    // it.
    if (!codec.writeNamed || !codec.writeCompact || !codec.readField || !codec.equal) {
        return desc.m_strName + " has no generated codec";
    }
    const std::string name = desc.m_strName;
    struct Written {
        const char* encoding;
        bson::bo byCodec, byParsers, byRuntime;
    };
    // One builder per encoding. No type element is appended here: these documents are compared
    // whole with ones that start with it, so the runtime's calls must write it themselves.
    bson::BSONObjBuilder named, compact, all;
    record.appendElements(named);
    record.appendElements_v2(compact);
    record.appendElements_v2(all, true);
    const Written written[] = {
        {"member-name", writeNamedByCodec(record), writeNamedByParsers(record), named.obj()},
        {"compact", writeCompactByCodec(record, false), writeCompactByParsers(record, false), compact.obj()},
        {"compact with all", writeCompactByCodec(record, true), writeCompactByParsers(record, true), all.obj()},
    };
    // This record has two uses: it is first compared as a default record, then overwritten by the
    // assignments at the end, which therefore have to stay after the comparisons.
    IDataPtr defaults = TypeManager::instance()->create(desc.m_nStructId);
    IDataPtr copy = record.copy();
    std::string found = compareEquality(name + " and itself", record, record);
    if (found.empty()) found = compareEquality(name + " and its copy", record, *copy);
    if (found.empty()) found = compareEquality(name + " and a default record", record, *defaults);
    for (const Written& w : written) {
        // Catches a difference found before the loop or in the previous round; one from the last
        // round is returned by the check after the loop.
        if (!found.empty()) return found;
        const std::string what = name + ", " + w.encoding + " document";
        found = compareBytes(what + " by the codec (first) and by the parsers (second)", w.byCodec, w.byParsers);
        if (found.empty()) {
            found = compareBytes(what + " by the runtime (first) and by the codec (second)", w.byRuntime, w.byCodec);
        }
        if (!found.empty()) continue;
        // Each reader gets a new record, since a compact document can omit fields at their
        // defaults and a reused record would keep its old values there.
        IDataPtr byRuntime = TypeManager::instance()->create(desc.m_nStructId);
        IDataPtr byCodec = TypeManager::instance()->create(desc.m_nStructId);
        IDataPtr byParsers = TypeManager::instance()->create(desc.m_nStructId);
        // All three readers take the codec's document; the comparisons above have shown that the
        // other two have the same bytes.
        byRuntime->bsonValueFromObj(w.byCodec);
        readByCodec(*byCodec, w.byCodec);
        readByParsers(*byParsers, w.byCodec);
        found = compareRecords(what + " read by the runtime (first) and by the codec (second)", *byRuntime, *byCodec);
        if (found.empty()) {
            found = compareRecords(what + " read by the codec (first) and by the parsers (second)", *byCodec,
                                   *byParsers);
        }
        if (found.empty()) found = compareEquality(what + " read by the codec and by the parsers", *byCodec, *byParsers);
        // The record read by the parsers can stand for the others here, because the steps before
        // found their bytes the same.
        if (found.empty()) found = compareEquality(what + ", the record and its read", record, *byParsers);
    }
    if (!found.empty()) return found;
    // Every field is assigned from the record, so a parser that failed to carry its value over
    // would show up as a difference in the bytes below.
    for (const FieldDes& field : desc.m_vFields) field.m_parser->assign(defaults.get(), &record);
    found = compareRecords(name + " (first) and a default record assigned to it by the parsers (second)", record,
                           *defaults);
    if (found.empty()) found = compareEquality(name + " and a record assigned to it by the parsers", record, *defaults);
    return found;
}

std::string readDisagreement(int structId, const bson::bo& document) {
    IDataPtr byCodec = TypeManager::instance()->create(structId);
    IDataPtr byParsers = TypeManager::instance()->create(structId);
    std::string codecError, parsersError;
    // Keeps the dynamic type of a std::exception, not its message, so differently worded errors of
    // one type count as the same. Anything not derived from std::exception passes through to the
    // caller.
    auto attempt = [](std::string& error, const std::function<void()>& read) {
        try {
            read();
        } catch (const std::exception& e) {
            error = typeid(e).name();
        }
    };
    attempt(codecError, [&] { readByCodec(*byCodec, document); });
    attempt(parsersError, [&] { readByParsers(*byParsers, document); });
    const std::string name = byCodec->getStructDes().m_strName;
    // An empty string means the read succeeded, so this is true when exactly one of the two
    // failed.
    if (codecError.empty() != parsersError.empty()) {
        return "reading into a " + name + " by the codec " + (codecError.empty() ? "succeeds" : "fails (" + codecError + ")") +
               ", by the parsers " + (parsersError.empty() ? "succeeds" : "fails (" + parsersError + ")");
    }
    if (codecError != parsersError) {
        return "reading into a " + name + " fails by the codec with " + codecError + ", by the parsers with " +
               parsersError;
    }
    // Both failed with the same type: the records may be partly filled, so they are not compared.
    if (!codecError.empty()) return "";
    return compareRecords("a document read into a " + name + " by the codec (first) and by the parsers (second)",
                          *byCodec, *byParsers);
}

}  // namespace codec_paths
}  // namespace qbservice
