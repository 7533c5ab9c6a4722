// libFuzzer target over the checked byte entry point.
//
// Each input is taken as one document from a peer. It must either be rejected
// with one of the library's own exceptions, or yield records that hold what
// the document said and that settle through writes and reads in both
// encodings. Anything else is a finding and aborts: a crash or sanitizer
// report, an exception of another type, a document the driver's validator
// refuses but the check accepts, a field that lost part of its element's
// value, a record whose own document the library then refuses, a record that
// keeps changing through round trips.
//
//   fuzz_parse [libFuzzer options] CORPUS_DIR SEED_DIR    (scripts/fuzz.sh runs it)
//   fuzz_parse FILE...                                    replays inputs, e.g. a finding
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "codec_paths.h"
#include "fuzz_support.h"

#include <mongo/bson/bson_validate.h>

using namespace qbservice;

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "\n*** FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string shortText(const bson::bo& document) {
    std::string text = document.toString();
    if (text.size() > 400) text = text.substr(0, 400) + "...";
    return text;
}

std::string recordName(const IData& record) {
    const std::string& name = record.getStructDes().m_strName;
    return name.empty() ? std::string(typeid(record).name()) : name;
}

// Exceptions a hostile document may legitimately end in: the library's own
// (malformed bytes, limits, unknown types) and the driver's 10065, which an
// IDataPtr item that is not a document raises by design.
enum class Outcome { Accepted, Rejected };

template <class F>
Outcome guarded(const char* step, F body) {
    try {
        body();
        return Outcome::Accepted;
    } catch (const IDataError&) {
        return Outcome::Rejected;
    } catch (const bson::assertion& e) {
        if (e.getCode() == 10065) return Outcome::Rejected;
        finding(std::string(step) + ": driver assertion " + std::to_string(e.getCode()) + ": " + e.what());
    } catch (const std::exception& e) {
        finding(std::string(step) + ": unexpected " + typeid(e).name() + ": " + e.what());
    }
}

bson::bo encode(const IData& record, bool compact) {
    return compact ? toCompactBson(record) : record.toBsonWithBson();
}

// Whether the record types a struct id holds (through pointers, records,
// vectors and map values, by the fields' kind tags) include one that holds
// itself. Depth-first over the type graph; a type met again while it is on
// the path closes a cycle.
// Types explored whole without meeting a cycle are remembered, so shared
// types are walked once.
bool reachesTypeCycle(int structId, std::vector<int>& path, std::set<int>& acyclic) {
    if (acyclic.count(structId) != 0) return false;
    for (int onPath : path) {
        if (onPath == structId) return true;
    }
    const StructDes* desc = TypeManager::instance()->findType(structId);
    if (desc == nullptr) return false;
    path.push_back(structId);
    for (const FieldDes& field : desc->m_vFields) {
        const KindTag* kind = fieldKind(field.m_nFieldId);
        if (kind != nullptr && kind->recordId >= 0 && reachesTypeCycle(kind->recordId, path, acyclic)) return true;
    }
    path.pop_back();
    acyclic.insert(structId);
    return false;
}

bool reachesTypeCycle(int structId) {
    static std::set<int> acyclic;
    std::vector<int> path;
    return reachesTypeCycle(structId, path, acyclic);
}

// The struct ids of the records a document holds: every type element at any
// level (each record's document starts with one), so the records held
// through IDataPtr items and values count by their actual types, which the
// fields' kind tags do not name. A raw document's type elements count too,
// which can only exempt more.
void heldTypes(const bson::BSONObj& document, std::set<int>& ids) {
    bson::BSONObjIterator it(document);
    while (it.more()) {
        const bson::BSONElement e = it.next();
        if (e.type() == mongo::NumberInt && std::strcmp(e.fieldName(), TYPE_ELEMENT) == 0) ids.insert(e._numberInt());
        if (e.type() == mongo::Object || e.type() == mongo::Array) heldTypes(e.embeddedObject(), ids);
    }
}

// Whether any record a document holds is of a type that reaches a cycle.
bool holdsTypeCycle(const bson::BSONObj& document) {
    std::set<int> ids;
    heldTypes(document, ids);
    for (int id : ids) {
        if (reachesTypeCycle(id)) return true;
    }
    return false;
}

