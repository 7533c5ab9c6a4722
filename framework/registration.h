// Registration: TypeCreator<C>, the constant rows of the generated code
// (FieldKind, KindTag, RowList, HookRow, FieldRow), FieldList, which turns a
// record's rows into its field descriptors, registerRecord and the module
// registration driver (RecordBuilder, registerOnce, runRegistration).
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "idata/idata.h"
#include "framework/attributes.h"
#include "framework/kinds.h"

#pragma GCC visibility push(default)

namespace qbservice {

// Creators.
template <class C>
class TESSERA_LOCAL TypeCreator final : public IDataCreator {
public:
    IDataPtr createFromBson(bson::BSONObjIterator& it) override {
        boost::shared_ptr<C> record = boost::make_shared<C>();
        record->bsonValueFromObj_v1(it);
        return record;
    }
    IDataPtr createFromBsonCompact(bson::BSONObjIterator& it) override {
        boost::shared_ptr<C> record = boost::make_shared<C>();
        record->bsonValueFromObj_v2(it);
        return record;
    }
    IDataPtr create() override { return boost::make_shared<C>(); }
    IDataPtr createFromDocument(const bson::BSONObj& obj) override {
        boost::shared_ptr<C> record = boost::make_shared<C>();
        record->bsonValueFromObj(obj);
        return record;
    }
    bool checksWhileReading() const override { return true; }
};


// What a field holds, as the generator's kind model names it
// (tools/kinds.py): tools that walk the descriptors ask fieldKind() instead
// of reading the declared-type text.
enum class FieldKind : unsigned char {
    None,
    Bool,
    Int,
    Int64,
    Double,
    String,
    Enum,
    Bson,       // a raw document
    IDataPtr,   // a record of any registered type (vector items and map values only)
    RecordPtr,  // a pointer to a record of one class
    Record,     // a record held by value
    Vector,
    Map,
};

// A field's kind with its arguments.
struct KindTag {
    FieldKind kind = FieldKind::None;
    // The struct id of the record class the type names (the pointer's, the
    // record's, a vector's item's or a map's value's); -1 when none.
    int recordId = -1;
    FieldKind item = FieldKind::None;       // a vector's item, a map's value
    FieldKind key = FieldKind::None;        // a map's key
    FieldKind valueItem = FieldKind::None;  // the item of a map's vector values
};

// A constant list of the generated rows: its first item and its length
// ({} is the empty list).
template <class T>
struct RowList {
    const T* items;
    int count;
};
template <class T, std::size_t N>
constexpr RowList<T> rowList(const T (&items)[N]) {
    return RowList<T>{items, static_cast<int>(N)};
}
// One display hook of a field: its name and its field-id paths.
struct HookRow {
    const char* name;
    RowList<RowList<int>> paths;
};

// One field's registered values, as constant data of the generated code.
struct FieldRow {
    int fieldId;
    EQY_DATA_TYPE type;
    const char* desc;
    double number;
    int flags;
    int pointeeId;
    const char* brokers;
    const char* typeName;
    RowList<int> intBool;  // keys of the int-to-bool map (every value true)
    RowList<HookRow> hooks;
    const char* name;
    bool last;
    bool secret;
    KindTag kind;  // kept beside the descriptor, see fieldKind()
};

// The kind of a field registered from a generated row, by field id; null
// for a field id no registered row has. Like the registry, the table behind
// it is written during registration only.
const KindTag* fieldKind(int fieldId);
// Keeps a record's row table for fieldKind (FieldList does, once per record;
// the rows are constant data that live as long as the library).
void rememberRows(const FieldRow* rows, int count);

// Adds the descriptor of a row with its parser (which also renders the
// field) at the member offset; throws TypeError for a malformed row.
void addFieldRow(std::map<int, FieldDes>& fields, const FieldRow& row, boost::shared_ptr<IFieldParse> parser,
                 const IFieldRender* render, int offset);

// Room for one field's parser, in the block that holds every parser of a
// record class (FieldList makes one per class, one allocation instead of one
// per field). Every KindParser has the same layout, its kind entering only
// through its default's pointer type, so one size fits every kind (add<K>
// checks it). The slot destroys the parser made in it as the parser's class.
struct TESSERA_LOCAL ParserSlot {
    alignas(KindParser<IntKind>) unsigned char bytes[sizeof(KindParser<IntKind>)];
    void (*destroy)(void* parser) = nullptr;

