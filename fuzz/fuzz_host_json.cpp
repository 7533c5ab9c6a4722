// libFuzzer target over the host's JSON entry (BSONObj.fromJson and toJson).
//
// Each input is taken as the text a script hands to fromJson. It must either
// be refused with std::invalid_argument (libbson's reader) or BsonFormatError /
// LimitError (the checked entry), or yield the document the text says, whose
// canonical extended JSON reads back to the same bytes, and whose relaxed JSON
// reads back to the same values (an int64 may come back as an int32 of the
// same value), both under a size limit of the document's own size (and the
// canonical text not under one byte less). The document nested in another,
// as a field and as an array element (a script can put it there), is either
// refused by toJson or written as text that reads back the same.
//
// What the text says is read here a second time, independently of libbson:
// a strict JSON reader (RFC 8259 numbers, strings, escapes and UTF-8; a raw
// control character in a string is taken as the character it is; NaN,
// Infinity and -Infinity as libbson reads them) and the
// extended-JSON forms libbson takes, as the text spells them. A document
// that differs from that reading, or text this reading finds no value in
// (a malformed number, a $-form holding what its type cannot be) that
// fromJson took, is a finding. Where libbson's reading of a form is its own
// choice (a $numberDecimal, a date text in an unusual form, binary subtype
// 2, a $type without $binary, a key given twice in a $-form) only the element's
// presence is compared.
//
// Anything else is a finding and aborts: a crash or sanitizer report, a
// hang, another exception, a document toJson cannot write, text that does
// not read back.
//
//   fuzz_host_json [libFuzzer options] CORPUS_DIR SEED_DIR    (scripts/fuzz.sh runs it)
//   fuzz_host_json FILE...                                    replays inputs
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "idata/idata.h"
#include "json.h"

using tessera::host::bsonFromExtendedJson;
using tessera::host::extendedJsonFromBson;

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "\n*** FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// fromJson as the host binds it: libbson's reader, then the checked entry.
// Returns false when the text is refused the way the host refuses it.
bool readJson(const std::string& text, std::string* bytes,
              std::size_t maxDocumentSize = tessera::host::kMaxJsonDocumentSize) {
    try {
        const std::string read = bsonFromExtendedJson(text, "fromJson", maxDocumentSize);
        bson::bo checked = qbservice::checkedDocument(read.data(), read.size());
        bytes->assign(checked.objdata(), static_cast<std::size_t>(checked.objsize()));
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const qbservice::BsonFormatError&) {
        return false;
    } catch (const qbservice::LimitError&) {
        return false;
    } catch (const std::exception& e) {
        finding(std::string("fromJson threw ") + typeid(e).name() + ": " + e.what());
    }
}

// --- Elements, as the oracle expects them and as a document holds them -------

struct Element {
    unsigned char type = 0;  // the BSON type; 0 in an expectation: any type
    std::string key;
    bool anyValue = false;       // an expectation that checks only the type
    std::string value;           // the value's bytes (the code's for code with scope)
    std::vector<Element> children;  // of a document, an array, a code's scope
};
using Elements = std::vector<Element>;

std::uint32_t le32(const char* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}
void put32(std::string* out, std::uint32_t v) { out->append(reinterpret_cast<const char*>(&v), 4); }
void put64(std::string* out, std::uint64_t v) { out->append(reinterpret_cast<const char*>(&v), 8); }
std::string counted(const std::string& text) {
    std::string out;
    put32(&out, static_cast<std::uint32_t>(text.size() + 1));
    return out + text + '\0';
}

