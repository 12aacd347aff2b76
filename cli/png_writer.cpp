#include "cli/png_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/cpu.h"
#include "platform/memory.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define MORVANE_PNG_AVX2 1
#endif

namespace morvane::cli {
namespace {

constexpr std::uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t k_color_rgba = 6;
// What a PNG chunk's length field can hold.
constexpr std::size_t k_max_chunk = 0x7FFFFFFF;
// IDAT pieces of the streamed path: large enough that chunk overhead is
// nothing, small enough to stay in cache.
constexpr std::size_t k_stream_chunk = 256 * 1024;
// Buffers a thread keeps for the next picture; a larger one (a picture far
// beyond thumbnail size) is given back at once.
constexpr std::size_t k_keep_bytes = std::size_t{4} << 20;
// Level 0: pictures where more than one pixel in this many differs from its
// left neighbour are deflated at k_rich_level, the others at k_flat_level.
constexpr std::uint64_t k_rich_share = 4;
constexpr int k_flat_level = 1, k_rich_level = 2;

void put_be32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Appends a chunk whose data are the `size` bytes already at out[at + 8...]
// (the caller reserved the length and type in front): fills in the length,
// the type and the CRC.
void close_chunk(std::vector<std::uint8_t>& out, std::size_t at, const char type[4], std::size_t size)
{
    put_be32(out.data() + at, static_cast<std::uint32_t>(size));
    std::memcpy(out.data() + at + 4, type, 4);
    const std::uint32_t crc = libdeflate_crc32(0, out.data() + at + 4, size + 4);
    out.resize(at + 8 + size + 4);
    put_be32(out.data() + at + 8 + size, crc);
}

void append_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t size)
{
    const std::size_t at = out.size();
    out.resize(at + 8 + size + 4);
    if (size) std::memcpy(out.data() + at + 8, data, size);
    close_chunk(out, at, type, size);
}

// The PNG filters over 4-byte pixels: every output byte depends only on raw
// bytes, so the loops vectorise. `prev` is the row above (zeros for the top).
void filter_sub(const std::uint8_t* cur, const std::uint8_t*, std::uint8_t* out, std::size_t n)
{
    std::memcpy(out, cur, 4);
    for (std::size_t i = 4; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - 4]);
}

void filter_up(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
}

void filter_average(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t n)
{
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
    for (std::size_t i = 4; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - ((unsigned{cur[i - 4]} + unsigned{prev[i]}) >> 1));
}

#if defined(__SSE2__)
// Eight bytes widened to 16-bit lanes.
inline __m128i widen(const std::uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth over bytes i..i+7 (i >= 4), eight at a time: the predictor chosen
// by masks instead of branches.
inline void paeth8(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t i)
{
    const __m128i a = widen(cur + i - 4), b = widen(prev + i), c = widen(prev + i - 4), x = widen(cur + i);
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
    // a when pa <= pb and pa <= pc; else b when pb <= pc; else c.
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(not_b, c), _mm_andnot_si128(not_b, b));
    const __m128i predictor = _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
    const __m128i d = _mm_and_si128(_mm_sub_epi16(x, predictor), _mm_set1_epi16(0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(d, d));
}
#endif

void filter_paeth(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t n)
{
    // Left and upper-left are zero on the first pixel: the predictor is the byte above.
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    std::size_t i = 4;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) paeth8(cur, prev, out, i);
#endif
    for (; i < n; ++i) {
        const int a = cur[i - 4], b = prev[i], c = prev[i - 4];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = static_cast<std::uint8_t>(cur[i] - predictor);
    }
}

void filter_none(const std::uint8_t* cur, const std::uint8_t*, std::uint8_t* out, std::size_t n)
{
    std::memcpy(out, cur, n);
}

using filter_fn = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);
// Indexed by the PNG filter type byte.
constexpr filter_fn k_filters[5] = {filter_none, filter_sub, filter_up, filter_average, filter_paeth};

// How many of the n 4-byte pixels differ from the pixel to their left.
std::uint64_t changes(const std::uint8_t* row, std::size_t n)
{
    std::uint64_t count = 0;
    std::size_t x = 1;
#if defined(__SSE2__)
    // Each lane counts down by one per equal pair (a row has far fewer than
    // 2^31 pixels).
    __m128i same = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x - 4));
        same = _mm_add_epi32(same, _mm_cmpeq_epi32(here, left));
    }
    std::int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), same);
    count = (x - 1) - static_cast<std::uint64_t>(-(std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3]));
