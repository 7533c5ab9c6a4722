// The attributes the generated code and the container kinds lay their code
// out with.
#pragma once

// On the generated writers: inline everything they call, so each scalar
// field is the driver's append in place, however large the unit (the
// compiler's inlining budget for a unit of many records runs out otherwise).
// Container reads, writes and comparisons stay calls (TESSERA_NOINLINE): one
// copy per kind, shared by every record that has one.
//
// GCC's block vectorizer would pack a writer's two cursor words (see
// ElementWriter) into one vector register wherever a field may be skipped,
// and move them back and forth between vector and general registers at
// every field; the writers are compiled without it. (The option is GCC's:
// clang builds, such as the fuzzers', only flatten.)
#if defined(__clang__)
#define TESSERA_FLATTEN __attribute__((flatten))
#else
#define TESSERA_FLATTEN __attribute__((flatten, optimize("no-tree-slp-vectorize")))
#endif
// A branch the compiler lays out of the straight path.
#define TESSERA_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#define TESSERA_NOINLINE __attribute__((noinline))