// The elements of a document the checked entry accepted (well-formed BSON).
Elements elementsOf(const char* doc) {
    Elements out;
    const std::uint32_t size = le32(doc);
    std::size_t at = 4;
    while (at + 1 < size) {
        Element e;
        e.type = static_cast<unsigned char>(doc[at++]);
        e.key = std::string(doc + at);
        at += e.key.size() + 1;
        const char* v = doc + at;
        std::size_t length = 0;
        switch (e.type) {
            case 0x01: case 0x09: case 0x11: case 0x12: length = 8; break;
            case 0x02: case 0x0D: case 0x0E: length = 4 + le32(v); break;
            case 0x03: case 0x04: length = le32(v); e.children = elementsOf(v); break;
            case 0x05: length = 5 + le32(v); break;
            case 0x06: case 0x0A: case 0x7F: case 0xFF: length = 0; break;
            case 0x07: length = 12; break;
            case 0x08: length = 1; break;
            case 0x0B: length = std::strlen(v) + 1; length += std::strlen(v + length) + 1; break;
            case 0x0C: length = 4 + le32(v) + 12; break;
            case 0x0F: {
                length = le32(v);
                const std::uint32_t code = le32(v + 4);
                e.value.assign(v + 4, 4 + code);
                e.children = elementsOf(v + 8 + code);
                break;
            }
            case 0x10: length = 4; break;
            case 0x13: length = 16; break;
            default: finding("the checked entry passed an element of type " + std::to_string(e.type));
        }
        if (e.type != 0x03 && e.type != 0x04 && e.type != 0x0F) e.value.assign(v, length);
        at += length;
        out.push_back(std::move(e));
    }
    return out;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Where the two differ ("" when they agree). `relaxed`: an int64 expected may
// be an int32 of the same value (the relaxed form keeps values, not widths).
std::string difference(const Elements& expected, const Elements& actual, const std::string& path, bool relaxed) {
    for (std::size_t i = 0; i < expected.size() || i < actual.size(); ++i) {
        if (i >= expected.size()) return path + ": an element more, \"" + actual[i].key + "\"";
        if (i >= actual.size()) return path + ": the element \"" + expected[i].key + "\" is missing";
        const Element& x = expected[i];
        const Element& a = actual[i];
        const std::string at = path + "." + x.key;
        if (x.key != a.key) return path + ": the key \"" + a.key + "\", not \"" + x.key + "\"";
        if (x.type == 0) continue;
        if (relaxed && x.type == 0x12 && a.type == 0x10) {
            std::int64_t wide = 0;
            std::int32_t narrow = 0;
            std::memcpy(&wide, x.value.data(), 8);
            std::memcpy(&narrow, a.value.data(), 4);
            if (wide != narrow) return at + ": int64 " + std::to_string(wide) + " read as " + std::to_string(narrow);
            continue;
        }
        if (x.type != a.type) {
            return at + ": type " + std::to_string(a.type) + ", not " + std::to_string(x.type);
        }
        if (!x.anyValue && x.value != a.value) return at + ": " + hexOf(a.value) + ", not " + hexOf(x.value);
        const std::string inner = difference(x.children, a.children, at, relaxed);
        if (!inner.empty()) return inner;
    }
    return "";
}

// --- A strict reading of the text ---------------------------------------------

// The text says no document: fromJson must refuse it.
struct SaysNothing {
    std::string why;
};
// Beyond what this reading follows (nesting past libbson's reader): no verdict.
struct NoVerdict {};

struct Json {
    enum Kind { Object, Array, String, Number, True, False, Null, Special } kind = Null;
    std::string text;  // a string's bytes, a number's token, a special's name
    std::vector<std::pair<std::string, Json>> members;  // an object's (keys in order)
    std::vector<Json> items;                             // an array's
};

class StrictReader {
public:
    explicit StrictReader(const std::string& text) : text_(text) {}

    Json document() {
        blanks();
        if (peek() != '{') throw SaysNothing{"the text is not an object"};
        Json top = value(0);
        blanks();
        if (at_ != text_.size()) throw SaysNothing{"text after the object"};
        return top;
    }

private:
    static constexpr int kDeepest = 200;  // libbson's reader stops far sooner

    int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
    void blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
    }
    void expect(char c) {
        blanks();
        if (peek() != static_cast<unsigned char>(c)) throw SaysNothing{std::string("expected '") + c + "'"};
        ++at_;
    }
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        if (text_.compare(at_, n, word) != 0) return false;
        at_ += n;
        return true;
    }

    Json value(int depth) {
        if (depth > kDeepest) throw NoVerdict{};
        blanks();
        Json v;
        const int c = peek();
        if (c == '{') {
            ++at_;
            v.kind = Json::Object;
            blanks();
            if (peek() == '}') {
                ++at_;
                return v;
            }
            for (;;) {
                blanks();
                if (peek() != '"') throw SaysNothing{"a key that is not a string"};
                std::string key = string();
                expect(':');
                v.members.emplace_back(std::move(key), value(depth + 1));
                blanks();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            ++at_;
            v.kind = Json::Array;
            blanks();
            if (peek() == ']') {
                ++at_;
                return v;
            }
            for (;;) {
                v.items.push_back(value(depth + 1));
                blanks();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.text = string();
            return v;
        }
        if (literal("true")) v.kind = Json::True;
        else if (literal("false")) v.kind = Json::False;
        else if (literal("null")) v.kind = Json::Null;
        else if (text_.size() - at_ >= 3 && (text_[at_] | 0x20) == 'n' && (text_[at_ + 1] | 0x20) == 'a' &&
                 (text_[at_ + 2] | 0x20) == 'n') {
            at_ += 3;  // libbson reads NaN in any case
            v = special("NaN");
        }
        else if (literal("Infinity")) v = special("Infinity");
        else if (literal("-Infinity")) v = special("-Infinity");
        else {
            v.kind = Json::Number;
            v.text = number();
        }
        return v;
    }
    static Json special(const char* name) {
        Json v;
        v.kind = Json::Special;
        v.text = name;
        return v;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::string number() {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ - from;
        };
        if (peek() == '-') ++at_;
        const std::size_t intStart = at_;
        const std::size_t intDigits = digits();
        if (intDigits == 0) throw SaysNothing{"not a value"};
        if (intDigits > 1 && text_[intStart] == '0') {
            throw SaysNothing{"the number " + text_.substr(start, at_ - start) + " has a leading zero"};
        }
        if (peek() == '.') {
            ++at_;
            if (digits() == 0) throw SaysNothing{"a number with no digit after its point"};
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (digits() == 0) throw SaysNothing{"a number with no digit in its exponent"};
        }
        return text_.substr(start, at_ - start);
    }

    unsigned hex4() {
        if (at_ + 4 > text_.size()) throw SaysNothing{"a cut \\u escape"};
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0) throw SaysNothing{"a \\u escape that is not hex"};
            code = code * 16 + static_cast<unsigned>(d);
        }
        return code;
    }
    static void utf8(std::string* out, unsigned code) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // One well-formed UTF-8 sequence at at_ (no overlong form, no surrogate, at most U+10FFFF).
    void sequence(std::string* out) {
        const unsigned char b = static_cast<unsigned char>(text_[at_]);
        std::size_t n = 0;
        unsigned code = 0, least = 0;
        if (b >= 0xC2 && b <= 0xDF) n = 1, code = b & 0x1F, least = 0x80;
        else if (b >= 0xE0 && b <= 0xEF) n = 2, code = b & 0x0F, least = 0x800;
        else if (b >= 0xF0 && b <= 0xF4) n = 3, code = b & 0x07, least = 0x10000;
        else throw SaysNothing{"a byte that begins no UTF-8 sequence"};
        if (at_ + n >= text_.size()) throw SaysNothing{"a cut UTF-8 sequence"};
        for (std::size_t i = 1; i <= n; ++i) {
            const unsigned char c = static_cast<unsigned char>(text_[at_ + i]);
            if ((c & 0xC0) != 0x80) throw SaysNothing{"a malformed UTF-8 sequence"};
            code = (code << 6) | (c & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            throw SaysNothing{"an overlong, surrogate or too large UTF-8 sequence"};
        }
        out->append(text_, at_, n + 1);
        at_ += n + 1;
    }

    std::string string() {
        ++at_;  // the opening quote
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) throw SaysNothing{"an unterminated string"};
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return out;
            }
            // A control character as it is: JSON wants it escaped, and libbson
            // refuses some (a tab) and takes others as the character they are.
            if (c >= 0x80) {
                sequence(&out);
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= text_.size()) throw SaysNothing{"a cut escape"};
            const char e = text_[at_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = hex4();
                    if (code >= 0xDC00 && code <= 0xDFFF) throw SaysNothing{"a lone low surrogate"};
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (text_.compare(at_, 2, "\\u") != 0) throw SaysNothing{"a lone high surrogate"};
                        at_ += 2;
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) throw SaysNothing{"a high surrogate without its low one"};
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    utf8(&out, code);
                    break;
                }
                default: throw SaysNothing{std::string("the escape \\") + e};
            }
        }
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

