// Memory the program is about to fill.
#pragma once

#include <cstddef>

#include "platform/system_api.h"

namespace morvane::platform {

// Backs [data, data + bytes) with memory in one call, where the system can:
// a fresh buffer's first writes otherwise cost a page fault per page, which
// for a quarter-megabyte picture is most of a short process's time. Pages
// already there cost a look-up each. Best effort: nothing fails.
MORVANE_SYSTEM_API void prefault(void* data, std::size_t bytes);

} // namespace morvane::platform
