// The system font source: the resolver that serves installed families
// (one per process, shared by every engine) and the list of those families.
// Which implementation stands behind it is chosen at build time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fonts/font_manager.h"

namespace morvane {

// The process's system resolver. Its faces resolve any spelling of an
// installed family (case aside), the Windows core families, the generic
// families and comma-separated lists of them; a name it cannot serve gets
// no face.
base_font_resolver* system_font_resolver();

// The installed outline families, in the system's enumeration order,
// without duplicates. Read once per process.
const std::vector<std::u16string>& system_font_families();

// True when some installed face draws the character (or it is one that never
// draws, as a joiner): other fonts then borrow the system's glyph for it.
bool system_font_has_char(std::uint32_t code);

} // namespace morvane
