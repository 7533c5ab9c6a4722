// The record runtime: the record base IData, the descriptors StructDes and
// FieldDes, the per-field parser interface, the per-type creator interface and
// the process-wide registry TypeManager.
//
// A record class (generated from its group's schema) derives IData, holds its
// fields as public members and describes them in a StructDes: one FieldDes per
// field, each owning the field's parser. Everything the runtime does to a whole
// record (encode, decode, compare, assign, field access by id) walks that
// descriptor and calls the parsers.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bson.h"
#include "elements.h"

// The library is built with hidden symbols: what these headers declare is its
// interface and is exported; the machinery instantiated from its templates
// (TESSERA_LOCAL) stays inside each binary that instantiates it.
#define TESSERA_LOCAL __attribute__((visibility("hidden")))
#pragma GCC visibility push(default)

namespace qbservice {

class IData;
class StructDes;
typedef boost::shared_ptr<IData> IDataPtr;

// Field type codes as the descriptors carry them.
enum EQY_DATA_TYPE : int {
    DT_UNKNOWN = 0,
    DT_BOOL = 1,
    DT_INT = 2,
    DT_INT64 = 3,
    DT_DOUBLE = 4,
    DT_STRING = 5,
    DT_ENUM = 6,
    DT_OBJECT = 7,  // record pointer, record by value, map, raw BSON document
    DT_VECTOR_BOOL = 8,
    DT_VECTOR_INT = 9,
    DT_VECTOR_DOUBLE = 11,
    DT_VECTOR_STRING = 12,
    DT_VECTOR_OBJECT = 14,
};

// TextCheck (how the checked entry point judges text bytes) is declared in
// elements.h, next to the walk that checks them.

// ---------------------------------------------------------------------------
// Errors raised by the runtime. The BSON driver's own assertions
// (bson::assertion) pass through unchanged; everything the runtime itself
// detects is one of these.
class IDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Bytes that are not a well-formed BSON document.
class BsonFormatError : public IDataError {
public:
    using IDataError::IDataError;
};
// A document that is well formed but exceeds a limit that keeps a hostile
// input's cost proportional to its size (nesting depth, container positions),
// or a record whose document would be larger than the checked entry accepts.
class LimitError : public IDataError {
public:
    using IDataError::IDataError;
};
// An unknown struct id, a bad type element, or a record of an unregistered class.
class TypeError : public IDataError {
public:
    using IDataError::IDataError;
};
// Field access by id with an unknown id or a kind that does not match.
class FieldAccessError : public IDataError {
public:
    using IDataError::IDataError;
};
// A null or unusable argument to the runtime's interface (a null source
// record, a creator or descriptor that cannot be registered).
class ArgumentError : public IDataError {
public:
    using IDataError::IDataError;
};

// ---------------------------------------------------------------------------
// Per-field parser: reads, writes, compares and copies one member of records of
// one class. Held through boost::shared_ptr created from the concrete parser,
// so it is destroyed as its own class although the interface has no virtual
// destructor.
class IFieldParse {
public:
    virtual void readFromElement(IData* record, const bson::BSONElement& element) = 0;
    virtual void appendNamed(bson::BSONObjBuilder& builder, const IData* record) = 0;
    virtual void appendCompact(bson::BSONObjBuilder& builder, const IData* record, const bool& all) = 0;
    virtual bool isEqual(const IData* a, const IData* b) = 0;
    virtual void assign(IData* destination, const IData* source) = 0;

protected:
    ~IFieldParse() = default;
};

// Our parsers also render their member as text for IData::toString. Kept apart
// from IFieldParse so that interface stays exactly the five operations.
class IFieldRender {
public:
    virtual void render(std::ostream& out, const IData* record) const = 0;

protected:
    ~IFieldRender() = default;
};

typedef std::map<std::string, std::vector<std::vector<int>>> HookMap;

// One field's descriptor: the fourteen registered values, plus whether the
// value is a credential (masked in every text the library prints).
class FieldDes {
public:
    FieldDes() = default;
    FieldDes(int fieldId, EQY_DATA_TYPE type, const std::string& desc, double number, int flags, int pointeeId,
             const std::string& brokers, const std::string& typeName, const std::map<int, bool>& intBool,
             const HookMap& hooks, const std::string& name, const boost::shared_ptr<IFieldParse>& parser, int offset,
             bool last);

