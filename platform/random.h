// The system's source of unpredictable bytes (for hash salts): read straight
// from the system, with none of the processor probing and device set-up of
// std::random_device, which costs a short process more than its parse.
#pragma once

#include <cstddef>

namespace morvane::platform {

// Fills `size` bytes; false when the system has no such source (or it fails).
bool random_bytes(void* out, std::size_t size);

} // namespace morvane::platform