// The levels of documents nested in a document (0 for one without any);
// checked documents nest at most MAX_DOCUMENT_DEPTH deep.
int documentDepth(const bson::BSONObj& document) {
    int deepest = 0;
    bson::BSONObjIterator it(document);
    while (it.more()) {
        const bson::BSONElement e = it.next();
        if (e.type() == mongo::Object || e.type() == mongo::Array) {
            deepest = std::max(deepest, 1 + documentDepth(e.embeddedObject()));
        }
    }
    return deepest;
}

// Whether a record never settles through round trips: its type, or a type
// its document holds, reaches itself (see roundTrip).
bool neverSettles(const IData& record, const bson::BSONObj& written) {
    return reachesTypeCycle(record.getStructDes().m_nStructId) || holdsTypeCycle(written);
}

// The size past which the round trips of a record that never settles stop:
// four times the largest input scripts/fuzz.sh gives (-max_len=65536). Such
// a record's member-name document can double each round (every default
// record made from {} holds null pointers of its own types again), and its
// rounds judge only that each write and read succeeds or meets a limit
// cleanly; by this size that has been seen at every level from the input's
// on, and rounds on to the 16 MB limit took most of a 10 s timeout.
constexpr int kUnsettledBytes = 4 * 65536;

// Writes the record in one encoding and reads the document back through the
// checked entry point until the document no longer changes. A null record
// pointer is written as {} and reads back as a default record (whose own null
// pointers do the same on the next round), so a record settles after as many
// rounds as its record types nest; after that a write and a read must give
// the same bytes. A record whose types hold their own type (directly or
// through others, declared or held through IDataPtr items) never settles:
// its null pointers become default records that hold null pointers of the
// same types, a level more each round, until the nesting or the size limit
// refuses them, or its document has grown past kUnsettledBytes. inputDepth:
// the levels of documents nested in the input the record was read from.
void roundTrip(const IData& record, bool compact, int inputDepth) {
    const char* encoding = compact ? "compact" : "member-name";
    const std::string what = std::string("the ") + encoding + " document of a " + recordName(record);
    bson::bo document;
    try {
        document = encode(record, compact);
    } catch (const bson::assertion& e) {
        // A record can outgrow one document: a compact default record is 13
        // bytes, its member-name form up to 1.6 KB, so even the library's own
        // compact documents may have no member-name form. The driver then
        // refuses the document it is building (10334: size beyond 16 MB;
        // 13548: builder beyond 64 MB), which is a clean failure.
        if (e.getCode() == 10334 || e.getCode() == 13548) return;
        finding("writing " + what + " read from hostile input failed: " + e.what());
    } catch (const LimitError& e) {
        // The same growth, caught by the writer itself: a document larger
        // than the checked entry reads back is refused. A record read at the
        // readers' nesting limit may hold null pointers one level below it,
        // whose empty documents the writer refuses: only a record read from
        // an input nesting that deep may meet the nesting limit.
        if (std::strstr(e.what(), "document size limit") != nullptr) return;
        if (std::strstr(e.what(), "records nested more than") != nullptr && inputDepth >= MAX_NESTING_DEPTH - 1) {
            return;
        }
        finding("writing " + what + " read from hostile input failed: " + e.what());
    } catch (const std::exception& e) {
        finding("writing " + what + " read from hostile input failed: " + e.what());
    }
    const int rounds = 16;
    for (int round = 0; round < rounds; ++round) {
        IDataPtr back;
        try {
            back = TypeManager::instance()->parse(document.objdata(), static_cast<std::size_t>(document.objsize()));
        } catch (const LimitError&) {
            // Default records made from {} nest one level deeper each round;
            // at the nesting limit that is refused cleanly.
            if (round > 0) return;
            finding(what + " is refused by the checked entry point for its nesting");
        } catch (const std::exception& e) {
            finding(what + " (" + std::to_string(document.objsize()) + " bytes) is refused by the checked entry point: " +
                    e.what());
        }
        if (!back) finding(what + " reads back as a null record");
        const IData& backRecord = *back;
        if (typeid(backRecord) != typeid(record)) finding(what + " reads back as a " + recordName(backRecord));
        bson::bo again;
        try {
            again = encode(*back, compact);
        } catch (const bson::assertion& e) {
            if (e.getCode() == 10334 || e.getCode() == 13548) return;  // grown past the size limits, as above
            finding("writing " + what + " again failed: " + e.what());
        } catch (const LimitError&) {
            return;  // grown past the nesting or the document size limit, as above
        } catch (const std::exception& e) {
            finding("writing " + what + " again failed: " + e.what());
        }
        if (again.binaryEqual(document)) return;
        if (again.objsize() > kUnsettledBytes && neverSettles(record, again)) return;
        if (round == rounds - 1 && !neverSettles(record, again)) {
            finding(what + " still changes through a write and a read:\n  before: " + shortText(document) +
                    "\n  after:  " + shortText(again));
        }
        document = again;
    }
}

