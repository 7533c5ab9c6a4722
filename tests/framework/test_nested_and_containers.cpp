// Nested records (pointers and by value) and containers of every kind, through
// the test record TAllKinds.
#include <functional>
#include <string>

#include "record_test_support.h"

using namespace qbservice;

namespace {

// SetUp runs before each test, so registerAllModules is called many times in one process and has
// to tolerate that. The tests need it because they find records by type number, as in
// fieldDes(903, ...) and documents holding "_t".
class NestedAndContainers : public ::testing::Test {
protected:
    void SetUp() override { registerAllModules(); }
};

// {name: [items...]} where items are appended by the given function.
bson::bo arrayField(const char* name, const std::function<void(bson::bob&)>& items) {
    // A plain object builder leaves the element names to the callback, so a test can send names
    // out of order, repeated, padded or not numeric. An array builder would number the items
    // itself.
    bson::bob array;
    items(array);
    bson::bob outer;
    // appendArray gives the element the Array type. This matters because the container readers
    // ignore an Object even when its names look like positions, as
    // NonArraysLeaveContainersAndEmptyArrays shows.
    outer.appendArray(name, array.obj());
    return outer.obj();
}

TInnerPtr inner(const std::string& code, int number) {
    // A new record is made per call, so two calls with the same arguments give equal fields but
    // different pointers. The identity tests depend on this.
    TInnerPtr record(new TInner);
    record->m_strCode = code;
    record->m_nNumber = number;
    return record;
}

}  // namespace

