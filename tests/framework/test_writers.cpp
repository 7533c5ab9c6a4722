// The record writers against the driver's own appends, where they write the
// elements themselves: texts of every length around the sizes the in-line
// copy switches at, text vectors past the item names of one, two and three
// digits, and nested records written into the document that holds them
// (the size limit still applies).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "record_test_support.h"

using namespace qbservice;

namespace {

class Writers : public ::testing::Test {
protected:
    void SetUp() override { registerAllModules(); }
};

// The bytes of one element (type, name, value).
std::string elementBytes(const bson::BSONElement& e) { return std::string(e.rawdata(), static_cast<std::size_t>(e.size())); }

// A text of n bytes, every byte different from its neighbours (a zero among
// them when withZero), so a byte copied twice or left out shows.
std::string textOf(std::size_t n, bool withZero = false) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
    if (withZero && n > 2) text[n / 2] = '\0';
    return text;
}

// The driver's String element of a text (every byte, its length given).
std::string driverText(const char* name, const std::string& value) {
    bson::bob b;
    b.append(name, value.c_str(), static_cast<int>(value.size() + 1));
    const bson::bo document = b.obj();
    return elementBytes(document.firstElement());
}

// The driver's Array element of a text vector (BSONArrayBuilder names the items).
std::string driverTexts(const char* name, const std::vector<std::string>& items) {
    bson::BSONArrayBuilder array;
    for (const std::string& item : items) array.append(item);
    bson::bob b;
    b.appendArray(name, array.arr());
    const bson::bo document = b.obj();
    return elementBytes(document.firstElement());
}

}  // namespace

// Every length from the empty text to past the 32 bytes copied in line, and
// some far beyond, with and without a zero byte inside: the bytes are the
// driver's in both encodings, and the document reads back.
TEST_F(Writers, TextsOfEveryLengthAreTheDriversBytes) {
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 70; ++n) sizes.push_back(n);
    for (std::size_t n : {127, 128, 255, 256, 1000, 4096, 70000}) sizes.push_back(n);
    const int ordinal = TAllKinds::s_desc.positionOfName("m_strText");
    ASSERT_GE(ordinal, 0);
    for (std::size_t n : sizes) {
        for (bool withZero : {false, true}) {
            SCOPED_TRACE("text of " + std::to_string(n) + (withZero ? " bytes with a zero" : " bytes"));
            TAllKinds record;
            record.m_strText = textOf(n, withZero);
            const std::string expected = driverText("m_strText", record.m_strText);
            EXPECT_EQ(expected, elementBytes(encodeNamed(record)["m_strText"]));
            const std::string name = std::to_string(ordinal);
            EXPECT_EQ(driverText(name.c_str(), record.m_strText),
                      elementBytes(encodeCompact(record, true)[name]));
            if (!withZero) {
                TAllKinds back;
                back.bsonValueFromObj(encodeNamed(record));
                EXPECT_EQ(record.m_strText, back.m_strText);
            }
        }
    }
}

// Text vectors are written with their item names precomputed up to "99" and
// counted beyond: the driver's bytes for vectors ending on either side of 10,
// 100 and 1000 items, of texts of several lengths, as a field in both
// encodings and as a map value (a list of texts).
TEST_F(Writers, TextVectorsNameTheirItemsAsTheDriverDoes) {
    const int ordinal = TAllKinds::s_desc.positionOfName("m_vStrings");
    ASSERT_GE(ordinal, 0);
    for (std::size_t count : {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 1001}) {
        SCOPED_TRACE(std::to_string(count) + " items");
        TAllKinds record;
        for (std::size_t i = 0; i < count; ++i) record.m_vStrings.push_back(textOf(i % 40, i % 7 == 3));
        EXPECT_EQ(driverTexts("m_vStrings", record.m_vStrings), elementBytes(encodeNamed(record)["m_vStrings"]));
        const std::string name = std::to_string(ordinal);
        EXPECT_EQ(driverTexts(name.c_str(), record.m_vStrings), elementBytes(encodeCompact(record, true)[name]));

        // As the value of a map entry: [key, [texts...]].
        record.m_mLists[7] = record.m_vStrings;
        bson::BSONArrayBuilder pairs;
        pairs.append(7);
        bson::BSONArrayBuilder texts(pairs.subarrayStart());
        for (const std::string& item : record.m_vStrings) texts.append(item);
        texts.done();
        bson::bob expected;
        expected.appendArray("m_mLists", pairs.arr());
        EXPECT_EQ(elementBytes(expected.obj().firstElement()), elementBytes(encodeNamed(record)["m_mLists"]));
    }
}

