// The attributes the generated code and the container kinds lay their code
// out with.
#pragma once

// On the generated writers: inline everything they call, so each scalar
// field is the driver's append in place, however large the unit (the
// compiler's inlining budget for a unit of many records runs out otherwise).
// Container reads, writes and comparisons stay calls (TESSERA_NOINLINE): one
// copy per kind, shared by every record that has one.
#define TESSERA_FLATTEN __attribute__((flatten))
// A branch the compiler lays out of the straight path.
#define TESSERA_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#define TESSERA_NOINLINE __attribute__((noinline))
