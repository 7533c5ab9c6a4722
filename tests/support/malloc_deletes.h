// The operator deletes of a program that replaces operator new with malloc
// (to count allocations, to probe them or to make large ones fail): every
// form frees with free, so whatever the program's operator new forms
// allocate, plain or nothrow, is released by the matching allocator.
// Replacement functions cannot be inline: include this in exactly one unit
// of the program, the one that defines its operator new forms.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
