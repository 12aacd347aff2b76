// Shared objects of the program's own that are loaded only when first
// needed, so that the libraries they bring stay out of processes that never
// need them (the system's font library, for instance).
#pragma once

namespace morvane::platform {

// The address of `symbol` in the shared object `file`, loading it on first
// use; null when the object or the symbol cannot be had. The object is found
// as the calling module's own libraries are (its run path, which points to
// the folder it is installed in), and stays loaded until the process ends.
void* library_symbol(const char* file, const char* symbol);

} // namespace morvane::platform
