#include "cli/cli_common.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <png.h>
#include <unistd.h>
#include <vector>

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

std::string module_path()
{
    // The build tree keeps the module beside the program; an installed
    // program finds it in its library folder, relative to itself so that any
    // installation prefix works.
    const std::string directory = program_directory();
    const std::string beside = directory + "/morvane-shell.so";
    if (access(beside.c_str(), F_OK) == 0) return beside;
    return directory + "/" MORVANE_MODULE_FROM_PROGRAM "/morvane-shell.so";
}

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

bool write_png(const std::string& path, const platform::bitmap_pixels& pixels, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        std::remove(path.c_str());
        error = "cannot write: out of memory";
        return false;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(pixels.height));
    for (LONG y = 0; y < pixels.height; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(pixels.rgba.data()) +
                                            static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width) * 4;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::remove(path.c_str());
        error = "cannot write the PNG data";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        error = std::string("cannot write: ") + std::strerror(errno);
        std::remove(path.c_str());
        return false;
    }
    return true;
}

} // namespace morvane::cli
