/*
 * Asks the compiler's built-in check whether the processor has AVX2.
 */
#include "platform/cpu.h"

namespace plat {

bool hasAvx2() { return __builtin_cpu_supports("avx2"); }

}  // namespace plat