// A null record pointer is written as the empty document, and every reader
// of a typed record pointer makes a new default record from any Object, the
// empty one included: callers dereference such fields after a read. Only
// IDataPtr items and values, which go through TypeManager::parse, come back
// null from {} (no type element, no type to make).
TEST_F(NestedAndContainers, NullPointersReadBackAsTheirReadersSay) {
    // m_inner is not set and stays null. The other fields put a null in a typed pointer vector,
    // two typed pointer maps, and a vector and a map of IDataPtr, so one encoding covers both
    // kinds of reader.
    TAllKinds record;
    record.m_vInnerPtrs = {TInnerPtr(new TInner), TInnerPtr()};
    record.m_mInnerPtrs = {{"null", TInnerPtr()}};
    record.m_mByColor = {{TEST_COLOR_ONE, TInnerPtr()}};
    record.m_vAny = {IDataPtr()};
    record.m_mAny = {{"null", IDataPtr()}};
    EXPECT_TRUE(encodeNamed(record)["m_inner"].Obj().isEmpty());
    // Element "8" is m_inner in the compact encoding. Without the second argument a null is left
    // out, with it the null is written as {}. That is why the plain compact case below expects the
    // field to stay null after reading.
    EXPECT_FALSE(encodeCompact(record).hasField("8")) << "compact leaves a null field out";
    EXPECT_TRUE(encodeCompact(record, true)["8"].Obj().isEmpty());

    struct Case {
        const char* encoding;
        bson::bo document;
        bool fieldIsDefaultRecord;  // false: the field stays null
    };
    const Case cases[] = {
        {"member-name", encodeNamed(record), true},
        {"compact", encodeCompact(record), false},
        {"compact, all fields", encodeCompact(record, true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        TAllKinds back;
        back.bsonValueFromObj(c.document);
        if (c.fieldIsDefaultRecord) {
            ASSERT_TRUE(back.m_inner);
            // The two pointers can't be the same, so the records are compared by their fields
            // against a newly built one.
            EXPECT_TRUE(back.m_inner->isEqual(TInnerPtr(new TInner).get()));
        } else {
            EXPECT_FALSE(back.m_inner);
        }
        // Vector items and map values are always written, so {} comes back.
        ASSERT_EQ(2u, back.m_vInnerPtrs.size());
        ASSERT_TRUE(back.m_vInnerPtrs[1]);
        // "X" and 7 are the values a new TInner starts with. Seeing them here shows that the {}
        // written for the null item produced a fresh record.
        EXPECT_EQ("X", back.m_vInnerPtrs[1]->m_strCode);
        ASSERT_TRUE(back.m_mInnerPtrs.at("null"));
        EXPECT_EQ(7, back.m_mInnerPtrs.at("null")->m_nNumber);
        ASSERT_TRUE(back.m_mByColor.at(TEST_COLOR_ONE));
        ASSERT_EQ(1u, back.m_vAny.size());
        // The same {} that gave the typed containers a default record leaves a null here. The
        // entry itself is kept, so the vector size and the map key survive the round trip.
        EXPECT_FALSE(back.m_vAny[0]);
        EXPECT_FALSE(back.m_mAny.at("null"));
    }

    // The empty document replaces a record the field held by a new default one.
    TAllKinds held;
    // This local pointer keeps the first record alive during the read. Its address therefore can't
    // be reused by the new record, which makes the inequality check below reliable, and its text
    // can still be examined afterwards.
    TInnerPtr old(new TInner);
    old->m_strCode = "old";
    held.m_inner = old;
    held.bsonValueFromObj(BSON("m_inner" << bson::bo()));
    ASSERT_TRUE(held.m_inner);
    EXPECT_NE(old, held.m_inner);
    EXPECT_EQ("X", held.m_inner->m_strCode);
    EXPECT_EQ("old", old->m_strCode);
    // A document holding only another record's type element is no exception
    // either: the type element is skipped and the record keeps its defaults.
    held.bsonValueFromObj(BSON("m_inner" << BSON("_t" << 504)));
    ASSERT_TRUE(held.m_inner);
    EXPECT_EQ("X", held.m_inner->m_strCode);
}

TEST_F(NestedAndContainers, ReadingAPointerNeverTouchesTheSharedRecord) {
    TInnerPtr shared = inner("A", 1);
    TAllKinds a, b;
    a.m_inner = shared;
    b.m_inner = shared;
    // The document names one field. The result has number 2 from the document and "X" from the
    // defaults, not "A" from the record held before, so nothing is merged from the old record.
    // Writing into the old record instead would also have changed b.
    a.bsonValueFromObj(BSON("m_inner" << BSON("m_nNumber" << 2)));
    EXPECT_NE(shared, a.m_inner);
    EXPECT_EQ(2, a.m_inner->m_nNumber);
    EXPECT_EQ("X", a.m_inner->m_strCode) << "the new record starts from defaults";
    EXPECT_EQ(shared, b.m_inner);
    EXPECT_EQ(1, shared->m_nNumber);

    // Array, null and Int32 elements leave the pointer as it was.
    for (const bson::bo& document : {BSON("m_inner" << BSON_ARRAY(1)), BSON("m_inner" << 3),
                                     bson::bob().appendNull("m_inner").obj()}) {
        TAllKinds c;
        c.m_inner = shared;
        c.bsonValueFromObj(document);
        EXPECT_EQ(shared, c.m_inner);
        TAllKinds d;
        d.bsonValueFromObj(document);
        EXPECT_FALSE(d.m_inner);
    }
}

TEST_F(NestedAndContainers, PointerFieldsCompareByIdentityAndAssignShares) {
    // The field's parser is used directly, so the outcome depends on this one field and not on the
    // rest of the record.
    const FieldDes& field = fieldDes(903, TAllKinds::ITEM_m_inner);
    TAllKinds a, b;
    a.m_inner = inner("A", 1);
    b.m_inner = inner("A", 1);
    EXPECT_FALSE(field.m_parser->isEqual(&a, &b)) << "distinct records with equal fields";
    // The destination comes first and the source second. The pointer is copied, not the record, so
    // the identity comparison that failed above now succeeds.
    field.m_parser->assign(&b, &a);
    EXPECT_TRUE(field.m_parser->isEqual(&a, &b));
    EXPECT_EQ(a.m_inner, b.m_inner);
}

// The reads below build on each other: "old" has to survive the first two, and the 5 set by the
// second has to survive the third.
TEST_F(NestedAndContainers, RecordsByValueAreReadInPlace) {
    TAllKinds record;
    record.m_byValue.m_strCode = "old";
    record.m_byValue.m_nNumber = 1;
    // An empty document changes nothing in a record held by value, while for a pointer field it
    // would put a new default record in place.
    record.bsonValueFromObj(BSON("m_byValue" << bson::bo()));
    EXPECT_EQ("old", record.m_byValue.m_strCode);
    record.bsonValueFromObj(BSON("m_byValue" << BSON("m_nNumber" << 5)));
    EXPECT_EQ("old", record.m_byValue.m_strCode);
    EXPECT_EQ(5, record.m_byValue.m_nNumber);
    // An Array is not taken as a document with the field names "0", "1" and so on. The value is
    // left as it was.
    record.bsonValueFromObj(BSON("m_byValue" << BSON_ARRAY(1)));
    EXPECT_EQ(5, record.m_byValue.m_nNumber);

    // Compared and copied as whole records.
    TAllKinds other;
    other.m_byValue = record.m_byValue;
    const FieldDes& field = fieldDes(903, TAllKinds::ITEM_m_byValue);
    EXPECT_TRUE(field.m_parser->isEqual(&record, &other));
    // Changing a single nested field is enough to make the parser report a difference. The assign
    // that follows goes from record to other, which brings the 6 back to 5.
    other.m_byValue.m_nNumber = 6;
    EXPECT_FALSE(field.m_parser->isEqual(&record, &other));
    field.m_parser->assign(&other, &record);
    EXPECT_EQ(5, other.m_byValue.m_nNumber);
}

TEST_F(NestedAndContainers, NestedRecordsUseTheEnclosingEncoding) {
    TAllKinds record;
    // The number 7 is TInner's default, so the compact encoding drops it from this record and from
    // item "B". Item "C" has number 1 and keeps both fields.
    record.m_inner = inner("A", 7);
    record.m_vInnerPtrs = {inner("B", 7), TInnerPtr(), inner("C", 1)};
    bson::bo named = encodeNamed(record);
    EXPECT_EQ("A", named["m_inner"].Obj()["m_strCode"].String());
    EXPECT_EQ(901, named["m_inner"].Obj()["_t"].Int());
    bson::bo items = named["m_vInnerPtrs"].Obj();
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), elementNames(items));
    EXPECT_TRUE(items["1"].Obj().isEmpty()) << "a null item is an empty document";

    bson::bo compact = encodeCompact(record, true);
    // In compact form "8" is m_inner and "15" is m_vInnerPtrs. Inside a TInner, "0" is m_strCode
    // and "1" is m_nNumber, so a missing "1" means that the number equals its default.
    bson::bo nested = compact["8"].Obj();
    EXPECT_EQ((std::vector<std::string>{"_t", "0"}), elementNames(nested))
        << "the all flag does not reach nested records: " << nested.toString();
    bson::bo compactItems = compact["15"].Obj();
    EXPECT_EQ((std::vector<std::string>{"_t", "0"}), elementNames(compactItems["0"].Obj()));
    EXPECT_EQ((std::vector<std::string>{"_t", "0", "1"}), elementNames(compactItems["2"].Obj()));

    // The same call reads the three documents, without being told which encoding was used. A
    // dropped number of 7 needs no element, since the record made by the reader starts with it.
    for (const bson::bo& document : {named, compact, encodeCompact(record)}) {
        IDataPtr back = parseBack(document);
        ASSERT_TRUE(back);
        // A cast to a reference throws when the type is wrong, so a record of another type ends
        // the test here instead of being read as TAllKinds.
        TAllKinds& read = dynamic_cast<TAllKinds&>(*back);
        EXPECT_EQ("A", read.m_inner->m_strCode);
        ASSERT_EQ(3u, read.m_vInnerPtrs.size());
        EXPECT_EQ("C", read.m_vInnerPtrs[2]->m_strCode);
        EXPECT_EQ(1, read.m_vInnerPtrs[2]->m_nNumber);
    }
}

