// Table-driven checks of the record group tests: each takes a table of cases
// written from what the records say and checks the registered records
// against it, one SCOPED_TRACE per case.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "record_test_support.h"

namespace qbservice {
namespace record_checks {

// A stock of that market and code, its product and name derived from the code.
inline CStockInfo makeStock(const std::string& market, const std::string& code) {
    CStockInfo stock;
    stock.m_strMarket = market;
    stock.m_strProduct = "product-" + code;
    stock.m_strCode = code;
    stock.m_strName = "名称" + code;
    return stock;
}

// The document parsed back as a record of class C (fails the test otherwise).
template <class C>
boost::shared_ptr<C> parsedAs(const bson::bo& document) {
    boost::shared_ptr<C> record = boost::dynamic_pointer_cast<C>(parseBack(document));
    EXPECT_TRUE(record) << document.toString();
    return record;
}

// A record and genKey called with the same key values, and the key text both give.
struct KeyCase {
    const char* label;
    std::function<IDataPtr()> record;
    std::function<std::string()> genKey;
    std::string expected;
};

// getKey, genKey and toStream (appending to what the stream holds) agree.
inline void expectKeys(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.label);
        IDataPtr record = c.record();
        EXPECT_EQ(c.expected, record->getKey());
        EXPECT_EQ(c.expected, c.genKey());
        std::ostringstream stream;
        stream << "prefix:";
        record->toStream(stream);
        EXPECT_EQ("prefix:" + c.expected, stream.str());
    }
}

// Records without a key: toStream and toLogStream write nothing.
inline void expectEmptyKeys(const std::vector<const IData*>& records) {
    for (const IData* r : records) {
        SCOPED_TRACE(r->getStructDes().m_strName);
        EXPECT_EQ("", r->getKey());
        std::ostringstream stream, log;
        stream << "x";
        r->toStream(stream);
        r->toLogStream(log);
        EXPECT_EQ("x", stream.str());
        EXPECT_EQ("", log.str());
    }
}

// A record changed in one field away from its default: the compact form holds
// the type element and that field's element only, and reads back to itself.
struct CompactCase {
    const char* label;
    std::function<IDataPtr()> changed;
    const char* ordinal;
};

inline void expectSingleCompactElement(const std::vector<CompactCase>& cases) {
    for (const CompactCase& c : cases) {
        SCOPED_TRACE(c.label);
        IDataPtr record = c.changed();
        const bson::bo compact = encodeCompact(*record);
        EXPECT_EQ((std::vector<std::string>{TYPE_ELEMENT, c.ordinal}), elementNames(compact)) << compact.toString();
        IDataPtr back = parseBack(compact);
        ASSERT_TRUE(back);
        EXPECT_TRUE(encodeCompact(*back).binaryEqual(compact)) << encodeCompact(*back).toString();
    }
}

// A record read from an empty document: present, of the class registered
// under structId, and holding exactly what that class's default constructor
// gives (every field compared through the member-name encoding).
inline void expectDefaultRecord(const IData* record, int structId) {
    ASSERT_NE(nullptr, record) << "an empty document reads as a new record, not as null";
    EXPECT_EQ(structId, record->getStructDes().m_nStructId);
    IDataPtr fresh = TypeManager::instance()->create(structId);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(encodeNamed(*record).binaryEqual(encodeNamed(*fresh)))
        << encodeNamed(*record).toString() << " is not " << encodeNamed(*fresh).toString();
}
template <class C>
void expectDefaultRecord(const boost::shared_ptr<C>& record) {
    expectDefaultRecord(record.get(), C::s_desc.m_nStructId);
}

// A null record pointer of a default record R: by name, and compactly with
// all fields, it travels as the empty document, which read into a default R
// gives a new default record; compactly without all fields it is left out,
// and so stays null.
template <class R, class P>
void expectNullPointerReadsBackAsDefault(P R::*member, const char* memberName) {
    SCOPED_TRACE(memberName);
    const R none;
    ASSERT_FALSE(none.*member);
    const FieldOrder& fields = none.getStructDes().m_vFields;
    std::size_t position = 0;
    while (position < fields.size() && fields[position].m_strName != memberName) ++position;
    ASSERT_LT(position, fields.size()) << "the record has no such field";
    struct Encoding {
        const char* label;
        bson::bo document;
        std::string key;
    };
    for (const Encoding& e : {Encoding{"named", encodeNamed(none), memberName},
                              Encoding{"compact, all fields", encodeCompact(none, true), std::to_string(position)}}) {
        SCOPED_TRACE(e.label);
        ASSERT_EQ(mongo::Object, e.document.getField(e.key).type()) << e.document.toString();
        EXPECT_TRUE(e.document.getField(e.key).embeddedObject().isEmpty());
        R read;
        read.bsonValueFromObj(e.document);
        expectDefaultRecord(read.*member);
    }
    const bson::bo compact = encodeCompact(none);
    EXPECT_EQ(std::vector<std::string>{TYPE_ELEMENT}, elementNames(compact)) << compact.toString();
    R read;
    read.bsonValueFromObj(compact);
    EXPECT_FALSE(read.*member);
}

// A document parsed into a new record, and what the record then holds.
struct ReadCase {
    const char* label;
    bson::bo document;
    std::function<void(const IDataPtr&)> check;
};

inline void expectReads(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        IDataPtr record = parseBack(c.document);
        ASSERT_TRUE(record);
        c.check(record);
    }
}

}  // namespace record_checks
}  // namespace qbservice
