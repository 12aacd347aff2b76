// What every mode of morvane-thumb shares: the one-line failure reports and
// the thumbnail module loaded as a file manager loads an in-process server.
// Every mode writes through the PNG writer, cli/png_writer.h.
#pragma once

#include <string>

#include "cli/png_writer.h"
#include "platform/com.h"

#ifndef MORVANE_MODULE_FROM_PROGRAM
#define MORVANE_MODULE_FROM_PROGRAM "../lib/morvane"
#endif

namespace morvane::cli {

constexpr const char* k_program = "morvane-thumb";
constexpr long k_max_side = 16384;
constexpr int k_exit_failed = 1;
constexpr int k_exit_usage = 2;

constexpr CLSID k_clsid_ext_thumbnail{0x1B52685D, 0x4B16, 0x4B46, {0xA0, 0xD7, 0xD2, 0x2C, 0x38, 0x50, 0x2C, 0xA4}};

// "morvane-thumb: SUBJECT: CAUSE" on stderr.
void report(const std::string& subject, const std::string& cause);
// Reports a usage error and returns the usage exit status.
int usage_error(const std::string& subject, const std::string& cause);
// The result as 0x%08X.
std::string hex(HRESULT hr);
// The calling thread's error object, or a generic text naming the call and its result.
std::string cause_of(HRESULT hr, const char* what);
// A whole number from 1 to max, digits only.
bool parse_whole(const std::string& text, long max, long& out);

// The directory of the running program.
std::string program_directory();
// The module beside the program (a build tree), else in the library folder
// of the installation the program belongs to.
std::string module_path();
// The complete program, which a program linked without the system's loader
// hands requests to (see main.cpp): found as the module is.
constexpr const char* k_full_program = "morvane-thumb-full";
std::string full_program_path();
std::string absolute_path(const std::string& path);

// The module, loaded with dlopen; unloaded at the end when it agrees.
class shell_module {
public:
    using get_class_object_fn = HRESULT (*)(REFCLSID, REFIID, void**);
    using plain_fn = HRESULT (*)();

    shell_module() = default;
    shell_module(const shell_module&) = delete;
    shell_module& operator=(const shell_module&) = delete;
    ~shell_module();
    bool open(const std::string& path, std::string& error);

    get_class_object_fn m_get_class_object = nullptr;
    plain_fn m_can_unload = nullptr;
    plain_fn m_register = nullptr;
    plain_fn m_unregister = nullptr;

private:
    void* m_handle = nullptr;
};

// Releases an interface pointer at scope end.
template <class T>
struct com_ptr {
    T* p = nullptr;
    com_ptr() = default;
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    ~com_ptr()
    {
        if (p) p->Release();
    }
    void** out() { return reinterpret_cast<void**>(&p); }
};

} // namespace morvane::cli