TEST_F(NestedAndContainers, PositionLists) {
    // Items placed by their names: "1" before "0", "007" at 7, a later "0" wins,
    // names with other characters skipped.
    TAllKinds record;
    // The highest usable position is 7, so the vector gets 8 items, and positions 2 to 6, which no
    // element names, are 0. The value 99 marks names that must be skipped: if "4.0" were read as
    // 4, it would show up at index 4.
    record.bsonValueFromObj(arrayField("m_vInts", [](bson::bob& b) {
        b.append("1", 10);
        b.append("0", 1);
        b.append("007", 70);
        b.append("0", 2);
        b.append("-3", 99);
        b.append("x", 99);
        b.append("", 99);
        b.append("4.0", 99);
    }));
    EXPECT_EQ((std::vector<int>{2, 10, 0, 0, 0, 0, 0, 70}), record.m_vInts);

    // Long arrays: the writers' names 0, 1, ... past the first hundred, and a
    // name out of that sequence after them placing its item by its number.
    TAllKinds longSequence;
    // The value is three times the position, so an item in the wrong place is noticed: position
    // 100 must hold 300. Going past 99 also covers names of three digits.
    longSequence.bsonValueFromObj(arrayField("m_vInts", [](bson::bob& b) {
        for (int i = 0; i < 120; ++i) b.append(std::to_string(i), i * 3);
    }));
    ASSERT_EQ(120u, longSequence.m_vInts.size());
    for (int i = 0; i < 120; ++i) EXPECT_EQ(i * 3, longSequence.m_vInts[static_cast<std::size_t>(i)]) << i;

    TAllKinds brokenSequence;
    // The first 110 items are in order. "0115" then places 500 at 115, which makes the size 116
    // and leaves 110 to 114 at 0. The last element, "3", goes back and replaces the 4 written
    // earlier with 300.
    brokenSequence.bsonValueFromObj(arrayField("m_vInts", [](bson::bob& b) {
        for (int i = 0; i < 110; ++i) b.append(std::to_string(i), i + 1);
        b.append("0115", 500);
        b.append("3", 300);
    }));
    std::vector<int> expected(116, 0);
    for (int i = 0; i < 110; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
    expected[115] = 500;
    expected[3] = 300;
    EXPECT_EQ(expected, brokenSequence.m_vInts);

    TAllKinds onlySkipped;
    onlySkipped.m_vInts = {5};
    // With no usable name there is no highest position, so the vector ends with no items and the
    // held 5 is gone. The result is the same as for an empty array.
    onlySkipped.bsonValueFromObj(arrayField("m_vInts", [](bson::bob& b) { b.append("a", 1); }));
    EXPECT_TRUE(onlySkipped.m_vInts.empty());
}

TEST_F(NestedAndContainers, GapsFollowTheItemKind) {
    // Builds an array with items at 0 and 2, leaving position 1 as the gap. The inner lambda holds
    // item by reference, which works because arrayField calls it before returning.
    auto gapped = [](const char* name, const std::function<void(bson::bob&, const char*)>& item) {
        return arrayField(name, [&](bson::bob& b) {
            item(b, "0");
            item(b, "2");
        });
    };
    TAllKinds record;
    // Each vector starts with two items, so the gap at 1 falls on an existing item and position 2
    // is new. This makes it visible whether a gap resets the held item or keeps it.
    record.m_vStrings = {"a", "b"};
    record.m_vInts = {5, 6};
    TInnerPtr old = inner("old", 1);
    record.m_vInnerPtrs = {TInnerPtr(), old};
    record.bsonValueFromObj(gapped("m_vInts", [](bson::bob& b, const char* n) { b.append(n, 9); }));
    record.bsonValueFromObj(gapped("m_vStrings", [](bson::bob& b, const char* n) { b.append(n, "z"); }));
    record.bsonValueFromObj(
        gapped("m_vInnerPtrs", [](bson::bob& b, const char* n) { b.append(n, BSON("m_nNumber" << 3)); }));
    // The int at the gap is reset, so the held 6 becomes 0. The string "b" and the pointer old are
    // kept at the same position.
    EXPECT_EQ((std::vector<int>{9, 0, 9}), record.m_vInts);
    EXPECT_EQ((std::vector<std::string>{"z", "b", "z"}), record.m_vStrings);
    ASSERT_EQ(3u, record.m_vInnerPtrs.size());
    EXPECT_EQ(old, record.m_vInnerPtrs[1]);
    EXPECT_EQ(1, old->m_nNumber);

    // A gap in a vector of IDataPtr raises the driver's assertion 10065 with the gap's empty name.
    TAllKinds any;
    try {
        any.bsonValueFromObj(gapped("m_vAny", [](bson::bob& b, const char* n) { b.append(n, BSON("_t" << 902)); }));
        FAIL() << "expected assertion 10065";
    } catch (const bson::assertion& e) {
        EXPECT_EQ(10065, e.getCode());
        // The parentheses hold the name of the offending element. A gap has no element and so no
        // name, while the Int32 item at the end of VectorItemRules gives "(0)".
        EXPECT_STREQ("invalid parameter: expected an object ()", e.what());
    }
    ASSERT_EQ(3u, any.m_vAny.size()) << "the read stops at the gap, after resizing";
    // Item 0 was parsed before the exception and stays in place. Item 2 is in the document but was
    // not reached, so it is the null that resizing put there. A failed read is not undone.
    EXPECT_TRUE(any.m_vAny[0]);
    EXPECT_FALSE(any.m_vAny[2]);
}

TEST_F(NestedAndContainers, VectorItemRules) {
    TAllKinds record;
    record.m_vStrings = {"one", "two", "three"};
    // The document has two items, so the held "three" is dropped. The Int32 at position 1 doesn't
    // fit a string and leaves "two" there.
    record.bsonValueFromObj(arrayField("m_vStrings", [](bson::bob& b) {
        b.append("0", "new");
        b.append("1", 5);
    }));
    EXPECT_EQ((std::vector<std::string>{"new", "two"}), record.m_vStrings);

    // A Double is cut toward zero, so 1.9 becomes 1. A String gives 0 and does not raise an error.
    record.bsonValueFromObj(arrayField("m_vInts", [](bson::bob& b) {
        b.append("0", 1.9);
        b.append("1", "s");
    }));
    EXPECT_EQ((std::vector<int>{1, 0}), record.m_vInts);

    // The pointer is kept so that the check can tell an untouched item from a new record with
    // equal fields. The Int32 at position 1 must leave this very pointer in the vector.
    TInnerPtr kept = inner("kept", 4);
    record.m_vInnerPtrs = {TInnerPtr(), kept};
    record.bsonValueFromObj(arrayField("m_vInnerPtrs", [](bson::bob& b) {
        b.append("0", BSON("m_strCode" << "n"));
        b.append("1", 3);
    }));
    ASSERT_EQ(2u, record.m_vInnerPtrs.size());
    EXPECT_EQ("n", record.m_vInnerPtrs[0]->m_strCode);
    EXPECT_EQ(kept, record.m_vInnerPtrs[1]);

    // Records held by value: the existing item keeps the fields the document lacks,
    // a new item starts from defaults, an Array leaves an item as it was.
    TInner existing;
    // The values differ from TInner's defaults of "X" and 7. After the read, "mine" at position 0
    // shows the held item was updated in place, while "X" at position 1 shows a new one.
    existing.m_strCode = "mine";
    existing.m_nNumber = 1;
    record.m_vInners = {existing};
    record.bsonValueFromObj(arrayField("m_vInners", [](bson::bob& b) {
        b.append("0", BSON("m_nNumber" << 2));
        b.append("1", BSON("m_nNumber" << 3));
        b.appendArray("2", BSON_ARRAY(1));
    }));
    ASSERT_EQ(3u, record.m_vInners.size());
    EXPECT_EQ("mine", record.m_vInners[0].m_strCode);
    EXPECT_EQ(2, record.m_vInners[0].m_nNumber);
    EXPECT_EQ("X", record.m_vInners[1].m_strCode);
    EXPECT_EQ(3, record.m_vInners[1].m_nNumber);
    // Position 2 is new and its Array is not read, so the item keeps the default number 7.
    EXPECT_EQ(7, record.m_vInners[2].m_nNumber);

    // A vector of IDataPtr takes an Array item as the document of its items: without
    // a type element that is no record, and parse says so.
    TAllKinds any;
    // The array [1] is seen as the document {"0": 1}, which has no "_t" to choose a type by. A
    // vector of typed pointers differs, since its items already have a known type.
    EXPECT_THROW(any.bsonValueFromObj(arrayField("m_vAny", [](bson::bob& b) { b.appendArray("0", BSON_ARRAY(1)); })),
                 TypeError);
    // The same record is used again after the exception, and a valid array still reads into it
    // normally.
    any.bsonValueFromObj(arrayField("m_vAny", [](bson::bob& b) {
        b.append("0", BSON("_t" << 901 << "m_strCode" << "any"));
        b.append("1", bson::bo());
    }));
    ASSERT_EQ(2u, any.m_vAny.size());
    EXPECT_EQ("any", dynamic_cast<TInner&>(*any.m_vAny[0]).m_strCode);
    EXPECT_FALSE(any.m_vAny[1]) << "an empty document is a null record";
    try {
        // An Int32 can't be seen as a document, so the driver's assertion is raised before
        // parsing, unlike the TypeError for an Array.
        any.bsonValueFromObj(arrayField("m_vAny", [](bson::bob& b) { b.append("0", 1); }));
        FAIL() << "expected assertion 10065";
    } catch (const bson::assertion& e) {
        EXPECT_EQ(10065, e.getCode());
        EXPECT_STREQ("invalid parameter: expected an object (0)", e.what());
    }
}

// Vectors read into vectors that hold items: arrays named 0, 1, ... of every
// length around the sixteen items a short array is read with in one walk,
// over vectors shorter, as long and longer; and arrays whose names break the
// sequence, where nothing is read before the items are placed by position
// (a later item of another type at a position leaves the item as it was).
TEST_F(NestedAndContainers, VectorsReadOverHeldItems) {
    // Besides the lengths around sixteen, 9, 10 and 11 cover the step from one-digit to two-digit
    // names, which comes with the eleventh item, "10".
    for (std::size_t items : {0u, 1u, 2u, 9u, 10u, 11u, 15u, 16u, 17u, 30u}) {
        for (std::size_t held : {0u, 1u, 15u, 16u, 17u, 40u}) {
            SCOPED_TRACE(std::to_string(items) + " items over " + std::to_string(held));
            std::vector<std::string> texts;
            std::vector<int> ints;
            std::vector<bool> bools;
            // Leftovers are easy to tell from items read: the ints reach at most 29 * 3 - 5 = 82,
            // below the held 99, and the longest text, "t203", is far shorter than the held
            // strings. The bools mix true and false over a held true.
            for (std::size_t i = 0; i < items; ++i) {
                texts.push_back("t" + std::to_string(i * 7));
                ints.push_back(static_cast<int>(i) * 3 - 5);
                bools.push_back(i % 3 == 1);
            }
            bson::bob b;
            {
                // The three array builders write into the buffer of b, so each is closed with
                // done() before the next one starts. The block ends their lifetime before b.obj()
                // takes the document.
                bson::BSONArrayBuilder t(b.subarrayStart("m_vStrings"));
                for (const std::string& text : texts) t.append(text);
                t.done();
                bson::BSONArrayBuilder n(b.subarrayStart("m_vInts"));
                for (int v : ints) n.append(v);
                n.done();
                bson::BSONArrayBuilder f(b.subarrayStart("m_vBools"));
                for (bool v : bools) f.appendBool(v);
                f.done();
            }
            bson::bo document = b.obj();
            TAllKinds record;
            record.m_vStrings.assign(held, std::string(20, 'h'));
            record.m_vInts.assign(held, 99);
            record.m_vBools.assign(held, true);
            record.bsonValueFromObj(document);
            // Comparing whole vectors also checks the size: 40 held items read over by 2 must
            // leave 2, and 0 items must leave none.
            EXPECT_EQ(texts, record.m_vStrings);
            EXPECT_EQ(ints, record.m_vInts);
            EXPECT_EQ(bools, record.m_vBools);
        }
    }

    struct Broken {
        const char* label;
        std::function<void(bson::bob&)> items;
        std::vector<std::string> expected;  // read over {"a", "b", "c"}
    };
    const Broken broken[] = {
        {"a later item of another type at a position read in order", [](bson::bob& b) {
             // The last element at position 0 is the Int32, which leaves the item alone, so the
             // original "a" must remain. Had "x" been stored while the names were still in order,
             // it would be seen here.
             b.append("0", "x");
             b.append("1", "y");
             b.append("0", 5);
         }, {"a", "y"}},
        {"a later text at such a position", [](bson::bob& b) {
             // Here the last element at position 0 is a text, so it does replace the item, with
             // "z" and not "x".
             b.append("0", "x");
             b.append("1", "y");
             b.append("0", "z");
         }, {"z", "y"}},
        {"a gap after the items in order", [](bson::bob& b) {
             // Position 2 is a gap and keeps the held "c", while "w" extends the vector to four
             // items.
             b.append("0", "x");
             b.append("1", "y");
             b.append("3", "w");
         }, {"x", "y", "c", "w"}},
        {"the first name out of order", [](bson::bob& b) {
             // The sequence is broken at its very first name, and the items still end up in the
             // order of their positions.
             b.append("1", "y");
             b.append("0", "x");
         }, {"x", "y"}},
        {"a name with a leading zero", [](bson::bob& b) {
             // "01" means position 1 but is not how a writer would spell it, so it counts as a
             // break in the sequence and is placed by its number.
             b.append("0", "x");
             b.append("01", "y");
         }, {"x", "y"}},
    };
    for (const Broken& c : broken) {
        SCOPED_TRACE(c.label);
        TAllKinds record;
        // Three held items are longer than most of the results: with a highest position of 1 the
        // vector shrinks to two and "c" is lost.
        record.m_vStrings = {"a", "b", "c"};
        record.bsonValueFromObj(arrayField("m_vStrings", c.items));
        EXPECT_EQ(c.expected, record.m_vStrings);
    }
}

TEST_F(NestedAndContainers, NonArraysLeaveContainersAndEmptyArrays) {
    TAllKinds record;
    record.m_vStrings = {"a"};
    record.m_mDoubles = {{"k", 1.0}};
    // The first document sends Strings, the second sends Objects with an element named "0". The
    // element's type decides, so the second is not taken for an array either.
    for (const bson::bo& document : {BSON("m_vStrings" << "x" << "m_mDoubles" << "x"),
                                     BSON("m_vStrings" << BSON("0" << "y") << "m_mDoubles" << BSON("0" << "y"))}) {
        record.bsonValueFromObj(document);
        EXPECT_EQ(std::vector<std::string>{"a"}, record.m_vStrings);
        EXPECT_EQ(1u, record.m_mDoubles.size());
    }
    // A vector takes its length from the array, so no items means an empty vector. A map is merged
    // with the pairs sent, so no pairs means no change.
    record.bsonValueFromObj(BSON("m_vStrings" << bson::BSONArray() << "m_mDoubles" << bson::BSONArray()));
    EXPECT_TRUE(record.m_vStrings.empty()) << "an empty array empties a vector";
    EXPECT_EQ(1u, record.m_mDoubles.size()) << "but leaves a map";
}

TEST_F(NestedAndContainers, MapReads) {
    // A map is sent as one flat array of alternating keys and values. The array builder names the
    // items "0", "1", ..., so these rows differ in content and not in numbering.
    auto pairs = [](const std::function<void(bson::BSONArrayBuilder&)>& items) {
        bson::BSONArrayBuilder array;
        items(array);
        return BSON("m_mDoubles" << array.arr());
    };
    struct Row {
        const char* label;
        std::function<void(bson::BSONArrayBuilder&)> items;
        std::map<std::string, double> before, after;
    };
    // Two rules explain the rows. Within one read the first pair for a key decides it, even over a
    // value the map held before: [a, 1, b, 2, a, 3] leaves a at 1. And a key that isn't a String
    // keeps the previous key text, so [a, 1, 7, 2] names "a" twice and the 2 is dropped.
    const Row rows[] = {
        {"first pair for a key wins",
         [](bson::BSONArrayBuilder& a) { a.append("a").append(1).append("b").append(2).append("a").append(3); },
         {},
         {{"a", 1.0}, {"b", 2.0}}},
        {"a non-String key keeps the key holder, initially empty",
         [](bson::BSONArrayBuilder& a) { a.append(5).append(1.5); },
         {},
         {{"", 1.5}}},
        {"the reused key inserts nothing",
         [](bson::BSONArrayBuilder& a) { a.append("a").append(1.0).append(7).append(2.0); },
         {},
         {{"a", 1.0}}},
        {"an odd item count leaves the last key out",
         [](bson::BSONArrayBuilder& a) { a.append("a").append(1.0).append("b"); },
         {},
         {{"a", 1.0}}},
        {"entries not named stay, named keys take the document's value",
         [](bson::BSONArrayBuilder& a) { a.append("a").append(9.0); },
         {{"a", 1.0}, {"z", 2.0}},
         {{"a", 9.0}, {"z", 2.0}}},
        {"into a map with entries, the first pair wins when a key comes back out of order",
         [](bson::BSONArrayBuilder& a) { a.append("a").append(1).append("b").append(2).append("a").append(3); },
         {{"z", 0.0}},
         {{"a", 1.0}, {"b", 2.0}, {"z", 0.0}}},
        {"into a map with entries, the first pair wins when a key follows itself",
         [](bson::BSONArrayBuilder& a) { a.append("a").append(1).append("a").append(2); },
         {{"a", 0.0}},
         {{"a", 1.0}}},
        {"into a map with entries, the first pair wins after many keys in order",
         [](bson::BSONArrayBuilder& a) {
             // The keys k10 to k39 come in sorted order, then k15 comes back. It must end as 15:
             // the held -1 is replaced by the first pair, and the later 99 is ignored.
             for (int i = 10; i < 40; ++i) a.append("k" + std::to_string(i)).append(i);
             a.append("k15").append(99);
         },
         {{"k15", -1.0}, {"zz", -2.0}},
         [] {
             // The expected map is computed the same way, with zz kept because the document
             // doesn't name it.
             std::map<std::string, double> m{{"zz", -2.0}};
             for (int i = 10; i < 40; ++i) m["k" + std::to_string(i)] = i;
             return m;
         }()},
        {"into a map with entries, the reused key sets nothing",
         [](bson::BSONArrayBuilder& a) { a.append("b").append(1.0).append(7).append(2.0); },
         {{"a", 0.0}},
         {{"a", 0.0}, {"b", 1.0}}},
        {"values convert by the double rules",
         [](bson::BSONArrayBuilder& a) { a.append("i").append(2).append("s").append("x"); },
         {},
         {{"i", 2.0}, {"s", 0.0}}},
        {"into a map holding the document's keys, in order, each takes its value",
         [](bson::BSONArrayBuilder& a) { a.append("a").append(1).append("b").append(2).append("c").append(3); },
         {{"a", 0.0}, {"b", 0.0}, {"c", 0.0}},
         {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}}},
        {"keys the map holds between keys it lacks",
         [](bson::BSONArrayBuilder& a) {
             // b and d are already held, a and c have to be inserted between them, and e must stay
             // at 5.0 although the keys run out before reaching it.
             a.append("a").append(1).append("b").append(2).append("c").append(3).append("d").append(4);
         },
         {{"b", 0.0}, {"d", 0.0}, {"e", 5.0}},
         {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}, {"d", 4.0}, {"e", 5.0}}},
        {"a held key named again after later keys keeps its first pair",
         [](bson::BSONArrayBuilder& a) { a.append("a").append(1).append("b").append(2).append("a").append(3); },
         {{"a", 0.0}, {"b", 0.0}},
         {{"a", 1.0}, {"b", 2.0}}},
        {"a held key sent padded with zeros names its entry",
         [](bson::BSONArrayBuilder& a) { a.append(std::string("ab\0\0", 4)).append(1).append("ab").append(2); },
         {{"ab", 0.0}},
         {{"ab", 1.0}}},
        {"a held key longer or shorter than the text names no entry",
         [](bson::BSONArrayBuilder& a) { a.append("ab").append(1).append("abcd").append(2); },
         {{"abc", 0.0}},
         {{"ab", 1.0}, {"abc", 0.0}, {"abcd", 2.0}}},
        {"a held key holding a zero byte is never a text, which stops at its first zero",
         [](bson::BSONArrayBuilder& a) {
             // The explicit length carries the zero byte into the document, where a plain literal
             // would stop at it. The reader takes the text as "a", so a new entry "a" is added and
             // the held three-byte key stays at 0.0.
             a.append(std::string("a\0b", 3)).append(1);
             // The same rule with a longer key: 12 bytes come before the zero, so the text read is
             // "margin.01234" and not the held key of 15 bytes.
             a.append(std::string("margin.01234\0ab", 15)).append(2);
         },
         {{std::string("a\0b", 3), 0.0}, {std::string("margin.01234\0ab", 15), 0.0}},
         {{"a", 1.0},
          {std::string("a\0b", 3), 0.0},
          {"margin.01234", 2.0},
          {std::string("margin.01234\0ab", 15), 0.0}}},
        {"a non-String key after a held key reuses that decided key",
         [](bson::BSONArrayBuilder& a) { a.append("a").append(1).append(5).append(2).append("b").append(3); },
         {{"a", 0.0}, {"b", 0.0}},
         {{"a", 1.0}, {"b", 3.0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TAllKinds record;
        record.m_mDoubles = row.before;
        record.bsonValueFromObj(pairs(row.items));
        EXPECT_EQ(row.after, record.m_mDoubles);
    }

    // A held key names the entry only with all its bytes: texts one byte
    // longer or shorter, or differing in the first, a middle or the last word
    // of a long key, add their own entries.
    const std::pair<const char*, const char*> neighbours[] = {
        {"margin.0", "margin.01"},
        {"margin.01", "margin.0"},
        {"margin.0123456X", "margin.0123456Y"},
        {"nargin.012345678", "margin.012345678"},
        {"margin.0123456789abcdef", "margin.0123456789abcdeX"},
        {"margin.0123456789abcdef", "margin.01234567X9abcdef"},
    };
    // The keys are 8, 9, 15, 16 and 23 bytes long, so lengths on and beside multiples of eight are
    // covered. In each pair the held entry must stay at 0.0 and the sent key must be added with
    // 1.0.
    for (const auto& held : neighbours) {
        SCOPED_TRACE(std::string(held.first) + " held, " + held.second + " sent");
        TAllKinds record;
        record.m_mDoubles = {{held.first, 0.0}};
        record.bsonValueFromObj(pairs([&held](bson::BSONArrayBuilder& a) { a.append(held.second).append(1.0); }));
        EXPECT_EQ((std::map<std::string, double>{{held.first, 0.0}, {held.second, 1.0}}), record.m_mDoubles);
    }

    // Names out of order after pairs that set held entries: the map is put
    // back as it was, then read by position (the later "0" names the key).
    TAllKinds record;
    record.m_mDoubles = {{"a", 0.0}, {"b", 0.0}};
    record.bsonValueFromObj(arrayField("m_mDoubles", [](bson::bob& b) {
        b.append("0", "a");
        b.append("1", 1.0);
        // When this element is met, a pair setting "a" to 1.0 has already been seen. By position
        // the array is just ["b", 1.0], so "a" must be back at 0.0 and "b" gets the value.
        b.append("0", "b");
    }));
    EXPECT_EQ((std::map<std::string, double>{{"a", 0.0}, {"b", 1.0}}), record.m_mDoubles);
}

TEST_F(NestedAndContainers, MapValueKinds) {
    TAllKinds record;
    bson::BSONArrayBuilder ptrs;
    // The keys "arr" and "int" are inserted although their values are not Objects, and their
    // pointers stay null. That gives three entries, of which only "obj" holds a record.
    ptrs.append("obj").append(BSON("m_nNumber" << 4)).append("arr").append(BSON_ARRAY(1)).append("int").append(3);
    bson::BSONArrayBuilder lists;
    // Integer keys are cut like other ints, so 4.9 becomes 4. That key was already decided by the
    // pair with "s", which left an empty list, and so the "z" is dropped.
    lists.append(3).append(BSON_ARRAY("x" << "y")).append(4).append("s").append(4.9).append(BSON_ARRAY("z"));
    bson::BSONArrayBuilder colors;
    // Enum keys are sent as integers, and -1 is accepted as a key just like 2.
    colors.append(2).append(BSON("m_strCode" << "two")).append(-1).append(bson::bo());
    bson::BSONArrayBuilder bools;
    // The Int32 1 under "i" is not taken as true. A bool value must be sent as a Bool.
    bools.append("t").appendBool(true).append("i").append(1);
    record.bsonValueFromObj(BSON("m_mInnerPtrs" << ptrs.arr() << "m_mLists" << lists.arr() << "m_mByColor"
                                                << colors.arr() << "m_mBools" << bools.arr()));
    // The size is checked first because operator[] below would insert a missing key and hide its
    // absence.
    ASSERT_EQ(3u, record.m_mInnerPtrs.size());
    EXPECT_EQ(4, record.m_mInnerPtrs["obj"]->m_nNumber);
    EXPECT_FALSE(record.m_mInnerPtrs["arr"]);
    EXPECT_FALSE(record.m_mInnerPtrs["int"]);
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), record.m_mLists[3]);
    EXPECT_TRUE(record.m_mLists[4].empty()) << "first pair for 4 wins, and a String is no list";
    ASSERT_EQ(2u, record.m_mByColor.size());
    EXPECT_EQ("two", record.m_mByColor[static_cast<ETestColor>(2)]->m_strCode);
    ASSERT_TRUE(record.m_mByColor[static_cast<ETestColor>(-1)]) << "an empty document is a default record";
    EXPECT_EQ("X", record.m_mByColor[static_cast<ETestColor>(-1)]->m_strCode);
    EXPECT_TRUE(record.m_mBools["t"]);
    EXPECT_FALSE(record.m_mBools["i"]);

    // A null map value is written as an empty document and reads back as a
    // default record.
    TAllKinds back;
    back.bsonValueFromObj(encodeNamed(record));
    // count shows that the key itself came back. Using operator[] first would create the entry.
    ASSERT_EQ(1u, back.m_mInnerPtrs.count("arr"));
    ASSERT_TRUE(back.m_mInnerPtrs["arr"]);
    EXPECT_EQ(7, back.m_mInnerPtrs["arr"]->m_nNumber);
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), back.m_mLists[3]);
}

