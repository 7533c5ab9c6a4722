// Documents a hostile peer may send: each ends in one clear exception
// (BsonFormatError, LimitError, TypeError or the driver's assertion 10065),
// never in a crash, a hang or a silently damaged record.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "record_test_support.h"
#include "test_module.h"

using namespace qbservice;

// Allocations of at least this many bytes fail on this thread (FailingAllocations
// sets it), so that a test can make a stream's buffer unable to grow.
static thread_local std::size_t t_failFrom = SIZE_MAX;

// The replacements pair malloc with free by design; GCC cannot see that an
// operator delete it inlines belongs to this operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    if (n >= t_failFrom) throw std::bad_alloc();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms too, freed like the others (malloc_deletes.h).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (n >= t_failFrom) return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
#include "malloc_deletes.h"

namespace {

class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t from) { t_failFrom = from; }
    ~FailingAllocations() { t_failFrom = SIZE_MAX; }
};

class HostileInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        regist_Structs();
        regist_TestStructs();
    }
};

std::string bytesOf(const bson::bo& document) {
    return std::string(document.objdata(), static_cast<std::size_t>(document.objsize()));
}

void putInt32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

IDataPtr parseBytes(const std::string& bytes) { return TypeManager::instance()->parse(bytes.data(), bytes.size()); }

// Records nested through an IDataPtr container: the innermost is a TAllKinds
// with m_nInt = 1, each outer one holds the next in m_vAny (or as the value
// of key "k" in m_mAny).
bson::bo recordChain(int records, bool throughMap) {
    bson::bo inner = BSON(TYPE_ELEMENT << 903 << "m_nInt" << 1);
    for (int i = 1; i < records; ++i) {
        bson::bob outer;
        outer.append(TYPE_ELEMENT, 903);
        bson::bab list(outer.subarrayStart(throughMap ? "m_mAny" : "m_vAny"));
        if (throughMap) list.append("k");
        list.append(inner);
        list.done();
        inner = outer.obj();
    }
    return inner;
}

// A document of n arrays nested in one another under empty names, written
// byte by byte (the driver's builder would recurse).
std::string nestedArrays(std::size_t n) {
    std::string bytes;
    bytes.reserve(7 * n + 5);
    for (std::size_t level = 0; level < n; ++level) {
        bytes.append(4, '\0');  // size, patched below
        bytes.push_back('\x04');
        bytes.push_back('\0');
    }
    bytes.append("\x05\0\0\0\0", 5);
    bytes.append(n, '\0');
    for (std::size_t level = 0; level < n; ++level) putInt32(bytes, 6 * level, static_cast<std::uint32_t>(bytes.size() - 7 * level));
    return bytes;
}

int depthOf(const IData& record) {
    const TAllKinds* r = dynamic_cast<const TAllKinds*>(&record);
    int depth = 1;
    while (r && !r->m_vAny.empty()) {
        r = dynamic_cast<const TAllKinds*>(r->m_vAny[0].get());
        ++depth;
    }
    return depth;
}

// Whether record, written into a builder of its own, is walked for its depth
// once written (a write that may nest too deep asks that of its top-level
// document): the walk stores the document's length, which the builder
// otherwise leaves for obj() to write.
bool walkedWhenWritten(const IData& record) {
    bson::bob builder;
    std::memset(builder.bb().buf() + kHolderBytes, 0x7f, 4);
    record.appendElements(builder);
    std::int32_t stored;
    std::memcpy(&stored, builder.bb().buf() + kHolderBytes, 4);
    return stored == builder.len() - kHolderBytes + 1;
}

// Whether a write before this left the next, unrelated one a walk (the
// answer clears what it observes).
bool nextWriteIsWalked() { return walkedWhenWritten(TAllKinds()); }

// A TAllKinds document whose field holds an Array element with the items of
// 'items' (names kept as they are).
bson::bo withArray(const char* field, const bson::bo& items) {
    bson::bob builder;
    builder.append(TYPE_ELEMENT, 903);
    builder.appendArray(field, items);
    return builder.obj();
}

// The driver's assertion with its code and text.
void expectAssertion10065(const std::function<void()>& read, const std::string& text) {
    try {
        read();
        ADD_FAILURE() << "no assertion";
    } catch (const bson::assertion& e) {
        EXPECT_EQ(10065, e.getCode());
        EXPECT_EQ(text, e.what());
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Nesting depth

TEST_F(HostileInput, RecordsNestUpToTheLimitAndNoFurther) {
    for (bool throughMap : {false, true}) {
        SCOPED_TRACE(throughMap ? "m_mAny" : "m_vAny");
        const bson::bo deepest = recordChain(MAX_NESTING_DEPTH, throughMap);
        IDataPtr record;
        ASSERT_NO_THROW(record = parseBytes(bytesOf(deepest)));
        if (!throughMap) {
            EXPECT_EQ(MAX_NESTING_DEPTH, depthOf(*record));
        }
        // Its compact form (null pointers left out) is written and reads
        // back the same.
        EXPECT_TRUE(encodeCompact(*record).binaryEqual(encodeCompact(*parseBack(encodeCompact(*record)))));
        EXPECT_NO_THROW(record->toString());
        // In the member-name form every null record pointer is an empty
        // document, which reads back as a default record one level deeper:
        // past the readers' limit, so the writer refuses it.
        try {
            encodeNamed(*record);
            ADD_FAILURE() << "a document nesting past the limit was written";
        } catch (const LimitError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("writing: records nested more than")) << e.what();
        }

        const bson::bo tooDeep = recordChain(MAX_NESTING_DEPTH + 1, throughMap);
        EXPECT_THROW(parseBack(tooDeep), LimitError);
        EXPECT_THROW(parseBytes(bytesOf(tooDeep)), LimitError);
    }
}

TEST_F(HostileInput, ThousandNestedRecordsEndInLimitError) {
    for (bool throughMap : {false, true}) {
        SCOPED_TRACE(throughMap ? "m_mAny" : "m_vAny");
        const bson::bo chain = recordChain(1000, throughMap);
        // Trusted document: the record reader's own limit.
        try {
            parseBack(chain);
            ADD_FAILURE() << "accepted";
        } catch (const LimitError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("nested more than")) << e.what();
        }
        // Bytes: the document's nesting is refused before any record exists.
        EXPECT_THROW(parseBytes(bytesOf(chain)), LimitError);
        TAllKinds target;
        EXPECT_THROW(target.bsonValueFromObj(chain), LimitError);
    }
    // The depth count is restored after a failure: a legal document still reads.
    EXPECT_NO_THROW(parseBytes(bytesOf(recordChain(MAX_NESTING_DEPTH, false))));
}

