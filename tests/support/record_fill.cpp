/*
 * Builds BSON documents from field descriptors and lets records read them back, so no record type
 * needs filling code of its own. filledDocument and fillRecord walk the descriptors in order and
 * hand each field with its index to appendFilledField, which picks a value by kind tag and derives
 * it from that index. Nested records go through nestedDocument, which calls filledDocument again
 * with one level less, so types that contain themselves still come to an end. Kinds without a
 * filler throw instead of being skipped.
 */
#include "record_fill.h"

#include <stdexcept>

namespace qbservice {

namespace {

// A nested record's document: filled while depth remains, else a default
// record (its type element alone), which still differs from null and empty,
// or the empty document when options ask for it.
bson::bo nestedDocument(int structId, int depth, const FillOptions& options) {
    // With depth 2, a nested record is filled with depth 1 and the records inside it with depth 0;
    // records nested in those take the branch below, which ends the recursion.
    if (depth > 0) {
        FillOptions below = options;
        below.depth = depth - 1;
        return filledDocument(structId, below);
    }
    bson::bob doc;
    if (!options.emptyBelowDepth) doc.append(TYPE_ELEMENT, structId);
    return doc.obj();
}

// A map travels as a flat array of alternating keys and values, so each key must be followed by
// its value. The two keys differ: position 3 gives "k3a" and "k3b", or 4 and 5.
void appendMapKey(bson::BSONArrayBuilder& array, FieldKind key, int position, int which) {
    if (key == FieldKind::String) {
        array.append("k" + std::to_string(position) + (which ? "b" : "a"));
    } else {
        array.append(position + 1 + which);  // int or an enumeration
    }
}

// The depth comes as its own argument because the caller gives the two entries of a map different
// depths. Numbers stay distinct per entry: position 3 gives 30 and 31.
void appendMapValue(bson::BSONArrayBuilder& array, const FieldDes& field, const KindTag& kind, int ownStructId,
                    int position, int which, int depth, const FillOptions& options) {
    switch (kind.item) {
    case FieldKind::Double: array.append(which ? 2.5 : 1.5); return;
    case FieldKind::String: array.append(which ? "y" : "x"); return;
    case FieldKind::Int: array.append(position * 10 + which); return;
    case FieldKind::Bool: array.appendBool(which == 0); return;
    case FieldKind::IDataPtr: array.append(nestedDocument(ownStructId, depth, options)); return;
    case FieldKind::RecordPtr: array.append(nestedDocument(kind.recordId, depth, options)); return;
    case FieldKind::Vector:
        if (kind.valueItem == FieldKind::String) {
            bson::BSONArrayBuilder items(array.subarrayStart());
            items.append("p" + std::to_string(which));
            items.append("q");
            // Closes the inner array before the caller appends the next key to the outer one, as
            // both builders write into the same buffer.
            items.done();
            return;
        }
        break;
    default:
        break;
    }
    throw std::runtime_error("no filler for the map values of field " + field.m_strName);
}

// A vector's items: an IDataPtr item is a record of the owner's own type.
void appendFilledVector(bson::BSONObjBuilder& doc, const FieldDes& field, const KindTag& kind, int ownStructId,
                        int position, const FillOptions& options) {
    bson::BSONArrayBuilder items(doc.subarrayStart(field.m_strName));
    switch (kind.item) {
    case FieldKind::Bool:
        items.appendBool(true);
        items.appendBool(false);
        items.appendBool(true);
        break;
    case FieldKind::Int:
        items.append(position);
        items.append(-1);
        items.append(2147483647);
        break;
    case FieldKind::Double:
        items.append(position + 0.5);
        items.append(-2.25);
        break;
    case FieldKind::String:
        items.append("a" + std::to_string(position));
        items.append("");
        // Together with the empty text above, this covers items that are not plain ASCII; the
        // bytes are not valid UTF-8.
        items.append("\xB2\xE2");
        break;
    case FieldKind::IDataPtr:
    case FieldKind::RecordPtr:
    case FieldKind::Record: {
        const int itemId = kind.item == FieldKind::IDataPtr ? ownStructId : kind.recordId;
        items.append(nestedDocument(itemId, options.depth, options));
        // Depth 0 makes the second item a default or empty record whatever options.depth is, so
        // one vector holds both a deep and a shallow item.
        items.append(nestedDocument(itemId, 0, options));
        if (options.nullItems) items.append(bson::bo());
        break;
    }
    default:
        throw std::runtime_error("no filler for the items of vector field " + field.m_strName);
    }
    items.done();
}

}  // namespace

// Throws for a missing tag as well as for the kind None, so callers can switch on the result
// without a null check.
const KindTag& fillKind(const FieldDes& field) {
    const KindTag* kind = fieldKind(field.m_nFieldId);
    if (kind == nullptr || kind->kind == FieldKind::None) {
        throw std::runtime_error("field " + field.m_strName + " (field id " + std::to_string(field.m_nFieldId) +
                                 ") has no kind tag: it was not registered from a generated row");
    }
    return *kind;
}

bool appendFilledField(bson::BSONObjBuilder& doc, const IData& record, const FieldDes& field, int position,
                       const FillOptions& options) {
    // Tested before the kind lookup, so a field that the options leave out returns false even when
    // it has no kind tag, where fillKind would throw.
    if ((options.types & typeBit(field.m_eType)) == 0) return false;
    const int structId = record.getStructDes().m_nStructId;
    const int depth = options.depth;
    const std::string& name = field.m_strName;
    const KindTag& kind = fillKind(field);
    switch (kind.kind) {
    case FieldKind::Bool:
        // The flip does not depend on avoidCurrent, since a bool has only one other value.
        doc.appendBool(name, !record.getBool(field.m_nFieldId));
        return true;
    case FieldKind::Int:
    case FieldKind::Enum: {
        int value = options.intBase + position;
        // With intBase 1000, position 4 gives 1004; a record that already holds 1004 gets 2004.
        // Enumerations take the same number, with no check that it names one of their values.
        if (options.avoidCurrent && value == record.getInt(field.m_nFieldId)) value += 1000;
        doc.append(name, value);
        return true;
    }
    case FieldKind::Int64: {
        long long value = options.int64Base + position;
        if (options.avoidCurrent && value == record.getInt64(field.m_nFieldId)) value += 1000;
        doc.append(name, value);
        return true;
    }
    case FieldKind::Double: {
        double value = position + options.doubleOffset;
        if (options.avoidCurrent && value == record.getDouble(field.m_nFieldId)) value += 1000;
        doc.append(name, value);
        return true;
    }
    case FieldKind::String:
        doc.append(name, options.textPrefix + std::to_string(position) + options.textSuffix);
        return true;
    case FieldKind::Bson: {
        bson::bob raw;
        raw.append("k", position);
        raw.append("s", "raw");
        doc.append(name, raw.obj());
        return true;
    }
    case FieldKind::RecordPtr:
    case FieldKind::Record:
        doc.append(name, nestedDocument(kind.recordId, depth, options));
        return true;
    case FieldKind::Vector:
        appendFilledVector(doc, field, kind, structId, position, options);
        return true;
    case FieldKind::Map: {
        bson::BSONArrayBuilder items(doc.subarrayStart(name));
        for (int which = 0; which < 2; ++which) {
            appendMapKey(items, kind.key, position, which);
            // Only the first entry gets the full depth; the second holds a default or empty record
            // when the values are records.
            appendMapValue(items, field, kind, structId, position, which, which == 0 ? depth : 0, options);
        }
        items.done();
        return true;
    }
    default:
        break;
    }
    throw std::runtime_error("field " + field.m_strName + " has a kind the filler does not know");
}

// The default record supplies both the descriptors and the current values that the new ones must
// differ from. Skipped fields still use up their index, so narrowing options.types does not change
// the values of the remaining fields.
bson::bo filledDocument(int structId, const FillOptions& options) {
    IDataPtr defaults = TypeManager::instance()->create(structId);
    bson::bob doc;
    doc.append(TYPE_ELEMENT, structId);
    const FieldOrder& fields = defaults->getStructDes().m_vFields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        appendFilledField(doc, *defaults, fields[i], static_cast<int>(i), options);
    }
    return doc.obj();
}

IDataPtr filledRecord(int structId, const FillOptions& options) {
    IDataPtr record = TypeManager::instance()->create(structId);
    record->bsonValueFromObj(filledDocument(structId, options));
    return record;
}

// The whole document is built before the record reads it, so each value is derived from the
// record's state before the call. Unlike filledDocument, it carries no type element, as the record
// already exists.
void fillRecord(IData& record, const FillOptions& options) {
    const FieldOrder& fields = record.getStructDes().m_vFields;
    bson::bob doc;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        appendFilledField(doc, record, fields[i], static_cast<int>(i), options);
    }
    record.bsonValueFromObj(doc.obj());
}

std::vector<int> registeredStructIds() { return TypeManager::instance()->structIds(); }

}  // namespace qbservice
