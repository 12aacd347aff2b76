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

} // namespace morvane::platform

// The folder of the system library (platform/system), or "" when the loader
// cannot tell. A program that carries its own copy of the system layer
// answers with the folder its libraries lie in.
MORVANE_SYSTEM_API const char* morvane_library_folder();
