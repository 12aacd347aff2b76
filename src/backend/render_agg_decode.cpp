// Raster image decoders: PNG (libpng 1.6), JPEG (libjpeg 62 API) and GIF
// (giflib 5) into flipped B G R A surfaces. None of them throws; every
// failure releases what was made and gives null. The libraries report
// errors by long jumps, so the functions that set a jump point hold no
// objects with destructors.
#include "backend/render_agg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <algorithm>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "core/io_streams.h"
#include "core/work_budget.h"

namespace morvane {

namespace {

bool image_size_allowed(long long width, long long height)
{
    return width > 0 && height > 0 && width <= k_surface_max_side && height <= k_surface_max_side &&
           width * height <= k_surface_max_pixels;
}

// Reads through the seam; a throwing source counts as a failed read (-1).
std::int32_t source_read(image_source& source, void* buffer, std::int32_t n)
{
    try {
        return source.read(buffer, n);
    } catch (...) {
        return -1;
    }
}

bool source_eof(image_source& source)
{
    try {
        return source.eof();
    } catch (...) {
        return true;
    }
}

// --- PNG -------------------------------------------------------------------

constexpr double k_default_file_gamma = 0.45455;
constexpr double k_display_gamma = 2.2;
// libpng allocates a chunk's claimed length before reading its data, and
// inflates compressed metadata to whatever it claims: no chunk outside the
// image data may cost more than this. Larger ones are skipped.
constexpr png_alloc_size_t k_png_chunk_max = 8u << 20;
// Metadata that never changes a pixel is not read at all.
constexpr png_byte k_png_ignored_chunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0,
                                             's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0, 't', 'I', 'M', 'E', 0};

// Every decoded row (and every pass of an interlaced one) costs a step: a
// few bytes of data may claim tens of megapixels.
void png_row_callback(png_structp png, png_uint_32, int)
{
    if (!work_spend()) png_error(png, "work budget");
}

void png_read_callback(png_structp png, png_bytep data, png_size_t length)
{
    auto* source = static_cast<image_source*>(png_get_io_ptr(png));
    std::size_t done = 0;
    while (done < length) {
        const std::size_t want = std::min<std::size_t>(length - done, 1 << 20);
        const std::int32_t got = source_read(*source, data + done, std::int32_t(want));
        if (got <= 0) break;
        done += std::size_t(got);
    }
    // Short data would leave libpng parsing stale bytes: end it here.
    if (done < length) png_error(png, "truncated");
}

void png_error_callback(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warning_callback(png_structp, png_const_charp) {}

} // namespace

rsurface_agg* decode_png(image_source& source)
{
    png_byte signature[8];
    if (source_read(source, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) return nullptr;

    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_callback, png_warning_callback);
    if (!png) return nullptr;
    // Made before the jump point: nothing assigned after it may be read
    // after a jump unless it is volatile.
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    rsurface_agg* volatile surface = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        delete surface;
        std::free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    png_set_read_fn(png, &source, png_read_callback);
    png_set_read_status_fn(png, png_row_callback);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, k_surface_max_side, k_surface_max_side);
    png_set_chunk_malloc_max(png, k_png_chunk_max);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, k_png_ignored_chunks,
                                int(sizeof k_png_ignored_chunks / 5));
    png_read_info(png, info);

    double file_gamma = k_default_file_gamma;
    if (png_get_valid(png, info, PNG_INFO_gAMA)) png_get_gAMA(png, info, &file_gamma);
    png_set_gamma(png, k_display_gamma, file_gamma);

    const int colour_type = png_get_color_type(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (bit_depth == 16) png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_RGB:
        if (bit_depth == 16) png_set_strip_16(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_PALETTE:
        png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        if (bit_depth == 16) png_set_strip_16(png);
        break;
    default:
        png_error(png, "colour type");
    }
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!image_size_allowed(width, height) || png_get_rowbytes(png, info) != std::size_t(width) * 4)
        png_error(png, "size");
    surface = rsurface_agg_new(std::int32_t(width), std::int32_t(height), true);
    if (!surface) png_error(png, "no memory");
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!rows) png_error(png, "no memory");
    for (png_uint_32 k = 0; k < height; ++k) rows[k] = surface->row(std::int32_t(k));
    png_read_image(png, rows);
    png_read_end(png, nullptr);

    rsurface_agg* result = surface;
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

// --- JPEG ------------------------------------------------------------------

namespace {

constexpr std::size_t k_jpeg_block = 8192;

struct jpeg_error_jump {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

struct jpeg_stream_source {
    jpeg_source_mgr base;
    image_source* source;
    JOCTET buffer[k_jpeg_block];
};

void jpeg_error_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<jpeg_error_jump*>(cinfo->err)->jump, 1); }

// A progressive file with thousands of tiny scans costs a full pass each;
// real images use about ten.
constexpr int k_jpeg_max_scans = 500;

