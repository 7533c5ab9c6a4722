#include "idata.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <typeinfo>
#include <utility>

namespace qbservice {

const char* const TYPE_ELEMENT = "_t";

// Records entered through pointers on this thread's current read, write or
// rendering: what NestingGuard counts. __thread rather than thread_local: its
// initial value is constant, and a declaration in another unit (the writers
// test it in line before a null record's empty document) then refers to it
// directly with every compiler, where clang would call a thread_local's
// initialisation function that nothing defines.
__thread int t_nestingDepth __attribute__((tls_model("initial-exec"), visibility("hidden"))) = 0;

namespace {

// A top-level document written on this thread is walked for its depth when
// its size is above this (see checkDocumentSize): the size limit itself,
// unless something written may have nested the document too deep (a large
// raw document, records nested kDeepNesting deep through pointers), which
// sets it to 0 until the next top-level document is walked. The test of
// every top-level write's size is then the only cost of the depth check.
__thread std::size_t t_walkAbove __attribute__((tls_model("initial-exec"))) =
    static_cast<std::size_t>(mongo::BSONObjMaxInternalSize);

inline void walkNextDocument() { t_walkAbove = 0; }
inline bool walkAsked() { return t_walkAbove == 0; }
inline void walkNoDocument() { t_walkAbove = static_cast<std::size_t>(mongo::BSONObjMaxInternalSize); }

// The writes under way on this thread of the writers that add one element
// (ElementWrite) and of the fields of records written by their parsers
// (FieldWrites), and whether the outermost of them is an ElementWrite, which
// walks its element when asked to (the writers below a record's write leave
// that to the record's).
__thread int t_elementWrites __attribute__((tls_model("initial-exec"))) = 0;
__thread bool t_elementWriter __attribute__((tls_model("initial-exec"))) = false;

// A record's write into a builder of its own that ends in an exception: when
// no other write holds it, nothing it asked for is left to the next write.
__attribute__((noinline)) void writeRefused() {
    if (t_elementWrites == 0) walkNoDocument();
}

// The check of the bytes being read on this thread (TypeManager::parse with
// a length), or null.
thread_local DocumentCheck* t_check __attribute__((tls_model("initial-exec"))) = nullptr;

[[noreturn]] __attribute__((noinline)) void throwUnregistered(const IData& record, const char* what) {
    throw TypeError(std::string(what) + ": record of class " + typeid(record).name() +
                    " is not registered (call the module's registration function first)");
}

inline const StructDes& registeredDesc(const IData& record, const char* what) {
    const StructDes& desc = record.getStructDes();
    if (!desc.registered()) throwUnregistered(record, what);
    return desc;
}

// A compact element name: canonical decimal (no sign, no leading zero) below
// count. Anything else is not an ordinal.
inline int ordinalOf(const char* name, std::size_t length, int count) {
    if (length == 0 || length > 9 || name[0] < '0' || name[0] > '9') return -1;
    if (name[0] == '0') return length == 1 && count > 0 ? 0 : -1;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value < count ? value : -1;
}

inline bool isTypeElementName(const char* name, std::size_t length) {
    return length == 2 && name[0] == '_' && name[1] == 't';
}

// The positions found for member names that were not the next in order, by
// descriptor and expected position: documents of one shape (a receiver's
// stream, a record read again) leave out the same fields every time, so the
// name at a place is usually the one found there last time. A remembered
// position is taken only when its member name is the element's name, so a
// stale entry costs one compare; otherwise the descriptor's hash index
// answers, and what it answers is remembered.
struct NameHint {
    const StructDes* desc;
    int expected;
    int position;
};
// The table is a kilobyte, allocated by each thread at its first lookup: a
// library opened with dlopen has only a few hundred bytes of static TLS to
// spare for initial-exec variables, and the default model would make each
// lookup a call. Only the pointer (a word) is initial-exec.
constexpr std::size_t NAME_HINTS = 64;
thread_local NameHint* t_nameHints __attribute__((tls_model("initial-exec"))) = nullptr;
// Set once the thread's table is freed at thread exit: lookups by records
// read in later thread_local destructors go to the hash index.
thread_local bool t_nameHintsGone __attribute__((tls_model("initial-exec"))) = false;

// The owner of a thread's table, destroyed with the thread's thread_local objects.
struct NameHintsOwner {
    NameHint* table = nullptr;
    ~NameHintsOwner() {
        t_nameHints = nullptr;
        t_nameHintsGone = true;
        delete[] table;
    }
};

__attribute__((noinline)) NameHint* makeNameHints() {
    if (t_nameHintsGone) return nullptr;
    static thread_local NameHintsOwner owner;
    owner.table = new (std::nothrow) NameHint[NAME_HINTS]();
    t_nameHints = owner.table;
    return t_nameHints;
}

inline int lookUpName(const StructDes& desc, const char* const* names, const std::size_t* lengths, int count,
                      int expected, const char* name, std::size_t length) {
    NameHint* hints = t_nameHints;
    if (__builtin_expect(hints == nullptr, 0)) {
        hints = makeNameHints();
        if (hints == nullptr) return desc.positionOfName(std::string_view(name, length));
    }
    const std::size_t slot =
        ((reinterpret_cast<std::uintptr_t>(&desc) >> 4) * 31 + static_cast<std::size_t>(expected)) % NAME_HINTS;
    NameHint& hint = hints[slot];
    if (hint.desc == &desc && hint.expected == expected) {
        const int p = hint.position;
        if (p < count && lengths[p] == length && sameBytes(names[p], name, length)) return p;
    }
    const int position = desc.positionOfName(std::string_view(name, length));
    if (position >= 0) hint = NameHint{&desc, expected, position};
    return position;
}

// One reader serves both encodings: a canonical decimal name below the field
// count is an ordinal, any other name a member name; the type element and
// unknown names are skipped. Documents we write list the fields in
// declaration order, so the next field's member name is offered to the walk
// (until the document turns out to use ordinals) and the hash index is the
// fallback. source.next(element, nameLength, expected, expectedLength,
// matched) yields the document's elements. Under a check (Checked), each
// element goes to its field's reader through readOffered, which offers the
// element's embedded document to the reader and settles it once the reader
// is done (see DocumentCheck); Strict is the check's text mode.
template <bool Checked, bool Strict, class Source>
void readFields(IData& record, Source& source, DocumentCheck* check) {
    const StructDes& desc = registeredDesc(record, "reading");
    IFieldParse* const* parsers = desc.parsers().data();
    const char* const* names = desc.names();
    const std::size_t* lengths = desc.nameLengths();
    const int count = desc.m_nFieldCount;
    const auto readField = desc.codec().readField;
    int expected = 0;
    // The positions whose names are offered to the walk: every field's while
    // no ordinal has been seen, none after one (one value, so the loop keeps
    // one register less across the field reads).
    int offered = count;
    bson::BSONElement element;
    std::size_t length = 0;
    bool matched = false;
    for (;;) {
        const bool offer = expected < offered;
        const char* const expectedName = offer ? names[expected] : nullptr;
        const std::size_t expectedLength = offer ? lengths[expected] : 0;
        bool more;
        if constexpr (Checked) {
            more = source.nextChecking(element, length, expectedName, expectedLength, matched, Strict);
        } else {
            more = source.next(element, length, expectedName, expectedLength, matched);
        }
        if (!more) break;
        // Sources hand out no EOO element, so the name follows the type byte.
        const char* name = element.rawdata() + 1;
        int position;
        if (matched) {
            position = expected;
        } else {
            position = ordinalOf(name, length, count);
            if (position >= 0) {
                offered = 0;
            } else if (isTypeElementName(name, length)) {
                position = -1;
            } else {
                position = lookUpName(desc, names, lengths, count, expected, name, length);
                if (position >= 0) offered = count;
            }
        }
        auto read = [&] {
            if (position < 0) return;
            expected = position + 1;
            if (readField) {
                readField(record, position, element);
            } else {
                parsers[position]->readFromElement(&record, element);
            }
        };
        if constexpr (Checked) {
            readOffered(check, source.nested(), read);
        } else {
            read();
        }
    }
}

// The driver's iterator as a source of elements.
struct IteratorSource {
    bson::BSONObjIterator& it;
    bool next(bson::BSONElement& element, std::size_t& length, const char* expected, std::size_t expectedLength,
              bool& matched) {
        if (!it.more()) return false;
        element = it.next();
        if (element.eoo()) return false;
        length = static_cast<std::size_t>(element.fieldNameSize() - 1);
        matched = expected != nullptr && length == expectedLength && sameBytes(element.fieldName(), expected, length);
        return true;
    }
};

// A claimed document's level, for as long as its reader reads it.
class CheckedLevel {
public:
    explicit CheckedLevel(DocumentCheck& check) : m_check(check) { m_check.enter(); }
    ~CheckedLevel() { m_check.leave(); }
    CheckedLevel(const CheckedLevel&) = delete;
    CheckedLevel& operator=(const CheckedLevel&) = delete;

private:
    DocumentCheck& m_check;
};

// Sets the thread's check for as long as it lives.
class ActiveCheck {
public:
    explicit ActiveCheck(DocumentCheck* check) : m_previous(t_check) { t_check = check; }
    ~ActiveCheck() { t_check = m_previous; }
    ActiveCheck(const ActiveCheck&) = delete;
    ActiveCheck& operator=(const ActiveCheck&) = delete;

private:
    DocumentCheck* m_previous;
};

}  // namespace

void makeRoom(mongo::BufBuilder& buffer, int n) {
    // Blocks up to kLargestMovedBytes are moved; larger ones are left to
    // realloc (which refuses a buffer past the driver's limit before
    // touching it).
    char* const old = buffer.buf();
    const int used = buffer.len();
    const int size = buffer.getSize();
    if (old == nullptr || n > kLargestMovedBytes || used + n > kLargestMovedBytes) {
        buffer.reserveBytes(n);
        buffer.claimReservedBytes(n);
        return;
    }
    // The builder lets go of its block, so that its growth takes a new one
    // (realloc of no block is malloc); asking for a byte past the old size
    // makes sure it does.
    const int ask = std::max(n, size - used + 1);
    buffer.decouple();
    try {
        buffer.reserveBytes(ask);
    } catch (...) {
        std::free(old);
        throw;
    }
    buffer.claimReservedBytes(ask);
    std::memcpy(buffer.buf(), old, static_cast<std::size_t>(used));
    std::free(old);
}

char* growTailSlow(mongo::BufBuilder& buffer, int n) {
    makeRoom(buffer, n + kTailRoom);
    const int used = buffer.len();
    buffer.setlen(used + n);
    return buffer.buf() + used;
}

WriteCursor growCursor(WriteCursor c, mongo::BufBuilder& buffer, int n) {
    buffer.setlen(static_cast<int>(c.at - buffer.buf()));
    makeRoom(buffer, n + kTailRoom);
    return cursorAtEnd(buffer);
}

WriteCursor putTextElementSlow(bson::BSONObjBuilder& b, const char* head, std::size_t headSize,
                               const std::string& value, WriteCursor c) {
    // Only a text the block has no room for is judged: what fits the block
    // grows nothing, and the document's own check ends the write.
    const std::size_t n = headSize + 4 + value.size() + 1;
    if (c.limit - c.at < static_cast<std::ptrdiff_t>(n)) checkElementFits(b, c.at, n, "a text", value.size());
    storeTextElement(claim(c, b.bb(), static_cast<int>(n)), head, headSize, value);
    return c;
}

void throwPastSizeLimit(const char* kind, std::size_t valueBytes, std::size_t documentBytes) {
    throw LimitError(std::string("writing: ") + kind + " of " + std::to_string(valueBytes) +
                     " bytes would make a document of at least " + std::to_string(documentBytes) +
                     " bytes, past the document size limit of " + std::to_string(mongo::BSONObjMaxInternalSize));
}

void throwElementError(const char* what, std::ptrdiff_t offset) {
    throw BsonFormatError("invalid BSON at byte " + std::to_string(offset) + " of a document: " + what);
}

namespace {

// Type byte, decimal name (at most 20 digits) and terminator of item i.
std::size_t longItemHead(char (&head)[24], mongo::BSONType type, std::size_t i) {
    head[0] = static_cast<char>(type);
    const std::string name = std::to_string(i);
    std::memcpy(head + 1, name.c_str(), name.size() + 1);
    return name.size() + 2;
}

}  // namespace

void ArrayWriter::putScalarSlow(mongo::BSONType type, std::size_t i, const char* bytes, std::size_t n) {
    char head[24];
    const std::size_t headSize = longItemHead(head, type, i);
    char* p = claimBytes(static_cast<int>(headSize + n));
    std::memcpy(p, head, headSize);
    if (n != 0) std::memcpy(p + headSize, bytes, n);  // a head alone has no value bytes
}

void ArrayWriter::putTextSlow(std::size_t i, const std::string& v) {
    if (isHugeText(v)) throwPastSizeLimit("a text", v.size(), v.size() + 12);
    char head[24];
    putTextAt(head, longItemHead(head, mongo::String, i), v);
}

char* ArrayWriter::growChecked(int n) {
    // The document so far (its length included), the n bytes, the array's
    // terminator and the document's (the last counted by fitsDocument): a
    // document that holds more cannot be within the limit. When its builder
    // does not say where the document starts, the array alone, as a
    // document of its own.
    const bool whole = m_owner != nullptr && m_owner->owned();
    const std::size_t written = whole ? static_cast<std::size_t>(m_buffer.len() - kHolderBytes) + 1
                                      : static_cast<std::size_t>(m_buffer.len() - m_start);
    const std::size_t array = static_cast<std::size_t>(m_buffer.len() - m_start + n) + 1;
    if (!fitsDocument(written, static_cast<std::size_t>(n))) {
        throwPastSizeLimit("an array", array, written + static_cast<std::size_t>(n) + 1);
    }
    return growTailSlow(m_buffer, n);
}

void putTextArray(mongo::BufBuilder& buffer, const std::vector<std::string>& items) {
    ArrayWriter array(buffer);
    for (const std::string& value : items) array.put(value);
    array.done();
}

void putTextArray(bson::BSONObjBuilder& owner, const std::vector<std::string>& items) {
    ArrayWriter array(owner);
    for (const std::string& value : items) array.put(value);
    array.done();
}

namespace {

// Walks the document at doc, which sits at level depth, for its nesting
// only (its bytes are the writers' or a trusted raw document's); what says
// what is refused.
void walkWrittenDepth(const char* doc, int depth, const std::string& what) {
    try {
        DocumentCheck(doc, TextCheck::Bytes).walk(doc, depth);
    } catch (const LimitError&) {
        throw LimitError("writing: " + what + " would nest the document more than " +
                         std::to_string(MAX_DOCUMENT_DEPTH) + " levels deep, which the readers refuse");
    }
}

}  // namespace

void noteRawDocument(bson::BSONObjBuilder& b, const char* data, int size) {
    const int records = t_nestingDepth;
    // Its own document begins at most kLevelsPerRecord levels below its
    // record's, which begins at most as far below the one that holds it
    // through a pointer, the outermost below the element a converter writes
    // (kLevelsPerElement); each level inside it takes at least 7 bytes.
    const int around = kLevelsPerRecord * (records + 1) + (t_elementWriter ? kLevelsPerElement : 0);
    if (around + (size - 5) / 7 <= MAX_DOCUMENT_DEPTH) return;
    // A record's write into a builder of its own walks its whole document
    // when it ends, and a converter's or a field parser's the element it
    // wrote: there the depth is exact.
    if (b.owned() || t_elementWriter) {
        walkNextDocument();
        return;
    }
    walkWrittenDepth(data, 1 + records, "a raw document of " + std::to_string(size) + " bytes");
}

ElementWrite::ElementWrite(mongo::BufBuilder& buffer, const char* writer, const char* field)
    : m_buffer(buffer), m_writer(writer), m_field(field), m_start(buffer.len()), m_outermost(t_elementWrites == 0) {
    ++t_elementWrites;
    if (m_outermost) t_elementWriter = true;
}

ElementWrite::~ElementWrite() {
    --t_elementWrites;
    if (m_outermost) {
        t_elementWriter = false;
        walkNoDocument();
    }
}

void ElementWrite::done() {
    if (!m_outermost || !walkAsked()) return;
    walkNoDocument();
    if (m_buffer.len() <= m_start) return;  // nothing written (a field at its default)
    // The element's value, after its type byte and name (the writers' bytes,
    // so the name is terminated), one level below the builder's document.
    const char* const element = m_buffer.buf() + m_start;
    if (*element != mongo::Object && *element != mongo::Array) return;
    const char* const value = element + 2 + std::strlen(element + 1);
    walkWrittenDepth(value, 1,
                     std::string(m_writer) + (m_field ? std::string(" of ") + m_field : std::string()) +
                         ": the element written");
}

FieldWrites::FieldWrites() { ++t_elementWrites; }
FieldWrites::~FieldWrites() { --t_elementWrites; }

DocumentCheck* currentDocumentCheck() { return t_check; }

// ---------------------------------------------------------------------------
namespace {

// Records entered kDeepNesting deep or more: refused past the limit, and
// otherwise the next top-level document written is walked for its depth
// (the raw documents inside so deep a chain are not looked at one by one).
[[noreturn]] __attribute__((noinline)) void throwTooDeepRecords(const char* what) {
    throw LimitError(std::string(what) + ": records nested more than " + std::to_string(MAX_NESTING_DEPTH) +
                     " deep");
}

}  // namespace

static_assert(kDeepNesting < MAX_NESTING_DEPTH, "deep chains are walked before they reach the limit");
static_assert(kLevelsPerRecord * MAX_NESTING_DEPTH <= MAX_DOCUMENT_DEPTH,
              "records and containers alone nest no deeper than the readers read");

NestingGuard::NestingGuard(const char* what) {
    if (__builtin_expect(t_nestingDepth + 1 >= kDeepNesting, 0)) {
        if (t_nestingDepth + 1 >= MAX_NESTING_DEPTH) throwTooDeepRecords(what);
        walkNextDocument();
    }
    ++t_nestingDepth;
}

NestingGuard::~NestingGuard() { --t_nestingDepth; }

// ---------------------------------------------------------------------------
FieldDes::FieldDes(int fieldId, EQY_DATA_TYPE type, const std::string& desc, double number, int flags, int pointeeId,
                   const std::string& brokers, const std::string& typeName, const std::map<int, bool>& intBool,
                   const HookMap& hooks, const std::string& name, const boost::shared_ptr<IFieldParse>& parser,
                   int offset, bool last)
    : m_nFieldId(fieldId),
      m_eType(type),
      m_strDesc(desc),
      m_dNumber(number),
      m_nFlags(flags),
      m_nPointeeId(pointeeId),
      m_strBrokers(brokers),
      m_strTypeName(typeName),
      m_mapIntBool(intBool),
      m_mapHooks(hooks),
      m_strName(name),
      m_parser(parser),
      m_nOffset(offset),
      m_bLast(last) {}

// ---------------------------------------------------------------------------
namespace {

// The name index's hash of a member name: its 8-byte words (the last one the
// name's last eight bytes, a name shorter than eight bytes read byte by
// byte), each mixed in by a multiplication, the high bits then folded into
// the low ones the table is indexed by.
inline std::size_t nameHash(const char* name, std::size_t length) {
    constexpr std::uint64_t MIX = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = (length + 1) * MIX;
    if (length < 8) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < length; ++i) {
            word |= std::uint64_t(static_cast<unsigned char>(name[i])) << (8 * i);
        }
        h = (h ^ word) * MIX;
    } else {
        std::uint64_t word;
        for (std::size_t at = 0; at + 8 < length; at += 8) {
            std::memcpy(&word, name + at, 8);
            h = (h ^ word) * MIX;
            h ^= h >> 32;
        }
        std::memcpy(&word, name + length - 8, 8);
        h = (h ^ word) * MIX;
    }
    h ^= h >> 32;
    h *= MIX;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// The slot of the name index (a power-of-two table of mask + 1 slots, each a
// position plus one, 0 when free) that holds name, or else the free slot
// where the probe from the name's hash ends.
inline std::size_t nameSlot(const int* slots, std::size_t mask, const char* const* names, const std::size_t* lengths,
                            std::string_view name) {
    for (std::size_t i = nameHash(name.data(), name.size()) & mask;; i = (i + 1) & mask) {
        const int slot = slots[i];
        if (slot == 0) return i;
        const int position = slot - 1;
        if (lengths[position] == name.size() && std::memcmp(names[position], name.data(), name.size()) == 0) return i;
    }
}

}  // namespace