    FieldDes& markSecret(bool secret = true) {
        m_bSecret = secret;
        return *this;
    }

    int m_nFieldId = -1;
    EQY_DATA_TYPE m_eType = DT_UNKNOWN;
    std::string m_strDesc;
    double m_dNumber = 1.0;
    int m_nFlags = 0;
    int m_nPointeeId = -1;
    std::string m_strBrokers;
    std::string m_strTypeName;
    std::map<int, bool> m_mapIntBool;
    HookMap m_mapHooks;
    std::string m_strName;
    boost::shared_ptr<IFieldParse> m_parser;
    int m_nOffset = -1;
    bool m_bLast = false;
    bool m_bSecret = false;
    // The parser's text rendering (the same object as m_parser), set by the
    // registration builder that knows the parser's class; null otherwise.
    const IFieldRender* m_render = nullptr;
};

// A record class's generated writers and reader: the fields in declaration
// order as straight-line code, defaults as constants. Records whose class
// has none (null pointers) go through the per-field parsers.
struct RecordCodec {
    // Every field under its member name.
    void (*writeNamed)(const IData& record, bson::BSONObjBuilder& builder) = nullptr;
    // Fields off their defaults (every field when all) under their ordinals.
    void (*writeCompact)(const IData& record, bson::BSONObjBuilder& builder, bool all) = nullptr;
    // One non-EOO element into the field at position.
    void (*readField)(IData& record, int position, const bson::BSONElement& element) = nullptr;
    // Every field equal by its kind's rule (records of the same class).
    bool (*equal)(const IData& a, const IData& b) = nullptr;
    // The bytes a builder made for one member-name document of the class
    // starts with (toBsonWithBson): the class's filled size, so that the
    // write does not reallocate; 0 leaves the driver's initial size.
    int documentBytes = 0;
    // The bytes appendElements reserves in a fresh builder before it writes
    // a document of the class, unless the class's latest member-name
    // document took more (StructDes::documentHint): twice its heads and
    // fixed-size values for a class whose documents are large, 0 otherwise.
    int namedBytes = 0;
};

// The fields of a descriptor in declaration order: a view of the
// descriptors its field map owns (no copies), indexed and iterated as
// FieldDes values; valid as long as the descriptor it came from.
class FieldOrder {
public:
    class const_iterator {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef FieldDes value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const FieldDes* pointer;
        typedef const FieldDes& reference;
        explicit const_iterator(const FieldDes* const* at) : m_at(at) {}
        const FieldDes& operator*() const { return **m_at; }
        const FieldDes* operator->() const { return *m_at; }
        const_iterator& operator++() {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++m_at;
            return before;
        }
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const const_iterator& other) const { return m_at != other.m_at; }

    private:
        const FieldDes* const* m_at;
    };

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const FieldDes& operator[](std::size_t i) const { return *m_fields[i]; }
    const FieldDes& front() const { return *m_fields[0]; }
    const FieldDes& back() const { return *m_fields[m_count - 1]; }
    const_iterator begin() const { return const_iterator(m_fields); }
    const_iterator end() const { return const_iterator(m_fields + m_count); }

private:
    friend class StructDes;
    // In the block of the descriptor that owns the fields.
    const FieldDes** m_fields = nullptr;
    std::size_t m_count = 0;
};

// A type descriptor: struct id, parent struct id, class name and the fields.
// Besides the map by field id it keeps the fields in declaration order (the
// position is the compact element name) and a hash index from member name to
// position, both built once when the descriptor is constructed or copied.
class StructDes {
public:
    StructDes() = default;
    StructDes(int structId, int parentId, const std::string& name, std::map<int, FieldDes> fields);
    StructDes(const StructDes& other);
    StructDes(StructDes&& other) noexcept;
    StructDes& operator=(const StructDes& other);
    StructDes& operator=(StructDes&& other) noexcept;

    // Makes this descriptor the one the constructor would build from these
    // values and codec, in place: what a registration does to a class's
    // descriptor. Either it succeeds or the descriptor is left as it was.
    void rebuild(int structId, int parentId, const char* name, std::map<int, FieldDes>&& fields,
                 const RecordCodec& codec);

