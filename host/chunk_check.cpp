#include "chunk_check.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace tessera::host {

namespace {

// Lua 5.2's character classes (lctype.c: ASCII only, whatever the locale).
bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAlnum(unsigned char c) { return isAlpha(c) || isDigit(c); }
bool isXDigit(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNewline(unsigned char c) { return c == '\n' || c == '\r'; }
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first position from `from` that holds one of the bytes a to d, or n.
std::size_t skipUntil(const char* text, std::size_t from, std::size_t n, unsigned char a, unsigned char b,
                      unsigned char c, unsigned char d) noexcept {
    std::size_t i = from;
    while (i < n) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == a || byte == b || byte == c || byte == d) break;
        ++i;
    }
    return i;
}

}  // namespace

bool ChunkScanner::push(Kind kind) noexcept {
    if (depth_ == kMaxDepth) {
        fault_ = Fault::TooDeep;
        state_ = State::Done;
        return false;
    }
    stack_[depth_++] = kind;
    return true;
}

// A closing that does not match the innermost opening is a syntax error for
// Lua, which stops there; it is passed over.
void ChunkScanner::pop(Kind kind) noexcept {
    if (depth_ > 0 && stack_[depth_ - 1] == kind) --depth_;
}

void ChunkScanner::comma() noexcept {
    if (depth_ == 0) return;
    Kind& top = stack_[depth_ - 1];
    if (top == ForList0) {
        top = ForList1;
    } else if (top == ForList1) {
        top = ForList2;
    } else if (top == ForList2) {
        fault_ = Fault::ForList;
        state_ = State::Done;
    }
}

// `in` opens a generic for's expression list (Lua has no other `in`), which
// its `do` ends, opening the loop's body; every `do`, `if` and `function`
// opens a block that `end` closes.
void ChunkScanner::endName() noexcept {
    const auto is = [this](const char* keyword) {
        return std::strlen(keyword) == nameLength_ && std::memcmp(name_, keyword, nameLength_) == 0;
    };
    if (nameLength_ > sizeof name_) return;
    if (is("in")) {
        push(ForList0);
    } else if (is("do")) {
        if (depth_ > 0 && stack_[depth_ - 1] >= ForList0) {
            stack_[depth_ - 1] = Block;
        } else {
            push(Block);
        }
    } else if (is("if") || is("function")) {
        push(Block);
    } else if (is("end")) {
        pop(Block);
    }
}

// Lines as Lua counts them: "\n", "\r", "\r\n" and "\n\r" each end one.
void ChunkScanner::newline(unsigned char c) noexcept {
    if (!isNewline(c)) {
        lastNewline_ = 0;
    } else if (lastNewline_ != 0 && lastNewline_ != c) {
        lastNewline_ = 0;
    } else {
        if (line_ < INT_MAX) ++line_;
        lastNewline_ = c;
    }
}

