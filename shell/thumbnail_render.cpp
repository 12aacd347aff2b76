#include "shell/thumbnail_render.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>

#include "backend/render_agg.h"
#include "core/engine.h"
#include "core/svg_listeners.h"
#include "core/io_streams.h"
#include "core/uri.h"
#include "platform/files.h"
#include "xml/parse_xml.h"

namespace morvane::shell {
namespace {

std::u16string decimal(long long v)
{
    std::u16string out;
    const bool negative = v < 0;
    unsigned long long u = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        out.insert(out.begin(), static_cast<char16_t>(u'0' + u % 10));
        u /= 10;
    } while (u);
    if (negative) out.insert(out.begin(), u'-');
    return out;
}

std::u16string describe(const xml_exception& e)
{
    if (e.code == -1) return u"the XML parser could not be created";
    std::u16string out = u"not well-formed XML";
    if (e.message) out += u" (" + std::u16string(e.message) + u")";
    out += u" at line " + decimal(e.line) + u", column " + decimal(e.column);
    return out;
}


} // namespace

HANDLE open_for_reading(const std::u16string& path)
{
    return CreateFileW(platform::to_ole(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

bool accept_thumbnail_file(const std::u16string& path, std::u16string& why)
{
    HANDLE file = open_for_reading(path);
    if (file == INVALID_HANDLE_VALUE) {
        why = platform::describe_error(GetLastError());
        return false;
    }
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    CloseHandle(file);
    // Only the low 32 bits count, as the size check always did; a file of
    // 4 GiB or more is refused as well rather than wrapping below the limit.
    if (high == 0 && low < k_max_file_size) return true;
    const unsigned long long size = (static_cast<unsigned long long>(high) << 32) | low;
    why = u"file too large: " + decimal(static_cast<long long>(size)) + u" bytes (the limit is " +
          decimal(k_max_file_size - 1) + u")";
    return false;
}

HBITMAP render_thumbnail(const std::u16string& path, LONG width, LONG height, std::u16string& why)
{
    // Step 2: the document's URL and MIME type (null for unknown extensions).
    std::u16string url;
    make_file_url(path, url);
    const char16_t* mime_type = get_mime_type(get_resource_type(path));

    // Steps 3 and 4: the file is opened by its whole UTF-16 name, so no path
    // is refused for holding characters above U+00FF.
    std::FILE* plain = platform::open_binary_file(path);
    if (!plain) {
        why = u"cannot open the file";
        return nullptr;
    }
    // Step 5. Gzip data are inflated from a standard stream; plain data are
    // read from the C file, which needs no C++ locale (whose tables cost a
    // process that draws one thumbnail more than many drawings).
    // Even an unopened standard stream builds the locale: made only for gzip.
    std::unique_ptr<std::ifstream> file;
    std::unique_ptr<io_bin_istream> stream;
    // A first byte that cannot start gzip goes back into the stream, which
    // then reads on from its buffer; only a false start needs a rewind.
    const int first = std::getc(plain);
    const int second = first == 0x1F ? std::getc(plain) : EOF;
    if (gzip_magic(first, second)) {
        std::fclose(plain);
        file = std::make_unique<std::ifstream>();
        if (!platform::open_binary_input(*file, path)) {
            why = u"cannot open the file";
            return nullptr;
        }
        stream = open_input_stream(*file);
    } else {
        if (first == 0x1F || std::ungetc(first, plain) == EOF) std::rewind(plain);
        stream.reset(new (std::nothrow) io_file_istream(plain));
        if (!stream) std::fclose(plain);
    }
    if (!stream) {
        why = u"cannot read the file";
        return nullptr;
    }
    // Step 6.
    rsurface_agg* surface = nullptr;
    try {
        surface = create_dib_surface(width, height, nullptr);
    } catch (const render_exception&) {
        surface = nullptr;
    }
    if (!surface) {
        why = u"cannot make a bitmap of " + decimal(width) + u" x " + decimal(height) + u" pixels";
        return nullptr;
    }
    // Step 7.
    std::unique_ptr<engine_base> engine;
    try {
        engine = std::make_unique<engine_base>(nullptr, 0);
        // One deadline for the whole extraction: load, fit and paint.
        engine->budget().m_one_deadline = true;
        // Step 8.
        engine->set_surface(surface);
        engine->set_medium(u"screen");
        engine->m_external_resources = true;
        engine->m_remote_resources = false;
        engine->add_implementor(new svg::svg_implementor());
        if (engine->load(*stream, url, mime_type, false)) {
            engine->view().m_clip_root_viewport = false;
            const affine_matrix before = engine->view().m_matrix;
            engine->zoom_to_document(true, 2.0);
            const affine_matrix& after = engine->view().m_matrix;
            // The same tolerance as the view's own change test, which decides
            // whether the fit repainted.
            const double d[6] = {before.a - after.a, before.b - after.b, before.c - after.c,
                                 before.d - after.d, before.e - after.e, before.f - after.f};
            bool unchanged = true;
            for (double v : d)
                if (!(std::fabs(v) <= k_epsilon)) unchanged = false;
            // The picture is always drawn once.
            if (unchanged) engine->paint(device_rect_list{});
            // A drawing given up part way is not a thumbnail.
            if (engine->budget().exhausted()) why = describe_overrun(engine->budget().overrun());
        } else {
            why = u"the document could not be loaded";
        }
    } catch (const xml_exception& e) {
        why = describe(e);
    } catch (const io_exception& e) {
        why = e.code == io_error_decompress  ? u"corrupt gzip data"
              : e.code == io_error_too_large ? u"gzip data expand to more than 16 MiB"
                                             : u"cannot read the file";
    } catch (const std::bad_alloc&) {
        why = u"out of memory";
    } catch (...) {
        if (why.empty()) why = u"the document could not be drawn";
    }
    // Step 9 or 10: the stream and the engine go first; the engine's drawing
    // context refers to the surface's pixels until it is gone.
    stream.reset();
    engine.reset();
    if (!why.empty()) {
        destroy_dib_surface(surface);
        return nullptr;
    }
    HBITMAP bitmap = nullptr;
    take_dib_bitmap(surface, &bitmap);
    if (!bitmap) why = u"the bitmap was lost";
    return bitmap;
}

} // namespace morvane::shell
