// Every field registered from a generated row has its kind tag, and the tag
// agrees with the descriptor the same row filled in: its type code, its
// declared-type text and the record class it names.
#include <gtest/gtest.h>

#include <string>

#include "record_test_support.h"

using namespace qbservice;

namespace {

// The class name a declared-type text names for a record pointer or record.
bool typeNamesClass(const std::string& typeName, const std::string& className) {
    // The search resumes one character after a failed match, so a class name that first turns up
    // inside a longer identifier can still be found later in the same text.
    for (std::size_t at = typeName.find(className); at != std::string::npos; at = typeName.find(className, at + 1)) {
        const std::size_t end = at + className.size();
        // A match must begin the text or follow a colon (a namespace qualifier) or a space (after
        // a template bracket), which rules out the tail of a longer name.
        const bool startOk = at == 0 || typeName[at - 1] == ':' || typeName[at - 1] == ' ';
        // The name may be followed by the end of the text, a space, a comma or Ptr. A match never
        // ends past the text, so compare gets a valid position, and with fewer than three
        // characters left it simply finds no match.
        const bool endOk = end == typeName.size() || typeName[end] == ' ' || typeName[end] == ',' ||
                           typeName.compare(end, 3, "Ptr") == 0;
        if (startOk && endOk) return true;
    }
    return false;
}

// A text shorter than the prefix compares unequal, so no length check is needed.
bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The three record-like item kinds share one code, so the type code alone cannot tell them apart.
// An item kind not listed gives DT_UNKNOWN.
EQY_DATA_TYPE vectorCode(FieldKind item) {
    switch (item) {
    case FieldKind::Bool: return DT_VECTOR_BOOL;
    case FieldKind::Int: return DT_VECTOR_INT;
    case FieldKind::Double: return DT_VECTOR_DOUBLE;
    case FieldKind::String: return DT_VECTOR_STRING;
    case FieldKind::IDataPtr:
    case FieldKind::RecordPtr:
    case FieldKind::Record: return DT_VECTOR_OBJECT;
    default: return DT_UNKNOWN;
    }
}

// Several kinds collapse into DT_OBJECT, which is why the test also checks the declared-type text.
// A vector's code comes from its item: Vector with item Int expects DT_VECTOR_INT.
EQY_DATA_TYPE expectedCode(const KindTag& tag) {
    switch (tag.kind) {
    case FieldKind::Bool: return DT_BOOL;
    case FieldKind::Int: return DT_INT;
    case FieldKind::Int64: return DT_INT64;
    case FieldKind::Double: return DT_DOUBLE;
    case FieldKind::String: return DT_STRING;
    case FieldKind::Enum: return DT_ENUM;
    case FieldKind::Bson:
    case FieldKind::RecordPtr:
    case FieldKind::Record:
    case FieldKind::Map: return DT_OBJECT;
    case FieldKind::Vector: return vectorCode(tag.item);
    default: return DT_UNKNOWN;
    }
}

// IDataPtr does not count, as it names no particular record class; such a field must carry
// recordId -1. For a map, item is the kind of its values.
bool namesRecord(const KindTag& tag) {
    return tag.kind == FieldKind::RecordPtr || tag.kind == FieldKind::Record || tag.item == FieldKind::RecordPtr ||
           tag.item == FieldKind::Record;
}

}  // namespace