// What the JSON says as BSON, with extended JSON's $-forms as libbson takes
// them: an object nested in a document (not the top level, not a code's
// scope) whose first key is one of libbson's keywords is a type wrapper.
class Meaning {
public:
    Elements document(const Json& object) {
        Elements out;
        for (const auto& [key, value] : object.members) {
            if (key.find('\0') != std::string::npos) throw SaysNothing{"a key holding a NUL character"};
            Element e = element(value);
            e.key = key;
            out.push_back(std::move(e));
        }
        return out;
    }

private:
    static bool keyword(const std::string& key) {
        static const char* const kKeywords[] = {
            "$regularExpression", "$regex", "$options", "$code", "$scope", "$oid", "$binary", "$type", "$date",
            "$undefined", "$maxKey", "$minKey", "$timestamp", "$numberInt", "$numberLong", "$numberDouble",
            "$numberDecimal", "$dbPointer", "$symbol", "$uuid"};
        for (const char* k : kKeywords) {
            if (key == k) return true;
        }
        return false;
    }

    static Element scalar(unsigned char type, std::string value) {
        Element e;
        e.type = type;
        e.value = std::move(value);
        return e;
    }
    static Element any(unsigned char type) {
        Element e;
        e.type = type;
        e.anyValue = true;
        return e;
    }

