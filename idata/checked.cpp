// The checked entry point for untrusted bytes.
#include "idata.h"

#include <mongo/bson/bson_validate.h>

namespace qbservice {

namespace {

// BSON documents nest at most this deep in checked input. Records nest at
// most MAX_NESTING_DEPTH deep and containers add at most two levels per record.
constexpr int MAX_DOCUMENT_DEPTH = 4 * MAX_NESTING_DEPTH;

// Walks a validated document for what the driver's validator lets through.
void checkValues(const bson::BSONObj& obj, int depth) {
    if (depth > MAX_DOCUMENT_DEPTH) {
        throw LimitError("BSON document nested more than " + std::to_string(MAX_DOCUMENT_DEPTH) + " levels deep");
    }
    bson::BSONObjIterator it(obj);
    while (it.more()) {
        bson::BSONElement element = it.next();
        switch (element.type()) {
        case mongo::Bool: {
            unsigned char byte = static_cast<unsigned char>(*element.value());
            if (byte > 1) {
                throw BsonFormatError(std::string("invalid BSON: boolean \"") + element.fieldName() + "\" holds " +
                                      std::to_string(byte));
            }
            break;
        }
        case mongo::Object:
        case mongo::Array:
            checkValues(element.embeddedObject(), depth + 1);
            break;
        case mongo::CodeWScope:
            checkValues(element.codeWScopeObject(), depth + 1);
            break;
        default:
            break;
        }
    }
}

}  // namespace

bson::BSONObj checkedDocument(const char* data, std::size_t length) {
    if (data == nullptr) throw BsonFormatError("invalid BSON: no data");
    if (length < 5) throw BsonFormatError("invalid BSON: " + std::to_string(length) + " bytes, a document needs 5");
    if (length > static_cast<std::size_t>(mongo::BSONObjMaxUserSize) + 16 * 1024) {
        throw BsonFormatError("invalid BSON: " + std::to_string(length) + " bytes exceed the document size limit");
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t declared = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                             (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    if (declared != length) {
        throw BsonFormatError("invalid BSON: document declares " + std::to_string(declared) + " bytes but " +
                              std::to_string(length) + " were given");
    }
    mongo::Status status = mongo::validateBSON(data, length);
    if (!status.isOK()) throw BsonFormatError("invalid BSON: " + status.reason());
    bson::BSONObj copy = bson::BSONObj(data).getOwned();
    checkValues(copy, 0);
    return copy;
}

}  // namespace qbservice
