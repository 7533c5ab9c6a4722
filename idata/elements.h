// Walking the elements of a BSON document straight from its bytes (for the
// record reader and for the checked entry point alike), and writing elements
// whose type and name are known when the code is compiled.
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
#include <string>
#include <vector>

#include "bson.h"

#pragma GCC visibility push(default)

namespace qbservice {

// How the checked entry point judges text bytes. Record texts are byte
// strings: peers on this platform send GBK from fixed-size buffers, sometimes
// cut mid-character, so by default only the structure is checked (Bytes).
// Strict also requires every element name and string to be UTF-8 or GBK.
enum class TextCheck : int { Bytes = 0, Strict = 1 };

// Raises BsonFormatError for an element of the document at offset that cannot
// be walked (what says why); kept out of line so the walk stays small.
[[noreturn]] void throwElementError(const char* what, std::ptrdiff_t offset);
// The same for the element at `element` of the bytes that start at base,
// named in the message (its name read no further than end).
[[noreturn]] void throwElementError(const char* what, const char* base, const char* element, const char* end);

// Whether the 8 bytes of word hold a zero byte.
inline bool holdsZeroByte(std::uint64_t word) {
    return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
}
// Whether the n bytes at a and at b are the same (and, with NonZero, none of
// them is zero); both hold at least n bytes and, when n is 8 or more, they
// are read as words, the last 8 bytes as the last word.
template <bool NonZero>
__attribute__((always_inline)) inline bool compareBytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        std::uint64_t x, y;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y || (NonZero && holdsZeroByte(x))) return false;
        }
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y && !(NonZero && holdsZeroByte(x));
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i] || (NonZero && a[i] == 0)) return false;
    }
    return true;
}
inline bool sameBytes(const char* a, const char* b, std::size_t n) { return compareBytes<false>(a, b, n); }
__attribute__((always_inline)) inline bool sameNonZeroBytes(const char* a, const char* b, std::size_t n) {
    return compareBytes<true>(a, b, n);
}

// Documents nest at most this deep in checked input (the top-level document is
// level 0; every embedded document, array and code-with-scope scope adds one).
// Records nest at most MAX_NESTING_DEPTH (100) deep through pointers, and a
// record's document holds the next record's, or a raw document, at most
// kLevelsPerRecord levels below its own (the record generator refuses a
// schema that nests deeper), so records and containers alone reach at most
// this depth. A raw document (bson::bo) may nest up to the limit by itself,
// so a record holding one can take the document past it: the writers count
// raw documents (noteRawDocument) and refuse such a document.
constexpr int MAX_DOCUMENT_DEPTH = 400;
// The most levels a record's document adds before the document of a record
// it holds through a pointer, or a raw document it holds, begins.
constexpr int kLevelsPerRecord = 4;
// The most levels the element a converter writes adds before the document of
// a record it holds by value begins (an array and its item: a vector of
// records held by value).
constexpr int kLevelsPerElement = 2;
// From this many records nested through pointers on (while a document is
// written), the writers walk the document they wrote for its depth.
constexpr int kDeepNesting = 32;
// Every level of a document takes at least 7 bytes (a type byte, an empty
// name's terminator, a length and a terminator), and the empty document 5: a
// raw document smaller than this, written inside fewer than kDeepNesting
// records nested through pointers (by a converter or not), cannot take its
// document past MAX_DOCUMENT_DEPTH, so the writers look no further at it.
constexpr int kDeepRawBytes =
    5 + 7 * (MAX_DOCUMENT_DEPTH - kLevelsPerRecord * kDeepNesting - kLevelsPerElement) + 1;

// The check of bytes from outside (see checkDocument and TypeManager::parse
// with a length). Beyond the bounds every walk checks, a checking walk
// requires what the driver's accessors take for granted: every terminator
// (documents, strings), Bool bytes of 0 or 1, the inner structure of binary
// data, db pointers and code with scope, the nesting depth and, for
// TextCheck::Strict, well-formed text.
//
// The record reader checks in the same pass in which it reads: the walk over
// a record's document (or an array's) checks each element it hands out. An
// embedded document is offered to the reader that gets its element
// (readOffered, below); a reader that walks it claims it, and walks it
// checking. Whatever nobody claimed (an unknown element, a field of another
// type, a raw document) is settled with a full check as soon as its element
// has been read, so every byte is checked once, before anything that trusts
// it sees it. What a field kind's reader must do with the document it is
// offered is stated at the top of framework/kinds.h.
class DocumentCheck {
public:
    DocumentCheck(const char* base, TextCheck text) : m_base(base), m_strict(text == TextCheck::Strict) {}
    DocumentCheck(const DocumentCheck&) = delete;
    DocumentCheck& operator=(const DocumentCheck&) = delete;

    // The whole document at doc, iteratively (no recursion), which sits at
    // nesting level depth; its size has been bounded already.
    void walk(const char* doc, int depth) const;

