#pragma once
// The operating system's cryptographic random source (getrandom).
#include <cstddef>

namespace quennix {

// Fills all n bytes, or returns false (the buffer's content is then undefined).
bool FillRandomBytes(void* buffer, size_t n);

}  // namespace quennix
