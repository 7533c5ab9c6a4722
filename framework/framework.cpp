#include "framework/framework.h"
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <limits>
#include <mutex>
#include <new>
#include <tuple>
#include <vector>

namespace qbservice {

// Records entered through pointers on this thread (idata.cpp, NestingGuard):
// tested in line before a null record's empty document. Kept out of the
// public headers; __thread, as defined, so every compiler refers to it
// directly.
extern __thread int t_nestingDepth __attribute__((tls_model("initial-exec"), visibility("hidden")));

const std::string KEY_SPLITTER = "____";
const std::string SYSTEM_USER_NAME = "\xCF\xB5\xCD\xB3";

// ---------------------------------------------------------------------------
int doubleToInt(double value) {
    // Truncation toward zero is defined only inside the range; NaN fails both tests.
    if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int>(value);
    return std::numeric_limits<int>::min();
}

long long doubleToInt64(double value) {
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) return static_cast<long long>(value);
    return std::numeric_limits<long long>::min();
}

void readBool(const bson::BSONElement& element, bool& target) {
    switch (element.type()) {
    case mongo::EOO:
        return;
    case mongo::Bool:
        target = *element.value() != 0;
        return;
    default:
        target = false;
        return;
    }
}

void readInt(const bson::BSONElement& element, int& target) {
    switch (element.type()) {
    case mongo::EOO:
        return;
    case mongo::NumberDouble:
        target = doubleToInt(element._numberDouble());
        return;
    case mongo::NumberInt:
        target = element._numberInt();
        return;
    case mongo::NumberLong:
        // The low 32 bits, two's complement.
        target = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(element._numberLong())));
        return;
    default:
        target = 0;
        return;
    }
}

void readInt64(const bson::BSONElement& element, long long& target) {
    switch (element.type()) {
    case mongo::EOO:
        return;
    case mongo::NumberDouble:
        target = doubleToInt64(element._numberDouble());
        return;
    case mongo::NumberInt:
        target = element._numberInt();
        return;
    case mongo::NumberLong:
        target = element._numberLong();
        return;
    default:
        target = 0;
        return;
    }
}

void readDouble(const bson::BSONElement& element, double& target) {
    switch (element.type()) {
    case mongo::EOO:
        return;
    case mongo::NumberDouble:
        target = element._numberDouble();
        return;
    case mongo::NumberInt:
        target = element._numberInt();
        return;
    case mongo::NumberLong:
        target = static_cast<double>(element._numberLong());
        return;
    default:
        target = 0.0;
        return;
    }
}

void readBsonObj(const bson::BSONElement& element, bson::bo& target) {
    if (element.type() == mongo::Object || element.type() == mongo::Array) {
        target = element.embeddedObject().getOwned();
    }
}

namespace {

// A text longer than the target holds: appended to the cleared target.
__attribute__((noinline)) void readLongerText(std::string& target, const char* text, std::size_t n) {
    target.clear();
    target.append(text, n);
}

}  // namespace

void readText(const bson::BSONElement& element, std::string& target) {
    const char* text = element.valuestr();
    const int size = mongo::ConstDataView(text - 4).readLE<int>();  // valuestrsize()
    const std::size_t n = size > 1 ? ::strnlen(text, static_cast<std::size_t>(size - 1)) : 0;
    const std::size_t held = target.size();
    if (n > held) {
        readLongerText(target, text, n);
        return;
    }
    if (n != 0) copyTextBytes(&target[0], text, n);
    if (n != held) target.erase(n);
}

// Both refuse an element that would take the document past the size limit
// before the driver grows its buffer for it; a raw document that nests too
// deep is refused as the converters' elements are (ElementWrite).
void appendString(bson::BSONObjBuilder& builder, mongo::StringData name, const std::string& value) {
    if (value.size() >= 32) {
        mongo::BufBuilder& buffer = builder.bb();
        checkElementFits(builder, buffer.buf() + buffer.len(), name.size() + 7 + value.size(), "a text", value.size());
    }
    builder.append(name, value.c_str(), static_cast<int>(value.size() + 1));
}