TEST_F(HostileInput, WritingTooDeepOrCyclicRecordsEndsInLimitError) {
    boost::shared_ptr<TAllKinds> top(new TAllKinds);
    TAllKinds* last = top.get();
    for (int i = 1; i < 150; ++i) {
        boost::shared_ptr<TAllKinds> next(new TAllKinds);
        last->m_vAny.push_back(next);
        last = next.get();
    }
    EXPECT_THROW(encodeNamed(*top), LimitError);
    EXPECT_THROW(encodeCompact(*top), LimitError);
    EXPECT_THROW(top->toString(), LimitError);

    // An IDataPtr vector may hold its own record.
    boost::shared_ptr<TAllKinds> cyclic(new TAllKinds);
    cyclic->m_vAny.push_back(cyclic);
    EXPECT_THROW(encodeNamed(*cyclic), LimitError);
    EXPECT_THROW(encodeCompact(*cyclic), LimitError);
    EXPECT_THROW(cyclic->toString(), LimitError);
    cyclic->m_vAny.clear();  // break the cycle so the record is freed

    // And writing works again afterwards.
    EXPECT_NO_THROW(encodeNamed(*cyclic));
}

// Whatever the writers write, the readers read: a null record pointer or
// item, written as {}, counts a level as a record does, and a raw document
// counts its own levels. Records built in place, linked through m_vAny
// (each two levels below the one before); the innermost one's null pointers
// (TInnerPtr fields, and a null item when asked for) sit one level below
// it, and so does its raw document, of rawArrays nested arrays (the
// deepest of them rawArrays levels below it). Each limit from both sides:
// a raw document large enough to be looked at, and one under
// kDeepRawBytes inside a chain past kDeepNesting.
TEST_F(HostileInput, WritersNestNoDeeperThanTheReadersRead) {
    auto chain = [](int records, bool nullItem, std::size_t rawArrays) {
        boost::shared_ptr<TAllKinds> top(new TAllKinds);
        TAllKinds* last = top.get();
        for (int i = 1; i < records; ++i) {
            boost::shared_ptr<TAllKinds> next(new TAllKinds);
            last->m_vAny.push_back(next);
            last = next.get();
        }
        if (nullItem) last->m_vAny.push_back(IDataPtr());
        if (rawArrays > 0) last->m_raw = bson::bo(nestedArrays(rawArrays).data()).getOwned();
        return top;
    };
    const char* const tooDeepRecords = "records nested more than";
    const char* const tooDeepDocument = "more than 400 levels deep";
    struct Case {
        const char* name;
        int records;
        bool nullItem;
        std::size_t rawArrays;
        bool compact;
        const char* refusal;  // what the LimitError says, or null: written and read back
    } cases[] = {
        // The member-name form writes every null record pointer.
        {"named, innermost at the last level the readers read", MAX_NESTING_DEPTH - 1, false, 0, false, nullptr},
        {"named, null pointers one level past it", MAX_NESTING_DEPTH, false, 0, false, tooDeepRecords},
        // The compact form leaves null pointers out, but not null items.
        {"compact, null pointers past the last level", MAX_NESTING_DEPTH, false, 0, true, nullptr},
        {"compact, a null item at the last level", MAX_NESTING_DEPTH - 1, true, 0, true, nullptr},
        {"compact, a null item past it", MAX_NESTING_DEPTH, true, 0, true, tooDeepRecords},
        // A raw document's deepest level: 2 * (records - 1) + 1 + rawArrays.
        {"named, raw document reaching level 400", 1, false, 399, false, nullptr},
        {"named, raw document reaching level 401", 1, false, 400, false, tooDeepDocument},
        {"compact, raw document reaching level 400", 1, false, 399, true, nullptr},
        {"compact, raw document reaching level 401", 1, false, 400, true, tooDeepDocument},
        {"named, nested record's raw document at level 400", 2, false, 397, false, nullptr},
        {"named, nested record's raw document at level 401", 2, false, 398, false, tooDeepDocument},
        {"compact, nested record's raw document at level 400", 2, false, 397, true, nullptr},
        {"compact, nested record's raw document at level 401", 2, false, 398, true, tooDeepDocument},
        {"named, small raw document deep in a chain, level 400", 65, false, 271, false, nullptr},
        {"named, small raw document deep in a chain, level 401", 65, false, 272, false, tooDeepDocument},
        {"compact, small raw document deep in a chain, level 400", 65, false, 271, true, nullptr},
        {"compact, small raw document deep in a chain, level 401", 65, false, 272, true, tooDeepDocument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const boost::shared_ptr<TAllKinds> record = chain(c.records, c.nullItem, c.rawArrays);
        const auto write = [&] { return c.compact ? encodeCompact(*record) : encodeNamed(*record); };
        if (c.refusal) {
            try {
                write();
                ADD_FAILURE() << "written";
            } catch (const LimitError& e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find(c.refusal)) << e.what();
            }
            continue;
        }
        const bson::bo document = write();
        IDataPtr back;
        ASSERT_NO_THROW(back = parseBytes(bytesOf(document)));
        EXPECT_EQ(c.records + (c.nullItem ? 1 : 0), depthOf(*back));  // the null item counts as a level there too
    }
    // Neither a write nor a refusal leaves the next record's write a walk.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const boost::shared_ptr<TAllKinds> record = chain(c.records, c.nullItem, c.rawArrays);
        try {
            c.compact ? encodeCompact(*record) : encodeNamed(*record);
        } catch (const LimitError&) {
        }
        EXPECT_FALSE(nextWriteIsWalked());
    }
    // (A write that may nest too deep is walked: the observation sees it.)
    EXPECT_TRUE(walkedWhenWritten(*chain(1, false, 399)));
    EXPECT_TRUE(walkedWhenWritten(*chain(40, false, 0)));
    // And writing a small record works again after a refusal.
    EXPECT_NO_THROW(encodeNamed(TAllKinds()));
}

