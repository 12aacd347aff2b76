// The drawing half of Extract (its steps 2 to 10): opens the file, builds an
// engine for it and returns the picture as a new bitmap of exactly
// width x height, or null with `why` saying what failed.
#pragma once

#include <string>

#include "platform/com.h"

namespace morvane::shell {

HBITMAP render_thumbnail(const std::u16string& path, LONG width, LONG height, std::u16string& why);

} // namespace morvane::shell
