// The PNG writer of morvane-thumb: 8-bit RGBA pictures, non-interlaced,
// encoded for speed. Icons are flat colours over transparency, whose pixels
// repeat exactly: unfiltered rows and a fast whole-buffer deflate give files
// within a few percent of libpng's adaptive filters at zlib's default
// level, in a fraction of the time (bench/png_writer_bench.cpp measures the
// choices). Very large pictures are deflated in streamed pieces instead, so
// that memory stays near the size of the picture itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/gdi.h"

namespace morvane::cli {

// Rows of 4-byte pixels as they lie in memory.
struct png_pixels {
    const std::uint8_t* top_row = nullptr; // first byte of the top row
    std::ptrdiff_t stride = 0;             // bytes from a row to the one below it; negative when bottom-up
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool bgra = false; // bytes blue, green, red, alpha (a DIB); else red, green, blue, alpha
};

// Top-down RGBA rows.
png_pixels pixels_of(const platform::bitmap_pixels& pixels);
// The pixels of a 32-bit DIB section, read in place (the bitmap must outlive
// the writing); false for anything else.
bool pixels_of(HBITMAP bitmap, png_pixels& out);

// The filter type every row gets, or `adaptive`: per row the one whose
// output has the least sum of absolute values, as libpng chooses.
enum class png_filter : std::uint8_t { none, sub, up, average, paeth, adaptive };

struct png_options {
    // On real icons the filters cost more than they save: anti-aliased
    // edges filter into noise, while flat areas already repeat.
    png_filter filter = png_filter::none;
    // The deflate level, 1 (fastest) to 12 (smallest), or 0: chosen per
    // picture. Level 1 does two thirds of the work of 2 and is as good on
    // pictures of large flat areas; on pictures rich in detail (gradients,
    // many edges) its weaker matching costs up to a fifth more bytes. So 0
    // takes level 2 where more than one pixel in four (k_rich_share)
    // differs from its left neighbour, else 1. On 360 real icons at 256 px
    // the median file is then 4.5% above libpng's defaults (level 2
    // throughout: 2.9%, level 1: 9.1%), and deflating takes 29% less time
    // than level 2 throughout (level 1: 36%).
    int level = 0;
    // Pictures whose filtered bytes exceed this are deflated in streamed
    // pieces rather than as one buffer.
    std::size_t whole_limit = std::size_t{64} << 20;
};

// Appends the PNG file's bytes to `out`. False, with `error` saying why, for
// an empty picture or when memory runs out.
bool encode_png(const png_pixels& pixels, std::vector<std::uint8_t>& out, std::string& error,
                const png_options& options = {});

// Whether rows are copied with AVX2 where the processor has it (the
// default); tests turn it off to reach the baseline loops. Returns the
// setting before.
bool use_wide_vectors(bool on);

// Writes the PNG file. On failure `error` says why ("cannot write: reason")
// and no partial file is left.
bool write_png(const std::string& path, const png_pixels& pixels, std::string& error);
bool write_png(const std::string& path, const platform::bitmap_pixels& pixels, std::string& error);

} // namespace morvane::cli
