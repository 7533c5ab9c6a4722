// Script objects and Lua classes whose finalizer Lua 5.2 never calls, for
// fuzz_script's leak check (see unfinalized.cpp).
#pragma once

#include <cstddef>

namespace tessera::fuzz {

// To be called by the state's allocator before Lua frees a block: a luabind
// object in it that was never finalized has its C++ object destroyed, and a
// Lua class in it has what it holds taken out of the leak check.
void releaseUnfinalized(void* block, std::size_t size);

// luabind objects and Lua classes alive (made and neither finalized nor freed).
std::size_t liveLuabindObjects();

// How many releaseUnfinalized found since the last call, which resets it.
std::size_t takeUnfinalizedCount();

// Forgets every object tracked: for a state whose memory goes back through
// another allocator.
void forgetLuabindObjects();

}  // namespace tessera::fuzz

namespace tessera::fuzz {

// The heap blocks one input allocates, recorded by malloc and free hooks
// from beginInput to endInput. endInput(true) takes every block the input
// allocated and left out of the leak check (see unfinalized.cpp).
void installAllocationHooks();
void beginInput();
void endInput(bool excludeLeftovers);

// Called by the state's allocator with each Lua block it frees: whether a
// finalizer's error ("error in __gc metamethod") surfaced in this input.
void noteFreedLuaBlock(const void* block, std::size_t size);
bool finalizerErrorSurfaced();

}  // namespace tessera::fuzz
