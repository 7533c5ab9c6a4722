// The mobile module's records: registration of its own, defaults, the
// compact encoding, the instrument vectors of a package and the descriptors'
// display values. The main module is never registered here: the mobile module
// stands on its own.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <limits>

#include "mobile_module.h"
#include "module_checks.h"
#include "record_checks.h"

namespace qbservice {
namespace {

// The default of the instrument's double fields: the largest finite value, not infinity and not 0.
const double kLargest = std::numeric_limits<double>::max();
// The usual default of an int field; VolumeMultiple, with 1, is the exception in this module.
const int kIntMax = std::numeric_limits<int>::max();

// Runs first in this file, so also when the whole binary runs in one process.
TEST(MobileBeforeRegistration, DescriptorsAreEmptyUntilTheModuleRegisters) {
    const CMobileInstrument instrument;
    const CMobileInstrumentPackage package;
    const CMobileLoginResponse login;
    const CMobilePosistaticsSimplified position;
    module_checks::expectUnregistered({&instrument, &package, &login, &position}, 1601);
}

using Mobile = module_checks::Registered<&regist_MobileCommon>;

TEST_F(Mobile, RegistersItsFourTypesOnceInStructIdOrderWithoutTheMainModule) {
    std::size_t count = 0;
    const RecordBuilder* table = regist_MobileCommonTable(&count);
    // An ASSERT, since the lines below index the table up to 3.
    ASSERT_EQ(4u, count);
    EXPECT_EQ(1601, table[0].structId);
    EXPECT_EQ(1604, table[3].structId);
    module_checks::expectRegisteredOnce(&regist_MobileCommon, table, count);

    // Nothing of the main module came with it.
    EXPECT_EQ(nullptr, TypeManager::instance()->findType(504));
    // Looked up by name as well as by id, so that neither index of the type manager holds a main
    // module type.
    EXPECT_EQ(nullptr, TypeManager::instance()->findType("CAccountInfo"));
}

TEST_F(Mobile, EveryRecordRoundTripsThroughBothEncodings) {
    std::size_t count = 0;
    const RecordBuilder* table = regist_MobileCommonTable(&count);
    module_checks::expectModuleRecords(table, count);
}

TEST_F(Mobile, DefaultsOfTheInstrumentAndThePosition) {
    const CMobileInstrument instrument;
    // 1 and not the largest int: a script or reader that leaves the field out gets a multiplier of
    // one.
    EXPECT_EQ(1, instrument.VolumeMultiple);
    EXPECT_EQ(kIntMax, instrument.NeeqExeType);
    EXPECT_EQ(kLargest, instrument.PriceTick);
    EXPECT_EQ(kLargest, instrument.FloatVolumn);
    EXPECT_EQ(kLargest, instrument.TotalVolumn);
    EXPECT_EQ("", instrument.Abbreviation);
    EXPECT_EQ("", instrument.InstrumentID);

    const CMobilePosistaticsSimplified position;
    // All four ints share the usual default, so 0 is a value that was set and not a missing one.
    for (int value : {position.m_nDirection, position.m_nPosition, position.m_nCanCloseVol, position.m_nCanUseVolume}) {
        EXPECT_EQ(kIntMax, value);
    }
    EXPECT_EQ("", position.m_strAccountID);

    const CMobileLoginResponse login;
    EXPECT_FALSE(login.success);
    EXPECT_EQ("", login.sessionId);

    const CMobileInstrumentPackage package;
    EXPECT_TRUE(package.m_addPackage.empty() && package.m_removePackage.empty() && package.m_modifyPackage.empty());
}

TEST_F(Mobile, CompactEncodingLeavesOutTheInstrumentsOwnDefaults) {
    CMobileInstrument instrument;
    // Set explicitly to the value it already has: compact encoding compares with the default and
    // does not care whether the field was assigned, so only the type element is written.
    instrument.VolumeMultiple = 1;
    EXPECT_EQ(std::vector<std::string>{TYPE_ELEMENT}, elementNames(encodeCompact(instrument)));
    instrument.VolumeMultiple = kIntMax;  // the usual int default is not this field's
    const bson::bo compact = encodeCompact(instrument);
    // "7" is the ordinal that stands for VolumeMultiple in the compact form.
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "7"}), elementNames(compact));
    EXPECT_EQ(kIntMax, compact["7"].Int());
    // The largest int still fits 32 bits and must not be widened to a 64-bit element.
    EXPECT_EQ(mongo::NumberInt, compact["7"].type());
}

