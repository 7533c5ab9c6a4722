// One suite over every registered record type, driven by the descriptors: no
// code per record, so records added to any group are covered as soon as they
// register. What a single record's declaration fixes (its field values and
// metadata) is pinned by the stored dumps; this suite checks the behaviour
// every record must share.
#include "codec_paths.h"
#include "record_fill.h"
#include "record_test_support.h"

#include <functional>
#include <set>
#include <stdexcept>

using namespace qbservice;

namespace {

class EveryRecord : public ::testing::Test {
protected:
    void SetUp() override { registerAllModules(); }
};

// Names of a document's elements after the type element.
std::vector<std::string> fieldNames(const bson::bo& document) {
    std::vector<std::string> names = elementNames(document);
    EXPECT_FALSE(names.empty());
    if (!names.empty()) {
        EXPECT_EQ(TYPE_ELEMENT, names.front());
        names.erase(names.begin());
    }
    return names;
}

std::vector<std::string> memberNames(const StructDes& desc) {
    std::vector<std::string> names;
    for (const auto& entry : desc.m_mapFields) names.push_back(entry.second.m_strName);
    return names;
}

std::vector<std::string> ordinals(std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(std::to_string(i));
    return names;
}

// Whether a document holds an empty embedded document anywhere: how a null
// record pointer is written in the member-name encoding. It reads back as a
// default record, so such a document does not come back byte for byte.
bool holdsEmptyDocument(const bson::bo& document) {
    bson::BSONObjIterator it(document);
    while (it.more()) {
        const bson::BSONElement e = it.next();
        if (e.type() == mongo::Object && e.embeddedObject().isEmpty()) return true;
        if ((e.type() == mongo::Object || e.type() == mongo::Array) && holdsEmptyDocument(e.embeddedObject())) {
            return true;
        }
    }
    return false;
}

// A document read back and written again: byte for byte the same, or, when
// the original holds null record pointers, the same elements at the top level
// with every element that is not a document or an array equal.
void expectSameDocument(const bson::bo& original, const bson::bo& again) {
    if (!holdsEmptyDocument(original)) {
        EXPECT_TRUE(original.binaryEqual(again)) << again.toString() << "\nexpected " << original.toString();
        return;
    }
    ASSERT_EQ(elementNames(original), elementNames(again));
    bson::BSONObjIterator a(original), b(again);
    while (a.more() && b.more()) {
        const bson::BSONElement x = a.next(), y = b.next();
        EXPECT_EQ(x.type() == mongo::Array, y.type() == mongo::Array) << x.fieldName();
        if (x.type() == mongo::Object || x.type() == mongo::Array) continue;
        EXPECT_EQ(0, x.woCompare(y, true)) << x.toString() << " came back as " << y.toString();
    }
}

}  // namespace

// Both modules register something, and each struct id is found under its id
// and its class name, with field ids struct*100 + position + 1 (a derived
// record keeps its parent's ids) and distinct member names.
TEST_F(EveryRecord, DescriptorsAreConsistent) {
    const std::vector<int> ids = registeredStructIds();
    ASSERT_GE(ids.size(), 4u);
    for (int id : ids) {
        const StructDes* desc = TypeManager::instance()->findType(id);
        ASSERT_NE(nullptr, desc);
        SCOPED_TRACE(desc->m_strName);
        EXPECT_EQ(id, desc->m_nStructId);
        EXPECT_EQ(desc, TypeManager::instance()->findType(desc->m_strName));
        const int owner = desc->m_nParentId >= 0 ? desc->m_nParentId : id;
        if (desc->m_nParentId >= 0) {
            const StructDes* parent = TypeManager::instance()->findType(desc->m_nParentId);
            ASSERT_NE(nullptr, parent);
            EXPECT_EQ(memberNames(*parent), memberNames(*desc));
        }
        int position = 0;
        std::set<std::string> names;
        for (const auto& entry : desc->m_mapFields) {
            const FieldDes& field = entry.second;
            EXPECT_EQ(entry.first, field.m_nFieldId);
            EXPECT_EQ(owner * 100 + position + 1, field.m_nFieldId) << field.m_strName;
            EXPECT_TRUE(names.insert(field.m_strName).second) << field.m_strName;
            EXPECT_EQ(position, desc->positionOfName(field.m_strName));
            EXPECT_EQ(&field, desc->findField(field.m_nFieldId));
            EXPECT_NO_THROW(fillKind(field)) << field.m_strName;
            ++position;
        }
        EXPECT_EQ(-1, desc->positionOfName("no such member"));
        EXPECT_EQ(nullptr, desc->findField(id * 100 + 99 + 1));
    }
}

