// luabind releases a script object's C++ object, and a Lua class what it
// holds, only in their finalizers, and Lua 5.2 drops a finalizer it cannot
// call: one that falls due while 200 C calls are nested (the call to it is a
// "C stack overflow" and the object is then swept unfinalized), and one of an
// object made while the state closes. What they hold then leaks whatever the
// bindings do (docs/SCRIPTING.md), and a script whose Lua class constructs
// itself under pcalls meets the first in a moment. So that the leak checker
// still judges everything else, this file keeps every luabind object and Lua
// class of the state in view, and when Lua frees the memory of one whose
// finalizer never ran:
//   - a luabind object (object_rep) has its C++ object destroyed there, as
//     its finalizer would have: nothing of that touches Lua;
//   - a Lua class (class_rep) is not destroyed (its destructor releases
//     registry references, which cannot be done while Lua frees memory, nor
//     once the registry is gone at lua_close): what its memory points to is
//     taken out of the leak check instead.
//
// Every such object is made and destroyed by libluabind's functions below,
// which libluabind and the bindings call through the PLT: this executable's
// definitions of those symbols come first and forward to libluabind's.
// (Plain functions under the symbols' names: redefining luabind's members
// in C++ would construct or destroy their members a second time.)
#include "unfinalized.h"

#include <dlfcn.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

struct lua_State;

namespace {

enum class Kind { Object, Class };

struct Tracked {
    const void* at;
    Kind kind;
    bool operator<(const Tracked& other) const { return at < other.at; }
};

std::set<Tracked> g_tracked;
std::size_t g_unfinalized = 0;

void* luabindSymbol(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "fuzz_script: %s not found after the harness: %s\n", name, dlerror());
        std::abort();
    }
    return symbol;
}

using Destructor = void (*)(void*);

void destroyObjectRep(void* rep) {
    static const auto destroy = reinterpret_cast<Destructor>(luabindSymbol("_ZN7luabind6detail10object_repD1Ev"));
    destroy(rep);
}

void destroyClassRep(void* rep) {
    static const auto destroy = reinterpret_cast<Destructor>(luabindSymbol("_ZN7luabind6detail9class_repD1Ev"));
    destroy(rep);
}

// Every word from at to end that points into a heap block: that block (and
// what only it reaches) is not a leak.
void ignoreWhatItHolds(const void* at, const char* end) {
    for (const char* word = static_cast<const char*>(at); word + sizeof(void*) <= end; word += sizeof(void*)) {
        const void* pointer;
        std::memcpy(&pointer, word, sizeof pointer);
        if (pointer != nullptr) __lsan_ignore_object(pointer);
    }
}

}  // namespace

// luabind::detail::push_new_instance(lua_State*, class_rep*): every luabind object.
extern "C" void* tesseraFuzzPushNewInstance(lua_State* L, void* cls) __asm__("_ZN7luabind6detail17push_new_instanceEP9lua_StatePNS0_9class_repE");
extern "C" void* tesseraFuzzPushNewInstance(lua_State* L, void* cls) {
    using Push = void* (*)(lua_State*, void*);
    static const auto push = reinterpret_cast<Push>(luabindSymbol("_ZN7luabind6detail17push_new_instanceEP9lua_StatePNS0_9class_repE"));
    void* rep = push(L, cls);
    g_tracked.insert({rep, Kind::Object});
    return rep;
}

// luabind::detail::object_rep::~object_rep().
extern "C" void tesseraFuzzObjectRepDestructor(void* rep) __asm__("_ZN7luabind6detail10object_repD1Ev");
extern "C" void tesseraFuzzObjectRepDestructor(void* rep) {
    g_tracked.erase({rep, Kind::Object});
    destroyObjectRep(rep);
}

// luabind::detail::class_rep::class_rep(lua_State*, char const*): every Lua class.
extern "C" void tesseraFuzzLuaClassConstructor(void* rep, lua_State* L, const char* name) __asm__("_ZN7luabind6detail9class_repC1EP9lua_StatePKc");
extern "C" void tesseraFuzzLuaClassConstructor(void* rep, lua_State* L, const char* name) {
    using Constructor = void (*)(void*, lua_State*, const char*);
    static const auto construct = reinterpret_cast<Constructor>(luabindSymbol("_ZN7luabind6detail9class_repC1EP9lua_StatePKc"));
    construct(rep, L, name);
    g_tracked.insert({rep, Kind::Class});
}

// luabind::detail::class_rep::~class_rep().
extern "C" void tesseraFuzzClassRepDestructor(void* rep) __asm__("_ZN7luabind6detail9class_repD1Ev");
extern "C" void tesseraFuzzClassRepDestructor(void* rep) {
    g_tracked.erase({rep, Kind::Class});
    destroyClassRep(rep);
}