#endif
    for (; x < n; ++x) count += std::memcmp(row + 4 * x, row + 4 * x - 4, 4) != 0;
    return count;
}

#if defined(MORVANE_PNG_AVX2)
// Eight pixels at a time where the processor has AVX2 (asked once; the build
// itself targets the baseline): one byte shuffle per eight pixels instead of
// masks and shifts per four. From pixel 1 on, as the SSE2 loop; returns the
// first pixel not done, with the pixels done that differ from their left
// neighbour in `count`.
__attribute__((target("avx2"))) std::uint32_t swizzle_avx2(const std::uint8_t* row, std::uint8_t* scratch,
                                                           std::uint32_t n, std::uint64_t& count)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                           7, 10, 9, 8, 11, 14, 13, 12, 15);
    __m256i same = _mm256_setzero_si256();
    std::uint32_t x = 1;
    for (; x + 8 <= n; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x));
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x - 4));
        same = _mm256_add_epi32(same, _mm256_cmpeq_epi32(v, left));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + 4 * x), _mm256_shuffle_epi8(v, order));
    }
    std::int32_t lanes[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), same);
    std::int64_t equal = 0;
    for (const std::int32_t lane : lanes) equal -= lane;
    count = (x - 1) - static_cast<std::uint64_t>(equal);
    return x;
}

std::atomic<bool> g_avx2{platform::cpu_has_avx2()};
#endif

// One source row as red, green, blue, alpha bytes: the row itself when it
// already is, else swizzled into `scratch`. With `changed`, the pixels that
// differ from their left neighbour are counted into it in the same pass (the
// deflate level depends on them).
const std::uint8_t* rgba_row(const png_pixels& pixels, std::uint32_t y, std::uint8_t* scratch,
                             std::uint64_t* changed)
{
    const std::uint8_t* row = pixels.top_row + static_cast<std::ptrdiff_t>(y) * pixels.stride;
    const std::uint32_t n = pixels.width;
    if (!pixels.bgra) {
        if (changed) *changed += changes(row, n);
        return row;
    }
    // Blue and red trade places within each little-endian 32-bit word.
    std::uint64_t count = 0;
    std::uint32_t x = 0;
#if defined(MORVANE_PNG_AVX2)
    if (n >= 9 && g_avx2.load(std::memory_order_relaxed)) {
        scratch[0] = row[2], scratch[1] = row[1], scratch[2] = row[0], scratch[3] = row[3];
        x = swizzle_avx2(row, scratch, n, count);
    }
#endif
#if defined(__SSE2__)
    if (n >= 5) {
        // The first pixel has no left neighbour: the vector loop starts at 1
        // (or where the wide loop stopped) and compares each pixel with the
        // one before it. Each lane counts down by one per equal pair.
        const __m128i green_alpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
        __m128i same = _mm_setzero_si128();
        if (x == 0) {
            scratch[0] = row[2], scratch[1] = row[1], scratch[2] = row[0], scratch[3] = row[3];
            x = 1;
        }
        const std::uint32_t from = x;
        for (; x + 4 <= n; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x - 4));
            same = _mm_add_epi32(same, _mm_cmpeq_epi32(v, left));
            const __m128i swapped = _mm_or_si128(_mm_and_si128(v, green_alpha),
                                                 _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                              _mm_slli_epi32(_mm_and_si128(v, low), 16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + 4 * x), swapped);
        }
        std::int32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), same);
        count += (x - from) - static_cast<std::uint64_t>(-(std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3]));
    }
#endif
    for (; x < n; ++x) {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        if (x > 0) count += std::memcmp(row + 4 * x, row + 4 * x - 4, 4) != 0;
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(scratch + 4 * x, &v, 4);
    }
    if (changed) *changed += count;
    return scratch;
}

// libpng's measure of how well a filtered row will compress.
std::uint64_t cost(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i] < 128 ? p[i] : 256u - p[i];
    return sum;
}

