// morvane-thumb: the thumbnail module's picture as an RGBA PNG. --batch makes
// the calls a file manager makes (DllGetClassObject,
// IClassFactory::CreateInstance, IPersistFile::Load,
// IExtractImage::GetLocation, Extract); one file is drawn by the same code in
// process, since loading the module costs more than most drawings. Desktop
// thumbnail services call it in the form `-s SIZE URI OUT`
// (data/morvane.thumbnailer). It also registers and unregisters the module
// against a REGEDIT4 hive file.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch.h"
#include "cli/cli_common.h"
#include "cli/input_output.h"
#include "cli/picture.h"
#include "cli/viewport.h"
#include "platform/bitmap.h"
#include "platform/com.h"
#include "platform/memory.h"
#include "platform/registry.h"
#include "platform/shared_library.h"
#include "shell/thumbnail_render.h"

#if defined(MORVANE_STATIC_START)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace morvane::cli;
using morvane::platform::from_utf8;

#if defined(MORVANE_STATIC_START)
// This program is linked without the system's loader: a desktop starts it
// once per file, and a start that maps and binds no shared library costs a
// fraction of one that does. What needs a shared object (the module for
// --batch and registration, the system's font library for text, the C
// library's character-set modules) is handed whole to the complete program,
// the same sources linked the usual way, which lies beside the module.
// Nothing has been written by then: a picture is written once drawn.
char** g_arguments = nullptr;

[[noreturn]] void hand_over()
{
    std::fflush(nullptr);
    const std::string full = full_program_path();
    execv(full.c_str(), g_arguments);
    report(full, std::string("cannot start: ") + std::strerror(errno));
    std::_Exit(k_exit_failed);
}

// Whether a plain document may hold text, which needs the system's fonts:
// the name "text" after "<" or a prefix's ":" (text, tspan's parent,
// textPath). Such a document goes to the complete program before any
// work; one that draws text without saying so here (from gzip data, a
// referenced document, a script) is handed over when it first needs a font.
bool may_hold_text(const std::string& path)
{
    // Never blocks, and reads nothing but a regular file: the input was
    // checked to be one, and a pipe put in its place since must not lose
    // what the drawing would read.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) return false;
    struct stat st {};
    if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(file);
        return false;
    }
    // Read in pieces, each led by the last bytes of the one before, so that
    // a name across a boundary is seen. Bounded as the module bounds files.
    // On the heap, which a one-file run lays on large pages (see main),
    // where fresh stack pages would each cost a fault.
    constexpr std::size_t k_piece = 16384;
    const std::unique_ptr<char[]> storage(new char[k_piece]);
    char* const buffer = storage.get();
    std::size_t carry = 0, total = 0;
    bool found = false;
    while (!found && total <= static_cast<std::size_t>(k_max_input_bytes)) {
        const ssize_t got = read(file, buffer + carry, k_piece - carry);
        if (got <= 0) break;
        const auto n = static_cast<std::size_t>(got);
        total += n;
        const std::string_view piece(buffer, carry + n);
        for (std::size_t at = piece.find("text", 1); at != std::string_view::npos && !found;
             at = piece.find("text", at + 1))
            found = piece[at - 1] == '<' || piece[at - 1] == ':';
        carry = std::min<std::size_t>(4, piece.size());
        std::memmove(buffer, buffer + piece.size() - carry, carry);
    }
    close(file);
    return found;
}
#endif

constexpr const char* k_version = "0.1.0";

