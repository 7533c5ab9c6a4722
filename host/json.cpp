#include "json.h"

#include <bson/bson.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessera::host {

namespace {

[[noreturn]] void fail(const char* context, const std::string& what) {
    throw std::invalid_argument(std::string(context) + ": " + what);
}

// --- Allocation -------------------------------------------------------------
// libbson aborts the process when an allocation fails. Its allocator is
// replaced (bson_mem_set_vtable) by one that, during a call of these
// functions, records every block libbson holds and, when memory runs out,
// throws OutOfMemory instead of returning null. The throw crosses only
// libbson's C frames, which hold no locks and no state outside the objects
// of the call; the call then frees every block it still holds, without
// asking libbson to destroy its half-built objects, and throws
// JsonOutOfMemory. Outside a call the allocator is plain malloc and free.

struct OutOfMemory {};

// The blocks a call holds: an open-addressing set of pointers in memory of
// its own (malloc), so recording a block needs no allocator libbson sees.
class HeldBlocks {
public:
    HeldBlocks() = default;
    HeldBlocks(const HeldBlocks&) = delete;
    HeldBlocks& operator=(const HeldBlocks&) = delete;
    ~HeldBlocks() { std::free(slots_); }

    // False when the set cannot grow to take the block.
    bool insert(void* block) {
        if (2 * (count_ + 1) > capacity_ && !grow()) return false;
        place(block);
        ++count_;
        return true;
    }
    bool contains(void* block) const { return capacity_ != 0 && slots_[find(block)] == block; }
    void erase(void* block) {
        if (capacity_ == 0) return;
        std::size_t hole = find(block);
        if (slots_[hole] != block) return;
        slots_[hole] = nullptr;
        --count_;
        // Backward-shift deletion: move later entries of the run into the hole.
        for (std::size_t next = (hole + 1) & (capacity_ - 1); slots_[next] != nullptr;
             next = (next + 1) & (capacity_ - 1)) {
            const std::size_t home = slot(slots_[next]);
            const bool between = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (!between) {
                slots_[hole] = slots_[next];
                slots_[next] = nullptr;
                hole = next;
            }
        }
    }
    void freeAll() {
        for (std::size_t i = 0; i < capacity_; ++i) {
            std::free(slots_[i]);
            slots_[i] = nullptr;
        }
        count_ = 0;
    }

private:
    std::size_t slot(void* block) const {
        std::uintptr_t h = reinterpret_cast<std::uintptr_t>(block);
        h ^= h >> 17;
        h *= 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> 20) & (capacity_ - 1);
    }
    std::size_t find(void* block) const {
        std::size_t i = slot(block);
        while (slots_[i] != nullptr && slots_[i] != block) i = (i + 1) & (capacity_ - 1);
        return i;
    }
    void place(void* block) { slots_[find(block)] = block; }
    bool grow() {
        const std::size_t wider = capacity_ == 0 ? 64 : 2 * capacity_;
        void** fresh = static_cast<void**>(std::calloc(wider, sizeof(void*)));
        if (fresh == nullptr) return false;
        void** old = slots_;
        const std::size_t oldCapacity = capacity_;
        slots_ = fresh;
        capacity_ = wider;
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            if (old[i] != nullptr) place(old[i]);
        }
        std::free(old);
        return true;
    }

    void** slots_ = nullptr;
    std::size_t capacity_ = 0;  // a power of two, or 0
    std::size_t count_ = 0;
};

struct Call {
    HeldBlocks blocks;
    bool failed = false;  // memory ran out: libbson's objects are abandoned
};
thread_local Call* tCall = nullptr;
long gAllocationsBeforeFailure = -1;  // failLibbsonAllocationAfter

[[noreturn]] void outOfMemory(Call* call) {
    call->failed = true;
    throw OutOfMemory{};
}

void checkInjectedFailure(Call* call) {
    if (gAllocationsBeforeFailure == 0) {
        gAllocationsBeforeFailure = -1;
        outOfMemory(call);
    }
    if (gAllocationsBeforeFailure > 0) --gAllocationsBeforeFailure;
}

void* hold(Call* call, void* block) {
    if (block == nullptr) outOfMemory(call);
    if (!call->blocks.insert(block)) {
        std::free(block);
        outOfMemory(call);
    }
    return block;
}

void* libbsonMalloc(std::size_t size) {
    Call* call = tCall;
    if (call == nullptr) return std::malloc(size);
    checkInjectedFailure(call);
    return hold(call, std::malloc(size));
}
void* libbsonCalloc(std::size_t count, std::size_t size) {
    Call* call = tCall;
    if (call == nullptr) return std::calloc(count, size);
    checkInjectedFailure(call);
    return hold(call, std::calloc(count, size));
}
void* libbsonAlignedAlloc(std::size_t alignment, std::size_t size) {
    void* block = nullptr;
    Call* call = tCall;
    if (call != nullptr) checkInjectedFailure(call);
    if (posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0) block = nullptr;
    return call == nullptr ? block : hold(call, block);
}
void* libbsonRealloc(void* block, std::size_t size) {
    Call* call = tCall;
    if (call == nullptr) return std::realloc(block, size);
    if (block == nullptr) return libbsonMalloc(size);
    checkInjectedFailure(call);
    // The block leaves the set before realloc, which may free it (nothing
    // reads the pointer after that), and the block realloc returns enters it.
    const bool held = call->blocks.contains(block);
    if (held) call->blocks.erase(block);
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    // A failed realloc leaves the old block as it was: its address goes back
    // into the set, to be freed with the call.
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
    void* moved = std::realloc(block, size);
    if (moved == nullptr) {
        if (held) call->blocks.insert(reinterpret_cast<void*>(address));  // one entry out, one in: no growth
        outOfMemory(call);
    }
    if (held) call->blocks.insert(moved);
    return moved;
}
void libbsonFree(void* block) {
    Call* call = tCall;
    if (call != nullptr && block != nullptr) call->blocks.erase(block);
    std::free(block);
}