// A raw document too deep for where it is written, by every writer of one,
// in both encodings, each at the deepest the readers read and one level past
// it: the writer's document, given to checkDocument, is accepted, and one
// level deeper is refused by the writer itself, whose refusal names it. The
// raw document sits in TAllKinds.m_raw or in a task's parameters
// (CTaskDetail.m_param), the task held by value, through a pointer or as an
// item of an operation request's data list (COperateDataReq.m_datas), each
// written into a builder of its own: the record writers, the converters and
// the field parsers, and the record writers into a builder opened on
// another's buffer, which judge the record's document alone (their refusal
// names the raw document). Neither a write nor a refusal leaves the next,
// unrelated write a walk.
TEST_F(HostileInput, RawDocumentsNestNoDeeperThanTheReadersRead) {
    typedef std::function<bson::bo(const bson::bo& raw, bool compact)> Write;
    const auto task = [](const bson::bo& raw) {
        boost::shared_ptr<CTaskDetail> detail(new CTaskDetail);
        detail->m_param = raw;
        return detail;
    };
    const auto request = [&task](const bson::bo& raw) {
        COperateDataReq r;
        r.m_datas.push_back(task(raw));
        return r;
    };
    // A converter or a field parser's write into a builder of its own.
    const auto alone = [](const std::function<void(bson::bob&)>& write) {
        bson::bob b;
        write(b);
        return b.obj();
    };
    const auto item = [](const std::function<void(bson::bab&)>& write) {
        bson::bab array;
        write(array);
        return bson::bo(array.arr());
    };
    const auto field = [](const IData& record, const char* name) {
        const StructDes& desc = record.getStructDes();
        return desc.parsers()[static_cast<std::size_t>(desc.positionOfName(name))];
    };
    const Write allKinds = [](const bson::bo& raw, bool compact) {
        TAllKinds record;
        record.m_raw = raw;
        return compact ? encodeCompact(record) : encodeNamed(record);
    };
    const Write subBuilder = [](const bson::bo& raw, bool compact) {
        TAllKinds record;
        record.m_raw = raw;
        bson::bob outer;
        {
            bson::bob inner(outer.subobjStart("x"));
            if (compact) {
                record.appendElements_v2(inner);
            } else {
                record.appendElements(inner);
            }
            inner.done();
        }
        return outer.obj().firstElement().embeddedObject().getOwned();
    };
    const Write rawParser = [&](const bson::bo& raw, bool compact) {
        TAllKinds record;
        record.m_raw = raw;
        return alone([&](bson::bob& b) {
            if (compact) {
                field(record, "m_raw")->appendCompact(b, &record, true);
            } else {
                field(record, "m_raw")->appendNamed(b, &record);
            }
        });
    };
    const Write rawConverter = [&](const bson::bo& raw, bool) {
        return alone([&](bson::bob& b) { appendBsonObj(b, "r", raw); });
    };
    const Write requestDocument = [&](const bson::bo& raw, bool compact) {
        const COperateDataReq r = request(raw);
        return compact ? encodeCompact(r) : encodeNamed(r);
    };
    const Write requestElements = [&](const bson::bo& raw, bool compact) {
        const COperateDataReq r = request(raw);
        return alone([&](bson::bob& b) {
            if (compact) {
                r.appendElements_v2(b);
            } else {
                r.appendElements(b);
            }
        });
    };
    const Write requestFields = [&](const bson::bo& raw, bool) {
        const COperateDataReq r = request(raw);
        return alone([&](bson::bob& b) { r.appendElementsWithNoTypeIdWithBson(b); });
    };
    const Write requestPtr = [&](const bson::bo& raw, bool compact) {
        const boost::shared_ptr<COperateDataReq> r(new COperateDataReq(request(raw)));
        return alone([&](bson::bob& b) {
            if (compact) {
                appendRecordPtrCompact(b, "r", r);
            } else {
                appendRecordPtrNamed(b, "r", r);
            }
        });
    };
    const Write taskVector = [&](const bson::bo& raw, bool compact) {
        const std::vector<CTaskDetailPtr> v{task(raw)};
        return alone([&](bson::bob& b) {
            if (compact) {
                appendVectorCompact_CTaskDetailPtr(b, "v", v);
            } else {
                appendVectorNamed_CTaskDetailPtr(b, "v", v);
            }
        });
    };
    const Write anyVector = [&](const bson::bo& raw, bool compact) {
        const std::vector<IDataPtr> v{task(raw)};
        return alone([&](bson::bob& b) {
            if (compact) {
                appendVectorCompact_IDataPtr(b, "v", v);
            } else {
                appendVectorNamed_IDataPtr(b, "v", v);
            }
        });
    };
    const Write anyMap = [&](const bson::bo& raw, bool compact) {
        const std::map<std::string, IDataPtr> m{{"k", task(raw)}};
        return alone([&](bson::bob& b) {
            if (compact) {
                appendMapCompact_String_IDataPtr(b, "m", m);
            } else {
                appendMapNamed_String_IDataPtr(b, "m", m);
            }
        });
    };
    const Write dataParser = [&](const bson::bo& raw, bool compact) {
        const COperateDataReq r = request(raw);
        return alone([&](bson::bob& b) {
            if (compact) {
                field(r, "m_datas")->appendCompact(b, &r, false);
            } else {
                field(r, "m_datas")->appendNamed(b, &r);
            }
        });
    };
    const Write taskField = [&](const bson::bo& raw, bool compact) {
        const CTaskDetailPtr t = task(raw);
        return alone([&](bson::bob& b) {
            if (compact) {
                appendRecordFieldCompact(b, "r", *t);
            } else {
                appendRecordFieldNamed(b, "r", *t);
            }
        });
    };
    const Write taskItem = [&](const bson::bo& raw, bool compact) {
        const CTaskDetailPtr t = task(raw);
        return item([&](bson::bab& a) {
            if (compact) {
                appendRecordElementCompact(a, *t);
            } else {
                appendRecordElementNamed(a, *t);
            }
        });
    };
    const Write taskPtrItem = [&](const bson::bo& raw, bool compact) {
        const CTaskDetailPtr t = task(raw);
        return item([&](bson::bab& a) {
            if (compact) {
                appendRecordPtrElementCompact(a, t);
            } else {
                appendRecordPtrElementNamed(a, t);
            }
        });
    };
    struct Writer {
        const char* name;
        Write write;
        std::size_t deepest;    // the most nested arrays its raw document may hold
        const char* refusal[2];  // what its refusal names, member names and compact
    } writers[] = {
        {"a record's raw document", allKinds, 399, {"toBsonWithBson", "toCompactBson"}},
        {"into a sub-builder", subBuilder, 399, {"a raw document", "a raw document"}},
        {"field parser of the raw document", rawParser, 399, {"appendNamed of m_raw", "appendCompact of m_raw"}},
        {"appendBsonObj", rawConverter, 399, {"appendBsonObj", "appendBsonObj"}},
        {"task parameters in a request", requestDocument, 397, {"toBsonWithBson", "toCompactBson"}},
        {"a request's elements", requestElements, 397, {"appendElements:", "appendElements_v2"}},
        {"a request's fields", requestFields, 397,
         {"appendElementsWithNoTypeIdWithBson", "appendElementsWithNoTypeIdWithBson"}},
        {"a request through a pointer", requestPtr, 396, {"appendRecordPtrNamed", "appendRecordPtrCompact"}},
        {"a vector of tasks", taskVector, 397, {"appendVectorNamed_CTaskDetailPtr", "appendVectorCompact_CTaskDetailPtr"}},
        {"a vector of records", anyVector, 397, {"appendVectorNamed_IDataPtr", "appendVectorCompact_IDataPtr"}},
        {"a map of records", anyMap, 397, {"appendMapNamed_String_IDataPtr", "appendMapCompact_String_IDataPtr"}},
        {"field parser of a request's data list", dataParser, 397, {"appendNamed of m_datas", "appendCompact of m_datas"}},
        {"a task held by value", taskField, 398, {"appendRecordFieldNamed", "appendRecordFieldCompact"}},
        {"a task as an array item", taskItem, 398, {"appendRecordElementNamed", "appendRecordElementCompact"}},
        {"a task pointer as an array item", taskPtrItem, 398,
         {"appendRecordPtrElementNamed", "appendRecordPtrElementCompact"}},
    };
    for (const Writer& w : writers) {
        for (bool compact : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (compact ? ", compact" : ", named"));
            const std::string deepest = nestedArrays(w.deepest);
            const bson::bo written = w.write(bson::bo(deepest.data()), compact);
            EXPECT_NO_THROW(checkDocument(written.objdata(), static_cast<std::size_t>(written.objsize())));
            EXPECT_FALSE(nextWriteIsWalked());
            const std::string past = nestedArrays(w.deepest + 1);
            try {
                const bson::bo refused = w.write(bson::bo(past.data()), compact);
                ADD_FAILURE() << "written, " << refused.objsize() << " bytes";
            } catch (const LimitError& e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find("more than 400 levels deep")) << e.what();
                EXPECT_NE(std::string::npos, std::string(e.what()).find(w.refusal[compact])) << e.what();
            }
            EXPECT_FALSE(nextWriteIsWalked());
        }
    }
}

