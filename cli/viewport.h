// The --viewport mode of morvane-thumb: draws the document's own viewport
// scaled uniformly into the output and centred, as a browser shows the file.
// It drives the engine directly, not the thumbnail module.
#pragma once

#include <string>

#include "platform/bitmap.h"

namespace morvane::cli {

// Renders `path` into `out` (width x height, RGBA rows top first). False
// with `error` set when the file cannot be read or drawn.
bool render_viewport(const std::string& path, LONG width, LONG height, platform::bitmap_pixels& out,
                     std::string& error);

} // namespace morvane::cli