void installAllocator() {
    static std::once_flag once;
    std::call_once(once, [] {
        bson_mem_vtable_t vtable{};
        vtable.malloc = libbsonMalloc;
        vtable.calloc = libbsonCalloc;
        vtable.realloc = libbsonRealloc;
        vtable.free = libbsonFree;
        vtable.aligned_alloc = libbsonAlignedAlloc;
        bson_mem_set_vtable(&vtable);
    });
}

// Runs `work`, which calls libbson, as one call: when memory runs out inside
// libbson, what the call holds is freed and JsonOutOfMemory thrown.
template <class Work>
auto libbsonCall(const char* context, Work&& work) -> decltype(work()) {
    installAllocator();
    Call call;
    Call* const outer = tCall;
    tCall = &call;
    struct Restore {
        Call* outer;
        ~Restore() { tCall = outer; }
    } restore{outer};
    try {
        return work();
    } catch (const OutOfMemory&) {
        call.blocks.freeAll();
        throw JsonOutOfMemory(context);
    }
}

// Whether libbson's objects may be destroyed: not once memory ran out in
// the call (they may be half built; the call frees their blocks).
bool intact() { return tCall == nullptr || !tCall->failed; }


struct ReaderDeleter {
    void operator()(bson_json_reader_t* reader) const {
        if (intact()) bson_json_reader_destroy(reader);
    }
};

// A document libbson builds into, in a buffer whose size libbson keeps in
// `capacity` as it grows it (a nested document grows its top-level
// document's buffer), so a reader can be stopped once the document outgrows
// the size limit. Destroyed with its scope.
struct WatchedBson {
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    bson_t* doc;
    WatchedBson() : doc(bson_new_from_buffer(&buffer, &capacity, nullptr, nullptr)) {
        if (doc == nullptr) throw std::bad_alloc();
    }
    ~WatchedBson() {
        if (!intact()) return;
        bson_destroy(doc);  // leaves the buffer to its owner
        bson_free(buffer);
    }
    WatchedBson(const WatchedBson&) = delete;
    WatchedBson& operator=(const WatchedBson&) = delete;
};

// The text as libbson's reader asks for it, a buffer at a time. Before each
// piece it looks at the document being read: a buffer past twice the limit
// holds more than the limit (libbson grows buffers to powers of two, each less
// than twice what it needs), and the read ends there, so the document never
// grows by more than what one buffer of text can expand to beyond that.
struct TextFeed {
    const char* next;
    std::size_t left;
    const std::size_t* capacity;  // of the document being read
    std::size_t capacityLimit;
    bool outgrown = false;
};

ssize_t feedText(void* handle, std::uint8_t* buffer, std::size_t count) {
    TextFeed* feed = static_cast<TextFeed*>(handle);
    if (*feed->capacity > feed->capacityLimit) {
        feed->outgrown = true;
        return -1;  // the reader fails the read
    }
    const std::size_t n = count < feed->left ? count : feed->left;
    std::memcpy(buffer, feed->next, n);
    feed->next += n;
    feed->left -= n;
    return static_cast<ssize_t>(n);
}

[[noreturn]] void failTooLarge(const char* context, std::size_t maxDocumentSize) {
    fail(context, "the document is larger than the size limit of " + std::to_string(maxDocumentSize) + " bytes");
}
struct CharDeleter {
    void operator()(char* text) const {
        if (intact()) bson_free(text);
    }
};

// The reader refuses text nesting more than this many values (the document
// itself counts one, and so does each value inside it, scalars included).
constexpr int kMaxJsonLevels = 99;

// How many JSON levels the canonical form of a value at `position` reaches
// (the document is at 1, its elements at 2): canonical JSON wraps most types
// in objects ({"$numberInt": "1"} is two levels where the number 1 is one),
// so a document the reader took can be too deep for its own canonical text.
int canonicalReach(const bson_iter_t& it, int position) {
    switch (bson_iter_type(&it)) {
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY:
        case BSON_TYPE_UTF8:
        case BSON_TYPE_BOOL:
        case BSON_TYPE_NULL:
            return position;
        case BSON_TYPE_BINARY:     // {"$binary": {"base64": ..., "subType": ...}}
        case BSON_TYPE_REGEX:      // {"$regularExpression": {"pattern": ..., "options": ...}}
        case BSON_TYPE_TIMESTAMP:  // {"$timestamp": {"t": ..., "i": ...}}
        case BSON_TYPE_DATE_TIME:  // {"$date": {"$numberLong": ...}}
            return position + 2;
        case BSON_TYPE_DBPOINTER:  // {"$dbPointer": {"$ref": ..., "$id": {"$oid": ...}}}
            return position + 3;
        default:  // {"$numberInt": "1"}, {"$code": ...}, {"$oid": ...}, {"$minKey": 1}, ...
            return position + 1;
    }
}

// JavaScript code holding a NUL character: libbson writes it whole but reads
// it back cut at the NUL.
bool codeWithNul(const bson_iter_t& it) {
    std::uint32_t length = 0;
    const char* code = nullptr;
    if (BSON_ITER_HOLDS_CODE(&it)) {
        code = bson_iter_code(&it, &length);
    } else if (BSON_ITER_HOLDS_CODEWSCOPE(&it)) {
        std::uint32_t scopeLength = 0;
        const std::uint8_t* scope = nullptr;
        code = bson_iter_codewscope(&it, &length, &scopeLength, &scope);
    }
    return code != nullptr && std::memchr(code, '\0', length) != nullptr;
}

// A DBPointer whose collection holds a NUL character: libbson writes it whole
// but reads the collection back cut at the NUL.
bool pointerWithNul(const bson_iter_t& it) {
    if (!BSON_ITER_HOLDS_DBPOINTER(&it)) return false;
    std::uint32_t length = 0;
    const char* collection = nullptr;
    const bson_oid_t* oid = nullptr;
    bson_iter_dbpointer(&it, &length, &collection, &oid);
    return collection != nullptr && std::memchr(collection, '\0', length) != nullptr;
}