void appendBsonObj(bson::BSONObjBuilder& builder, mongo::StringData name, const bson::bo& value) {
    mongo::BufBuilder& buffer = builder.bb();
    const std::size_t size = static_cast<std::size_t>(value.objsize());
    checkElementFits(builder, buffer.buf() + buffer.len(), name.size() + 2 + size, "a raw document", size);
    if (size >= static_cast<std::size_t>(kDeepRawBytes)) {
        // Only a document this large may nest too deep.
        ElementWrite write(buffer, "appendBsonObj");
        noteRawDocument(builder, value.objdata(), value.objsize());
        builder.append(name, value);
        write.done();
        return;
    }
    builder.append(name, value);
}

// ---------------------------------------------------------------------------
namespace {

// The member of that name, or (when absent and the name is dotted) the rest of
// the name looked up in the embedded document or array the first part names.
bson::BSONElement lookUp(const bson::BSONObj& object, const char* name) {
    bson::BSONElement direct = object.getField(name);
    if (!direct.eoo()) return direct;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return bson::BSONElement();
    bson::BSONElement prefix = object.getField(std::string(name, dot).c_str());
    if (prefix.type() != mongo::Object && prefix.type() != mongo::Array) return bson::BSONElement();
    return lookUp(prefix.embeddedObject(), dot + 1);
}

}  // namespace

bool readObjectField_String(bson::BSONObj object, const char* name, std::string& target) {
    bson::BSONElement element = lookUp(object, name);
    if (element.eoo()) return false;
    if (element.type() == mongo::String) readText(element, target);
    return true;
}

bool readObjectField_Bool(bson::BSONObj object, const char* name, bool& target) {
    bson::BSONElement element = lookUp(object, name);
    if (element.eoo()) return false;
    readBool(element, target);
    return true;
}

bool readObjectField_Int(bson::BSONObj object, const char* name, int& target) {
    bson::BSONElement element = lookUp(object, name);
    if (element.eoo()) return false;
    readInt(element, target);
    return true;
}

bool readObjectField_Double(bson::BSONObj object, const char* name, double& target) {
    bson::BSONElement element = lookUp(object, name);
    if (element.eoo()) return false;
    readDouble(element, target);
    return true;
}

bool readObjectField_Int64(bson::BSONObj object, const char* name, long long& target) {
    bson::BSONElement element = lookUp(object, name);
    if (element.eoo()) return false;
    readInt64(element, target);
    return true;
}

bool readObjectField_BsonObj(bson::BSONObj object, const char* name, bson::bo& target) {
    bson::BSONElement element = lookUp(object, name);
    if (element.eoo()) return false;
    readBsonObj(element, target);
    return true;
}

// ---------------------------------------------------------------------------
void renderString(std::ostream& out, const std::string& value) {
    // A text no document can hold is refused here as the writers refuse it.
    if (isHugeText(value)) {
        throw LimitError("rendering: a text of " + std::to_string(value.size()) +
                         " bytes fits no document (the document size limit is " +
                         std::to_string(mongo::BSONObjMaxInternalSize) + " bytes)");
    }
    out << '"';
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            out << "\\x" << hex[c >> 4] << hex[c & 15];
        } else {
            out << c;  // bytes of GBK text pass as they are
        }
    }
    out << '"';
}

void renderDouble(std::ostream& out, double value) {
    std::ios::fmtflags flags = out.flags();
    std::streamsize precision = out.precision();
    out << std::setprecision(17) << value;
    out.flags(flags);
    out.precision(precision);
}

void renderBson(std::ostream& out, const bson::bo& value) { out << value.toString(); }

