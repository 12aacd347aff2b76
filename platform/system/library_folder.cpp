#include "platform/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace {

// A function of this library itself, to ask the loader where it lies.
void anchor() {}

} // namespace

const char* morvane_library_folder()
{
    static const std::string folder = [] {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&anchor), &info) || !info.dli_fname) return std::string();
        const std::string path = info.dli_fname;
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }();
    return folder.c_str();
}