std::size_t ChunkScanner::feed(const char* text, std::size_t n) noexcept {
    if (state_ == State::Binary) return n;
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Each case either takes c (break) or leaves it to the next state
        // (continue); a fault returns the bytes before c.
        switch (state_) {
            case State::Start:
                // lua_load reads a chunk starting with the signature's first
                // byte as bytecode.
                if (c == static_cast<unsigned char>(LUA_SIGNATURE[0])) {
                    state_ = State::Binary;
                    return n;
                }
                state_ = State::Normal;
                continue;
            case State::Normal:
                if (isAlpha(c)) {
                    nameLength_ = 0;
                    state_ = State::Name;
                    continue;
                }
                if (isDigit(c)) {
                    hex_ = false;
                    state_ = c == '0' ? State::NumberZero : State::NumberExponent;
                    break;
                }
                switch (c) {
                    case '.': state_ = State::Dot; break;
                    case '-': state_ = State::Minus; break;
                    case '[': level_ = 0; state_ = State::LongOpen; break;
                    case '"':
                    case '\'': quote_ = c; state_ = State::Short; break;
                    case '(': push(Paren); break;
                    case '{': push(Brace); break;
                    case ')': pop(Paren); break;
                    case ']': pop(Bracket); break;
                    case '}': pop(Brace); break;
                    case ',': comma(); break;
                    default: break;
                }
                if (fault_ != Fault::None) return i;
                break;
            case State::Name:
                if (isAlnum(c)) {
                    if (nameLength_ < sizeof name_) name_[nameLength_] = static_cast<char>(c);
                    if (nameLength_ <= sizeof name_) ++nameLength_;
                    break;
                }
                endName();
                if (fault_ != Fault::None) return i;
                state_ = State::Normal;
                continue;
            // A numeral as Lua reads one: after its first digit, "x" or "X"
            // once after a leading 0, then any hex digits and dots, each
            // exponent mark ("e" or "E", "p" or "P" in hex) followed by at
            // most one sign.
            case State::NumberZero:
                state_ = State::NumberExponent;
                if (c == 'x' || c == 'X') {
                    hex_ = true;
                    break;
                }
                continue;
            case State::NumberExponent:
                if (hex_ ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E')) {
                    state_ = State::NumberSign;
                    break;
                }
                state_ = State::NumberDigits;
                continue;
            case State::NumberSign:
                state_ = State::NumberDigits;
                if (c == '+' || c == '-') break;
                continue;
            case State::NumberDigits:
                if (isXDigit(c) || c == '.') {
                    state_ = State::NumberExponent;
                    break;
                }
                state_ = State::Normal;
                continue;
            case State::Dot:
                if (c == '.') {
                    state_ = State::Dots;
                    break;
                }
                if (isDigit(c)) {
                    hex_ = false;
                    state_ = c == '0' ? State::NumberZero : State::NumberExponent;
                    break;
                }
                state_ = State::Normal;
                continue;
            case State::Dots:
                state_ = State::Normal;
                if (c == '.') break;
                continue;
            case State::Minus:
                if (c == '-') {
                    state_ = State::CommentStart;
                    break;
                }
                state_ = State::Normal;
                continue;
            case State::CommentStart:
                if (c == '[') {
                    level_ = 0;
                    state_ = State::CommentOpen;
                    break;
                }
                state_ = State::LineComment;
                continue;
            case State::CommentOpen:
                if (c == '=') {
                    ++level_;
                    break;
                }
                if (c == '[') {
                    state_ = State::Long;
                    break;
                }
                state_ = State::LineComment;
                continue;
            case State::LineComment:
                if (!isNewline(c)) {
                    // Bytes with nothing to follow are taken in a run.
                    lastNewline_ = 0;
                    i = skipUntil(text, i, n, '\n', '\r', '\n', '\r');
                    continue;
                }
                state_ = State::Normal;
                continue;
            case State::LongOpen:
                if (c == '=') {
                    ++level_;
                    break;
                }
                if (c == '[') {
                    state_ = State::Long;
                    break;
                }
                // A bracket (after '=' a syntax error for Lua).
                if (!push(Bracket)) return i;
                state_ = State::Normal;
                continue;
            case State::Long:
                if (c == ']') {
                    closing_ = 0;
                    state_ = State::LongClose;
                } else if (!isNewline(c)) {
                    lastNewline_ = 0;
                    i = skipUntil(text, i, n, ']', '\n', '\r', ']');
                    continue;
                }
                break;
            case State::LongClose:
                if (c == '=') {
                    ++closing_;
                    break;
                }
                if (c == ']') {
                    if (closing_ == level_) {
                        state_ = State::Normal;
                    } else {
                        closing_ = 0;
                    }
                    break;
                }
                state_ = State::Long;
                continue;
            case State::Short:
                if (c != quote_ && c != '\\' && !isNewline(c)) {
                    lastNewline_ = 0;
                    i = skipUntil(text, i, n, quote_, '\\', '\n', '\r');
                    continue;
                }
                if (c == quote_) {
                    state_ = State::Normal;
                } else if (c == '\\') {
                    state_ = State::ShortEscape;
                } else if (isNewline(c) && !(lastNewline_ != 0 && lastNewline_ != c)) {
                    // An unfinished string, a syntax error for Lua; the
                    // second byte of an escaped "\r\n" or "\n\r" is taken.
                    state_ = State::Normal;
                    continue;
                }
                break;
            case State::ShortEscape:
                state_ = c == 'z' ? State::ShortSkip : State::Short;
                break;
            case State::ShortSkip:
                // "\z" skips the white space after it, line ends included.
                if (isSpace(c)) break;
                state_ = State::Short;
                continue;
            case State::Binary:
                return n;
            case State::Done:
                return i;
        }
        newline(c);
        ++i;
    }
    return n;
}