// What one thread keeps between pictures: the compressor and the row and
// filter buffers, so that a batch of thumbnails allocates almost nothing.
// Bytes that are always written before they are read: growing them fills
// nothing. A fresh quarter-megabyte buffer zero-filled and then overwritten
// cost its page faults and a pass over memory for nothing.
class raw_bytes {
public:
    explicit raw_bytes(platform::picture_use use) : m_use(use) {}
    std::uint8_t* reserve(std::size_t size)
    {
        if (size > m_capacity) {
            m_data.reset();
            m_capacity = 0;
            m_data.reset(static_cast<std::uint8_t*>(platform::allocate_picture_memory(size, m_use)));
            if (!m_data) throw std::bad_alloc();
            m_capacity = size;
        }
        return m_data.get();
    }
    std::uint8_t* data() const { return m_data.get(); }
    void trim()
    {
        if (m_capacity > k_keep_bytes) {
            m_data.reset();
            m_capacity = 0;
        }
    }

private:
    struct deleter {
        void operator()(std::uint8_t* p) const { platform::free_picture_memory(p); }
    };
    const platform::picture_use m_use;
    std::unique_ptr<std::uint8_t[], deleter> m_data;
    std::size_t m_capacity = 0;
};

// A compressor's tables (up to a megabyte at the higher levels) are all
// written while it works: backed at once rather than a page fault at a time.
void* compressor_memory(std::size_t size)
{
    return platform::allocate_picture_memory(size, platform::picture_use::written_whole);
}

struct encoder_scratch {
    struct compressor_deleter {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    // One per level: level 0 alternates between two of them.
    std::unique_ptr<libdeflate_compressor, compressor_deleter> compressors[13];
    std::vector<std::uint8_t> rows;     // current and previous RGBA row, candidate filter outputs
    raw_bytes filtered{platform::picture_use::written_whole}; // the whole filtered picture
    raw_bytes packed{platform::picture_use::written_in_part}; // its deflated bytes
    std::vector<std::uint8_t> file;     // write_png's encoded bytes

    libdeflate_compressor* compressor_for(int level)
    {
        auto& compressor = compressors[level];
        if (!compressor) {
            static const bool allocator_set = (libdeflate_set_memory_allocator(compressor_memory, platform::free_picture_memory), true);
            (void)allocator_set;
            compressor.reset(libdeflate_alloc_compressor(level));
        }
        return compressor.get();
    }
};

encoder_scratch& scratch()
{
    thread_local encoder_scratch s;
    return s;
}

void trim(std::vector<std::uint8_t>& buffer)
{
    if (buffer.capacity() > k_keep_bytes) std::vector<std::uint8_t>().swap(buffer);
}

// Filters row `y` into `out` (filter type byte first), the row above in `prev`.
class row_filter {
public:
    row_filter(const png_pixels& pixels, png_filter filter, std::vector<std::uint8_t>& buffers)
        : m_pixels(pixels), m_filter(filter), m_n(std::size_t{pixels.width} * 4)
    {
        const std::size_t candidates = filter == png_filter::adaptive ? 5 : 0;
        buffers.assign(m_n * (3 + candidates), 0);
        m_zero = buffers.data();
        m_swizzle[0] = m_zero + m_n;
        m_swizzle[1] = m_zero + 2 * m_n;
        m_candidates = m_zero + 3 * m_n;
    }

    // Counting the pixels that differ from their left neighbour, for the
    // choice of the deflate level.
    void count_changes() { m_counting = true; }
    std::uint64_t changed() const { return m_changed; }

