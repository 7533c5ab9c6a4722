// The checked entry point for untrusted bytes.
//
// The driver's BSONObj(const char*) and everything built on it trust the sizes
// a document declares, so bytes from a peer or a script are walked here first,
// with every offset checked against the bytes actually given. The walk is
// iterative (an explicit stack of open documents, bounded by the depth limit),
// so a deeply nested document costs a LimitError, not the stack. Only after the
// walk has accepted the bytes does the driver's own validator see them, as a
// second opinion, and only then does a BSONObj exist.
#include "idata.h"

#include <mongo/bson/bson_validate.h>

#include <cstring>
#include <vector>

namespace qbservice {

namespace {

// Documents nest at most this deep in checked input (the top-level document is
// level 0; every embedded document, array and code-with-scope scope adds one).
// Records nest at most MAX_NESTING_DEPTH deep and containers add at most two
// levels per record (a map of vectors), so every document the library writes
// stays well inside it.
constexpr std::size_t MAX_DOCUMENT_DEPTH = 4 * MAX_NESTING_DEPTH;

// Text is well formed when it is UTF-8 (what the BSON format prescribes) or
// GBK, code page 936 (what the platform's peers send: GBK text stays GBK).
// Either way a truncated or invalid multi-byte sequence is corruption.
bool wellFormedUtf8(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t follow;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c == 0xE0) {
            follow = 2;
            low = 0xA0;  // no overlong forms
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            follow = 2;
        } else if (c == 0xED) {
            follow = 2;
            high = 0x9F;  // no UTF-16 surrogates
        } else if (c == 0xF0) {
            follow = 3;
            low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            follow = 3;
        } else if (c == 0xF4) {
            follow = 3;
            high = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (n - i - 1 < follow) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k <= follow; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += follow + 1;
    }
    return true;
}

bool wellFormedGbk(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c <= 0x80) {  // ASCII, and 0x80 (the euro sign of code page 936)
            ++i;
            continue;
        }
        if (c == 0xFF || i + 1 >= n) return false;
        const unsigned char t = p[i + 1];
        if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
        i += 2;
    }
    return true;
}

bool wellFormedText(const unsigned char* p, std::size_t n) { return wellFormedUtf8(p, n) || wellFormedGbk(p, n); }

// A piece of untrusted text fit for an error message: printable ASCII as it
// is, every other byte as \xHH, cut after 40 bytes.
std::string printable(const unsigned char* p, std::size_t n) {
    const std::size_t shown = n < 40 ? n : 40;
    return escapeBytes(p, shown) + (shown < n ? "..." : "");
}

class Walker {
public:
    Walker(const unsigned char* bytes, std::size_t length) : m_bytes(bytes), m_length(length) {}

