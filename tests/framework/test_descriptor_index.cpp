// A descriptor's views of its field map (the fields in order, the parsers,
// the member names and their lengths, the name index, the count of
// credentials), however the descriptor was made: by a registration, in
// place; by the constructor; copied; moved. And the parsers a registration
// makes in one block per class.
#include "record_fill.h"
#include "record_test_support.h"

#include <climits>
#include <string>
#include <utility>
#include <vector>

using namespace qbservice;

namespace {

class DescriptorIndex : public ::testing::Test {
protected:
    void SetUp() override { registerAllModules(); }
};

// Every view of desc follows its own field map: in the map's order, each
// name the text of desc's own field (not a copy's, not another
// descriptor's), each parser the field's, and each name found at its
// position. Names repeated in the map are found at their first position.
void expectViewsOfItsOwnMap(const StructDes& desc) {
    SCOPED_TRACE(desc.m_strName);
    ASSERT_EQ(desc.m_mapFields.size(), desc.m_vFields.size());
    ASSERT_EQ(static_cast<int>(desc.m_mapFields.size()), desc.m_nFieldCount);
    ASSERT_EQ(desc.m_mapFields.size(), desc.parsers().size());
    EXPECT_EQ(desc.m_mapFields.empty(), desc.m_vFields.empty());
    std::size_t position = 0;
    int secrets = 0;
    for (const auto& entry : desc.m_mapFields) {
        const FieldDes& field = entry.second;
        EXPECT_EQ(&field, &desc.m_vFields[position]) << field.m_strName;
        EXPECT_EQ(field.m_parser.get(), desc.parsers()[position]) << field.m_strName;
        EXPECT_EQ(field.m_strName.c_str(), desc.names()[position]) << field.m_strName;
        EXPECT_EQ(field.m_strName.size(), desc.nameLengths()[position]) << field.m_strName;
        int first = static_cast<int>(position);
        for (std::size_t earlier = 0; earlier < position; ++earlier) {
            if (desc.m_vFields[earlier].m_strName == field.m_strName) {
                first = static_cast<int>(earlier);
                break;
            }
        }
        EXPECT_EQ(first, desc.positionOfName(field.m_strName)) << field.m_strName;
        if (field.m_bSecret) ++secrets;
        ++position;
    }
    EXPECT_EQ(secrets, desc.secretCount());
    if (!desc.m_vFields.empty()) {
        EXPECT_EQ(&desc.m_vFields[0], &desc.m_vFields.front());
        EXPECT_EQ(&desc.m_vFields[desc.m_vFields.size() - 1], &desc.m_vFields.back());
    }
    std::size_t iterated = 0;
    for (const FieldDes& field : desc.m_vFields) EXPECT_EQ(&desc.m_vFields[iterated++], &field);
    EXPECT_EQ(desc.m_vFields.size(), iterated);
}

// Two descriptors with the same content, each with views of its own map.
void expectSameContent(const StructDes& expected, const StructDes& actual) {
    expectViewsOfItsOwnMap(actual);
    EXPECT_EQ(expected.m_nStructId, actual.m_nStructId);
    EXPECT_EQ(expected.m_nParentId, actual.m_nParentId);
    EXPECT_EQ(expected.m_strName, actual.m_strName);
    ASSERT_EQ(expected.m_nFieldCount, actual.m_nFieldCount);
    for (int i = 0; i < expected.m_nFieldCount; ++i) {
        EXPECT_EQ(expected.m_vFields[i].m_nFieldId, actual.m_vFields[i].m_nFieldId);
        EXPECT_EQ(expected.m_vFields[i].m_strName, actual.m_vFields[i].m_strName);
        EXPECT_EQ(expected.parsers()[i], actual.parsers()[i]) << "copies share the parsers";
    }
    EXPECT_EQ(expected.secretCount(), actual.secretCount());
}

// A descriptor made by hand from member names, in that order (field ids
// 100, 101, ...).
StructDes handMade(const std::vector<std::string>& names) {
    std::map<int, FieldDes> fields;
    int id = 100;
    for (const std::string& name : names) {
        FieldDes field;
        field.m_nFieldId = id;
        field.m_strName = name;
        field.m_bSecret = (id % 3 == 0);
        fields.emplace(id, field);
        ++id;
    }
    return StructDes(1, -1, "HandMade", std::move(fields));
}

}  // namespace

