// Checks of a whole record module driven by its registration table and the
// registered descriptors alone: every record type of the module, whatever its
// fields, is created, encoded both ways, parsed back and compared. What a
// record's own description says (defaults, keys, unusual metadata) is checked
// by hand in the module's tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "codec_paths.h"
#include "record_fill.h"
#include "record_test_support.h"

namespace qbservice {
namespace module_checks {

// Every scalar field moved away from its value, through the record's own reader.
inline void changeScalars(IData& record) { fillRecord(record, FillOptions::scalars()); }

// The record parsed back from each encoding equals the original, and the
// parsed record writes the same compact document again; the class's codec
// and its fields' parsers agree on the record.
inline void expectRoundTrips(const IData& record) {
    const bson::bo named = encodeNamed(record);
    IDataPtr fromNamed = parseBack(named);
    ASSERT_TRUE(fromNamed) << named.toString();
    EXPECT_EQ(&record.getStructDes(), &fromNamed->getStructDes());
    EXPECT_TRUE(record.isEqual(fromNamed.get())) << named.toString();
    EXPECT_TRUE(encodeNamed(*fromNamed).binaryEqual(named));

    for (bool all : {false, true}) {
        const bson::bo compact = encodeCompact(record, all);
        IDataPtr fromCompact = parseBack(compact);
        ASSERT_TRUE(fromCompact) << compact.toString();
        EXPECT_TRUE(record.isEqual(fromCompact.get())) << compact.toString();
        EXPECT_TRUE(encodeCompact(*fromCompact, all).binaryEqual(compact)) << compact.toString();
    }
    EXPECT_EQ("", codec_paths::disagreement(record));
}

// The fixture of a module's record tests: the module registered.
template <int (*Regist)()>
class Registered : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, Regist()); }
};

// Records of a module not registered yet: each class's descriptor is the
// default one (struct id -1, no name, no fields) and the registry lacks it.
inline void expectUnregistered(const std::vector<const IData*>& records, int structId) {
    for (const IData* r : records) {
        EXPECT_EQ(-1, r->getStructDes().m_nStructId);
        EXPECT_TRUE(r->getStructDes().m_strName.empty());
        EXPECT_TRUE(r->getStructDes().m_vFields.empty());
    }
    EXPECT_EQ(nullptr, TypeManager::instance()->findType(structId));
}

// A module's registration, already run once: its table names the types in
// ascending struct id, and a second call returns 0 and builds nothing (the
// registered parsers stay the same objects).
inline void expectRegisteredOnce(int (*regist)(), const RecordBuilder* table, std::size_t count) {
    std::vector<const IFieldParse*> parsers;
    for (std::size_t t = 0; t < count; ++t) {
        if (t > 0) {
            EXPECT_LT(table[t - 1].structId, table[t].structId);
        }
        const StructDes* registered = TypeManager::instance()->findType(table[t].structId);
        ASSERT_NE(nullptr, registered) << table[t].className;
        ASSERT_FALSE(registered->m_vFields.empty()) << table[t].className;
        parsers.push_back(registered->m_vFields[0].m_parser.get());
    }
    EXPECT_EQ(0, regist());
    for (std::size_t t = 0; t < count; ++t) {
        EXPECT_EQ(parsers[t], TypeManager::instance()->findType(table[t].structId)->m_vFields[0].m_parser.get())
            << table[t].className << " was registered again";
    }
}

// Every record type of a module's registration table, from its descriptor:
// - registered under its struct id with its class's s_desc filled, no parent,
//   field ids struct*100+1 onwards in field order;
// - a default record writes only the type element compactly, every ordinal
//   "0".."n-1" with all fields requested, and every member name in the
//   member-name encoding, in field order;
// - a default record, one with every scalar field changed, and one per scalar
//   field with that field alone changed, round-trip through both encodings
//   and TypeManager::parse; the single change is the only compact element;
// - on those records and on one with every field filled (containers and
//   nested records too), the codec and the fields' parsers agree.
inline void expectModuleRecords(const RecordBuilder* table, std::size_t count) {
    ASSERT_GT(count, 0u);
    for (std::size_t t = 0; t < count; ++t) {
        const RecordBuilder& builder = table[t];
        SCOPED_TRACE(builder.className);
        const StructDes* registered = TypeManager::instance()->findType(builder.structId);
        ASSERT_NE(nullptr, registered);
        EXPECT_EQ(builder.className, registered->m_strName);
        EXPECT_EQ(-1, registered->m_nParentId);

        IDataPtr record = TypeManager::instance()->create(builder.structId);
        ASSERT_TRUE(record);
        const StructDes& desc = record->getStructDes();
        EXPECT_EQ(builder.structId, desc.m_nStructId);
        EXPECT_EQ(builder.className, desc.m_strName);

        std::vector<std::string> ordinals{TYPE_ELEMENT}, members{TYPE_ELEMENT};
        for (std::size_t i = 0; i < desc.m_vFields.size(); ++i) {
            const FieldDes& field = desc.m_vFields[i];
            EXPECT_EQ(builder.structId * 100 + static_cast<int>(i) + 1, field.m_nFieldId) << field.m_strName;
            ordinals.push_back(std::to_string(i));
            members.push_back(field.m_strName);
        }
        EXPECT_EQ(desc.m_vFields.size(), desc.m_mapFields.size());
        EXPECT_EQ(std::vector<std::string>{TYPE_ELEMENT}, elementNames(encodeCompact(*record)));
        EXPECT_EQ(ordinals, elementNames(encodeCompact(*record, true)));
        EXPECT_EQ(members, elementNames(encodeNamed(*record)));
        expectRoundTrips(*record);

        IDataPtr changed = record->copy();
        changeScalars(*changed);
        if (encodeCompact(*changed).nFields() > 1) {
            EXPECT_FALSE(record->isEqual(changed.get())) << "a changed record equals the default";
        }
        expectRoundTrips(*changed);
        EXPECT_EQ("", codec_paths::disagreement(*filledRecord(builder.structId)));

        for (std::size_t i = 0; i < desc.m_vFields.size(); ++i) {
            const FieldDes& field = desc.m_vFields[i];
            SCOPED_TRACE(field.m_strName);
            IDataPtr single = TypeManager::instance()->create(builder.structId);
            bson::BSONObjBuilder doc;
            if (!appendFilledField(doc, *single, field, static_cast<int>(i), FillOptions::scalars())) continue;
            single->bsonValueFromObj(doc.obj());
            EXPECT_FALSE(record->isEqual(single.get()));
            EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, std::to_string(i)}),
                      elementNames(encodeCompact(*single)));
            expectRoundTrips(*single);
        }
    }
}

}  // namespace module_checks
}  // namespace qbservice