TEST_F(Mobile, ScalarsReadByTheirKindsRules) {
    // Each row is a title, a document and a check of the record read from it. What a wrong type
    // does depends on the field's kind: a bool or a string keeps its value, an int takes a Double
    // cut toward zero (-2.9 gives -2, where rounding down would give -3), and a double given text
    // becomes 0, which replaces its default of the largest double.
    record_checks::expectReads({
        {"success from an Int32 1 stays false", BSON(TYPE_ELEMENT << 1603 << "success" << 1),
         [](const IDataPtr& r) { EXPECT_FALSE(boost::dynamic_pointer_cast<CMobileLoginResponse>(r)->success); }},
        {"success from a Bool true", BSON(TYPE_ELEMENT << 1603 << "success" << true),
         [](const IDataPtr& r) { EXPECT_TRUE(boost::dynamic_pointer_cast<CMobileLoginResponse>(r)->success); }},
        {"sessionId keeps its value given an Int32", BSON(TYPE_ELEMENT << 1603 << "sessionId" << 5),
         [](const IDataPtr& r) { EXPECT_EQ("", boost::dynamic_pointer_cast<CMobileLoginResponse>(r)->sessionId); }},
        {"a Double into an int is cut toward zero", BSON(TYPE_ELEMENT << 1601 << "NeeqExeType" << -2.9),
         [](const IDataPtr& r) { EXPECT_EQ(-2, boost::dynamic_pointer_cast<CMobileInstrument>(r)->NeeqExeType); }},
        {"a text into a double gives 0", BSON(TYPE_ELEMENT << 1601 << "PriceTick" << "0.01"),
         [](const IDataPtr& r) { EXPECT_EQ(0.0, boost::dynamic_pointer_cast<CMobileInstrument>(r)->PriceTick); }},
        {"compact ordinals name the same members", BSON(TYPE_ELEMENT << 1604 << "4" << "IF2609" << "6" << 3),
         [](const IDataPtr& r) {
             // In this type "4" stands for m_strInstrumentName and "6" for m_nPosition.
             auto p = boost::dynamic_pointer_cast<CMobilePosistaticsSimplified>(r);
             EXPECT_EQ("IF2609", p->m_strInstrumentName);
             EXPECT_EQ(3, p->m_nPosition);
         }},
    });
}

// ---------------------------------------------------------------------------
// The instrument vectors of a package.

CMobileInstrumentPtr instrument(const std::string& id) {
    // A new record on each call, so two calls with the same id give different pointers. The tests
    // that compare slots by identity depend on this.
    CMobileInstrumentPtr i = boost::make_shared<CMobileInstrument>();
    i->InstrumentID = id;
    return i;
}

// Reads one field element into the package through the module's own reader.
void readInto(CMobileInstrumentPackage& package, const bson::bo& fieldDocument) {
    package.bsonValueFromObj(fieldDocument);
}

// An array item with a single member and no type element: the package's reader knows from the
// field which record to make.
bson::bo object(const std::string& id) { return BSON("InstrumentID" << id); }

TEST_F(Mobile, PackageItemsOtherThanObjectsLeaveTheirSlot) {
    CMobileInstrumentPackage package;
    // The 5 is no object, but it still counts as a position: slot 1 exists and is null, and "c"
    // lands in slot 2 instead of moving up.
    readInto(package, BSON("m_addPackage" << BSON_ARRAY(object("a") << 5 << object("c"))));
    ASSERT_EQ(3u, package.m_addPackage.size());
    ASSERT_TRUE(package.m_addPackage[0]);
    EXPECT_EQ("a", package.m_addPackage[0]->InstrumentID);
    EXPECT_EQ(1, package.m_addPackage[0]->VolumeMultiple) << "members the item lacks keep their defaults";
    EXPECT_FALSE(package.m_addPackage[1]);
    ASSERT_TRUE(package.m_addPackage[2]);
    EXPECT_EQ("c", package.m_addPackage[2]->InstrumentID);
}

TEST_F(Mobile, PackageReadsResizeAndReplaceSlotsInPlace) {
    CMobileInstrumentPackage package;
    package.m_removePackage = {instrument("1"), instrument("2"), instrument("3"), instrument("4")};
    // Holding the pointer keeps the old record alive after its slot is replaced, so it can be
    // inspected below.
    const CMobileInstrumentPtr first = package.m_removePackage[0];

    // Two items read into four slots: the vector shrinks to 2, and each remaining slot gets a new
    // record instead of having the old one filled in.
    readInto(package, BSON("m_removePackage" << BSON_ARRAY(object("x") << object("y"))));
    ASSERT_EQ(2u, package.m_removePackage.size());
    EXPECT_NE(first, package.m_removePackage[0]);
    EXPECT_EQ("x", package.m_removePackage[0]->InstrumentID);
    EXPECT_EQ("y", package.m_removePackage[1]->InstrumentID);
    EXPECT_EQ("1", first->InstrumentID) << "the record a slot held before is not changed";

    const CMobileInstrumentPtr kept = package.m_removePackage[1];
    // The 7 leaves slot 1 as it was, here the record "y" from the previous read, while slot 0 is
    // replaced again.
    readInto(package, BSON("m_removePackage" << BSON_ARRAY(object("z") << 7)));
    ASSERT_EQ(2u, package.m_removePackage.size());
    EXPECT_EQ("z", package.m_removePackage[0]->InstrumentID);
    EXPECT_EQ(kept, package.m_removePackage[1]) << "a number leaves the slot's pointer";
}