    void run() {
        // The top-level document's declared size has been checked to equal
        // the length; its elements start after the size.
        m_open.push_back(m_length);
        m_pos = 4;
        while (!m_open.empty()) {
            const std::size_t end = m_open.back();
            // Every value is checked to end before its document's terminator,
            // so the position never passes end - 1.
            if (m_pos == end - 1) {
                if (m_bytes[m_pos] != 0) fail("document does not end with a zero byte");
                m_pos = end;
                m_open.pop_back();
                continue;
            }
            element(end - 1);
        }
    }

private:
    // One element starting at m_pos; its value must end at or before limit
    // (the offset of the enclosing document's terminator).
    void element(std::size_t limit) {
        m_elementStart = m_pos;
        m_name = nullptr;
        m_nameLength = 0;
        const unsigned char type = m_bytes[m_pos++];
        if (type == 0) fail("document ends before its declared size");
        const std::size_t nameLength = cString(limit, "element name");
        m_name = m_bytes + m_pos;
        m_nameLength = nameLength;
        m_pos += nameLength + 1;
        switch (type) {
        case mongo::NumberDouble:
        case mongo::Date:
        case mongo::Timestamp:
        case mongo::NumberLong:
            fixed(limit, 8);
            break;
        case mongo::NumberInt:
            fixed(limit, 4);
            break;
        case mongo::jstOID:
            fixed(limit, 12);
            break;
        case mongo::Bool:
            fixed(limit, 1);
            if (m_bytes[m_pos - 1] > 1) {
                fail("boolean holds " + std::to_string(m_bytes[m_pos - 1]) + ", not 0 or 1");
            }
            break;
        case mongo::Undefined:
        case mongo::jstNULL:
        case mongo::MaxKey:
        case static_cast<unsigned char>(mongo::MinKey):
            break;
        case mongo::String:
        case mongo::Code:
        case mongo::Symbol:
            m_pos = string(m_pos, limit);
            break;
        case mongo::DBRef:
            m_pos = string(m_pos, limit);
            fixed(limit, 12);
            break;
        case mongo::RegEx: {
            std::size_t pattern = cString(limit, "regular expression");
            m_pos += pattern + 1;
            std::size_t options = cString(limit, "regular expression options");
            m_pos += options + 1;
            break;
        }
        case mongo::BinData:
            binary(limit);
            break;
        case mongo::Object:
        case mongo::Array:
            open(m_pos, readSize(m_pos, limit, "embedded document"));
            break;
        case mongo::CodeWScope:
            codeWithScope(limit);
            break;
        default:
            fail("unknown element type " + std::to_string(type));
        }
    }

    // Length of the zero-terminated text at m_pos, which must end before limit.
    std::size_t cString(std::size_t limit, const char* what) {
        const void* zero = m_pos < limit ? std::memchr(m_bytes + m_pos, 0, limit - m_pos) : nullptr;
        if (zero == nullptr) fail(std::string(what) + " runs past the end of its document");
        const std::size_t n = static_cast<const unsigned char*>(zero) - (m_bytes + m_pos);
        if (!wellFormedText(m_bytes + m_pos, n)) fail(std::string(what) + " is neither UTF-8 nor GBK text");
        return n;
    }

    void fixed(std::size_t limit, std::size_t size) {
        if (limit - m_pos < size) fail("value runs past the end of its document");
        m_pos += size;
    }

    std::int32_t int32At(std::size_t at) const {
        const std::uint32_t v = static_cast<std::uint32_t>(m_bytes[at]) |
                                (static_cast<std::uint32_t>(m_bytes[at + 1]) << 8) |
                                (static_cast<std::uint32_t>(m_bytes[at + 2]) << 16) |
                                (static_cast<std::uint32_t>(m_bytes[at + 3]) << 24);
        return static_cast<std::int32_t>(v);
    }

    // A document size at 'at' (document, array or scope) that fits before limit.
    std::size_t readSize(std::size_t at, std::size_t limit, const char* what) {
        if (limit < at || limit - at < 4) fail(std::string(what) + " size runs past the end of its document");
        const std::int32_t size = int32At(at);
        if (size < 5) fail(std::string(what) + " declares " + std::to_string(size) + " bytes, at least 5 are needed");
        if (static_cast<std::size_t>(size) > limit - at) {
            fail(std::string(what) + " declares " + std::to_string(size) + " bytes, more than its document holds");
        }
        return static_cast<std::size_t>(size);
    }

    // Opens the document of that size at 'at': its elements are walked next.
    void open(std::size_t at, std::size_t size) {
        if (m_open.size() > MAX_DOCUMENT_DEPTH) {
            throw LimitError("BSON document nested more than " + std::to_string(MAX_DOCUMENT_DEPTH) +
                             " levels deep (at byte " + std::to_string(at) + ")");
        }
        m_open.push_back(at + size);
        m_pos = at + 4;
    }