TEST_F(NestedAndContainers, MapWritesInKeyOrder) {
    TAllKinds record;
    // Strings are ordered by their bytes, so capitals come first: B, a, ab, b. The array is then
    // B, 4, a, 1, ab, 3, b, 2, with the key of pair n at position 2n and its value at 2n + 1.
    record.m_mDoubles = {{"b", 2.0}, {"a", 1.0}, {"ab", 3.0}, {"B", 4.0}};
    // The keys are given out of order and must be written as -1, 0, 2, which is signed order.
    record.m_mByColor = {{static_cast<ETestColor>(2), TInnerPtr()},
                         {static_cast<ETestColor>(-1), TInnerPtr()},
                         {static_cast<ETestColor>(0), TInnerPtr()}};
    bson::bo named = encodeNamed(record);
    bson::bo doubles = named["m_mDoubles"].Obj();
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}), elementNames(doubles));
    EXPECT_EQ("B", doubles["0"].String());
    EXPECT_EQ("a", doubles["2"].String());
    EXPECT_EQ("ab", doubles["4"].String());
    EXPECT_EQ(3.0, doubles["5"].Double());
    bson::bo colors = named["m_mByColor"].Obj();
    EXPECT_EQ(-1, colors["0"].Int());
    EXPECT_EQ(0, colors["2"].Int());
    EXPECT_EQ(2, colors["4"].Int());
    // Position 5 is the value for key 2. Its null pointer is still written, as {}, since leaving
    // it out would break the pairing of keys and values.
    EXPECT_TRUE(colors["5"].Obj().isEmpty());
}