TEST_F(Mobile, PackageItemsArePlacedByTheirNames) {
    // Items named "0", "x" and "2": three slots, the middle one empty.
    bson::BSONObjBuilder array;
    // Built by hand because BSON_ARRAY numbers its items itself and could not produce a gap or a
    // name that is no number.
    array.append("0", object("a"));
    array.append("x", object("ignored"));
    array.append("2", object("c"));
    CMobileInstrumentPackage package;
    package.m_modifyPackage = {instrument("old0"), instrument("old1")};
    const CMobileInstrumentPtr middle = package.m_modifyPackage[1];
    readInto(package, BSON("m_modifyPackage" << bson::BSONArray(array.obj())));
    // The highest numeric name is 2, so there are three slots; the vector grows from two, and "x"
    // fills none of them.
    ASSERT_EQ(3u, package.m_modifyPackage.size());
    EXPECT_EQ("a", package.m_modifyPackage[0]->InstrumentID);
    EXPECT_EQ(middle, package.m_modifyPackage[1]) << "a gap keeps what the slot held";
    EXPECT_EQ("c", package.m_modifyPackage[2]->InstrumentID);

    CMobileInstrumentPackage fresh;
    readInto(fresh, BSON("m_modifyPackage" << bson::BSONArray(BSON("0" << object("a") << "2" << object("c")))));
    // Only two items here, yet three slots: the size follows the name "2" and not the number of
    // items.
    ASSERT_EQ(3u, fresh.m_modifyPackage.size());
    EXPECT_FALSE(fresh.m_modifyPackage[1]) << "a gap beyond the old size is null";
}

TEST_F(Mobile, PackageFieldsOfAnotherShapeChangeNothing) {
    CMobileInstrumentPackage package;
    package.m_addPackage = {instrument("kept")};
    const CMobileInstrumentPtr kept = package.m_addPackage[0];
    // Three values that are no arrays, and one array whose single item is itself an array. That
    // last one has the length the vector already has, so the size stays 1 and the slot keeps its
    // pointer.
    const std::vector<bson::bo> documents = {
        BSON("m_addPackage" << object("an object, not an array")),
        BSON("m_addPackage" << BSON_ARRAY(BSON_ARRAY(1 << 2))),
        BSON("m_addPackage" << 3),
        BSON("m_addPackage" << "text"),
    };
    // One package is used for all documents, so a change made by any of them fails here or in a
    // later round.
    for (const bson::bo& doc : documents) {
        SCOPED_TRACE(doc.toString());
        readInto(package, doc);
        ASSERT_EQ(1u, package.m_addPackage.size());
        EXPECT_EQ(kept, package.m_addPackage[0]);
        EXPECT_EQ("kept", kept->InstrumentID);
    }
}

TEST_F(Mobile, PackagePositionsAreBoundedByTheArraysSize) {
    // One small item named a million must not allocate a million slots.
    CMobileInstrumentPackage package;
    package.m_addPackage = {instrument("kept")};
    // Position 999999 would need a million slots for one item. A gap as such is allowed, as "0"
    // and "2" above show; it is the distance from the array's own size that is refused.
    EXPECT_THROW(readInto(package, BSON("m_addPackage" << bson::BSONArray(BSON("999999" << object("far"))))),
                 LimitError);
    // The error has to come before the resize: after it the old single slot is still there with
    // its record.
    ASSERT_EQ(1u, package.m_addPackage.size()) << "the vector is not touched";
    EXPECT_EQ("kept", package.m_addPackage[0]->InstrumentID);
}

