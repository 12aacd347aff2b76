#include "cli/cli_common.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace morvane::cli {

void report(const std::string& subject, const std::string& cause)
{
    std::fprintf(stderr, "%s: %s: %s\n", k_program, subject.c_str(), cause.c_str());
}

int usage_error(const std::string& subject, const std::string& cause)
{
    report(subject, cause + " (see --help)");
    return k_exit_usage;
}

std::string hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string cause_of(HRESULT hr, const char* what)
{
    const std::u16string description = platform::take_error_description();
    if (!description.empty()) return platform::to_utf8(description);
    return std::string(what) + " failed (" + hex(hr) + ")";
}

bool parse_whole(const std::string& text, long max, long& out)
{
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < 1 || v > max) return false;
    out = v;
    return true;
}

std::string program_directory()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    const std::size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

std::string module_path() { return program_directory() + "/morvane-shell.so"; }

std::string absolute_path(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

bool shell_module::open(const std::string& path, std::string& error)
{
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        error = why ? why : "cannot load";
        return false;
    }
    m_get_class_object = reinterpret_cast<get_class_object_fn>(dlsym(m_handle, "DllGetClassObject"));
    m_can_unload = reinterpret_cast<plain_fn>(dlsym(m_handle, "DllCanUnloadNow"));
    m_register = reinterpret_cast<plain_fn>(dlsym(m_handle, "DllRegisterServer"));
    m_unregister = reinterpret_cast<plain_fn>(dlsym(m_handle, "DllUnregisterServer"));
    if (!m_get_class_object || !m_can_unload || !m_register || !m_unregister) {
        error = "not a thumbnail module (entry points missing)";
        return false;
    }
    return true;
}

shell_module::~shell_module()
{
    if (m_handle && (!m_can_unload || m_can_unload() == S_OK)) dlclose(m_handle);
}

} // namespace morvane::cli