// The filler fills by a field's kind tag, never by its declared-type text: a
// descriptor made by hand, whose text names a plain int, has no tag, and the
// filler refuses it with an error that names the field.
TEST_F(EveryRecord, TheFillerRefusesAFieldWithoutAKindTag) {
    FieldDes field;
    field.m_nFieldId = 99999901;
    field.m_eType = DT_INT;
    field.m_strTypeName = "int";
    field.m_strName = "handMade";
    ASSERT_EQ(nullptr, fieldKind(field.m_nFieldId));
    try {
        fillKind(field);
        FAIL() << "a field without a kind tag was filled";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("handMade")) << e.what();
    }
    const StructDes* desc = TypeManager::instance()->findType(registeredStructIds().front());
    ASSERT_NE(nullptr, desc);
    ASSERT_FALSE(desc->m_vFields.empty());
    const FieldDes& registered = desc->m_vFields.front();
    EXPECT_EQ(fieldKind(registered.m_nFieldId), &fillKind(registered));
}

// The generated ITEM_ constants are the registered field ids of their
// members, derived records' (their parent's ids) included. The ids
// themselves are in the stored dumps; this ties the constants to them, on
// members of every group.
TEST_F(EveryRecord, ItemConstantsAreTheRegisteredFieldIds) {
    struct ItemCase {
        const char* className;
        const char* member;
        int constant;
    };
#define ITEM(C, m) ItemCase{#C, #m, C::ITEM_##m}
    const std::vector<ItemCase> cases = {
        ITEM(CPlatformInfo, m_nType), ITEM(CAccountDetail, m_accountInfo), ITEM(LoginReq, IpAddress4IB),
        ITEM(CProductTradeType, m_nTradetypeGold), ITEM(CBankData, bankPwd), ITEM(TransferReq, bankPwd),
        ITEM(SMTQueryPositionResp, success), ITEM(SMTQueryTodayPositionCompactsResp, value),
        ITEM(SmtQueryTransferPositionReq, stockcode), ITEM(CCommissionRateDetail, StrikeRatioByVolume),
        ITEM(CCustomSgtExchangeRateLimit, m_dMultiplier), ITEM(CPriceData, m_dUpDownRate),
        ITEM(CInstrumentDetail, IbSecType), ITEM(COrderCommand, m_nID), ITEM(CCodeOrderParam, m_nMaxOrderCount),
        ITEM(CQyOrderTag, m_nOption), ITEM(CFutureHedgeParam, m_eHedgeFlag), ITEM(CPositionDetail, m_bIsToday),
        ITEM(CPositionTradeTable, m_nBuyVolume), ITEM(CProduct, m_nId), ITEM(CProduct, m_strBusiDepartment),
        ITEM(CCalcInfo, m_nCostAlgorithm), ITEM(CGrade, m_strGainsWay), ITEM(TAllKinds, m_nInt),
    };
#undef ITEM
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(std::string(c.className) + "::" + c.member);
        const StructDes* desc = TypeManager::instance()->findType(std::string(c.className));
        ASSERT_NE(nullptr, desc);
        const int position = desc->positionOfName(c.member);
        ASSERT_GE(position, 0);
        EXPECT_EQ(desc->m_vFields[static_cast<std::size_t>(position)].m_nFieldId, c.constant);
    }
}