TEST_F(HostileInput, DocumentNestingIsBoundedWithoutRecursion) {
    const std::size_t limit = 4 * MAX_NESTING_DEPTH;
    const std::string deepest = nestedArrays(limit);
    EXPECT_NO_THROW(checkedDocument(deepest.data(), deepest.size()));
    struct Case {
        std::size_t levels;
    } cases[] = {{limit + 1}, {10000}, {1000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        const std::string bytes = nestedArrays(c.levels);
        try {
            checkedDocument(bytes.data(), bytes.size());
            ADD_FAILURE() << "accepted";
        } catch (const LimitError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("nested more than 400 levels")) << e.what();
        }
    }
    // Deep nesting inside a raw BSON field of a record is refused the same way.
    bson::bo deepRaw(deepest.data());
    bson::bob builder;
    builder.append(TYPE_ELEMENT, 903);
    builder.append("m_raw", deepRaw);
    EXPECT_THROW(parseBytes(bytesOf(builder.obj())), LimitError);
}

// ---------------------------------------------------------------------------
// Position lists

TEST_F(HostileInput, PositionListsAreBoundedByTheArraySize) {
    struct Case {
        std::vector<std::string> names;
        long long size;  // resulting vector size, or -1 for LimitError
    } cases[] = {
        {{"0", "2"}, 3},
        {{"1", "0"}, 2},
        {{"007"}, 8},
        {{"17"}, 18},  // one item: positions below 2 * 1 + 16
        {{"18"}, -1},
        {{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "35"}, 36},
        {{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "38"}, -1},
        {{"999999"}, -1},
        {{"1000000"}, -1},
        {{"4294967296"}, -1},            // 2^32, would wrap to 0 in 32 bits
        {{"18446744073709551617"}, -1},  // 2^64 + 1, would wrap to 1 in 64 bits
        {{"99999999999999999999999999999999999999"}, -1},
        {{"-1", "x", ""}, 0},  // names that are no numbers are skipped
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& n : c.names) label += "\"" + n + "\" ";
        SCOPED_TRACE(label);
        bson::bob builder;
        builder.append(TYPE_ELEMENT, 903);
        bson::bob items(builder.subarrayStart("m_vInts"));
        for (const std::string& name : c.names) items.append(name, 5);
        items.done();
        const bson::bo document = builder.obj();

        TAllKinds record;
        record.m_vInts = {1, 2, 3};
        if (c.size < 0) {
            try {
                record.bsonValueFromObj(document);
                ADD_FAILURE() << "accepted";
            } catch (const LimitError& e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find("m_vInts")) << e.what();
            }
            // Refused before the target is touched.
            EXPECT_EQ((std::vector<int>{1, 2, 3}), record.m_vInts);
            EXPECT_THROW(parseBytes(bytesOf(document)), LimitError);
        } else {
            ASSERT_NO_THROW(record.bsonValueFromObj(document));
            EXPECT_EQ(static_cast<std::size_t>(c.size), record.m_vInts.size());
            EXPECT_NO_THROW(parseBytes(bytesOf(document)));
        }
    }
}

