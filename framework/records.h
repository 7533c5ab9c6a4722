// Nested records: the readers and writers of record pointers and records held
// by value, as fields and as array items, the compact document of a record and
// the IDataPtr item reader.
#pragma once

#include <boost/shared_ptr.hpp>

#include "idata/idata.h"

#pragma GCC visibility push(default)

namespace qbservice {

// Object element: the target points at a new default C filled from the
// document; the record it pointed at before is not touched, so records that
// share it keep it as it was. Every Object makes a record, the empty document
// included: a null pointer is written as {} and reads back as a default
// record, which callers rely on when they dereference the field after a read.
template <class C>
void createRecordFromObject(const bson::BSONElement& element, boost::shared_ptr<C>& target) {
    NestingGuard guard("reading");
    boost::shared_ptr<C> record(new C);
    target = record;
    // The element is an Object: its document is read in place (a view of its
    // bytes, as embeddedObject makes it, without that call).
    record->bsonValueFromDocument(bson::BSONObj(element.value()));
}
template <class C>
void readRecordPtr(const bson::BSONElement& element, boost::shared_ptr<C>& target) {
    if (element.type() == bson::Object) createRecordFromObject(element, target);
}
// Object element: read into the record in place (absent members keep their values).
template <class C>
void readRecordField(const bson::BSONElement& element, C& target) {
    if (element.type() == bson::Object) target.bsonValueFromDocument(bson::BSONObj(element.value()));
}

// The converters below write one element each (ElementWrite,
// idata/elements.h): one that would nest its builder's document deeper than
// the readers read is refused with LimitError, exactly in a builder that owns
// its buffer.
//
// A record a pointer holds (a null pointer: an empty document) as an embedded
// document, built in place in the builder's buffer; counts one nesting level.
void appendRecordPtrNamed(bson::BSONObjBuilder& builder, bson::StringData name, const IData* record);
void appendRecordPtrCompact(bson::BSONObjBuilder& builder, bson::StringData name, const IData* record);
// A record held by value as an embedded document.
void appendRecordFieldNamed(bson::BSONObjBuilder& builder, bson::StringData name, const IData& record);
void appendRecordFieldCompact(bson::BSONObjBuilder& builder, bson::StringData name, const IData& record);
// The document alone, for a writer that has written the element's head (the
// Object type byte and the name) itself, and judges the depth of what it
// writes: see RecordPtrKind::putNamed.
void putRecordPtrDocument(bson::BSONObjBuilder& builder, const IData* record, bool compact);
void putRecordDocument(bson::BSONObjBuilder& builder, const IData& record, bool compact);
// The same as the next item of an array.
void appendRecordPtrElementNamed(bson::BSONArrayBuilder& array, const IData* record);
void appendRecordPtrElementCompact(bson::BSONArrayBuilder& array, const IData* record);
void appendRecordElementNamed(bson::BSONArrayBuilder& array, const IData& record);
void appendRecordElementCompact(bson::BSONArrayBuilder& array, const IData& record);

// The pointer writers take the record pointer of any record class as well
// (CAccountInfoPtr, IDataPtr, ...).
template <class C>
void appendRecordPtrNamed(bson::BSONObjBuilder& builder, bson::StringData name, const boost::shared_ptr<C>& record) {
    appendRecordPtrNamed(builder, name, static_cast<const IData*>(record.get()));
}
template <class C>
void appendRecordPtrCompact(bson::BSONObjBuilder& builder, bson::StringData name,
                            const boost::shared_ptr<C>& record) {
    appendRecordPtrCompact(builder, name, static_cast<const IData*>(record.get()));
}
template <class C>
void appendRecordPtrElementNamed(bson::BSONArrayBuilder& array, const boost::shared_ptr<C>& record) {
    appendRecordPtrElementNamed(array, static_cast<const IData*>(record.get()));
}
template <class C>
void appendRecordPtrElementCompact(bson::BSONArrayBuilder& array, const boost::shared_ptr<C>& record) {
    appendRecordPtrElementCompact(array, static_cast<const IData*>(record.get()));
}

// A whole document of a record in the compact encoding (the member-name one
// is IData::toBsonWithBson).
bson::bo toCompactBson(const IData& record, bool all = false);

// An IDataPtr item or value: an Object or Array's document through
// TypeManager::parse; anything else raises the driver's assertion 10065
// ("invalid parameter: expected an object (<name>)").
IDataPtr parseRecordItem(const bson::BSONElement& element);

}  // namespace qbservice

#pragma GCC visibility pop
