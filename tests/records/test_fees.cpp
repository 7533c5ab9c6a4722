// Records of the fees group: commission and margin rates and their customised
// forms, stock, stock-connect and outboard-stock fee schedules, customised
// market rates, stock option fee rates and items, the instrument fee bundle
// and the customised fee bundles.
//
// What is checked here is what the records promise beyond the common record
// pattern: the bundle's key, the category containers, the vectors and the map
// of records, the ints that carry a double's prefix, the defaults that sit
// next to the compact encoding's tolerance, and the descriptor values that
// depart from the group's plain ones.

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "record_checks.h"
#include "records/accounts/accounts_records.h"
#include "records/fees/fees_records.h"
#include "records/market/market_records.h"
#include "records/products/products_records.h"

namespace qbservice {
namespace {

// The tests build values such as EUndlSecuType(48) and read the member back through getInt, so the
// enum has to be an int underneath.
static_assert(std::is_same<std::underlying_type<EUndlSecuType>::type, int>::value, "EUndlSecuType must be int");

// The members whose declared type the prefix does not tell.
static_assert(std::is_same<decltype(CStkExchangeRateLimit::m_dMinTransFee), int>::value, "");
// Here the customised form differs from the plain one, whose member of the same name is an int. A
// read of 1500.9 therefore stays 1500.9 here and becomes 1500 there.
static_assert(std::is_same<decltype(CCustomStkExchangeRateLimit::m_dMinTransFee), double>::value, "");
// The multipliers are ints in the five classes listed here, in spite of the prefix. Changing one
// to double would also change its element type in the documents.
static_assert(std::is_same<decltype(CStkExchangeRateLimit::m_dMultiplier), int>::value, "");
static_assert(std::is_same<decltype(CCustomStkExchangeRateLimit::m_dMultiplier), int>::value, "");
static_assert(std::is_same<decltype(CCustomHGTExchangeRateLimit::m_dMultiplier), int>::value, "");
static_assert(std::is_same<decltype(CCustomSgtExchangeRateLimit::m_dMultiplier), int>::value, "");
static_assert(std::is_same<decltype(CCustomOutBoardStockExchangeRateLimit::m_dMultiplier), int>::value, "");
static_assert(std::is_same<decltype(CMarginRateDetail::HedgeFlag), int>::value, "");
static_assert(std::is_same<decltype(CCustomMarginRateDetail::IsRelative), int>::value, "");
// These members are enums and not plain ints; a number read from a document ends up converted to
// the enum type.
static_assert(std::is_same<decltype(CStockOptionFeeItem::m_undlSecuType), EUndlSecuType>::value, "");
static_assert(std::is_same<decltype(CCustomStkExchangeRateLimit::m_bsFlag), EEntrustBS>::value, "");
static_assert(std::is_same<decltype(CCustomStkExchangeRateLimit::m_openFlag), EOffset_Flag_Type>::value, "");
// The category helpers return a reference to exactly this map type, so another container would not
// compile there either.
static_assert(std::is_same<decltype(CCustomHGTExchangeRateLimit::m_vCustomCategorys),
                           std::map<int, std::vector<std::string>>>::value,
              "");
static_assert(std::is_same<decltype(CStockOptionFeeRate::m_feeItems),
                           std::map<std::string, CStockOptionFeeItemPtr>>::value,
              "");

// The SGT form has no category containers at all.
template <class T, class = void>
struct HasCategoryMap : std::false_type {};
// Chosen when the expression &T::m_vCustomCategorys is valid. The cast to void makes it match the
// default second argument. When the member does not exist, substitution fails quietly and the
// false primary template is used.
template <class T>
struct HasCategoryMap<T, decltype(void(&T::m_vCustomCategorys))> : std::true_type {};
template <class T, class = void>
struct HasGroupVector : std::false_type {};
// Same detection for the group vector.
template <class T>
struct HasGroupVector<T, decltype(void(&T::m_vGroupCategorys))> : std::true_type {};
// The positive check proves that the detectors work: with a misspelt member name they would always
// say false, and the negative check below would pass for nothing.
static_assert(HasCategoryMap<CCustomHGTExchangeRateLimit>::value && HasGroupVector<CCustomHGTExchangeRateLimit>::value,
              "");
// Both containers have to be absent, which is why the SGT form appears in neither of the holder
// tables below.
static_assert(!HasCategoryMap<CCustomSgtExchangeRateLimit>::value && !HasGroupVector<CCustomSgtExchangeRateLimit>::value,
              "");

// Compared with the descriptors as text, so the order and the commas matter too. Broker 11 is not
// in the list.
const char* const COMMON = "0,1,2,3,4,5,6,7,8,9,10,12,13";
// The shorter list used for structs 633 and 701; it ends at 10.
const char* const NO_11_12_13 = "0,1,2,3,4,5,6,7,8,9,10";
// The separator between the parts of a key.
const std::string S = "____";

class FeesTest : public ::testing::Test {
protected:
    // Registers the descriptors before each test, because records are created by struct id through
    // the type manager. The call has to succeed on each repetition, and a failure skips the test
    // body.
    void SetUp() override { ASSERT_EQ(0, regist_Structs()); }
};

// Reads into an existing record: elements the document names are applied, and members it does not
// name keep their values. Many checks below depend on that second half.
void readInto(IData& record, const bson::bo& document) { record.bsonValueFromObj(document); }

// Fills the account by reading a document instead of setting members. The sub-account is empty, so
// the account's key ends with a separator: "1____21____0001____1____F77____".
CAccountInfoPtr makeAccount(const std::string& id) {
    CAccountInfoPtr account(new CAccountInfo);
    account->bsonValueFromObj(BSON("m_nBrokerType" << 1 << "m_nPlatformID" << 21 << "m_strBrokerID" << "0001"
                                                   << "m_nAccountType" << 1 << "m_strAccountID" << id
                                                   << "m_strSubAccount" << ""));
    return account;
}

// Sets the two members that form the instrument's key, exchange first; the others stay at their
// defaults.
CInstrumentDetailPtr makeInstrument(const std::string& exchange, const std::string& id) {
    CInstrumentDetailPtr instrument(new CInstrumentDetail);
    instrument->ExchangeID = exchange;
    instrument->InstrumentID = id;
    return instrument;
}

// Builds a category record that can be recognised after a round trip: makeGroup(3) has id 3 and
// the catalogue ids 3 and 4.
CGroupCategorySubInfoPtr makeGroup(int id) {
    CGroupCategorySubInfoPtr g(new CGroupCategorySubInfo);
    g->m_nId = EQYRcCategoryID(id);
    g->m_vCatalogIDs = {id, id + 1};
    g->m_vLogicalOperation = {0};
    return g;
}

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// The bundle's key: the instrument's key, the separator, the account's key;
// the rates take no part. Every other record of the group has no key.
TEST_F(FeesTest, InstrumentFeeKeyIsTheInstrumentsKeyThenTheAccounts) {
    // Two parts from the instrument and six from the account, the last of them empty. Together
    // they are the eight parts of the full key.
    const std::string instrumentKey = "CFFEX" + S + "IF2401";
    const std::string accountKey = "1" + S + "21" + S + "0001" + S + "1" + S + "F77" + S;
    struct Case {
        const char* label;
        CInstrumentDetailPtr instrument;
        CAccountInfoPtr account;
        std::string expected;
    };
    // A null side is an empty part and the separator between the two sides stays, so the key of an
    // empty bundle is the bare separator and not an empty text.
    const std::vector<Case> cases = {
        {"both null", CInstrumentDetailPtr(), CAccountInfoPtr(), S},
        {"instrument only", makeInstrument("CFFEX", "IF2401"), CAccountInfoPtr(), instrumentKey + S},
        {"account only", CInstrumentDetailPtr(), makeAccount("F77"), S + accountKey},
        {"both: eight parts", makeInstrument("CFFEX", "IF2401"), makeAccount("F77"), instrumentKey + S + accountKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The static function, the stream output and getKey are compared with one expected text,
        // so the three cannot drift apart.
        EXPECT_EQ(c.expected, CInstrumentFee::genKey(c.instrument, c.account));
        CInstrumentFee fee;
        fee.m_baseInfo = c.instrument;
        fee.m_accountInfo = c.account;
        std::ostringstream stream;
        // Text already in the stream must survive, because toStream appends.
        stream << ">";
        fee.toStream(stream);
        EXPECT_EQ(">" + c.expected, stream.str());
        // Adding rates does not change it.
        fee.m_commissionRate.reset(new CCommissionRateDetail);
        // Both single records and the margin list are filled, since a rate slipping into the key
        // could come from either kind of member.
        fee.m_marginRate.push_back(CMarginRateDetailPtr(new CMarginRateDetail));
        fee.m_stkRate.reset(new CStkExchangeRateLimit);
        fee.m_sgtFeeRate.reset(new CCustomSgtExchangeRateLimit);
        EXPECT_EQ(c.expected, fee.getKey());
        std::ostringstream log;
        // Even with a key and filled rates, the bundle writes nothing to the log stream.
        fee.toLogStream(log);
        EXPECT_EQ("", log.str());
    }
}

// Records without a key must stay so when they hold data. The static functions are sampled first;
// then each listed struct is created by id and filled through its own descriptor.
TEST_F(FeesTest, KeylessRecordsWriteNothingWhateverTheyHold) {
    EXPECT_EQ("", CCommissionRateDetail::genKey());
    EXPECT_EQ("", CCustomSPRateDetail::genKey());
    EXPECT_EQ("", CCustomSgtExchangeRateLimit::genKey());
    EXPECT_EQ("", CCustomFutureInstrumentFee::genKey());
    std::vector<IDataPtr> records;
    // The group's struct ids except 555, the instrument fee bundle, which does have a key.
    for (int structId : {552, 553, 554, 607, 608, 609, 610, 611, 633, 635, 638, 674, 675, 693, 695, 700, 701, 709}) {
        IDataPtr record = TypeManager::instance()->create(structId);
        // Give every text and number a value: the key must stay empty regardless.
        bson::bob document;
        // Builds a fitting document from the field descriptors, so a new text or number field is
        // covered without changing the test. Vectors, maps and pointers are not filled.
        for (const FieldDes& f : record->getStructDes().m_vFields) {
            if (f.m_eType == DT_STRING) document.append(f.m_strName, "value");
            if (f.m_eType == DT_DOUBLE) document.append(f.m_strName, 3.25);
            // Enums are filled from an Int32 like plain ints; 7 need not be a named value.
            if (f.m_eType == DT_INT || f.m_eType == DT_ENUM) document.append(f.m_strName, 7);
        }
        readInto(*record, document.obj());
        records.push_back(record);
    }
    // The check takes raw pointers. The records vector stays alive beside this one and keeps
    // owning them.
    std::vector<const IData*> filled;
    for (const IDataPtr& r : records) filled.push_back(r.get());
    record_checks::expectEmptyKeys(filled);
}

// ---------------------------------------------------------------------------
// The category map of int to lists of texts, in every record that holds it.
struct CategoryMapHolder {
    // Describes one record class that holds the category map, so the reading and writing tests can
    // run over different classes with the same code.
    const char* name;
    int structId;
    // The element name of the map in the compact form. It differs between classes because it
    // follows the field's position.
    const char* ordinal;
    // Gives access to the live map by reference, so a test can both set the starting state and
    // inspect the result.
    std::function<std::map<int, std::vector<std::string>>&(IData&)> map;
};

// The class cannot be deduced from the arguments and must be named in the call. The struct id
// comes from the class's own descriptor, so it cannot disagree with the type the accessor casts
// to.
template <class R>
CategoryMapHolder categoryHolder(const char* name, const char* ordinal) {
    // The cast is to a reference: a record of another class throws and is not silently misread.
    return {name, R::s_desc.m_nStructId, ordinal,
            [](IData& r) -> std::map<int, std::vector<std::string>>& { return dynamic_cast<R&>(r).m_vCustomCategorys; }};
}

// The ordinals are 9, 9, 17 and 16: the stock and HGT records have more fields before the map.
std::vector<CategoryMapHolder> categoryHolders() {
    return {categoryHolder<CCustomCommissionRateDetail>("commission", "9"),
            categoryHolder<CCustomMarginRateDetail>("margin", "9"),
            categoryHolder<CCustomStkExchangeRateLimit>("stock", "17"),
            categoryHolder<CCustomHGTExchangeRateLimit>("HGT", "16")};
}

// Shorthand for the expected values; the same type as the member checked at the top.
typedef std::map<int, std::vector<std::string>> Categories;

// The map travels as a flat array that alternates key and list: [5, ["a"], 6, ["b"]]. The table
// fixes what happens to repeated keys, a key without a list, elements of the wrong type, and keys
// already in the record.
TEST_F(FeesTest, CategoryMapReadsKeyAndListPairs) {
    struct Case {
        const char* label;
        // The map's content before reading. It matters because reading merges with it and does not
        // start from an empty map.
        Categories before;
        bson::bo document;  // the element under the member name
        Categories expected;
    };
    // 2^32 + 5: cutting it to 32 bits leaves 5, the expected key.
    const long long bigKey = (1LL << 32) + 5;
    // Two rules work side by side. Within one document the first list of a key wins, so [5, ["a"],
    // 5, ["b"]] gives "a". Against the record's old content the document wins, so an old {5:
    // ["z"]} becomes "b". Keys that are not mentioned, such as 9, stay.
    const std::vector<Case> cases = {
        {"texts of String items, empty texts for others", {}, BSON("m" << BSON_ARRAY(5 << BSON_ARRAY("x" << 7 << "y"))),
         {{5, {"x", "", "y"}}}},
        {"a repeated key keeps the first list", {}, BSON("m" << BSON_ARRAY(5 << BSON_ARRAY("a") << 5 << BSON_ARRAY("b"))),
         {{5, {"a"}}}},
        {"a trailing key is dropped", {}, BSON("m" << BSON_ARRAY(1 << BSON_ARRAY("a") << 2)), {{1, {"a"}}}},
        {"first wins, trailing dropped", {},
         BSON("m" << BSON_ARRAY(1 << BSON_ARRAY("a" << "b") << 1 << BSON_ARRAY("c") << 2)), {{1, {"a", "b"}}}},
        {"a Double key is truncated, a value that is no array an empty list", {},
         BSON("m" << BSON_ARRAY(1.9 << "text")), {{1, {}}}},
        {"a text value is an empty list", {}, BSON("m" << BSON_ARRAY(3 << "x")), {{3, {}}}},
        {"a key that is no number is 0", {}, BSON("m" << BSON_ARRAY("k" << BSON_ARRAY("a"))), {{0, {"a"}}}},
        {"an Int64 key keeps its low 32 bits", {}, BSON("m" << BSON_ARRAY(bigKey << BSON_ARRAY("a"))), {{5, {"a"}}}},
        {"keys the document does not name stay", {{5, {"z"}}, {9, {"k"}}},
         BSON("m" << BSON_ARRAY(5 << BSON_ARRAY("b") << 6 << bson::BSONArray())), {{5, {"b"}}, {6, {}}, {9, {"k"}}}},
        {"an Object is no array: unchanged", {{5, {"z"}}}, BSON("m" << BSON("0" << 6 << "1" << BSON_ARRAY("a"))),
         {{5, {"z"}}}},
        {"a text element: unchanged", {{5, {"z"}}}, BSON("m" << "5"), {{5, {"z"}}}},
        {"an absent element: unchanged", {{5, {"z"}}}, BSON("other" << 1), {{5, {"z"}}}},
    };
    // Each case runs for each holder class and under both element names, so no class can have
    // reading rules of its own.
    for (const CategoryMapHolder& h : categoryHolders()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(h.name) + ": " + c.label);
            IDataPtr record = TypeManager::instance()->create(h.structId);
            h.map(*record) = c.before;
            // The same element under the member name and under the ordinal.
            for (const char* name : {"m_vCustomCategorys", h.ordinal}) {
                // A fresh copy for each name; otherwise the second read would start from the
                // result of the first. The map is copied by value, so the original keeps its
                // starting state.
                IDataPtr target = record->copy();
                // Refers to data inside c.document, which outlives the loop body.
                const bson::BSONElement e = c.document.getField("m");
                bson::bob document;
                // In the absent case there is no "m", so nothing is appended and the record reads
                // an empty document. appendAs keeps the element's type and value and changes the
                // name.
                if (!e.eoo()) document.appendAs(e, name);
                readInto(*target, document.obj());
                EXPECT_EQ(c.expected, h.map(*target)) << name;
            }
        }
    }
}

// The writing side of the same format, followed by a round trip.
TEST_F(FeesTest, CategoryMapIsWrittenAsIntKeysAndTextArraysInKeyOrder) {
    for (const CategoryMapHolder& h : categoryHolders()) {
        SCOPED_TRACE(h.name);
        IDataPtr record = TypeManager::instance()->create(h.structId);
        // Key 7 is given first on purpose: the map sorts its keys, so 3 must be written first. The
        // empty list checks that a key without texts is not lost.
        h.map(*record) = {{7, {}}, {3, {"a", "b"}}};
        const bson::BSONArray expected = BSON_ARRAY(3 << BSON_ARRAY("a" << "b") << 7 << bson::BSONArray());
        for (bool compact : {false, true}) {
            const bson::bo document = compact ? encodeCompact(*record) : encodeNamed(*record);
            const bson::BSONElement e = document.getField(compact ? h.ordinal : "m_vCustomCategorys");
            ASSERT_EQ(mongo::Array, e.type()) << document.toString();
            // A view into document, which is therefore kept in a named variable while the items
            // are examined.
            const bson::bo items = e.embeddedObject();
            // A byte comparison covers order, names and element types at once. The type checks
            // below repeat part of it to give a clearer message.
            EXPECT_TRUE(items.binaryEqual(expected)) << items.toString();
            EXPECT_EQ(mongo::NumberInt, items.getField("0").type());
            // Odd positions hold the lists. Position 3 is the empty one, which must still be an
            // array.
            EXPECT_EQ(mongo::Array, items.getField("1").type());
            EXPECT_EQ(mongo::Array, items.getField("3").type());
            // The map is the only field off its default: compactly, it alone is written.
            if (compact) {
                EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, h.ordinal}), elementNames(document));
            }
            // Parsing has to choose the class from the document and rebuild an equal map,
            // including the empty list under 7.
            IDataPtr back = parseBack(document);
            EXPECT_EQ(h.map(*record), h.map(*back));
        }
        // By name an empty map is still written, as an empty array, unlike the compact form, which
        // leaves default fields out.
        h.map(*record).clear();
        EXPECT_EQ(mongo::Array, encodeNamed(*record).getField("m_vCustomCategorys").type());
        EXPECT_TRUE(encodeNamed(*record).getField("m_vCustomCategorys").embeddedObject().isEmpty());
    }
}