TEST_F(HostileInput, MapsFollowTheirItemNamesWhereverTheSequenceBreaks) {
    // A map is read as its items come while they are named 0, 1, 2, ...; a
    // name out of that order sends the read back to the items' positions,
    // from the map as it was before. Each row is read from a trusted
    // document into a record holding the map before, and, when that is
    // empty, through the checked entry point too, with the same result.
    typedef std::vector<std::pair<std::string, bson::bo>> Items;  // name, {"": value}
    auto key = [](const std::string& k) { return BSON("" << k); };
    auto value = [](double v) { return BSON("" << v); };
    // pairs sequential pairs "k<i>" -> i, their items named by position
    // except where renamed says otherwise.
    auto sequence = [&](int pairs, const std::map<int, std::string>& renamed) {
        Items items;
        for (int i = 0; i < 2 * pairs; ++i) {
            auto name = renamed.find(i);
            items.emplace_back(name == renamed.end() ? std::to_string(i) : name->second,
                               i % 2 == 0 ? key("k" + std::to_string(i / 2)) : value(i / 2));
        }
        return items;
    };
    auto sequenceMap = [](int pairs) {
        std::map<std::string, double> m;
        for (int i = 0; i < pairs; ++i) m["k" + std::to_string(i)] = i;
        return m;
    };
    auto withItem = [](Items items, const std::string& name, const bson::bo& item) {
        items.emplace_back(name, item);
        return items;
    };
    auto valued = [](std::map<std::string, double> m, double v) {
        for (auto& entry : m) entry.second = v;
        return m;
    };
    struct Row {
        const char* label;
        Items items;
        std::map<std::string, double> before;
        bool refused;  // LimitError, the map left as it was
        std::map<std::string, double> after;
    };
    const Row rows[] = {
        {"a later name replaces a key read in order: its first pair is gone",
         {{"0", key("a")}, {"1", value(1)}, {"2", key("b")}, {"3", value(2)}, {"0", key("c")}},
         {},
         false,
         {{"b", 2.0}, {"c", 1.0}}},
        {"the same into a map holding entries: the key no longer named keeps its old value",
         {{"0", key("a")}, {"1", value(1)}, {"2", key("b")}, {"3", value(2)}, {"0", key("c")}},
         {{"a", -1.0}, {"b", -2.0}, {"z", 5.0}},
         false,
         {{"a", -1.0}, {"b", 2.0}, {"c", 1.0}, {"z", 5.0}}},
        {"into a map holding entries, many pairs in order before the name out of order",
         withItem(sequence(20, {}), "0", key("q")),
         [&] {
             std::map<std::string, double> m = valued(sequenceMap(20), -1.0);
             m["zz"] = -2.0;
             return m;
         }(),
         false,
         [&] {
             std::map<std::string, double> m = sequenceMap(20);
             m["k0"] = -1.0;
             m["q"] = 0.0;
             m["zz"] = -2.0;
             return m;
         }()},
        {"a gap after pairs in order",
         {{"0", key("a")}, {"1", value(1)}, {"2", key("b")}, {"5", value(3)}},
         {},
         false,
         {{"a", 1.0}, {"b", 0.0}}},
        {"a far position after pairs in order is refused",
         {{"0", key("a")}, {"1", value(1)}, {"40", value(2)}},
         {},
         true,
         {}},
        {"the same into a map holding entries leaves them as they were",
         {{"0", key("a")}, {"1", value(1)}, {"2", key("n")}, {"3", value(2)}, {"40", value(2)}},
         {{"a", -1.0}, {"z", 5.0}},
         true,
         {}},
        {"600 pairs: names of three and four digits", sequence(600, {}), {}, false, sequenceMap(600)},
        {"600 pairs into a map holding their keys", sequence(600, {}), valued(sequenceMap(600), -1.0), false,
         sequenceMap(600)},
        {"a leading zero at position 100 names the same position", sequence(60, {{100, "0100"}}), {}, false,
         sequenceMap(60)},
        {"a leading zero at position 1000 names the same position", sequence(600, {{1000, "01000"}}), {}, false,
         sequenceMap(600)},
        {"positions 998 and 999 swapped: the value item is read as the key", sequence(600, {{998, "999"}, {999, "998"}}),
         {},
         false,
         [&] {
             // The key holder keeps "k498" through the number at 998 (already
             // decided), so the pair at 998 sets nothing.
             std::map<std::string, double> m = sequenceMap(600);
             m.erase("k499");
             return m;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        bson::bob builder;
        builder.append(TYPE_ELEMENT, 903);
        bson::bob items(builder.subarrayStart("m_mDoubles"));
        for (const auto& item : row.items) items.appendAs(item.second.firstElement(), item.first);
        items.done();
        const bson::bo document = builder.obj();

        TAllKinds trusted;
        trusted.m_mDoubles = row.before;
        if (row.refused) {
            EXPECT_THROW(trusted.bsonValueFromObj(document), LimitError);
            EXPECT_EQ(row.before, trusted.m_mDoubles) << "refused with the map as it was";
            EXPECT_THROW(parseBytes(bytesOf(document)), LimitError);
            continue;
        }
        trusted.bsonValueFromObj(document);
        EXPECT_EQ(row.after, trusted.m_mDoubles);
        if (!row.before.empty()) continue;
        IDataPtr checked = parseBytes(bytesOf(document));
        ASSERT_TRUE(checked);
        EXPECT_EQ(row.after, dynamic_cast<TAllKinds&>(*checked).m_mDoubles);
    }
}

TEST_F(HostileInput, EveryContainerKindChecksItsPositions) {
    // One far position per container field of TAllKinds.
    const char* fields[] = {"m_vStrings", "m_vInts",  "m_vBools",   "m_vDoubles",  "m_vAny",   "m_vInnerPtrs",
                            "m_vInners",  "m_mDoubles", "m_mStrings", "m_mInts",    "m_mBools", "m_mAny",
                            "m_mInnerPtrs", "m_mByColor", "m_mLists"};
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        bson::bob builder;
        builder.append(TYPE_ELEMENT, 903);
        bson::bob items(builder.subarrayStart(field));
        items.append("999999", BSON("a" << 1));
        items.done();
        EXPECT_THROW(parseBytes(bytesOf(builder.obj())), LimitError);
    }
}

TEST_F(HostileInput, MapKeyRepeatedThroughGapsCostsLinearTime) {
    // One long key, then values at odd positions only: every value position
    // reuses the key holder. Reading must cost in proportion to the bytes,
    // not to key length times value count.
    auto seconds = [](std::size_t keyLength) {
        bson::bob builder;
        builder.append(TYPE_ELEMENT, 903);
        bson::bob items(builder.subarrayStart("m_mDoubles"));
        items.append("0", std::string(keyLength, 'k'));
        for (std::size_t i = 0; i < keyLength / 4; ++i) items.appendNull(std::to_string(2 * i + 1));
        items.done();
        const std::string bytes = bytesOf(builder.obj());
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            auto start = std::chrono::steady_clock::now();
            IDataPtr record = parseBytes(bytes);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            EXPECT_EQ(1u, dynamic_cast<TAllKinds&>(*record).m_mDoubles.size());
        }
        return best;
    };
    const double small = seconds(64 * 1024);
    const double large = seconds(256 * 1024);
    // Four times the bytes: about four times the time when linear, sixteen
    // when every value compares the whole key.
    EXPECT_LT(large, 8 * small + 0.05) << "64 KiB key: " << small << " s, 256 KiB key: " << large << " s";
}

// ---------------------------------------------------------------------------
// IDataPtr items that are not documents: the driver's assertion 10065