// Containers of every item kind (numbers, flags, texts, records by pointer,
// null ones included, and by value, lists of texts) are written item by
// item with the same precomputed names: the driver's bytes
// (BSONArrayBuilder's appends of each item, a record's own document) on
// either side of 10, 100 and 1000 items, in both encodings.
TEST_F(Writers, ContainersNameTheirItemsAsTheDriverDoes) {
    auto driverArray = [](const std::string& name, const std::function<void(bson::BSONArrayBuilder&)>& fill) {
        bson::BSONArrayBuilder array;
        fill(array);
        bson::bob b;
        b.appendArray(name, array.arr());
        return elementBytes(b.obj().firstElement());
    };
    // fill(array, compact) appends the items as the encoding writes them.
    auto expectBoth = [&](const TAllKinds& record, const char* member,
                          const std::function<void(bson::BSONArrayBuilder&, bool)>& fill) {
        SCOPED_TRACE(member);
        const int ordinal = TAllKinds::s_desc.positionOfName(member);
        ASSERT_GE(ordinal, 0);
        const std::string name = std::to_string(ordinal);
        EXPECT_EQ(driverArray(member, [&](bson::BSONArrayBuilder& a) { fill(a, false); }),
                  elementBytes(encodeNamed(record)[member]));
        const std::string compact = driverArray(name, [&](bson::BSONArrayBuilder& a) { fill(a, true); });
        // Every field (the fields' own writers), and fields off their
        // defaults (the class's compact writer; an empty container is one).
        EXPECT_EQ(compact, elementBytes(encodeCompact(record, true)[name]));
        const bool empty = compact.size() == 1 + name.size() + 1 + 5;  // type, name, the empty array
        const bson::bo offDefaults = encodeCompact(record);
        ASSERT_EQ(!empty, offDefaults.hasField(name));
        if (!empty) {
            EXPECT_EQ(compact, elementBytes(offDefaults[name]));
        }
    };
    // A nested record's document as its encoding writes it on its own (a
    // null pointer: the empty document).
    auto document = [](const IData* r, bool compact) {
        if (r == nullptr) return bson::bo();
        return compact ? encodeCompact(*r) : encodeNamed(*r);
    };
    for (std::size_t count : {0, 1, 5, 9, 10, 11, 49, 50, 51, 99, 100, 101, 499, 500, 501, 999, 1000, 1001}) {
        SCOPED_TRACE(std::to_string(count) + " items");
        TAllKinds record;
        for (std::size_t i = 0; i < count; ++i) {
            const int n = static_cast<int>(i) * 7919 - 4000000;
            record.m_vInts.push_back(n);
            record.m_vDoubles.push_back(n / 3.0);
            record.m_vBools.push_back(i % 3 == 1);
            const std::string key = textOf(i % 30 + 1, i % 11 == 4) + std::to_string(i);
            record.m_mDoubles[key] = -n / 7.0;
            record.m_mInts[key] = n;
            record.m_mBools[key] = i % 2 == 0;
            record.m_mStrings[key] = textOf(i % 45, i % 5 == 2);
            TInnerPtr inner;
            if (i % 5 != 3) {
                inner.reset(new TInner);
                inner->m_strCode = key;
                inner->m_nNumber = n;
            }
            record.m_vInnerPtrs.push_back(inner);
            record.m_vAny.push_back(inner);
            record.m_vInners.push_back(inner ? *inner : TInner());
            record.m_mInnerPtrs[key] = inner;
            record.m_mLists[n] = {key, textOf(i % 9)};
        }
        expectBoth(record, "m_vInts", [&](bson::BSONArrayBuilder& a, bool) {
            for (int v : record.m_vInts) a.append(v);
        });
        expectBoth(record, "m_vDoubles", [&](bson::BSONArrayBuilder& a, bool) {
            for (double v : record.m_vDoubles) a.append(v);
        });
        expectBoth(record, "m_vBools", [&](bson::BSONArrayBuilder& a, bool) {
            for (bool v : record.m_vBools) a.appendBool(v);
        });
        expectBoth(record, "m_mDoubles", [&](bson::BSONArrayBuilder& a, bool) {
            for (const auto& kv : record.m_mDoubles) a.append(kv.first).append(kv.second);
        });
        expectBoth(record, "m_mInts", [&](bson::BSONArrayBuilder& a, bool) {
            for (const auto& kv : record.m_mInts) a.append(kv.first).append(kv.second);
        });
        expectBoth(record, "m_mBools", [&](bson::BSONArrayBuilder& a, bool) {
            for (const auto& kv : record.m_mBools) a.append(kv.first).appendBool(kv.second);
        });
        expectBoth(record, "m_mStrings", [&](bson::BSONArrayBuilder& a, bool) {
            for (const auto& kv : record.m_mStrings) a.append(kv.first).append(kv.second);
        });
        expectBoth(record, "m_vInnerPtrs", [&](bson::BSONArrayBuilder& a, bool compact) {
            for (const TInnerPtr& p : record.m_vInnerPtrs) a.append(document(p.get(), compact));
        });
        expectBoth(record, "m_vAny", [&](bson::BSONArrayBuilder& a, bool compact) {
            for (const IDataPtr& p : record.m_vAny) a.append(document(p.get(), compact));
        });
        expectBoth(record, "m_vInners", [&](bson::BSONArrayBuilder& a, bool compact) {
            for (const TInner& r : record.m_vInners) a.append(document(&r, compact));
        });
        expectBoth(record, "m_mInnerPtrs", [&](bson::BSONArrayBuilder& a, bool compact) {
            for (const auto& kv : record.m_mInnerPtrs) a.append(kv.first).append(document(kv.second.get(), compact));
        });
        expectBoth(record, "m_mLists", [&](bson::BSONArrayBuilder& a, bool) {
            for (const auto& kv : record.m_mLists) {
                a.append(kv.first);
                bson::BSONArrayBuilder texts(a.subarrayStart());
                for (const std::string& text : kv.second) texts.append(text);
                texts.done();
            }
        });
    }
}