// A new record carries the registered descriptor itself (one descriptor per
// class, no copy in the registry), knows each field's offset, and reports -1
// for an id it does not have.
TEST_F(EveryRecord, CreatedRecordsCarryTheirDescriptor) {
    for (int id : registeredStructIds()) {
        IDataPtr record = TypeManager::instance()->create(id);
        ASSERT_TRUE(record);
        const StructDes& desc = record->getStructDes();
        SCOPED_TRACE(desc.m_strName);
        EXPECT_EQ(id, desc.m_nStructId);
        EXPECT_EQ(&desc, TypeManager::instance()->findType(id)) << "the registry hands out the class's s_desc";
        for (const auto& entry : desc.m_mapFields) {
            EXPECT_EQ(entry.second.m_nOffset, record->getOffset(entry.first)) << entry.second.m_strName;
            EXPECT_GE(entry.second.m_nOffset, static_cast<int>(sizeof(IData))) << entry.second.m_strName;
        }
        EXPECT_EQ(-1, record->getOffset(1));
    }
}

// A default record: the member-name form writes every member by name in
// declaration order, the compact form only the type element, the compact form
// with all every field under its ordinal. The compact form reads back to the
// same bytes, the others to the same elements.
TEST_F(EveryRecord, DefaultRecordsInBothEncodings) {
    for (int id : registeredStructIds()) {
        IDataPtr record = TypeManager::instance()->create(id);
        const StructDes& desc = record->getStructDes();
        SCOPED_TRACE(desc.m_strName);
        const bson::bo named = encodeNamed(*record);
        const bson::bo compact = encodeCompact(*record);
        const bson::bo all = encodeCompact(*record, true);
        EXPECT_EQ(memberNames(desc), fieldNames(named));
        EXPECT_EQ(std::vector<std::string>(), fieldNames(compact)) << compact.toString();
        EXPECT_EQ(ordinals(desc.m_mapFields.size()), fieldNames(all));
        EXPECT_EQ(id, compact.firstElement().numberInt());
        // The compact form leaves null pointers out, so it comes back exactly.
        IDataPtr back = parseBack(compact);
        ASSERT_TRUE(back);
        EXPECT_EQ(&desc, &back->getStructDes());
        EXPECT_TRUE(named.binaryEqual(encodeNamed(*back)));
        EXPECT_TRUE(compact.binaryEqual(encodeCompact(*back)));
        for (const bson::bo& document : {named, all}) {
            back = parseBack(document);
            ASSERT_TRUE(back);
            expectSameDocument(named, encodeNamed(*back));
        }
    }
}

// A record with every field off its default: the compact form writes every
// field and comes back through TypeManager::parse to the same bytes in both
// encodings, the same key and text; the member-name form comes back with the
// same elements (byte for byte unless a nested record holds a null pointer).
TEST_F(EveryRecord, FilledRecordsRoundTripThroughBothEncodings) {
    for (int id : registeredStructIds()) {
        IDataPtr original = filledRecord(id);
        const StructDes& desc = original->getStructDes();
        SCOPED_TRACE(desc.m_strName);
        const bson::bo named = encodeNamed(*original);
        const bson::bo compact = encodeCompact(*original);
        EXPECT_EQ(memberNames(desc), fieldNames(named));
        EXPECT_EQ(ordinals(desc.m_mapFields.size()), fieldNames(compact)) << "a field kept its default";
        EXPECT_TRUE(compact.binaryEqual(encodeCompact(*original, true)));
        EXPECT_FALSE(named.binaryEqual(encodeNamed(*TypeManager::instance()->create(id))));
        IDataPtr back = parseBack(compact);
        ASSERT_TRUE(back);
        EXPECT_EQ(id, back->getStructDes().m_nStructId);
        EXPECT_TRUE(named.binaryEqual(encodeNamed(*back))) << encodeNamed(*back).toString();
        EXPECT_TRUE(compact.binaryEqual(encodeCompact(*back))) << encodeCompact(*back).toString();
        EXPECT_EQ(original->getKey(), back->getKey());
        EXPECT_EQ(original->toString(), back->toString());
        back = parseBack(named);
        ASSERT_TRUE(back);
        EXPECT_EQ(id, back->getStructDes().m_nStructId);
        expectSameDocument(named, encodeNamed(*back));
        EXPECT_EQ(original->getKey(), back->getKey());
    }
}