namespace {

// The reader lua_load is given: the caller's, through the scanner. At a
// fault it ends the chunk before the piece that holds it.
struct CheckedReader {
    lua_Reader reader;
    void* data;
    ChunkScanner scanner;
};

// Runs with no object that has a destructor: the caller's reader may raise
// a Lua error (a longjmp to lua_load).
const char* readChecked(lua_State* L, void* ud, std::size_t* size) {
    auto* checked = static_cast<CheckedReader*>(ud);
    if (checked->scanner.fault() != ChunkScanner::Fault::None) {
        *size = 0;
        return nullptr;
    }
    const char* piece = checked->reader(L, checked->data, size);
    if (piece == nullptr || *size == 0) return piece;
    if (checked->scanner.feed(piece, *size) < *size) {
        *size = 0;
        return nullptr;
    }
    return piece;
}

int loadThrough(lua_State* L, CheckedReader& checked, const char* chunkname, const char* mode) {
    // A mode without text makes lua_load refuse a text chunk before parsing.
    if (mode != nullptr && std::strchr(mode, 't') == nullptr) {
        return lua_load(L, checked.reader, checked.data, chunkname, mode);
    }
    return lua_load(L, &readChecked, &checked, chunkname, mode);
}

// The chunk's name as Lua's messages give it (luaO_chunkid, LUA_IDSIZE).
void chunkId(char* out, const char* source) {
    constexpr std::size_t size = LUA_IDSIZE;
    const std::size_t length = std::strlen(source);
    if (*source == '=') {
        const std::size_t kept = length <= size ? length - 1 : size - 1;
        std::memcpy(out, source + 1, kept);
        out[kept] = '\0';
    } else if (*source == '@') {
        if (length <= size) {
            std::memcpy(out, source + 1, length);
        } else {
            std::memcpy(out, "...", 3);
            std::memcpy(out + 3, source + 1 + length - (size - 3), size - 3);
        }
    } else {
        const char* newline = std::strchr(source, '\n');
        constexpr char prefix[] = "[string \"";
        constexpr std::size_t room = size - (sizeof prefix - 1) - 3 - 2 - 1;  // "...", "\"]" and '\0'
        std::memcpy(out, prefix, sizeof prefix - 1);
        char* at = out + sizeof prefix - 1;
        if (length < room && newline == nullptr) {
            std::memcpy(at, source, length);
            at += length;
        } else {
            std::size_t kept = newline != nullptr ? static_cast<std::size_t>(newline - source) : length;
            if (kept > room) kept = room;
            std::memcpy(at, source, kept);
            at += kept;
            std::memcpy(at, "...", 3);
            at += 3;
        }
        std::memcpy(at, "\"]", 3);
    }
}

// Replaces what lua_load left (a function or a message) by the refusal of
// the fault the scanner found, if any.
int refuseFault(lua_State* L, int status, const CheckedReader& checked, const char* chunkname) {
    const ChunkScanner& scanner = checked.scanner;
    if (scanner.fault() == ChunkScanner::Fault::None || status == LUA_ERRMEM) return status;
    char id[LUA_IDSIZE];
    chunkId(id, chunkname != nullptr ? chunkname : "?");
    lua_pop(L, 1);
    if (scanner.fault() == ChunkScanner::Fault::ForList) {
        lua_pushfstring(L,
                        "%s:%d: a generic 'for' with more than three expressions after 'in' is refused "
                        "(Lua 5.2's parser mishandles it; the loop uses the first three only)",
                        id, scanner.line());
    } else {
        lua_pushfstring(L, "%s:%d: more than %d nested levels of blocks and brackets are refused "
                        "(Lua 5.2's parser allows 200)",
                        id, scanner.line(), static_cast<int>(ChunkScanner::kMaxDepth));
    }
    return LUA_ERRSYNTAX;
}

struct Buffer {
    const char* text;
    std::size_t size;
};

const char* readBuffer(lua_State*, void* ud, std::size_t* size) {
    auto* buffer = static_cast<Buffer*>(ud);
    if (buffer->size == 0) return nullptr;
    *size = buffer->size;
    buffer->size = 0;
    return buffer->text;
}

// A file as luaL_loadfilex reads it: the bytes read ahead (a byte-order
// mark that is not one, the line end kept for a skipped first line, the
// first byte), then blocks.
struct File {
    int n;
    std::FILE* f;
    char buffer[LUAL_BUFFERSIZE];
};

const char* readFile(lua_State*, void* ud, std::size_t* size) {
    auto* file = static_cast<File*>(ud);
    if (file->n > 0) {
        *size = static_cast<std::size_t>(file->n);
        file->n = 0;
    } else {
        // fread may return bytes and set the end-of-file flag: reading again
        // after that would wait on a terminal.
        if (std::feof(file->f)) return nullptr;
        *size = std::fread(file->buffer, 1, sizeof file->buffer, file->f);
    }
    return file->buffer;
}

int fileError(lua_State* L, const char* what, int nameIndex) {
    const char* reason = std::strerror(errno);
    const char* filename = lua_tostring(L, nameIndex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, reason);
    lua_remove(L, nameIndex);
    return LUA_ERRFILE;
}

int skipByteOrderMark(File* file) {
    const char* mark = "\xEF\xBB\xBF";
    file->n = 0;
    int c;
    do {
        c = std::getc(file->f);
        if (c == EOF || c != static_cast<unsigned char>(*mark++)) return c;
        file->buffer[file->n++] = static_cast<char>(c);
    } while (*mark != '\0');
    file->n = 0;
    return std::getc(file->f);
}

// Skips a first line starting with '#' (a Unix executable's); *first is the
// byte after what was skipped.
bool skipFirstLineComment(File* file, int* first) {
    int c = *first = skipByteOrderMark(file);
    if (c != '#') return false;
    do {
        c = std::getc(file->f);
    } while (c != EOF && c != '\n');
    *first = std::getc(file->f);
    return true;
}

}  // namespace