// A raw document field is its head and the document's bytes, copied in one
// go: the driver's Object element for documents from a few bytes to past
// the builder's first block and past the size moved rather than reallocated,
// in both encodings (the field before it is set, so the copy does not start
// at the document's beginning).
TEST_F(Writers, RawDocumentsAreTheDriversBytes) {
    for (std::size_t bytes : {0, 1, 500, 600, 5000, 70000, 300000}) {
        SCOPED_TRACE(std::to_string(bytes) + " text bytes in the raw document");
        bson::bob inner;
        inner.append("text", textOf(bytes));
        inner.append("n", static_cast<int>(bytes));
        TAllKinds record;
        record.m_strText = textOf(bytes % 97 + 1);
        record.m_raw = inner.obj();
        const int ordinal = TAllKinds::s_desc.positionOfName("m_raw");
        ASSERT_GE(ordinal, 0);
        for (bool compact : {false, true}) {
            const std::string name = compact ? std::to_string(ordinal) : std::string("m_raw");
            bson::bob expected;
            expected.append(name, record.m_raw);
            const bson::bo written = compact ? encodeCompact(record) : encodeNamed(record);
            EXPECT_EQ(elementBytes(expected.obj().firstElement()), elementBytes(written[name]));
            TAllKinds back;
            back.bsonValueFromObj(written);
            EXPECT_EQ(0, back.m_raw.woCompare(record.m_raw));
        }
    }
}

// A nested record is written into the buffer of the document that holds
// it: its length is that of its own bytes wherever it starts (the document
// at the limit reads back), and its bytes count toward the holding
// document's size limit (a top-level write past the limit ends in
// LimitError). The nesting depth: HostileInput.WritingTooDeepOrCyclicRecords.
TEST_F(Writers, NestedRecordsCountTowardTheHoldingDocument) {
    const std::size_t limit = static_cast<std::size_t>(mongo::BSONObjMaxInternalSize);
    TAllKinds record;
    record.m_inner.reset(new TInner);
    record.m_inner->m_strCode = "x";
    const std::size_t base = static_cast<std::size_t>(encodeNamed(record).objsize()) - 1;
    record.m_inner->m_strCode.assign(limit - base, 'x');
    const bson::bo atLimit = encodeNamed(record);
    ASSERT_EQ(limit, static_cast<std::size_t>(atLimit.objsize()));
    IDataPtr back = TypeManager::instance()->parse(atLimit.objdata(), limit);
    ASSERT_TRUE(dynamic_cast<TAllKinds*>(back.get()));
    EXPECT_EQ(limit - base, static_cast<TAllKinds&>(*back).m_inner->m_strCode.size());

    record.m_inner->m_strCode.push_back('x');
    EXPECT_THROW(encodeNamed(record), LimitError);
    EXPECT_THROW(record.toBsonWithBson(), LimitError);
    // The compact names are shorter: a text of the limit's size is past it.
    record.m_inner->m_strCode.assign(limit, 'x');
    EXPECT_THROW(encodeCompact(record), LimitError);
    // The same text in the record held by value.
    record.m_inner.reset();
    record.m_byValue.m_strCode.assign(limit, 'x');
    EXPECT_THROW(encodeNamed(record), LimitError);
    EXPECT_THROW(encodeCompact(record), LimitError);
}