// Reading a document that names no field changes nothing; reading a filled
// record's document into a default record of the same class makes it write
// the same bytes.
TEST_F(EveryRecord, ReadingKeepsAbsentFieldsAndTakesPresentOnes) {
    for (int id : registeredStructIds()) {
        IDataPtr filled = filledRecord(id);
        SCOPED_TRACE(filled->getStructDes().m_strName);
        const bson::bo before = encodeNamed(*filled);
        bson::bob onlyType;
        onlyType.append(TYPE_ELEMENT, id);
        onlyType.append("no such member", 1);
        filled->bsonValueFromObj(onlyType.obj());
        EXPECT_TRUE(before.binaryEqual(encodeNamed(*filled)));

        IDataPtr target = TypeManager::instance()->create(id);
        target->bsonValueFromObj(encodeCompact(*filled));
        EXPECT_TRUE(before.binaryEqual(encodeNamed(*target)));
    }
}

// Copies and assignment: equal to the original, the same bytes, and
// independent of it afterwards (a later read into the original leaves the copy).
TEST_F(EveryRecord, CopiesAndAssignmentAreEqual) {
    for (int id : registeredStructIds()) {
        IDataPtr original = filledRecord(id);
        SCOPED_TRACE(original->getStructDes().m_strName);
        original->m_strTag = "tag";
        IDataPtr copy = original->copy();
        EXPECT_TRUE(copy->isEqual(original.get()));
        EXPECT_TRUE(original->isEqual(copy.get()));
        EXPECT_EQ("tag", copy->m_strTag);
        const bson::bo bytes = encodeNamed(*original);
        EXPECT_TRUE(bytes.binaryEqual(encodeNamed(*copy)));

        IDataPtr assigned = TypeManager::instance()->create(id);
        EXPECT_FALSE(assigned->isEqual(original.get()));
        assigned->assign(original.get());
        EXPECT_TRUE(assigned->isEqual(original.get()));
        EXPECT_EQ("", assigned->m_strTag) << "assignment does not take the tag";
        EXPECT_TRUE(bytes.binaryEqual(encodeNamed(*assigned)));

        original->bsonValueFromObj(encodeNamed(*TypeManager::instance()->create(id)));
        EXPECT_TRUE(bytes.binaryEqual(encodeNamed(*copy)));
        // A map keeps the entries a document does not name, so a record whose
        // fields are all maps is unchanged by reading a default document.
        if (!bytes.binaryEqual(encodeNamed(*original))) {
            EXPECT_FALSE(copy->isEqual(original.get()));
        }
    }
}

// Field access by id works for the kinds it names and refuses the others.
TEST_F(EveryRecord, FieldAccessFollowsTheTypeCode) {
    for (int id : registeredStructIds()) {
        IDataPtr record = filledRecord(id);
        SCOPED_TRACE(record->getStructDes().m_strName);
        for (const auto& entry : record->getFieldDes()) {
            const FieldDes& field = entry.second;
            const int fid = field.m_nFieldId;
            const EQY_DATA_TYPE t = field.m_eType;
            auto throwsUnless = [&](bool allowed, const std::function<void()>& access) {
                if (allowed) {
                    EXPECT_NO_THROW(access()) << field.m_strName;
                } else {
                    EXPECT_THROW(access(), FieldAccessError) << field.m_strName;
                }
            };
            throwsUnless(t == DT_BOOL, [&] { record->getBool(fid); });
            throwsUnless(t == DT_INT || t == DT_ENUM, [&] { record->getInt(fid); });
            throwsUnless(t == DT_INT64, [&] { record->getInt64(fid); });
            throwsUnless(t == DT_DOUBLE, [&] { record->getDouble(fid); });
            throwsUnless(t == DT_STRING, [&] { record->getString(fid); });
            throwsUnless(t == DT_VECTOR_STRING, [&] { record->getVString(fid); });
            throwsUnless(t == DT_VECTOR_INT, [&] { record->getVInt(fid); });
        }
        EXPECT_THROW(record->getInt(1), FieldAccessError);
    }
}

