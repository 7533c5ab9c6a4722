// Loading Lua text chunks past a fault of Lua 5.2's parser.
//
// Lua 5.2.4's parser leaves the values past the third of a generic for's
// expression list (`for k in f, s, v, extra do`) in registers it no longer
// counts, and a local declared in the loop's body then corrupts its tables:
// `for _ in _,_,_,_ do local function _() end end` writes out of bounds
// inside lua_load, in any program over that library. The loaders below
// scan a text chunk as Lua's lexer reads it while they hand it to lua_load,
// and end the chunk before the parser reaches such a loop, which is then
// refused with a syntax error. Lua drops those values anyway, so no chunk
// that means something else is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include <lua.hpp>

namespace tessera::host {

// Reads a text chunk as Lua 5.2's lexer does (comments and long brackets of
// any level, short strings and their escapes, numbers, names), tracking
// brackets, braces, parentheses and the blocks `function`, `if` and `do`
// open, and finds a generic for whose expression list (between `in` and its
// `do`) has a fourth expression at its own level. Fed in pieces of any size;
// linear in the text, with a fixed state (no allocation, no recursion).
class ChunkScanner {
public:
    enum class Fault : std::uint8_t {
        None,
        ForList,  // a generic for of four or more expressions
        TooDeep,  // nested deeper than kMaxDepth, which Lua 5.2 refuses far sooner
    };
    // Deeper nesting is refused unchecked: Lua 5.2 parses at most 200 levels
    // (LUAI_MAXCCALLS), and each level counted here is at least one of them.
    static constexpr std::size_t kMaxDepth = 1000;

    // Scans the next piece of the chunk; returns how many of its bytes come
    // before the fault (n when there is none). Once a fault is found the
    // scanner keeps it and takes nothing more.
    std::size_t feed(const char* text, std::size_t n) noexcept;

    Fault fault() const noexcept { return fault_; }
    // The line the fault is on (1 for the first line), or the current line.
    int line() const noexcept { return line_; }
    // The chunk is precompiled (its first byte is Lua's signature): not scanned.
    bool binary() const noexcept { return state_ == State::Binary; }

private:
    enum class State : std::uint8_t {
        Start, Normal, Name, NumberZero, NumberExponent, NumberSign, NumberDigits, Dot, Dots, Minus,
        CommentStart, CommentOpen, LineComment, LongOpen, Long, LongClose, Short, ShortEscape, ShortSkip,
        Binary, Done,
    };
    // What each level of the stack is; an expression list keeps its count of
    // commas in its kind (ForList0 to ForList2).
    enum Kind : std::uint8_t { Paren, Bracket, Brace, Block, ForList0, ForList1, ForList2 };

    bool push(Kind kind) noexcept;
    void pop(Kind kind) noexcept;
    void comma() noexcept;
    void endName() noexcept;
    void newline(unsigned char c) noexcept;

    State state_ = State::Start;
    Fault fault_ = Fault::None;
    bool hex_ = false;             // the number being read is hexadecimal
    unsigned char quote_ = 0;      // the quote that ends the short string being read
    unsigned char lastNewline_ = 0;  // '\n' or '\r' just read: the other one after it ends the same line
    std::uint8_t nameLength_ = 0;  // at most sizeof name_ + 1 (longer than any keyword)
    char name_[8] = {};
    int line_ = 1;
    std::size_t level_ = 0;        // of the long bracket being read
    std::size_t closing_ = 0;      // '=' read so far of a long bracket's closing
    std::size_t depth_ = 0;
    Kind stack_[kMaxDepth] = {};
};

// lua_load through a ChunkScanner: the same status and results, except
// that a text chunk with a generic for of four or more expressions, or one
// nested deeper than the scanner follows, is refused with LUA_ERRSYNTAX and
// the message "<chunk>:<line>: ..." before Lua's parser reaches it. A
// precompiled chunk, and any chunk when mode allows no text, go to lua_load
// unscanned.
int loadCheckedChunk(lua_State* L, lua_Reader reader, void* data, const char* chunkname, const char* mode);

// luaL_loadbufferx through loadCheckedChunk.
int loadCheckedBuffer(lua_State* L, const char* text, std::size_t size, const char* chunkname, const char* mode);

// luaL_loadfilex through loadCheckedChunk: filename nullptr reads standard
// input; a first line starting with '#' and a UTF-8 byte-order mark are
// skipped, and an unreadable file is LUA_ERRFILE ("cannot open ...", "cannot
// read ..."), as there.
int loadCheckedFile(lua_State* L, const char* filename, const char* mode);

}  // namespace tessera::host
