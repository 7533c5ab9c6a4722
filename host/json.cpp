#include "json.h"

#include <bson/bson.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <memory>
#include <stdexcept>
#include <string>

namespace tessera::host {

namespace {

[[noreturn]] void fail(const char* context, const std::string& what) {
    throw std::invalid_argument(std::string(context) + ": " + what);
}

struct ReaderDeleter {
    void operator()(bson_json_reader_t* reader) const { bson_json_reader_destroy(reader); }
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
    void operator()(char* text) const { bson_free(text); }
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

struct Shape {
    int levels = 1;  // of the canonical JSON text
    bool nulInCode = false;
    // An array whose element names are not "0", "1", ... in order. A JSON
    // array has no names, so libbson must number them; it writes a stray byte
    // as the name of a DBPointer inside an array.
    bool misnumberedArray = false;
};

// Walks every value below `children`; documents nest at most as deeply as the
// checked entry allows, and the walk stops past what JSON could hold anyway.
void walk(bson_iter_t* children, int position, bool array, Shape* shape) {
    std::uint32_t index = 0;
    while (bson_iter_next(children)) {
        if (array && std::to_string(index++) != bson_iter_key(children)) shape->misnumberedArray = true;
        const int reach = canonicalReach(*children, position);
        if (reach > shape->levels) shape->levels = reach;
        shape->nulInCode = shape->nulInCode || codeWithNul(*children);
        if (shape->levels > kMaxJsonLevels) return;
        bson_iter_t inner;
        if ((BSON_ITER_HOLDS_DOCUMENT(children) || BSON_ITER_HOLDS_ARRAY(children)) &&
            bson_iter_recurse(children, &inner)) {
            walk(&inner, position + 1, BSON_ITER_HOLDS_ARRAY(children), shape);
        } else if (BSON_ITER_HOLDS_CODEWSCOPE(children)) {
            // {"$code": "...", "$scope": {...}}: the scope's elements two levels down.
            std::uint32_t codeLength = 0, scopeLength = 0;
            const std::uint8_t* scopeData = nullptr;
            bson_iter_codewscope(children, &codeLength, &scopeLength, &scopeData);
            bson_t scope;
            if (bson_init_static(&scope, scopeData, scopeLength) && bson_iter_init(&inner, &scope)) {
                walk(&inner, position + 2, false, shape);
            }
        }
    }
}

Shape shapeOf(const bson_t* doc) {
    Shape shape;
    bson_iter_t top;
    if (bson_iter_init(&top, doc)) walk(&top, 2, false, &shape);
    return shape;
}

void checkDepth(const Shape& shape, const char* context) {
    if (shape.levels > kMaxJsonLevels) {
        fail(context, "the document nests too deeply for extended JSON that can be read back (at most " +
                          std::to_string(kMaxJsonLevels) + " levels in canonical form)");
    }
}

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
    if (first < 0) fail(context, error.message);
    if (first == 0) fail(context, "no JSON document in the text");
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
    return std::string(reinterpret_cast<const char*>(bson_get_data(doc.doc)), doc.doc->len);
}

std::string extendedJsonFromBson(const char* data, std::size_t size, bool relaxed, const char* context) {
    bson_t doc;
    if (!bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(data), size)) {
        fail(context, "not a BSON document");
    }
    const Shape shape = shapeOf(&doc);
    checkDepth(shape, context);
    if (shape.nulInCode) {
        fail(context,
             "JavaScript code holding a NUL character cannot be written as JSON (libbson reads it back cut short)");
    }

    const auto write = [&](bool relaxedForm) {
        std::size_t length = 0;
        std::unique_ptr<char, CharDeleter> json(relaxedForm ? bson_as_relaxed_extended_json(&doc, &length)
                                                            : bson_as_canonical_extended_json(&doc, &length));
        // libbson gives no reason; a string that is not UTF-8 is the one a
        // checked document can hold.
        if (!json) fail(context, "the document cannot be written as JSON (a string in it is not UTF-8)");
        return std::string(json.get(), length);
    };
    if (!relaxed) return write(false);
    // libbson writes some values in relaxed form as text its reader refuses
    // (a date after the year 9999 as "10000-01-01T00:00:00Z"): such a
    // document is written in canonical form, which every reader takes.
    std::string text = write(true);
    try {
        bsonFromExtendedJson(text, context, size > kMaxJsonDocumentSize ? size : kMaxJsonDocumentSize);
    } catch (const std::invalid_argument&) {
        text = write(false);
    }
    return text;
}

}  // namespace tessera::host