constexpr const char* k_usage =
    "usage: morvane-thumb [OPTIONS] IN OUT\n"
    "       morvane-thumb -s SIZE [OPTIONS] IN OUT\n"
    "       morvane-thumb --batch [--viewport] [--scripts] [--size N | --width W --height H] [--jobs J]\n"
    "                     [--timings FILE]\n"
    "                     --out-dir DIR IN...\n"
    "       morvane-thumb register|unregister --hive FILE [--module PATH]\n"
    "       morvane-thumb --help | --version\n"
    "\n"
    "IN is an SVG or SVGZ file, a file: URI, or - for standard input. OUT is the PNG file to write, or - for\n"
    "standard output. The picture is the thumbnail a file manager gets from the module: the drawing fitted\n"
    "into the picture with a 2-pixel margin, centred, on a transparent background.\n"
    "\n"
    "  -s SIZE             thumbnailer form, as desktop thumbnail services call it: the drawing fitted into\n"
    "                      SIZE x SIZE and the picture cut to the drawing's shape (a wide drawing gives a\n"
    "                      picture SIZE wide and less tall)\n"
    "  --size N            a picture of N x N pixels (default: 256)\n"
    "  --width W --height H\n"
    "                      a picture of W x H pixels (default: 256 x 256)\n"
    "  --viewport          draw the document's own viewport (its width and height, or its viewBox) scaled to\n"
    "                      fit and centred, as a browser shows the file, instead of the thumbnail of its\n"
    "                      drawing (default: off)\n"
    "  --scripts           run the document's scripts (JavaScript: script elements, onload handlers,\n"
    "                      zero-delay timers) before drawing it, as a browser shows it after loading; each\n"
    "                      script error or limit (2 s, 256 MB per document) is reported on one line and the\n"
    "                      document is drawn as it stands (default: off; the thumbnail module never runs\n"
    "                      scripts)\n"
    "  --background COLOR  fill behind the picture with a colour as documents write colours (red, #rgb,\n"
    "                      #rrggbb, rgb(r, g, b), a system colour) (default: none, transparent)\n"
    "  --batch             one picture per IN, written as DIR/<file name of IN>.png\n"
    "  --out-dir DIR       where --batch writes; created when missing (required with --batch)\n"
    "  --jobs J            --batch threads (default: one per available core)\n"
    "  --timings FILE      --batch writes one JSON line per IN to FILE: milliseconds of each stage\n"
    "  --hive FILE         the REGEDIT4 file that register and unregister change; created when missing\n"
    "  --module PATH       the module to register (default: the module this program loads)\n"
    "  -h, --help          this text\n"
    "  --version           the program's name and version\n"
    "\n"
    "Sizes are whole numbers from 1 to 16384. Exit status: 0 on success, 1 when a picture or a registration\n"
    "failed, 2 for a usage error; every failure prints one line \"morvane-thumb: SUBJECT: cause\" and writes\n"
    "nothing to OUT.\n";

// The thumbnail the module draws for `in`: the module's own drawing code
// (the checks of IPersistFile::Load, then Extract's) run in this process,
// which holds the same engine. A run for one file thus loads no module and
// none of the libraries the module brings; --batch goes through the module's
// COM calls. 0 or the exit status after reporting the failure.
int make_thumbnail(const input_file& in, LONG width, LONG height, HBITMAP& bitmap)
{
    const std::u16string path = from_utf8(absolute_path(in.path()));
    std::u16string why;
    if (morvane::shell::accept_thumbnail_file(path, why))
        bitmap = morvane::shell::render_thumbnail(path, width, height, why);
    if (bitmap) return 0;
    report(in.subject(), why.empty() ? "the thumbnail could not be drawn" : morvane::platform::to_utf8(why));
    return k_exit_failed;
}

struct picture_request {
    std::string in;
    std::string out;
    LONG width = 256;
    LONG height = 256;
    bool viewport = false;
    bool scripts = false;
    bool trim = false; // -s: cut to the drawing's shape
    background under;
};