// ---------------------------------------------------------------------------
// Every vector of record pointers of the group reads alike: resized to the
// array, an Object item a new record, any other item leaves its slot.
struct PointerVector {
    // Describes one vector of record pointers, with its owner, its names in both encodings and its
    // element class. The two functions hide the element type, so one test body serves vectors of
    // unrelated classes.
    const char* name;
    int structId;
    const char* member;
    const char* ordinal;
    // Struct id of the element class, used to create items and to check that new ones are of the
    // right class.
    int itemStructId;
    // Returns the entries as base pointers. The pointers are copied and not the records, so a test
    // can still compare identities.
    std::function<std::vector<IDataPtr>(const IData&)> items;
    std::function<void(IData&, const std::vector<IDataPtr>&)> set;  // null entries allowed
};

// The owner class R and the element class E are deduced from the member pointer, and both struct
// ids follow from them. A table row therefore states just the member and its two element names.
template <class R, class E>
PointerVector pointerVector(const char* name, std::vector<boost::shared_ptr<E>> R::*member, const char* memberName,
                            const char* ordinal) {
    return {name, R::s_desc.m_nStructId, memberName, ordinal, E::s_desc.m_nStructId,
            [member](const IData& r) {
                // Applies the stored member pointer to the record after casting it to its owner
                // class; a wrong class throws.
                const auto& v = dynamic_cast<const R&>(r).*member;
                return std::vector<IDataPtr>(v.begin(), v.end());
            },
            [member](IData& r, const std::vector<IDataPtr>& items) {
                // A reference, so that the changes reach the record itself.
                auto& v = dynamic_cast<R&>(r).*member;
                v.clear();
                // The cast keeps a null entry null and shares ownership with the given pointer. An
                // item of another class would also become null.
                for (const IDataPtr& i : items) v.push_back(boost::dynamic_pointer_cast<E>(i));
            }};
}