    static bool fitsInteger(const std::string& token, bool negativeAllowed, std::int64_t low, std::int64_t high,
                            std::int64_t* out) {
        std::size_t i = 0;
        bool negative = false;
        if (i < token.size() && (token[i] == '-' || token[i] == '+')) negative = token[i++] == '-';
        if (negative && !negativeAllowed) return false;
        if (i == token.size()) return false;
        // Magnitude up to 2^63, digit by digit.
        unsigned long long magnitude = 0;
        for (; i < token.size(); ++i) {
            if (token[i] < '0' || token[i] > '9') return false;
            const unsigned d = static_cast<unsigned>(token[i] - '0');
            if (magnitude > (9223372036854775808ull - d) / 10) return false;
            magnitude = magnitude * 10 + d;
        }
        if (negative) {
            if (magnitude > 9223372036854775808ull) return false;
            *out = magnitude == 9223372036854775808ull ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
        } else {
            if (magnitude > 9223372036854775807ull) return false;
            *out = static_cast<std::int64_t>(magnitude);
        }
        return *out >= low && *out <= high;
    }
    static bool isInteger(const std::string& token) { return token.find_first_of(".eE") == std::string::npos; }

    static std::string doubleBytes(double d) {
        std::string out(8, '\0');
        std::memcpy(&out[0], &d, 8);
        return out;
    }
    // A JSON number token as a double; refused past the range of doubles.
    static double doubleOf(const std::string& token) {
        const double d = std::strtod(token.c_str(), nullptr);
        if (std::isinf(d)) throw SaysNothing{"the number " + token + " is past the range of a double"};
        return d;
    }

