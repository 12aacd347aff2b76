#include "platform/shared_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace {

#if defined(MORVANE_SYSTEM_IN_PROGRAM)
// This copy is carried by the program itself, which then maps one library
// less at every start. The program's libraries lie beside it in the build
// tree, and in the folder MORVANE_SYSTEM_IN_PROGRAM names (relative to the
// program) once installed.
std::string find_folder()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    const std::string program(path, static_cast<std::size_t>(n));
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) return std::string();
    const std::string beside = program.substr(0, slash);
    if (access((beside + "/libmorvane-system.so").c_str(), F_OK) == 0) return beside;
    return beside + "/" MORVANE_SYSTEM_IN_PROGRAM;
}
#else
// A function of this library itself, to ask the loader where it lies.
void anchor() {}

std::string find_folder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&anchor), &info) || !info.dli_fname) return std::string();
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
#endif

} // namespace

const char* morvane_library_folder()
{
    static const std::string folder = find_folder();
    return folder.c_str();
}