    ParserSlot() = default;
    ParserSlot(const ParserSlot&) = delete;
    ParserSlot& operator=(const ParserSlot&) = delete;
    ~ParserSlot() {
        if (destroy) destroy(bytes);
    }
};

// The descriptors of one record class's fields as its registration builder
// adds them, in declaration order: each field names its kind and its member
// in the class's prototype; its values come from the class's row table. Only
// add<K> is a template, and only of the kind: one copy per kind for every
// record, kept out of line so a builder is a list of calls. The parsers are
// made in one block for the class; each field's descriptor shares the
// block's ownership (boost's aliasing constructor), so a parser lives as
// long as any descriptor that holds it.
class FieldList {
public:
    template <class C, std::size_t N>
    FieldList(const C& prototype, const FieldRow (&rows)[N])
        : m_base(reinterpret_cast<const char*>(static_cast<const IData*>(&prototype))),
          m_rows(rows),
          m_parsers(boost::make_shared<ParserSlot[]>(N)),
          m_capacity(static_cast<int>(N)) {}

    template <class K>
    TESSERA_NOINLINE void add(const typename K::value_type& member) {
        static_assert(sizeof(KindParser<K>) <= sizeof(ParserSlot::bytes) &&
                          alignof(KindParser<K>) <= alignof(ParserSlot),
                      "a kind's parser does not fit its slot");
        if (m_count >= m_capacity) throw TypeError("FieldList: more fields added than the class has rows");
        const int offset = static_cast<int>(reinterpret_cast<const char*>(&member) - m_base);
        const FieldRow& row = m_rows[m_count];
        ParserSlot& slot = m_parsers[m_count];
        KindParser<K>* parser = new (slot.bytes) KindParser<K>(offset, m_count, row.name, &member);
        slot.destroy = &destroyParser<K>;
        ++m_count;
        addFieldRow(m_fields, row, boost::shared_ptr<IFieldParse>(m_parsers, parser), parser, offset);
    }
    std::map<int, FieldDes> take() {
        if (m_count) rememberRows(m_rows, m_count);
        return std::move(m_fields);
    }

private:
    template <class K>
    static void destroyParser(void* parser) {
        static_cast<KindParser<K>*>(parser)->~KindParser<K>();
    }

    const char* m_base;  // the prototype's IData base
    const FieldRow* m_rows;
    boost::shared_ptr<ParserSlot[]> m_parsers;
    int m_capacity;
    int m_count = 0;
    std::map<int, FieldDes> m_fields;
};

// Makes C::s_desc the class's descriptor, in place, and registers it with a
// new creator. The codec is the class's generated writers and reader.
template <class C>
void registerRecord(int structId, int parentId, const char* className, std::map<int, FieldDes> fields,
                    const RecordCodec& codec = RecordCodec()) {
    C::s_desc.rebuild(structId, parentId, className, std::move(fields), codec);
    TypeManager::instance()->registerType(C::s_desc, boost::make_shared<TypeCreator<C>>());
}

// A derived record takes its registered parent's field descriptors, ids
// unchanged, and its codec (a derived record holds its parent's members).
template <class C, class Parent>
void registerDerivedRecord(int structId, const char* className) {
    const StructDes& parentDesc = Parent::s_desc;
    if (!parentDesc.registered()) {
        throw TypeError(std::string("registering ") + className + ": parent record is not registered yet");
    }
    registerRecord<C>(structId, parentDesc.m_nStructId, className, parentDesc.m_mapFields, parentDesc.codec());
}

// One entry of a module's registration table.
struct RecordBuilder {
    int structId;
    const char* className;
    void (*build)();
    const char* group = "";  // the schema group that declares the record
};

// Runs body unless done is set, then sets done; returns 0 either way. Every
// module registers through this, under one process-wide lock (the registry
// is one for all modules): a caller that finds a registration under way in
// another thread waits until it has finished, and returns with the module
// registered; done is set only once body has returned. When body throws,
// done stays clear and the exception propagates, so the next caller (a
// waiting one included) runs body again instead of seeing success for a
// half-registered module. A call for the same flag from within body, on its
// own thread, returns 0 at once. Once done is set a call costs one atomic load.
int registerOnce(bool& done, const std::function<void()>& body);

// Runs a module's builders (ascending struct id) through registerOnce.
int runRegistration(bool& registered, const RecordBuilder* begin, const RecordBuilder* end);

}  // namespace qbservice

#pragma GCC visibility pop