// toString names every member and never shows a credential's value.
TEST_F(EveryRecord, TextNamesEveryMemberAndMasksCredentials) {
    for (int id : registeredStructIds()) {
        IDataPtr record = filledRecord(id);
        const StructDes& desc = record->getStructDes();
        SCOPED_TRACE(desc.m_strName);
        const std::string text = record->toString();
        EXPECT_EQ(0u, text.find(desc.m_strName + "{"));
        for (const auto& entry : desc.m_mapFields) {
            const FieldDes& field = entry.second;
            EXPECT_NE(std::string::npos, text.find(field.m_strName + "=")) << field.m_strName;
            if (field.m_bSecret) {
                EXPECT_NE(std::string::npos, text.find(field.m_strName + "=***")) << field.m_strName;
                if (field.m_eType == DT_STRING) {
                    const std::string marker = "credential-" + field.m_strName;
                    record->bsonValueFromObj(BSON(field.m_strName << marker));
                    ASSERT_EQ(marker, record->getString(field.m_nFieldId));
                    EXPECT_EQ(std::string::npos, record->toString().find(marker)) << field.m_strName;
                }
            }
        }
    }
}

// The two codec paths agree on every record type: its generated codec (what
// the runtime uses) and its fields' parsers one by one write the same bytes
// in both encodings and read every such document to the same records, for a
// default record (null pointers, empty containers), a filled one, one whose
// nested records are filled to the bottom with null items in its record
// vectors, and one per field with that field alone off its default.
TEST_F(EveryRecord, CodecAndFieldParsersAgree) {
    FillOptions nulls;
    nulls.depth = 1;
    nulls.emptyBelowDepth = true;
    nulls.nullItems = true;
    for (int id : registeredStructIds()) {
        IDataPtr defaults = TypeManager::instance()->create(id);
        const StructDes& desc = defaults->getStructDes();
        SCOPED_TRACE(desc.m_strName);
        EXPECT_EQ("", codec_paths::disagreement(*defaults));
        EXPECT_EQ("", codec_paths::disagreement(*filledRecord(id)));
        EXPECT_EQ("", codec_paths::disagreement(*filledRecord(id, nulls)));
        for (std::size_t i = 0; i < desc.m_vFields.size(); ++i) {
            SCOPED_TRACE(desc.m_vFields[i].m_strName);
            bson::bob single;
            ASSERT_TRUE(appendFilledField(single, *defaults, desc.m_vFields[i], static_cast<int>(i)));
            IDataPtr record = TypeManager::instance()->create(id);
            record->bsonValueFromObj(single.obj());
            ASSERT_EQ(2, encodeCompact(*record).nFields()) << "the field is off its default";
            EXPECT_EQ("", codec_paths::disagreement(*record));
        }
    }
}

