// morvane-thumb: a command-line client of the thumbnail module. It makes the
// calls a file manager makes: DllGetClassObject, IClassFactory::CreateInstance,
// IPersistFile::Load, IExtractImage::GetLocation, Extract; then writes the
// bitmap as an RGBA PNG. It also registers and unregisters the module against
// a REGEDIT4 hive file.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/cli_common.h"
#include "cli/viewport.h"
#include "platform/bitmap.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace {

using namespace morvane::cli;
using morvane::platform::from_utf8;

constexpr const char* k_version = "0.1.0";

constexpr const char* k_usage =
    "usage: morvane-thumb [--viewport] [--size N | --width W --height H] IN.svg OUT.png\n"
    "       morvane-thumb register --hive FILE [--module PATH]\n"
    "       morvane-thumb unregister --hive FILE [--module PATH]\n"
    "       morvane-thumb --batch [--viewport] [--size N | --width W --height H] [--jobs J] [--timings FILE]\n"
    "                     --out-dir DIR IN...\n"
    "       morvane-thumb --help | --version\n"
    "  --batch     one picture per IN, written as DIR/<file name of IN>.png, made on J threads (default: one\n"
    "              per core)\n"
    "  --timings   with --batch: one JSON line per IN in FILE, the milliseconds of each stage\n"
    "  --viewport  draw the document's own viewport, scaled to fit and centred\n"
    "              (a conversion to PNG), instead of the thumbnail of its drawing\n";

int make_thumbnail(const std::string& in, const std::string& out, LONG width, LONG height)
{
    const std::string module_path = morvane::cli::module_path();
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
    // Written straight from the bitmap's rows: no copy of the picture.
    png_pixels pixels;
    const bool read = pixels_of(bitmap, pixels);
    if (!read || pixels.width != static_cast<std::uint32_t>(width) ||
        pixels.height != static_cast<std::uint32_t>(height)) {
        DeleteObject(bitmap);
        report(in, "the module returned a bitmap of the wrong shape");
        return k_exit_failed;
    }
    const bool written = write_png(out, pixels, error);
    DeleteObject(bitmap);
    if (!written) {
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
    const std::string module_path = module_arg.empty() ? morvane::cli::module_path() : absolute_path(module_arg);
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
            long v = 0;
            if (!parse_whole(args[i + 1], k_max_side, v))
                return usage_error(a, "expected a whole number from 1 to " + std::to_string(k_max_side) + ", got '" +
                                          args[i + 1] + "'");
            if (a == "--size") {
                width = height = static_cast<LONG>(v);
                have_size = true;
            } else if (a == "--width") {
                width = static_cast<LONG>(v);
                have_width = true;
            } else {
                height = static_cast<LONG>(v);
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