// The views of a field map's values, built apart from the descriptor so that
// the descriptor takes them only once nothing can fail any more. Field ids
// ascend in declaration order, so the map's order is the declaration order (a
// derived record keeps its parent's ids and order).
struct StructDes::Index {
    std::vector<IFieldParse*> parsers;
    std::unique_ptr<unsigned char[]> block;
    const FieldDes** fields = nullptr;
    std::size_t count = 0;
    const char** names = nullptr;
    std::size_t* lengths = nullptr;
    int* slots = nullptr;
    std::size_t mask = 0;
    int secrets = 0;

    // No views: what a descriptor without fields has.
    Index() = default;
    explicit Index(const std::map<int, FieldDes>& map) : count(map.size()) {
        if (count == 0) return;
        parsers.reserve(count);
        std::size_t slotCount = 4;
        while (slotCount < 2 * count) slotCount *= 2;
        mask = slotCount - 1;
        // The fields, the names, their lengths, then the slots: each part is
        // aligned for its type, as the block (new[]'s alignment) is.
        const std::size_t pointers = count * sizeof(const FieldDes*);
        const std::size_t texts = pointers + count * sizeof(const char*);
        const std::size_t sizes = texts + count * sizeof(std::size_t);
        block.reset(new unsigned char[sizes + slotCount * sizeof(int)]);
        fields = reinterpret_cast<const FieldDes**>(block.get());
        names = reinterpret_cast<const char**>(block.get() + pointers);
        lengths = reinterpret_cast<std::size_t*>(block.get() + texts);
        slots = reinterpret_cast<int*>(block.get() + sizes);
        std::memset(slots, 0, slotCount * sizeof(int));
        int position = 0;
        for (const auto& entry : map) {
            const FieldDes& field = entry.second;
            fields[position] = &field;
            parsers.push_back(field.m_parser.get());
            names[position] = field.m_strName.c_str();
            lengths[position] = field.m_strName.size();
            if (field.m_bSecret) ++secrets;
            index(position);
            ++position;
        }
    }

