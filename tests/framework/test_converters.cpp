// The container converters under the names hosts know them by: every reader,
// member-name writer and compact writer of the container table exists and
// does what its name says. Each row writes a sample container under a name,
// reads the element back and compares, in both encodings; the scalar maps'
// two writers must append the same bytes.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "record_test_support.h"

using namespace qbservice;

namespace {

struct ConverterCase {
    std::string name;
    std::function<void()> run;
};

template <class T>
using Reader = void (*)(const bson::BSONElement&, T&);
template <class T>
using Writer = void (*)(bson::BSONObjBuilder&, const char*, const T&);

bool sameItem(const IDataPtr& a, const IDataPtr& b) {
    if (!a || !b) return !a && !b;
    return encodeNamed(*a).binaryEqual(encodeNamed(*b));
}
template <class C>
bool sameItem(const boost::shared_ptr<C>& a, const boost::shared_ptr<C>& b) {
    return sameItem(IDataPtr(a), IDataPtr(b));
}
// Records held by value compare by their documents: a record pointer inside
// one comes back as another record, which isEqual tells apart by identity.
template <class T>
typename std::enable_if<std::is_base_of<IData, T>::value, bool>::type sameItem(const T& a, const T& b) {
    return encodeNamed(a).binaryEqual(encodeNamed(b));
}
template <class T>
typename std::enable_if<!std::is_base_of<IData, T>::value, bool>::type sameItem(const T& a, const T& b) {
    return a == b;
}
template <class T>
bool sameItem(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameItem(a[i], b[i])) return false;
    }
    return true;
}
template <class K, class V>
bool sameItem(const std::map<K, V>& a, const std::map<K, V>& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (!(i->first == j->first) || !sameItem(i->second, j->second)) return false;
    }
    return true;
}


template <class T>
bson::bo writeWith(Writer<T> write, const T& value) {
    bson::bob builder;
    write(builder, "field", value);
    return builder.obj();
}

// One converter set: writes the sample with each writer, checks the element's
// form and that the reader gives the sample back.
template <class T>
ConverterCase converters(const std::string& name, Reader<T> read, Writer<T> named, Writer<T> compact, T sample,
                         bool oneWriter) {
    return {name, [=] {
                // A null record pointer inside a sample comes back as a
                // default record; two rounds settle the sample, after which
                // every read must give back exactly what was written.
                T settled = sample;
                for (int round = 0; round < 2; ++round) {
                    T next;
                    read(writeWith(named, settled)["field"], next);
                    settled = next;
                }
                ASSERT_EQ(settled.size(), sample.size());
                // Containers of scalars hold no pointer: they are settled at once.
                if (oneWriter) {
                    EXPECT_TRUE(sameItem(sample, settled));
                }
                for (Writer<T> write : {named, compact}) {
                    const bson::bo document = writeWith(write, settled);
                    ASSERT_EQ(mongo::Array, document["field"].type()) << document.toString();
                    T back;
                    read(document["field"], back);
                    EXPECT_TRUE(sameItem(settled, back)) << document.toString();
                }
                const bool same = writeWith(named, sample).binaryEqual(writeWith(compact, sample));
                EXPECT_EQ(oneWriter, same) << "member-name and compact writers";
            }};
}

template <class C>
boost::shared_ptr<C> filled() {
    boost::shared_ptr<C> record(new C);
    // One field off its default is enough to tell the two encodings apart.
    const FieldDes& first = record->getStructDes().m_vFields.front();
    bson::bob b;
    switch (first.m_eType) {
    case DT_STRING: b.append(first.m_strName, "x"); break;
    case DT_INT: case DT_ENUM: b.append(first.m_strName, 1234); break;
    case DT_DOUBLE: b.append(first.m_strName, 12.5); break;
    case DT_BOOL: b.appendBool(first.m_strName, true); break;
    default: break;
    }
    record->bsonValueFromObj(b.obj());
    return record;
}

template <class C>
std::vector<C> byValue() {
    return {*filled<C>(), C()};
}

