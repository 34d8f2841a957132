// glibc's header spells its return type C's way; clang's C++ does not know that name
// (g++ lets it pass), and the fuzz build is clang's.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool

#include "platform/cpu.h"

namespace plat {

// The C library's loader found out the processor's features before main; asking it
// costs nothing. (The compiler's __builtin_cpu_supports would link in a constructor
// that asks the processor again at every start, a few dozen CPUID instructions, each
// of which a virtual machine traps.)
bool hasAvx2() { return CPU_FEATURE_ACTIVE(AVX2); }

}  // namespace plat