    // Position of the field of that member name, or -1. Out of line: the
    // readers ask it only when a document's names are not in declaration
    // order, and their loops stay small without it.
    int positionOfName(std::string_view name) const;
    // Descriptor of a field id, or null.
    const FieldDes* findField(int fieldId) const {
        auto it = m_mapFields.find(fieldId);
        return it == m_mapFields.end() ? nullptr : &it->second;
    }
    bool registered() const { return m_nStructId >= 0; }

    // The parsers in field order (the field-by-field fallback of the codec).
    const std::vector<IFieldParse*>& parsers() const { return m_vParsers; }
    // Member names in field order, as C strings.
    const char* const* names() const { return m_names; }
    // Their lengths, in the same order.
    const std::size_t* nameLengths() const { return m_nameLengths; }
    // How many fields are credentials.
    int secretCount() const { return m_nSecretCount; }
    // The class's generated writers, reader and equality (empty for a
    // descriptor built by hand).
    const RecordCodec& codec() const { return m_codec; }
    void setCodec(const RecordCodec& codec) { m_codec = codec; }
    // The bytes of the latest document of the class in one encoding
    // (compact: appendElements_v2, otherwise appendElements and
    // toBsonWithBson) written into a builder of its own, when it outgrew the
    // builder's first block and fits the blocks that move on growth
    // (kLargestMovedBytes), 0 otherwise: the next such write reserves it at
    // once instead of doubling the buffer into it. A hint only: read and
    // written without ordering, so writers on several threads never wait
    // for one another.
    int documentHint(bool compact) const { return __atomic_load_n(&m_hints[compact], __ATOMIC_RELAXED); }
    // Stores the hint of an encoding (the writers' entry points, when the
    // block it needs changes).
    void noteDocument(bool compact, int bytes) const;

    int m_nStructId = -1;
    int m_nParentId = 0;
    std::string m_strName;
    std::map<int, FieldDes> m_mapFields;
    // The fields in declaration order (a view of m_mapFields' values) and
    // their count, built once when the descriptor is made or copied.
    FieldOrder m_vFields;
    int m_nFieldCount = 0;

private:
    // The views of m_mapFields' values built from it (field order, parsers,
    // names, their lengths, the name index and the count of credentials),
    // made apart and then taken in one step that cannot fail.
    struct Index;
    void rebuildIndex();
    void takeIndex(Index& index) noexcept;

    int m_nSecretCount = 0;
    // The parsers in field order, packed apart from the descriptors so the
    // fallback loops touch one small array.
    std::vector<IFieldParse*> m_vParsers;
    // One block holds m_vFields' pointers, the member names in field order
    // (pointers to the texts m_mapFields holds, which is why copies rebuild
    // them), their lengths and the name index: open addressing over a
    // power-of-two table at least twice the field count, each slot a
    // position plus one (0: a free slot), probed from the name's hash. One
    // allocation per descriptor.
    std::unique_ptr<unsigned char[]> m_block;
    const char** m_names = nullptr;
    std::size_t* m_nameLengths = nullptr;
    int* m_nameSlots = nullptr;
    std::size_t m_slotMask = 0;
    RecordCodec m_codec;
    mutable int m_hints[2] = {0, 0};  // member names, compact
};

// Name of the reserved first element that carries the struct id in both
// encodings. It can be neither a member name nor an ordinal.
extern const char* const TYPE_ELEMENT;

// Limit on records nested in records through pointers (record pointers,
// IDataPtr items, record map values), for reading, writing and rendering
// alike. Records held by value are not counted: the schema cannot nest them in
// themselves, so they add a fixed amount per level. Without the limit a
// document nesting records a million deep, or a vector of IDataPtr that holds
// its own record, would exhaust the stack.
constexpr int MAX_NESTING_DEPTH = 100;

// Counts one record entered through a pointer on this thread for as long as it
// lives; throws LimitError when that would nest more than MAX_NESTING_DEPTH
// records (the outermost one included).
class NestingGuard {
public:
    explicit NestingGuard(const char* what);
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

// ---------------------------------------------------------------------------
class IData {
public:
    IData() = default;
    virtual ~IData();