    // Enters the name at position unless an earlier field has the same
    // name: the first field of a name keeps it.
    void index(int position) {
        int& slot = slots[nameSlot(slots, mask, names, lengths, std::string_view(names[position], lengths[position]))];
        if (slot == 0) slot = position + 1;
    }
};

__attribute__((noinline)) int StructDes::positionOfName(std::string_view name) const {
    if (m_nFieldCount == 0) return -1;
    return m_nameSlots[nameSlot(m_nameSlots, m_slotMask, m_names, m_nameLengths, name)] - 1;
}

StructDes::StructDes(int structId, int parentId, const std::string& name, std::map<int, FieldDes> fields)
    : m_nStructId(structId), m_nParentId(parentId), m_strName(name), m_mapFields(std::move(fields)) {
    rebuildIndex();
}

StructDes::StructDes(const StructDes& other)
    : m_nStructId(other.m_nStructId),
      m_nParentId(other.m_nParentId),
      m_strName(other.m_strName),
      m_mapFields(other.m_mapFields),
      m_codec(other.m_codec) {
    rebuildIndex();
}

// Moving the map keeps its nodes where they are, so the field order, the
// name index and the packed parsers and names (which point into them) move
// with it.
StructDes::StructDes(StructDes&& other) noexcept
    : m_nStructId(other.m_nStructId),
      m_nParentId(other.m_nParentId),
      m_strName(std::move(other.m_strName)),
      m_mapFields(std::move(other.m_mapFields)),
      m_codec(other.m_codec) {
    Index taken;
    other.takeIndex(taken);
    takeIndex(taken);
}