// The keys libbson's reader takes, as the first key of an object nested in a
// document, for the start of a type wrapper ({"$numberLong": "5"} is an int64
// there; the same object at the top of the text, or at the top of a code's
// scope, is a document).
// Whether key may stand in a type wrapper whose first key is form: the form
// itself (given twice, libbson takes one), the pairs of the two-key forms
// ($code and $scope, $regex and $options, the legacy $binary and $type), and
// anything beside a first $type, which libbson reads as a query's operator
// unless a legacy binary follows.
bool keyBelongsToForm(std::string_view form, std::string_view key) {
    if (key == form || form == "$type") return true;
    if (form == "$code" || form == "$scope") return key == "$code" || key == "$scope";
    if (form == "$regex" || form == "$options") return key == "$regex" || key == "$options";
    if (form == "$binary") return key == "$type";
    return false;
}

bool wrapperKeyword(std::string_view key) {
    static constexpr std::string_view kKeywords[] = {
        "$regularExpression", "$regex", "$options", "$code", "$scope", "$oid", "$binary", "$type", "$date",
        "$undefined", "$maxKey", "$minKey", "$timestamp", "$numberInt", "$numberLong", "$numberDouble",
        "$numberDecimal", "$dbPointer", "$symbol", "$uuid"};
    for (std::string_view keyword : kKeywords) {
        if (key == keyword) return true;
    }
    return false;
}

// A document nested in another whose first key is such a keyword, as a
// document at `path` (its keys from the top, array positions among them).
struct KeywordDocument {
    std::string path;
    std::string key;
    const std::uint8_t* data;
    std::uint32_t size;
};