// A record held by value is left out of the compact form only while every
// one of its fields is at its default: any one of them alone off its default
// makes the holder write the record, and what is written reads back to the
// same record (the compact writers test small held records field by field).
TEST_F(EveryRecord, ARecordHeldByValueIsWrittenWhenAnyOfItsFieldsIsOffItsDefault) {
    int held = 0;
    for (int id : registeredStructIds()) {
        const StructDes& desc = TypeManager::instance()->create(id)->getStructDes();
        for (std::size_t i = 0; i < desc.m_vFields.size(); ++i) {
            const FieldDes& field = desc.m_vFields[i];
            if (fillKind(field).kind != FieldKind::Record) continue;
            ++held;
            const int innerId = fillKind(field).recordId;
            const IDataPtr innerDefault = TypeManager::instance()->create(innerId);
            const FieldOrder& innerFields = innerDefault->getStructDes().m_vFields;
            for (std::size_t j = 0; j < innerFields.size(); ++j) {
                SCOPED_TRACE(desc.m_strName + "." + field.m_strName + "." + innerFields[j].m_strName);
                bson::bob inner;
                inner.append("_t", innerId);
                ASSERT_TRUE(appendFilledField(inner, *innerDefault, innerFields[j], static_cast<int>(j)));
                bson::bob outer;
                outer.append("_t", id);
                outer.append(field.m_strName, inner.obj());
                IDataPtr record = TypeManager::instance()->create(id);
                record->bsonValueFromObj(outer.obj());
                const bson::bo compact = encodeCompact(*record);
                ASSERT_EQ(2, compact.nFields()) << compact.toString();
                EXPECT_TRUE(compact.hasField(std::to_string(i))) << compact.toString();
                IDataPtr back = parseBack(compact);
                ASSERT_TRUE(back);
                EXPECT_TRUE(encodeNamed(*back).binaryEqual(encodeNamed(*record)));
            }
        }
    }
    EXPECT_GT(held, 0) << "no record holds another by value";
}

// The comparison sees a codec that parts from the parsers: a writer that
// leaves out the last field, a compact writer that ignores `all`, a reader
// that drops the first field, an equality that says equal to everything.
// Each is put in a record's descriptor for the check and taken out again.
namespace {

RecordCodec g_real;

void namedWithoutLast(const IData& record, bson::BSONObjBuilder& builder) {
    const FieldOrder& fields = record.getStructDes().m_vFields;
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) fields[i].m_parser->appendNamed(builder, &record);
}
void compactNeverAll(const IData& record, bson::BSONObjBuilder& builder, bool) {
    g_real.writeCompact(record, builder, false);
}
void readAllButFirst(IData& record, int position, const bson::BSONElement& element) {
    if (position != 0) g_real.readField(record, position, element);
}
bool alwaysEqual(const IData&, const IData&) { return true; }

}  // namespace

TEST_F(EveryRecord, CodecPathComparisonSeesAFaultyCodec) {
    const int id = TAllKinds::s_desc.m_nStructId;
    StructDes& desc = const_cast<StructDes&>(TAllKinds::s_desc);
    g_real = desc.codec();
    IDataPtr filled = filledRecord(id);
    const bson::bo compact = encodeCompact(*filled);
    ASSERT_EQ("", codec_paths::disagreement(*filled));
    ASSERT_EQ("", codec_paths::readDisagreement(id, compact));
    struct Fault {
        const char* label;
        RecordCodec codec;
    };
    RecordCodec named = g_real, compactAll = g_real, read = g_real, equal = g_real;
    named.writeNamed = namedWithoutLast;
    compactAll.writeCompact = compactNeverAll;
    read.readField = readAllButFirst;
    equal.equal = alwaysEqual;
    for (const Fault& fault : {Fault{"named writer", named}, Fault{"compact writer", compactAll},
                               Fault{"reader", read}, Fault{"equality", equal}}) {
        SCOPED_TRACE(fault.label);
        desc.setCodec(fault.codec);
        // A default record and a filled one: between them every fault shows
        // (a filled record's compact form is the same with all or without).
        const std::string found =
            codec_paths::disagreement(*filled) + codec_paths::disagreement(*TypeManager::instance()->create(id));
        const std::string foundReading = codec_paths::readDisagreement(id, compact);
        desc.setCodec(g_real);
        EXPECT_NE("", found);
        if (fault.codec.readField == readAllButFirst) {
            EXPECT_NE("", foundReading);
        }
    }
    EXPECT_EQ("", codec_paths::disagreement(*filled));
}