int make_picture(const picture_request& request)
{
    std::string error;
    // The output is checked first: a wrong folder costs no rendering.
    if (!check_output(request.out, error)) {
        report(request.out, error);
        return k_exit_failed;
    }
#if defined(MORVANE_STATIC_START)
    // Standard input cannot be read twice: the complete program reads it.
    if (request.in == "-") hand_over();
#endif
    input_file in;
    if (!in.open(request.in, error)) {
        report(in.subject(), error);
        return k_exit_failed;
    }
#if defined(MORVANE_STATIC_START)
    if (may_hold_text(in.path())) hand_over();
#endif
    // The picture is written from where it lies, the module's bitmap or the
    // viewport's rows: trimming and the background need no copy of it.
    morvane::platform::bitmap_pixels rgba;
    struct owned_bitmap {
        HBITMAP handle = nullptr;
        ~owned_bitmap()
        {
            if (handle) DeleteObject(handle);
        }
    } bitmap;
    png_pixels pixels;
    if (request.viewport || request.scripts) {
        direct_options options;
        options.viewport = request.viewport;
        options.scripts = request.scripts;
        const std::string subject = in.subject();
        options.report = [&subject](const std::string& line) { report(subject, line); };
        if (!render_direct(in.path(), request.width, request.height, options, rgba, error)) {
            report(in.subject(), error);
            return k_exit_failed;
        }
        pixels = pixels_of(rgba);
    } else {
        if (const int status = make_thumbnail(in, request.width, request.height, bitmap.handle)) return status;
        if (!pixels_of(bitmap.handle, pixels) || pixels.width != static_cast<std::uint32_t>(request.width) ||
            pixels.height != static_cast<std::uint32_t>(request.height)) {
            report(in.subject(), "the module returned a bitmap of the wrong shape");
            return k_exit_failed;
        }
    }
    if (request.trim) trim_to_drawing(pixels);
    fill_background(pixels, request.under);
    if (!deliver_png(request.out, pixels, error)) {
        report(request.out == "-" ? "standard output" : request.out, error);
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
    // A reader that goes away gets a one-line error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
#if defined(MORVANE_STATIC_START)
    g_arguments = argv;
    morvane::platform::set_load_hand_over(hand_over);
#endif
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
    const bool registration = args[0] == "register" || args[0] == "unregister";
#if defined(MORVANE_STATIC_START)
    // Both load the module: handed over at once.
    if (registration || morvane::cli::is_batch_request(args)) hand_over();
#endif
    if (morvane::cli::is_batch_request(args)) return morvane::cli::run_batch(args);
    if (registration) {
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
    picture_request request;
    bool have_size = false, have_width = false, have_height = false, options_done = false;
    std::string size_option; // the option that set the size, for messages
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            files.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "-s" || a == "--size" || a == "--width" || a == "--height") {
            if (i + 1 >= args.size()) return usage_error(a, "missing value");
            long v = 0;
            if (!parse_whole(args[i + 1], k_max_side, v))
                return usage_error(a, "expected a whole number from 1 to " + std::to_string(k_max_side) + ", got '" +
                                          args[i + 1] + "'");
            if (a == "-s" || a == "--size") {
                if (have_size) return usage_error(a, "cannot be combined with " + size_option);
                request.width = request.height = static_cast<LONG>(v);
                request.trim = a == "-s";
                have_size = true;
                size_option = a;
            } else if (a == "--width") {
                request.width = static_cast<LONG>(v);
                have_width = true;
            } else {
                request.height = static_cast<LONG>(v);
                have_height = true;
            }
            ++i;
        } else if (a == "--background") {
            if (i + 1 >= args.size()) return usage_error(a, "missing value");
            std::string error;
            if (!parse_background(args[i + 1], request.under, error)) return usage_error(a, error);
            ++i;
        } else if (a == "--viewport") {
            request.viewport = true;
        } else if (a == "--scripts") {
            request.scripts = true;
        } else {
            return usage_error(a, "unknown option");
        }
    }
    if (have_size && (have_width || have_height))
        return usage_error(size_option, "cannot be combined with --width/--height");
    if (have_width != have_height) return usage_error(have_width ? "--width" : "--height", "needs its partner option");
    if (files.size() != 2) return usage_error("arguments", "expected IN and OUT");
    request.in = files[0];
    request.out = files[1];
    // One picture and the process ends: its heap is laid on large pages.
    morvane::platform::prepare_heap_for_one_picture(request.in.c_str());
    const int status = make_picture(request);
#if defined(__SANITIZE_ADDRESS__)
    return status; // the leak check runs at exit
#else
    // What is left (freeing caches and static tables) the system does at
    // once when the process ends.
    std::fflush(nullptr);
    std::_Exit(status);
#endif
}
