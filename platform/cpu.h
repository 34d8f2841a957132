// What the processor offers beyond the x86-64 baseline.
#pragma once

namespace plat {

// Whether AVX2 instructions can be used (the processor has them and the system saves
// their registers).
bool hasAvx2();

}  // namespace plat