TEST(FieldKinds, EveryRegisteredFieldHasATagThatAgreesWithItsDescriptor) {
    registerAllModules();
    int fields = 0, records = 0, containers = 0;
    for (int structId : TypeManager::instance()->structIds()) {
        const StructDes* desc = TypeManager::instance()->findType(structId);
        // A fatal assertion, since the loop below dereferences the descriptor.
        ASSERT_NE(nullptr, desc);
        for (const auto& entry : desc->m_mapFields) {
            const FieldDes& field = entry.second;
            // Any failure below is reported with the struct, field and declared type it concerns.
            SCOPED_TRACE(desc->m_strName + "." + field.m_strName + " (" + field.m_strTypeName + ")");
            const KindTag* tag = fieldKind(field.m_nFieldId);
            ASSERT_NE(nullptr, tag);
            ++fields;
            EXPECT_EQ(field.m_eType, expectedCode(*tag));
            if (namesRecord(*tag)) {
                ++records;
                const StructDes* named = TypeManager::instance()->findType(tag->recordId);
                ASSERT_NE(nullptr, named) << "struct id " << tag->recordId;
                EXPECT_TRUE(typeNamesClass(field.m_strTypeName, named->m_strName)) << named->m_strName;
            } else {
                EXPECT_EQ(-1, tag->recordId);
            }
            const bool container = tag->kind == FieldKind::Vector || tag->kind == FieldKind::Map;
            containers += container;
            // Checked both ways: a container without an item kind fails, and so does a scalar that
            // has one.
            EXPECT_EQ(container, tag->item != FieldKind::None);
            EXPECT_EQ(tag->kind == FieldKind::Map, tag->key != FieldKind::None);
            // Only a map whose values are vectors uses the third level: std::map< int,
            // std::vector< std::string > > has key Int, item Vector and valueItem String.
            EXPECT_EQ(tag->kind == FieldKind::Map && tag->item == FieldKind::Vector,
                      tag->valueItem != FieldKind::None);
            const std::string& type = field.m_strTypeName;
            if (tag->kind == FieldKind::RecordPtr) {
                EXPECT_EQ(0, type.compare(type.size() - 3, 3, "Ptr"));
            }
            if (tag->kind == FieldKind::Map) {
                EXPECT_TRUE(startsWith(type, "std::map< "));
            }
        }
    }
    // The modules hold fields of every shape, so none of the checks above ran empty.
    EXPECT_GT(fields, 1000);
    // The two counts overlap: a vector of record pointers adds to both.
    EXPECT_GT(records, 50);
    EXPECT_GT(containers, 50);
}

TEST(FieldKinds, MapTagsNameTheirKeysAndValues) {
    registerAllModules();
    int maps = 0, vectorValues = 0, enumKeys = 0;
    for (int structId : TypeManager::instance()->structIds()) {
        const StructDes* desc = TypeManager::instance()->findType(structId);
        for (const auto& entry : desc->m_mapFields) {
            const FieldDes& field = entry.second;
            const KindTag* tag = fieldKind(field.m_nFieldId);
            ASSERT_NE(nullptr, tag);
            if (tag->kind != FieldKind::Map) continue;
            ++maps;
            const std::string& type = field.m_strTypeName;
            if (tag->key == FieldKind::String) {
                EXPECT_TRUE(startsWith(type, "std::map< std::string, ")) << type;
            }
            if (tag->key == FieldKind::Int) {
                EXPECT_TRUE(startsWith(type, "std::map< int, ")) << type;
            }
            if (tag->key == FieldKind::Enum) {
                ++enumKeys;
                // The prefix stops at the E, so an enum key passes whatever the rest of its name
                // is.
                EXPECT_TRUE(startsWith(type, "std::map< qbservice::E")) << type;
            }
            if (tag->item == FieldKind::Vector) {
                ++vectorValues;
                // String is the only item kind accepted for vectors held as map values; adding
                // another means extending this check.
                EXPECT_EQ(FieldKind::String, tag->valueItem);
                EXPECT_NE(std::string::npos, type.find("std::vector< std::string >")) << type;
            }
        }
    }
    EXPECT_GT(maps, 10);
    // The checks on vector values and enum keys sit behind conditions, so without these counts
    // they could pass by never running.
    EXPECT_GT(vectorValues, 0);
    EXPECT_GT(enumKeys, 0);
}

TEST(FieldKinds, UnknownFieldIdsHaveNoTag) {
    registerAllModules();
    EXPECT_EQ(nullptr, fieldKind(-1));
    EXPECT_EQ(nullptr, fieldKind(0));
    EXPECT_EQ(nullptr, fieldKind(50400));     // position 0 is no field
    EXPECT_EQ(nullptr, fieldKind(50499));     // past CAccountInfo's fields
    EXPECT_NE(nullptr, fieldKind(50401));
    EXPECT_EQ(FieldKind::Int, fieldKind(50401)->kind);
}