// Also called for every row of coefficients read or output, so a huge
// progressive image claimed by a few bytes stops with the document's budget.
void jpeg_progress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > k_jpeg_max_scans)
        jpeg_error_exit(cinfo);
    if (!work_spend()) jpeg_error_exit(cinfo);
}

// Progressive and multi-scan files keep every coefficient of the image; the
// library refuses more than this (it has no backing store), so such a file
// fails cleanly instead of growing the host.
constexpr long k_jpeg_max_memory = 256L << 20;
void jpeg_output_message(j_common_ptr) {}
void jpeg_init_source(j_decompress_ptr) {}
void jpeg_term_source(j_decompress_ptr) {}

// Suspends (returns false) at the end of the stream instead of inventing data.
boolean jpeg_fill_input_buffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<jpeg_stream_source*>(cinfo->src);
    if (source_eof(*src->source)) return FALSE;
    const std::int32_t got = source_read(*src->source, src->buffer, std::int32_t(k_jpeg_block));
    if (got <= 0) return FALSE;
    src->base.next_input_byte = src->buffer;
    src->base.bytes_in_buffer = std::size_t(got);
    return TRUE;
}

void jpeg_skip_input_data(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<jpeg_stream_source*>(cinfo->src);
    if (count <= 0) return;
    std::size_t n = std::size_t(count);
    if (n <= src->base.bytes_in_buffer) {
        src->base.next_input_byte += n;
        src->base.bytes_in_buffer -= n;
        return;
    }
    n -= src->base.bytes_in_buffer;
    src->base.bytes_in_buffer = 0;
    while (n > 0) {
        if (!jpeg_fill_input_buffer(cinfo)) {
            src->base.bytes_in_buffer = 0;
            return;
        }
        if (n < src->base.bytes_in_buffer) {
            // The surplus of the last refill stays in the buffer.
            src->base.next_input_byte += n;
            src->base.bytes_in_buffer -= n;
            return;
        }
        n -= src->base.bytes_in_buffer;
        src->base.bytes_in_buffer = 0;
    }
}

} // namespace

rsurface_agg* decode_jpeg(image_source& source)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_jump error;
    auto* src = static_cast<jpeg_stream_source*>(std::calloc(1, sizeof(jpeg_stream_source)));
    if (!src) return nullptr;
    rsurface_agg* volatile surface = nullptr;
    JSAMPLE* volatile line = nullptr;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = jpeg_error_exit;
    error.base.output_message = jpeg_output_message;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        delete surface;
        std::free(line);
        std::free(src);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = k_jpeg_max_memory;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpeg_progress;
    cinfo.progress = &progress;
    src->source = &source;
    src->base.init_source = jpeg_init_source;
    src->base.fill_input_buffer = jpeg_fill_input_buffer;
    src->base.skip_input_data = jpeg_skip_input_data;
    src->base.resync_to_restart = jpeg_resync_to_restart;
    src->base.term_source = jpeg_term_source;
    cinfo.src = &src->base;

    bool complete = false;
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK &&
        image_size_allowed(cinfo.image_width, cinfo.image_height)) {
        bool known = true;
        switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_RGB:
        case JCS_YCbCr:
            cinfo.out_color_space = JCS_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo.out_color_space = JCS_CMYK;
            break;
        default:
            known = false;
        }
        if (known && jpeg_start_decompress(&cinfo) &&
            image_size_allowed(cinfo.output_width, cinfo.output_height)) {
            const int w = int(cinfo.output_width), h = int(cinfo.output_height);
            const int components = cinfo.output_components;
            surface = rsurface_agg_new(w, h, true);
            line = static_cast<JSAMPLE*>(std::malloc(std::size_t(w) * std::size_t(components)));
            if (surface && line && (components == 3 || components == 4)) {
                // Rows the data never reaches stay transparent.
                clear_surface(surface);
                const bool adobe = cinfo.saw_Adobe_marker;
                while (cinfo.output_scanline < cinfo.output_height) {
                    JSAMPROW row_pointer = line;
                    // Zero lines means the stream ended (suspension): stop.
                    if (jpeg_read_scanlines(&cinfo, &row_pointer, 1) != 1) break;
                    std::uint8_t* out = surface->row(std::int32_t(cinfo.output_scanline) - 1);
                    const JSAMPLE* in = line;
                    for (int x = 0; x < w; ++x, out += 4, in += components) {
                        if (components == 3) {
                            out[0] = in[2];
                            out[1] = in[1];
                            out[2] = in[0];
                        } else if (adobe) {
                            const unsigned k = in[3];
                            out[2] = std::uint8_t(in[0] * k / 255);
                            out[1] = std::uint8_t(in[1] * k / 255);
                            out[0] = std::uint8_t(in[2] * k / 255);
                        } else {
                            const unsigned k = 255u - in[3];
                            out[2] = std::uint8_t((255u - in[0]) * k / 255);
                            out[1] = std::uint8_t((255u - in[1]) * k / 255);
                            out[0] = std::uint8_t((255u - in[2]) * k / 255);
                        }
                        out[3] = 255;
                    }
                }
                complete = cinfo.output_scanline >= cinfo.output_height;
            } else {
                delete surface;
                surface = nullptr;
            }
        }
    }
    std::free(line);
    line = nullptr;
    // A decompressor that ran out of data cannot be finished; abandon it.
    if (complete)
        jpeg_finish_decompress(&cinfo);
    else
        jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(src);
    return surface;
}

