#include "platform/shared_library.h"

#include <dlfcn.h>

namespace morvane::platform {

void* library_symbol(const char* file, const char* symbol)
{
    // dlopen searches the run path of the module this code is linked into,
    // the thumbnail module or a program. Kept for good: what it hands out
    // (faces, glyphs) lives as long as the process.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return handle ? dlsym(handle, symbol) : nullptr;
}

} // namespace morvane::platform