// Well-formed UTF-8 (Unicode's table of well-formed byte sequences): no
// overlong form (C0 80 for NUL), no surrogate (ED A0 80 to ED BF BF), nothing
// past U+10FFFF. libbson's own check lets the overlong NUL through, which its
// writer then refuses. NUL itself is a character (JSON writes it \u0000).
bool wellFormedUtf8(const char* text, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < size) {
        const unsigned lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned low = 0x80, high = 0xBF;  // of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (size - i < length || p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

bool wellFormedUtf8(const char* text) { return wellFormedUtf8(text, std::strlen(text)); }

// Every text of the value at `it` (not its key): strings, symbols, code,
// regular expressions, a DBPointer's collection.
bool textsWellFormed(const bson_iter_t& it) {
    std::uint32_t length = 0;
    switch (bson_iter_type(&it)) {
        case BSON_TYPE_UTF8: {
            const char* text = bson_iter_utf8(&it, &length);
            return wellFormedUtf8(text, length);
        }
        case BSON_TYPE_SYMBOL: {
            const char* text = bson_iter_symbol(&it, &length);
            return wellFormedUtf8(text, length);
        }
        case BSON_TYPE_CODE: {
            const char* text = bson_iter_code(&it, &length);
            return wellFormedUtf8(text, length);
        }
        case BSON_TYPE_CODEWSCOPE: {
            std::uint32_t scopeLength = 0;
            const std::uint8_t* scope = nullptr;
            const char* text = bson_iter_codewscope(&it, &length, &scopeLength, &scope);
            return wellFormedUtf8(text, length);
        }
        case BSON_TYPE_REGEX: {
            const char* options = nullptr;
            const char* pattern = bson_iter_regex(&it, &options);
            return wellFormedUtf8(pattern) && wellFormedUtf8(options);
        }
        case BSON_TYPE_DBPOINTER: {
            const char* collection = nullptr;
            const bson_oid_t* oid = nullptr;
            bson_iter_dbpointer(&it, &length, &collection, &oid);
            return wellFormedUtf8(collection, length);
        }
        default:
            return true;
    }
}

struct Shape {
    int levels = 1;  // of the canonical JSON text
    bool nulInCode = false;
    bool nulInPointer = false;  // a DBPointer's collection holding a NUL character
    std::vector<KeywordDocument> keywordDocuments;
    // An array whose element names are not "0", "1", ... in order. A JSON
    // array has no names, so libbson must number them; it writes a stray byte
    // as the name of a DBPointer inside an array.
    bool misnumberedArray = false;
    bool malformedText = false;  // a key or text that is not well-formed UTF-8
    // JavaScript code inside a code's scope, at any depth: libbson's reader
    // takes {"$code": ...} there as a document. Where the first one is.
    bool codeInScope = false;
    std::string codeInScopePath;
};

// The keys from the top to the document being walked, for naming where a
// value is (kept as pointers into the document: a name is made only for a
// document toJson refuses).
using KeyPath = std::vector<const char*>;

std::string pathOf(const KeyPath& keys, const char* last) {
    std::string path;
    for (const char* key : keys) path.append(key).append(".");
    return path + last;
}

// Walks every value below `children`; documents nest at most as deeply as the
// checked entry allows, and the walk stops past what JSON could hold anyway.
void walk(bson_iter_t* children, int position, bool array, bool inScope, Shape* shape, KeyPath* keys) {
    std::uint32_t index = 0;
    while (bson_iter_next(children)) {
        if (array && std::to_string(index++) != bson_iter_key(children)) shape->misnumberedArray = true;
        if (inScope && !shape->codeInScope && (BSON_ITER_HOLDS_CODE(children) || BSON_ITER_HOLDS_CODEWSCOPE(children))) {
            shape->codeInScope = true;
            shape->codeInScopePath = pathOf(*keys, bson_iter_key(children));
        }
        const int reach = canonicalReach(*children, position);
        if (reach > shape->levels) shape->levels = reach;
        shape->nulInCode = shape->nulInCode || codeWithNul(*children);
        shape->nulInPointer = shape->nulInPointer || pointerWithNul(*children);
        if (BSON_ITER_HOLDS_DOCUMENT(children)) {
            std::uint32_t size = 0;
            const std::uint8_t* data = nullptr;
            bson_iter_document(children, &size, &data);
            bson_t document;
            bson_iter_t first;
            if (bson_init_static(&document, data, size) && bson_iter_init(&first, &document) &&
                bson_iter_next(&first) && wrapperKeyword(std::string_view(bson_iter_key(&first), bson_iter_key_len(&first)))) {
                shape->keywordDocuments.push_back(
                    {pathOf(*keys, bson_iter_key(children)), bson_iter_key(&first), data, size});
            }
        }
        if (!shape->malformedText &&
            (!wellFormedUtf8(bson_iter_key(children), bson_iter_key_len(children)) || !textsWellFormed(*children))) {
            shape->malformedText = true;
        }
        if (shape->levels > kMaxJsonLevels) return;
        bson_iter_t inner;
        if ((BSON_ITER_HOLDS_DOCUMENT(children) || BSON_ITER_HOLDS_ARRAY(children)) &&
            bson_iter_recurse(children, &inner)) {
            keys->push_back(bson_iter_key(children));
            walk(&inner, position + 1, BSON_ITER_HOLDS_ARRAY(children), inScope, shape, keys);
            keys->pop_back();
        } else if (BSON_ITER_HOLDS_CODEWSCOPE(children)) {
            // {"$code": "...", "$scope": {...}}: the scope's elements two levels down.
            std::uint32_t codeLength = 0, scopeLength = 0;
            const std::uint8_t* scopeData = nullptr;
            bson_iter_codewscope(children, &codeLength, &scopeLength, &scopeData);
            bson_t scope;
            if (bson_init_static(&scope, scopeData, scopeLength) && bson_iter_init(&inner, &scope)) {
                keys->push_back(bson_iter_key(children));
                walk(&inner, position + 2, false, true, shape, keys);
                keys->pop_back();
            }
        }
    }
}

Shape shapeOf(const bson_t* doc) {
    Shape shape;
    bson_iter_t top;
    KeyPath keys;
    if (bson_iter_init(&top, doc)) walk(&top, 2, false, false, &shape, &keys);
    return shape;
}

void checkDepth(const Shape& shape, const char* context) {
    if (shape.levels > kMaxJsonLevels) {
        fail(context, "the document nests too deeply for extended JSON that can be read back (at most " +
                          std::to_string(kMaxJsonLevels) + " levels in canonical form)");
    }
}

// --- Values libbson converts without checking --------------------------------
// libbson's reader takes a JSON integer into 64 bits with no overflow check
// (18446744073709551621 reads as 5), and a timestamp's t and i into 32 bits
// the same way; it reads an invalid or out-of-range $numberDecimal as NaN, a
// binary subtype of more than two hex digits by its first two, an $oid with
// bytes that are not hex digits as zero bytes, drops regular-expression
// options it does not know, and moves an impossible $date (31 February) into
// the next month. It reads "-05" and "n" as 0, takes any text strtod takes a
// start of as a $numberDouble, cuts $code and a $dbPointer's $ref at a NUL
// character, pairs a high surrogate's escape with a low one further on, and
// passes over some commas and brackets that are missing or do not pair. The
// text is scanned for these, and refused once libbson has read it. The scan
// follows JSON's structure as far as these need (other text that is not JSON
// is libbson's to refuse): each object's keys, the key each container is the
// value of, and whether an object is a $-form.

// A text for a message: at most 40 characters of it, control characters
// (a NUL would end the message) as JSON escapes.
std::string quoted(std::string_view token) {
    constexpr std::size_t kShown = 40;
    std::string out;
    for (const char c : token.substr(0, kShown)) {
        if (static_cast<unsigned char>(c) >= 0x20) {
            out += c;
            continue;
        }
        static const char digits[] = "0123456789abcdef";
        out += "\\u00";
        out += digits[(c >> 4) & 15];
        out += digits[c & 15];
    }
    if (token.size() <= kShown) return out;
    return out + "... (" + std::to_string(token.size()) + " characters)";
}

bool allHex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Whether the decimal digits (no sign, no leading zero unless "0") are at most `limit`.
bool digitsAtMost(std::string_view digits, std::string_view limit) {
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// A $numberDouble's text: a decimal number (a sign, digits with or without a
// point, an exponent), Infinity, -Infinity or NaN. libbson converts any text
// strtod takes a start of ("1,5" as 1, "0x10" as 16, "" as 0).
bool decimalText(std::string_view text) {
    if (text == "Infinity" || text == "-Infinity" || text == "NaN") return true;
    std::size_t i = 0, digits = 0;
    const auto isDigit = [&] { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    for (; isDigit(); ++i) ++digits;
    if (i < text.size() && text[i] == '.') {
        for (++i; isDigit(); ++i) ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!isDigit()) return false;
        while (isDigit()) ++i;
    }
    return i == text.size();
}

// A token of the text outside strings and structure: a JSON number, true,
// false, null, or one of libbson's additions, Infinity, -Infinity and NaN
// (in any case, as libbson reads it). libbson reads "n" as 0.
bool valueToken(std::string_view token) {
    if (token == "true" || token == "false" || token == "null" || token == "Infinity" || token == "-Infinity") {
        return true;
    }
    if (token.size() == 3 && (token[0] | 0x20) == 'n' && (token[1] | 0x20) == 'a' && (token[2] | 0x20) == 'n') return true;
    std::size_t i = token[0] == '-' ? 1 : 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
        return i - from;
    };
    if (digits() == 0) return false;
    if (i < token.size() && token[i] == '.' && (++i, digits() == 0)) return false;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == token.size();
}

// A $uuid's text: 8-4-4-4-12 hexadecimal digits (libbson takes any byte for a digit).
bool uuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !allHex(text.substr(i, 1))) return false;
    }
    return true;
}

bool regexOptionsKnown(std::string_view options) { return options.find_first_not_of("ilmsux") == std::string_view::npos; }