StructDes& StructDes::operator=(StructDes&& other) noexcept {
    if (this != &other) {
        m_nStructId = other.m_nStructId;
        m_nParentId = other.m_nParentId;
        m_strName = std::move(other.m_strName);
        m_mapFields = std::move(other.m_mapFields);
        m_codec = other.m_codec;
        Index taken;
        other.takeIndex(taken);
        takeIndex(taken);
    }
    return *this;
}

StructDes& StructDes::operator=(const StructDes& other) {
    if (this != &other) *this = StructDes(other);
    return *this;
}

void StructDes::rebuild(int structId, int parentId, const char* name, std::map<int, FieldDes>&& fields,
                        const RecordCodec& codec) {
    // The views point into the map's nodes, which stay where they are when
    // the map moves in; the name's assignment leaves it as it was if it fails.
    Index index(fields);
    m_strName.assign(name);
    m_nStructId = structId;
    m_nParentId = parentId;
    m_mapFields = std::move(fields);
    takeIndex(index);
    m_codec = codec;
}

void StructDes::rebuildIndex() {
    Index index(m_mapFields);
    takeIndex(index);
}

// Swaps the views with index's: index is left with what this descriptor had.
void StructDes::takeIndex(Index& index) noexcept {
    m_vParsers.swap(index.parsers);
    m_block.swap(index.block);
    std::swap(m_names, index.names);
    std::swap(m_nameLengths, index.lengths);
    std::swap(m_nameSlots, index.slots);
    std::swap(m_slotMask, index.mask);
    std::swap(m_vFields.m_fields, index.fields);
    std::swap(m_vFields.m_count, index.count);
    std::swap(m_nSecretCount, index.secrets);
    m_nFieldCount = static_cast<int>(m_vFields.m_count);
}

