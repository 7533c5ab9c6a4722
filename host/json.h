// Extended JSON (the standard text form of BSON, canonical or relaxed) read
// and written with libbson. Its reader is an iterative parser with a bounded
// nesting depth, so no script text can exhaust the stack.
//
// Every text either way is well-formed UTF-8, and every number and $-form
// libbson would convert without a check (an integer past 64 bits, a
// timestamp's t or i past 32, an invalid $numberDecimal, ...) is refused:
// what the reader takes, the writer writes. Canonical text reads back to the
// same bytes, save that every NaN comes back as the one quiet NaN (its sign
// and payload are not kept), a decimal128 in its canonical encoding, and
// array elements numbered 0, 1, ...;
// relaxed text reads back to the same values, not the same integer widths
// (an int64 that fits in 32 bits comes back as an int32).
//
// These functions deal in raw BSON bytes and include nothing of the legacy
// BSON driver: libbson's headers and the driver's declare clashing names.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

namespace tessera::host {

// The largest document the reader builds: the checked entry's limit, the
// legacy driver's BSONObjMaxInternalSize (16 MiB + 16 KiB; host_bindings.cpp,
// which sees both, checks that they agree).
constexpr std::size_t kMaxJsonDocumentSize = 16 * 1024 * 1024 + 16 * 1024;

// Extended JSON spells a value out at length: the longest text libbson writes
// per document byte is 17 characters (an empty regular expression under an
// empty name, 4 bytes, is `"" : { "$regularExpression" : { "pattern" : "",
// "options" : "" } }, `; undefined gives 15, MinKey 12, control characters in
// strings 6, binary data about 8 for short and 4/3 for long payloads). Text up
// to this many bytes per byte of the size limit is read, which leaves every
// document within the limit room for its canonical or relaxed text and for
// another writer's wider spacing; longer text is refused unread.
constexpr std::size_t kJsonBytesPerDocumentByte = 20;

// Thrown by both functions when memory runs out while libbson reads or
// writes (libbson itself would abort the process): what() is the context and
// "out of memory ...". Everything the call allocated is freed.
class JsonOutOfMemory : public std::bad_alloc {
public:
    explicit JsonOutOfMemory(const char* context);
    const char* what() const noexcept override;

private:
    std::string message_;
};

// Parses text holding exactly one extended-JSON object (blanks around it
// allowed) into its BSON bytes. Throws std::invalid_argument, with a message
// starting with `context` and ": ", when the text is empty, longer than
// kJsonBytesPerDocumentByte times maxDocumentSize (before libbson sees it), is
// not an extended-JSON object, holds a key or string that is not well-formed
// UTF-8 (overlong forms such as C0 80, surrogates, code points past U+10FFFF, a
// high surrogate's \u escape not followed at once by a low one's), a token that
// is no JSON value (libbson reads "n" as 0), a NUL character outside a string, a number with a leading zero (-05
// too), an integer outside the 64-bit range (outside 0 to 2^32-1 for a
// timestamp's t and i), two array values with no comma between them, brackets
// that do not pair, or a $-form holding what libbson would misread: a
// $numberDouble other than a decimal number, Infinity, -Infinity or NaN, a
// $numberDecimal that is not a decimal128 number, a binary subtype of more than
// two hex digits, an $oid or $uuid that is not hex, regular expression options
// other than i, l, m, s, u, x, a $date on a day its month does not have or
// holding an empty document, an $undefined holding anything but true, a key
// beside the form's own (the form itself, $code
// and $scope, $regex and $options, the legacy $binary and $type; anything after
// a first $type, a query's operator), $code
// or a $dbPointer's $ref holding a NUL character (BSON keeps them counted,
// libbson's reader cuts them at the NUL), base64 digits holding one, or a
// $code (with or without $scope) inside a code's $scope at any depth, which
// libbson's reader takes there as a document. A
// $-form is an object nested in a document (not the top of the text, not the
// top of a code's $scope) whose first key is one of libbson's keywords;
// elsewhere the same keys are ordinary keys. Also refused: text that nests
// deeper than the reader allows, has anything after the object, or gives a
// document larger than maxDocumentSize (the read stops once the document
// outgrows twice the limit, so text that expands, such as a long array of small
// numbers, never makes libbson allocate much more than the limit), or whose
// canonical text would nest too deeply to be read back, or an array libbson
// misnumbered (it does so for a DBPointer or a code-with-scope in an array).
std::string bsonFromExtendedJson(std::string_view text, const char* context,
                                 std::size_t maxDocumentSize = kMaxJsonDocumentSize);

// Writes the BSON document in data[0, size) as extended JSON: canonical (every
// type spelled out, read back to the same bytes, save a NaN's sign and
// payload, a decimal128's encoding when it is not the canonical one, and array
// element names, which JSON arrays do not have) or relaxed (numbers
// and dates as plain JSON, read back to the same values but not the same
// integer widths; a document libbson's relaxed text would not read back, or
// one holding a keyword document below, is written canonical).
// Throws std::invalid_argument when the bytes are not a document libbson can
// walk, a key or string in it is not well-formed UTF-8 (JSON text is
// Unicode), it nests too deeply for its canonical text to be read back, it
// holds JavaScript code or a DBPointer's collection with a NUL character,
// JavaScript code inside a code's scope (named by its path), or
// a document nested in it begins with a keyword key and its text would be
// read back as a type wrapper or refused ({"$numberLong": "5"} as a field);
// the message names the key and the document's path (keys from the top,
// array positions among them: "a.0.m").
std::string extendedJsonFromBson(const char* data, std::size_t size, bool relaxed, const char* context);

// For tests of running out of memory: in the calls above, the next
// `allocations` allocations libbson makes succeed and the one after fails as
// when memory has run out (once); a negative count lets every one through.
void failLibbsonAllocationAfter(long allocations);

}  // namespace tessera::host
