// The --viewport mode of morvane-thumb: draws the document's own viewport
// scaled uniformly into the output and centred, as a browser shows the file.
// It drives the engine directly, not the thumbnail module; so does
// --scripts, which runs the document's scripts before drawing (the module
// never runs scripts).
#pragma once

#include <functional>
#include <string>

#include "platform/bitmap.h"

namespace morvane::cli {

// How render_direct draws a document.
struct direct_options {
    // The document's own viewport; false: the thumbnail's fit (the drawing's
    // box with a 2-pixel margin, on transparent white as Extract draws it).
    bool viewport = true;
    // Runs the document's scripts first; each error or limit they meet is
    // one line for `report`, and the document is drawn as it stands.
    bool scripts = false;
    std::function<void(const std::string& line)> report;
};

// Renders `path` into `out` (width x height, RGBA rows top first). False
// with `error` set when the file cannot be read or drawn.
bool render_direct(const std::string& path, LONG width, LONG height, const direct_options& options,
                   platform::bitmap_pixels& out, std::string& error);

inline bool render_viewport(const std::string& path, LONG width, LONG height, platform::bitmap_pixels& out,
                            std::string& error)
{
    return render_direct(path, width, height, direct_options{}, out, error);
}

} // namespace morvane::cli
