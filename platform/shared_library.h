// Shared objects of the program's own that are loaded only when first
// needed, so that the libraries they bring stay out of processes that never
// need them (the system's font library, for instance).
#pragma once

#include "platform/system_api.h"

namespace morvane::platform {

// The address of `symbol` in the shared object `file`, loading it on first
// use; null when the object or the symbol cannot be had. The object is looked
// for beside the system library (the program's own libraries share one
// folder, in the build tree and when installed), then where the loader would
// look for a library of the calling module. It stays loaded until the
// process ends.
void* library_symbol(const char* file, const char* symbol);

// A program linked without the system's loader cannot load shared objects,
// nor the C library's character-set modules, which it loads the same way.
// Such a program names here what to do instead: hand the whole request to
// a sibling program that can, which does not return. Every other program
// leaves it unset.
void set_load_hand_over(void (*hand_over)());
// Called just before such a load: runs the hand-over when one is set.
void hand_over_load();

} // namespace morvane::platform

// The folder of the system library (platform/system), or "" when the loader
// cannot tell. A program that carries its own copy of the system layer
// answers with the folder its libraries lie in.
MORVANE_SYSTEM_API const char* morvane_library_folder();