// A canonical decimal name below count is an ordinal, as the record reader
// takes it; -1 for any other name.
int ordinalOf(const char* name, int count) {
    if (name[0] < '0' || name[0] > '9') return -1;
    if (name[0] == '0') return name[1] == '\0' ? 0 : -1;
    long long value = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value >= count) return -1;
    }
    return static_cast<int>(value);
}

// What was read must be what the input said: for every scalar field whose
// last element in the document has the field's own BSON type, the record
// holds exactly that element's value (a text up to its first zero byte,
// measured here with strlen: the checked entry has made sure the stored text
// ends in a zero). A round trip cannot see a loss on the first read; this can.
void compareWithInput(const IData& record, const bson::bo& input) {
    const StructDes& desc = record.getStructDes();
    const int count = static_cast<int>(desc.m_vFields.size());
    std::vector<bson::BSONElement> last(desc.m_vFields.size());
    bson::BSONObjIterator it(input);
    while (it.more()) {
        bson::BSONElement element = it.next();
        int position = ordinalOf(element.fieldName(), count);
        if (position < 0) position = desc.positionOfName(element.fieldName());
        if (position >= 0) last[static_cast<std::size_t>(position)] = element;
    }
    for (int i = 0; i < count; ++i) {
        const bson::BSONElement& e = last[static_cast<std::size_t>(i)];
        if (e.eoo()) continue;
        const FieldDes& field = desc.m_vFields[static_cast<std::size_t>(i)];
        const int id = field.m_nFieldId;
        bool same = true;
        switch (field.m_eType) {
        case DT_STRING:
            if (e.type() != mongo::String) continue;
            same = record.getString(id) == std::string(e.valuestr());
            break;
        case DT_INT:
        case DT_ENUM:
            if (e.type() != mongo::NumberInt) continue;
            same = record.getInt(id) == e._numberInt();
            break;
        case DT_INT64:
            if (e.type() != mongo::NumberLong) continue;
            same = record.getInt64(id) == e._numberLong();
            break;
        case DT_DOUBLE: {
            if (e.type() != mongo::NumberDouble) continue;
            const double read = record.getDouble(id);
            const double sent = e._numberDouble();
            same = std::memcmp(&read, &sent, sizeof read) == 0;
            break;
        }
        case DT_BOOL:
            if (e.type() != mongo::Bool) continue;
            same = record.getBool(id) == (*e.value() != 0);
            break;
        default:
            continue;
        }
        if (!same) {
            finding(recordName(record) + "::" + field.m_strName + " does not hold what the input's element \"" +
                    e.fieldName() + "\" said: " + e.toString());
        }
    }
}

// Everything a host does with a record it received, none of which may fail;
// inputDepth as for roundTrip.
void exercise(const IData& record, int inputDepth) {
    try {
        (void)record.toString();
        (void)record.getKey();
        IDataPtr copy = record.copy();
        if (!copy) finding("copy of a " + recordName(record) + " is null");
        const IData& copied = *copy;
        if (typeid(copied) != typeid(record)) finding("copy of a " + recordName(record) + " has another class");
        copy->assign(&record);
        (void)copy->isEqual(&record);
    } catch (const std::exception& e) {
        finding("using a " + recordName(record) + " read from hostile input failed: " + e.what());
    }
    roundTrip(record, false, inputDepth);
    roundTrip(record, true, inputDepth);
}