namespace tessera::fuzz {

void releaseUnfinalized(void* block, std::size_t size) {
    const char* end = static_cast<const char*>(block) + size;
    for (auto it = g_tracked.lower_bound({block, Kind::Object}); it != g_tracked.end() && static_cast<const char*>(it->at) < end;) {
        const Tracked found = *it;
        it = g_tracked.erase(it);
        ++g_unfinalized;
        if (found.kind == Kind::Object) {
            destroyObjectRep(const_cast<void*>(found.at));
        } else {
            ignoreWhatItHolds(found.at, end);
        }
    }
}

std::size_t liveLuabindObjects() { return g_tracked.size(); }

std::size_t takeUnfinalizedCount() {
    const std::size_t count = g_unfinalized;
    g_unfinalized = 0;
    return count;
}

void forgetLuabindObjects() { g_tracked.clear(); }

}  // namespace tessera::fuzz

// --- Inputs in which a finalizer's error surfaced ---------------------------
//
// When Lua 5.2 drops a finalizer (above), or a finalizer raises, the error
// "error in __gc metamethod (...)" is raised from whichever allocation ran
// the collector. When that allocation is one of luabind's own (the object
// it makes for a result, the text of an exception it turns into a Lua
// error), the error's longjmp skips the destructors of that call's C++
// objects: they leak, as they do when memory runs out there
// (docs/SCRIPTING.md). Whether such an error surfaced is known only once the
// input has run: its message is a Lua string, which Lua frees at the latest
// when the state closes, and the allocator looks into every freed block.
// LeakSanitizer can only be told afterwards which blocks not to report, so
// every block the input allocates is recorded (malloc and free hooks, into
// a fixed table, since a hook must not allocate) and, when such an error
// surfaced, what the input left is taken out of the leak check. Inputs in
// which none surfaced are judged in full.

#include <pthread.h>
#include <sanitizer/allocator_interface.h>

namespace {

constexpr std::size_t kSlots = std::size_t(1) << 23;  // a power of two
const void* const kErased = reinterpret_cast<const void*>(1);

const void** g_slots = nullptr;       // open addressing, linear probing
std::size_t g_used = 0;               // slots holding a block or kErased
bool g_recording = false;
pthread_t g_recorder;                 // only the thread that runs the input is recorded
bool g_overflowed = false;
bool g_finalizerError = false;

std::size_t slotOf(const void* p) {
    auto h = reinterpret_cast<std::uintptr_t>(p);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<std::size_t>(h) & (kSlots - 1);
}

bool recorded() { return g_recording && pthread_equal(pthread_self(), g_recorder); }

void onMalloc(const volatile void* block, std::size_t) {
    if (block == nullptr || !recorded()) return;
    const void* p = const_cast<const void*>(block);
    if (g_used >= kSlots / 2) {
        g_overflowed = true;
        return;
    }
    std::size_t i = slotOf(p);
    while (g_slots[i] != nullptr && g_slots[i] != kErased) i = (i + 1) & (kSlots - 1);
    if (g_slots[i] == nullptr) ++g_used;
    g_slots[i] = p;
}

void onFree(const volatile void* block) {
    if (block == nullptr || !recorded()) return;
    const void* p = const_cast<const void*>(block);
    for (std::size_t i = slotOf(p); g_slots[i] != nullptr; i = (i + 1) & (kSlots - 1)) {
        if (g_slots[i] == p) {
            g_slots[i] = kErased;
            return;
        }
    }
}

}  // namespace

namespace tessera::fuzz {

void installAllocationHooks() {
    g_slots = static_cast<const void**>(std::calloc(kSlots, sizeof(const void*)));
    if (g_slots == nullptr || __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) == 0) {
        std::fprintf(stderr, "fuzz_script: cannot record the blocks an input allocates\n");
        std::abort();
    }
}

void beginInput() {
    g_finalizerError = false;
    g_overflowed = false;
    g_recorder = pthread_self();
    g_recording = true;
}

void endInput(bool excludeLeftovers) {
    g_recording = false;
    if (excludeLeftovers && g_overflowed) {
        std::fprintf(stderr, "fuzz_script: the input allocated too many blocks to record; its leaks are judged\n");
    }
    for (std::size_t i = 0; i < kSlots && g_used != 0; ++i) {
        const void* p = g_slots[i];
        if (p == nullptr) continue;
        if (p != kErased && excludeLeftovers) __lsan_ignore_object(p);
        g_slots[i] = nullptr;
        --g_used;
    }
}

void noteFreedLuaBlock(const void* block, std::size_t size) {
    static constexpr char kMessage[] = "error in __gc metamethod";
    if (g_finalizerError || size < sizeof kMessage - 1 || size > 4096) return;
    if (memmem(block, size, kMessage, sizeof kMessage - 1) != nullptr) g_finalizerError = true;
}

bool finalizerErrorSurfaced() { return g_finalizerError; }

}  // namespace tessera::fuzz