    // A length-prefixed, zero-terminated string value at 'at'; returns the
    // offset after it.
    std::size_t string(std::size_t at, std::size_t limit) {
        if (limit < at || limit - at < 4) fail("string length runs past the end of its document");
        const std::int32_t length = int32At(at);
        if (length < 1) fail("string declares length " + std::to_string(length) + ", at least 1 is needed");
        if (static_cast<std::size_t>(length) > limit - at - 4) {
            fail("string declares length " + std::to_string(length) + ", more than its document holds");
        }
        const unsigned char* text = m_bytes + at + 4;
        if (text[length - 1] != 0) fail("string is not zero-terminated");
        if (!wellFormedText(text, static_cast<std::size_t>(length - 1))) fail("string is neither UTF-8 nor GBK text");
        return at + 4 + static_cast<std::size_t>(length);
    }

    void binary(std::size_t limit) {
        if (limit - m_pos < 5) fail("binary length runs past the end of its document");
        const std::int32_t length = int32At(m_pos);
        if (length < 0) fail("binary declares length " + std::to_string(length));
        const unsigned char subtype = m_bytes[m_pos + 4];
        if (static_cast<std::size_t>(length) > limit - m_pos - 5) {
            fail("binary declares length " + std::to_string(length) + ", more than its document holds");
        }
        if (subtype == mongo::ByteArrayDeprecated) {
            // The old binary subtype repeats the length inside the data.
            if (length < 4 || int32At(m_pos + 5) != length - 4) {
                fail("binary of subtype 2 holds an inner length that disagrees with its size");
            }
        }
        m_pos += 5 + static_cast<std::size_t>(length);
    }

    // Total size, code string, scope document; the scope must end exactly
    // where the total size says.
    void codeWithScope(std::size_t limit) {
        const std::size_t start = m_pos;
        if (limit - start < 4) fail("code with scope size runs past the end of its document");
        const std::int32_t total = int32At(start);
        if (total < 14) fail("code with scope declares " + std::to_string(total) + " bytes, at least 14 are needed");
        if (static_cast<std::size_t>(total) > limit - start) {
            fail("code with scope declares " + std::to_string(total) + " bytes, more than its document holds");
        }
        const std::size_t end = start + static_cast<std::size_t>(total);
        const std::size_t scope = string(start + 4, end - 5);
        const std::size_t size = readSize(scope, end, "code with scope's scope");
        if (scope + size != end) fail("code with scope's scope does not end where its size says");
        open(scope, size);
    }

    [[noreturn]] void fail(const std::string& reason) const {
        std::string where = "invalid BSON at byte " + std::to_string(m_elementStart);
        if (m_name) where += " (element \"" + printable(m_name, m_nameLength) + "\")";
        throw BsonFormatError(where + ": " + reason);
    }

    const unsigned char* m_bytes;
    std::size_t m_length;
    std::size_t m_pos = 0;
    std::size_t m_elementStart = 0;
    const unsigned char* m_name = nullptr;
    std::size_t m_nameLength = 0;
    // End offsets (one past the terminator) of the documents being walked.
    std::vector<std::size_t> m_open;
};

}  // namespace

bson::BSONObj checkedDocument(const char* data, std::size_t length) {
    if (data == nullptr) throw BsonFormatError("invalid BSON: no data");
    if (length < 5) throw BsonFormatError("invalid BSON: " + std::to_string(length) + " bytes, a document needs 5");
    if (length > static_cast<std::size_t>(mongo::BSONObjMaxInternalSize)) {
        throw BsonFormatError("invalid BSON: " + std::to_string(length) + " bytes exceed the document size limit of " +
                              std::to_string(mongo::BSONObjMaxInternalSize));
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    const std::uint32_t declared = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                   (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                   (static_cast<std::uint32_t>(bytes[3]) << 24);
    if (declared != length) {
        throw BsonFormatError("invalid BSON: document declares " + std::to_string(declared) + " bytes but " +
                              std::to_string(length) + " were given");
    }
    Walker(bytes, length).run();
    mongo::Status status = mongo::validateBSON(data, length);
    if (!status.isOK()) throw BsonFormatError("invalid BSON: " + status.reason());
    return bson::BSONObj(data).getOwned();
}

std::string escapeBytes(const unsigned char* data, std::size_t length) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace qbservice