    void filter(std::uint32_t y, std::uint8_t* out)
    {
        if (m_filter == png_filter::none) {
            // Swizzled straight into place (the common case): no copy
            // between a row buffer and the output.
            out[0] = 0;
            const std::uint8_t* row = rgba_row(m_pixels, y, out + 1, m_counting ? &m_changed : nullptr);
            if (row != out + 1) std::memcpy(out + 1, row, m_n);
            return;
        }
        const std::uint8_t* cur = rgba_row(m_pixels, y, m_swizzle[y & 1], m_counting ? &m_changed : nullptr);
        const std::uint8_t* prev = y == 0 ? m_zero : m_prev;
        m_prev = cur;
        if (m_filter != png_filter::adaptive) {
            const auto type = static_cast<std::uint8_t>(m_filter);
            out[0] = type;
            k_filters[type](cur, prev, out + 1, m_n);
            return;
        }
        std::uint8_t best = 0;
        std::uint64_t best_cost = ~std::uint64_t{0};
        for (std::uint8_t type = 0; type < 5; ++type) {
            std::uint8_t* candidate = m_candidates + type * m_n;
            k_filters[type](cur, prev, candidate, m_n);
            const std::uint64_t c = cost(candidate, m_n);
            if (c < best_cost) {
                best_cost = c;
                best = type;
            }
        }
        out[0] = best;
        std::memcpy(out + 1, m_candidates + best * m_n, m_n);
    }

private:
    const png_pixels& m_pixels;
    const png_filter m_filter;
    const std::size_t m_n;
    std::uint8_t* m_zero = nullptr;
    std::uint8_t* m_swizzle[2] = {};
    std::uint8_t* m_candidates = nullptr;
    const std::uint8_t* m_prev = nullptr;
    bool m_counting = false;
    std::uint64_t m_changed = 0;
};

// The picture filtered into one buffer and deflated at once.
bool deflate_whole(const png_pixels& pixels, const png_options& options, std::vector<std::uint8_t>& out,
                   std::string& error)
{
    encoder_scratch& s = scratch();
    const std::size_t line = std::size_t{pixels.width} * 4 + 1;
    const std::size_t size = line * pixels.height;
    std::uint8_t* filtered = s.filtered.reserve(size);
    row_filter filter(pixels, options.filter, s.rows);
    if (options.level == 0) filter.count_changes();
    for (std::uint32_t y = 0; y < pixels.height; ++y) filter.filter(y, filtered + line * y);

    int level = std::clamp(options.level, 1, 12);
    if (options.level == 0) {
        const std::uint64_t area = std::uint64_t{pixels.width} * pixels.height;
        level = filter.changed() * k_rich_share > area ? k_rich_level : k_flat_level;
    }
    libdeflate_compressor* compressor = s.compressor_for(level);
    if (!compressor) {
        error = "out of memory";
        return false;
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, size);
    if (bound > k_max_chunk) {
        error = "the picture is too large for one PNG chunk";
        return false;
    }
    // Deflated apart and then appended: the bound is as large as the picture,
    // the result mostly a small part of it.
    std::uint8_t* packed = s.packed.reserve(bound);
    const std::size_t packed_size = libdeflate_zlib_compress(compressor, filtered, size, packed, bound);
    if (packed_size == 0) {
        error = "cannot compress the picture";
        return false;
    }
    append_chunk(out, "IDAT", packed, packed_size);
    return true;
}

// The picture filtered a row at a time into zlib, which hands out IDAT
// chunks as its output fills.
bool deflate_streamed(const png_pixels& pixels, const png_options& options, std::vector<std::uint8_t>& out,
                      std::string& error)
{
    z_stream z{};
    if (deflateInit(&z, options.level == 0 ? k_rich_level : std::clamp(options.level, 1, 9)) != Z_OK) {
        error = "out of memory";
        return false;
    }
    struct ender {
        z_stream& z;
        ~ender() { deflateEnd(&z); }
    } end{z};
    encoder_scratch& s = scratch();
    const std::size_t line = std::size_t{pixels.width} * 4 + 1;
    std::uint8_t* filtered = s.filtered.reserve(line);
    row_filter filter(pixels, options.filter, s.rows);
    std::size_t chunk = 0; // where the open IDAT chunk starts in `out`
    auto open_chunk = [&] {
        chunk = out.size();
        out.resize(chunk + 8 + k_stream_chunk);
        z.next_out = out.data() + chunk + 8;
        z.avail_out = static_cast<uInt>(k_stream_chunk);
    };
    open_chunk();
    for (std::uint32_t y = 0; y <= pixels.height; ++y) {
        const bool last = y == pixels.height;
        if (!last) {
            filter.filter(y, filtered);
            z.next_in = filtered;
            z.avail_in = static_cast<uInt>(line);
        }
        for (;;) {
            const int result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR) {
                error = "cannot compress the picture";
                return false;
            }
            if (last && result == Z_STREAM_END) break;
            if (z.avail_out == 0) {
                close_chunk(out, chunk, "IDAT", k_stream_chunk);
                open_chunk();
                continue;
            }
            if (!last && z.avail_in == 0) break;
        }
    }
    close_chunk(out, chunk, "IDAT", k_stream_chunk - z.avail_out);
    return true;
}

} // namespace