// ---------------------------------------------------------------------------
IData::~IData() = default;

namespace {

[[noreturn]] __attribute__((noinline)) void throwTooLarge(const char* what, std::size_t size) {
    throw LimitError(std::string(what) + ": the record's document of " + std::to_string(size) +
                     " bytes would exceed the document size limit of " +
                     std::to_string(mongo::BSONObjMaxInternalSize));
}

// A document larger than the checked entry accepts could be written but never
// read back, so a write that makes one fails instead. Only a builder that owns
// its buffer knows where its document starts (after the buffer's holder); the
// terminator is still to come. A nested record's builder shares its parent's
// buffer, and the top-level document that holds it is checked when its own
// write ends: one comparison per top-level write.
//
// The same test walks the document for its depth when something written
// asked for it (t_walkAbove): a raw document may nest deep enough by itself
// to take the document past the depth the readers read.
__attribute__((noinline)) void checkWrittenDocument(bson::BSONObjBuilder& builder, const char* what,
                                                    std::size_t size) {
    // A record written inside another write (a field parser written
    // elsewhere that writes one into a builder of its own) leaves what was
    // asked to that write.
    if (t_elementWrites == 0) walkNoDocument();
    if (size > static_cast<std::size_t>(mongo::BSONObjMaxInternalSize)) throwTooLarge(what, size);
    // The length and the terminator (in the byte the builder reserved for
    // it) as the builder will write them, so that the bytes are a document.
    char* const doc = builder.bb().buf() + kHolderBytes;
    doc[size - 1] = 0;
    mongo::DataView(doc).writeLE<int>(static_cast<int>(size));
    walkWrittenDepth(doc, 0, std::string(what) + ": the record's document");
}

inline void checkDocumentSize(bson::BSONObjBuilder& builder, const char* what) {
    if (!builder.owned()) return;
    const std::size_t size = static_cast<std::size_t>(builder.bb().len() - kHolderBytes) + 1;
    if (__builtin_expect(size > t_walkAbove, 0)) checkWrittenDocument(builder, what, size);
}

// The fields of a class without generated writers, by its parsers (the
// writers they call leave the document to the record's write, FieldWrites).
__attribute__((noinline)) void writeNamedByParsers(const IData& record, const StructDes& desc,
                                                   bson::BSONObjBuilder& builder) {
    FieldWrites fields;
    for (IFieldParse* parser : desc.parsers()) parser->appendNamed(builder, &record);
}
__attribute__((noinline)) void writeCompactByParsers(const IData& record, const StructDes& desc,
                                                     bson::BSONObjBuilder& builder, bool all) {
    FieldWrites fields;
    for (IFieldParse* parser : desc.parsers()) parser->appendCompact(builder, &record, all);
}

void writeNamedFields(const IData& record, const StructDes& desc, bson::BSONObjBuilder& builder) {
    if (desc.codec().writeNamed) {
        desc.codec().writeNamed(record, builder);
        return;
    }
    writeNamedByParsers(record, desc, builder);
}

inline void writeCompactFields(const IData& record, const StructDes& desc, bson::BSONObjBuilder& builder, bool all) {
    if (desc.codec().writeCompact) {
        desc.codec().writeCompact(record, builder, all);
        return;
    }
    writeCompactByParsers(record, desc, builder, all);
}

// Whether the builder owns its buffer and holds nothing yet (a document of
// the caller's begun in it is not the class's to size).
bool freshBuilder(bson::BSONObjBuilder& builder) { return builder.owned() && builder.bb().len() <= kHolderBytes + 4; }

// The block a document of bytes needs: the driver grows its buffer in
// powers of two.
int blockOf(int bytes) { return bytes <= 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(bytes + kHolderBytes)); }

// What a hint keeps of a document of bytes: only a document that outgrew a
// builder's first block is worth a reservation, and one past the blocks
// that move grows by realloc anyway.
int hintOf(int bytes) { return bytes + kHolderBytes > kFirstBlockBytes && bytes <= kLargestMovedBytes ? bytes : 0; }