    virtual const StructDes& getStructDes() const = 0;
    virtual IDataPtr copy() const = 0;
    virtual std::ostringstream& toStream(std::ostringstream& stream) const = 0;
    virtual std::ostringstream& toLogStream(std::ostringstream& stream) const = 0;
    // The document writers (these two, appendElements, appendElements_v2)
    // throw LimitError once the document they have written into a builder
    // that owns its buffer (a top-level document) would exceed
    // mongo::BSONObjMaxInternalSize bytes, the most the checked entry reads
    // back. A record written into a sub-builder counts toward the document
    // that holds it. A text, a raw document or an array that would take the
    // document past that size is refused (LimitError) before the buffer
    // grows for it, into any builder; so is a record, a null one included,
    // nested deeper than MAX_NESTING_DEPTH, the readers' limit. A document
    // nested deeper than the checked entry reads (MAX_DOCUMENT_DEPTH levels,
    // raw documents counted) is refused (LimitError) once the write ends,
    // when the builder owns its buffer; into a builder opened on another's
    // buffer, a raw document is judged at the least depth it can sit at.
    //
    // The fields in the member-name encoding, without the type element.
    virtual void appendElementsWithNoTypeIdWithBson(bson::BSONObjBuilder& builder) const;
    // A whole document in the member-name encoding, type element included.
    virtual bson::BSONObj toBsonWithBson() const;
    // The member offset of a field id in this record, or -1 for an unknown id.
    virtual int getOffset(int fieldId) const;
    // True when other is a record of the same class whose fields are all equal.
    virtual bool isEqual(const IData* other) const;

    // Makes every field equal to the source's; the source must be of the same class.
    void assign(const IData* source);

    // Member-name encoding (type element, then every field under its name).
    void appendElements(bson::BSONObjBuilder& builder) const;
    // Compact encoding (type element, then fields under their ordinals, those
    // equal to the default left out unless all is true; all applies to this
    // record only, nested records are written compactly).
    void appendElements_v2(bson::BSONObjBuilder& builder, bool all = false) const;

    // Reads fields from a document of either encoding into this record; fields
    // the document does not name keep their values.
    void bsonValueFromObj(bson::BSONObj obj);
    // The same, by reference: no reference count is taken on the document
    // (what the runtime itself uses; obj must stay alive during the call).
    void bsonValueFromDocument(const bson::BSONObj& obj);
    void bsonValueFromObj_v1(bson::BSONObjIterator& it);
    void bsonValueFromObj_v2(bson::BSONObjIterator& it);

    const std::map<int, FieldDes>& getFieldDes() const;

    // The record's key (toStream on a stream with the classic locale).
    // Both are returned whole or throw: a stream that cannot grow throws
    // (std::bad_alloc). A key longer than any document's text can be
    // (kLargestText bytes) is a LimitError, raised as soon as the key being
    // written passes that length; toString refuses a text field that long.
    std::string getKey() const;
    // Class name and every field; credentials masked.
    std::string toString() const;

    // Field access by field id. Throws FieldAccessError for an id the record's
    // class does not have or a field of another kind.
    bool getBool(int fieldId) const;
    int getInt(int fieldId) const;  // int and enumeration fields
    long long getInt64(int fieldId) const;
    double getDouble(int fieldId) const;
    std::string getString(int fieldId) const;
    std::vector<bool> getVBool(int fieldId) const;
    std::vector<int> getVInt(int fieldId) const;
    std::vector<double> getVDouble(int fieldId) const;
    std::vector<std::string> getVString(int fieldId) const;

    // Free text that travels with the record in memory only; copy constructors
    // copy it, assignment and encoding do not.
    std::string m_strTag;

protected:
    // Records copy their base through the default constructor and then take
    // the tag, so the base's copy constructor is not used.
    IData(const IData&) = delete;
    IData& operator=(const IData&) = delete;

private:
    void readElements(bson::BSONObjIterator& it);
    const FieldDes& accessField(int fieldId, EQY_DATA_TYPE a, EQY_DATA_TYPE b, const char* what) const;
    const char* memberAddress(const FieldDes& field) const {
        return reinterpret_cast<const char*>(this) + field.m_nOffset;
    }
};

// ---------------------------------------------------------------------------
class IDataCreator {
public:
    IDataCreator() = default;
    virtual IDataPtr createFromBson(bson::BSONObjIterator& it) = 0;
    virtual IDataPtr createFromBsonCompact(bson::BSONObjIterator& it) = 0;
    virtual IDataPtr create() = 0;
    // A record of the type from a whole document (either encoding); the
    // registry's parse calls this. By default the member-name reader over an
    // iterator; the generated creators read the document's bytes directly.
    virtual IDataPtr createFromDocument(const bson::BSONObj& obj) {
        bson::BSONObjIterator it(obj);
        return createFromBson(it);
    }
    // True when createFromDocument reads only through the library's own
    // readers, which check received bytes as they walk them: the checked
    // entry then reads such bytes in one pass. Any other creator is handed
    // a document that was checked whole first.
    virtual bool checksWhileReading() const { return false; }

protected:
    ~IDataCreator() = default;
};

class TypeManager {
public:
    static TypeManager* instance();