// A $date text's calendar date (yyyy-mm-dd, libbson checks the rest of its
// form): its day within its month.
bool calendarDateValid(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return true;  // not this form: libbson judges it
    const auto number = [&](std::size_t at, std::size_t width) {
        int n = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1) return true;  // libbson refuses these itself
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

class TextScan {
public:
    TextScan(std::string_view text, const char* context) : text_(text), context_(context) {}

    // Scans the text up to the first thing to refuse, which refusal() then
    // gives. The refusal is thrown once libbson has read the text: a text
    // whose document outgrows the size limit is refused for that first,
    // whatever follows.
    void run() {
        try {
            scan();
        } catch (const std::invalid_argument& e) {
            refusal_ = e.what();
        }
    }
    const std::string& refusal() const { return refusal_; }

    // Whether the top-level object ended in the text.
    bool closedTop() const { return closedTop_; }

private:
    void scan() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            // Past the top-level object only blanks may follow (libbson's
            // reader passes over a comma there).
            if (closedTop_ && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                fail(context_, "unexpected text after the document");
            }
            switch (c) {
                case ' ': case '\t': case '\r': case '\n':
                    ++at_;
                    break;
                case '{':
                case '[':
                    nextValue();
                    open(c == '{');
                    ++at_;
                    break;
                case '}':
                case ']':
                    close(c == '}');
                    ++at_;
                    break;
                case ',':
                    if (Frame* frame = top(); frame != nullptr) {
                        if (frame->object) frame->expectKey = true;
                        frame->valueEnded = false;
                    }
                    ++at_;
                    break;
                case ':':
                    if (Frame* frame = top(); frame != nullptr && frame->object) frame->expectKey = false;
                    ++at_;
                    break;
                case '"':
                    nextValue();
                    string();
                    if (Frame* frame = top(); frame != nullptr && !frame->object) frame->valueEnded = true;
                    break;
                default:
                    bare();
                    break;
            }
        }
    }

    struct Frame {
        bool object = false;
        std::string under;    // the key this container is the value of ("" in an array)
        std::string key;      // the current key, in an object
        bool expectKey = true;
        bool valueEnded = false;  // in an array: a value ended, and no comma followed yet
        bool firstKey = true;
        // An object nested in a document (not the text's top, not a code's
        // scope): libbson takes it as a type wrapper when its first key is a
        // keyword. The $-forms' values are checked in wrappers only; the same
        // keys elsewhere are ordinary keys.
        bool nested = false;
        bool wrapper = false;
        bool inWrapper = false;  // the value of a wrapper's key (`under`), as {"t": ..., "i": ...} is
        bool inScope = false;    // a code's scope or a container in it, at any depth
        bool binary = false;  // has a "$binary" key (legacy form: "$type" beside it)
        bool regex = false;   // has a "$regex" key (legacy form: "$options" beside it)
        std::string form;     // a wrapper's first key
        std::string legacyType, legacyOptions;
        bool hasLegacyType = false, hasLegacyOptions = false;
    };
    // Deeper than this libbson's reader refuses the text; the scan keeps
    // counting levels but no more keys.
    static constexpr std::size_t kTrackedLevels = 2 * kMaxJsonLevels;

    Frame* top() { return untracked_ == 0 && !frames_.empty() ? &frames_.back() : nullptr; }

    // libbson's reader takes a string or a container right after another
    // value of an array as the next element, as if a comma stood between.
    void nextValue() {
        if (Frame* frame = top(); frame != nullptr && !frame->object && frame->valueEnded) {
            fail(context_, "a comma is missing between two values of an array");
        }
    }

    void open(bool object) {
        if (frames_.size() >= kTrackedLevels || untracked_ > 0) {
            ++untracked_;
            return;
        }
        Frame* parent = top();
        Frame frame;
        frame.object = object;
        if (parent != nullptr && parent->object) frame.under = parent->key;
        frame.inWrapper = parent != nullptr && parent->wrapper;
        const bool scopeTop = frame.inWrapper && frame.under == "$scope";
        frame.nested = parent != nullptr && !scopeTop;
        frame.inScope = scopeTop || (parent != nullptr && parent->inScope);
        frames_.push_back(std::move(frame));
    }

    // libbson's reader takes some text whose brackets do not pair (a key
    // after a closed $-form, with the form's own '}' left out, goes to the
    // document around it).
    void close(bool object) {
        if (untracked_ > 0) {
            --untracked_;
            return;
        }
        if (frames_.empty()) return;
        const Frame& frame = frames_.back();
        if (frame.object != object) fail(context_, object ? "a '}' closes an array" : "a ']' closes an object");
        if (frame.binary && frame.hasLegacyType) checkSubtype(frame.legacyType);
        if (frame.regex && frame.hasLegacyOptions) checkOptions(frame.legacyOptions);
        // libbson reads {"$date": {}} as the date 0.
        if (frame.object && frame.inWrapper && frame.under == "$date" && frame.firstKey) {
            fail(context_, "the $date holds an empty document, neither a date text nor milliseconds");
        }
        frames_.pop_back();
        closedTop_ = frames_.empty();
        if (Frame* parent = top(); parent != nullptr && !parent->object) parent->valueEnded = true;
    }

    // The string at at_ (its opening quote): a key, or a value whose key
    // makes it one libbson converts.
    void string() {
        const std::size_t start = ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            if (text_[at_] != '\\') {
                ++at_;
                continue;
            }
            // libbson's reader keeps a high surrogate's escape waiting for a
            // low one however far on: "\ud83d0\ude00" reads as "0" and U+1F600.
            if (const unsigned unit = escapedUnit(at_); unit >= 0xD800 && unit <= 0xDBFF) {
                const unsigned next = escapedUnit(at_ + 6);
                if (next < 0xDC00 || next > 0xDFFF) {
                    fail(context_, "the escape " + quoted(text_.substr(at_, 6)) +
                                       " (a high surrogate) is not followed by a low surrogate's escape");
                }
                at_ += 12;
                continue;
            }
            at_ += 2;
        }
        const std::string_view raw = text_.substr(start, (at_ < text_.size() ? at_ : text_.size()) - start);
        ++at_;
        Frame* frame = top();
        if (frame == nullptr || !frame->object) return;
        if (frame->expectKey) {
            frame->key = decoded(raw);
            if (frame->firstKey) {
                frame->wrapper = frame->nested && wrapperKeyword(frame->key);
                if (frame->wrapper) frame->form = frame->key;
                // Inside a code's scope, at any depth, libbson's reader takes
                // every form but code's: {"$code": "g"} there is a document.
                if (frame->wrapper && frame->inScope && (frame->key == "$code" || frame->key == "$scope")) {
                    fail(context_, "the " + frame->key +
                                       " form is inside a code's $scope, where libbson's reader takes it as a "
                                       "document, not as JavaScript code");
                }
            } else if (frame->wrapper && !keyBelongsToForm(frame->form, frame->key)) {
                // libbson's reader takes a later keyword as the form, the
                // value before it dropped ({"$code": "f", "$regularExpression":
                // ...} reads as the expression).
                fail(context_, "the " + frame->form + " has the key \"" + quoted(frame->key) + "\" beside it");
            }
            frame->firstKey = false;
            if (frame->wrapper && frame->key == "$binary") frame->binary = true;
            if (frame->wrapper && frame->key == "$regex") frame->regex = true;
            return;
        }
        const std::string& key = frame->key;
        if (!frame->wrapper && !frame->inWrapper) return;
        const bool form = frame->wrapper;
        if (form && key == "$numberDecimal") {
            const std::string value = decoded(raw);
            bson_decimal128_t decimal;
            if (!bson_decimal128_from_string_w_len(value.c_str(), static_cast<int>(value.size()), &decimal)) {
                fail(context_, "the $numberDecimal \"" + quoted(value) +
                                   "\" is not a decimal128 number (malformed, or out of its range)");
            }
        } else if (form && key == "$oid") {
            const std::string value = decoded(raw);
            if (!allHex(value)) fail(context_, "the $oid \"" + quoted(value) + "\" is not hexadecimal digits");
        } else if (frame->inWrapper && key == "subType" && frame->under == "$binary") {
            checkSubtype(decoded(raw));
        } else if (form && key == "$type") {
            frame->legacyType = decoded(raw);
            frame->hasLegacyType = true;
        } else if (frame->inWrapper && key == "options" && frame->under == "$regularExpression") {
            checkOptions(decoded(raw));
        } else if (form && key == "$options") {
            frame->legacyOptions = decoded(raw);
            frame->hasLegacyOptions = true;
        } else if (form && key == "$date") {
            const std::string value = decoded(raw);
            if (!calendarDateValid(value)) fail(context_, "the $date \"" + quoted(value) + "\" is no calendar date");
        } else if ((form && key == "$binary") || (frame->inWrapper && key == "base64" && frame->under == "$binary")) {
            // libbson decodes the digits up to a NUL character and drops the rest.
            if (decoded(raw).find('\0') != std::string::npos) {
                fail(context_, "the $binary's base64 text holds a NUL character");
            }
        } else if (form && key == "$uuid") {
            const std::string value = decoded(raw);
            if (!uuidText(value)) {
                fail(context_, "the $uuid \"" + quoted(value) + "\" is not 32 hexadecimal digits in groups of 8-4-4-4-12");
            }
        } else if (form && key == "$numberDouble") {
            const std::string value = decoded(raw);
            if (!decimalText(value)) {
                fail(context_, "the $numberDouble \"" + quoted(value) +
                                   "\" is not a decimal number, Infinity, -Infinity or NaN");
            }
        } else if ((form && key == "$code") || (frame->inWrapper && key == "$ref" && frame->under == "$dbPointer")) {
            // BSON keeps these texts counted, but libbson's reader cuts them
            // at a NUL character.
            if (decoded(raw).find('\0') != std::string::npos) {
                fail(context_, "the " + key + " text holds a NUL character, which libbson's reader would cut it at");
            }
        }
    }

    // The UTF-16 unit of the \uXXXX escape at `at`, or 0x10000 when there is none.
    unsigned escapedUnit(std::size_t at) const {
        if (at + 6 > text_.size() || text_[at] != '\\' || text_[at + 1] != 'u') return 0x10000;
        unsigned unit = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            const char h = text_[i];
            const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (v < 0) return 0x10000;
            unit = unit * 16 + static_cast<unsigned>(v);
        }
        return unit;
    }

    // A token that is neither structure nor string: a number, true, false,
    // null, NaN, Infinity, or text that is not JSON.
    void bare() {
        const std::size_t start = at_;
        while (at_ < text_.size() && std::strchr(" \t\r\n{}[],:\"", text_[at_]) == nullptr) ++at_;
        // A NUL byte, which JSON has nowhere outside a string (libbson's
        // reader takes one after NaN as the token's end).
        if (at_ == start) fail(context_, "a NUL character outside a string");
        nextValue();
        if (Frame* frame = top(); frame != nullptr && !frame->object) frame->valueEnded = true;
        const std::string_view token = text_.substr(start, at_ - start);
        // JSON numbers have no leading zero; libbson reads "-05" as 0 (and
        // refuses "05" itself).
        if (token.size() > 2 && token[0] == '-' && token[1] == '0' && token[2] >= '0' && token[2] <= '9') {
            fail(context_, "the number " + quoted(token) + " has a leading zero");
        }
        if (!valueToken(token)) fail(context_, "the token " + quoted(token) + " is not a JSON value");
        // libbson reads {"$undefined": false} as undefined, as it reads true.
        if (const Frame* form = top(); form != nullptr && form->object && form->wrapper &&
                                       form->key == "$undefined" && token != "true") {
            fail(context_, "the $undefined holds " + quoted(token) + ", not true");
        }
        const bool negative = token[0] == '-';
        std::string_view digits = token.substr(negative ? 1 : 0);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return;
        const Frame* frame = top();
        if (frame != nullptr && frame->object && frame->inWrapper && frame->under == "$timestamp" &&
            (frame->key == "t" || frame->key == "i")) {
            if ((negative && digits.find_first_not_of('0') != std::string_view::npos) ||
                !digitsAtMost(trimmed(digits), "4294967295")) {
                fail(context_, "the number " + quoted(token) + " is out of range of a timestamp's " + frame->key +
                                   " (0 to 4294967295)");
            }
            return;
        }
        if (!digitsAtMost(trimmed(digits), negative ? "9223372036854775808" : "9223372036854775807")) {
            fail(context_, "the number " + quoted(token) + " is out of range of a 64-bit integer");
        }
    }

    static std::string_view trimmed(std::string_view digits) {
        const std::size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first);
    }

    void checkSubtype(const std::string& subtype) {
        if (subtype.empty() || subtype.size() > 2 || !allHex(subtype)) {
            fail(context_, "the binary subtype \"" + quoted(subtype) + "\" is not one or two hexadecimal digits");
        }
    }
    void checkOptions(const std::string& options) {
        if (!regexOptionsKnown(options)) {
            fail(context_, "the regular expression options \"" + quoted(options) +
                               "\" hold a letter other than i, l, m, s, u, x");
        }
    }

    // The string's text with JSON's escapes resolved as far as comparing it
    // with ASCII needs: an escaped character past ASCII becomes a byte that
    // matches no ASCII text.
    static std::string decoded(std::string_view raw) {
        std::string out;
        out.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\' || i + 1 >= raw.size()) {
                out += raw[i];
                continue;
            }
            const char e = raw[++i];
            switch (e) {
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = 0;
                    std::size_t k = 0;
                    for (; k < 4 && i + 1 < raw.size(); ++k) {
                        const char h = raw[i + 1];
                        const int v = h >= '0' && h <= '9' ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                        if (v < 0) break;
                        code = code * 16 + static_cast<unsigned>(v);
                        ++i;
                    }
                    out += k == 4 && code < 0x80 ? static_cast<char>(code) : '\x80';
                    break;
                }
                default: out += e; break;  // \" \\ \/
            }
        }
        return out;
    }

    std::string_view text_;
    const char* context_;
    std::size_t at_ = 0;
    std::vector<Frame> frames_;
    std::size_t untracked_ = 0;
    bool closedTop_ = false;  // the top-level object has ended
    std::string refusal_;
};

}  // namespace