    // The reader's side. offer: the embedded document at doc is the one the
    // element being read holds. claim: a reader is about to walk doc; true
    // when it is the document on offer (the reader then walks it checking,
    // one level deeper). settle: the element is read; a document still on
    // offer is checked now.
    void offer(const char* doc) { m_offered = doc; }
    bool claim(const char* doc) {
        if (doc != m_offered) return false;
        m_offered = nullptr;
        return true;
    }
    void settle(const char* doc) {
        if (m_offered == doc) settleOffered();
    }
    // A claimed document opened and closed by its reader (LimitError beyond
    // MAX_DOCUMENT_DEPTH).
    void enter() {
        if (m_depth + 1 > MAX_DOCUMENT_DEPTH) throwTooDeep(nullptr);
        ++m_depth;
    }
    void leave() { --m_depth; }
    int depth() const { return m_depth; }

    bool strict() const { return m_strict; }
    const char* base() const { return m_base; }

    // Out-of-line parts of an element's check, for the walk (below): binary
    // data, db pointers and code with scope (returns the scope, which is a
    // document of its own, or null), and the texts under TextCheck::Strict.
    const char* checkRare(unsigned char type, const char* element, const char* value, std::size_t size,
                          const char* end) const;
    // The element at `element`, whose name has nameLength bytes and whose
    // value size bytes (the walk measured both); end is its document's
    // terminator.
    void checkText(const char* element, std::size_t nameLength, std::size_t size, const char* end) const;
    [[noreturn]] void throwTooDeep(const char* element) const;

private:
    void settleOffered();
    template <bool Strict>
    void walkLevels(const char* doc, int depth) const;

    const char* m_base;
    const char* m_offered = nullptr;
    int m_depth = -1;  // the level of the innermost claimed document, -1 before the top one
    bool m_strict;
};

// The check under way on this thread (TypeManager::parse with a length sets
// it for the read), or null: a read of trusted documents.
DocumentCheck* currentDocumentCheck();

// The embedded document an element holds (Object, Array, the scope of code
// with scope), or null; for elements a checking walk has handed out.
__attribute__((always_inline)) inline const char* embeddedDocumentOf(const bson::BSONElement& e) {
    switch (e.type()) {
    case mongo::Object:
    case mongo::Array:
        return e.value();
    case mongo::CodeWScope: {
        std::int32_t length;
        std::memcpy(&length, e.value() + 4, 4);
        return e.value() + 8 + length;
    }
    default:
        return nullptr;
    }
}

// The one step by which a read under a check hands an element to its reader
// (the record reader's fields, the containers' items, keys and map values,
// the top-level document of TypeManager::parse): the element's embedded
// document (nested; null when it holds none, and always for trusted bytes,
// where check may be null) is on offer while read() runs, so that a reader
// that walks it claims it and walks it checking; whatever is still on offer
// when read() returns (nobody walked it, or its reader only copied it) is
// checked in full before the walk moves on. Every walk that hands out
// elements of checked bytes goes through here. The containers give read as
// an always_inline lambda: otherwise GCC may leave a map's pair step out of
// line, its state in memory, which costs the merge reads 7 to 12 % more
// instructions (the record reader's loop fares best left to GCC).
template <class Read>
__attribute__((always_inline)) inline void readOffered(DocumentCheck* check, const char* nested, Read&& read) {
    if (nested) check->offer(nested);
    read();
    if (nested) check->settle(nested);
}

// For a reader that hands the embedded document at doc to code that trusts
// its bytes (the driver's BSONObjIterator or getField, a creator written
// elsewhere) instead of walking it with a checking ElementWalker: under a
// check, a document on offer is checked in full first. Bytes that are not on
// offer were checked already or are trusted.
inline void settleBeforeTrusting(const char* doc) {
    if (DocumentCheck* check = currentDocumentCheck()) check->settle(doc);
}