// ---------------------------------------------------------------------------
namespace {

void appendNested(mongo::BufBuilder& buffer, const IData* record, bool compact) {
    bson::BSONObjBuilder nested(buffer);
    if (record) writeNestedFields(*record, nested, compact);
    nested.done();
}

// A null record is the empty document, which a reader takes for a default
// record: it counts a nesting level as a record does, so that no document
// written nests deeper than the readers read.
void appendNestedPtr(mongo::BufBuilder& buffer, const IData* record, bool compact) {
    NestingGuard guard("writing");
    appendNested(buffer, record, compact);
}

// A record field's document written straight into the buffer of the
// document that holds it, after the element's head: its length (filled in
// once the end is known), the record's type element and fields by its
// class's codec (writeNestedFields: no sub-builder, no per-record lookup or
// size check, the holding document is checked when its write ends), the
// terminator. A null record is the empty document.
inline void putNestedDocument(bson::BSONObjBuilder& parent, const IData* record, bool compact) {
    mongo::BufBuilder& buffer = parent.bb();
    const int start = buffer.len();
    growTail(buffer, 4);
    if (record) writeNestedFields(*record, parent, compact);
    *growTail(buffer, 1) = 0;
    mongo::DataView(buffer.buf() + start).writeLE<int>(buffer.len() - start);
}

}  // namespace

void putRecordPtrDocument(bson::BSONObjBuilder& builder, const IData* record, bool compact) {
    if (record == nullptr) {
        // A level as for a record (see appendNestedPtr), tested in line: the
        // guard is taken only to refuse it.
        if (__builtin_expect(t_nestingDepth + 1 >= MAX_NESTING_DEPTH, 0)) NestingGuard refused("writing");
        putNestedDocument(builder, nullptr, compact);
        return;
    }
    NestingGuard guard("writing");
    putNestedDocument(builder, record, compact);
}
void putRecordDocument(bson::BSONObjBuilder& builder, const IData& record, bool compact) {
    putNestedDocument(builder, &record, compact);
}

// The same under a name: the element's head (subobjStart), then the
// document. Each is one element written (ElementWrite), judged for its depth
// when something in it may nest too deep.
namespace {

template <class Write>
void writeElement(mongo::BufBuilder& buffer, const char* writer, Write write) {
    ElementWrite element(buffer, writer);
    write();
    element.done();
}

}  // namespace

void appendRecordPtrNamed(bson::BSONObjBuilder& builder, mongo::StringData name, const IData* record) {
    writeElement(builder.bb(), "appendRecordPtrNamed", [&] {
        builder.subobjStart(name);
        putRecordPtrDocument(builder, record, false);
    });
}
void appendRecordPtrCompact(bson::BSONObjBuilder& builder, mongo::StringData name, const IData* record) {
    writeElement(builder.bb(), "appendRecordPtrCompact", [&] {
        builder.subobjStart(name);
        putRecordPtrDocument(builder, record, true);
    });
}
void appendRecordFieldNamed(bson::BSONObjBuilder& builder, mongo::StringData name, const IData& record) {
    writeElement(builder.bb(), "appendRecordFieldNamed", [&] {
        builder.subobjStart(name);
        putRecordDocument(builder, record, false);
    });
}
void appendRecordFieldCompact(bson::BSONObjBuilder& builder, mongo::StringData name, const IData& record) {
    writeElement(builder.bb(), "appendRecordFieldCompact", [&] {
        builder.subobjStart(name);
        putRecordDocument(builder, record, true);
    });
}
void appendRecordPtrElementNamed(bson::BSONArrayBuilder& array, const IData* record) {
    writeElement(array.bb(), "appendRecordPtrElementNamed", [&] { appendNestedPtr(array.subobjStart(), record, false); });
}
void appendRecordPtrElementCompact(bson::BSONArrayBuilder& array, const IData* record) {
    writeElement(array.bb(), "appendRecordPtrElementCompact", [&] { appendNestedPtr(array.subobjStart(), record, true); });
}
void appendRecordElementNamed(bson::BSONArrayBuilder& array, const IData& record) {
    writeElement(array.bb(), "appendRecordElementNamed", [&] { appendNested(array.subobjStart(), &record, false); });
}
void appendRecordElementCompact(bson::BSONArrayBuilder& array, const IData& record) {
    writeElement(array.bb(), "appendRecordElementCompact", [&] { appendNested(array.subobjStart(), &record, true); });
}