// The record's generated codec and its fields' parsers one by one must write
// the same bytes and read the same records: on the record read from the
// input (all its own documents, both ways), and on the input itself read into
// a new record of its type by the codec's reader and by readFromElement.
// Records too large or too deep for a document of their own are left to
// roundTrip, which handles those limits.
void compareCodecPaths(const IData& record, const bson::bo& input) {
    std::string found;
    try {
        found = codec_paths::disagreement(record);
        if (found.empty()) found = codec_paths::readDisagreement(record.getStructDes().m_nStructId, input);
    } catch (const LimitError&) {
        return;
    } catch (const bson::assertion& e) {
        if (e.getCode() == 10334 || e.getCode() == 13548) return;
        finding("comparing the codec paths of a " + recordName(record) + ": driver assertion " +
                std::to_string(e.getCode()) + ": " + e.what());
    } catch (const std::exception& e) {
        finding("comparing the codec paths of a " + recordName(record) + ": unexpected " + typeid(e).name() + ": " +
                e.what());
    }
    if (!found.empty()) finding("the codec and the field parsers part: " + found);
}

std::vector<int> g_structIds;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::registerAllModules();
    g_structIds = TypeManager::instance()->structIds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);

    // The check alone: either a document or one of the library's exceptions.
    // Whatever the driver's own validator refuses must be refused by it too.
    bson::bo document;
    const char* refusedAs = nullptr;
    if (guarded("checkedDocument", [&] {
            try {
                document = checkedDocument(bytes, size);
            } catch (const BsonFormatError&) {
                refusedAs = "BsonFormatError";
                throw;
            } catch (const LimitError&) {
                refusedAs = "LimitError";
                throw;
            }
        }) == Outcome::Rejected) {
        // The record entry checks while it reads: it must refuse the same
        // bytes with the same exception, whatever its readers met first.
        try {
            TypeManager::instance()->parse(bytes, size);
            finding(std::string("TypeManager::parse accepts bytes the check refuses as ") + refusedAs);
        } catch (const BsonFormatError&) {
            if (std::strcmp(refusedAs, "BsonFormatError") != 0) finding("TypeManager::parse refuses as BsonFormatError");
        } catch (const LimitError&) {
            if (std::strcmp(refusedAs, "LimitError") != 0) finding("TypeManager::parse refuses as LimitError");
        } catch (const std::exception& e) {
            finding(std::string("TypeManager::parse refuses bytes the check refuses as ") + refusedAs + " with " +
                    typeid(e).name() + ": " + e.what());
        }
        return 0;
    }
    const mongo::Status driver = mongo::validateBSON(bytes, static_cast<std::uint64_t>(size));
    if (!driver.isOK()) finding("the checked entry point accepts a document the driver refuses: " + driver.reason());

    // The entry point a host uses: the document names its type. Bytes the
    // check accepts are never refused as malformed.
    IDataPtr record;
    if (guarded("TypeManager::parse",
                [&] {
                    try {
                        record = TypeManager::instance()->parse(bytes, size);
                    } catch (const BsonFormatError& e) {
                        finding(std::string("TypeManager::parse refuses bytes the check accepts: ") + e.what());
                    }
                }) == Outcome::Accepted &&
        record) {
        compareWithInput(*record, document);
        exercise(*record, documentDepth(document));
        compareCodecPaths(*record, document);
    }

    // The same document read into a record of a type picked from the input,
    // so every record type's readers see every input, type element or not.
    if (!g_structIds.empty()) {
        std::size_t pick = size;
        for (std::size_t i = 0; i < size && i < 16; ++i) pick = pick * 31 + data[i];
        IDataPtr target = TypeManager::instance()->create(g_structIds[pick % g_structIds.size()]);
        if (guarded("bsonValueFromObj", [&] { target->bsonValueFromObj(document); }) == Outcome::Accepted) {
            compareWithInput(*target, document);
            exercise(*target, documentDepth(document));
            compareCodecPaths(*target, document);
        }
    }
    return 0;
}