// The one walk over a document's elements: the reader's, the containers' and
// the checked entry's. Each element's name is measured and its value sized
// (one switch on the type) in one inline step, and both are checked against
// the document's own length: an element that claims to run past the end of
// its document raises BsonFormatError instead of reading beyond it. A
// checking walk (one given a DocumentCheck) also checks each element in full
// and ends only at the document's terminator.
class ElementWalker {
public:
    // The elements of obj, which must stay alive while the walker is used.
    explicit ElementWalker(const bson::BSONObj& obj)
        : m_start(obj.objdata()),
          m_pos(obj.objdata() + 4),
          m_end(obj.objdata() + obj.objsize() - 1),
          m_check(nullptr),
          m_nested(nullptr) {}
    // The elements of the document at doc, whose declared size has been
    // bounded by the walk that found it; checking when check is given
    // (offsets in its errors count from the check's base).
    ElementWalker(const char* doc, const DocumentCheck* check)
        : m_start(check ? check->base() : doc),
          m_pos(doc + 4),
          m_end(doc + int32At(doc) - 1),
          m_check(check),
          m_nested(nullptr) {}
    // Storage for a walker assigned later (nothing is set).
    ElementWalker() {}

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
        // A walker made for trusted documents has no check: this test and
        // the checking step go away where it is made.
        if (m_check) return nextChecking(element, nameLength, expected, expectedLength, matched, m_check->strict());
        if (m_pos >= m_end || *m_pos == 0) return false;
        const char* const at = m_pos;
        const char* const value = measureName(at, nameLength, expected, expectedLength, matched);
        const std::size_t size = valueSize(static_cast<unsigned char>(*at), at, value);
        if (size > static_cast<std::size_t>(m_end - value)) failPastEnd(at);
        element = bson::BSONElement(at, static_cast<int>(nameLength + 1), bson::BSONElement::FieldNameSizeTag());
        m_pos = value + size;
        return true;
    }

    // The step of a checking walk (the walker was given a DocumentCheck):
    // the element's bounds and everything else a checking walk requires of
    // it, in one switch on its type; at the end of the document, its
    // terminator. strict: the check's TextCheck is Strict (the checked
    // readers and the full check call it directly, with the check's text
    // mode fixed for the whole document, so the test goes away). The
    // element's embedded document is kept for nested().
    __attribute__((always_inline)) bool nextChecking(bson::BSONElement& element, std::size_t& nameLength,
                                                     const char* expected, std::size_t expectedLength,
                                                     bool& matched, bool strict) {
        if (m_pos >= m_end || *m_pos == 0) {
            finish();
            return false;
        }
        const char* const at = m_pos;
        const char* const value = measureName(at, nameLength, expected, expectedLength, matched);
        const std::size_t size = checkedValueSize(static_cast<unsigned char>(*at), at, value);
        if (strict) {
            m_check->checkText(at, nameLength, size, m_end);
        }
        element = bson::BSONElement(at, static_cast<int>(nameLength + 1), bson::BSONElement::FieldNameSizeTag());
        m_pos = value + size;
        return true;
    }
    __attribute__((always_inline)) bool nextChecking(bson::BSONElement& element, std::size_t& nameLength,
                                                     bool strict) {
        bool matched;
        return nextChecking(element, nameLength, nullptr, 0, matched, strict);
    }

    // Steps over the type element every record document starts with, when it
    // is there as the writers write it (an Int32 named "_t"); anything else is
    // left to next().
    void skipTypeElement() {
        if (m_end - m_pos >= 8 && std::memcmp(m_pos, "\x10_t", 4) == 0) m_pos += 8;
    }

    // In a checking walk, the embedded document of the element last handed
    // out (see embeddedDocumentOf), or null; always null in a walk of
    // trusted bytes. What readOffered offers.
    const char* nested() const { return m_nested; }

private:
    // Measures the name of the element at `at` (matching it against the
    // expected one when given) and returns where its value starts. The
    // name's terminator must come before the document's own.
    __attribute__((always_inline)) const char* measureName(const char* at, std::size_t& nameLength,
                                                           const char* expected, std::size_t expectedLength,
                                                           bool& matched) const {
        const char* const name = at + 1;
        const char* p;
        matched = expected != nullptr && expectedLength < static_cast<std::size_t>(m_end - name) &&
                  sameBytes(name, expected, expectedLength + 1);
        if (matched) {
            p = name + expectedLength;
        } else {
            p = nameEnd(name);
            if (p >= m_end) fail(at, "element name runs past the end of its document");
        }
        nameLength = static_cast<std::size_t>(p - name);
        return p + 1;
    }
    [[noreturn]] void failPastEnd(const char* element) const {
        fail(element, "element runs past the end of its document");
    }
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
    [[noreturn]] void fail(const char* element, const char* what) const {
        throwElementError(what, m_start, element, m_end);
    }
    // A length prefix that must leave at least minimum bytes; returned as a
    // size that the caller checks against the end. In line, so that no walk
    // hands its walker's address to a call (which would keep the walker's
    // position in memory instead of a register).
    __attribute__((always_inline)) std::size_t lengthAt(const char* element, const char* p, std::int32_t minimum) const {
        if (m_end - p < 4) fail(element, "element length runs past the end of its document");
        const std::int32_t length = int32At(p);
        if (length < minimum) fail(element, "element has a negative or too small length");
        return static_cast<std::size_t>(length);
    }
    // A zero-terminated string at p, terminator included.
    std::size_t cstringAt(const char* element, const char* p) const {
        const void* zero = p < m_end ? std::memchr(p, 0, static_cast<std::size_t>(m_end - p)) : nullptr;
        if (zero == nullptr) fail(element, "element text runs past the end of its document");
        return static_cast<std::size_t>(static_cast<const char*>(zero) - p) + 1;
    }
    __attribute__((always_inline)) std::size_t valueSize(unsigned char type, const char* element, const char* value) const {
        switch (type) {
        case mongo::NumberDouble:
        case mongo::Date:
        case mongo::Timestamp:
        case mongo::NumberLong:
            return 8;
        case mongo::String:
        case mongo::Code:
        case mongo::Symbol:
            return 4 + lengthAt(element, value, 1);
        case mongo::Object:
        case mongo::Array:
            return lengthAt(element, value, 5);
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
            return 5 + lengthAt(element, value, 0);
        case mongo::jstOID:
            return 12;
        case mongo::DBRef:
            return 4 + lengthAt(element, value, 1) + 12;
        case mongo::CodeWScope:
            return lengthAt(element, value, 14);
        case mongo::RegEx: {
            const std::size_t pattern = cstringAt(element, value);
            return pattern + cstringAt(element, value + pattern);
        }
        default:
            fail(element, "element has an unknown type");
        }
    }
    // The size of the element's value, as valueSize gives it and bounded
    // the same way, and in the same switch what a checking walk requires of
    // it beyond its bounds: terminated strings, Bool bytes of 0 or 1, the
    // inner structure of the rare types (checkRare); the embedded document
    // it holds, if any, is left in m_nested.
    __attribute__((always_inline)) std::size_t checkedValueSize(unsigned char type, const char* element,
                                                                const char* value) {
        const std::size_t room = static_cast<std::size_t>(m_end - value);
        std::size_t size;
        m_nested = nullptr;
        switch (type) {
        case mongo::NumberDouble:
        case mongo::Date:
        case mongo::Timestamp:
        case mongo::NumberLong:
            size = 8;
            break;
        case mongo::String:
        case mongo::Code:
        case mongo::Symbol:
            size = 4 + lengthAt(element, value, 1);
            if (size > room) failPastEnd(element);
            if (value[size - 1] != 0) fail(element, "string is not zero-terminated");
            return size;
        case mongo::Object:
        case mongo::Array:
            size = lengthAt(element, value, 5);
            if (size > room) failPastEnd(element);
            m_nested = value;
            return size;
        case mongo::Bool:
            if (room < 1) failPastEnd(element);
            if (static_cast<unsigned char>(*value) > 1) fail(element, "boolean holds a byte other than 0 or 1");
            return 1;
        case mongo::NumberInt:
            size = 4;
            break;
        case mongo::jstNULL:
        case mongo::Undefined:
        case static_cast<unsigned char>(mongo::MinKey):
        case mongo::MaxKey:
            return 0;
        case mongo::jstOID:
            size = 12;
            break;
        case mongo::BinData:
        case mongo::DBRef:
        case mongo::CodeWScope:
            size = valueSize(type, element, value);
            if (size > room) failPastEnd(element);
            if (const char* scope = m_check->checkRare(type, element, value, size, m_end)) m_nested = scope;
            return size;
        default:
            size = valueSize(type, element, value);  // a regular expression, or an unknown type
            break;
        }
        if (size > room) failPastEnd(element);
        return size;
    }
    // The end of a checking walk: at the document's terminator, which is zero.
    __attribute__((always_inline)) void finish() const {
        if (m_pos != m_end) fail(m_pos, "document ends before its declared size");
        if (*m_end != 0) fail(m_end, "document does not end with a zero byte");
    }

    const char* m_start;  // where offsets in errors count from
    const char* m_pos;
    const char* m_end;  // the document's terminating zero
    const DocumentCheck* m_check;
    const char* m_nested;
};

