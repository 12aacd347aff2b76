// morvane-thumb: a command-line client of the thumbnail module. It makes the
// calls a file manager makes: DllGetClassObject, IClassFactory::CreateInstance,
// IPersistFile::Load, IExtractImage::GetLocation, Extract; then writes the
// bitmap as an RGBA PNG. It also registers and unregisters the module against
// a REGEDIT4 hive file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/batch.h"
#include "cli/viewport.h"
#include "platform/bitmap.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace {

using morvane::platform::from_utf8;
using morvane::platform::to_utf8;

constexpr const char* k_program = "morvane-thumb";
constexpr const char* k_version = "0.1.0";
constexpr long k_max_side = 16384;
constexpr int k_exit_failed = 1;
constexpr int k_exit_usage = 2;

constexpr CLSID k_clsid_ext_thumbnail{0x1B52685D, 0x4B16, 0x4B46, {0xA0, 0xD7, 0xD2, 0x2C, 0x38, 0x50, 0x2C, 0xA4}};

constexpr const char* k_usage =
    "usage: morvane-thumb [--viewport] [--size N | --width W --height H] IN.svg OUT.png\n"
    "       morvane-thumb register --hive FILE [--module PATH]\n"
    "       morvane-thumb unregister --hive FILE [--module PATH]\n"
    "       morvane-thumb --batch [--viewport] [--size N | --width W --height H] [--jobs J] --out-dir DIR IN...\n"
    "       morvane-thumb --help | --version\n"
    "  --batch     one picture per IN, written as DIR/<file name of IN>.png, made on J threads (default: one\n"
    "              per core)\n"
    "  --viewport  draw the document's own viewport, scaled to fit and centred\n"
    "              (a conversion to PNG), instead of the thumbnail of its drawing\n";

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

// The thread's error object, or a generic text naming the result.
std::string cause_of(HRESULT hr, const char* what)
{
    const std::u16string description = morvane::platform::take_error_description();
    if (!description.empty()) return to_utf8(description);
    return std::string(what) + " failed (" + hex(hr) + ")";
}

bool parse_side(const std::string& text, LONG& out)
{
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < 1 || v > k_max_side) return false;
    out = static_cast<LONG>(v);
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

std::string absolute_path(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// The module, loaded as a file manager loads an in-process server.
class shell_module {
public:
    using get_class_object_fn = HRESULT (*)(REFCLSID, REFIID, void**);
    using plain_fn = HRESULT (*)();

    bool open(const std::string& path, std::string& error)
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
    ~shell_module()
    {
        if (m_handle && (!m_can_unload || m_can_unload() == S_OK)) dlclose(m_handle);
    }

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
    ~com_ptr()
    {
        if (p) p->Release();
    }
    void** out() { return reinterpret_cast<void**>(&p); }
};

bool write_png(const std::string& path, const morvane::platform::bitmap_pixels& pixels, std::string& error)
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
        return false;
    }
    return true;
}

int make_thumbnail(const std::string& in, const std::string& out, LONG width, LONG height)
{
    const std::string module_path = program_directory() + "/morvane-shell.so";
    shell_module module;
    std::string error;
    if (!module.open(module_path, error)) {
        report(module_path, error);
        return k_exit_failed;
    }
    SetErrorInfo(0, nullptr);
    com_ptr<IClassFactory> factory;
    HRESULT hr = module.m_get_class_object(k_clsid_ext_thumbnail, IID_IClassFactory, factory.out());
    if (FAILED(hr)) {
        report(module_path, cause_of(hr, "DllGetClassObject"));
        return k_exit_failed;
    }
    com_ptr<IPersistFile> persist;
    hr = factory.p->CreateInstance(nullptr, IID_IPersistFile, persist.out());
    if (FAILED(hr)) {
        report(module_path, cause_of(hr, "CreateInstance"));
        return k_exit_failed;
    }
    const std::u16string path = from_utf8(absolute_path(in));
    hr = persist.p->Load(path.c_str(), 0);
    if (FAILED(hr)) {
        report(in, cause_of(hr, "Load"));
        return k_exit_failed;
    }
    com_ptr<IExtractImage> extract;
    hr = persist.p->QueryInterface(IID_IExtractImage, extract.out());
    if (FAILED(hr)) {
        report(in, cause_of(hr, "QueryInterface(IExtractImage)"));
        return k_exit_failed;
    }
    char16_t location[260];
    DWORD priority = 0;
    DWORD flags = IEIFLAG_CACHE;
    const SIZE size{width, height};
    hr = extract.p->GetLocation(location, 260, &priority, &size, 32, &flags);
    if (FAILED(hr)) {
        report(in, cause_of(hr, "GetLocation"));
        return k_exit_failed;
    }
    HBITMAP bitmap = nullptr;
    hr = extract.p->Extract(&bitmap);
    if (FAILED(hr) || !bitmap) {
        report(in, cause_of(hr, "Extract"));
        return k_exit_failed;
    }
    morvane::platform::bitmap_pixels pixels;
    const bool read = morvane::platform::read_bitmap_rgba(bitmap, pixels);
    DeleteObject(bitmap);
    if (!read || pixels.width != width || pixels.height != height) {
        report(in, "the module returned a bitmap of the wrong shape");
        return k_exit_failed;
    }
    if (!write_png(out, pixels, error)) {
        report(out, error);
        return k_exit_failed;
    }
    return 0;
}