// Before a write into a fresh builder: the buffer at the class's hinted
// size for the encoding, or at least, for member names, the class's
// estimate (RecordCodec::namedBytes), in one growth. After it: the hint
// follows the document written; it is stored only when the block the
// document needs changes, so a steady stream of one class's records costs
// a test here and writes nothing.
class DocumentHint {
public:
    DocumentHint(const StructDes& desc, bson::BSONObjBuilder& builder, bool compact)
        : m_desc(desc), m_builder(builder), m_compact(compact),
          m_hint(freshBuilder(builder) ? desc.documentHint(compact) : -1) {
        const int bytes = compact ? m_hint : std::max(m_hint, desc.codec().namedBytes);
        if (m_hint >= 0 && bytes > 0) reserveDocument(builder, bytes);
    }
    // The document's length once its terminator is written.
    void written() {
        if (m_hint < 0) return;
        const int bytes = m_builder.bb().len() - kHolderBytes + 1;
        if (bytes == m_hint) return;  // the size of the latest: one test for a steady stream
        const int kept = hintOf(bytes);
        if (blockOf(kept) != blockOf(m_hint)) m_desc.noteDocument(m_compact, kept);
    }

private:
    const StructDes& m_desc;
    bson::BSONObjBuilder& m_builder;
    const bool m_compact;
    const int m_hint;  // -1: not a fresh builder
};

// Inlined into the entry points, what naming the one called: the hint's
// state stays in registers. A write that ends in an exception leaves
// nothing asked of the next (writeRefused).
__attribute__((always_inline)) inline void writeNamedDocument(const IData& record, const StructDes& desc,
                                                             bson::BSONObjBuilder& builder, const char* what) {
    try {
        DocumentHint hint(desc, builder, false);
        putElement(builder, "\x10_t", desc.m_nStructId);  // the type element, an Int32
        writeNamedFields(record, desc, builder);
        checkDocumentSize(builder, what);
        hint.written();
    } catch (...) {
        writeRefused();
        throw;
    }
}

__attribute__((always_inline)) inline void writeCompactDocument(const IData& record, bson::BSONObjBuilder& builder,
                                                               bool all, const char* what) {
    const StructDes& desc = registeredDesc(record, what);
    try {
        DocumentHint hint(desc, builder, true);
        putElement(builder, "\x10_t", desc.m_nStructId);  // the type element, an Int32
        writeCompactFields(record, desc, builder, all);
        checkDocumentSize(builder, what);
        hint.written();
    } catch (...) {
        writeRefused();
        throw;
    }
}

}  // namespace

void IData::appendElementsWithNoTypeIdWithBson(bson::BSONObjBuilder& builder) const {
    const StructDes& desc = registeredDesc(*this, "appendElementsWithNoTypeIdWithBson");
    try {
        // No hint: this document is not the class's member-name document.
        if (freshBuilder(builder) && desc.codec().namedBytes > 0) reserveDocument(builder, desc.codec().namedBytes);
        writeNamedFields(*this, desc, builder);
        checkDocumentSize(builder, "appendElementsWithNoTypeIdWithBson");
    } catch (...) {
        writeRefused();
        throw;
    }
}

bson::BSONObj IData::toBsonWithBson() const {
    const StructDes& desc = registeredDesc(*this, "toBsonWithBson");
    const int initial = desc.codec().documentBytes;
    bson::BSONObjBuilder builder(initial > 0 ? initial : kFirstBlockBytes);
    writeNamedDocument(*this, desc, builder, "toBsonWithBson");
    return builder.obj();
}

int IData::getOffset(int fieldId) const {
    const FieldDes* field = getStructDes().findField(fieldId);
    return field ? field->m_nOffset : -1;
}

bool IData::isEqual(const IData* other) const {
    if (other == this) {
        // Still compared field by field: a NaN double is unequal to itself.
    } else if (other == nullptr || typeid(*other) != typeid(*this)) {
        return false;
    }
    const StructDes& desc = getStructDes();
    if (desc.codec().equal) return desc.codec().equal(*this, *other);
    for (IFieldParse* parser : desc.parsers()) {
        if (!parser->isEqual(this, other)) return false;
    }
    return true;
}

void IData::assign(const IData* source) {
    if (source == nullptr) throw ArgumentError("IData::assign: null source record");
    if (typeid(*source) != typeid(*this)) {
        throw TypeError(std::string("IData::assign: cannot assign a ") + source->getStructDes().m_strName + " to a " +
                        getStructDes().m_strName);
    }
    if (source == this) return;
    for (IFieldParse* parser : getStructDes().parsers()) parser->assign(this, source);
}

void StructDes::noteDocument(bool compact, int bytes) const {
    __atomic_store_n(&m_hints[compact], bytes, __ATOMIC_RELAXED);
}

void IData::appendElements(bson::BSONObjBuilder& builder) const {
    writeNamedDocument(*this, registeredDesc(*this, "appendElements"), builder, "appendElements");
}

void IData::appendElements_v2(bson::BSONObjBuilder& builder, bool all) const {
    writeCompactDocument(*this, builder, all, "appendElements_v2");
}

void writeCompactRecord(const IData& record, bson::BSONObjBuilder& builder, bool all, const char* what) {
    writeCompactDocument(record, builder, all, what);
}

void writeNestedFields(const IData& record, bson::BSONObjBuilder& builder, bool compact) {
    if (compact) {
        const StructDes& desc = registeredDesc(record, "appendElements_v2");
        putElement(builder, "\x10_t", desc.m_nStructId);
        writeCompactFields(record, desc, builder, false);
    } else {
        const StructDes& desc = registeredDesc(record, "appendElements");
        putElement(builder, "\x10_t", desc.m_nStructId);
        writeNamedFields(record, desc, builder);
    }
}

void IData::bsonValueFromObj(bson::BSONObj obj) { bsonValueFromDocument(obj); }

namespace {

// Bytes from outside that this reader is the first to walk: read checking,
// with the check's text mode fixed for the walk. One copy per text mode, so
// that the strict copy's text checks take no registers from the loop of the
// other.
template <bool Strict>
__attribute__((noinline)) void readChecked(IData& record, const char* doc, DocumentCheck& check) {
    CheckedLevel level(check);
    ElementWalker walker(doc, &check);
    walker.skipTypeElement();
    readFields<true, Strict>(record, walker, &check);
}

__attribute__((noinline)) void readTrusted(IData& record, const bson::BSONObj& obj) {
    ElementWalker walker(obj);
    walker.skipTypeElement();
    readFields<false, false>(record, walker, nullptr);
}

}  // namespace

