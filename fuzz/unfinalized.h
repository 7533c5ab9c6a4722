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
