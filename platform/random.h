// The operating system's cryptographic random source.
#pragma once
#include <cstddef>

namespace plat {
// Fills the buffer; aborts the process when the system has no random source,
// since a guessable token would be worse than not starting.
void randomBytes(void* buffer, std::size_t size);
}  // namespace plat