// ---------------------------------------------------------------------------
// Growing the buffer of a document being written. The driver grows with
// realloc, which takes its new block past the allocator's per-thread cache
// (about 550 instructions for 512 to 1 024 bytes, most of a small record's
// write into a default builder); the writers here move the bytes written so
// far to a block taken with malloc instead, then free the old one. Same
// sizes as the driver's growth (the least power of two that holds the
// write), same bytes.
//
// A write leaves one byte free after itself: the terminator that the
// document's builder has reserved, so a write grows the buffer exactly where
// the driver's would. (A builder opened on the same buffer reserves a byte
// more; should a write reach into it, that terminator's own append grows the
// buffer, as every driver append checks.) A growth makes kTailRoom bytes of
// room beyond the write.
constexpr int kTailRoom = 32;
// Makes room for n more bytes (past the reserved ones) in buffer: moves its
// bytes to a new block when small, lets the driver realloc a large one
// (which remaps rather than copies) or a builder without a block.
void makeRoom(mongo::BufBuilder& buffer, int n);
// The write position of n bytes at the end of buffer, claimed; out of line.
char* growTailSlow(mongo::BufBuilder& buffer, int n);
// The write position of n bytes at the end of buffer, claimed.
inline char* growTail(mongo::BufBuilder& buffer, int n) {
    const int used = buffer.len();
    if (__builtin_expect(used + n >= buffer.getSize(), 0)) return growTailSlow(buffer, n);
    buffer.setlen(used + n);
    return buffer.buf() + used;
}

// Elements with a constant head. The generated writers know each scalar
// field's element type and name when they are compiled, so the type byte,
// the name and its terminating zero are one string literal (the literal's own
// terminator ends the name) and each element is one reservation in the
// builder's buffer: the head copied in one go, then the value, little-endian
// as BSON stores it. Same bytes as the driver's appends, without the name
// scans and the three separate buffer checks per element.
template <std::size_t N, class T>
inline void storeElement(char* p, const char (&head)[N], T value) {
    std::memcpy(p, head, N);
    mongo::DataView(p + N).writeLE(value);
}
template <std::size_t N, class T>
inline void putElement(bson::BSONObjBuilder& b, const char (&head)[N], T value) {
    storeElement(growTail(b.bb(), static_cast<int>(N + sizeof(T))), head, value);
}
// The first and the last sizeof(Word) bytes of n (sizeof(Word) <= n <=
// 2 * sizeof(Word)) from source to target: the two ranges overlap or meet,
// so together they are all n.
template <class Word>
inline void copyEnds(char* target, const char* source, std::size_t n) {
    Word first, last;
    std::memcpy(&first, source, sizeof(Word));
    std::memcpy(&last, source + n - sizeof(Word), sizeof(Word));
    std::memcpy(target, &first, sizeof(Word));
    std::memcpy(target + n - sizeof(Word), &last, sizeof(Word));
}
struct Bytes16 {
    char bytes[16];
};