    Element number(const std::string& token) {
        if (isInteger(token)) {
            std::int64_t v = 0;
            if (!fitsInteger(token, true, INT64_MIN, INT64_MAX, &v)) {
                throw SaysNothing{"the integer " + token + " is past the 64-bit range"};
            }
            std::string bytes;
            if (v >= INT32_MIN && v <= INT32_MAX) {
                put32(&bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
                return scalar(0x10, bytes);
            }
            put64(&bytes, static_cast<std::uint64_t>(v));
            return scalar(0x12, bytes);
        }
        return scalar(0x01, doubleBytes(doubleOf(token)));
    }

    Element element(const Json& v) {
        switch (v.kind) {
            case Json::Object: {
                if (!v.members.empty() && keyword(v.members.front().first)) return wrapper(v);
                Element e;
                e.type = 0x03;
                e.children = document(v);
                return e;
            }
            case Json::Array: {
                Element e;
                e.type = 0x04;
                for (std::size_t i = 0; i < v.items.size(); ++i) {
                    Element item = element(v.items[i]);
                    item.key = std::to_string(i);
                    e.children.push_back(std::move(item));
                }
                return e;
            }
            case Json::String: return scalar(0x02, counted(v.text));
            case Json::Number: return number(v.text);
            case Json::True: return scalar(0x08, std::string(1, '\1'));
            case Json::False: return scalar(0x08, std::string(1, '\0'));
            case Json::Null: return scalar(0x0A, "");
            case Json::Special:
                return scalar(0x01, doubleBytes(v.text == "NaN" ? std::nan("") : v.text == "Infinity" ? HUGE_VAL : -HUGE_VAL));
        }
        throw NoVerdict{};
    }

    [[noreturn]] static void bad(const std::string& form, const std::string& why) {
        throw SaysNothing{"the " + form + " " + why};
    }
    static const std::string& stringOf(const Json& v, const std::string& form) {
        if (v.kind != Json::String) bad(form, "holds no string");
        return v.text;
    }
    static const Json* member(const Json& object, const char* key) {
        for (const auto& m : object.members) {
            if (m.first == key) return &m.second;
        }
        return nullptr;
    }
    // The members' keys, each once, are exactly `keys`.
    static bool keysAre(const Json& object, std::initializer_list<const char*> keys) {
        if (object.members.size() != keys.size()) return false;
        for (const char* k : keys) {
            if (member(object, k) == nullptr) return false;
        }
        return true;
    }
    static bool allHex(const std::string& s) {
        return s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    }
    static std::string hexBytes(const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
        return out;
    }
    // An integer text as libbson reads $numberInt and $numberLong: blanks
    // before it skipped, a sign, digits.
    static std::int64_t integerText(const std::string& text, std::int64_t low, std::int64_t high, const std::string& form) {
        const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
        std::int64_t v = 0;
        if (start == std::string::npos || !fitsInteger(text.substr(start), true, low, high, &v)) {
            bad(form, "\"" + text + "\" is not an integer in its range");
        }
        return v;
    }
    // Base64 as libbson decodes it: blanks among the digits are passed over.
    static std::string base64(const std::string& given, const std::string& form) {
        static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        for (const char c : given) {
            if (std::strchr(" \t\n\v\f\r", c) == nullptr || c == '\0') text += c;
        }
        if (text.size() % 4 != 0) bad(form, "is not base64 (its length)");
        std::string out;
        for (std::size_t i = 0; i < text.size(); i += 4) {
            unsigned group = 0;
            int pads = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const char c = text[i + k];
                if (c == '=' && i + 4 == text.size() && k >= 2) {
                    ++pads;
                    group <<= 6;
                    continue;
                }
                const std::size_t d = kAlphabet.find(c);
                if (d == std::string::npos || pads > 0) bad(form, "is not base64");
                group = (group << 6) | static_cast<unsigned>(d);
            }
            out += static_cast<char>(group >> 16);
            if (pads < 2) out += static_cast<char>((group >> 8) & 0xFF);
            if (pads < 1) out += static_cast<char>(group & 0xFF);
        }
        return out;
    }
    static Element binary(const std::string& data, const std::string& subtype, const std::string& form) {
        if (subtype.empty() || subtype.size() > 2 || !allHex(subtype)) bad(form, "subtype is not one or two hex digits");
        const int sub = std::stoi(subtype, nullptr, 16);
        if (sub == 2) return any(0x05);  // the old binary form: libbson adds its inner length
        std::string bytes;
        put32(&bytes, static_cast<std::uint32_t>(data.size()));
        bytes += static_cast<char>(sub);
        return scalar(0x05, bytes + data);
    }
    static std::string options(const std::string& given, const std::string& form) {
        if (given.find_first_not_of("ilmsux") != std::string::npos) bad(form, "options hold a letter other than i, l, m, s, u, x");
        std::string sorted;
        for (char c : std::string("ilmsux")) {
            if (given.find(c) != std::string::npos) sorted += c;
        }
        return sorted;
    }
    static Element regex(const std::string& pattern, const std::string& given, const std::string& form) {
        if (pattern.find('\0') != std::string::npos) bad(form, "pattern holds a NUL character");
        return scalar(0x0B, pattern + '\0' + options(given, form) + '\0');
    }
    static std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
        y -= m <= 2;
        const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    }
    // yyyy-mm-ddThh:mm:ss[.fff](Z|+hhmm|-hhmm); other spellings libbson
    // judges itself (only a date is expected).
    static Element dateText(const std::string& t) {
        const auto digitsAt = [&](std::size_t at, std::size_t n, int* out) {
            if (at + n > t.size()) return false;
            int v = 0;
            for (std::size_t i = at; i < at + n; ++i) {
                if (t[i] < '0' || t[i] > '9') return false;
                v = v * 10 + (t[i] - '0');
            }
            *out = v;
            return true;
        };
        int year, month, day, hour, minute, second;
        if (!digitsAt(0, 4, &year) || t.size() < 20 || t[4] != '-' || !digitsAt(5, 2, &month) || t[7] != '-' ||
            !digitsAt(8, 2, &day) || t[10] != 'T' || !digitsAt(11, 2, &hour) || t[13] != ':' ||
            !digitsAt(14, 2, &minute) || t[16] != ':' || !digitsAt(17, 2, &second)) {
            return any(0x09);
        }
        std::size_t at = 19;
        int millis = 0;
        if (t[at] == '.') {
            ++at;
            const std::size_t from = at;
            while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
            if (at - from != 3) return any(0x09);
            digitsAt(from, 3, &millis);
        }
        int offset = 0;
        if (at < t.size() && t[at] == 'Z' && at + 1 == t.size()) {
        } else if (at + 5 == t.size() && (t[at] == '+' || t[at] == '-')) {
            int oh, om;
            if (!digitsAt(at + 1, 2, &oh) || !digitsAt(at + 3, 2, &om)) return any(0x09);
            offset = (t[at] == '+' ? 1 : -1) * (oh * 60 + om);
        } else {
            return any(0x09);
        }
        static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap)) {
            throw SaysNothing{"the $date \"" + t + "\" is no calendar date"};
        }
        if (hour > 23 || minute > 59 || second > 59) return any(0x09);
        const std::int64_t ms =
            ((daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 24 + hour) * 60 + minute -
             offset) * 60000 + second * 1000 + millis;
        std::string bytes;
        put64(&bytes, static_cast<std::uint64_t>(ms));
        return scalar(0x09, bytes);
    }

    static bool repeatsAKey(const Json& object) {
        for (std::size_t i = 0; i < object.members.size(); ++i) {
            for (std::size_t j = i + 1; j < object.members.size(); ++j) {
                if (object.members[i].first == object.members[j].first) return true;
            }
        }
        return false;
    }

    Element wrapper(const Json& w) {
        const std::string& first = w.members.front().first;
        // A key given twice in the form or in an object of it ({"t": ..., "i": ...}):
        // libbson keeps one of them.
        if (repeatsAKey(w)) return any(0);
        for (const auto& m : w.members) {
            if (m.second.kind == Json::Object && repeatsAKey(m.second)) return any(0);
            if (m.second.kind == Json::Object) {
                for (const auto& inner : m.second.members) {
                    if (inner.second.kind == Json::Object && repeatsAKey(inner.second)) return any(0);
                }
            }
        }
        const Json& v = w.members.front().second;
        std::string bytes;
        if (first == "$numberInt" || first == "$numberLong") {
            if (!keysAre(w, {first.c_str()})) bad(first, "has other keys beside it");
            const bool wide = first == "$numberLong";
            const std::int64_t n = integerText(stringOf(v, first), wide ? INT64_MIN : INT32_MIN,
                                               wide ? INT64_MAX : INT32_MAX, first);
            if (!wide) {
                put32(&bytes, static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
                return scalar(0x10, bytes);
            }
            put64(&bytes, static_cast<std::uint64_t>(n));
            return scalar(0x12, bytes);
        }
        if (first == "$numberDouble") {
            if (!keysAre(w, {"$numberDouble"})) bad(first, "has other keys beside it");
            const std::string& t = stringOf(v, first);
            if (t == "NaN") return scalar(0x01, doubleBytes(std::nan("")));
            if (t == "Infinity") return scalar(0x01, doubleBytes(HUGE_VAL));
            if (t == "-Infinity") return scalar(0x01, doubleBytes(-HUGE_VAL));
            // A decimal number: a sign, digits with a point among or around them, an exponent.
            std::size_t i = 0, digits = 0;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
            if (i < t.size() && t[i] == '.') {
                ++i;
                while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
            }
            if (digits > 0 && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
                ++i;
                if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
                std::size_t exponent = 0;
                while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exponent;
                if (exponent == 0) digits = 0;
            }
            if (digits == 0 || i != t.size()) bad(first, "\"" + t + "\" is not a decimal number, Infinity, -Infinity or NaN");
            return scalar(0x01, doubleBytes(doubleOf(t)));
        }
        if (first == "$numberDecimal") {
            if (!keysAre(w, {"$numberDecimal"})) bad(first, "has other keys beside it");
            stringOf(v, first);
            return any(0x13);
        }
        // A $type first is a legacy binary's when a subtype and base64 digits
        // follow; otherwise libbson reads it as a query's operator or refuses it.
        const Json* legacyData = member(w, "$binary");
        const bool legacyBinary = first == "$type" && v.kind == Json::String && !v.text.empty() && v.text.size() <= 2 &&
                                  allHex(v.text) && legacyData != nullptr && legacyData->kind == Json::String;
        if (first == "$binary" || legacyBinary) {
            const Json* data = member(w, "$binary");
            if (data->kind == Json::Object) {
                if (!keysAre(w, {"$binary"}) || !keysAre(*data, {"base64", "subType"})) bad("$binary", "has other keys");
                return binary(base64(stringOf(*member(*data, "base64"), "$binary"), "$binary"),
                              stringOf(*member(*data, "subType"), "$binary"), "$binary");
            }
            if (!keysAre(w, {"$binary", "$type"})) bad("$binary", "has no $type or other keys");
            return binary(base64(stringOf(*data, "$binary"), "$binary"), stringOf(*member(w, "$type"), "$type"), "$binary");
        }
        if (first == "$type") return any(0);  // libbson reads a lone $type as a query's operator, or refuses it
        if (first == "$uuid") {
            if (!keysAre(w, {"$uuid"})) bad(first, "has other keys beside it");
            const std::string& t = stringOf(v, first);
            std::string digits;
            for (std::size_t i = 0; i < t.size(); ++i) {
                if (i == 8 || i == 13 || i == 18 || i == 23) {
                    if (t[i] != '-') bad(first, "is not 8-4-4-4-12 hex digits");
                } else {
                    digits += t[i];
                }
            }
            if (t.size() != 36 || !allHex(digits)) bad(first, "is not 8-4-4-4-12 hex digits");
            return binary(hexBytes(digits), "4", first);
        }
        if (first == "$oid") {
            if (!keysAre(w, {"$oid"})) bad(first, "has other keys beside it");
            const std::string& t = stringOf(v, first);
            if (t.size() != 24 || !allHex(t)) bad(first, "is not 24 hex digits");
            return scalar(0x07, hexBytes(t));
        }
        if (first == "$symbol") {
            if (!keysAre(w, {"$symbol"})) bad(first, "has other keys beside it");
            return scalar(0x0E, counted(stringOf(v, first)));
        }
        if (first == "$code" || first == "$scope") {
            const Json* code = member(w, "$code");
            const Json* scope = member(w, "$scope");
            if (code == nullptr) bad("$scope", "has no $code");
            const std::string& text = stringOf(*code, "$code");
            if (scope == nullptr) {
                if (!keysAre(w, {"$code"})) bad("$code", "has other keys beside it");
                return scalar(0x0D, counted(text));
            }
            if (!keysAre(w, {"$code", "$scope"}) || scope->kind != Json::Object) bad("$code", "has no scope document");
            Element e;
            e.type = 0x0F;
            e.value = counted(text);
            e.children = document(*scope);
            return e;
        }
        if (first == "$timestamp") {
            if (!keysAre(w, {"$timestamp"}) || v.kind != Json::Object || !keysAre(v, {"t", "i"})) {
                bad(first, "is not {\"t\": ..., \"i\": ...}");
            }
            std::int64_t t = 0, i = 0;
            const Json* jt = member(v, "t");
            const Json* ji = member(v, "i");
            if (jt->kind != Json::Number || ji->kind != Json::Number || !isInteger(jt->text) || !isInteger(ji->text) ||
                !fitsInteger(jt->text, true, 0, 4294967295ll, &t) || !fitsInteger(ji->text, true, 0, 4294967295ll, &i)) {
                bad(first, "t or i is not an integer from 0 to 4294967295");
            }
            put32(&bytes, static_cast<std::uint32_t>(i));
            put32(&bytes, static_cast<std::uint32_t>(t));
            return scalar(0x11, bytes);
        }
        if (first == "$regularExpression") {
            if (!keysAre(w, {"$regularExpression"}) || v.kind != Json::Object || !keysAre(v, {"pattern", "options"})) {
                bad(first, "is not {\"pattern\": ..., \"options\": ...}");
            }
            return regex(stringOf(*member(v, "pattern"), first), stringOf(*member(v, "options"), first), first);
        }
        if (first == "$regex" || first == "$options") {
            const Json* pattern = member(w, "$regex");
            const Json* given = member(w, "$options");
            if (pattern == nullptr) bad("$options", "has no $regex");
            if (!(given == nullptr ? keysAre(w, {"$regex"}) : keysAre(w, {"$regex", "$options"}))) {
                bad("$regex", "has other keys beside it");
            }
            return regex(stringOf(*pattern, "$regex"), given == nullptr ? "" : stringOf(*given, "$options"), "$regex");
        }
        if (first == "$dbPointer") {
            if (!keysAre(w, {"$dbPointer"}) || v.kind != Json::Object || !keysAre(v, {"$ref", "$id"})) {
                bad(first, "is not {\"$ref\": ..., \"$id\": ...}");
            }
            const Json* id = member(v, "$id");
            if (id->kind != Json::Object || !keysAre(*id, {"$oid"})) bad(first, "$id is no {\"$oid\": ...}");
            const std::string& oid = stringOf(*member(*id, "$oid"), first);
            if (oid.size() != 24 || !allHex(oid)) bad(first, "$oid is not 24 hex digits");
            return scalar(0x0C, counted(stringOf(*member(v, "$ref"), first)) + hexBytes(oid));
        }
        if (first == "$date") {
            if (!keysAre(w, {"$date"})) bad(first, "has other keys beside it");
            std::int64_t ms = 0;
            if (v.kind == Json::String) return dateText(v.text);
            if (v.kind == Json::Number) {
                if (!isInteger(v.text) || !fitsInteger(v.text, true, INT64_MIN, INT64_MAX, &ms)) {
                    bad(first, v.text + " is not a 64-bit integer");
                }
            } else if (v.kind == Json::Object && keysAre(v, {"$numberLong"})) {
                ms = integerText(stringOf(*member(v, "$numberLong"), first), INT64_MIN, INT64_MAX, first);
            } else {
                bad(first, "holds neither a date text nor milliseconds");
            }
            put64(&bytes, static_cast<std::uint64_t>(ms));
            return scalar(0x09, bytes);
        }
        if (first == "$minKey" || first == "$maxKey") {
            if (!keysAre(w, {first.c_str()}) || v.kind != Json::Number || v.text != "1") bad(first, "is not 1");
            return scalar(first == "$minKey" ? 0xFF : 0x7F, "");
        }
        if (first == "$undefined") {
            if (!keysAre(w, {"$undefined"}) || v.kind != Json::True) bad(first, "is not true");
            return scalar(0x06, "");
        }
        throw NoVerdict{};
    }
};