int loadCheckedChunk(lua_State* L, lua_Reader reader, void* data, const char* chunkname, const char* mode) {
    CheckedReader checked{reader, data, {}};
    const int status = loadThrough(L, checked, chunkname, mode);
    return refuseFault(L, status, checked, chunkname);
}

int loadCheckedBuffer(lua_State* L, const char* text, std::size_t size, const char* chunkname, const char* mode) {
    Buffer buffer{text, size};
    return loadCheckedChunk(L, &readBuffer, &buffer, chunkname, mode);
}

int loadCheckedFile(lua_State* L, const char* filename, const char* mode) {
    File file;
    const int nameIndex = lua_gettop(L) + 1;
    if (filename == nullptr) {
        lua_pushliteral(L, "=stdin");
        file.f = stdin;
    } else {
        lua_pushfstring(L, "@%s", filename);
        file.f = std::fopen(filename, "r");
        if (file.f == nullptr) return fileError(L, "open", nameIndex);
    }
    int c;
    if (skipFirstLineComment(&file, &c)) file.buffer[file.n++] = '\n';  // keeps the line numbers
    if (c == LUA_SIGNATURE[0] && filename != nullptr) {
        file.f = std::freopen(filename, "rb", file.f);
        if (file.f == nullptr) return fileError(L, "reopen", nameIndex);
        skipFirstLineComment(&file, &c);
    }
    if (c != EOF) file.buffer[file.n++] = static_cast<char>(c);
    CheckedReader checked{&readFile, &file, {}};
    int status = loadThrough(L, checked, lua_tostring(L, -1), mode);
    const bool readFailed = std::ferror(file.f) != 0;
    if (filename != nullptr) std::fclose(file.f);
    if (readFailed) {
        lua_settop(L, nameIndex);
        return fileError(L, "read", nameIndex);
    }
    status = refuseFault(L, status, checked, lua_tostring(L, nameIndex));
    lua_remove(L, nameIndex);
    return status;
}

}  // namespace tessera::host