TEST_F(HostileInput, IDataPtrItemThatIsNoDocumentRaises10065) {
    struct Case {
        const char* what;
        bson::bo document;
        const char* text;
    } cases[] = {
        {"vector item", BSON(TYPE_ELEMENT << 903 << "m_vAny" << BSON_ARRAY(5)),
         "invalid parameter: expected an object (0)"},
        {"vector gap", withArray("m_vAny", BSON("0" << bson::bo() << "2" << bson::bo())),
         "invalid parameter: expected an object ()"},
        {"map value", BSON(TYPE_ELEMENT << 903 << "m_mAny" << BSON_ARRAY("k" << "text")),
         "invalid parameter: expected an object (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectAssertion10065([&] { parseBack(c.document); }, c.text);
        expectAssertion10065([&] { parseBytes(bytesOf(c.document)); }, c.text);
    }
}

// ---------------------------------------------------------------------------
// Type element

TEST_F(HostileInput, BadTypeElementsEndInTypeError) {
    struct Case {
        const char* what;
        bson::bo document;
        const char* text;
    } cases[] = {
        {"missing", BSON("m_nInt" << 1), "no type element"},
        {"string", BSON(TYPE_ELEMENT << "903"), "not an integer"},
        {"double", BSON(TYPE_ELEMENT << 903.0), "not an integer"},
        {"unknown id", BSON(TYPE_ELEMENT << 99999), "unknown struct id 99999"},
        {"negative id", BSON(TYPE_ELEMENT << -1), "unknown struct id -1"},
        {"id beyond int", BSON(TYPE_ELEMENT << (1LL << 40)), "unknown struct id 1099511627776"},
        {"unknown nested record", BSON(TYPE_ELEMENT << 903 << "m_vAny" << BSON_ARRAY(BSON(TYPE_ELEMENT << 7))),
         "unknown struct id 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool fromBytes : {false, true}) {
            try {
                if (fromBytes) {
                    parseBytes(bytesOf(c.document));
                } else {
                    parseBack(c.document);
                }
                ADD_FAILURE() << "accepted";
            } catch (const TypeError& e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find(c.text)) << e.what();
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Malformed bytes

bson::bo filledRecord() {
    TAllKinds record;
    record.m_bFlag = true;
    record.m_strText = SYSTEM_USER_NAME;
    record.m_raw = BSON("a" << 1 << "b" << BSON_ARRAY("x" << 2.5));
    record.m_inner.reset(new TInner);
    record.m_vStrings = {"a", "bc"};
    record.m_vBools = {true, false};
    record.m_vAny.push_back(IDataPtr(new TInner));
    record.m_vAny.push_back(IDataPtr());
    record.m_vInners.resize(2);
    record.m_mDoubles["k"] = 1.5;
    record.m_mAny["r"] = IDataPtr(new TKeyless);
    record.m_mLists[3] = {"x", "y"};
    return encodeCompact(record, true);
}

TEST_F(HostileInput, TruncatedDocumentsAreRefused) {
    const std::string whole = bytesOf(filledRecord());
    ASSERT_NO_THROW(parseBytes(whole));
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        // As cut, the declared size disagrees with the length.
        EXPECT_THROW(checkedDocument(whole.data(), length), BsonFormatError);
        // With the declared size made to agree, the content no longer fits.
        if (length >= 4) {
            std::string cut = whole.substr(0, length);
            putInt32(cut, 0, static_cast<std::uint32_t>(length));
            EXPECT_THROW(checkedDocument(cut.data(), cut.size()), BsonFormatError);
        }
    }
    EXPECT_THROW(checkedDocument(nullptr, 0), BsonFormatError);
    EXPECT_THROW(checkedDocument(nullptr, 5), BsonFormatError);
}

TEST_F(HostileInput, OversizedDocumentsAreRefused) {
    const std::string whole = bytesOf(filledRecord());
    for (std::size_t extra : {1, 4, 100}) {
        SCOPED_TRACE(extra);
        std::string longer = whole + std::string(extra, '\0');
        EXPECT_THROW(checkedDocument(longer.data(), longer.size()), BsonFormatError);
        putInt32(longer, 0, static_cast<std::uint32_t>(longer.size()));
        EXPECT_THROW(checkedDocument(longer.data(), longer.size()), BsonFormatError);
    }
    // Declared sizes far beyond the bytes, or negative.
    for (std::uint32_t declared : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u}) {
        std::string lying = whole;
        putInt32(lying, 0, declared);
        EXPECT_THROW(checkedDocument(lying.data(), lying.size()), BsonFormatError);
    }
    // More bytes than any document may hold.
    std::string huge(static_cast<std::size_t>(mongo::BSONObjMaxInternalSize) + 1, '\0');
    putInt32(huge, 0, static_cast<std::uint32_t>(huge.size()));
    try {
        checkedDocument(huge.data(), huge.size());
        ADD_FAILURE() << "accepted";
    } catch (const BsonFormatError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("size limit")) << e.what();
    }
}

// The writers refuse what the checked entry refuses: a record whose document
// would exceed the size limit ends in LimitError, while one of exactly the
// limit is written and read back. Each writer of a top-level document, with
// a text sized to land on either side of the limit.
TEST_F(HostileInput, WritersRefuseDocumentsTheCheckedEntryRefuses) {
    typedef std::function<bson::bo(const CAccountInfo&)> Write;
    // A writer into a builder of its own, as a host calls it.
    auto intoBuilder = [](void (*append)(const CAccountInfo&, bson::bob&)) -> Write {
        return [append](const CAccountInfo& r) {
            bson::bob b;
            append(r, b);
            return b.obj();
        };
    };
    struct Writer {
        const char* name;
        Write write;
        bool typed;  // the document carries its type element
    };
    const Writer writers[] = {
        {"appendElements", intoBuilder([](const CAccountInfo& r, bson::bob& b) { r.appendElements(b); }), true},
        {"appendElements_v2", intoBuilder([](const CAccountInfo& r, bson::bob& b) { r.appendElements_v2(b); }), true},
        {"appendElementsWithNoTypeIdWithBson",
         intoBuilder([](const CAccountInfo& r, bson::bob& b) { r.appendElementsWithNoTypeIdWithBson(b); }), false},
        {"toBsonWithBson", [](const CAccountInfo& r) { return r.toBsonWithBson(); }, true},
    };
    const std::size_t limit = static_cast<std::size_t>(mongo::BSONObjMaxInternalSize);
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        CAccountInfo record;
        record.m_strAccountName = "x";
        // Every byte of text adds one byte to the document.
        const std::size_t base = static_cast<std::size_t>(w.write(record).objsize()) - 1;
        record.m_strAccountName.assign(limit - base, 'x');
        {
            const bson::bo document = w.write(record);
            ASSERT_EQ(limit, static_cast<std::size_t>(document.objsize()));
            if (w.typed) {
                IDataPtr back = TypeManager::instance()->parse(document.objdata(), limit);
                ASSERT_TRUE(dynamic_cast<CAccountInfo*>(back.get()));
                EXPECT_EQ(limit - base, static_cast<CAccountInfo&>(*back).m_strAccountName.size());
            } else {
                checkDocument(document.objdata(), limit);
                CAccountInfo back;
                back.bsonValueFromObj(document);
                EXPECT_EQ(limit - base, back.m_strAccountName.size());
            }
        }
        record.m_strAccountName.push_back('x');
        try {
            w.write(record);
            ADD_FAILURE() << "a document of " << limit + 1 << " bytes was written";
        } catch (const LimitError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("size limit of " + std::to_string(limit)))
                << e.what();
        }
    }
}