int make_viewport_picture(const std::string& in, const std::string& out, LONG width, LONG height)
{
    morvane::platform::bitmap_pixels pixels;
    std::string error;
    if (!morvane::cli::render_viewport(in, width, height, pixels, error)) {
        report(in, error);
        return k_exit_failed;
    }
    if (!write_png(out, pixels, error)) {
        report(out, error);
        return k_exit_failed;
    }
    return 0;
}

int run_registration(bool register_mode, const std::string& hive, const std::string& module_arg)
{
    const std::string module_path = module_arg.empty() ? program_directory() + "/morvane-shell.so"
                                                       : absolute_path(module_arg);
    std::string error;
    {
        std::lock_guard<std::mutex> guard(morvane_registry_lock());
        if (!morvane::platform::load_hive(morvane_classes_root(), hive, error)) {
            report(hive, error);
            return k_exit_failed;
        }
    }
    shell_module module;
    if (!module.open(module_path, error)) {
        report(module_path, error);
        return k_exit_failed;
    }
    const HRESULT hr = register_mode ? module.m_register() : module.m_unregister();
    if (FAILED(hr)) {
        report(hive, std::string(register_mode ? "registration" : "unregistration") + " failed (" + hex(hr) + ")");
        return k_exit_failed;
    }
    std::lock_guard<std::mutex> guard(morvane_registry_lock());
    if (!morvane::platform::save_hive(morvane_classes_root(), hive, error)) {
        report(hive, error);
        return k_exit_failed;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("arguments", "missing IN and OUT");
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(k_usage, stdout);
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("%s %s\n", k_program, k_version);
        return 0;
    }
    if (morvane::cli::is_batch_request(args)) return morvane::cli::run_batch(args);
    if (args[0] == "register" || args[0] == "unregister") {
        std::string hive, module_path;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if ((args[i] == "--hive" || args[i] == "--module") && i + 1 < args.size()) {
                (args[i] == "--hive" ? hive : module_path) = args[i + 1];
                ++i;
            } else {
                return usage_error(args[i], "unexpected argument");
            }
        }
        if (hive.empty()) return usage_error(args[0], "--hive FILE is required");
        return run_registration(args[0] == "register", hive, module_path);
    }
    LONG width = 256, height = 256;
    bool have_size = false, have_width = false, have_height = false, viewport = false;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--size" || a == "--width" || a == "--height") {
            if (i + 1 >= args.size()) return usage_error(a, "missing value");
            LONG v = 0;
            if (!parse_side(args[i + 1], v))
                return usage_error(a, "expected a whole number from 1 to " + std::to_string(k_max_side) + ", got '" +
                                          args[i + 1] + "'");
            if (a == "--size") {
                width = height = v;
                have_size = true;
            } else if (a == "--width") {
                width = v;
                have_width = true;
            } else {
                height = v;
                have_height = true;
            }
            ++i;
        } else if (a == "--viewport") {
            viewport = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return usage_error(a, "unknown option");
        } else {
            files.push_back(a);
        }
    }
    if (have_size && (have_width || have_height)) return usage_error("--size", "cannot be combined with --width/--height");
    if (have_width != have_height) return usage_error(have_width ? "--width" : "--height", "needs its partner option");
    if (files.size() != 2) return usage_error("arguments", "expected IN and OUT");
    if (viewport) return make_viewport_picture(files[0], files[1], width, height);
    return make_thumbnail(files[0], files[1], width, height);
}