// Every writer that reserves before it starts: the member-name writer of a
// large record (COrderInfo) grows a builder still at its first block to its
// estimated size, and both writers' entry points grow a fresh builder to the
// size of the class's latest document in their encoding. Documents far
// smaller and far larger than either (a null account, texts of many sizes,
// lists of 1 to 60 filled records past 32 and 64 KB, growing then
// shrinking) are written whole and exactly through a default builder and
// through toBsonWithBson, the same bytes as through a builder over a buffer
// of the caller's (never grown in advance), and so is a record too small to
// reserve anything (TAllKinds).
TEST_F(Writers, ReservationsNeverChangeTheBytes) {
    auto write = [](const IData& record, bool compact, bson::bob& b) {
        if (compact) {
            record.appendElements_v2(b);
        } else {
            record.appendElements(b);
        }
    };
    auto expectSameBytes = [&](const IData& record) {
        for (bool compact : {false, true}) {
            mongo::BufBuilder buffer;
            bson::bob callers(buffer);
            write(record, compact, callers);
            const bson::bo expected = callers.done().getOwned();
            bson::bob fresh;
            write(record, compact, fresh);
            for (const bson::bo& written : {compact ? encodeCompact(record) : encodeNamed(record), fresh.obj()}) {
                ASSERT_EQ(expected.objsize(), written.objsize());
                EXPECT_EQ(0, std::memcmp(expected.objdata(), written.objdata(), static_cast<std::size_t>(written.objsize())));
            }
        }
    };
    for (std::size_t size : {0, 10, 600, 2000, 5000, 100000, 5000, 600, 2000, 10}) {
        SCOPED_TRACE("text of " + std::to_string(size) + " bytes");
        COrderInfo order;
        order.m_strErrorMsg = textOf(size);
        expectSameBytes(order);
        order.m_accountInfo.reset(new CAccountInfo);
        order.m_accountInfo->m_addresses.assign(size % 13, textOf(size % 50));
        expectSameBytes(order);
        COrderInfo back;
        back.bsonValueFromObj(encodeNamed(order));
        EXPECT_EQ(order.m_strErrorMsg, back.m_strErrorMsg);
        TAllKinds record;
        record.m_strText = textOf(size);
        expectSameBytes(record);
    }
    for (std::size_t items : {1, 20, 60, 20, 1, 20}) {
        SCOPED_TRACE(std::to_string(items) + " filled records in a list");
        CCodeOrderParamList list;
        for (std::size_t i = 0; i < items; ++i) {
            CCodeOrderParam item;
            item.m_stock.m_strCode = std::to_string(600000 + i);
            item.m_strCustomName = textOf(40 + i % 7);
            item.m_nNum = static_cast<long long>(100 * (i + 1));
            list.m_params.push_back(item);
        }
        expectSameBytes(list);
        CCodeOrderParamList back;
        back.bsonValueFromObj(encodeNamed(list));
        ASSERT_EQ(items, back.m_params.size());
        EXPECT_EQ(list.m_params.back().m_strCustomName, back.m_params.back().m_strCustomName);
    }
}