std::string bsonFromExtendedJson(std::string_view text, const char* context, std::size_t maxDocumentSize) {
    // Text no document within the limit needs is refused before libbson sees
    // it: libbson aborts the process when it cannot allocate.
    if (maxDocumentSize <= SIZE_MAX / kJsonBytesPerDocumentByte &&
        text.size() > kJsonBytesPerDocumentByte * maxDocumentSize) {
        fail(context, "the JSON text is " + std::to_string(text.size()) + " bytes, more than the " +
                          std::to_string(kJsonBytesPerDocumentByte * maxDocumentSize) +
                          " that a document within the size limit of " + std::to_string(maxDocumentSize) +
                          " bytes can take");
    }
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) fail(context, "no JSON document in the text");
    // libbson reads a top-level array as a document keyed "0", "1", ...;
    // a BSON document is written as a JSON object.
    if (text[start] != '{') fail(context, "the text is not a JSON object");

    // Numbers, $-forms and structure libbson would misread.
    TextScan scan(text, context);
    scan.run();

    return libbsonCall(context, [&] {
        WatchedBson doc;
        TextFeed feed{text.data(), text.size(), &doc.capacity,
                      maxDocumentSize <= SIZE_MAX / 2 ? 2 * maxDocumentSize : SIZE_MAX};
        // libbson's one-call parser stops after the first document and ignores
        // the rest; its reader is asked for a second document, which must not exist.
        std::unique_ptr<bson_json_reader_t, ReaderDeleter> reader(
            bson_json_reader_new(&feed, &feedText, nullptr, false, 0));
        if (!reader) throw std::bad_alloc();

        bson_error_t error{};
        const int first = bson_json_reader_read(reader.get(), doc.doc, &error);
        if (feed.outgrown) failTooLarge(context, maxDocumentSize);
        if (!scan.refusal().empty()) throw std::invalid_argument(scan.refusal());
        if (first < 0) fail(context, error.message);
        if (first == 0) fail(context, "no JSON document in the text");
        if (!scan.closedTop()) fail(context, "the text ends before its object does");
        if (doc.doc->len > maxDocumentSize) failTooLarge(context, maxDocumentSize);

        WatchedBson rest;
        feed.capacity = &rest.capacity;
        bson_error_t restError{};
        const int second = bson_json_reader_read(reader.get(), rest.doc, &restError);
        if (second != 0) fail(context, "unexpected text after the document");

        // What toJson writes of the document, fromJson must read back.
        const Shape shape = shapeOf(doc.doc);
        checkDepth(shape, context);
        if (shape.misnumberedArray) {
            fail(context, "libbson misread an array of the text (its elements are not numbered 0, 1, ...)");
        }
        if (shape.malformedText) {
            fail(context, "a key or string of the text is not well-formed UTF-8 (an overlong form such as C0 80, "
                          "a surrogate, or a code point past U+10FFFF)");
        }
        return std::string(reinterpret_cast<const char*>(bson_get_data(doc.doc)), doc.doc->len);
    });
}