// The n bytes at source to target, 1 <= n <= 32, in line: copyEnds of the
// widest word that fits (no call, no loop).
inline void copyShortText(char* target, const char* source, std::size_t n) {
    if (n >= 16) {
        copyEnds<Bytes16>(target, source, n);
    } else if (n >= 8) {
        copyEnds<std::uint64_t>(target, source, n);
    } else if (n >= 4) {
        copyEnds<std::uint32_t>(target, source, n);
    } else {
        const char first = source[0], middle = source[n / 2], last = source[n - 1];
        target[0] = first;
        target[n / 2] = middle;
        target[n - 1] = last;
    }
}
// The same for any n >= 1: memcpy past 32 bytes.
inline void copyTextBytes(char* target, const char* source, std::size_t n) {
    if (n > 32) {
        std::memcpy(target, source, n);
    } else {
        copyShortText(target, source, n);
    }
}

// The bytes of a String element, headSize + 4 + value.size() + 1 of them,
// at p: the head (type byte, name, terminator), the length (terminator
// included), every byte of the text and the terminator std::string keeps
// after them. The one writer of a text element's bytes; in line, so a
// constant headSize copies the head by moves of that size. Short: the text
// is known to be shorter than 32 bytes (no memcpy call, see copyShortText).
template <bool Short = false>
inline void storeTextElement(char* p, const char* head, std::size_t headSize, const std::string& value) {
    const std::size_t size = value.size();
    std::memcpy(p, head, headSize);
    mongo::DataView(p + headSize).writeLE<int>(static_cast<int>(size + 1));
    if (Short) {
        copyShortText(p + headSize + 4, value.c_str(), size + 1);
    } else {
        copyTextBytes(p + headSize + 4, value.c_str(), size + 1);
    }
}
// The bytes a builder's buffer holds before its document (the BSONObj
// holder's reference count).
constexpr int kHolderBytes = static_cast<int>(sizeof(bson::BSONObj::Holder));
// The most bytes a text can hold and still fit a document within the size
// limit (mongo::BSONObjMaxInternalSize, the most the checked entry reads
// back): the smallest document that holds it adds its length, the element's
// type byte, an empty name's terminator, the text's length and terminator and
// the document's terminator, 12 bytes.
constexpr std::size_t kLargestText = static_cast<std::size_t>(mongo::BSONObjMaxInternalSize) - 12;
// Texts that fit no document: the writers refuse them before they grow a
// buffer for them (the driver's growth would overflow its int sizes).
inline bool isHugeText(const std::string& value) { return __builtin_expect(value.size() > kLargestText, 0); }
// Whether a document of which written bytes are written (its length
// included) has room for an element of n more bytes and its terminator
// within the size limit.
inline bool fitsDocument(std::size_t written, std::size_t n) {
    constexpr std::size_t limit = static_cast<std::size_t>(mongo::BSONObjMaxInternalSize);
    return n < limit && written < limit - n;
}
// Throws LimitError unless an element of n bytes (what: "a text of 20
// bytes", its value's kind and size) fits the document b is writing, whose
// bytes so far end at end: b's own document when b owns its buffer (the
// writers hand nested records and containers their top-level document's
// builder), else the element alone in a document of its own. The writers
// call it on their slow paths only; the throw is out of line.
[[noreturn]] void throwPastSizeLimit(const char* kind, std::size_t valueBytes, std::size_t documentBytes);
inline void checkElementFits(bson::BSONObjBuilder& b, const char* end, std::size_t n, const char* kind,
                             std::size_t valueBytes) {
    // A builder that owns its buffer holds its document after the buffer's
    // holder; a builder opened on another's buffer does not say where its
    // document starts.
    const std::size_t written =
        b.owned() ? static_cast<std::size_t>(end - b.bb().buf() - kHolderBytes) : std::size_t{4};
    if (__builtin_expect(!fitsDocument(written, n), 0)) throwPastSizeLimit(kind, valueBytes, written + n + 1);
}

// A raw document of size bytes at data (at least kDeepRawBytes), about to be
// written into b: when it might take the document past MAX_DOCUMENT_DEPTH,
// the writer's entry point walks what it wrote once it is done, at its exact
// depth (a record writer into a builder that owns its buffer walks the whole
// document, a converter or a field parser the element it wrote, see
// ElementWrite). Written by neither (a record's document into a builder
// opened on another's buffer), the raw document is walked now, at the least
// depth it can sit at (one level below its record's document, one more per
// record around it entered through a pointer). Either refuses a document
// nested too deep with LimitError. Out of line.
void noteRawDocument(bson::BSONObjBuilder& b, const char* data, int size);

// The write of one element by a writer that callers call to add it to a
// builder: the converters (appendRecordPtrNamed, appendVectorNamed_<Class>Ptr,
// appendBsonObj, ...) and the field parsers (IFieldParse::appendNamed and
// appendCompact). The writer makes one at its start, on the buffer the
// element goes to, and calls done() once the element is written. When
// something written may have nested the document past MAX_DOCUMENT_DEPTH (a
// large raw document, records nested kDeepNesting deep through pointers),
// done() walks the element: its value sits one level below the builder's
// document, which is its exact depth in a builder that owns its buffer and
// the least depth it can sit at in one opened on another's buffer. An element
// nested too deep is refused with LimitError, the message naming the writer
// (writer, and the field when given). Only the outermost write judges: a
// writer that another one calls, or that a record's write calls (see
// FieldWrites), leaves its element to that one. However the write ends,
// exceptions included, nothing is left for the next write to walk.
class ElementWrite {
public:
    ElementWrite(mongo::BufBuilder& buffer, const char* writer, const char* field = nullptr);
    ~ElementWrite();
    ElementWrite(const ElementWrite&) = delete;
    ElementWrite& operator=(const ElementWrite&) = delete;
    void done();

private:
    mongo::BufBuilder& m_buffer;
    const char* const m_writer;
    const char* const m_field;
    const int m_start;
    const bool m_outermost;
};