    // Registers (or replaces) the type of desc.m_nStructId. The registry keeps
    // a reference: desc is the record class's s_desc and outlives it.
    void registerType(const StructDes& desc, const boost::shared_ptr<IDataCreator>& creator);
    // Registers one value of an enumeration. A value registered again takes
    // the later text: findEnum gives one text per value, the last registered.
    void registerEnum(const std::string& enumName, int value, const std::string& text);

    // The record a document describes. A document without elements gives a null
    // pointer (that is how a null record travels); a document whose type element
    // is missing, not an integer, or names an unregistered struct id throws
    // TypeError.
    IDataPtr parse(bson::BSONObj obj);
    // The same, by reference: no reference count is taken on the document.
    IDataPtr parseDocument(const bson::BSONObj& obj);
    // The same from untrusted bytes, read where they are, without a copy:
    // checked as checkDocument checks them, in the pass that reads them (the
    // parts no reader visits by a full check), and refused with the
    // exception checkDocument raises for them.
    IDataPtr parse(const char* data, std::size_t length, TextCheck text = TextCheck::Bytes);

    // A new default record of a registered type (TypeError when unknown).
    IDataPtr create(int structId);
    const StructDes* findType(int structId) const;
    const StructDes* findType(const std::string& className) const;
    std::vector<int> structIds() const;
    // Registered values of an enumeration, by value (empty when unknown).
    const std::map<int, std::string>* findEnum(const std::string& enumName) const;

private:
    TypeManager();
    struct Entry {
        const StructDes* desc;  // the record class's s_desc: one owner, handed out as it is
        boost::shared_ptr<IDataCreator> creator;
        // The library's own creator (TypeCreator), which reads the document
        // through bsonValueFromObj and keeps nothing of it.
        bool ours = false;
    };
    std::unordered_map<int, Entry> m_types;
    // The entries of m_types by struct id, for parse, create and findType:
    // open addressing over a power-of-two table at most half full, so a
    // lookup is a multiplication, a shift and a comparison or two where the
    // hash map divides by its prime bucket count. The map's nodes stay where
    // they are when it grows, so the pointers stay valid.
    struct Slot {
        int id;
        const Entry* entry;  // null: a free slot
    };
    std::vector<Slot> m_slots;
    int m_slotShift = 32;  // 32 - log2 of the table's size
    const Entry* findEntry(int structId) const;
    void indexEntry(int structId, const Entry* entry);
    std::unordered_map<std::string, int> m_byName;
    std::map<std::string, std::map<int, std::string>> m_enums;
};

// Bytes as text that can be printed anywhere: printable ASCII as it is, the
// quote, the backslash and every other byte as \xHH.
std::string escapeBytes(const unsigned char* data, std::size_t length);

// The checked entry point for bytes from outside, in one pass: the document's
// declared size must equal length, every length, terminator and nesting level
// must hold (at most 400 levels), every Bool must hold 0 or 1, every element
// type must be known, and with TextCheck::Strict every text must be UTF-8 or
// GBK. Throws BsonFormatError (LimitError for the nesting); returns normally
// when the bytes are a well-formed document. The driver's BSONObj(const char*)
// trusts the declared sizes, so no untrusted byte reaches it any other way.
void checkDocument(const char* data, std::size_t length, TextCheck text = TextCheck::Bytes);
// The same, returning an owned copy of the document.
bson::BSONObj checkedDocument(const char* data, std::size_t length, TextCheck text = TextCheck::Bytes);

}  // namespace qbservice

#pragma GCC visibility pop