JsonOutOfMemory::JsonOutOfMemory(const char* context)
    : message_(std::string(context) + ": out of memory while converting between JSON and BSON") {}

const char* JsonOutOfMemory::what() const noexcept { return message_.c_str(); }

void failLibbsonAllocationAfter(long allocations) { gAllocationsBeforeFailure = allocations < 0 ? -1 : allocations; }

namespace {

std::string writeJson(const bson_t* doc, bool relaxed, const char* context) {
    return libbsonCall(context, [&] {
        std::size_t length = 0;
        std::unique_ptr<char, CharDeleter> json(relaxed ? bson_as_relaxed_extended_json(doc, &length)
                                                        : bson_as_canonical_extended_json(doc, &length));
        // libbson gives no reason; a string that is not UTF-8 is the one a
        // checked document can hold.
        if (!json) fail(context, "the document cannot be written as JSON (a string in it is not UTF-8)");
        return std::string(json.get(), length);
    });
}

// The bytes of the value at `it` (after its key).
std::string_view valueBytes(const bson_iter_t& it) {
    const std::uint32_t start = it.key + bson_iter_key_len(&it) + 1;
    return std::string_view(reinterpret_cast<const char*>(it.raw) + start, it.next_off - start);
}

// Whether the elements below x and y are the same as canonical JSON keeps
// them: every key, type and value, save a NaN's sign and payload (every NaN
// is written "NaN") and the names of array elements (JSON arrays have none).
bool sameAsCanonicalKeeps(bson_iter_t* x, bson_iter_t* y, bool array) {
    for (;;) {
        const bool more = bson_iter_next(x);
        if (more != bson_iter_next(y)) return false;
        if (!more) return true;
        if (bson_iter_type(x) != bson_iter_type(y)) return false;
        if (!array && std::strcmp(bson_iter_key(x), bson_iter_key(y)) != 0) return false;
        bson_iter_t innerX, innerY;
        switch (bson_iter_type(x)) {
            case BSON_TYPE_DOCUMENT:
            case BSON_TYPE_ARRAY:
                if (!bson_iter_recurse(x, &innerX) || !bson_iter_recurse(y, &innerY) ||
                    !sameAsCanonicalKeeps(&innerX, &innerY, BSON_ITER_HOLDS_ARRAY(x))) {
                    return false;
                }
                break;
            case BSON_TYPE_DOUBLE: {
                const double a = bson_iter_double(x), b = bson_iter_double(y);
                if (!(std::isnan(a) && std::isnan(b)) && std::memcmp(&a, &b, sizeof a) != 0) return false;
                break;
            }
            case BSON_TYPE_CODEWSCOPE: {
                std::uint32_t codeX = 0, codeY = 0, scopeX = 0, scopeY = 0;
                const std::uint8_t *dataX = nullptr, *dataY = nullptr;
                const char* textX = bson_iter_codewscope(x, &codeX, &scopeX, &dataX);
                const char* textY = bson_iter_codewscope(y, &codeY, &scopeY, &dataY);
                bson_t docX, docY;
                if (codeX != codeY || std::memcmp(textX, textY, codeX) != 0 ||
                    !bson_init_static(&docX, dataX, scopeX) || !bson_init_static(&docY, dataY, scopeY) ||
                    !bson_iter_init(&innerX, &docX) || !bson_iter_init(&innerY, &docY) ||
                    !sameAsCanonicalKeeps(&innerX, &innerY, false)) {
                    return false;
                }
                break;
            }
            default:
                if (valueBytes(*x) != valueBytes(*y)) return false;
                break;
        }
    }
}

// A document nested in another whose first key is a keyword is written as
// it is, and libbson's reader takes most such text as a type wrapper: {"d":
// {"$numberLong": "5"}} reads back as an int64, {"d": {"$date": "x"}} not at
// all. Each is written alone as a field and read back; one that does not come
// back the same cannot be written. Innermost first, so that the refusal names
// the document that does not read back, not one around it.
void checkKeywordDocuments(const Shape& shape, const char* context) {
    for (auto k = shape.keywordDocuments.rbegin(); k != shape.keywordDocuments.rend(); ++k) {
        std::string alone;
        const std::uint32_t total = 4 + 3 + k->size + 1;
        alone.append(reinterpret_cast<const char*>(&total), 4);
        alone.append("\x03x\0", 3);
        alone.append(reinterpret_cast<const char*>(k->data), k->size);
        alone += '\0';
        bson_t written;
        bool same = false;
        if (bson_init_static(&written, reinterpret_cast<const std::uint8_t*>(alone.data()), alone.size())) {
            try {
                const std::string back = bsonFromExtendedJson(writeJson(&written, false, context), context,
                                                              alone.size() > kMaxJsonDocumentSize ? alone.size()
                                                                                                  : kMaxJsonDocumentSize);
                bson_t read;
                bson_iter_t x, y;
                same = bson_init_static(&read, reinterpret_cast<const std::uint8_t*>(back.data()), back.size()) &&
                       bson_iter_init(&x, &written) && bson_iter_init(&y, &read) && sameAsCanonicalKeeps(&x, &y, false);
            } catch (const std::invalid_argument&) {
            }
        }
        if (!same) {
            fail(context, "the document at \"" + quoted(k->path) + "\" begins with the key \"" + k->key +
                              "\", which extended JSON reads as a type wrapper: written as JSON, it would not read "
                              "back as this document");
        }
    }
}

}  // namespace

