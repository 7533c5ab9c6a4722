// The record framework: what every generated record class is built from.
// This header includes all of it; each part has a header of its own:
//
// - framework/attributes.h: the layout attributes of the generated code
//   (TESSERA_FLATTEN, TESSERA_UNLIKELY, TESSERA_NOINLINE)
// - framework/readers.h: element readers and writers for each field kind
//   (readInt, appendString, ...), by-name member readers, text rendering
// - framework/records.h: nested-record converters (record pointers and
//   records held by value, as fields and as array items)
// - framework/kinds.h: the field kinds, one policy per kind saying how a
//   member is read from an element, written under a name (member-name and
//   compact encodings), compared, assigned and rendered as text; and
//   KindParser, the parser of every field of one kind (a field is data:
//   offset, position, name, default in its class's prototype)
// - framework/containers.h: position lists, container item rules, the vector
//   and map kinds and the container converters
// - framework/keys.h: keys (KEY_SPLITTER, KeyWriter, KeyStream)
// - framework/registration.h: TypeCreator<C>, FieldRow, KindTag, RowList,
//   FieldList, registration helpers and runRegistration
// - framework/release.h: the release of linked records without deep recursion
//
// Generated code names a kind per field, registers its data, and writes a
// straight-line writer and reader per record (RecordCodec) that the runtime
// uses for whole records; nothing here knows a particular record class.
#pragma once

#include <cstdint>
#include <limits>

#include "idata/idata.h"
#include "framework/attributes.h"
#include "framework/readers.h"
#include "framework/records.h"
#include "framework/kinds.h"
#include "framework/containers.h"
#include "framework/keys.h"
#include "framework/registration.h"
#include "framework/release.h"