void renderRecord(std::ostream& out, const IData* record) {
    if (record == nullptr) {
        out << "null";
        return;
    }
    NestingGuard guard("rendering");
    out << record->toString();
}

bson::bo toCompactBson(const IData& record, bool all) {
    bson::BSONObjBuilder builder;
    writeCompactRecord(record, builder, all, "toCompactBson");
    return builder.obj();
}

IDataPtr parseRecordItem(const bson::BSONElement& element) {
    bson::BSONObj document = element.embeddedObjectUserCheck();
    NestingGuard guard("reading");
    return TypeManager::instance()->parseDocument(document);
}

// ---------------------------------------------------------------------------
namespace {

// An item name as an unsigned decimal number (leading zeros allowed),
// saturating instead of wrapping; -1 for a name that is not one.
long long positionOf(const char* name, std::size_t length) {
    if (length == 0) return -1;
    const long long saturated = std::numeric_limits<long long>::max() / 16;
    long long value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return -1;
        if (value < saturated) value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

PositionList::PositionList(const bson::BSONElement& array, const char* what) : m_items(array.embeddedObject()) {
    m_check = claimArray(m_items.objdata());
    std::size_t items = 0;
    long long highest = -1;
    {
        ElementWalker walker(m_items.objdata(), m_check);
        bson::BSONElement item;
        std::size_t length;
        // Arrays as writers make them name their items 0, 1, 2, ...: only
        // the names are looked at until one is out of that order.
        ItemNames expected;
        while (walker.next(item, length)) {
            const char* name = item.fieldName();
            if (m_sequential && expected.match(name, length)) {
                if (items < INLINE_ITEMS) {
                    m_inline[items] = item.rawdata();
                } else {
                    // A long array keeps every item as this walk found it,
                    // so its items are walked once (under a check too).
                    if (items == INLINE_ITEMS) {
                        m_slots.reserve(4 * INLINE_ITEMS);
                        for (std::size_t i = 0; i < INLINE_ITEMS; ++i) m_slots.push_back(inlineItem(i));
                    }
                    m_slots.push_back(item);
                }
                expected.advance();
                ++items;
                continue;
            }
            if (m_sequential) {
                m_sequential = false;
                highest = static_cast<long long>(items) - 1;
            }
            const long long position = positionOf(name, length);
            ++items;
            if (position > highest) highest = position;
        }
    }
    if (m_sequential) {
        m_size = items;
        m_offer = m_check != nullptr;
        return;
    }
    // Items out of order may be skipped or replaced: under a check, every
    // item's documents are checked here, before any is read.
    if (m_check) m_check->walk(m_items.objdata(), m_check->depth());
    place(array, what, items, highest);
}

PositionList::PositionList(const bson::BSONElement& array, const char* what, const DocumentCheck* claimed)
    : m_items(array.embeddedObject()), m_sequential(false) {
    if (claimed) claimed->walk(m_items.objdata(), claimed->depth());
    std::size_t items = 0;
    long long highest = -1;
    ElementWalker walker(m_items);
    bson::BSONElement item;
    std::size_t length;
    while (walker.next(item, length)) {
        const long long position = positionOf(item.fieldName(), length);
        ++items;
        if (position > highest) highest = position;
    }
    place(array, what, items, highest);
}

// Every item at its position, once the array is known to be no writer's
// sequence: bounded by the array's own size.
void PositionList::place(const bson::BSONElement& array, const char* what, std::size_t items, long long highest) {
    const long long limit = 2 * static_cast<long long>(items) + 16;
    if (highest >= limit) {
        throw LimitError(std::string(what) + " \"" + array.fieldName() + "\": item position " +
                         std::to_string(highest) + " is out of range for an array of " + std::to_string(items) +
                         " items");
    }
    m_size = static_cast<std::size_t>(highest + 1);
    m_slots.assign(m_size, bson::BSONElement());
    ElementWalker walker(m_items);
    bson::BSONElement item;
    std::size_t length;
    while (walker.next(item, length)) {
        const long long position = positionOf(item.fieldName(), length);
        if (position >= 0) m_slots[static_cast<std::size_t>(position)] = item;
    }
}

// ---------------------------------------------------------------------------
void readVectorField_String(const bson::BSONElement& element, std::vector<std::string>& target) {
    VectorKind<StringItem>::read(element, target);
}
void readVectorField_Int(const bson::BSONElement& element, std::vector<int>& target) {
    VectorKind<IntItem>::read(element, target);
}
void readVectorField_IDataPtr(const bson::BSONElement& element, std::vector<IDataPtr>& target) {
    VectorKind<IDataPtrItem>::read(element, target);
}
void appendVector_String(bson::BSONObjBuilder& builder, const char* name, const std::vector<std::string>& value) {
    VectorKind<StringItem>::appendNamed(builder, name, value);
}
void appendVector_Int(bson::BSONObjBuilder& builder, const char* name, const std::vector<int>& value) {
    VectorKind<IntItem>::appendNamed(builder, name, value);
}
void appendVectorNamed_IDataPtr(bson::BSONObjBuilder& builder, const char* name, const std::vector<IDataPtr>& value) {
    writeElement(builder.bb(), "appendVectorNamed_IDataPtr",
                 [&] { VectorKind<IDataPtrItem>::appendNamed(builder, name, value); });
}
void appendVectorCompact_IDataPtr(bson::BSONObjBuilder& builder, const char* name,
                                  const std::vector<IDataPtr>& value) {
    writeElement(builder.bb(), "appendVectorCompact_IDataPtr",
                 [&] { VectorKind<IDataPtrItem>::appendCompact(builder, name, value); });
}
void appendVectorElement_String(bson::BSONArrayBuilder& array, const std::vector<std::string>& value) {
    VectorStringItem::append(array, value);
}
void readMapField_String_Double(const bson::BSONElement& element, std::map<std::string, double>& target) {
    MapKind<StringKey, DoubleValue>::read(element, target);
}
void readMapField_String_String(const bson::BSONElement& element, std::map<std::string, std::string>& target) {
    MapKind<StringKey, StringValue>::read(element, target);
}
void readMapField_String_Int(const bson::BSONElement& element, std::map<std::string, int>& target) {
    MapKind<StringKey, IntValue>::read(element, target);
}
void readMapField_String_Bool(const bson::BSONElement& element, std::map<std::string, bool>& target) {
    MapKind<StringKey, BoolValue>::read(element, target);
}
void appendMap_String_Double(bson::BSONObjBuilder& builder, const char* name,
                             const std::map<std::string, double>& value) {
    MapKind<StringKey, DoubleValue>::appendNamed(builder, name, value);
}
void appendMap_String_String(bson::BSONObjBuilder& builder, const char* name,
                             const std::map<std::string, std::string>& value) {
    MapKind<StringKey, StringValue>::appendNamed(builder, name, value);
}
void appendMap_String_Int(bson::BSONObjBuilder& builder, const char* name, const std::map<std::string, int>& value) {
    MapKind<StringKey, IntValue>::appendNamed(builder, name, value);
}

void appendMapNamed_String_Bool(bson::BSONObjBuilder& builder, const char* name,
                                const std::map<std::string, bool>& value) {
    MapKind<StringKey, BoolValue>::appendNamed(builder, name, value);
}
void appendMapCompact_String_Bool(bson::BSONObjBuilder& builder, const char* name,
                                  const std::map<std::string, bool>& value) {
    appendMapNamed_String_Bool(builder, name, value);
}
void readMapField_Int_VectorString(const bson::BSONElement& element,
                                   std::map<int, std::vector<std::string>>& target) {
    MapKind<IntKey<int>, VectorStringItem>::read(element, target);
}
void appendMapNamed_Int_VectorString(bson::BSONObjBuilder& builder, const char* name,
                                     const std::map<int, std::vector<std::string>>& value) {
    MapKind<IntKey<int>, VectorStringItem>::appendNamed(builder, name, value);
}
void appendMapCompact_Int_VectorString(bson::BSONObjBuilder& builder, const char* name,
                                       const std::map<int, std::vector<std::string>>& value) {
    appendMapNamed_Int_VectorString(builder, name, value);
}
void readMapField_String_IDataPtr(const bson::BSONElement& element, std::map<std::string, IDataPtr>& target) {
    MapKind<StringKey, IDataPtrItem>::read(element, target);
}
void appendMapNamed_String_IDataPtr(bson::BSONObjBuilder& builder, const char* name,
                                    const std::map<std::string, IDataPtr>& value) {
    writeElement(builder.bb(), "appendMapNamed_String_IDataPtr",
                 [&] { MapKind<StringKey, IDataPtrItem>::appendNamed(builder, name, value); });
}
void appendMapCompact_String_IDataPtr(bson::BSONObjBuilder& builder, const char* name,
                                      const std::map<std::string, IDataPtr>& value) {
    writeElement(builder.bb(), "appendMapCompact_String_IDataPtr",
                 [&] { MapKind<StringKey, IDataPtrItem>::appendCompact(builder, name, value); });
}

// ---------------------------------------------------------------------------
namespace {

HookMap rowHooks(const FieldRow& row) {
    HookMap hooks;
    for (int h = 0; h < row.hooks.count; ++h) {
        const HookRow& hook = row.hooks.items[h];
        std::vector<std::vector<int>>& paths = hooks[hook.name];
        paths.reserve(static_cast<std::size_t>(hook.paths.count));
        for (int p = 0; p < hook.paths.count; ++p) {
            const RowList<int>& path = hook.paths.items[p];
            paths.emplace_back(path.items, path.items + path.count);
        }
    }
    return hooks;
}

std::map<int, bool> rowIntBool(const FieldRow& row) {
    std::map<int, bool> keys;
    for (int i = 0; i < row.intBool.count; ++i) keys.emplace_hint(keys.end(), row.intBool.items[i], true);
    return keys;
}

// Every record's row table by struct id (a field id is the struct id times
// 100 plus its position plus one), in ascending struct id: an array, not a
// node per record.
struct RowTable {
    int structId;
    const FieldRow* rows;
    int count;
};
std::vector<RowTable>* makeRowTables() {
    // Room for a module of a few hundred records from the start.
    std::vector<RowTable>* tables = new std::vector<RowTable>;
    tables->reserve(256);
    return tables;
}
std::vector<RowTable>& rowTables() {
    static std::vector<RowTable>* const tables = makeRowTables();
    return *tables;
}
std::vector<RowTable>::iterator findRowTable(std::vector<RowTable>& tables, int structId) {
    return std::lower_bound(tables.begin(), tables.end(), structId,
                            [](const RowTable& table, int id) { return table.structId < id; });
}

}  // namespace

void rememberRows(const FieldRow* rows, int count) {
    if (count <= 0) return;
    const RowTable table{rows[0].fieldId / 100, rows, count};
    std::vector<RowTable>& tables = rowTables();
    // A module registers in ascending struct id: the table goes at the end.
    if (tables.empty() || tables.back().structId < table.structId) {
        tables.push_back(table);
        return;
    }
    const auto at = findRowTable(tables, table.structId);
    if (at != tables.end() && at->structId == table.structId) {
        *at = table;
    } else {
        tables.insert(at, table);
    }
}

const KindTag* fieldKind(int fieldId) {
    std::vector<RowTable>& tables = rowTables();
    const auto found = findRowTable(tables, fieldId / 100);
    if (found == tables.end() || found->structId != fieldId / 100) return nullptr;
    for (int i = 0; i < found->count; ++i) {
        if (found->rows[i].fieldId == fieldId) return &found->rows[i].kind;
    }
    return nullptr;
}

namespace {

// Makes an empty text the row's text by constructing it again in place:
// one construction from the literal, no assignment into the empty text
// (which would take the general replace path). Should the allocation fail,
// the text is made empty again before the error propagates, so its owner
// stays whole.
void setText(std::string& text, const char* value) {
    text.~basic_string();
    try {
        ::new (static_cast<void*>(&text)) std::string(value);
    } catch (...) {
        ::new (static_cast<void*>(&text)) std::string();
        throw;
    }
}

}  // namespace

void addFieldRow(std::map<int, FieldDes>& fields, const FieldRow& row, boost::shared_ptr<IFieldParse> parser,
                 const IFieldRender* render, int offset) {
    // Filled in place in its map node, each text made once, straight from
    // the row. Rows come in ascending field id, so the node goes at the end
    // (the end is the hint); a row repeating an id keeps the first, as
    // emplace would.
    const std::size_t before = fields.size();
    const auto at = fields.emplace_hint(fields.end(), std::piecewise_construct, std::forward_as_tuple(row.fieldId),
                                        std::forward_as_tuple());
    if (fields.size() == before) return;
    FieldDes& field = at->second;
    field.m_nFieldId = row.fieldId;
    field.m_eType = row.type;
    setText(field.m_strDesc, row.desc);
    field.m_dNumber = row.number;
    field.m_nFlags = row.flags;
    field.m_nPointeeId = row.pointeeId;
    setText(field.m_strBrokers, row.brokers);
    setText(field.m_strTypeName, row.typeName);
    if (row.intBool.count) field.m_mapIntBool = rowIntBool(row);
    if (row.hooks.count) field.m_mapHooks = rowHooks(row);
    setText(field.m_strName, row.name);
    field.m_parser = std::move(parser);
    field.m_nOffset = offset;
    field.m_bLast = row.last;
    field.markSecret(row.secret);
    field.m_render = render;
}

// ---------------------------------------------------------------------------
namespace {

// Serialises every module's registration. Recursive, so a registration that
// starts another module's on its own thread goes on; never destroyed, so a
// thread still registering while the process exits finds it alive.
std::recursive_mutex& registrationLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

// The flags whose registration this thread is running, innermost first.
struct RunningRegistration {
    const bool* flag;
    const RunningRegistration* outer;
};
thread_local const RunningRegistration* t_running = nullptr;

}  // namespace

int registerOnce(bool& done, const std::function<void()>& body) {
    // The flag is published with release once body has returned, so a caller
    // that sees it set also sees everything the registration wrote.
    if (__atomic_load_n(&done, __ATOMIC_ACQUIRE)) return 0;
    std::lock_guard<std::recursive_mutex> hold(registrationLock());
    if (__atomic_load_n(&done, __ATOMIC_ACQUIRE)) return 0;
    for (const RunningRegistration* r = t_running; r != nullptr; r = r->outer) {
        if (r->flag == &done) return 0;
    }
    const RunningRegistration running{&done, t_running};
    t_running = &running;
    try {
        body();
    } catch (...) {
        t_running = running.outer;
        throw;
    }
    t_running = running.outer;
    __atomic_store_n(&done, true, __ATOMIC_RELEASE);
    return 0;
}

int runRegistration(bool& registered, const RecordBuilder* begin, const RecordBuilder* end) {
    return registerOnce(registered, [begin, end] {
        for (const RecordBuilder* builder = begin; builder != end; ++builder) builder->build();
    });
}

}  // namespace qbservice
