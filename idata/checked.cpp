// The checked entry point for untrusted bytes.
//
// The driver's BSONObj(const char*) and everything built on it trust the sizes
// a document declares, so bytes from a peer or a script are walked with every
// offset checked against the bytes actually given, by the same walk the
// record reader uses (ElementWalker, elements.h) in its checking form. The
// full walk here is iterative (an explicit stack of open documents, bounded by
// the depth limit), so a deeply nested document costs a LimitError, not the
// stack. TypeManager::parse(data, length) checks while it reads (see
// DocumentCheck) and walks here only what its readers do not visit.
//
// Text bytes are the records' own business: peers send GBK from fixed-size
// buffers, sometimes cut mid-character, and the driver and the peers accept
// such text. By default the walk checks structure only; TextCheck::Strict also
// requires every name and string to be UTF-8 or GBK.
#include "idata.h"

#include <cstring>

namespace qbservice {

static_assert(MAX_DOCUMENT_DEPTH == 4 * MAX_NESTING_DEPTH, "documents nest four levels per record at most");

namespace {


// The first byte at or after i that is not ASCII (or n): eight bytes at a
// time while eight are left. Both encodings below take ASCII as it is, so
// they step over it this way and judge byte by byte only from there.
inline std::size_t skipAscii(const unsigned char* p, std::size_t i, std::size_t n) {
    while (n - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
        i += 8;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// Text is well formed when it is UTF-8 (what the BSON format prescribes) or
// GBK, code page 936 (what the platform's peers send: GBK text stays GBK).
// Either way a truncated or invalid multi-byte sequence is corruption.
bool wellFormedUtf8(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while ((i = skipAscii(p, i, n)) < n) {
        const unsigned char c = p[i];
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
    while ((i = skipAscii(p, i, n)) < n) {
        const unsigned char c = p[i];
        if (c == 0x80) {  // the euro sign of code page 936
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

std::int32_t int32At(const char* p) {
    std::int32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

// Errors name the byte offset of the element and its name, escaped.
void throwElementError(const char* what, const char* base, const char* element, const char* end) {
    std::string where = "invalid BSON at byte " + std::to_string(element - base);
    if (element < end) {
        const char* name = element + 1;
        const void* zero = std::memchr(name, 0, static_cast<std::size_t>(end - name));
        const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - name)
                                   : static_cast<std::size_t>(end - name);
        where += " (element \"" + printable(reinterpret_cast<const unsigned char*>(name), n) + "\")";
    }
    throw BsonFormatError(where + ": " + what);
}

void DocumentCheck::throwTooDeep(const char* element) const {
    std::string where = element ? " (at byte " + std::to_string(element - m_base) + ")" : std::string();
    throw LimitError("BSON document nested more than " + std::to_string(MAX_DOCUMENT_DEPTH) + " levels deep" +
                     where);
}

// Binary data of the old subtype repeats its length inside; a db pointer's
// name and a code-with-scope's code are strings, and the scope must end
// exactly where the element's total size says.
const char* DocumentCheck::checkRare(unsigned char type, const char* element, const char* value, std::size_t size,
                                     const char* end) const {
    (void)size;
    switch (type) {
    case mongo::BinData: {
        const std::int32_t length = int32At(value);
        if (static_cast<unsigned char>(value[4]) == mongo::ByteArrayDeprecated &&
            (length < 4 || int32At(value + 5) != length - 4)) {
            throwElementError("binary of subtype 2 holds an inner length that disagrees with its size", m_base,
                              element, end);
        }
        return nullptr;
    }
    case mongo::DBRef:
        if (value[4 + int32At(value) - 1] != 0) throwElementError("string is not zero-terminated", m_base, element, end);
        return nullptr;
    case mongo::CodeWScope: {
        // Total size (at least 14, within the document: the walk checked
        // both), the code string, then the scope document.
        const std::int32_t total = int32At(value);
        const std::int32_t length = int32At(value + 4);
        if (length < 1 || length > total - 13) {
            throwElementError("code with scope's code does not fit its size", m_base, element, end);
        }
        if (value[8 + length - 1] != 0) throwElementError("string is not zero-terminated", m_base, element, end);
        const char* scope = value + 8 + length;
        const std::int32_t scopeSize = int32At(scope);
        if (scopeSize < 5 || scope + scopeSize != value + total) {
            throwElementError("code with scope's scope does not end where its size says", m_base, element, end);
        }
        return scope;
    }
    default:
        return nullptr;
    }
}

void DocumentCheck::checkText(const char* element, std::size_t nameLength, std::size_t size, const char* end) const {
    const unsigned char type = static_cast<unsigned char>(*element);
    const char* const name = element + 1;
    const char* const value = name + nameLength + 1;
    auto text = [&](const char* at, std::size_t n, const char* what) {
        if (!wellFormedText(reinterpret_cast<const unsigned char*>(at), n)) {
            throwElementError((std::string(what) + " is neither UTF-8 nor GBK text").c_str(), m_base, element, end);
        }
    };
    text(name, nameLength, "element name");
    switch (type) {
    case mongo::String:
    case mongo::Code:
    case mongo::Symbol:
        text(value + 4, size - 5, "string");
        break;
    case mongo::DBRef:
        text(value + 4, static_cast<std::size_t>(int32At(value) - 1), "string");
        break;
    case mongo::CodeWScope:
        text(value + 8, static_cast<std::size_t>(int32At(value + 4) - 1), "string");
        break;
    case mongo::RegEx: {
        const std::size_t pattern = std::strlen(value);
        text(value, pattern, "regular expression");
        text(value + pattern + 1, std::strlen(value + pattern + 1), "regular expression options");
        break;
    }
    default:
        break;
    }
}

// One pass, iterative: a checking walk per open document, on an explicit
// stack bounded by the depth limit, so a deeply nested document costs a
// LimitError, not the thread's stack. Strict is the check's text mode.
template <bool Strict>
void DocumentCheck::walkLevels(const char* doc, int depth) const {
    ElementWalker levels[MAX_DOCUMENT_DEPTH + 1];
    int top = 0;
    levels[0] = ElementWalker(doc, this);
    bson::BSONElement element;
    std::size_t length;
    for (;;) {
        if (!levels[top].nextChecking(element, length, Strict)) {
            if (top == 0) return;
            --top;
            continue;
        }
        if (const char* nested = levels[top].nested()) {
            if (depth + top + 1 > MAX_DOCUMENT_DEPTH) throwTooDeep(element.rawdata());
            ++top;
            levels[top] = ElementWalker(nested, this);
        }
    }
}

void DocumentCheck::walk(const char* doc, int depth) const {
    if (depth > MAX_DOCUMENT_DEPTH) throwTooDeep(doc - 1);
    if (m_strict) {
        walkLevels<true>(doc, depth);
    } else {
        walkLevels<false>(doc, depth);
    }
}

void DocumentCheck::settleOffered() {
    const char* doc = m_offered;
    m_offered = nullptr;
    walk(doc, m_depth + 1);
}

void checkDocumentBounds(const char* data, std::size_t length) {
    if (data == nullptr) throw BsonFormatError("invalid BSON: no data");
    if (length < 5) throw BsonFormatError("invalid BSON: " + std::to_string(length) + " bytes, a document needs 5");
    if (length > static_cast<std::size_t>(mongo::BSONObjMaxInternalSize)) {
        throw BsonFormatError("invalid BSON: " + std::to_string(length) + " bytes exceed the document size limit of " +
                              std::to_string(mongo::BSONObjMaxInternalSize));
    }
    const std::uint32_t declared = static_cast<std::uint32_t>(int32At(data));
    if (declared != length) {
        throw BsonFormatError("invalid BSON: document declares " + std::to_string(declared) + " bytes but " +
                              std::to_string(length) + " were given");
    }
}

void checkDocument(const char* data, std::size_t length, TextCheck textCheck) {
    checkDocumentBounds(data, length);
    DocumentCheck(data, textCheck).walk(data, 0);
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
