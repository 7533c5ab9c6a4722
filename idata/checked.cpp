// The checked entry point for untrusted bytes.
//
// The driver's BSONObj(const char*) and everything built on it trust the sizes
// a document declares, so bytes from a peer or a script are walked here first,
// with every offset checked against the bytes actually given. The walk is
// iterative (an explicit stack of open documents, bounded by the depth limit),
// so a deeply nested document costs a LimitError, not the stack. Only after the
// walk has accepted the bytes does a BSONObj exist.
//
// Text bytes are the records' own business: peers send GBK from fixed-size
// buffers, sometimes cut mid-character, and the driver and the peers accept
// such text. By default the walk checks structure only; TextCheck::Strict also
// requires every name and string to be UTF-8 or GBK.
#include "idata.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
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

// One pass over the bytes. Each open document is remembered by the offset of
// its terminating zero; every element's value is checked to end at or before
// that offset, so the position can never pass it, and reaching it closes the
// document. Nothing but the text check (when asked for) looks at a byte twice.
template <bool StrictText>
class Walker {
public:
    Walker(const unsigned char* bytes, std::size_t length) : m_bytes(bytes), m_length(length) {}

    void run() {
        // The top-level document's declared size has been checked to equal
        // the length; its elements start after the size.
        std::size_t depth = 0;
        m_close[0] = m_length - 1;
        std::size_t pos = 4;
        for (;;) {
            const std::size_t limit = m_close[depth];
            if (pos == limit) {
                if (m_bytes[pos] != 0) failAt(pos, "document does not end with a zero byte");
                ++pos;
                if (depth == 0) return;
                --depth;
                continue;
            }
            const std::size_t start = pos;
            const unsigned char type = m_bytes[pos++];
            if (type == 0) failAt(start, "document ends before its declared size");
            // The element name: a zero-terminated text before the terminator.
            const std::size_t name = pos;
            pos = nameEnd(start, pos, limit);
            if (StrictText) text(start, name, pos - name, "element name");
            ++pos;
            switch (type) {
            case mongo::NumberDouble:
            case mongo::Date:
            case mongo::Timestamp:
            case mongo::NumberLong:
                pos = fixed(start, pos, limit, 8);
                break;
            case mongo::NumberInt:
                pos = fixed(start, pos, limit, 4);
                break;
            case mongo::jstOID:
                pos = fixed(start, pos, limit, 12);
                break;
            case mongo::Bool:
                pos = fixed(start, pos, limit, 1);
                if (m_bytes[pos - 1] > 1) {
                    fail(start, "boolean holds ", m_bytes[pos - 1], ", not 0 or 1");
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
                pos = string(start, pos, limit);
                break;
            case mongo::DBRef:
                pos = fixed(start, string(start, pos, limit), limit, 12);
                break;
            case mongo::RegEx:
                pos = cString(start, pos, limit, "regular expression");
                pos = cString(start, pos, limit, "regular expression options");
                break;
            case mongo::BinData:
                pos = binary(start, pos, limit);
                break;
            case mongo::Object:
            case mongo::Array: {
                const std::size_t size = documentSize(start, pos, limit, "embedded document");
                depth = open(start, depth, pos + size - 1);
                pos += 4;
                break;
            }
            case mongo::CodeWScope: {
                const std::size_t scope = codeWithScope(start, pos, limit);
                depth = open(start, depth, m_scopeClose);
                pos = scope + 4;
                break;
            }
            default:
                fail(start, "unknown element type ", type, "");
            }
        }
    }

private:
    std::int32_t int32At(std::size_t at) const {
        const std::uint32_t v = static_cast<std::uint32_t>(m_bytes[at]) |
                                (static_cast<std::uint32_t>(m_bytes[at + 1]) << 8) |
                                (static_cast<std::uint32_t>(m_bytes[at + 2]) << 16) |
                                (static_cast<std::uint32_t>(m_bytes[at + 3]) << 24);
        return static_cast<std::int32_t>(v);
    }

    // The offset of the zero that ends the name at pos, which must come
    // before limit. Names are short: sixteen (or eight) bytes are tested at a
    // time while that many remain, without a call.
    std::size_t nameEnd(std::size_t start, std::size_t pos, std::size_t limit) const {
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        while (limit - pos >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_bytes + pos));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, zero)));
            if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
            pos += 16;
        }