png_pixels pixels_of(const platform::bitmap_pixels& pixels)
{
    png_pixels p;
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.rgba.size() < std::size_t(pixels.width) * std::size_t(pixels.height) * 4)
        return p;
    p.top_row = pixels.rgba.data();
    p.stride = static_cast<std::ptrdiff_t>(pixels.width) * 4;
    p.width = static_cast<std::uint32_t>(pixels.width);
    p.height = static_cast<std::uint32_t>(pixels.height);
    return p;
}

bool pixels_of(HBITMAP bitmap, png_pixels& out)
{
    BITMAP bm{};
    if (!bitmap || GetObject(bitmap, sizeof bm, &bm) != sizeof bm || bm.bmBitsPixel != 32 || !bm.bmBits ||
        bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return false;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(bm.bmWidth) * 4;
    // Bottom-up: the top row is the last one in memory.
    out.top_row = static_cast<const std::uint8_t*>(bm.bmBits) + row * (bm.bmHeight - 1);
    out.stride = -row;
    out.width = static_cast<std::uint32_t>(bm.bmWidth);
    out.height = static_cast<std::uint32_t>(bm.bmHeight);
    out.bgra = true;
    return true;
}

bool use_wide_vectors(bool on)
{
#if defined(MORVANE_PNG_AVX2)
    return g_avx2.exchange(on && platform::cpu_has_avx2());
#else
    (void)on;
    return false;
#endif
}

bool encode_png(const png_pixels& pixels, std::vector<std::uint8_t>& out, std::string& error,
                const png_options& options)
{
    if (!pixels.top_row || pixels.width == 0 || pixels.height == 0 || pixels.width > 0x7FFFFFFF / 4 ||
        pixels.height > 0x7FFFFFFF) {
        error = "no picture to write";
        return false;
    }
    try {
        out.insert(out.end(), k_signature, k_signature + sizeof k_signature);
        std::uint8_t header[13] = {};
        put_be32(header, pixels.width);
        put_be32(header + 4, pixels.height);
        header[8] = 8; // bits per sample
        header[9] = k_color_rgba;
        // header[10..12]: deflate, adaptive filtering, no interlace
        append_chunk(out, "IHDR", header, sizeof header);
        const std::size_t filtered = (std::size_t{pixels.width} * 4 + 1) * pixels.height;
        const bool ok = filtered <= options.whole_limit ? deflate_whole(pixels, options, out, error)
                                                        : deflate_streamed(pixels, options, out, error);
        scratch().filtered.trim();
        scratch().packed.trim();
        trim(scratch().rows);
        if (!ok) return false;
        append_chunk(out, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        scratch().filtered.trim();
        scratch().packed.trim();
        trim(scratch().rows);
        error = "out of memory";
        return false;
    }
    return true;
}

bool write_png(const std::string& path, const png_pixels& pixels, std::string& error)
{
    std::vector<std::uint8_t>& bytes = scratch().file;
    bytes.clear();
    const bool encoded = encode_png(pixels, bytes, error);
    struct trimmer {
        std::vector<std::uint8_t>& bytes;
        ~trimmer() { trim(bytes); }
    } trim_after{bytes};
    if (!encoded) {
        error = "cannot write: " + error;
        return false;
    }
    // The whole file in one write, where the stream functions would add a
    // buffer, a status call and two or three writes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    int failure = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            failure = n == 0 ? EIO : errno;
            break;
        }
    }
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0) return true;
    error = std::string("cannot write: ") + std::strerror(failure);
    // A partly written file goes. Anything else at that name (a device, a
    // pipe, a link) stays: it was never ours to remove.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    return false;
}

bool write_png(const std::string& path, const platform::bitmap_pixels& pixels, std::string& error)
{
    return write_png(path, pixels_of(pixels), error);
}

} // namespace morvane::cli