// The fields of a record written by its parsers one after another (a class
// without generated writers, or the compact encoding of every field): for as
// long as it lives, the writers those parsers call are not the outermost, so
// the record's own write judges its document.
class FieldWrites {
public:
    FieldWrites();
    ~FieldWrites();
    FieldWrites(const FieldWrites&) = delete;
    FieldWrites& operator=(const FieldWrites&) = delete;
};

// ---------------------------------------------------------------------------
// The write position of a generated writer, in registers. The buffer's
// length lives in memory, and each element written through the builder
// loads it, adds to it and stores it back: every element then waits for the
// store of the one before (and reloads the buffer's address, since a write
// of bytes may alias anything). A writer that keeps where the next element
// goes and where the room ends in two registers writes its elements without
// that chain, and stores the length once, when it is done.
//
// limit is the last byte a write may use: the byte before the end of the
// block, which stays free for the terminator the document's builder has
// reserved (the same room every write of growTail leaves).
struct WriteCursor {
    char* at;
    char* limit;
};
// The position at the end of buffer's bytes.
inline WriteCursor cursorAtEnd(mongo::BufBuilder& buffer) {
    char* const base = buffer.buf();
    return WriteCursor{base + buffer.len(), base + buffer.getSize() - 1};
}
// Grows buffer, whose bytes end at c.at, to hold n more (and kTailRoom
// beyond); the length is stored first, so a growth that fails leaves the
// builder holding every element written before it. Out of line.
WriteCursor growCursor(WriteCursor c, mongo::BufBuilder& buffer, int n);
// The position of n bytes at c, claimed; c grown first if they do not fit.
// The room is compared signed: a driver append may have filled the block to
// its last byte, one past limit.
__attribute__((always_inline)) inline char* claim(WriteCursor& c, mongo::BufBuilder& buffer, int n) {
    if (__builtin_expect(c.limit - c.at < n, 0)) c = growCursor(c, buffer, n);
    char* const p = c.at;
    c.at = p + n;
    return p;
}

// The less common ends of a text element's write at c (see putTextElement):
// a text of 32 bytes or more (copied with memcpy) or a buffer to grow first.
// Refuses a text that would take the document past the size limit
// (checkElementFits) before it grows the buffer. Out of line, so that the
// common write calls nothing and saves no registers.
WriteCursor putTextElementSlow(bson::BSONObjBuilder& b, const char* head, std::size_t headSize,
                               const std::string& value, WriteCursor c);
// A String element at c with a constant head: one copy per head size in each
// library (not exported, so calls stay direct); a text field's write is a
// call that takes the position and hands it back in registers, and the
// writers of ~1 000 text fields stay small. The position comes last, after
// the three arguments the caller sets up anew for each field, so that
// handing it on from one call's result to the next call is two register
// moves.
template <std::size_t N>
__attribute__((noinline, visibility("hidden"))) WriteCursor putTextElement(bson::BSONObjBuilder& b,
                                                                           const char (&head)[N],
                                                                           const std::string& value,
                                                                           WriteCursor c) {
    const std::size_t n = N + 4 + value.size() + 1;
    if (__builtin_expect(value.size() >= 32 || c.limit - c.at < static_cast<std::ptrdiff_t>(n), 0)) {
        return putTextElementSlow(b, head, N, value, c);
    }
    storeTextElement<true>(c.at, head, N, value);
    c.at += n;
    return c;
}

// The elements of one document in the making, written from a cursor (see
// WriteCursor): the generated writers make one over the builder of the
// document they write, write their fields through it and finish it. A write
// that goes through the builder itself (a nested record, a container, the
// driver) is handed the builder by through(), which stores the length before
// it and takes the position back after it. Should a write throw, the
// builder's length is where it was last stored (before the growth or the
// call that threw): elements the cursor wrote since then do not count.
class ElementWriter {
public:
    explicit ElementWriter(bson::BSONObjBuilder& builder) : m_builder(builder) { resume(); }
    ElementWriter(const ElementWriter&) = delete;
    ElementWriter& operator=(const ElementWriter&) = delete;