// A text (or a raw document) that fits no document is refused by every
// writer, wherever it sits, with LimitError before any buffer grows for it
// (the driver's growth would fail on its own terms, or overflow its int sizes
// and never end); so are texts that together take one document past the
// limit. Sizes: the first that fits no document, and far beyond.
TEST_F(HostileInput, WritersRefuseTextsNoDocumentHolds) {
    typedef std::function<void(TAllKinds&, const std::string&)> Place;
    const bson::bo withText = [] {
        bson::bob b;
        b.append("t", std::string(kLargestText, 'r'));
        return b.obj();
    }();
    struct Where {
        const char* name;
        Place place;
        bool text;   // toString renders it as a text
        bool anyBuilder;  // refused whatever builder it goes into (else in a builder of its own)
    } places[] = {
        {"text field", [](TAllKinds& r, const std::string& t) { r.m_strText = t; }, true, true},
        {"text vector item", [](TAllKinds& r, const std::string& t) { r.m_vStrings = {"a", t}; }, true, true},
        {"map key", [](TAllKinds& r, const std::string& t) { r.m_mStrings[t] = "v"; }, true, true},
        {"map value", [](TAllKinds& r, const std::string& t) { r.m_mStrings["k"] = t; }, true, true},
        {"map's vector item", [](TAllKinds& r, const std::string& t) { r.m_mLists[1] = {t}; }, true, true},
        {"nested record's text",
         [](TAllKinds& r, const std::string& t) {
             r.m_inner.reset(new TInner);
             r.m_inner->m_strCode = t;
         },
         true, true},
        {"six texts of 12 MB",
         [](TAllKinds& r, const std::string&) {
             const std::string t(12u << 20, 's');
             r.m_strText = r.m_strPassword = r.m_byValue.m_strCode = r.m_byValue.m_strSecret = t;
             r.m_inner.reset(new TInner);
             r.m_inner->m_strCode = r.m_inner->m_strSecret = t;
         },
         false, false},
        {"twenty vector items of 4 MB",
         [](TAllKinds& r, const std::string&) { r.m_vStrings.assign(20, std::string(4u << 20, 'v')); }, false, true},
        {"raw document past the limit",
         [&withText](TAllKinds& r, const std::string&) { r.m_raw = withText; }, false, true},
    };
    typedef std::function<void(const TAllKinds&)> Write;
    // Every field through its own parser, as records without a generated
    // codec write (the framework's appendString, appendBsonObj, containers).
    const Write byParsers = [](const TAllKinds& r) {
        bson::bob b;
        for (IFieldParse* parser : r.getStructDes().parsers()) parser->appendNamed(b, &r);
    };
    struct Writer {
        const char* name;
        Write write;
        bool owned;  // into a builder that owns its buffer
    } writers[] = {
        {"toBsonWithBson", [](const TAllKinds& r) { r.toBsonWithBson(); }, true},
        {"toCompactBson", [](const TAllKinds& r) { toCompactBson(r); }, true},
        {"appendElements_v2 with all", [](const TAllKinds& r) { toCompactBson(r, true); }, true},
        // Into a builder opened on another's buffer, which does not know
        // where its document starts: an element is judged alone there.
        {"appendElements into a sub-builder",
         [](const TAllKinds& r) {
             bson::bob outer;
             bson::bob inner(outer.subobjStart("x"));
             r.appendElements(inner);
         },
         false},
        {"field parsers", byParsers, true},
    };
    const std::size_t sizes[] = {kLargestText + 1, std::size_t{1} << 27};
    for (std::size_t size : sizes) {
        const std::string text(size, 'x');
        for (const Where& where : places) {
            if (!where.text && size != sizes[0]) continue;  // these make their own values
            SCOPED_TRACE(std::string(where.name) + ", " + std::to_string(size) + " bytes");
            TAllKinds record;
            where.place(record, text);
            for (const Writer& w : writers) {
                if (!w.owned && !where.anyBuilder) continue;
                SCOPED_TRACE(w.name);
                try {
                    w.write(record);
                    ADD_FAILURE() << "written";
                } catch (const LimitError& e) {
                    EXPECT_NE(std::string::npos, std::string(e.what()).find("size limit of 16793600")) << e.what();
                }
            }
            if (where.text) {
                EXPECT_THROW(record.toString(), LimitError);
            }
        }
    }
    // The largest text a document holds is written (the limit is the
    // document's, not the text's).
    bson::bob b;
    putTextArray(b.subarrayStart("a"), {std::string(kLargestText - 16, 'y')});
    const bson::bo largest = b.obj();
    EXPECT_NO_THROW(checkedDocument(largest.objdata(), static_cast<std::size_t>(largest.objsize())));
}

// Text vectors and maps, through the converters and the field parsers, are
// judged as every writer is: in a builder of its own, against the document
// so far (alone, or after a 12 MiB text) as the item that passes the limit
// grows the buffer, so a document of exactly the limit is written and one
// byte more is refused.
TEST_F(HostileInput, TextContainersAreJudgedWithTheDocumentSoFar) {
    typedef std::function<void(bson::bob&, const std::string&)> Append;
    const auto field = [](const char* name) {
        return TAllKinds::s_desc.parsers()[TAllKinds::s_desc.positionOfName(name)];
    };
    struct Writer {
        const char* name;
        Append append;
    } writers[] = {
        {"appendVector_String", [](bson::bob& b, const std::string& t) { appendVector_String(b, "v", {"a", t}); }},
        {"appendMap_String_String, value",
         [](bson::bob& b, const std::string& t) { appendMap_String_String(b, "m", {{"k", t}}); }},
        {"text vector field's parser",
         [field](bson::bob& b, const std::string& t) {
             TAllKinds r;
             r.m_vStrings = {"before", t};
             field("m_vStrings")->appendNamed(b, &r);
         }},
        {"text map field's parser",
         [field](bson::bob& b, const std::string& t) {
             TAllKinds r;
             r.m_mStrings = {{"k", t}};
             field("m_mStrings")->appendCompact(b, &r, false);
         }},
    };
    const std::size_t limit = static_cast<std::size_t>(mongo::BSONObjMaxInternalSize);
    const std::string before(12u << 20, 'b');
    for (const Writer& w : writers) {
        for (bool afterText : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (afterText ? ", after a 12 MiB text" : ", alone"));
            const auto write = [&](std::size_t n) {
                bson::bob b;
                if (afterText) appendString(b, "a", before);
                w.append(b, std::string(n, 'x'));
                return b.obj();
            };
            // Every byte of the text adds one to the document.
            const std::size_t n = 100 + limit - static_cast<std::size_t>(write(100).objsize());
            {
                const bson::bo atLimit = write(n);
                ASSERT_EQ(limit, static_cast<std::size_t>(atLimit.objsize()));
                EXPECT_NO_THROW(checkDocument(atLimit.objdata(), limit));
            }
            try {
                const bson::bo past = write(n + 1);
                ADD_FAILURE() << "a document of " << past.objsize() << " bytes was written";
            } catch (const LimitError& e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find("size limit of 16793600")) << e.what();
            }
        }
    }
}

// A key that no document's text could hold is refused (LimitError) as soon
// as the key being written passes that length, before the stream copies it
// (allocations of 32 MiB and more fail meanwhile: a 64 MiB text copied into
// the key would end in std::bad_alloc instead); a key of exactly that length
// is returned whole.
TEST_F(HostileInput, KeysLongerThanAnyTextAreRefused) {
    TAllKinds record;
    record.m_strText.clear();
    const std::size_t others = record.getKey().size();
    struct Case {
        std::size_t text;
        bool refused;
        bool allocationsFail;
    } cases[] = {
        {kLargestText - others, false, false},
        {kLargestText - others + 1, true, false},
        {std::size_t{64} << 20, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        record.m_strText.assign(c.text, 'k');
        if (!c.refused) {
            EXPECT_EQ(kLargestText, record.getKey().size());
            continue;
        }
        try {
            std::unique_ptr<FailingAllocations> failing;
            if (c.allocationsFail) failing.reset(new FailingAllocations(std::size_t{32} << 20));
            record.getKey();
            ADD_FAILURE() << "a key of more than " << kLargestText << " bytes was returned";
        } catch (const LimitError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(std::to_string(kLargestText))) << e.what();
        }
    }
}