// Twelve vectors: four of category groups, one of margin rates inside the instrument fee, and
// seven in the customised bundles, two of which belong to the futures bundle.
std::vector<PointerVector> pointerVectors() {
    return {
        pointerVector("commission groups", &CCustomCommissionRateDetail::m_vGroupCategorys, "m_vGroupCategorys", "10"),
        pointerVector("margin groups", &CCustomMarginRateDetail::m_vGroupCategorys, "m_vGroupCategorys", "10"),
        pointerVector("stock groups", &CCustomStkExchangeRateLimit::m_vGroupCategorys, "m_vGroupCategorys", "18"),
        pointerVector("HGT groups", &CCustomHGTExchangeRateLimit::m_vGroupCategorys, "m_vGroupCategorys", "17"),
        pointerVector("margin rates", &CInstrumentFee::m_marginRate, "m_marginRate", "2"),
        pointerVector("stock bundle", &CCustomStockInstrumentFee::m_stkRate, "m_stkRate", "0"),
        pointerVector("future commissions", &CCustomFutureInstrumentFee::CommissionRate, "CommissionRate", "0"),
        pointerVector("future margins", &CCustomFutureInstrumentFee::InstrumentMarginRate, "InstrumentMarginRate", "1"),
        pointerVector("HGT bundle", &CCustomHGTInstrumentFee::m_hgtStockRate, "m_hgtStockRate", "0"),
        pointerVector("outboard bundle", &CCustomOutBoardStockInstrumentFee::m_outboardstockStockRate,
                      "m_outboardstockStockRate", "0"),
        pointerVector("SP bundle", &CCustomSPInstrumentFee::m_vCustomFee, "m_vCustomFee", "0"),
        pointerVector("SGT bundle", &CCustomSgtInstrumentFee::m_sgtStockRate, "m_sgtStockRate", "0"),
    };
}

