/*
 * Command-line helpers: one-line messages on stderr, usage errors with their exit status, HRESULTs
 * as text, strict whole-number parsing, and paths found relative to the running executable.
 * shell_module loads the thumbnail module with dlopen and resolves its four COM entry points. open
 * must succeed before those pointers are used, and the destructor unloads the module only when it
 * answers DllCanUnloadNow with S_OK.
 */
#include "cli/cli_common.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

#include "platform/shared_library.h"

namespace morvane::cli {

void report(const std::string& subject, const std::string& cause)
{
    // One line whatever the text holds: file names and parser messages may
    // carry line breaks.
    std::string line = std::string(k_program) + ": " + subject + ": " + cause;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

int usage_error(const std::string& subject, const std::string& cause)
{
    report(subject, cause + " (see --help)");
    return k_exit_usage;
}

std::string hex(HRESULT hr)
{
    char text[16];
    // The result is always 0x plus eight uppercase hex digits (11 characters with the terminator),
    // with the HRESULT's bits taken as unsigned.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string cause_of(HRESULT hr, const char* what)
{
    const std::u16string description = platform::take_error_description();
    // A description left by the module takes precedence over the generic "what failed (0x...)"
    // text.
    if (!description.empty()) return platform::to_utf8(description);
    return std::string(what) + " failed (" + hex(hr) + ")";
}

bool parse_whole(const std::string& text, long max, long& out)
{
    // Only plain digits are accepted, so signs, spaces and "+" are refused. At most nine digits
    // keeps the value below 10^9, which fits a 32-bit long before the range check. "0" fails the v
    // < 1 test, while "007" gives 7.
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
    // readlink writes no terminator, so one byte is kept free for it. On failure, "." is used.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    const std::size_t slash = s.rfind('/');
    // "/usr/bin/morvane-thumb" gives "/usr/bin".
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

namespace {

// The build tree keeps the module and the complete program beside the
// program; an installed program finds them in its library folder, relative
// to itself so that any installation prefix works.
std::string companion_path(const std::string& file)
{
    const std::string directory = program_directory();
    const std::string beside = directory + "/" + file;
    if (access(beside.c_str(), F_OK) == 0) return beside;
    // The macro is a string literal joined to the "/" pieces at compile time. This path is
    // returned without checking it exists.
    return directory + "/" MORVANE_MODULE_FROM_PROGRAM "/" + file;
}

} // namespace

std::string module_path() { return companion_path("morvane-shell.so"); }

std::string full_program_path() { return companion_path(k_full_program); }

std::string absolute_path(const std::string& path)
{
    // A relative path is joined to the working directory without resolving "." or "..": "a.svg" in
    // /tmp becomes "/tmp/a.svg". If getcwd fails, the relative path is returned unchanged.
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

bool shell_module::open(const std::string& path, std::string& error)
{
    platform::hand_over_load();
    // RTLD_NOW resolves every symbol now, so a missing dependency fails here rather than
    // mid-extraction. RTLD_LOCAL keeps the module's symbols from binding to this program's.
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
    // All four entry points are required. On failure m_handle stays set, and the destructor still
    // decides whether to unload.
    if (!m_get_class_object || !m_can_unload || !m_register || !m_unregister) {
        error = "not a thumbnail module (entry points missing)";
        return false;
    }
    return true;
}

shell_module::~shell_module()
{
    // A module that reports it cannot unload stays loaded, since objects it made may still be
    // alive.
    if (m_handle && (!m_can_unload || m_can_unload() == S_OK)) dlclose(m_handle);
}

} // namespace morvane::cli