// The text's own reading, compared with the document fromJson built.
void compareWithTheText(const std::string& text, const std::string& bytes) {
    std::string why;
    try {
        const Json top = StrictReader(text).document();
        const Elements expected = Meaning().document(top);
        const std::string diff = difference(expected, elementsOf(bytes.data()), "", false);
        if (!diff.empty()) finding("fromJson read a value other than the text says, at " + diff);
        return;
    } catch (const SaysNothing& nothing) {
        why = nothing.why;
    } catch (const NoVerdict&) {
        return;
    }
    finding("fromJson read text that says no document (" + why + ") as " + hexOf(bytes).substr(0, 400));
}

// {"d": document} and {"a": [document]}: the document as a field of another.
std::string nestedAsField(const std::string& doc) {
    std::string out;
    put32(&out, static_cast<std::uint32_t>(4 + 3 + doc.size() + 1));
    out += '\x03';
    out += std::string("d", 2);
    return out + doc + '\0';
}
std::string nestedInArray(const std::string& doc) {
    std::string array;
    put32(&array, static_cast<std::uint32_t>(4 + 3 + doc.size() + 1));
    array += '\x03';
    array += std::string("0", 2);
    array += doc + '\0';
    std::string out;
    put32(&out, static_cast<std::uint32_t>(4 + 3 + array.size() + 1));
    out += '\x04';
    out += std::string("a", 2);
    return out + array + '\0';
}

