// What the command line does to a picture after the module drew it: the
// background colour behind it, and the thumbnailer's cut to the drawing's
// shape.
#pragma once

#include <cstdint>
#include <string>

#include "cli/png_writer.h"

namespace morvane::cli {

struct background {
    bool fill = false; // false: "none", the picture keeps its transparency
    std::uint8_t red = 0, green = 0, blue = 0;
};

// A colour as the engine reads colours in documents (a keyword, a system
// colour, #rgb, #rrggbb, rgb(...)), or "none" / "transparent" for no fill.
// False with `error` when the engine does not read it.
bool parse_background(const std::string& text, background& out, std::string& error);

// Lays the picture over an opaque fill of the colour, in place: the rows are
// the program's own (the module's bitmap, the viewport's picture).
void fill_background(const png_pixels& pixels, const background& colour);

// The module fits the drawing into the whole square and centres it; a
// drawing wider than tall leaves empty bands above and below (and the other
// way round). This cuts the part of those bands that is wider than the
// margin beside the drawing, so a thumbnail has the drawing's shape. An
// empty picture is left as it is. Only the view changes: the rows stay
// where they are.
void trim_to_drawing(png_pixels& pixels);

} // namespace morvane::cli