// --- GIF -------------------------------------------------------------------

namespace {

int gif_read_callback(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* source = static_cast<image_source*>(gif->UserData);
    int done = 0;
    while (done < length) {
        const std::int32_t got = source_read(*source, buffer + done, length - done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

void put_map_colour(std::uint8_t* p, const ColorMapObject* map, int index)
{
    if (index >= 0 && index < map->ColorCount) {
        const GifColorType& c = map->Colors[index];
        p[0] = c.Blue;
        p[1] = c.Green;
        p[2] = c.Red;
        p[3] = 255;
    } else {
        std::memset(p, 0, 4);
    }
}

// Reads the first image into a surface of the logical screen; null on failure.
rsurface_agg* read_first_gif_image(GifFileType* gif)
{
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return nullptr;
        if (type == TERMINATE_RECORD_TYPE) return nullptr;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return nullptr;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return nullptr;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return nullptr;
        break;
    }
    const GifImageDesc& desc = gif->Image;
    const long long screen_w = gif->SWidth, screen_h = gif->SHeight;
    if (desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0 ||
        screen_w < (long long)desc.Left + desc.Width || (long long)desc.Top + desc.Height > screen_h)
        return nullptr;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return nullptr;
    // A zero-sized screen cannot get a surface.
    if (!image_size_allowed(screen_w, screen_h)) return nullptr;
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(int(screen_w), int(screen_h), true));
    if (!surface) return nullptr;

    const int background = gif->SBackGroundColor;
    if (transparent == background) {
        clear_surface(surface.get());
    } else {
        std::uint8_t fill[4];
        put_map_colour(fill, map, background);
        for (int y = 0; y < surface->height(); ++y) {
            // A few bytes may claim a screen of a quarter of a gigapixel.
            if (!work_spend()) return nullptr;
            std::uint8_t* p = surface->row(y);
            for (int x = 0; x < surface->width(); ++x, p += 4) std::memcpy(p, fill, 4);
        }
    }
    if (desc.Width == 0 || desc.Height == 0) return surface.release();

    std::unique_ptr<GifPixelType[]> line(new (std::nothrow) GifPixelType[std::size_t(desc.Width)]);
    if (!line) return nullptr;
    auto read_row = [&](int r) {
        if (!work_spend() || DGifGetLine(gif, line.get(), desc.Width) == GIF_ERROR) return false;
        std::uint8_t* p = surface->row(desc.Top + r) + std::size_t(desc.Left) * 4;
        for (int i = 0; i < desc.Width; ++i, p += 4) {
            const int index = line[i];
            if (index != background) put_map_colour(p, map, index);
        }
        return true;
    };
    if (desc.Interlace) {
        static constexpr int starts[4] = {0, 4, 2, 1};
        static constexpr int steps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int r = starts[pass]; r < desc.Height; r += steps[pass])
                if (!read_row(r)) return nullptr;
    } else {
        for (int r = 0; r < desc.Height; ++r)
            if (!read_row(r)) return nullptr;
    }
    return surface.release();
}

} // namespace

rsurface_agg* decode_gif(image_source& source)
{
    int error = 0;
    GifFileType* gif = DGifOpen(&source, gif_read_callback, &error);
    if (!gif) return nullptr;
    rsurface_agg* surface = nullptr;
    try {
        surface = read_first_gif_image(gif);
    } catch (...) {
        surface = nullptr;
    }
    DGifCloseFile(gif, &error);
    return surface;
}

// --- io_bin_istream entries -------------------------------------------------

namespace {

class bin_stream_source : public image_source {
public:
    explicit bin_stream_source(io_bin_istream& stream) : m_stream(stream) {}
    std::int32_t read(void* buffer, std::int32_t n) override { return m_stream.read(buffer, n); }
    bool eof() override { return m_stream.eof(); }

private:
    io_bin_istream& m_stream;
};

} // namespace

rsurface_agg* decode_png(io_bin_istream& stream)
{
    bin_stream_source source(stream);
    return decode_png(static_cast<image_source&>(source));
}

rsurface_agg* decode_jpeg(io_bin_istream& stream)
{
    bin_stream_source source(stream);
    return decode_jpeg(static_cast<image_source&>(source));
}

rsurface_agg* decode_gif(io_bin_istream& stream)
{
    bin_stream_source source(stream);
    return decode_gif(static_cast<image_source&>(source));
}

} // namespace morvane