// A text rendered whole or not at all: when the stream's buffer cannot grow
// (here past 3000 bytes; the 4000-byte text needs 4 KB, while what it holds
// before, 2 KB, could still be copied out), toString and getKey throw the
// allocation's exception instead of returning the text cut short.
TEST_F(HostileInput, TextsThatCannotBeBuiltWholeThrow) {
    TAllKinds record;
    record.m_strText.assign(4000, 'x');
    const struct {
        const char* name;
        std::function<std::string()> render;
    } renders[] = {
        {"toString", [&] { return record.toString(); }},
        {"getKey", [&] { return record.getKey(); }},
    };
    for (const auto& r : renders) {
        SCOPED_TRACE(r.name);
        EXPECT_NE(std::string::npos, r.render().find(record.m_strText));
        FailingAllocations failing(3000);
        EXPECT_THROW(r.render(), std::bad_alloc);
    }
}

TEST_F(HostileInput, EverySingleByteCorruptionIsRefusedOrReadCleanly) {
    const std::string whole = bytesOf(filledRecord());
    const unsigned char replacements[] = {0x00, 0x01, 0x02, 0x05, 0x7F, 0x80, 0xE9, 0xFF};
    int refused = 0;
    int accepted = 0;
    for (std::size_t at = 0; at < whole.size(); ++at) {
        for (unsigned char value : replacements) {
            if (static_cast<unsigned char>(whole[at]) == value) continue;
            std::string bytes = whole;
            bytes[at] = static_cast<char>(value);
            SCOPED_TRACE("byte " + std::to_string(at) + " := " + std::to_string(value));
            IDataPtr record;
            try {
                record = parseBytes(bytes);
            } catch (const IDataError&) {
                ++refused;
                continue;
            } catch (const bson::assertion& e) {
                EXPECT_EQ(10065, e.getCode()) << e.what();
                ++refused;
                continue;
            }
            ++accepted;
            // Whatever was accepted is a record the library can send again.
            // A null record pointer reads back from its empty document as a
            // default record, so the second writing is the settled form.
            if (record) {
                IDataPtr back;
                ASSERT_NO_THROW(back = parseBytes(bytesOf(encodeNamed(*record))));
                const bson::bo settled = encodeNamed(*back);
                ASSERT_NO_THROW(back = parseBytes(bytesOf(settled)));
                EXPECT_TRUE(encodeNamed(*back).binaryEqual(settled));
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}

TEST_F(HostileInput, BooleanBytesOtherThanZeroOrOneAreRefused) {
    bson::bob builder;
    builder.append(TYPE_ELEMENT, 903);
    builder.appendBool("m_bFlag", true);
    std::string bytes = bytesOf(builder.obj());
    const std::size_t valueAt = bytes.size() - 2;  // the Bool's byte, before the terminator
    ASSERT_EQ('\x01', bytes[valueAt]);
    for (unsigned char value : {0x02, 0x10, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(value));
        bytes[valueAt] = static_cast<char>(value);
        try {
            parseBytes(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const BsonFormatError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("m_bFlag")) << e.what();
        }
    }
    bytes[valueAt] = '\0';
    EXPECT_FALSE(dynamic_cast<TAllKinds&>(*parseBytes(bytes)).m_bFlag);
}

// Text bytes are the records' own business by default: a GBK text cut
// mid-character or a stray byte reaches the record as it was sent. The strict
// mode refuses anything that is neither UTF-8 nor GBK, in strings and names.
TEST_F(HostileInput, TextIsCheckedOnlyWhenStrictTextIsAsked) {
    struct Case {
        const char* what;
        std::string text;
        bool wellFormed;  // UTF-8 or GBK
    } cases[] = {
        {"ASCII", "CTP", true},
        {"empty", "", true},
        {"UTF-8", "\xC3\xA9\xE2\x98\x86\xF0\x9F\x98\x80", true},
        {"GBK 系统", "\xCF\xB5\xCD\xB3", true},
        {"GBK 交易终端", "\xBD\xBB\xD2\xD7\xD6\xD5\xB6\xCB", true},
        {"GBK euro sign", "\x80", true},
        {"embedded zero", std::string("a\0b", 3), true},
        {"cut multi-byte character", "\xE9", false},
        {"GBK text cut mid-character", "\xCF\xB5\xCD", false},
        {"GBK trail byte out of range", "\x81\x7F", false},
        {"byte FF", "\xFF", false},
        // Long runs of ASCII are stepped over eight bytes at a time: what
        // follows them, and what sits across an eighth byte, is judged as
        // anywhere else.
        {"17 ASCII bytes", std::string(17, 'a'), true},
        {"UTF-8 across the eighth byte", std::string(7, 'a') + "\xE2\x98\x86" + std::string(9, 'b'), true},
        {"GBK after 16 ASCII bytes", std::string(16, 'a') + "\xCF\xB5\xCD\xB3", true},
        {"GBK between ASCII runs", std::string(9, 'a') + "\xCF\xB5" + std::string(8, 'b') + "\x80", true},
        {"cut multi-byte character after 8 ASCII bytes", std::string(8, 'a') + "\xE9", false},
        {"cut multi-byte character after 15 ASCII bytes", std::string(15, 'a') + "\xE9", false},
        {"byte FF between ASCII runs", std::string(9, 'a') + "\xFF" + std::string(10, 'b'), false},
        {"GBK cut after 16 ASCII bytes", std::string(16, 'a') + "\xCF\xB5\xCD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bson::bob builder;
        builder.append(TYPE_ELEMENT, 903);
        appendString(builder, "m_strText", c.text);
        const std::string bytes = bytesOf(builder.obj());
        // The text reaches the record unjudged by default, up to its first
        // zero byte as every text is read.
        const std::string read = c.text.substr(0, c.text.find('\0'));
        IDataPtr record;
        ASSERT_NO_THROW(record = parseBytes(bytes));
        EXPECT_EQ(read, dynamic_cast<TAllKinds&>(*record).m_strText);
        if (c.wellFormed) {
            ASSERT_NO_THROW(record = TypeManager::instance()->parse(bytes.data(), bytes.size(), TextCheck::Strict));
            EXPECT_EQ(read, dynamic_cast<TAllKinds&>(*record).m_strText);
        } else {
            try {
                TypeManager::instance()->parse(bytes.data(), bytes.size(), TextCheck::Strict);
                ADD_FAILURE() << "accepted in strict mode";
            } catch (const BsonFormatError& e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find("neither UTF-8 nor GBK")) << e.what();
            }
        }
        // Element names follow the same rule (a name holds no zero byte).
        if (c.text.find('\0') != std::string::npos) continue;
        bson::bob named;
        named.append(TYPE_ELEMENT, 903);
        named.append(c.text.c_str(), 1);
        const std::string nameBytes = bytesOf(named.obj());
        EXPECT_NO_THROW(checkDocument(nameBytes.data(), nameBytes.size()));
        if (c.wellFormed) {
            EXPECT_NO_THROW(checkDocument(nameBytes.data(), nameBytes.size(), TextCheck::Strict));
        } else {
            EXPECT_THROW(checkDocument(nameBytes.data(), nameBytes.size(), TextCheck::Strict), BsonFormatError);
        }
    }
}