std::vector<ConverterCase> table() {
    registerAllModules();
    std::vector<ConverterCase> cases;
    // Containers of scalars: one writer serves both encodings.
    cases.push_back(converters<std::vector<std::string>>("Vector_String", readVectorField_String, appendVector_String,
                                                         appendVector_String, {"a", "", "c"}, true));
    cases.push_back(converters<std::vector<int>>("Vector_Int", readVectorField_Int, appendVector_Int,
                                                 appendVector_Int, {3, -1, 2147483647}, true));
    cases.push_back(converters<std::map<std::string, double>>("Map_String_Double", readMapField_String_Double,
                                                              appendMap_String_Double, appendMap_String_Double,
                                                              {{"a", 0.5}, {"b", -2.0}}, true));
    cases.push_back(converters<std::map<std::string, std::string>>(
        "Map_String_String", readMapField_String_String, appendMap_String_String, appendMap_String_String,
        {{"a", "x"}, {"", "y"}}, true));
    cases.push_back(converters<std::map<std::string, int>>("Map_String_Int", readMapField_String_Int,
                                                           appendMap_String_Int, appendMap_String_Int,
                                                           {{"a", 1}, {"b", 2}}, true));
    cases.push_back(converters<std::map<std::string, bool>>("Map_String_Bool", readMapField_String_Bool,
                                                            appendMapNamed_String_Bool, appendMapCompact_String_Bool,
                                                            {{"on", true}, {"off", false}}, true));
    cases.push_back(converters<std::map<int, std::vector<std::string>>>(
        "Map_Int_VectorString", readMapField_Int_VectorString, appendMapNamed_Int_VectorString,
        appendMapCompact_Int_VectorString, {{1, {"a", "b"}}, {-3, {}}}, true));
    // Containers of records: the compact writer writes the records compactly.
    const IDataPtr account = filled<CAccountInfo>();
    cases.push_back(converters<std::vector<IDataPtr>>("Vector_IDataPtr", readVectorField_IDataPtr,
                                                      appendVectorNamed_IDataPtr, appendVectorCompact_IDataPtr,
                                                      {account, IDataPtr()}, false));
    cases.push_back(converters<std::map<std::string, IDataPtr>>(
        "Map_String_IDataPtr", readMapField_String_IDataPtr, appendMapNamed_String_IDataPtr,
        appendMapCompact_String_IDataPtr, {{"k", account}}, false));
    cases.push_back(converters<std::vector<CAccountInfoPtr>>(
        "Vector_CAccountInfoPtr", readVectorField_CAccountInfoPtr, appendVectorNamed_CAccountInfoPtr,
        appendVectorCompact_CAccountInfoPtr, {filled<CAccountInfo>()}, false));
    cases.push_back(converters<std::vector<COrderCommandPtr>>(
        "Vector_COrderCommandPtr", readVectorField_COrderCommandPtr, appendVectorNamed_COrderCommandPtr,
        appendVectorCompact_COrderCommandPtr, {filled<COrderCommand>()}, false));
    cases.push_back(converters<std::vector<CCodeOrderParam>>(
        "Vector_CCodeOrderParam", readVectorField_CCodeOrderParam, appendVectorNamed_CCodeOrderParam,
        appendVectorCompact_CCodeOrderParam, byValue<CCodeOrderParam>(), false));
    cases.push_back(converters<std::vector<COrderUserParam>>(
        "Vector_COrderUserParam", readVectorField_COrderUserParam, appendVectorNamed_COrderUserParam,
        appendVectorCompact_COrderUserParam, byValue<COrderUserParam>(), false));
    cases.push_back(converters<std::map<EQyUserType, CUserVisualPermissionInfoPtr>>(
        "Map_EQyUserType_CUserVisualPermissionInfoPtr", readMapField_EQyUserType_CUserVisualPermissionInfoPtr,
        appendMapNamed_EQyUserType_CUserVisualPermissionInfoPtr,
        appendMapCompact_EQyUserType_CUserVisualPermissionInfoPtr,
        {{static_cast<EQyUserType>(2), filled<CUserVisualPermissionInfo>()}}, false));
    return cases;
}

}  // namespace

TEST(Converters, EveryConverterOfTheTableReadsWhatItsWritersWrite) {
    for (const ConverterCase& c : table()) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// The by-value record converters and the writers that take a record pointer
// of any class.
TEST(Converters, RecordFieldConvertersAndPointerWriters) {
    registerAllModules();
    CStockInfo stock;
    stock.bsonValueFromObj(BSON("m_strCode" << "600000"));
    bson::bob b;
    appendRecordFieldNamed_CStockInfo(b, "m_stock", stock);
    const CAccountInfoPtr account = filled<CAccountInfo>();
    appendRecordPtrNamed(b, "m_accountInfo", account);
    appendRecordPtrCompact(b, "1", account);
    appendRecordPtrNamed(b, "none", CAccountInfoPtr());
    const bson::bo document = b.obj();
    CStockInfo back;
    readRecordField_CStockInfo(document["m_stock"], back);
    EXPECT_TRUE(back.isEqual(&stock));
    EXPECT_TRUE(document["m_accountInfo"].Obj().binaryEqual(encodeNamed(*account)));
    EXPECT_TRUE(document["1"].Obj().binaryEqual(encodeCompact(*account)));
    EXPECT_TRUE(document["none"].Obj().isEmpty());
    bson::bab items;
    appendRecordPtrElementNamed(items, account);
    appendRecordPtrElementCompact(items, IDataPtr(account));
    const bson::bo list = items.arr();
    EXPECT_TRUE(list["0"].Obj().binaryEqual(encodeNamed(*account)));
    EXPECT_TRUE(list["1"].Obj().binaryEqual(encodeCompact(*account)));
}
