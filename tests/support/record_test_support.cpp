/*
 * Wraps the library's encoders, parser and type registry in short calls for tests, and converts
 * expected texts to GBK. parseBack and fieldDes work through TypeManager, so the types they are
 * asked for must be registered first, which registerAllModules does for both modules.
 */
#include "record_test_support.h"

#include <iconv.h>

#include <stdexcept>

namespace qbservice {

void registerAllModules() {
    regist_Structs();
    regist_TestStructs();
}

bson::bo encodeNamed(const IData& record) { return record.toBsonWithBson(); }

bson::bo encodeCompact(const IData& record, bool all) { return toCompactBson(record, all); }

IDataPtr parseBack(const bson::bo& document) { return TypeManager::instance()->parse(document); }

const FieldDes& fieldDes(int structId, int fieldId) {
    const StructDes* desc = TypeManager::instance()->findType(structId);
    if (desc == nullptr) throw std::runtime_error("struct id " + std::to_string(structId) + " is not registered");
    const FieldDes* field = desc->findField(fieldId);
    if (field == nullptr) throw std::runtime_error("field id " + std::to_string(fieldId) + " is not registered");
    return *field;
}

std::string gbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no GBK");
    // GBK needs at most two bytes per character, so twice the UTF-8 length always suffices and one
    // iconv call is enough.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = &out[0];
    std::size_t outLeft = out.size();
    std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Closed before the result is tested, so the throw below does not leak the descriptor.
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("text has no GBK form: " + utf8);
    // Cuts off the unused tail: one three-byte character gets a 10-byte buffer, leaves 8 unused
    // and ends as 2 bytes.
    out.resize(out.size() - outLeft);
    return out;
}

std::vector<std::string> elementNames(const bson::bo& document) {
    std::vector<std::string> names;
    bson::BSONObjIterator it(document);
    while (it.more()) names.push_back(it.next().fieldName());
    return names;
}

}  // namespace qbservice