// Only picks the read, so that either one is entered straight from here
// (one frame per record, checked or not).
void IData::bsonValueFromDocument(const bson::BSONObj& obj) {
    DocumentCheck* check = t_check;
    if (__builtin_expect(check != nullptr, 0) && check->claim(obj.objdata())) {
        if (check->strict()) {
            readChecked<true>(*this, obj.objdata(), *check);
        } else {
            readChecked<false>(*this, obj.objdata(), *check);
        }
        return;
    }
    readTrusted(*this, obj);
}

void IData::bsonValueFromObj_v1(bson::BSONObjIterator& it) { readElements(it); }

void IData::bsonValueFromObj_v2(bson::BSONObjIterator& it) { readElements(it); }

void IData::readElements(bson::BSONObjIterator& it) {
    IteratorSource source{it};
    readFields<false, false>(*this, source, nullptr);
}

const std::map<int, FieldDes>& IData::getFieldDes() const { return getStructDes().m_mapFields; }

namespace {

// A stream for a text that is returned whole or not at all: a stream swallows
// a failure to grow its buffer (std::bad_alloc) and keeps what it holds, so
// its failures are made to throw (the allocation's own exception), never to
// end in a shorter text.
void prepareTextStream(std::ostringstream& stream) {
    stream.imbue(std::locale::classic());
    stream.exceptions(std::ios::badbit | std::ios::failbit);
}

// The text of a key: refuses (LimitError) a write that would make it longer
// than any document's text can be, before it copies the bytes, so a huge
// key text costs a test, not a copy of it.
class KeyText : public std::stringbuf {
public:
    explicit KeyText(const IData& record) : m_record(record) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        refuseBeyond(n);
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) refuseBeyond(1);
        return std::stringbuf::overflow(c);
    }

private:
    void refuseBeyond(std::streamsize n) {
        const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
        if (n > 0 && static_cast<std::size_t>(n) > kLargestText - held) {
            throw LimitError("getKey: the key of a " + m_record.getStructDes().m_strName + " would be longer than " +
                             std::to_string(kLargestText) + " bytes, more than any document's text holds");
        }
    }
    const IData& m_record;
};

}  // namespace

std::string IData::getKey() const {
    KeyText text(*this);
    std::ostringstream stream;
    prepareTextStream(stream);
    // The stream writes into text (toStream takes an ostringstream).
    static_cast<std::ostream&>(stream).rdbuf(&text);
    toStream(stream);
    return text.str();
}

std::string IData::toString() const {
    const StructDes& desc = getStructDes();
    std::ostringstream out;
    prepareTextStream(out);
    out << (desc.m_strName.empty() ? std::string(typeid(*this).name()) : desc.m_strName) << '{';
    bool first = true;
    for (const FieldDes& field : desc.m_vFields) {
        if (!first) out << ", ";
        first = false;
        out << field.m_strName << '=';
        if (field.m_bSecret) {
            out << "***";
        } else if (field.m_render) {
            field.m_render->render(out, this);
        } else {
            out << '?';
        }
    }
    out << '}';
    return out.str();
}

const FieldDes& IData::accessField(int fieldId, EQY_DATA_TYPE a, EQY_DATA_TYPE b, const char* what) const {
    const StructDes& desc = getStructDes();
    const FieldDes* field = desc.findField(fieldId);
    if (field == nullptr) {
        throw FieldAccessError(std::string(what) + ": " + desc.m_strName + " has no field " + std::to_string(fieldId));
    }
    if (field->m_eType != a && field->m_eType != b) {
        throw FieldAccessError(std::string(what) + ": field " + std::to_string(fieldId) + " (" + field->m_strName +
                               ") of " + desc.m_strName + " is a " + field->m_strTypeName);
    }
    return *field;
}

template <class T>
static T memberValue(const char* address) {
    return *reinterpret_cast<const T*>(address);
}

bool IData::getBool(int fieldId) const {
    return memberValue<bool>(memberAddress(accessField(fieldId, DT_BOOL, DT_BOOL, "getBool")));
}
int IData::getInt(int fieldId) const {
    return memberValue<int>(memberAddress(accessField(fieldId, DT_INT, DT_ENUM, "getInt")));
}
long long IData::getInt64(int fieldId) const {
    return memberValue<long long>(memberAddress(accessField(fieldId, DT_INT64, DT_INT64, "getInt64")));
}
double IData::getDouble(int fieldId) const {
    return memberValue<double>(memberAddress(accessField(fieldId, DT_DOUBLE, DT_DOUBLE, "getDouble")));
}
std::string IData::getString(int fieldId) const {
    return memberValue<std::string>(memberAddress(accessField(fieldId, DT_STRING, DT_STRING, "getString")));
}
std::vector<bool> IData::getVBool(int fieldId) const {
    return memberValue<std::vector<bool>>(
        memberAddress(accessField(fieldId, DT_VECTOR_BOOL, DT_VECTOR_BOOL, "getVBool")));
}
std::vector<int> IData::getVInt(int fieldId) const {
    return memberValue<std::vector<int>>(memberAddress(accessField(fieldId, DT_VECTOR_INT, DT_VECTOR_INT, "getVInt")));
}
std::vector<double> IData::getVDouble(int fieldId) const {
    return memberValue<std::vector<double>>(
        memberAddress(accessField(fieldId, DT_VECTOR_DOUBLE, DT_VECTOR_DOUBLE, "getVDouble")));
}
std::vector<std::string> IData::getVString(int fieldId) const {
    return memberValue<std::vector<std::string>>(
        memberAddress(accessField(fieldId, DT_VECTOR_STRING, DT_VECTOR_STRING, "getVString")));
}

// ---------------------------------------------------------------------------
// Room for a module of a few hundred records from the start: the main
// module's first registration then never rehashes the maps.
TypeManager::TypeManager() {
    m_types.reserve(512);
    m_byName.reserve(512);
}

TypeManager* TypeManager::instance() {
    static TypeManager manager;
    return &manager;
}