    template <std::size_t N, class T>
    __attribute__((always_inline)) void put(const char (&head)[N], T value) {
        storeElement(claim(static_cast<int>(N + sizeof(T))), head, value);
    }
    template <std::size_t N>
    __attribute__((always_inline)) void putBool(const char (&head)[N], bool value) {
        put(head, static_cast<char>(value ? 1 : 0));
    }
    // The head alone (type byte, name, terminator) of an element whose value
    // a write through the builder appends (see through()).
    template <std::size_t N>
    __attribute__((always_inline)) void putHead(const char (&head)[N]) {
        std::memcpy(claim(static_cast<int>(N)), head, N);
    }
    // The head, then size bytes from data (a document's bytes). A document
    // that would take the one being written past the size limit is refused
    // before the buffer grows for it.
    template <std::size_t N>
    __attribute__((always_inline)) void putBytes(const char (&head)[N], const char* data, int size) {
        if (__builtin_expect(size >= kDeepRawBytes, 0)) noteRawDocument(m_builder, data, size);
        const std::size_t n = N + static_cast<std::size_t>(size);
        if (__builtin_expect(static_cast<std::size_t>(m_limit - m_at) < n, 0)) {
            checkElementFits(m_builder, m_at, n, "a raw document", static_cast<std::size_t>(size));
        }
        char* const p = claim(static_cast<int>(n));
        std::memcpy(p, head, N);
        std::memcpy(p + N, data, static_cast<std::size_t>(size));
    }
    template <std::size_t N>
    __attribute__((always_inline)) void putText(const char (&head)[N], const std::string& value) {
        take(putTextElement(m_builder, head, value, WriteCursor{m_at, m_limit}));
    }
    // write(builder, args...) with the builder's length up to date.
    template <class Write, class... Args>
    __attribute__((always_inline)) void through(Write write, Args&&... args) {
        write(flush(), static_cast<Args&&>(args)...);
        resume();
    }
    // The builder, its length stored; the cursor must be taken back with
    // resume() before the next write through the writer.
    bson::BSONObjBuilder& flush() {
        finish();
        return m_builder;
    }
    void resume() { take(cursorAtEnd(m_builder.bb())); }
    // Stores the length of the bytes written: the end of the writer's work.
    void finish() {
        mongo::BufBuilder& buffer = m_builder.bb();
        buffer.setlen(static_cast<int>(m_at - buffer.buf()));
    }

private:
    __attribute__((always_inline)) char* claim(int n) {
        WriteCursor c{m_at, m_limit};
        char* const p = qbservice::claim(c, m_builder.bb(), n);
        take(c);
        return p;
    }
    void take(WriteCursor c) {
        m_at = c.at;
        m_limit = c.limit;
    }

    bson::BSONObjBuilder& m_builder;
    char* m_at;
    char* m_limit;
};

// The heads of the items "0" to "99" of an array: the decimal name and its
// terminator after a type byte, in the first three or four bytes of one
// little-endian word (the type byte, the low byte, is left zero).
struct ItemHeads {
    std::uint32_t head[100];
    constexpr ItemHeads() : head() {
        for (std::uint32_t i = 0; i < 10; ++i) head[i] = ('0' + i) << 8;
        for (std::uint32_t i = 10; i < 100; ++i) head[i] = (('0' + i / 10) << 8) | (('0' + i % 10) << 16);
    }
};
inline constexpr ItemHeads kItemHeads;

// An Array document written item by item at the end of buffer (its element
// head already written): each item named by its position, "0", "1", ...,
// with the bytes of the driver's BSONArrayBuilder appends (Int32 for int,
// Double, Bool as one byte 0 or 1, String keeping every byte), without its
// per-item decimal name string, name scan and separate buffer checks (the
// names below 100 are precomputed heads).
class ArrayWriter {
public:
    // Whether put takes items of type T (an enumeration as its int).
    template <class T>
    static constexpr bool writes = std::is_same<T, int>::value || std::is_same<T, double>::value ||
                                   std::is_same<T, bool>::value || std::is_same<T, std::string>::value ||
                                   std::is_enum<T>::value;

    // An array in the document that owner writes: an array that would take
    // that document past the size limit is refused as it grows, the
    // document so far counted when owner owns its buffer (the array alone
    // otherwise, since such a builder does not say where its document
    // starts).
    explicit ArrayWriter(bson::BSONObjBuilder& owner) : ArrayWriter(owner.bb(), &owner) {}
    // An array judged alone (owner null).
    explicit ArrayWriter(mongo::BufBuilder& buffer, bson::BSONObjBuilder* owner = nullptr)
        : m_buffer(buffer), m_owner(owner), m_start(buffer.len()) {
        claimBytes(4);
    }
    ArrayWriter(const ArrayWriter&) = delete;
    ArrayWriter& operator=(const ArrayWriter&) = delete;