// Reading first sets the vector to the array's length, then goes slot by slot: an Object creates a
// new record, anything else leaves the slot as it is. A slot that did not exist before is null.
TEST_F(FeesTest, PointerVectorsTakeObjectItemsAndKeepOtherSlots) {
    for (const PointerVector& v : pointerVectors()) {
        SCOPED_TRACE(v.name);
        // An item document: a record of the element class at its defaults.
        const bson::bo item = encodeCompact(*TypeManager::instance()->create(v.itemStructId));
        // Three distinct records, so the checks can tell which old pointer ended up in which slot.
        const std::vector<IDataPtr> old = {TypeManager::instance()->create(v.itemStructId),
                                           TypeManager::instance()->create(v.itemStructId),
                                           TypeManager::instance()->create(v.itemStructId)};
        // Taken before any reading, to show later that a replaced record was not written into.
        const bson::bo oldFirst = encodeNamed(*old[0]);

        // A case gives the entries before reading, the array to read and one letter for each slot
        // of the result.
        struct Case {
            const char* label;
            std::vector<IDataPtr> before;
            bson::BSONArray items;
            // per resulting slot: 'n' new record, 'o' the old pointer at that place, '0' null
            std::string slots;
        };
        // Take [7, item] read into three records: the vector shrinks to two, 7 is no object so
        // slot 0 keeps its old pointer, and slot 1 gets a new record, giving "on". The same array
        // read into an empty vector gives "0n", as there was nothing to keep.
        const std::vector<Case> cases = {
            {"[7, item] into an empty vector", {}, BSON_ARRAY(7 << item), "0n"},
            {"[7, item] into three: two, the first kept", old, BSON_ARRAY(7 << item), "on"},
            {"[item, 3] into an empty vector", {}, BSON_ARRAY(item << 3), "n0"},
            {"[item, 3, item]", {}, BSON_ARRAY(item << 3 << item), "n0n"},
            {"two items into three: both new, the third dropped", old, BSON_ARRAY(item << item), "nn"},
            {"an empty array empties it", old, bson::BSONArray(), ""},
            {"an array item is no object", old, BSON_ARRAY(BSON_ARRAY(1) << "x" << item), "oon"},
            {"an empty document is an object too", old, BSON_ARRAY(bson::bo() << 3), "no"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            // A new owner for each case, while the old items are shared by the cases. This works
            // because reading must not change them.
            IDataPtr record = TypeManager::instance()->create(v.structId);
            v.set(*record, c.before);
            readInto(*record, BSON(v.member << c.items));
            const std::vector<IDataPtr> after = v.items(*record);
            // The number of letters is the expected length. It is fatal because the loop uses the
            // same index for both.
            ASSERT_EQ(c.slots.size(), after.size());
            for (std::size_t i = 0; i < after.size(); ++i) {
                SCOPED_TRACE(i);
                if (c.slots[i] == '0') {
                    EXPECT_FALSE(after[i]);
                } else if (c.slots[i] == 'o') {
                    // Shared pointers compare by address: the very same object must still be
                    // there, not an equal one.
                    EXPECT_EQ(old[i], after[i]);
                } else {
                    // Every item document here names no field, so the new record holds defaults.
                    record_checks::expectDefaultRecord(after[i].get(), v.itemStructId);
                    // Compared with all three, since an old record moved to another slot could
                    // hold default values as well.
                    for (const IDataPtr& o : old) EXPECT_NE(o, after[i]);
                }
            }
            // Guards shared ownership: a record held elsewhere would change unexpectedly if an
            // Object item were read into the existing object.
            EXPECT_TRUE(encodeNamed(*old[0]).binaryEqual(oldFirst)) << "a record held before is not changed";
        }

        // Elements that are no array leave the vector as it was.
        for (const bson::bo& other : {BSON(v.member << item), BSON(v.member << 5), BSON("x" << 1)}) {
            IDataPtr record = TypeManager::instance()->create(v.structId);
            // Starts from a filled vector, so clearing it by mistake would be seen; with an empty
            // one the check would prove nothing.
            v.set(*record, old);
            readInto(*record, other);
            // Compares the pointers entry by entry, so re-created records would fail too.
            EXPECT_EQ(old, v.items(*record)) << other.toString();
        }
    }
}

// Null entries do not survive a round trip: they are written as {} to keep the positions, and {}
// is an object when read. Code that reads such a vector back cannot tell a former null from a
// default record.
TEST_F(FeesTest, PointerVectorsWriteANullAsAnEmptyDocumentThatReadsBackAsADefaultRecord) {
    for (const PointerVector& v : pointerVectors()) {
        SCOPED_TRACE(v.name);
        IDataPtr element = TypeManager::instance()->create(v.itemStructId);
        IDataPtr record = TypeManager::instance()->create(v.structId);
        // The real record comes first and the null second, so a skipped null would show as a wrong
        // count.
        v.set(*record, {element, IDataPtr()});
        for (bool compact : {false, true}) {
            SCOPED_TRACE(compact ? "compact" : "named");
            const bson::bo document = compact ? encodeCompact(*record) : encodeNamed(*record);
            // The ordinal or the member name, depending on the encoding; the array behind it has
            // the same shape.
            const bson::BSONElement e = document.getField(compact ? v.ordinal : v.member);
            ASSERT_EQ(mongo::Array, e.type()) << document.toString();
            const bson::bo items = e.embeddedObject();
            ASSERT_EQ(2, items.nFields());
            // An item is written in the same encoding as the record around it.
            EXPECT_TRUE(items.getField("0").embeddedObject().binaryEqual(compact ? encodeCompact(*element)
                                                                                  : encodeNamed(*element)));
            ASSERT_EQ(mongo::Object, items.getField("1").type());
            EXPECT_TRUE(items.getField("1").embeddedObject().isEmpty());
            // Back again: a new record in the first slot; the empty document in
            // the second is an object, so it reads as a new default record.
            const std::vector<IDataPtr> back = v.items(*parseBack(document));
            ASSERT_EQ(2u, back.size());
            ASSERT_TRUE(back[0]);
            // Reading builds a new object and cannot return the one that was encoded.
            EXPECT_NE(element, back[0]);
            record_checks::expectDefaultRecord(back[1].get(), v.itemStructId);
            // The slots must not share one default object, or a later change to one would show in
            // the other.
            EXPECT_NE(back[0], back[1]);
        }
        // Empty: an empty array by name, nothing compactly unless all fields are asked for.
        v.set(*record, {});
        EXPECT_EQ(mongo::Array, encodeNamed(*record).getField(v.member).type());
        // Left out because an empty vector is the default; passing true, as in the next check,
        // forces it to be written.
        EXPECT_TRUE(encodeCompact(*record).getField(v.ordinal).eoo());
        EXPECT_EQ(mongo::Array, encodeCompact(*record, true).getField(v.ordinal).type());
    }
}

// ---------------------------------------------------------------------------
// The option fee items by text key: the first item of a key wins within a
// document, a key that is no text repeats the previous one, a value that is
// no object stores null.
TEST_F(FeesTest, OptionFeeItemsMap) {
    // An item document that names just the commission; the item's other members have to come from
    // its defaults.
    auto item = [](double commission) { return BSON("m_commission" << commission); };
    // Reduces the map to key and commission so cases can be compared in one step. -1.0 stands for
    // a null item, which keeps it apart from a default item with commission 0.0.
    auto commissions = [](const CStockOptionFeeRate& rate) {
        std::map<std::string, double> out;
        for (const auto& e : rate.m_feeItems) out[e.first] = e.second ? e.second->m_commission : -1.0;
        return out;
    };
    struct Case {
        const char* label;
        bson::BSONArray items;
        std::map<std::string, double> expected;  // -1: a null item
    };
    // The key is carried along from pair to pair. In [a, item, 5, other] the 5 is no text, so the
    // key is still "a", which is taken, and the second item is dropped. In [5, item] there is no
    // earlier key, so the item goes under the empty text.
    const std::vector<Case> cases = {
        {"[a, item, a, other]", BSON_ARRAY("a" << item(1) << "a" << item(2)), {{"a", 1}}},
        {"[5, item]: the empty key", BSON_ARRAY(5 << item(1)), {{"", 1}}},
        {"[a, 7]: a null item", BSON_ARRAY("a" << 7), {{"a", -1}}},
        {"[a, item, b]: the trailing key dropped", BSON_ARRAY("a" << item(1) << "b"), {{"a", 1}}},
        {"[a, item, 5, other]: the repeated key dropped", BSON_ARRAY("a" << item(1) << 5 << item(2)), {{"a", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh rate for each case, since keys left from an earlier document would stay in the
        // map.
        CStockOptionFeeRate rate;
        readInto(rate, BSON("m_feeItems" << c.items));
        EXPECT_EQ(c.expected, commissions(rate));
    }

    // An item read from a document naming only the commission starts from the defaults.
    CStockOptionFeeRate rate;
    // One real item and one null, given in reverse key order so that the sorting is visible when
    // they are written.
    readInto(rate, BSON("m_feeItems" << BSON_ARRAY("open" << item(2.5) << "close" << 7)));
    ASSERT_TRUE(rate.m_feeItems.at("open"));
    // Refers to the item owned by rate. It stays valid for the whole test, as no later document
    // names "open".
    const CStockOptionFeeItem& open = *rate.m_feeItems.at("open");
    EXPECT_EQ(2.5, open.m_commission);
    EXPECT_EQ(0.0, open.m_exchFee);
    EXPECT_EQ(0.0, open.m_exeTransFee);
    // The three enum members start at 48 and not at 0.
    EXPECT_EQ(EOffset_Flag_Type(48), open.m_openFlag);
    EXPECT_EQ(EEntrustBS(48), open.m_bsFlag);
    EXPECT_EQ(EUndlSecuType(48), open.m_undlSecuType);

    // Written as key, item, ... in key order; the null item as an empty document.
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        const bson::bo document = compact ? encodeCompact(rate) : encodeNamed(rate);
        const bson::bo items = document.getField(compact ? "3" : "m_feeItems").embeddedObject();
        // Two pairs make four elements. The null item still takes its place, otherwise the
        // positions of keys and items would shift.
        ASSERT_EQ(4, items.nFields()) << items.toString();
        EXPECT_EQ(std::string("close"), items.getStringField("0"));
        EXPECT_TRUE(items.getField("1").embeddedObject().isEmpty());
        EXPECT_EQ(std::string("open"), items.getStringField("2"));
        // The item's own document uses the encoding of the outer one.
        EXPECT_TRUE(items.getField("3").embeddedObject().binaryEqual(compact ? encodeCompact(open) : encodeNamed(open)));
        boost::shared_ptr<CStockOptionFeeRate> back = boost::dynamic_pointer_cast<CStockOptionFeeRate>(parseBack(document));
        ASSERT_TRUE(back);
        // The null item's empty document reads back as a new default item.
        EXPECT_EQ((std::map<std::string, double>{{"close", 0.0}, {"open", 2.5}}), commissions(*back));
        // What was null is now a default record; that is why the map above shows 0.0 for "close"
        // and not -1.
        record_checks::expectDefaultRecord(back->m_feeItems.at("close"));
        ASSERT_TRUE(back->m_feeItems.at("open"));
        // Comparing the named documents also covers the members that the compact form left out and
        // reading had to restore.
        EXPECT_TRUE(encodeNamed(*back->m_feeItems.at("open")).binaryEqual(encodeNamed(open)));
    }

    // A second document adds its keys; keys it does not name keep their items.
    readInto(rate, BSON("m_feeItems" << BSON_ARRAY("exercise" << item(4))));
    // "close" is still null in the original: encoding it did not change it, and the second
    // document did not name it.
    EXPECT_EQ((std::map<std::string, double>{{"close", -1}, {"exercise", 4}, {"open", 2.5}}), commissions(rate));
    // A copy holds the same item objects.
    IDataPtr copied = rate.copy();
    // A reference cast, so a copy of the wrong class would throw here.
    CStockOptionFeeRate& copy = dynamic_cast<CStockOptionFeeRate&>(*copied);
    EXPECT_EQ(rate.m_feeItems.at("open"), copy.m_feeItems.at("open"));
    // Changing an item through the copy is visible in the source, because copying the map copies
    // the pointers and not the items.
    copy.m_feeItems.at("open")->m_exchFee = 3.0;
    EXPECT_EQ(3.0, rate.m_feeItems.at("open")->m_exchFee);
}

// ---------------------------------------------------------------------------
// The bundle with every part filled travels in both encodings; every nested
// record comes back with its type and values, as a new record.
TEST_F(FeesTest, FilledInstrumentFeeRoundTrips) {
    // Fills each part of the bundle, mostly with values off their defaults, so that a field lost
    // in either encoding becomes visible.
    CInstrumentFee fee;
    fee.m_baseInfo = makeInstrument("SHFE", "cu2402");
    fee.m_accountInfo = makeAccount("F01");
    fee.m_commissionRate.reset(new CCommissionRateDetail);
    fee.m_commissionRate->InstrumentID = "cu2402";
    fee.m_commissionRate->OpenRatioByMoney = 0.00005;
    fee.m_commissionRate->TradeDate = "20240105";
    // Two rates that differ: HedgeFlag 49 with ratio 0.1, then 50 with 1.1. The checks look at the
    // second one, which shows that the order is kept.
    for (int i = 0; i < 2; ++i) {
        CMarginRateDetailPtr m(new CMarginRateDetail);
        m->InstrumentID = "cu2402";
        m->HedgeFlag = 49 + i;
        m->LongMarginRatioByMoney = 0.1 + i;
        fee.m_marginRate.push_back(m);
    }
    fee.m_stkRate.reset(new CStkExchangeRateLimit);
    // Off the plain form's default of 1000, so the compact form has to write it.
    fee.m_stkRate->m_dMinTransFee = 500;
    fee.m_stkOptFeeRate.reset(new CStockOptionFeeRate);
    // Indexing creates the entry with a null pointer, and reset then gives it an item.
    fee.m_stkOptFeeRate->m_feeItems["open"].reset(new CStockOptionFeeItem);
    fee.m_stkOptFeeRate->m_feeItems["open"]->m_exchFee = 1.3;
    fee.m_hgtFeeRate.reset(new CCustomHGTExchangeRateLimit);
    // A text outside ASCII is included, so the bytes of such texts have to pass through both
    // encodings unchanged.
    fee.m_hgtFeeRate->m_vCustomCategorys[2] = {"港股通", "B"};
    fee.m_hgtFeeRate->m_vGroupCategorys = {makeGroup(3)};
    fee.m_sgtFeeRate.reset(new CCustomSgtExchangeRateLimit);
    fee.m_sgtFeeRate->m_dMultiplier = 500;

    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "named");
        const bson::bo document = compact ? encodeCompact(fee) : encodeNamed(fee);
        boost::shared_ptr<CInstrumentFee> back = boost::dynamic_pointer_cast<CInstrumentFee>(parseBack(document));
        ASSERT_TRUE(back);
        // Both halves of the key, instrument and account, have to be restored for this to hold.
        EXPECT_EQ(fee.getKey(), back->getKey());
        // Fatal, because the following lines dereference these pointers.
        ASSERT_TRUE(back->m_baseInfo && back->m_commissionRate && back->m_accountInfo && back->m_stkRate &&
                    back->m_stkOptFeeRate && back->m_hgtFeeRate && back->m_sgtFeeRate);
        EXPECT_NE(fee.m_baseInfo, back->m_baseInfo);
        EXPECT_EQ("20240105", back->m_commissionRate->TradeDate);
        ASSERT_EQ(2u, back->m_marginRate.size());
        EXPECT_EQ(50, back->m_marginRate[1]->HedgeFlag);
        EXPECT_EQ(1.1, back->m_marginRate[1]->LongMarginRatioByMoney);
        // Never set above, so this is the element's own default of 0.2, present after both
        // encodings.
        EXPECT_EQ(0.2, back->m_marginRate[1]->ShortMarginRatioByMoney);
        EXPECT_EQ(500, back->m_stkRate->m_dMinTransFee);
        ASSERT_TRUE(back->m_stkOptFeeRate->m_feeItems.at("open"));
        EXPECT_EQ(1.3, back->m_stkOptFeeRate->m_feeItems.at("open")->m_exchFee);
        EXPECT_EQ((Categories{{2, {"港股通", "B"}}}), back->m_hgtFeeRate->m_vCustomCategorys);
        ASSERT_EQ(1u, back->m_hgtFeeRate->m_vGroupCategorys.size());
        EXPECT_EQ(EQYRcCategoryID(3), back->m_hgtFeeRate->m_vGroupCategorys[0]->m_nId);
        EXPECT_EQ((std::vector<int>{3, 4}), back->m_hgtFeeRate->m_vGroupCategorys[0]->m_vCatalogIDs);
        EXPECT_EQ(500, back->m_sgtFeeRate->m_dMultiplier);
        // Catches differences in members not checked one by one. isEqual would not do here, since
        // it compares nested records by address.
        EXPECT_TRUE(encodeNamed(*back).binaryEqual(encodeNamed(fee)));
    }

    // Compactly with all fields asked for, a default bundle writes its seven
    // null pointers as empty documents and its margin rates as an empty array.
    const bson::bo all = encodeCompact(CInstrumentFee(), true);
    // The type element and the eight fields "0" to "7".
    ASSERT_EQ(9, all.nFields()) << all.toString();
    // Position 2 holds the margin rates, the one vector among pointers, so it alone is an Array;
    // the others are empty Objects.
    for (int i = 0; i < 8; ++i) {
        const bson::BSONElement e = all.getField(std::to_string(i));
        EXPECT_EQ(i == 2 ? mongo::Array : mongo::Object, e.type()) << i;
        EXPECT_TRUE(e.embeddedObject().isEmpty()) << i;
    }

    // A copy shares every nested record; so does comparison by identity.
    IDataPtr copied = fee.copy();
    const CInstrumentFee& copy = dynamic_cast<const CInstrumentFee&>(*copied);
    EXPECT_EQ(fee.m_baseInfo, copy.m_baseInfo);
    EXPECT_EQ(fee.m_hgtFeeRate, copy.m_hgtFeeRate);
    EXPECT_EQ(fee.m_marginRate, copy.m_marginRate);
    // Holds because the copy points to the very same nested records.
    EXPECT_TRUE(fee.isEqual(copied.get()));
    // The parsed bundle has equal contents but new nested records. To compare bundles by value,
    // compare their encoded documents.
    IDataPtr parsed = parseBack(encodeNamed(fee));
    EXPECT_FALSE(fee.isEqual(parsed.get())) << "equal but distinct nested records";

    // Reading a pointer field gives a new record; one shared before is untouched.
    CInstrumentFee other(fee);
    // Before this, both bundles share one instrument. Reading must give the second its own and
    // leave the first with "cu2402".
    readInto(other, BSON("m_baseInfo" << BSON("InstrumentID" << "al2402")));
    EXPECT_EQ("cu2402", fee.m_baseInfo->InstrumentID);
    EXPECT_EQ("al2402", other.m_baseInfo->InstrumentID);
    // The old exchange "SHFE" is gone: the nested document fills a new record and is not merged
    // into the former one.
    EXPECT_EQ("", other.m_baseInfo->ExchangeID);
    // An element that is no object changes no pointer.
    for (const char* member : {"m_baseInfo", "m_commissionRate", "m_accountInfo", "m_stkRate", "m_stkOptFeeRate",
                               "m_hgtFeeRate", "m_sgtFeeRate"}) {
        // A fresh copy for each member, so an earlier failure cannot affect the next check.
        CInstrumentFee target(fee);
        // An array is a wrong type that still has an embedded document, so it must be told apart
        // from an Object by its type.
        readInto(target, BSON(member << BSON_ARRAY(1) << "x" << 1));
        // Equality by address shows that none of the pointers was replaced, not even by an equal
        // record.
        EXPECT_TRUE(target.isEqual(&fee)) << member;
    }
}

// The customised futures bundle writes its two lists under "0" and "1", each
// left out compactly while empty.
TEST_F(FeesTest, FutureBundleKeepsItsTwoListsApart) {
    // Fills the margin list first and the commission list second, the reverse of their positions,
    // and checks after each step which ordinals appear.
    CCustomFutureInstrumentFee fee;
    fee.InstrumentMarginRate.push_back(CCustomMarginRateDetailPtr(new CCustomMarginRateDetail));
    fee.InstrumentMarginRate[0]->InstrumentID = "metals";
    // The second entry is null on purpose, to follow it through two levels of nesting.
    fee.InstrumentMarginRate[0]->m_vGroupCategorys = {makeGroup(2), CGroupCategorySubInfoPtr()};
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "1"}), elementNames(encodeCompact(fee)));
    fee.CommissionRate.push_back(CCustomCommissionRateDetailPtr(new CCustomCommissionRateDetail));
    fee.CommissionRate[0]->StrikeRatioByMoney = 0.5;
    // The order is that of the fields, not the order in which the lists were filled.
    EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, "0", "1"}), elementNames(encodeCompact(fee)));
    for (bool compact : {false, true}) {
        boost::shared_ptr<CCustomFutureInstrumentFee> back = boost::dynamic_pointer_cast<CCustomFutureInstrumentFee>(
            parseBack(compact ? encodeCompact(fee) : encodeNamed(fee)));
        ASSERT_TRUE(back);
        ASSERT_EQ(1u, back->CommissionRate.size());
        // Checks content as well as size: two swapped lists of one entry each would have the same
        // sizes.
        EXPECT_EQ(0.5, back->CommissionRate[0]->StrikeRatioByMoney);
        ASSERT_EQ(1u, back->InstrumentMarginRate.size());
        EXPECT_EQ("metals", back->InstrumentMarginRate[0]->InstrumentID);
        // The null entry still counts, so the group that was first stays first.
        ASSERT_EQ(2u, back->InstrumentMarginRate[0]->m_vGroupCategorys.size());
        ASSERT_TRUE(back->InstrumentMarginRate[0]->m_vGroupCategorys[0]);
        EXPECT_EQ(EQYRcCategoryID(2), back->InstrumentMarginRate[0]->m_vGroupCategorys[0]->m_nId);
        // The null category, written as an empty document, comes back as a default one.
        record_checks::expectDefaultRecord(back->InstrumentMarginRate[0]->m_vGroupCategorys[1]);
    }
    // After copy() the category records are shared, the category map is the copy's own.
    fee.InstrumentMarginRate[0]->m_vCustomCategorys[1] = {"a"};
    IDataPtr copied = fee.InstrumentMarginRate[0]->copy();
    // Copying is mixed here: the map's lists are values and duplicated, while the group vector
    // holds pointers to shared records.
    CCustomMarginRateDetail& copy = dynamic_cast<CCustomMarginRateDetail&>(*copied);
    // Changes the shared group record itself, so 99 must appear in the source's group too.
    copy.m_vGroupCategorys[0]->m_vCatalogIDs.push_back(99);
    EXPECT_EQ(99, fee.InstrumentMarginRate[0]->m_vGroupCategorys[0]->m_vCatalogIDs.back());
    // Adds key 2 to the copy. The source keeps its single key 1.
    copy.m_vCustomCategorys[2] = {"b"};
    EXPECT_EQ(1u, fee.InstrumentMarginRate[0]->m_vCustomCategorys.size());
}