// Each encoding's hint follows the class's latest document of that
// encoding written into a builder of its own (appendElements,
// toBsonWithBson, appendElements_v2): kept for a document past the
// builder's first 512 bytes, dropped for one within them and for one past
// 64 KB (whose growth reallocates rather than copies), untouched by a write
// into a document the caller has begun, and never the other encoding's.
TEST_F(Writers, EachEncodingsHintFollowsItsLatestDocument) {
    const StructDes& desc = CAccountInfo::s_desc;
    struct Way {
        const char* name;
        bool compact;
        std::function<int(const CAccountInfo&)> write;  // the document's size
    };
    const Way ways[] = {
        {"appendElements", false,
         [](const CAccountInfo& r) {
             bson::bob b;
             r.appendElements(b);
             return b.obj().objsize();
         }},
        {"toBsonWithBson", false, [](const CAccountInfo& r) { return r.toBsonWithBson().objsize(); }},
        {"appendElements_v2", true,
         [](const CAccountInfo& r) {
             bson::bob b;
             r.appendElements_v2(b);
             return b.obj().objsize();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        CAccountInfo record;
        auto withText = [&](std::size_t n) {
            record.m_strAccountName = textOf(n);
            return way.write(record);
        };
        CAccountInfo large;
        large.m_strAccountName = textOf(9000);
        const int other = (way.compact ? encodeNamed(large) : encodeCompact(large)).objsize();
        ASSERT_EQ(other, desc.documentHint(!way.compact));
        ASSERT_LE(withText(0) + kHolderBytes, kFirstBlockBytes) << "the default record must fit the first block";
        EXPECT_EQ(0, desc.documentHint(way.compact));
        const int bytes = withText(3000);
        EXPECT_EQ(bytes, desc.documentHint(way.compact));
        {
            bson::bob outer;
            outer.append("first", 1);
            CAccountInfo small;
            if (way.compact) {
                small.appendElements_v2(outer);
            } else {
                small.appendElements(outer);
            }
            EXPECT_EQ(bytes, desc.documentHint(way.compact)) << "a document begun by the caller is not the class's";
        }
        withText(3100);  // the same block: the hint stays
        EXPECT_EQ(bytes, desc.documentHint(way.compact));
        withText(100000);
        EXPECT_EQ(0, desc.documentHint(way.compact));
        EXPECT_EQ(bytes, withText(3000));
        EXPECT_EQ(bytes, desc.documentHint(way.compact));
        withText(0);
        EXPECT_EQ(0, desc.documentHint(way.compact));
        EXPECT_EQ(other, desc.documentHint(!way.compact)) << "the other encoding's hint moved";
    }
}

// A write that outgrows its builder's block moves the bytes written so far
// into a larger one. Documents ending on every byte around the first two
// growths of a default builder (512 and 1 024 bytes), in both encodings:
// the same bytes as a builder large enough never to grow, written at the top
// of a builder and inside a document a builder has open on the same buffer
// (which reserves its own terminator), and every one reads back.
TEST_F(Writers, GrowingTheBufferKeepsEveryByte) {
    const std::size_t empty = static_cast<std::size_t>(encodeNamed(CAccountInfo()).objsize());
    for (std::size_t n = 0; n + empty < 1200; ++n) {
        CAccountInfo record;
        record.m_strAccountName = textOf(n);
        for (bool compact : {false, true}) {
            SCOPED_TRACE("text of " + std::to_string(n) + (compact ? " bytes, compact" : " bytes"));
            auto write = [&](bson::bob& b) {
                if (compact) {
                    record.appendElements_v2(b);
                } else {
                    record.appendElements(b);
                }
            };
            bson::bob large(1 << 16);
            write(large);
            const bson::bo expected = large.obj();
            bson::bob grown;
            write(grown);
            const bson::bo written = grown.obj();
            ASSERT_EQ(expected.objsize(), written.objsize());
            ASSERT_EQ(0, std::memcmp(expected.objdata(), written.objdata(), static_cast<std::size_t>(written.objsize())));

            bson::bob outer;
            outer.append("before", 1);
            bson::bob inner(outer.subobjStart("record"));
            write(inner);
            inner.done();
            outer.append("after", 2);
            const bson::bo holding = outer.obj();
            ASSERT_TRUE(holding.valid());
            const bson::bo nested = holding["record"].Obj();
            ASSERT_EQ(expected.objsize(), nested.objsize());
            ASSERT_EQ(0, std::memcmp(expected.objdata(), nested.objdata(), static_cast<std::size_t>(nested.objsize())));
            EXPECT_EQ(2, holding["after"].Int());

            CAccountInfo back;
            back.bsonValueFromObj(written);
            ASSERT_EQ(record.m_strAccountName, back.m_strAccountName);
        }
    }
}
