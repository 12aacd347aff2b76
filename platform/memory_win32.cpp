#include "platform/memory.h"

namespace morvane::platform {

// Windows commits a fresh allocation's pages as they are touched, with no
// call to do it at once that is worth its cost here.
void prefault(void*, std::size_t) {}

} // namespace morvane::platform