    void put(int v) { putScalar(mongo::NumberInt, v); }
    void put(double v) { putScalar(mongo::NumberDouble, v); }
    void put(bool v) { putScalar(mongo::Bool, static_cast<char>(v ? 1 : 0)); }
    template <class E, class = typename std::enable_if<std::is_enum<E>::value>::type>
    void put(E v) {
        put(static_cast<int>(v));
    }
    void put(const std::string& v) {
        const std::size_t i = m_index++;
        if (__builtin_expect(!isHugeText(v), 1)) {
            // One copy per head size, so that each copies a constant size.
            const std::uint32_t head = kItemHeads.head[i < 100 ? i : 0] | mongo::String;
            if (i < 10) {
                putTextAt(reinterpret_cast<const char*>(&head), 3, v);
                return;
            }
            if (i < 100) {
                putTextAt(reinterpret_cast<const char*>(&head), 4, v);
                return;
            }
        }
        putTextSlow(i, v);
    }
    // The head of the next item (its type byte and name), for a value the
    // caller writes after it (an embedded document or array).
    void putHead(mongo::BSONType type) {
        const std::size_t i = m_index++;
        if (i < 10) {
            putHeadAt<3>(type, i);
            return;
        }
        if (__builtin_expect(i < 100, 1)) {
            putHeadAt<4>(type, i);
            return;
        }
        putScalarSlow(type, i, nullptr, 0);
    }
    // The terminator, then the document's length at its start.
    void done() {
        *claimBytes(1) = 0;
        mongo::DataView(m_buffer.buf() + m_start).writeLE<int>(m_buffer.len() - m_start);
    }

private:
    template <class T>
    void putScalar(mongo::BSONType type, T v) {
        const std::size_t i = m_index++;
        if (i < 10) {
            putScalarAt<3>(type, i, v);
            return;
        }
        if (__builtin_expect(i < 100, 1)) {
            putScalarAt<4>(type, i, v);
            return;
        }
        char bytes[sizeof(T)];
        mongo::DataView(bytes).writeLE(v);
        putScalarSlow(type, i, bytes, sizeof(T));
    }
    template <std::size_t HeadSize>
    void putHeadAt(mongo::BSONType type, std::size_t i) {
        const std::uint32_t head = kItemHeads.head[i] | static_cast<unsigned char>(type);
        std::memcpy(claimBytes(static_cast<int>(HeadSize)), &head, HeadSize);
    }
    template <std::size_t HeadSize, class T>
    void putScalarAt(mongo::BSONType type, std::size_t i, T v) {
        char* p = claimBytes(static_cast<int>(HeadSize + sizeof(T)));
        // Four head bytes are copied for either size: a three-byte head's
        // fourth is the value's first, written next.
        const std::uint32_t head = kItemHeads.head[i] | static_cast<unsigned char>(type);
        std::memcpy(p, &head, 4);
        mongo::DataView(p + HeadSize).writeLE(v);
    }
    // A text item (no larger than kLargestText) under a head of headSize bytes.
    void putTextAt(const char* head, std::size_t headSize, const std::string& v) {
        storeTextElement(claimBytes(static_cast<int>(headSize + 4 + v.size() + 1)), head, headSize, v);
    }
    // The write position of n bytes at the end of the buffer, claimed: what
    // growTail does, except that a growth first makes sure the document
    // so far (see the constructors), with the array's terminator and its
    // document's, stays within the size limit (out of line, growChecked),
    // so items added one by one end in LimitError before the buffer
    // outgrows it.
    __attribute__((always_inline)) char* claimBytes(int n) {
        const int used = m_buffer.len();
        if (__builtin_expect(used + n >= m_buffer.getSize(), 0)) return growChecked(n);
        m_buffer.setlen(used + n);
        return m_buffer.buf() + used;
    }
    char* growChecked(int n);
    // Items and heads from position 100 on (and texts too large for any
    // document, refused).
    void putScalarSlow(mongo::BSONType type, std::size_t i, const char* bytes, std::size_t n);
    void putTextSlow(std::size_t i, const std::string& v);

    mongo::BufBuilder& m_buffer;
    bson::BSONObjBuilder* const m_owner;
    const int m_start;
    std::size_t m_index = 0;
};

// The items of a text vector as an Array document at the end of buffer (its
// element head already written), through an ArrayWriter: judged alone.
void putTextArray(mongo::BufBuilder& buffer, const std::vector<std::string>& items);
// The same at the end of the document owner writes, judged with it.
void putTextArray(bson::BSONObjBuilder& owner, const std::vector<std::string>& items);

// A default builder's first block.
constexpr int kFirstBlockBytes = 512;
// Blocks up to this size move to a larger one when the buffer grows; larger
// ones are left to realloc, which remaps their pages instead of copying them.
constexpr int kLargestMovedBytes = 64 * 1024;

// Grows the buffer of a builder that owns it and holds no more than the
// type element of its document to hold a document of bytes, in one growth
// (the writers' entry points call it with the size the class's documents
// are likely to need, instead of doubling the driver's initial 512 bytes
// several times during the write); a buffer that large already and any
// other builder are left as they are.
inline void reserveDocument(bson::BSONObjBuilder& b, int bytes) {
    mongo::BufBuilder& buffer = b.bb();
    constexpr int typeElementEnd = kHolderBytes + 4 + 8;
    if (buffer.len() <= typeElementEnd && buffer.getSize() < kHolderBytes + bytes && b.owned()) {
        makeRoom(buffer, kHolderBytes + bytes - buffer.len());
    }
}

class IData;
// The type element and the fields of a record nested in a document being
// written into builder's buffer (a field or an item of the document builder
// writes): what appendElements (compact: appendElements_v2 with all unset)
// writes, through the record's codec, without the size check of a top-level
// document (the document that holds the record is checked when its own
// write ends). The caller writes the nested document's length and
// terminator around it.
__attribute__((visibility("hidden"))) void writeNestedFields(const IData& record, bson::BSONObjBuilder& builder, bool compact);
// appendElements_v2 for a writer of the library that calls itself what (as
// its errors name it).
__attribute__((visibility("hidden"))) void writeCompactRecord(const IData& record, bson::BSONObjBuilder& builder, bool all,
                                                              const char* what);

}  // namespace qbservice

#pragma GCC visibility pop