// ---------------------------------------------------------------------------
// Defaults next to the compact encoding's 1e-8 tolerance, and the ints that
// carry a double's prefix.
TEST_F(FeesTest, CompactEncodingLeavesOutValuesWithin1e8OfTheDefault) {
    // A case sets one field to a value and says whether the compact form should write it. Struct
    // and ordinal are both derived from the field id.
    struct Case {
        int fieldId;
        double value;
        bool written;
    };
    // The distance to the field's own default decides, not the distance to zero. For a default of
    // 0.2, the value 0.200000005 is 5e-9 away and left out, while 0.0 is written. For 0.001, the
    // value 0.00101 is 1e-5 away and written.
    const std::vector<Case> cases = {
        {55202, 0.0, false},                  // OpenRatioByMoney at its default 0.0
        {55303, 0.2, false},                  // LongMarginRatioByMoney at 0.2
        {55303, 0.200000005, false},          // within 1e-8 of 0.2
        {55303, 0.0, true},                   // 0.0 is not the default here
        {60803, 0.0, true},                   // the customised form keeps the 0.2
        {55401, 0.001 + 5e-9, false},         // m_dCommission
        {55401, 0.00101, true},
        {60902, 0.001 + 5e-9, false},
        {63503, 5.000000001, false},          // HGT m_dMinCommission
        {63503, 5.0001, true},
        {70003, 5.000000001, false},          // SGT m_dMinCommission
        {67411, 0.0000184 + 0.000000005, false},  // m_dActivityCommissionSellFINRA
        {67411, 0.00002, true},
        {69503, 5e-9, false},                 // m_dRawMargin
        {63301, 0.001 + 5e-9, false},         // m_dMarginExtraRate
        {63301, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fieldId) + " = " + std::to_string(c.value));
        // Field ids are the struct id times 100 plus a 1-based position: 55303 belongs to struct
        // 553.
        const int structId = c.fieldId / 100;
        const FieldDes& f = fieldDes(structId, c.fieldId);
        IDataPtr record = TypeManager::instance()->create(structId);
        // Sets the value by member name, as an ordinary document would, so the table needs no
        // access to the member itself.
        readInto(*record, BSON(f.m_strName << c.value));
        const bson::bo compact = encodeCompact(*record);
        // Ordinals start at 0 and positions at 1: 55303 % 100 - 1 gives "2".
        const std::string ordinal = std::to_string(c.fieldId % 100 - 1);
        EXPECT_EQ(c.written, !compact.getField(ordinal).eoo()) << compact.toString();
        IDataPtr back = parseBack(compact);
        // A value that was left out is lost: 0.200000005 reads back as exactly 0.2. The default is
        // taken from a new record, so it is not repeated in the table.
        const double expected = c.written ? c.value : TypeManager::instance()->create(structId)->getDouble(c.fieldId);
        // An exact comparison, since a written double has to come back bit for bit and a left-out
        // one has to be the default itself.
        EXPECT_EQ(expected, back->getDouble(c.fieldId));
    }
}