std::string extendedJsonFromBson(const char* data, std::size_t size, bool relaxed, const char* context) {
    bson_t doc;
    if (!bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(data), size)) {
        fail(context, "not a BSON document");
    }
    const Shape shape = shapeOf(&doc);
    checkDepth(shape, context);
    if (shape.malformedText) {
        fail(context, "the document cannot be written as JSON (a key or string in it is not well-formed UTF-8)");
    }
    if (shape.nulInCode) {
        fail(context,
             "JavaScript code holding a NUL character cannot be written as JSON (libbson reads it back cut short)");
    }
    if (shape.nulInPointer) {
        fail(context, "a DBPointer whose collection holds a NUL character cannot be written as JSON (libbson reads "
                      "the collection back cut short)");
    }
    if (shape.codeInScope) {
        fail(context, "the JavaScript code at \"" + quoted(shape.codeInScopePath) +
                          "\" is inside a code's scope, where libbson reads {\"$code\": ...} back as a document: it "
                          "cannot be written as JSON");
    }
    checkKeywordDocuments(shape, context);

    // A document holding keyword documents is written canonical, the form
    // they were read back in.
    if (!relaxed || !shape.keywordDocuments.empty()) return writeJson(&doc, false, context);
    // libbson writes some values in relaxed form as text its reader refuses
    // (a date after the year 9999 as "10000-01-01T00:00:00Z"): such a
    // document is written in canonical form, which every reader takes.
    std::string text = writeJson(&doc, true, context);
    try {
        bsonFromExtendedJson(text, context, size > kMaxJsonDocumentSize ? size : kMaxJsonDocumentSize);
    } catch (const std::invalid_argument&) {
        text = writeJson(&doc, false, context);
    }
    return text;
}

}  // namespace tessera::host