TEST_F(Mobile, PackageWritesNullInstrumentsAsEmptyObjects) {
    CMobileInstrumentPackage package;
    package.m_addPackage = {instrument("a"), CMobileInstrumentPtr()};
    const bson::bo named = encodeNamed(package);
    const bson::bo compact = encodeCompact(package);
    // The same shape is expected in both encodings; "0" is m_addPackage's compact ordinal. The
    // elements point into the two documents, which therefore have to outlive the loop.
    for (const bson::BSONElement& field : {named["m_addPackage"], compact["0"]}) {
        ASSERT_EQ(mongo::Array, field.type());
        const bson::bo items = field.embeddedObject();
        EXPECT_EQ((std::vector<std::string>{"0", "1"}), elementNames(items));
        EXPECT_EQ(mongo::Object, items["1"].type());
        // A null is written as {} to hold its place, so the items after it would keep their
        // positions.
        EXPECT_TRUE(items["1"].embeddedObject().isEmpty());
    }
    EXPECT_EQ("a", named["m_addPackage"].embeddedObject()["0"].embeddedObject()["InstrumentID"].String());
    // Read from left to right: the field's ordinal "0", the item's position "0", then "1", the
    // ordinal of InstrumentID.
    EXPECT_EQ("a", compact["0"].embeddedObject()["0"].embeddedObject()["1"].String())
        << "instruments inside the compact array are compact too";

    // Member-name encoding writes every vector; compact leaves the empty ones out.
    EXPECT_EQ(mongo::Array, named["m_removePackage"].type());
    EXPECT_TRUE(named["m_removePackage"].embeddedObject().isEmpty());
    // Only the type and the one filled vector are left; the two empty vectors are their own
    // default.
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "0"}), elementNames(compact));

    // The null slot comes back as a default instrument: {} reads as a record.
    auto back = boost::dynamic_pointer_cast<CMobileInstrumentPackage>(parseBack(compact));
    ASSERT_TRUE(back);
    // The count of two survives the round trip but the null does not: whoever reads the package
    // back finds a record with defaults in slot 1.
    ASSERT_EQ(2u, back->m_addPackage.size());
    ASSERT_TRUE(back->m_addPackage[1]);
    EXPECT_EQ(1, back->m_addPackage[1]->VolumeMultiple);
}

TEST_F(Mobile, CopiedPackagesShareTheirInstrumentsAndCompareByThem) {
    CMobileInstrumentPackage package;
    package.m_addPackage = {instrument("a")};
    IDataPtr copied = package.copy();
    auto copy = boost::dynamic_pointer_cast<CMobileInstrumentPackage>(copied);
    ASSERT_TRUE(copy);
    ASSERT_EQ(1u, copy->m_addPackage.size());
    // The same pointer and not an equal record: copy() duplicates the vector but not the
    // instruments in it.
    EXPECT_EQ(package.m_addPackage[0], copy->m_addPackage[0]);
    copy->m_addPackage[0]->InstrumentID = "changed";
    EXPECT_EQ("changed", package.m_addPackage[0]->InstrumentID);

    // Vectors compare item by item (pointers by identity): a package equals its
    // own copy; equal instruments in distinct records are distinct items.
    EXPECT_TRUE(package == *copy);
    // The package's instrument is called "changed" by now, so both records have the same content
    // and the inequality can come only from their being two objects.
    CMobileInstrumentPackage other;
    other.m_addPackage = {instrument("changed")};
    EXPECT_FALSE(package == other);

    // Assignment shares the instruments too.
    other = package;
    EXPECT_EQ(package.m_addPackage[0], other.m_addPackage[0]);
}

// ---------------------------------------------------------------------------
// Descriptors (their values field by field are in tests/dumps/mobile.dump).

// No hooks, no last flag and no pointee anywhere in the module.
TEST_F(Mobile, NoFieldHasHooksALastFlagOrAPointee) {
    for (int id : {1601, 1602, 1603, 1604}) {
        // findType's result is used without a null test, which holds because the fixture has
        // registered the module and these are its four ids.
        for (const FieldDes& f : TypeManager::instance()->findType(id)->m_vFields) {
            SCOPED_TRACE(f.m_strName);
            EXPECT_TRUE(f.m_mapHooks.empty());
            EXPECT_FALSE(f.m_bLast);
            // -1 stands for no pointee, so the instrument vectors of the package are not marked as
            // pointers to another type either.
            EXPECT_EQ(-1, f.m_nPointeeId);
        }
    }
}

TEST_F(Mobile, NoRecordHasAKey) {
    CMobileInstrument instrumentRecord;
    // The identifying fields are filled first, so an empty key cannot be explained by empty
    // members.
    instrumentRecord.InstrumentID = "IF2609";
    CMobilePosistaticsSimplified position;
    position.m_strAccountID = "8001";
    CMobileLoginResponse login;
    login.sessionId = "s1";
    record_checks::expectEmptyKeys({&instrumentRecord, &position, &login});
    // The static form takes no field values here and also gives an empty key; the package is
    // checked only in this way.
    EXPECT_EQ("", CMobileInstrument::genKey());
    EXPECT_EQ("", CMobileInstrumentPackage::genKey());
}

}  // namespace
}  // namespace qbservice