// Relaxed text reads back to the same values (the relaxed form keeps values,
// not integer widths).
void relaxedKeepsValues(const std::string& bytes, const std::string& relaxed, std::size_t limit) {
    std::string again;
    if (!readJson(relaxed, &again, limit)) finding("relaxed JSON does not read back: " + relaxed.substr(0, 400));
    const std::string diff = difference(elementsOf(bytes.data()), elementsOf(again.data()), "", true);
    if (!diff.empty()) finding("relaxed JSON reads back to other values, at " + diff + ": " + relaxed.substr(0, 400));
}

// What toJson writes of a document holding the one fromJson built reads back
// the same, or toJson refuses it.
void nestedWritesBack(const std::string& outer) {
    for (const bool relaxed : {false, true}) {
        std::string text;
        try {
            text = extendedJsonFromBson(outer.data(), outer.size(), relaxed, "toJson");
        } catch (const std::invalid_argument&) {
            continue;
        }
        if (relaxed) {
            relaxedKeepsValues(outer, text, tessera::host::kMaxJsonDocumentSize);
            continue;
        }
        std::string again;
        if (!readJson(text, &again)) finding("toJson of the document nested wrote text that does not read back: " + text.substr(0, 400));
        if (again != outer) {
            finding("toJson of the document nested wrote text that reads back as another document, at " +
                    difference(elementsOf(outer.data()), elementsOf(again.data()), "", false) + ": " + text.substr(0, 400));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string bytes;
    if (!readJson(text, &bytes)) return 0;
    compareWithTheText(text, bytes);

    // Every string libbson read was UTF-8, so the document can be written.
    std::string canonical, relaxed;
    try {
        canonical = extendedJsonFromBson(bytes.data(), bytes.size(), false, "toJson");
        relaxed = extendedJsonFromBson(bytes.data(), bytes.size(), true, "toJson");
    } catch (const std::exception& e) {
        finding(std::string("toJson refused a document fromJson built: ") + e.what());
    }
    // Read back with the size limit at the document's own size: the bound on
    // the text's length never refuses the text of a document within the
    // limit, and one byte less refuses the document.
    std::string again;
    if (!readJson(canonical, &again, bytes.size())) {
        finding("canonical JSON does not read back: " + canonical.substr(0, 400));
    }
    if (again != bytes) finding("canonical JSON reads back to other bytes: " + canonical.substr(0, 400));
    relaxedKeepsValues(bytes, relaxed, bytes.size());
    if (readJson(canonical, &again, bytes.size() - 1)) {
        finding("a document larger than the size limit was read: " + canonical.substr(0, 400));
    }

    // Within the reader's nesting limit, as a script may nest it.
    if (bytes.size() < tessera::host::kMaxJsonDocumentSize / 2) {
        nestedWritesBack(nestedAsField(bytes));
        nestedWritesBack(nestedInArray(bytes));
    }
    return 0;
}