#endif
        while (limit - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, m_bytes + pos, 8);
            const std::uint64_t zeros = (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
            if (zeros != 0) return pos + static_cast<std::size_t>(__builtin_ctzll(zeros) >> 3);
            pos += 8;
        }
        for (; pos < limit; ++pos) {
            if (m_bytes[pos] == 0) return pos;
        }
        fail(start, "element name runs past the end of its document");
    }

    // A value of a fixed size at pos that must end at or before limit.
    std::size_t fixed(std::size_t start, std::size_t pos, std::size_t limit, std::size_t size) const {
        if (limit - pos < size) fail(start, "value runs past the end of its document");
        return pos + size;
    }

    // A zero-terminated text at pos before limit; returns the offset after it.
    std::size_t cString(std::size_t start, std::size_t pos, std::size_t limit, const char* what) const {
        const void* zero = pos < limit ? std::memchr(m_bytes + pos, 0, limit - pos) : nullptr;
        if (zero == nullptr) fail(start, what, " runs past the end of its document");
        const std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - (m_bytes + pos));
        if (StrictText) text(start, pos, n, what);
        return pos + n + 1;
    }

    // A length-prefixed, zero-terminated string value at pos that ends at or
    // before limit; returns the offset after it.
    std::size_t string(std::size_t start, std::size_t pos, std::size_t limit) const {
        if (limit < pos || limit - pos < 4) fail(start, "string length runs past the end of its document");
        const std::int32_t length = int32At(pos);
        if (length < 1) fail(start, "string declares length ", length, ", at least 1 is needed");
        if (static_cast<std::size_t>(length) > limit - pos - 4) {
            fail(start, "string declares length ", length, ", more than its document holds");
        }
        const std::size_t end = pos + 4 + static_cast<std::size_t>(length);
        if (m_bytes[end - 1] != 0) fail(start, "string is not zero-terminated");
        if (StrictText) text(start, pos + 4, static_cast<std::size_t>(length - 1), "string");
        return end;
    }

    // A document size at pos (document, array or scope) that fits before end
    // (one past the last byte the document may use).
    std::size_t documentSize(std::size_t start, std::size_t pos, std::size_t end, const char* what) const {
        if (end < pos || end - pos < 4) fail(start, what, " size runs past the end of its document");
        const std::int32_t size = int32At(pos);
        if (size < 5) {
            fail(start, what, " declares ", size, " bytes, at least 5 are needed");
        }
        if (static_cast<std::size_t>(size) > end - pos) {
            fail(start, what, " declares ", size, " bytes, more than its document holds");
        }
        return static_cast<std::size_t>(size);
    }

    // Opens a document whose terminator is at close; returns the new depth.
    std::size_t open(std::size_t start, std::size_t depth, std::size_t close) {
        if (depth == MAX_DOCUMENT_DEPTH) {
            throw LimitError("BSON document nested more than " + std::to_string(MAX_DOCUMENT_DEPTH) +
                             " levels deep (at byte " + std::to_string(start) + ")");
        }
        m_close[++depth] = close;
        return depth;
    }

    std::size_t binary(std::size_t start, std::size_t pos, std::size_t limit) const {
        if (limit - pos < 5) fail(start, "binary length runs past the end of its document");
        const std::int32_t length = int32At(pos);
        if (length < 0) fail(start, "binary declares length ", length, "");
        const unsigned char subtype = m_bytes[pos + 4];
        if (static_cast<std::size_t>(length) > limit - pos - 5) {
            fail(start, "binary declares length ", length, ", more than its document holds");
        }
        if (subtype == mongo::ByteArrayDeprecated) {
            // The old binary subtype repeats the length inside the data.
            if (length < 4 || int32At(pos + 5) != length - 4) {
                fail(start, "binary of subtype 2 holds an inner length that disagrees with its size");
            }
        }
        return pos + 5 + static_cast<std::size_t>(length);
    }

    // Total size, code string, scope document; the scope must end exactly
    // where the total size says. Returns the scope's offset and leaves the
    // offset of its terminator in m_scopeClose.
    std::size_t codeWithScope(std::size_t start, std::size_t pos, std::size_t limit) {
        if (limit - pos < 4) fail(start, "code with scope size runs past the end of its document");
        const std::int32_t total = int32At(pos);
        if (total < 14) fail(start, "code with scope declares ", total, " bytes, at least 14 are needed");
        if (static_cast<std::size_t>(total) > limit - pos) {
            fail(start, "code with scope declares ", total, " bytes, more than its document holds");
        }
        const std::size_t end = pos + static_cast<std::size_t>(total);
        const std::size_t scope = string(start, pos + 4, end - 5);
        const std::size_t size = documentSize(start, scope, end, "code with scope's scope");
        if (scope + size != end) fail(start, "code with scope's scope does not end where its size says");
        m_scopeClose = end - 1;
        return scope;
    }

    void text(std::size_t start, std::size_t at, std::size_t n, const char* what) const {
        if (!wellFormedText(m_bytes + at, n)) fail(start, what, " is neither UTF-8 nor GBK text");
    }

    // The failure paths build their messages out of line, so the checks
    // above stay small enough to inline into the walk.
    [[noreturn]] __attribute__((noinline, cold)) void fail(std::size_t start, const char* what,
                                                           const char* tail) const {
        fail(start, std::string(what) + tail);
    }
    [[noreturn]] __attribute__((noinline, cold)) void fail(std::size_t start, const char* head, long long number,
                                                           const char* tail) const {
        fail(start, head + std::to_string(number) + tail);
    }
    [[noreturn]] __attribute__((noinline, cold)) void fail(std::size_t start, const char* what, const char* middle,
                                                           long long number, const char* tail) const {
        fail(start, std::string(what) + middle + std::to_string(number) + tail);
    }

    [[noreturn]] __attribute__((noinline, cold)) void failAt(std::size_t at, const std::string& reason) const {
        throw BsonFormatError("invalid BSON at byte " + std::to_string(at) + ": " + reason);
    }

    // Errors name the byte offset of the element and its name, escaped.
    [[noreturn]] __attribute__((noinline, cold)) void fail(std::size_t start, const std::string& reason) const {
        std::string where = "invalid BSON at byte " + std::to_string(start);
        if (start >= 4 && start + 1 < m_length) {
            const unsigned char* name = m_bytes + start + 1;
            const void* zero = std::memchr(name, 0, m_length - start - 1);
            const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - name)
                                       : m_length - start - 1;
            where += " (element \"" + printable(name, n) + "\")";
        }
        throw BsonFormatError(where + ": " + reason);
    }

    const unsigned char* m_bytes;
    std::size_t m_length;
    std::size_t m_scopeClose = 0;
    // Offsets of the terminators of the documents being walked, outermost first.
    std::size_t m_close[MAX_DOCUMENT_DEPTH + 1];
};

std::uint32_t declaredSize(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

void checkDocument(const char* data, std::size_t length, TextCheck textCheck) {
    if (data == nullptr) throw BsonFormatError("invalid BSON: no data");
    if (length < 5) throw BsonFormatError("invalid BSON: " + std::to_string(length) + " bytes, a document needs 5");
    if (length > static_cast<std::size_t>(mongo::BSONObjMaxInternalSize)) {
        throw BsonFormatError("invalid BSON: " + std::to_string(length) + " bytes exceed the document size limit of " +
                              std::to_string(mongo::BSONObjMaxInternalSize));
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    const std::uint32_t declared = declaredSize(bytes);
    if (declared != length) {
        throw BsonFormatError("invalid BSON: document declares " + std::to_string(declared) + " bytes but " +
                              std::to_string(length) + " were given");
    }
    if (textCheck == TextCheck::Strict) {
        Walker<true>(bytes, length).run();
    } else {
        Walker<false>(bytes, length).run();
    }
}

bson::BSONObj checkedDocument(const char* data, std::size_t length, TextCheck textCheck) {
    checkDocument(data, length, textCheck);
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