TEST_F(NestedAndContainers, ContainersCompareElementByElement) {
    TInnerPtr shared = inner("s", 1);
    struct Row {
        const char* label;
        std::function<void(TAllKinds&, TAllKinds&)> fill;
        bool equal;
    };
    // Doubles may differ slightly, as 1.0 and 1.000000001 do, and still be equal. Records held by
    // pointer are equal only if they are the same object, whereas those held by value are compared
    // by their fields.
    const Row rows[] = {
        {"empty vectors", [](TAllKinds&, TAllKinds&) {}, true},
        {"equal strings", [](TAllKinds& a, TAllKinds& b) { a.m_vStrings = b.m_vStrings = {"x"}; }, true},
        {"different lengths", [](TAllKinds& a, TAllKinds& b) { a.m_vInts = {1}; b.m_vInts = {1, 1}; }, false},
        {"doubles within the tolerance",
         [](TAllKinds& a, TAllKinds& b) { a.m_vDoubles = {1.0}; b.m_vDoubles = {1.000000001}; }, true},
        {"same pointers",
         [&](TAllKinds& a, TAllKinds& b) { a.m_vInnerPtrs = b.m_vInnerPtrs = {shared}; }, true},
        {"distinct equal records by pointer",
         [](TAllKinds& a, TAllKinds& b) { a.m_vInnerPtrs = {inner("s", 1)}; b.m_vInnerPtrs = {inner("s", 1)}; },
         false},
        {"records by value compare by value",
         [](TAllKinds& a, TAllKinds& b) { a.m_vInners = b.m_vInners = {TInner()}; }, true},
        {"maps with equal entries",
         [](TAllKinds& a, TAllKinds& b) { a.m_mDoubles = b.m_mDoubles = {{"k", 1.0}}; }, true},
        {"maps with different keys",
         [](TAllKinds& a, TAllKinds& b) { a.m_mDoubles = {{"k", 1.0}}; b.m_mDoubles = {{"j", 1.0}}; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Both records start from the same defaults, so the outcome of == comes from what fill
        // puts in.
        TAllKinds a, b;
        row.fill(a, b);
        EXPECT_EQ(row.equal, a == b);
    }
    // A record equals its own copy, containers and all.
    TAllKinds full;
    full.m_vStrings = {"x"};
    full.m_vInnerPtrs = {shared};
    full.m_vInners = {TInner()};
    full.m_mLists = {{1, {"a"}}};
    EXPECT_TRUE(full == full);
    // As pointers compare by identity, this also shows that copy() shares the records in
    // m_vInnerPtrs. A deep copy would compare as unequal.
    EXPECT_TRUE(full.copy()->isEqual(&full));
}

TEST_F(NestedAndContainers, AssignmentSharesPointersAndCopiesValues) {
    TAllKinds source;
    source.m_vInnerPtrs = {inner("p", 1)};
    source.m_vInners = {TInner()};
    source.m_mDoubles = {{"new", 1.0}};
    TAllKinds destination;
    destination.m_mDoubles = {{"old", 2.0}};
    destination = source;
    // The vector is copied but its pointers refer to the same records, so a change made through
    // one side would be seen through the other. Items of m_vInners are separate after the
    // assignment.
    EXPECT_EQ(source.m_vInnerPtrs[0], destination.m_vInnerPtrs[0]);
    destination.m_vInners[0].m_nNumber = 99;
    EXPECT_EQ(7, source.m_vInners[0].m_nNumber);
    EXPECT_EQ((std::map<std::string, double>{{"new", 1.0}}), destination.m_mDoubles) << "a map is replaced whole";
}

TEST_F(NestedAndContainers, EmptyContainersInTheTwoEncodings) {
    TAllKinds record;
    bson::bo named = encodeNamed(record);
    EXPECT_TRUE(named["m_vStrings"].Obj().isEmpty());
    // The type is checked as well as the emptiness, because an empty Object would be ignored on
    // reading and leave a held vector unchanged.
    EXPECT_EQ(mongo::Array, named["m_vStrings"].type());
    // Element "10" is m_vStrings in the compact encoding. A default record has it empty, so it is
    // left out unless the second argument asks for such fields too.
    EXPECT_FALSE(encodeCompact(record).hasField("10"));
    EXPECT_EQ(mongo::Array, encodeCompact(record, true)["10"].type());
    record.m_vStrings = {std::string("a\0b", 3)};
    bson::bo compact = encodeCompact(record);
    ASSERT_TRUE(compact.hasField("10"));
    // The size counts the three bytes of the text and the closing zero.
    EXPECT_EQ(4, compact["10"].Obj()["0"].valuestrsize()) << "all bytes of an item are written";
    TAllKinds back;
    // Writing and reading are not symmetric for such a text: "a\0b" goes out whole and comes back
    // as "a".
    back.bsonValueFromObj(compact);
    EXPECT_EQ(std::vector<std::string>{"a"}, back.m_vStrings) << "and read up to the first zero byte";
}