void TypeManager::registerType(const StructDes& desc, const boost::shared_ptr<IDataCreator>& creator) {
    if (!creator) throw ArgumentError("TypeManager::registerType: null creator for " + desc.m_strName);
    if (desc.m_nStructId < 0) throw ArgumentError("TypeManager::registerType: descriptor without struct id");
    Entry& entry = m_types[desc.m_nStructId];
    entry.desc = &desc;
    entry.creator = creator;
    entry.ours = creator->checksWhileReading();
    indexEntry(desc.m_nStructId, &entry);
    m_byName[desc.m_strName] = desc.m_nStructId;
}

namespace {

// The first slot of a struct id in a table of 2^(32 - shift) slots
// (Fibonacci hashing: the top bits of the id times 2^32 / phi).
inline std::size_t firstSlot(int structId, int shift) {
    return (static_cast<std::uint32_t>(structId) * 0x9E3779B1u) >> shift;
}

}  // namespace

inline const TypeManager::Entry* TypeManager::findEntry(int structId) const {
    if (m_slots.empty()) return nullptr;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = firstSlot(structId, m_slotShift);; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.entry == nullptr) return nullptr;
        if (slot.id == structId) return slot.entry;
    }
}

void TypeManager::indexEntry(int structId, const Entry* entry) {
    if (2 * m_types.size() > m_slots.size()) {
        // Grown to keep it at most half full: every entry placed again.
        std::size_t size = m_slots.empty() ? 16 : 2 * m_slots.size();
        while (2 * m_types.size() > size) size *= 2;
        m_slots.assign(size, Slot{0, nullptr});
        m_slotShift = 32 - __builtin_ctzll(size);
        for (const auto& type : m_types) {
            std::size_t i = firstSlot(type.first, m_slotShift);
            while (m_slots[i].entry != nullptr) i = (i + 1) & (size - 1);
            m_slots[i] = Slot{type.first, &type.second};
        }
        return;
    }
    std::size_t i = firstSlot(structId, m_slotShift);
    while (m_slots[i].entry != nullptr && m_slots[i].id != structId) i = (i + 1) & (m_slots.size() - 1);
    m_slots[i] = Slot{structId, entry};
}

void TypeManager::registerEnum(const std::string& enumName, int value, const std::string& text) {
    m_enums[enumName][value] = text;
}

IDataPtr TypeManager::parse(bson::BSONObj obj) { return parseDocument(obj); }

namespace {

// The struct id of the first type element anywhere in the document (an
// Int32 or an Int64 named "_t"), walked element by element.
__attribute__((noinline)) long long searchTypeId(const bson::BSONObj& obj) {
    ElementWalker walker(obj);
    bson::BSONElement type;
    std::size_t length;
    bool found = false;
    while (walker.next(type, length)) {
        if (isTypeElementName(type.fieldName(), length)) {
            found = true;
            break;
        }
    }
    if (!found) throw TypeError("TypeManager::parse: document has no type element \"_t\"");
    switch (type.type()) {
    case mongo::NumberInt:
        return type._numberInt();
    case mongo::NumberLong:
        return type._numberLong();
    default:
        throw TypeError("TypeManager::parse: type element \"_t\" is not an integer");
    }
}

// The struct id of a record document: its type element as the writers write
// it (an Int32 named "_t" first, read in place), else searchTypeId's.
inline long long typeIdOf(const bson::BSONObj& obj) {
    const char* data = obj.objdata();
    if (obj.objsize() >= 13 && std::memcmp(data + 4, "\x10_t", 4) == 0) {
        std::int32_t id;
        std::memcpy(&id, data + 8, sizeof id);
        return id;
    }
    return searchTypeId(obj);
}

}  // namespace

IDataPtr TypeManager::parseDocument(const bson::BSONObj& obj) {
    if (obj.isEmpty()) return IDataPtr();
    const long long id = typeIdOf(obj);
    const Entry* entry = (id >= INT32_MIN && id <= INT32_MAX) ? findEntry(static_cast<int>(id)) : nullptr;
    if (entry == nullptr) throw TypeError("TypeManager::parse: unknown struct id " + std::to_string(id));
    if (!entry->ours) {
        // A creator from elsewhere may hand the document to the driver:
        // bytes under a check are checked in full first.
        settleBeforeTrusting(obj.objdata());
        return entry->creator->createFromDocument(obj);
    }
    // Ours copy what they keep, so they read a view of the bytes (no
    // reference count).
    return entry->creator->createFromDocument(bson::BSONObj(obj.objdata()));
}

void checkDocumentBounds(const char* data, std::size_t length);  // checked.cpp

IDataPtr TypeManager::parse(const char* data, std::size_t length, TextCheck text) {
    checkDocumentBounds(data, length);
    DocumentCheck check(data, text);
    // The top-level document is on offer to the record's reader, which
    // checks each element as it reads it; what no reader walks is checked
    // when its element has been read, and the document itself here if no
    // reader walked it (the empty document, a creator from elsewhere).
    try {
        ActiveCheck active(&check);
        IDataPtr record;
        // The record copies what it keeps, so the bytes are read in place.
        readOffered(&check, data, [&] { record = parseDocument(bson::BSONObj(data)); });
        return record;
    } catch (...) {
        // Refused on the way: the bytes' own verdict comes first, as a
        // separate check would give it (BsonFormatError or LimitError for
        // malformed bytes); for well-formed bytes, the reader's.
        checkDocument(data, length, text);
        throw;
    }
}

IDataPtr TypeManager::create(int structId) {
    const Entry* entry = findEntry(structId);
    if (entry == nullptr) throw TypeError("TypeManager::create: unknown struct id " + std::to_string(structId));
    return entry->creator->create();
}

const StructDes* TypeManager::findType(int structId) const {
    const Entry* entry = findEntry(structId);
    return entry == nullptr ? nullptr : entry->desc;
}

const StructDes* TypeManager::findType(const std::string& className) const {
    auto found = m_byName.find(className);
    return found == m_byName.end() ? nullptr : findType(found->second);
}

std::vector<int> TypeManager::structIds() const {
    std::vector<int> ids;
    ids.reserve(m_types.size());
    for (const auto& entry : m_types) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

const std::map<int, std::string>* TypeManager::findEnum(const std::string& enumName) const {
    auto found = m_enums.find(enumName);
    return found == m_enums.end() ? nullptr : &found->second;
}

}  // namespace qbservice
