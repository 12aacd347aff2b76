#include "platform/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace morvane::platform {
namespace {

void (*g_hand_over)() = nullptr;

} // namespace

void set_load_hand_over(void (*hand_over)()) { g_hand_over = hand_over; }

void hand_over_load()
{
    if (g_hand_over) g_hand_over();
}

void* library_symbol(const char* file, const char* symbol)
{
    hand_over_load();
    // By its full path first: a search by name starts from the run path of
    // whichever object calls dlopen, which need not be ours (sanitizer
    // runtimes and preloaded libraries wrap dlopen). Kept loaded for good:
    // what the object hands out (faces, glyphs) lives as long as the process.
    constexpr int k_flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    void* handle = nullptr;
    const std::string folder = morvane_library_folder();
    if (!folder.empty()) handle = dlopen((folder + "/" + file).c_str(), k_flags);
    if (!handle) handle = dlopen(file, k_flags);
    return handle ? dlsym(handle, symbol) : nullptr;
}

} // namespace morvane::platform