// The declared type of a member decides how an element is converted, not the prefix of its name.
// The plain and customised m_dMinTransFee are read from the same elements to show the difference.
TEST_F(FeesTest, NumbersReadByTheirDeclaredKind) {
    struct Case {
        const char* label;
        int fieldId;
        // Kept under a neutral name and renamed to the field's own below. A case without "e"
        // stands for a document that does not name the field.
        bson::bo element;  // under "e"
        double expected;   // the value as a double (ints converted)
    };
    // 2^32 + 100: an int member keeps the low 32 bits, which are 100.
    const long long big = (1LL << 32) + 100;
    // A wrong type and an absent element have different results: the text "1500" gives 0, while an
    // absent element leaves the default 1000. An absent HedgeFlag stays at the largest int.
    const std::vector<Case> cases = {
        {"plain m_dMinTransFee is an int: 1500.9 truncated", 55404, BSON("e" << 1500.9), 1500},
        {"customised m_dMinTransFee is a double", 60906, BSON("e" << 1500.9), 1500.9},
        {"plain m_dMinTransFee from a String", 55404, BSON("e" << "1500"), 0},
        {"customised m_dMinTransFee from a String", 60906, BSON("e" << "1500"), 0.0},
        {"plain m_dMinTransFee absent", 55404, BSON("f" << 1), 1000},
        {"customised m_dMinTransFee absent", 60906, BSON("f" << 1), 1000.0},
        {"m_dMultiplier from Int64: low 32 bits", 55407, BSON("e" << big), 100},
        {"HGT m_dMultiplier from Double 200.7", 63516, BSON("e" << 200.7), 200},
        {"SGT m_dMultiplier from a String", 70016, BSON("e" << "100"), 0},
        {"outboard m_dMultiplier from Double 100.9", 67423, BSON("e" << 100.9), 100},
        {"HGT m_dMaxSettlementFee from Int32 150", 63515, BSON("e" << 150), 150.0},
        {"HedgeFlag from Double 1.9", 55302, BSON("e" << 1.9), 1},
        {"HedgeFlag from a String", 55302, BSON("e" << "1"), 0},
        {"HedgeFlag absent", 55302, BSON("f" << 1), 2147483647},
        {"m_dCommission from Int64 5", 69504, BSON("e" << 5LL), 5.0},
        {"m_dCommission from a String", 69504, BSON("e" << "5"), 0.0},
        {"m_undlSecuType from Double 50.5", 60917, BSON("e" << 50.5), 50},
        {"m_openFlag absent", 70906, BSON("f" << 1), 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int structId = c.fieldId / 100;
        const FieldDes& f = fieldDes(structId, c.fieldId);
        IDataPtr record = TypeManager::instance()->create(structId);
        bson::bob document;
        // For an absent case nothing is appended and the document stays empty.
        if (c.element.hasField("e")) document.appendAs(c.element.getField("e"), f.m_strName);
        readInto(*record, document.obj());
        // The accessor has to fit the declared type; enums go through getInt like ints. Each int
        // here is exact as a double, so one comparison serves both.
        const double got = f.m_eType == DT_DOUBLE ? record->getDouble(c.fieldId) : record->getInt(c.fieldId);
        EXPECT_EQ(c.expected, got);
        // Written back with the element type of its declared kind.
        const bson::bo writtenDocument = encodeNamed(*record);
        const bson::BSONElement written = writtenDocument.getField(f.m_strName);
        // The type read does not carry over: an int member filled from 1500.9 is written as Int32,
        // and a double filled from Int32 150 as Double.
        EXPECT_EQ(f.m_eType == DT_DOUBLE ? mongo::NumberDouble : mongo::NumberInt, written.type());
    }
    // A compact document without "9" leaves OptMiniGuarantee at 0.5.
    CMarginRateDetail margin;
    // Reads a document with bare ordinals and no type element. Ordinal 8 sets OptMarginAdjustRate;
    // ordinal 9 is missing, so OptMiniGuarantee keeps its default.
    readInto(margin, BSON("0" << "cu" << "8" << 0.3));
    EXPECT_EQ(0.5, margin.OptMiniGuarantee);
    EXPECT_EQ(0.3, margin.OptMarginAdjustRate);
}

// ---------------------------------------------------------------------------
// Descriptor values that the records' descriptions give in words.
TEST_F(FeesTest, DescriptorValuesGivenInWords) {
    // The display hook "1" without argument paths, on the category and the multiplier only.
    const std::set<int> hooked = {63501, 63516, 70001, 70016, 67401, 67423};
    // Pointees: the bundle's single record pointers name their record's struct id.
    const std::map<int, int> pointee = {{55501, 550}, {55502, 552}, {55504, 504}, {55505, 554},
                                        {55506, 633}, {55507, 635}, {55508, 700}};
    // Goes over the structs of the group, including the keyed bundle 555. The two tables above
    // list the exceptions; a field not found in them must have the plain value.
    for (int structId : {552, 553, 554, 555, 607, 608, 609, 610, 611, 633, 635, 638, 674, 675, 693, 695, 700, 701,
                         709}) {
        const StructDes* desc = TypeManager::instance()->findType(structId);
        ASSERT_NE(nullptr, desc) << structId;
        // Without this a struct with no registered fields would pass, as the loop below would have
        // nothing to check.
        EXPECT_FALSE(desc->m_vFields.empty()) << desc->m_strName;
        for (const FieldDes& f : desc->m_vFields) {
            SCOPED_TRACE(f.m_strName + " " + std::to_string(f.m_nFieldId));
            // The hook has to be on the listed fields and on no others, so an added hook fails as
            // well as a missing one.
            if (hooked.count(f.m_nFieldId)) {
                EXPECT_EQ((HookMap{{"1", {}}}), f.m_mapHooks);
            } else {
                EXPECT_TRUE(f.m_mapHooks.empty());
            }
            auto p = pointee.find(f.m_nFieldId);
            // -1 means no pointee. Field 55503, the margin rate list, is not in the table: it is a
            // vector and not a single pointer, so it must show -1 too.
            EXPECT_EQ(p == pointee.end() ? -1 : p->second, f.m_nPointeeId);
            EXPECT_EQ(1.0, f.m_dNumber);
            EXPECT_EQ(0, f.m_nFlags);
            EXPECT_TRUE(f.m_mapIntBool.empty());
            EXPECT_FALSE(f.m_bLast);
            // No field in this group is masked in text output.
            EXPECT_FALSE(f.m_bSecret);
        }
    }

    // No description anywhere in the plain commission record and the bundles.
    for (int structId : {552, 555, 610, 611, 638, 675, 693, 701}) {
        for (const FieldDes& f : TypeManager::instance()->findType(structId)->m_vFields) {
            // An exact empty text, so adding a description to one of these records requires
            // changing this list.
            EXPECT_EQ("", f.m_strDesc) << f.m_strName;
        }
    }
    // Whole records on one broker list.
    const std::vector<std::pair<int, const char*>> recordBrokers = {
        {674, ""}, {675, ""}, {633, NO_11_12_13}, {701, NO_11_12_13}, {610, COMMON}, {555, COMMON}, {695, COMMON}};
    // One expected list for each record, applied to each of its fields. For 674 and 675 it is the
    // empty text.
    for (const auto& r : recordBrokers) {
        for (const FieldDes& f : TypeManager::instance()->findType(r.first)->m_vFields) {
            // A text comparison, so the same brokers in another order would fail.
            EXPECT_EQ(r.second, f.m_strBrokers) << f.m_strName;
        }
    }


    // The minimum transfer fee of the customised form: its first words, then an
    // ASCII comma and a note in full-width punctuation.
    const std::string note = fieldDes(609, 60906).m_strDesc;
    // Descriptions are compared in the encoding that gbk() produces, so the literals go through it
    // before they are matched.
    const std::string head = gbk("最低过户费额") + ",";
    // Makes sure that there is a note after the head; the search below starts at the head's end.
    ASSERT_GT(note.size(), head.size());
    EXPECT_EQ(head, note.substr(0, head.size()));
    // Searching from the end of the head shows that the full-width comma belongs to the note; the
    // first comma is the ASCII one.
    EXPECT_NE(std::string::npos, note.find(gbk("，"), head.size()));
    EXPECT_NE(std::string::npos, note.find("1500"));
    // The minimum guarantee's description: one ASCII space before its last two characters.
    const std::string guarantee = fieldDes(553, 55310).m_strDesc;
    // Lengths are counted in encoded bytes, not characters, so the tail is cut by the size of the
    // converted text.
    EXPECT_EQ(gbk(" 期权"), guarantee.substr(guarantee.size() - gbk(" 期权").size()));
}

}  // namespace
}  // namespace qbservice
