// Walking the elements of a BSON document straight from its bytes, and
// writing elements whose type and name are known when the code is compiled.
//
// The driver's BSONObjIterator works out each element's size in an
// out-of-line call that measures the name with strlen and switches on the
// type; a record reader then measures the name again to match it. The walker
// does both in one inline step per element and hands out the name's length,
// so readers compare names with the length in hand. Every size is checked
// against the document's own length: an element that claims to run past the
// end of its document raises BsonFormatError instead of reading beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bson.h"

#pragma GCC visibility push(default)

namespace qbservice {

// Raises BsonFormatError for an element of the document at offset that cannot
// be walked (what says why); kept out of line so the walk stays small.
[[noreturn]] void throwElementError(const char* what, std::ptrdiff_t offset);

// Whether the n bytes at a and at b are the same; both hold at least n bytes
// and, when n is 8 or more, the last 8 are read as one word.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        std::uint64_t x, y;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

class ElementWalker {
public:
    // The elements of obj, which must stay alive while the walker is used.
    explicit ElementWalker(const bson::BSONObj& obj)
        : m_start(obj.objdata()), m_pos(obj.objdata() + 4), m_end(obj.objdata() + obj.objsize() - 1) {}

    // The next element and the length of its name (without the terminating
    // zero); false at the end of the document.
    __attribute__((always_inline)) bool next(bson::BSONElement& element, std::size_t& nameLength) {
        bool matched;
        return next(element, nameLength, nullptr, 0, matched);
    }

    // The same, for a reader that knows which name comes next in documents
    // written in declaration order: when the element carries exactly that
    // name (given with its terminator readable after it), the name is matched
    // in the same step that measures it and matched is set.
    __attribute__((always_inline)) bool next(bson::BSONElement& element, std::size_t& nameLength,
                                             const char* expected, std::size_t expectedLength, bool& matched) {
        if (m_pos >= m_end || *m_pos == 0) return false;
        const char* const name = m_pos + 1;
        const char* p;
        matched = expected != nullptr && expectedLength < static_cast<std::size_t>(m_end - name) &&
                  sameBytes(name, expected, expectedLength + 1);
        if (matched) {
            p = name + expectedLength;
        } else {
            p = nameEnd(name);
            // The name's terminator must come before the document's own.
            if (p >= m_end) throwElementError("element name runs past the end of its document", m_pos - m_start);
        }
        nameLength = static_cast<std::size_t>(p - name);
        const char* const value = p + 1;
        const std::size_t size = valueSize(static_cast<unsigned char>(*m_pos), value);
        if (size > static_cast<std::size_t>(m_end - value)) {
            throwElementError("element runs past the end of its document", m_pos - m_start);
        }
        element = bson::BSONElement(m_pos, static_cast<int>(nameLength + 1), bson::BSONElement::FieldNameSizeTag());
        m_pos = value + size;
        return true;
    }

    // Steps over the type element every record document starts with, when it
    // is there as the writers write it (an Int32 named "_t"); anything else is
    // left to next().
    void skipTypeElement() {
        if (m_end - m_pos >= 8 && std::memcmp(m_pos, "\x10_t", 4) == 0) m_pos += 8;
    }

private:
    // The first zero byte at or after p, or m_end when there is none before
    // it: eight bytes at a time while eight are left (names are short, so
    // this is usually one or two steps), then byte by byte.
    __attribute__((always_inline)) const char* nameEnd(const char* p) const {
        while (m_end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const std::uint64_t zeros = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
            if (zeros != 0) return p + (__builtin_ctzll(zeros) >> 3);
            p += 8;
        }
        while (p < m_end && *p != 0) ++p;
        return p;
    }
    static std::int32_t int32At(const char* p) {
        std::int32_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    // A length prefix that must leave at least minimum bytes; returned as a
    // size that the caller checks against the end.
    std::size_t lengthAt(const char* p, std::int32_t minimum) const {
        if (m_end - p < 4) throwElementError("element length runs past the end of its document", p - m_start);
        const std::int32_t length = int32At(p);
        if (length < minimum) throwElementError("element has a negative or too small length", p - m_start);
        return static_cast<std::size_t>(length);
    }
    // A zero-terminated string at p, terminator included.
    std::size_t cstringAt(const char* p) const {
        const char* q = p;
        while (q < m_end && *q != 0) ++q;
        if (q >= m_end) throwElementError("element text runs past the end of its document", p - m_start);
        return static_cast<std::size_t>(q - p) + 1;
    }
    std::size_t valueSize(unsigned char type, const char* value) const {
        switch (type) {
        case mongo::NumberDouble:
        case mongo::Date:
        case mongo::Timestamp:
        case mongo::NumberLong:
            return 8;
        case mongo::String:
        case mongo::Code:
        case mongo::Symbol:
            return 4 + lengthAt(value, 1);
        case mongo::Object:
        case mongo::Array:
            return lengthAt(value, 5);
        case mongo::Bool:
            return 1;
        case mongo::NumberInt:
            return 4;
        case mongo::jstNULL:
        case mongo::Undefined:
        case static_cast<unsigned char>(mongo::MinKey):
        case mongo::MaxKey:
            return 0;
        case mongo::BinData:
            return 5 + lengthAt(value, 0);
        case mongo::jstOID:
            return 12;
        case mongo::DBRef:
            return 4 + lengthAt(value, 1) + 12;
        case mongo::CodeWScope:
            return lengthAt(value, 14);
        case mongo::RegEx: {
            const std::size_t pattern = cstringAt(value);
            return pattern + cstringAt(value + pattern);
        }
        default:
            throwElementError("element has an unknown type", value - m_start);
        }
    }

    const char* m_start;
    const char* m_pos;
    const char* m_end;  // the document's terminating zero
};

// ---------------------------------------------------------------------------
// Elements with a constant head. The generated writers know each scalar
// field's element type and name when they are compiled, so the type byte,
// the name and its terminating zero are one string literal (the literal's own
// terminator ends the name) and each element is one reservation in the
// builder's buffer: the head copied in one go, then the value, little-endian
// as BSON stores it. Same bytes as the driver's appends, without the name
// scans and the three separate buffer checks per element.
template <std::size_t N, class T>
inline void putElement(bson::BSONObjBuilder& b, const char (&head)[N], T value) {
    char* p = b.bb().grow(static_cast<int>(N + sizeof(T)));
    std::memcpy(p, head, N);
    mongo::DataView(p + N).writeLE(value);
}
template <std::size_t N>
inline void putBoolElement(bson::BSONObjBuilder& b, const char (&head)[N], bool value) {
    char* p = b.bb().grow(static_cast<int>(N + 1));
    std::memcpy(p, head, N);
    p[N] = value ? 1 : 0;
}
// A String element: length (terminator included), every byte, terminator.
// Out of line, one copy for every field: the copy of the text dominates, and
// writers of many text fields stay small.
void putStringElement(bson::BSONObjBuilder& b, const char* head, std::size_t headSize, const std::string& value);
template <std::size_t N>
inline void putStringElement(bson::BSONObjBuilder& b, const char (&head)[N], const std::string& value) {
    putStringElement(b, head, N, value);
}

}  // namespace qbservice

#pragma GCC visibility pop