// Every registered descriptor (built in place by its registration) has the
// views of its own map, and so do its copy, a descriptor the constructor
// builds from the same values, a copy assigned over another descriptor and
// the descriptor a copy is moved into: each the same content, each viewing
// its own fields.
TEST_F(DescriptorIndex, RegisteredCopiedAndMovedDescriptorsViewTheirOwnFields) {
    const std::vector<int> ids = registeredStructIds();
    ASSERT_GT(ids.size(), 10u);
    for (int id : ids) {
        const StructDes* desc = TypeManager::instance()->findType(id);
        ASSERT_NE(nullptr, desc) << id;
        expectViewsOfItsOwnMap(*desc);

        const StructDes copied(*desc);
        expectSameContent(*desc, copied);
        if (desc->m_nFieldCount > 0) {
            EXPECT_NE(desc->names()[0], copied.names()[0]) << desc->m_strName;
        }

        const StructDes constructed(desc->m_nStructId, desc->m_nParentId, desc->m_strName, desc->m_mapFields);
        expectSameContent(*desc, constructed);

        StructDes assigned = handMade({"m_nOther", "m_strOther"});
        assigned = copied;
        expectSameContent(*desc, assigned);

        StructDes source(copied);
        const char* const* names = source.names();
        const StructDes moved(std::move(source));
        expectSameContent(*desc, moved);
        EXPECT_EQ(names, moved.names()) << "a move keeps the views where they are";
    }
}

// The name index finds every name at its position and nothing else: names
// of every length around the index's eight-byte words, and for each the
// names one byte shorter or longer and those with one byte changed at the
// start, the middle or the end.
TEST_F(DescriptorIndex, TheNameIndexFindsEveryNameAndNoOther) {
    std::vector<std::string> names;
    for (std::size_t length = 1; length <= 40; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('a' + (i * 7 + length) % 26);
        names.push_back(name);
    }
    // Names that differ only past their first eight bytes, or only before
    // their last eight.
    names.push_back("m_strAccountIDOfTheBroker");
    names.push_back("m_strAccountIDOfTheBrokex");
    names.push_back("x_strAccountIDOfTheBroker");
    const StructDes desc = handMade(names);
    expectViewsOfItsOwnMap(desc);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(static_cast<int>(i), desc.positionOfName(name));
        const std::string absent[] = {name.substr(0, name.size() - 1) + "#", name + "#",
                                      "#" + name.substr(1), name.substr(0, name.size() / 2) + "#" +
                                                                name.substr(name.size() / 2 + 1),
                                      name.substr(0, name.size() - 1) + "~"};
        for (const std::string& other : absent) EXPECT_EQ(-1, desc.positionOfName(other)) << other;
    }
    EXPECT_EQ(-1, desc.positionOfName(""));
    EXPECT_EQ(-1, desc.positionOfName(std::string("m_strAccountIDOfTheBroker\0", 26)));
}

// A repeated member name is found at its first field, as the index always
// answered; a descriptor without fields finds nothing.
TEST_F(DescriptorIndex, ARepeatedNameIsFoundAtItsFirstField) {
    const StructDes repeated = handMade({"m_nA", "m_nB", "m_nA", "m_nB", "m_nC"});
    expectViewsOfItsOwnMap(repeated);
    EXPECT_EQ(0, repeated.positionOfName("m_nA"));
    EXPECT_EQ(1, repeated.positionOfName("m_nB"));
    EXPECT_EQ(4, repeated.positionOfName("m_nC"));

    const StructDes none = handMade({});
    expectViewsOfItsOwnMap(none);
    EXPECT_EQ(-1, none.positionOfName("m_nA"));
    EXPECT_EQ(-1, none.positionOfName(""));
    const StructDes defaulted;
    expectViewsOfItsOwnMap(defaulted);
    EXPECT_EQ(-1, defaulted.positionOfName("m_nA"));
}

// What a descriptor is moved out of keeps no view of the fields it gave
// away; assigning a descriptor to itself changes nothing.
TEST_F(DescriptorIndex, AMovedFromDescriptorIsEmptyAndSelfAssignmentKeepsTheContent) {
    StructDes source = handMade({"m_nA", "m_strB", "m_dC"});
    StructDes target = handMade({"m_nOld"});
    target = std::move(source);
    expectViewsOfItsOwnMap(target);
    EXPECT_EQ(2, target.positionOfName("m_dC"));
    EXPECT_EQ(-1, target.positionOfName("m_nOld"));
    expectViewsOfItsOwnMap(source);
    EXPECT_EQ(0, source.m_nFieldCount);
    EXPECT_EQ(-1, source.positionOfName("m_nA"));

    StructDes& alias = target;
    target = alias;
    expectViewsOfItsOwnMap(target);
    EXPECT_EQ(3, target.m_nFieldCount);
    target = std::move(alias);
    expectViewsOfItsOwnMap(target);
    EXPECT_EQ(1, target.positionOfName("m_strB"));
}

// A field descriptor kept from an earlier registration keeps its parser
// alive (the block of its class's parsers) after the record registers again
// and the descriptor it came from is rebuilt: the parser still writes the
// record as the new one does.
TEST_F(DescriptorIndex, AParserOutlivesTheRegistrationThatMadeIt) {
    const FieldDes kept = *CAccountInfo::s_desc.findField(CAccountInfo::ITEM_m_strAccountID);
    ASSERT_TRUE(kept.m_parser);
    std::size_t count = 0;
    const RecordBuilder* table = regist_StructsTable(&count);
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].structId == CAccountInfo::s_desc.m_nStructId) table[i].build();
    }
    const FieldDes* now = CAccountInfo::s_desc.findField(CAccountInfo::ITEM_m_strAccountID);
    ASSERT_NE(nullptr, now);
    EXPECT_NE(kept.m_parser.get(), now->m_parser.get()) << "the registration made new parsers";
    expectViewsOfItsOwnMap(CAccountInfo::s_desc);

    CAccountInfo account;
    account.m_strAccountID = "880012345678";
    bson::BSONObjBuilder byKept, byNow;
    kept.m_parser->appendNamed(byKept, &account);
    now->m_parser->appendNamed(byNow, &account);
    EXPECT_TRUE(byKept.obj().binaryEqual(byNow.obj()));
    bson::BSONObjBuilder compactKept, compactNow;
    kept.m_parser->appendCompact(compactKept, &account, false);
    now->m_parser->appendCompact(compactNow, &account, false);
    const bson::BSONObj compact = compactKept.obj();
    EXPECT_TRUE(compact.binaryEqual(compactNow.obj()));
    EXPECT_EQ(std::to_string(CAccountInfo::s_desc.positionOfName("m_strAccountID")),
              std::string(compact.firstElementFieldName()));
}

// A parser's compact element name is its position in decimal, whatever the
// number of digits.
TEST_F(DescriptorIndex, ParsersNameTheirCompactElementByTheirPosition) {
    const int value = 0;
    for (int position : {0, 1, 9, 10, 42, 99, 100, 999, 1000, 123456, INT_MAX}) {
        const KindParser<IntKind> parser(0, position, "m_nValue", &value);
        EXPECT_EQ(std::to_string(position), parser.ordinalKey().toString());
        EXPECT_EQ('\0', parser.ordinalKey().rawData()[parser.ordinalKey().size()]) << position;
    }
}

// A class's builder adds at most as many fields as the class has rows: the
// parsers' block is sized from the rows, and one more field is refused.
TEST_F(DescriptorIndex, AClassAddsNoMoreFieldsThanItHasRows) {
    const FieldRow rows[] = {{90199, DT_INT, "", 1.0, 0, -1, "", "int", {}, {}, "m_nNumber", false, false, {}}};
    const TInner& prototype = TInner::prototype();
    FieldList fields(prototype, rows);
    fields.add<IntKind>(prototype.m_nNumber);
    EXPECT_THROW(fields.add<IntKind>(prototype.m_nNumber), TypeError);
}
