// Turning coverage into pixels: fill, stroke, draw_surface and clear, the
// clip-stack intersection, the plain blender, the compositing operators and
// the raster operations.
#include "backend/render_agg_impl.h"

#include <agg_gamma_lut.h>

// AGG defines its sRGB conversion tables as static members built when the
// program loads (a thousand pow() calls, before main) wherever its colour
// headers are used; nothing here converts sRGB, so they are declared
// specialised and never built.
namespace agg {
template <>
sRGB_lut<float> sRGB_conv_base<float>::lut;
template <>
sRGB_lut<int16u> sRGB_conv_base<int16u>::lut;
} // namespace agg

#include <agg_pixfmt_rgba.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_boolean_algebra.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#include "platform/cpu.h"
#define MORVANE_PAINT_AVX2 1
#endif

namespace morvane {

namespace {

#if defined(MORVANE_PAINT_AVX2)
// Asked once: the loops below take eight pixels at a time where the
// processor has AVX2, with the same integer formulas as the SSE2 ones.
std::atomic<bool> g_wide{platform::cpu_has_avx2()};

bool wide() { return g_wide.load(std::memory_order_relaxed); }
#endif

// Byte offsets inside a pixel: memory order blue, green, red, alpha.
constexpr int k_b = 0, k_g = 1, k_r = 2, k_a = 3;

using agg_color = agg::rgba8;
using agg_order = agg::order_bgra;
using agg_comp = agg::comp_op_table_rgba<agg_color, agg_order>;

// The system's own blend of a non-premultiplied colour at coverage c. Over an
// opaque pixel it is the integer formula R += (r - R) * alpha / 256. Over a
// pixel that is itself (partly) transparent that formula would mix in the
// colour of the transparent background (a 50% green over the transparent
// white thumbnail background would come out pale), so there the colour is
// the alpha-weighted mean of source and destination, as in "over".
inline void blend_plain(std::uint8_t* p, unsigned r, unsigned g, unsigned b, unsigned a, unsigned c)
{
    const unsigned alpha = a * (c + 1) / 256;
    if (alpha == 255) {
        p[k_r] = std::uint8_t(r);
        p[k_g] = std::uint8_t(g);
        p[k_b] = std::uint8_t(b);
        p[k_a] = 255;
        return;
    }
    if (alpha == 0) return;
    const unsigned da = p[k_a];
    if (da == 0) {
        // What "over" below gives exactly when the destination weighs
        // nothing: the colour itself at its alpha. Shape edges and
        // translucent paint over the empty background all land here.
        p[k_r] = std::uint8_t(r);
        p[k_g] = std::uint8_t(g);
        p[k_b] = std::uint8_t(b);
        p[k_a] = std::uint8_t(alpha);
        return;
    }
    if (da == 255) {
        // alpha s + (256 - alpha) d: the floor of (alpha (s - d) + 256 d) / 256.
        auto mix = [alpha](unsigned s, unsigned d) { return std::uint8_t((alpha * s + (256 - alpha) * d) >> 8); };
        p[k_r] = mix(r, p[k_r]);
        p[k_g] = mix(g, p[k_g]);
        p[k_b] = mix(b, p[k_b]);
        return;
    }
    const unsigned ws = alpha * 255;          // source weight
    const unsigned wd = da * (255 - alpha);   // destination weight
    const unsigned total = ws + wd;           // > 0 because alpha > 0
    auto over = [ws, wd, total](unsigned s, unsigned d) {
        return std::uint8_t((ws * s + wd * d + total / 2) / total);
    };
    p[k_r] = over(r, p[k_r]);
    p[k_g] = over(g, p[k_g]);
    p[k_b] = over(b, p[k_b]);
    p[k_a] = std::uint8_t(alpha + da - (alpha * da + 255) / 256);
}

inline unsigned scale_cover(unsigned v, unsigned cover) { return (v * cover + 255) >> 8; }

// blend_plain of one colour, remembering its last result: a translucent
// shape over a flat translucent one (a shape over its own shadow) meets the
// same destination pixel at the same coverage again and again, and the
// divisions of the weighted mean are the costliest part of a fill.
class last_blend {
public:
    void blend(std::uint8_t* p, const std::uint8_t* colour, std::uint8_t cover)
    {
        std::uint32_t before;
        std::memcpy(&before, p, 4);
        if (before == m_before && cover == m_cover) {
            std::memcpy(p, &m_after, 4);
            return;
        }
        blend_plain(p, colour[k_r], colour[k_g], colour[k_b], colour[k_a], cover);
        m_before = before;
        m_cover = cover;
        std::memcpy(&m_after, p, 4);
    }

private:
    std::uint32_t m_before = 0, m_after = 0;
    int m_cover = -1; // no pixel yet
};

// blend_plain over pixels from .. to - 1 of a run, one at a time: the
// partly transparent groups and the tail of blend_run.
template <bool Solid>
inline void blend_each(std::uint8_t* p, const std::uint8_t* src, const std::uint8_t* covers, int from, int to,
                       last_blend& repeat)
{
    for (int i = from; i < to; ++i) {
        if constexpr (Solid) {
            repeat.blend(p + 4 * i, src, covers[i]);
        } else {
            const std::uint8_t* c = src + 4 * i;
            blend_plain(p + 4 * i, c[k_r], c[k_g], c[k_b], c[k_a], covers[i]);
        }
    }
}

#if defined(MORVANE_PAINT_AVX2)
// Whether the 32 covers at c all equal each byte of `value`.
__attribute__((target("avx2"))) inline bool all32(const std::uint8_t* c, __m256i value)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, value)) == -1;
}

// blend_run's loop eight pixels at a time, with the same cases and integer
// formulas as its groups of four (AVX2 works within 128-bit halves, so each
// half is the SSE2 group of four). From pixel i on; returns the first pixel
// not done, fewer than eight before the end.
template <bool Solid>
__attribute__((target("avx2"))) int blend_run_wide(std::uint8_t* p, const std::uint8_t* src,
                                                   const std::uint8_t* covers, int len, int i, last_blend& repeat)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha_bytes = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i all_covered = _mm256_set1_epi8(char(0xFF));
    const __m256i two_fifty_six = _mm256_set1_epi16(256);
    // Covers 0..7 as 16-bit lanes, repeated per pixel: the first four pixels
    // of a half (lo) and the last four (hi), matching the unpacked pixels.
    const __m256i spread_lo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 8, 9, 8, 9, 8, 9, 8, 9,
                                               10, 11, 10, 11, 10, 11, 10, 11);
    const __m256i spread_hi = _mm256_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, 6, 7, 12, 13, 12, 13, 12, 13,
                                               12, 13, 14, 15, 14, 15, 14, 15, 14, 15);
    std::uint32_t solid_word = 0;
    if constexpr (Solid) std::memcpy(&solid_word, src, 4);
    const bool solid_opaque = Solid && src[k_a] == 255;
    __m256i solid_vec = zero, solid_part = zero, solid_rest = zero;
    if constexpr (Solid) {
        solid_vec = _mm256_set1_epi32(int(solid_word));
        const __m256i a = _mm256_set1_epi16(short(src[k_a]));
        solid_part = _mm256_mullo_epi16(a, _mm256_unpacklo_epi8(solid_vec, zero));
        solid_rest = _mm256_sub_epi16(two_fifty_six, a);
    }
    for (; i + 8 <= len; i += 8) {
        std::uint8_t* q = p + 4 * i;
        std::uint64_t cover8;
        std::memcpy(&cover8, covers + i, 8);
        if (cover8 == 0) {
            while (i + 40 <= len && all32(covers + i + 8, zero)) i += 32;
            continue;
        }
        if (Solid && solid_opaque && cover8 == ~std::uint64_t{0}) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), solid_vec);
            while (i + 40 <= len && all32(covers + i + 8, all_covered)) {
                std::uint8_t* r = p + 4 * (i + 8);
                for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + 32 * k), solid_vec);
                i += 32;
            }
            continue;
        }
        if (!Solid && cover8 == ~std::uint64_t{0}) {
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(s, alpha_bytes), alpha_bytes)) == -1) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), s);
                continue;
            }
        }
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i d_alpha = _mm256_and_si256(d, alpha_bytes);
        const __m256i opaque_lanes = _mm256_cmpeq_epi32(d_alpha, alpha_bytes);
        const unsigned opaque = unsigned(_mm256_movemask_epi8(opaque_lanes));
        const unsigned empty = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi32(d_alpha, zero)));
        const __m256i d_lo = _mm256_unpacklo_epi8(d, zero), d_hi = _mm256_unpackhi_epi8(d, zero);
        if (Solid && cover8 == ~std::uint64_t{0} && (opaque | empty) == ~0u) {
            __m256i over_opaque = zero;
            if (opaque != 0) {
                const __m256i m_lo =
                    _mm256_srli_epi16(_mm256_add_epi16(solid_part, _mm256_mullo_epi16(solid_rest, d_lo)), 8);
                const __m256i m_hi =
                    _mm256_srli_epi16(_mm256_add_epi16(solid_part, _mm256_mullo_epi16(solid_rest, d_hi)), 8);
                over_opaque = _mm256_or_si256(_mm256_packus_epi16(m_lo, m_hi), alpha_bytes);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_blendv_epi8(solid_vec, over_opaque, opaque_lanes));
            continue;
        }
        if ((opaque | empty) != ~0u) {
            blend_each<Solid>(p, src, covers, i, i + 8, repeat);
            continue;
        }
        const __m256i s = Solid ? solid_vec : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
        const __m256i c = _mm256_add_epi16(
            _mm256_broadcastsi128_si256(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(covers + i)))),
            _mm256_set1_epi16(1));
        const __m256i c_lo = _mm256_shuffle_epi8(c, spread_lo), c_hi = _mm256_shuffle_epi8(c, spread_hi);
        const __m256i s_lo = _mm256_unpacklo_epi8(s, zero), s_hi = _mm256_unpackhi_epi8(s, zero);
        const __m256i sa_lo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_lo, 0xFF), 0xFF);
        const __m256i sa_hi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_hi, 0xFF), 0xFF);
        const __m256i a_lo = _mm256_srli_epi16(_mm256_mullo_epi16(sa_lo, c_lo), 8);
        const __m256i a_hi = _mm256_srli_epi16(_mm256_mullo_epi16(sa_hi, c_hi), 8);
        __m256i over_opaque = zero, over_empty = zero;
        if (opaque != 0) {
            const __m256i m_lo = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(a_lo, s_lo),
                                 _mm256_mullo_epi16(_mm256_sub_epi16(two_fifty_six, a_lo), d_lo)), 8);
            const __m256i m_hi = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(a_hi, s_hi),
                                 _mm256_mullo_epi16(_mm256_sub_epi16(two_fifty_six, a_hi), d_hi)), 8);
            const __m256i r_lo = _mm256_blendv_epi8(m_lo, s_lo, _mm256_cmpeq_epi16(a_lo, full));
            const __m256i r_hi = _mm256_blendv_epi8(m_hi, s_hi, _mm256_cmpeq_epi16(a_hi, full));
            over_opaque = _mm256_or_si256(_mm256_packus_epi16(r_lo, r_hi), alpha_bytes);
        }
        if (empty != 0) {
            const __m256i alpha_lane = _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
            const __m256i n_lo = _mm256_blendv_epi8(s_lo, a_lo, alpha_lane);
            const __m256i n_hi = _mm256_blendv_epi8(s_hi, a_hi, alpha_lane);
            const __m256i r_lo = _mm256_blendv_epi8(n_lo, d_lo, _mm256_cmpeq_epi16(a_lo, zero));
            const __m256i r_hi = _mm256_blendv_epi8(n_hi, d_hi, _mm256_cmpeq_epi16(a_hi, zero));
            over_empty = _mm256_packus_epi16(r_lo, r_hi);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_blendv_epi8(over_empty, over_opaque, opaque_lanes));
    }
    return i;
}
#endif

// blend_plain over a run of pixels: pixel i gets the colour src[4i..4i+3]
// (memory order; the same four bytes for every pixel when Solid) at
// coverage covers[i]. Inside shapes, over the empty background and along
// the edges between them every destination pixel is opaque or transparent;
// groups of four such pixels are done at once with the same integer
// formulas as blend_plain, groups with a partly transparent pixel (and the
// tail) pixel by pixel.
template <bool Solid>
void blend_run(std::uint8_t* p, const std::uint8_t* src, const std::uint8_t* covers, int len)
{
    // A transparent colour leaves every pixel as it is.
    if (Solid && src[k_a] == 0) return;
    int i = 0;
    last_blend repeat;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha_bytes = _mm_set1_epi32(int(0xFF000000u));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i full = _mm_set1_epi16(255);
    std::uint32_t solid_word = 0;
    if constexpr (Solid) std::memcpy(&solid_word, src, 4);
    const bool solid_opaque = Solid && src[k_a] == 255;
    // A translucent colour fully covering blends at its own alpha a: over
    // an opaque pixel a s + (256 - a) d, with a s worked out once per run;
    // over a transparent one the colour itself at alpha a.
    __m128i solid_vec = zero, solid_part = zero, solid_rest = zero;
    if constexpr (Solid) {
        solid_vec = _mm_set1_epi32(int(solid_word));
        const __m128i a = _mm_set1_epi16(short(src[k_a]));
        solid_part = _mm_mullo_epi16(a, _mm_unpacklo_epi8(solid_vec, zero));
        solid_rest = _mm_sub_epi16(_mm_set1_epi16(256), a);
    }
#if defined(MORVANE_PAINT_AVX2)
    if (len >= 8 && wide()) i = blend_run_wide<Solid>(p, src, covers, len, i, repeat);
#endif
    // Whether the sixteen covers from j on all equal `value` (a vector of it).
    auto all16 = [covers](int j, __m128i value) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(covers + j));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(c, value)) == 0xFFFF;
    };
    for (; i + 4 <= len; i += 4) {
        std::uint8_t* q = p + 4 * i;
        std::uint32_t cover4;
        std::memcpy(&cover4, covers + i, 4);
        if (cover4 == 0) {
            // Uncovered pixels inside a span (where a mask is empty; the
            // rasteriser itself leaves gaps out): skipped sixteen at a time
            // once found.
            while (i + 20 <= len && all16(i + 4, zero)) i += 16;
            continue;
        }
        if (Solid && solid_opaque && cover4 == 0xFFFFFFFFu) {
            // Opaque paint fully covering: a store, and sixteen pixels at a
            // time while the inside of the shape goes on.
            const __m128i colour = _mm_set1_epi32(int(solid_word));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q), colour);
            const __m128i all_covered = _mm_set1_epi8(char(0xFF));
            while (i + 20 <= len && all16(i + 4, all_covered)) {
                std::uint8_t* r = p + 4 * (i + 4);
                for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(r + 16 * k), colour);
                i += 16;
            }
            continue;
        }
        if (!Solid && cover4 == 0xFFFFFFFFu) {
            // Four opaque colours fully covering (the inside of an opaque
            // gradient or image): a copy.
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alpha_bytes), alpha_bytes)) == 0xFFFF) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(q), s);
                continue;
            }
        }
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i d_alpha = _mm_and_si128(d, alpha_bytes);
        const __m128i opaque_lanes = _mm_cmpeq_epi32(d_alpha, alpha_bytes);
        const int opaque = _mm_movemask_epi8(opaque_lanes);
        const int empty = _mm_movemask_epi8(_mm_cmpeq_epi32(d_alpha, zero));
        if (Solid && cover4 == 0xFFFFFFFFu && (opaque | empty) == 0xFFFF) {
            __m128i over_opaque = zero;
            if (opaque != 0) {
                const __m128i m_lo = _mm_srli_epi16(
                    _mm_add_epi16(solid_part, _mm_mullo_epi16(solid_rest, _mm_unpacklo_epi8(d, zero))), 8);
                const __m128i m_hi = _mm_srli_epi16(
                    _mm_add_epi16(solid_part, _mm_mullo_epi16(solid_rest, _mm_unpackhi_epi8(d, zero))), 8);
                over_opaque = _mm_or_si128(_mm_packus_epi16(m_lo, m_hi), alpha_bytes);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_or_si128(_mm_and_si128(opaque_lanes, over_opaque),
                                                                          _mm_andnot_si128(opaque_lanes, solid_vec)));
            continue;
        }
        if ((opaque | empty) != 0xFFFF) {
            // Some pixel is partly transparent: the weighted mean, pixel by pixel.
            blend_each<Solid>(p, src, covers, i, i + 4, repeat);
            continue;
        }
        const __m128i s = Solid ? solid_vec
                                : _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        // Per pixel alpha = source alpha * (cover + 1) >> 8, in all four
        // 16-bit lanes of its pixel.
        __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(cover4)), zero);
        c = _mm_add_epi16(_mm_unpacklo_epi16(c, c), one);
        const __m128i c_lo = _mm_unpacklo_epi32(c, c), c_hi = _mm_unpackhi_epi32(c, c);
        const __m128i s_lo = _mm_unpacklo_epi8(s, zero), s_hi = _mm_unpackhi_epi8(s, zero);
        const __m128i sa_lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_lo, 0xFF), 0xFF);
        const __m128i sa_hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_hi, 0xFF), 0xFF);
        const __m128i a_lo = _mm_srli_epi16(_mm_mullo_epi16(sa_lo, c_lo), 8);
        const __m128i a_hi = _mm_srli_epi16(_mm_mullo_epi16(sa_hi, c_hi), 8);
        const __m128i d_lo = _mm_unpacklo_epi8(d, zero), d_hi = _mm_unpackhi_epi8(d, zero);
        // Each pixel is opaque or transparent; the formula of each kind is
        // worked out for the four when some pixel needs it.
        __m128i over_opaque = zero, over_empty = zero;
        if (opaque != 0) {
            // Over opaque pixels: (alpha s + (256 - alpha) d) >> 8, at most
            // 255 * 256; the source itself where alpha is 255; alpha stays 255.
            const __m128i m_lo = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(a_lo, s_lo),
                              _mm_mullo_epi16(_mm_sub_epi16(_mm_set1_epi16(256), a_lo), d_lo)), 8);
            const __m128i m_hi = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(a_hi, s_hi),
                              _mm_mullo_epi16(_mm_sub_epi16(_mm_set1_epi16(256), a_hi), d_hi)), 8);
            const __m128i f_lo = _mm_cmpeq_epi16(a_lo, full), f_hi = _mm_cmpeq_epi16(a_hi, full);
            const __m128i r_lo = _mm_or_si128(_mm_and_si128(f_lo, s_lo), _mm_andnot_si128(f_lo, m_lo));
            const __m128i r_hi = _mm_or_si128(_mm_and_si128(f_hi, s_hi), _mm_andnot_si128(f_hi, m_hi));
            over_opaque = _mm_or_si128(_mm_packus_epi16(r_lo, r_hi), alpha_bytes);
        }
        if (empty != 0) {
            // Over transparent pixels: the colour at its alpha; pixels it
            // reaches with alpha 0 keep their bytes.
            const __m128i alpha_lane = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
            const __m128i z_lo = _mm_cmpeq_epi16(a_lo, zero), z_hi = _mm_cmpeq_epi16(a_hi, zero);
            const __m128i n_lo = _mm_or_si128(_mm_and_si128(alpha_lane, a_lo), _mm_andnot_si128(alpha_lane, s_lo));
            const __m128i n_hi = _mm_or_si128(_mm_and_si128(alpha_lane, a_hi), _mm_andnot_si128(alpha_lane, s_hi));
            const __m128i r_lo = _mm_or_si128(_mm_and_si128(z_lo, d_lo), _mm_andnot_si128(z_lo, n_lo));
            const __m128i r_hi = _mm_or_si128(_mm_and_si128(z_hi, d_hi), _mm_andnot_si128(z_hi, n_hi));
            over_empty = _mm_packus_epi16(r_lo, r_hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q),
                         _mm_or_si128(_mm_and_si128(opaque_lanes, over_opaque),
                                      _mm_andnot_si128(opaque_lanes, over_empty)));
    }
#endif
    blend_each<Solid>(p, src, covers, i, len, repeat);
}

// Dca' = Dca - Sca (floored at 0); Da' = Sa + Da - Sa.Da.
void comp_minus(std::uint8_t* p, std::uint8_t sr, std::uint8_t sg, std::uint8_t sb, std::uint8_t sa,
                agg::cover_type cover)
{
    unsigned r = sr, g = sg, b = sb, a = sa;
    if (cover < 255) {
        r = scale_cover(r, cover);
        g = scale_cover(g, cover);
        b = scale_cover(b, cover);
        a = scale_cover(a, cover);
    }
    if (a == 0) return;
    auto sub = [](unsigned d, unsigned s) { return std::uint8_t(d > s ? d - s : 0); };
    const unsigned da = p[k_a];
    p[k_r] = sub(p[k_r], r);
    p[k_g] = sub(p[k_g], g);
    p[k_b] = sub(p[k_b], b);
    p[k_a] = std::uint8_t(a + da - (a * da + 255) / 255);
}

// Contrast: Dca' = (Dca - Da/2) * 2 (Sca - Sa/2) + Da/2, limited to 0..Da;
// alpha unchanged.
void comp_contrast(std::uint8_t* p, std::uint8_t sr, std::uint8_t sg, std::uint8_t sb, std::uint8_t sa,
                   agg::cover_type cover)
{
    int r = sr, g = sg, b = sb, a = sa;
    if (cover < 255) {
        r = int(scale_cover(unsigned(r), cover));
        g = int(scale_cover(unsigned(g), cover));
        b = int(scale_cover(unsigned(b), cover));
        a = int(scale_cover(unsigned(a), cover));
    }
    const int da = p[k_a];
    const int d2a = da >> 1;
    const int s2a = a >> 1;
    auto f = [&](int d, int s) {
        int v = (((d - d2a) * ((s - s2a) * 2 + 255)) >> 8) + d2a;
        if (v < 0) v = 0;
        return std::uint8_t(v > da ? da : v);
    };
    p[k_r] = f(p[k_r], r);
    p[k_g] = f(p[k_g], g);
    p[k_b] = f(p[k_b], b);
}

// Operator index 0..25 in the system's order; AGG 2.6 lacks minus (13) and
// contrast (25), so the table maps the rest onto AGG's own list.
using comp_fn = void (*)(std::uint8_t*, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                         agg::cover_type);

comp_fn comp_function(std::int32_t op)
{
    if (op == 13) return comp_minus;
    if (op == 25) return comp_contrast;
    if (op < 0 || op > 25) return nullptr;
    const int agg_index = op < 13 ? op : op - 1;
    return agg_comp::g_comp_op_func[agg_index];
}

// A pixel sink: blends one colour at one coverage, plain or through an operator.
struct plain_blender {
    void operator()(std::uint8_t* p, unsigned r, unsigned g, unsigned b, unsigned a, unsigned c) const
    {
        blend_plain(p, r, g, b, a, c);
    }
};

struct comp_blender {
    comp_fn fn;
    void operator()(std::uint8_t* p, unsigned r, unsigned g, unsigned b, unsigned a, unsigned c) const
    {
        // As AGG's operator adaptor does: the source is premultiplied, the
        // stored bytes are taken as they are.
        fn(p, agg_color::multiply(std::uint8_t(r), std::uint8_t(a)),
           agg_color::multiply(std::uint8_t(g), std::uint8_t(a)),
           agg_color::multiply(std::uint8_t(b), std::uint8_t(a)), std::uint8_t(a), agg::cover_type(c));
    }
};

// Paint sources fill a span of colours for pixels x .. x+len-1 of row y.
struct solid_paint {
    std::uint8_t r, g, b, a;
};

// Bilinear sampling of a surface through an inverse matrix (device pixel
// centre to source pixel space); outside the source reads transparent black.
struct image_paint {
    const rsurface_agg* source;
    agg::trans_affine inverse;
    std::uint8_t opacity;
    bool pad_edges;

    // Colours of pixels x .. x+len-1 of row y; the mapped position steps
    // linearly along the row.
    void fetch_span(int x, int y, int len, std::uint8_t* out) const
    {
        double u = x + 0.5, v = y + 0.5;
        inverse.transform(&u, &v);
        u -= 0.5;
        v -= 0.5;
        const double du = inverse.sx, dv = inverse.shy;
        for (int i = 0; i < len; ++i, out += 4, u += du, v += dv) sample(u, v, out);
    }

    void sample(double u, double v, std::uint8_t* out) const
    {
        const int w = source->width(), h = source->height();
        if (!(u > -1.0 && v > -1.0 && u < w && v < h)) {
            std::memset(out, 0, 4);
            return;
        }
        const double fu = std::floor(u), fv = std::floor(v);
        const int x0 = int(fu), y0 = int(fv);
        const unsigned wx = unsigned((u - fu) * 256), wy = unsigned((v - fv) * 256);
        const unsigned weights[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
        // A sample inside the picture's area (anywhere, when the edges are
        // padded) repeats the edge pixels for neighbours beyond the border;
        // one outside fades to transparent.
        // Colours are weighted by their alpha: transparent pixels lend no
        // colour to their neighbours.
        const bool inside = pad_edges || (u > -0.5 && v > -0.5 && u < w - 0.5 && v < h - 0.5);
        std::uint64_t acc[3] = {0, 0, 0};
        unsigned alpha = 0;
        for (int k = 0; k < 4; ++k) {
            if (!weights[k]) continue;
            int sx = x0 + (k & 1), sy = y0 + (k >> 1);
            if (inside) {
                sx = std::clamp(sx, 0, w - 1);
                sy = std::clamp(sy, 0, h - 1);
            } else if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
                continue;
            }
            const std::uint8_t* s = source->row(sy) + sx * 4;
            const unsigned wa = s[3] * weights[k];
            acc[0] += std::uint64_t(s[0]) * wa;
            acc[1] += std::uint64_t(s[1]) * wa;
            acc[2] += std::uint64_t(s[2]) * wa;
            alpha += wa;
        }
        if (alpha == 0) {
            std::memset(out, 0, 4);
        } else {
            out[0] = std::uint8_t(acc[0] / alpha);
            out[1] = std::uint8_t(acc[1] / alpha);
            out[2] = std::uint8_t(acc[2] / alpha);
            out[3] = std::uint8_t(alpha >> 16);
        }
        if (opacity != 255) out[k_a] = std::uint8_t(out[k_a] * opacity / 256);
    }
};

// The device rectangles writes are limited to: the update list or the
// whole surface, each cut to the surface.
struct write_area {
    update_rect whole;
    const update_rect* rects;
    int count;
};

write_area area_of(const rcontext_agg::state& s, const rsurface_agg& surface)
{
    write_area area{{0, 0, surface.width() - 1, surface.height() - 1}, nullptr, 0};
    if (s.update_rects && s.update_rects->rects && s.update_rects->count > 0) {
        area.rects = s.update_rects->rects;
        area.count = s.update_rects->count;
    } else {
        area.rects = &area.whole;
        area.count = 1;
    }
    return area;
}

// Calls fn(row, x, y, len, covers) for each span of the coverage source,
// once per update rectangle, cut to it and to the surface.
// The mask factor of one span multiplied into its coverage; the channel is
// chosen once per span, not per pixel. Pixels outside the mask surface get
// factor 0: they are not drawn.
template <int Channel>
void mask_span(const rsurface_agg& m, int x, int y, int len, const std::uint8_t* covers, std::uint8_t* out)
{
    const std::uint8_t* row = m.row(y);
    for (int i = 0; i < len; ++i) {
        const int mx = x + i;
        unsigned factor = 0;
        if (row && mx >= 0 && mx < m.width()) {
            const std::uint8_t* p = row + mx * 4;
            if constexpr (Channel == 0) factor = p[k_r];
            else if constexpr (Channel == 1) factor = p[k_g];
            else if constexpr (Channel == 2) factor = p[k_b];
            else if constexpr (Channel == 3) factor = p[k_a];
            else {
                // Blending over transparent pixels keeps the colour of the
                // content (it is not pulled towards the cleared black), so the
                // luminance is weighted by the alpha: a half-transparent white
                // masks by half, as content opacity should.
                const unsigned lum = (77u * p[k_r] + 150u * p[k_g] + 29u * p[k_b]) / 256;
                factor = lum * p[k_a] / 255;
            }
        }
        out[i] = std::uint8_t((factor * covers[i] + 255) / 256);
    }
}

const std::uint8_t* apply_mask(rcontext_agg::state& s, const rmask_agg& mask, int x, int y, int len,
                               const std::uint8_t* covers)
{
    if (s.masked.size() < std::size_t(len)) s.masked.resize((std::size_t(len) + 255) & ~std::size_t(255));
    std::uint8_t* out = s.masked.data();
    const rsurface_agg* m = mask.mask_surface();
    if (!m || !m->pixels()) {
        std::fill(out, out + len, std::uint8_t(0));
        return out;
    }
    const int mx = x - mask.offset_x, my = y - mask.offset_y;
    switch (mask.mask_channel) {
    case 0: mask_span<0>(*m, mx, my, len, covers, out); break;
    case 1: mask_span<1>(*m, mx, my, len, covers, out); break;
    case 2: mask_span<2>(*m, mx, my, len, covers, out); break;
    case 3: mask_span<3>(*m, mx, my, len, covers, out); break;
    case 5: mask_span<5>(*m, mx, my, len, covers, out); break;
    default: std::fill(out, out + len, std::uint8_t(0)); break;
    }
    return out;
}

template <class Source, class Fn>
void for_each_span(Source& source, agg::scanline_u8& sl, const rsurface_agg& surface, const write_area& area,
                   Fn&& fn, rcontext_agg::state* masked = nullptr)
{
    if (!source.rewind_scanlines()) return;
    sl.reset(source.min_x(), source.max_x());
    while (source.sweep_scanline(sl)) {
        const int y = sl.y();
        if (y < 0 || y >= surface.height()) continue;
        std::uint8_t* row = surface.row(y);
        unsigned n = sl.num_spans();
        for (auto span = sl.begin(); n--; ++span) {
            const int x = span->x;
            const int len = span->len;
            for (int r = 0; r < area.count; ++r) {
                const update_rect& rc = area.rects[r];
                if (y < rc.top || y > rc.bottom) continue;
                const int x1 = std::max({x, rc.left, 0});
                const int x2 = std::min({x + len - 1, rc.right, surface.width() - 1});
                if (x1 > x2) continue;
                const std::uint8_t* covers = span->covers + (x1 - x);
                if (masked) covers = apply_mask(*masked, *masked->mask, x1, y, x2 - x1 + 1, covers);
                fn(row, x1, y, x2 - x1 + 1, covers);
            }
        }
    }
}

template <class Source, class Blender>
void paint_solid(Source& source, rcontext_agg::state& s, const rsurface_agg& surface, const write_area& area,
                 const solid_paint& paint, const Blender& blend)
{
    if constexpr (std::is_same_v<Blender, plain_blender>) {
        std::uint8_t colour[4];
        colour[k_r] = paint.r;
        colour[k_g] = paint.g;
        colour[k_b] = paint.b;
        colour[k_a] = paint.a;
        for_each_span(
            source, s.sl, surface, area,
            [&](std::uint8_t* row, int x, int, int len, const std::uint8_t* covers) {
                blend_run<true>(row + x * 4, colour, covers, len);
            },
            s.mask ? &s : nullptr);
        return;
    }
    for_each_span(
        source, s.sl, surface, area,
        [&](std::uint8_t* row, int x, int, int len, const std::uint8_t* covers) {
            std::uint8_t* p = row + x * 4;
            for (int i = 0; i < len; ++i, p += 4) blend(p, paint.r, paint.g, paint.b, paint.a, covers[i]);
        },
        s.mask ? &s : nullptr);
}

// Spread and table lookup of a gradient value v in 1/16 units of paint space
// (full length 1600).
template <int Spread>
inline int gradient_index(int v)
{
    constexpr int d = 1600;
    if constexpr (Spread == 8) {
        v %= d;
        if (v < 0) v += d;
    } else if constexpr (Spread == 4) {
        v %= 2 * d;
        if (v < 0) v += 2 * d;
        if (v >= d) v = 2 * d - v;
    }
    int index = int((long long)v * 256 / d);
    return index < 0 ? 0 : (index > 255 ? 255 : index);
}

// Colours from a gradient's table: pixel centres are mapped into paint
// space (fixed point, 16 per unit) and stepped linearly along the span.
class gradient_paint {
public:
    gradient_paint(const agg_gradient_base* gradient, const agg::trans_affine& inverse, std::uint8_t opacity)
        : m_gradient(gradient), m_inverse(inverse)
    {
        // The table in pixel byte order with the opacity applied, once per
        // primitive instead of once per pixel. As words (little-endian): red
        // and blue swap places; a loop the compiler turns into vector code.
        static_assert(k_r == 2 && k_g == 1 && k_b == 0 && k_a == 3, "red and blue swap");
#if defined(__BYTE_ORDER__)
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words hold their bytes little-endian");
#endif
        std::uint32_t words[256];
        std::memcpy(words, gradient->color_table, sizeof words);
        const std::uint32_t o = opacity;
        const auto pixel = [o](std::uint32_t v) {
            const std::uint32_t a = v >> 24;
            return (v & 0xFF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | ((o != 255 ? a * o >> 8 : a) << 24);
        };
        for (int i = 0; i < 256; ++i) m_table[i] = pixel(words[i]);
        if (gradient->hard_start && gradient->gradient_kind == 0) {
            std::uint32_t before;
            std::memcpy(&before, gradient->before_start, sizeof before);
            m_before = pixel(before);
            m_pad_before = m_before != m_table[0];
        }
    }

    void fetch_span(int x, int y, int len, std::uint8_t* out) const
    {
        switch (m_gradient->gradient_kind) {
        case 0:
            run<0, 0>(x, y, len, out);
            if (m_pad_before) pad_before(x, y, len, out);
            break;
        case 1: run<1, 0>(x, y, len, out); break;
        case 2: run<2, 0>(x, y, len, out); break;
        case 4: run<0, 4>(x, y, len, out); break;
        case 5: run<1, 4>(x, y, len, out); break;
        case 6: run<2, 4>(x, y, len, out); break;
        case 8: run<0, 8>(x, y, len, out); break;
        case 9: run<1, 8>(x, y, len, out); break;
        case 10: run<2, 8>(x, y, len, out); break;
        default: std::memset(out, 0, std::size_t(len) * 4); break;
        }
    }

    // A paint-space coordinate in fixed point, 16 per unit.
    static int fixed(double v)
    {
        // As a linear span interpolator does: 1/256 first, then down to 1/16.
        v *= 256;
        if (!(v > -k_fixed_limit)) v = -k_fixed_limit;
        if (v > k_fixed_limit) v = k_fixed_limit;
        // std::lround without the library call, which cost more than the
        // rest of the pixel: the part cut off by truncation is exact, so
        // halves still round away from zero.
        const long long t = static_cast<long long>(v);
        const double rest = v - static_cast<double>(t);
        return int(t + (rest >= 0.5) - (rest <= -0.5)) >> 4;
    }

private:
    static constexpr double k_fixed_limit = 1e9;

    // Along a span a coordinate is stepped in integers: 1/256 units with 32
    // more bits of fraction. Starting from the exact start position, the
    // steps stay within 2^-32 units of 1/256 of the exact positions over
    // any span, so the pixels are the ones fixed() gives there.
    // pos moved n steps on. Past the end of a span the positions may leave
    // the 64-bit range (a gradient whose whole paint space lies between
    // two pixels); they are never used, so the sum wraps rather than
    // overflow.
    static std::int64_t moved(std::int64_t pos, std::int64_t step, std::int64_t n = 1)
    {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(pos) +
                                         static_cast<std::uint64_t>(step) * static_cast<std::uint64_t>(n));
    }

    struct stepper {
        std::int64_t pos, step;
        // fixed() of the current position: halves away from zero, then down
        // to 1/16.
        int value() const { return int((pos + (std::int64_t(1) << 31) + (pos >> 63)) >> 36); }
        // value(), then one pixel on.
        int next()
        {
            const int v = value();
            pos = moved(pos, step);
            return v;
        }
    };

    // The stepper of coordinate v (at the first pixel) moving by dv per
    // pixel over len pixels; false when some position falls outside the
    // fixed range (or is not finite) and fixed() must clamp it.
    static bool make_stepper(double v, double dv, int len, stepper& out)
    {
        constexpr double limit = k_fixed_limit - 2;
        const double first = v * 256, last = (v + dv * (len - 1)) * 256;
        if (!(first > -limit && first < limit && last > -limit && last < limit)) return false;
        out.pos = static_cast<std::int64_t>(v * 0x1p40); // exact, or cut below 2^-32
        const double step = dv * 0x1p40;
        out.step = len > 1 ? static_cast<std::int64_t>(step + (step < 0 ? -0.5 : 0.5)) : 0;
        return true;
    }

#if defined(__SSE2__)
    // A stepper's values four pixels at a time: the positions of four
    // consecutive pixels in 64-bit lanes, rounded as value() rounds. SSE2
    // has no 64-bit arithmetic shift, but the high half of a lane is the
    // lane shifted right by 32, and the last 4 bits follow in 32 bits.
    struct stepper4 {
        __m128i first, second; // pixels 0 and 1, pixels 2 and 3
        __m128i step4;

        explicit stepper4(const stepper& s)
            : first(_mm_set_epi64x(moved(s.pos, s.step), s.pos)),
              second(_mm_set_epi64x(moved(s.pos, s.step, 3), moved(s.pos, s.step, 2))),
              step4(_mm_set1_epi64x(moved(0, s.step, 4)))
        {
        }

        static __m128i rounded(__m128i pos)
        {
            // + 2^31, and - 1 below zero: halves away from zero.
            const __m128i below = _mm_shuffle_epi32(_mm_srai_epi32(pos, 31), _MM_SHUFFLE(3, 3, 1, 1));
            return _mm_add_epi64(_mm_add_epi64(pos, _mm_set1_epi64x(std::int64_t(1) << 31)), below);
        }

        // value() of the four pixels as 32-bit lanes, then four pixels on.
        // Past the end of a span the positions may wrap; they are never used.
        __m128i next()
        {
            const __m128 a = _mm_castsi128_ps(rounded(first)), b = _mm_castsi128_ps(rounded(second));
            const __m128i high = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            first = _mm_add_epi64(first, step4);
            second = _mm_add_epi64(second, step4);
            return _mm_srai_epi32(high, 4);
        }
    };
#endif

    // 1600 times the fraction of the way from the focus (fx, fy) to the
    // circle along the ray through (px, py).
    static int focal_value(int px, int py, double fx, double fy)
    {
        const double dx = px - fx, dy = py - fy;
        const double dd = dx * dx + dy * dy;
        if (dd == 0) return 0;
        const double fd = fx * dx + fy * dy;
        const double ff = fx * fx + fy * fy - 1600.0 * 1600.0;
        const double disc = fd * fd - dd * ff;
        const double denom = -fd + std::sqrt(disc > 0 ? disc : 0);
        const double val = denom > 0 ? 1600.0 * dd / denom : 1e9;
        return int(val < 1e9 ? val : 1e9);
    }

    // The gradient's value (before the spread) at paint-space point (px, py).
    template <int Function>
    static int value_at(int px, int py, double fx, double fy)
    {
        if constexpr (Function == 0)
            return px;
        else if constexpr (Function == 1)
            return int(std::sqrt(double(px) * px + double(py) * py));
        else
            return focal_value(px, py, fx, fy);
    }

    void put(int index, std::uint8_t* out) const { std::memcpy(out, &m_table[index], 4); }

#if defined(MORVANE_PAINT_AVX2)
    // The loops of run() eight pixels at a time where the processor has AVX2
    // (wide()), with the formulas of the scalar ones: values, spread and
    // index in integers, the table read by one gather.

    // stepper4 twice over. The lanes hold pixels 0, 1, 4, 5 and 2, 3, 6, 7
    // so that one shuffle per 128-bit half puts the values in order.
    struct stepper8 {
        __m256i first, second;
        __m256i step8;

        __attribute__((target("avx2"))) explicit stepper8(const stepper& s)
            : first(_mm256_set_epi64x(moved(s.pos, s.step, 5), moved(s.pos, s.step, 4), moved(s.pos, s.step),
                                      s.pos)),
              second(_mm256_set_epi64x(moved(s.pos, s.step, 7), moved(s.pos, s.step, 6), moved(s.pos, s.step, 3),
                                       moved(s.pos, s.step, 2))),
              step8(_mm256_set1_epi64x(moved(0, s.step, 8)))
        {
        }

        __attribute__((target("avx2"))) static __m256i rounded(__m256i pos)
        {
            const __m256i below = _mm256_shuffle_epi32(_mm256_srai_epi32(pos, 31), _MM_SHUFFLE(3, 3, 1, 1));
            return _mm256_add_epi64(_mm256_add_epi64(pos, _mm256_set1_epi64x(std::int64_t(1) << 31)), below);
        }

        __attribute__((target("avx2"))) __m256i next()
        {
            const __m256 a = _mm256_castsi256_ps(rounded(first)), b = _mm256_castsi256_ps(rounded(second));
            const __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            first = _mm256_add_epi64(first, step8);
            second = _mm256_add_epi64(second, step8);
            return _mm256_srai_epi32(high, 4);
        }
    };

    // v mod m in 0..m-1 for |v| < 2^30 (focal values reach 1e9): the
    // single-precision quotient is within 0.2 of the exact one, so its
    // floor is off by at most one, which one correction each way mends.
    __attribute__((target("avx2"))) static __m256i modulo8(__m256i v, int m)
    {
        const __m256i mm = _mm256_set1_epi32(m);
        const __m256 q = _mm256_floor_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(1.0f / float(m))));
        __m256i r = _mm256_sub_epi32(v, _mm256_mullo_epi32(_mm256_cvttps_epi32(q), mm));
        r = _mm256_add_epi32(r, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), r), mm));
        return _mm256_sub_epi32(r, _mm256_andnot_si256(_mm256_cmpgt_epi32(mm, r), mm));
    }

    // gradient_index() of eight values.
    template <int Spread>
    __attribute__((target("avx2"))) static __m256i index8(__m256i v)
    {
        constexpr int d = 1600;
        if constexpr (Spread == 8) {
            v = modulo8(v, d);
        } else if constexpr (Spread == 4) {
            v = modulo8(v, 2 * d);
            v = _mm256_min_epi32(v, _mm256_sub_epi32(_mm256_set1_epi32(2 * d), v));
        }
        // Below zero gives entry 0, from 1600 on entry 255; in between
        // v * 256 / 1600 = v * 41944 >> 18, where v fits the low 16 bits
        // of its lane, so a 16-bit multiply does.
        v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(d));
        v = _mm256_srli_epi32(_mm256_mulhi_epu16(v, _mm256_set1_epi32(41944)), 2);
        return _mm256_min_epi32(v, _mm256_set1_epi32(255));
    }

    // value_at<1>() of four points.
    __attribute__((target("avx2"))) static __m128i radial4(__m128i px, __m128i py)
    {
        const __m256d x = _mm256_cvtepi32_pd(px), y = _mm256_cvtepi32_pd(py);
        return _mm256_cvttpd_epi32(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y))));
    }

    // focal_value() of four points: both branches computed, then chosen
    // by the same comparisons.
    __attribute__((target("avx2"))) static __m128i focal4(__m128i px, __m128i py, double fx, double fy)
    {
        const __m256d vfx = _mm256_set1_pd(fx), vfy = _mm256_set1_pd(fy), zero = _mm256_setzero_pd();
        const __m256d ff = _mm256_set1_pd(fx * fx + fy * fy - 1600.0 * 1600.0);
        const __m256d dx = _mm256_sub_pd(_mm256_cvtepi32_pd(px), vfx);
        const __m256d dy = _mm256_sub_pd(_mm256_cvtepi32_pd(py), vfy);
        const __m256d dd = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
        const __m256d fd = _mm256_add_pd(_mm256_mul_pd(vfx, dx), _mm256_mul_pd(vfy, dy));
        const __m256d disc = _mm256_sub_pd(_mm256_mul_pd(fd, fd), _mm256_mul_pd(dd, ff));
        const __m256d root = _mm256_sqrt_pd(_mm256_and_pd(_mm256_cmp_pd(disc, zero, _CMP_GT_OQ), disc));
        const __m256d denom = _mm256_add_pd(_mm256_xor_pd(fd, _mm256_set1_pd(-0.0)), root);
        const __m256d limit = _mm256_set1_pd(1e9);
        __m256d val = _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(1600.0), dd), denom);
        val = _mm256_blendv_pd(limit, val, _mm256_cmp_pd(denom, zero, _CMP_GT_OQ));
        val = _mm256_blendv_pd(limit, val, _mm256_cmp_pd(val, limit, _CMP_LT_OQ));
        val = _mm256_andnot_pd(_mm256_cmp_pd(dd, zero, _CMP_EQ_OQ), val);
        return _mm256_cvttpd_epi32(val);
    }

    // value_at() of the next eight pixels; Single (radial, padded only)
    // takes the roots in single precision. One instantiation per distinct
    // body: MinGW's GCC warns about the ABI where it folds identical AVX
    // functions together.
    template <int Function, bool Single>
    __attribute__((target("avx2"))) static __m256i values8(stepper8& qu, stepper8& qv, double fx, double fy)
    {
        if constexpr (Function == 0) {
            return qu.next();
        } else if constexpr (Single) {
            // As the SSE2 loop: exact while both
            // coordinates lie within +-1601; beyond, the root is 1600 or
            // more however it rounds, and index8 limits values to 1600
            // before its 16-bit multiply, so no limit is needed here.
            const __m256 px = _mm256_cvtepi32_ps(qu.next()), py = _mm256_cvtepi32_ps(qv.next());
            return _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(px, px), _mm256_mul_ps(py, py))));
        } else {
            const __m256i px = qu.next(), py = qv.next();
            const __m128i px0 = _mm256_castsi256_si128(px), px1 = _mm256_extracti128_si256(px, 1);
            const __m128i py0 = _mm256_castsi256_si128(py), py1 = _mm256_extracti128_si256(py, 1);
            if constexpr (Function == 1) {
                return _mm256_set_m128i(radial4(px1, py1), radial4(px0, py0));
            } else {
                return _mm256_set_m128i(focal4(px1, py1, fx, fy), focal4(px0, py0, fx, fy));
            }
        }
    }

    // All the pixels of run(), eight at a time; the last group is worked
    // out whole and only its pixels inside the span stored. Positions past
    // the end still give table indexes (every path limits them to 0..255),
    // so the pixels before them come out as the scalar loops make them.
    template <int Function, int Spread>
    __attribute__((target("avx2"))) void run_wide(const stepper& su, const stepper& sv, int len, std::uint8_t* out,
                                                  double fx, double fy) const
    {
        stepper8 qu(su), qv(sv);
        for (int i = 0; i < len; i += 8, out += 32) {
            const __m256i value = values8<Function, Function == 1 && Spread == 0>(qu, qv, fx, fy);
            const __m256i index = index8<Spread>(value);
            const __m256i colours = _mm256_i32gather_epi32(reinterpret_cast<const int*>(m_table), index, 4);
            if (i + 8 <= len) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), colours);
            } else {
                alignas(32) std::uint8_t last[32];
                _mm256_store_si256(reinterpret_cast<__m256i*>(last), colours);
                std::memcpy(out, last, std::size_t(len - i) * 4);
            }
        }
    }
#endif

    template <int Function, int Spread>
    void run(int x, int y, int len, std::uint8_t* out) const
    {
        double u = x + 0.5, v = y + 0.5;
        m_inverse.transform(&u, &v);
        const double du = m_inverse.sx, dv = m_inverse.shy;
        const double fx = m_gradient->focus_x * 16, fy = m_gradient->focus_y * 16;
        stepper su, sv{0, 0};
        if (make_stepper(u, du, len, su) && (Function == 0 || make_stepper(v, dv, len, sv))) {
            int i = 0;
#if defined(MORVANE_PAINT_AVX2)
            if (wide()) {
                run_wide<Function, Spread>(su, sv, len, out, fx, fy);
                return;
            }
#endif
#if defined(__SSE2__)
            if constexpr (Function == 0 && Spread == 0) {
                // Padded: values limited to 0..1600 (saturated to 16 bits on
                // the way), then v * 256 / 1600 = v * 41944 >> 18: eight at a time.
                const int from = i;
                stepper4 q(su);
                const __m128i to_index = _mm_set1_epi16(short(41944));
                const __m128i end = _mm_set1_epi16(1600), last = _mm_set1_epi16(255);
                for (; i + 8 <= len; i += 8, out += 32) {
                    const __m128i a = q.next(), b = q.next();
                    __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()), end);
                    v = _mm_min_epi16(_mm_srli_epi16(_mm_mulhi_epu16(v, to_index), 2), last);
                    put(_mm_extract_epi16(v, 0), out);
                    put(_mm_extract_epi16(v, 1), out + 4);
                    put(_mm_extract_epi16(v, 2), out + 8);
                    put(_mm_extract_epi16(v, 3), out + 12);
                    put(_mm_extract_epi16(v, 4), out + 16);
                    put(_mm_extract_epi16(v, 5), out + 20);
                    put(_mm_extract_epi16(v, 6), out + 24);
                    put(_mm_extract_epi16(v, 7), out + 28);
                }
                su.pos = moved(su.pos, su.step, i - from);
            }
#endif
            if constexpr (Function == 0) {
                for (; i < len; ++i, out += 4) put(gradient_index<Spread>(su.next()), out);
            }
#if defined(__SSE2__)
            if constexpr (Function == 1 && Spread == 0) {
                // Padded: every value from 1600 on takes the last entry, so the
                // coordinates may be limited to +-1601 first. Then the sum of
                // squares stays below 2^24, exact in single precision, and the
                // truncated single-precision root is the exact integer root
                // (no root of a non-square lies within half a unit in the
                // last place of an integer that small): four at a time.
                const __m128i to_index = _mm_set1_epi32(41944); // v * 256 / 1600 = v * 41944 >> 18 for v < 2^16
                const __m128i last = _mm_set1_epi32(255);
                const __m128 limit = _mm_set1_ps(1601.0f);
                const int from = i;
                stepper4 qu(su), qv(sv);
                for (; i + 4 <= len; i += 4, out += 16) {
                    // Converted exactly below 2^24, roughly above: either way
                    // the limit applies only beyond 1601.
                    __m128 px = _mm_cvtepi32_ps(qu.next());
                    __m128 py = _mm_cvtepi32_ps(qv.next());
                    px = _mm_min_ps(_mm_max_ps(px, _mm_sub_ps(_mm_setzero_ps(), limit)), limit);
                    py = _mm_min_ps(_mm_max_ps(py, _mm_sub_ps(_mm_setzero_ps(), limit)), limit);
                    const __m128i value =
                        _mm_cvttps_epi32(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(px, px), _mm_mul_ps(py, py))));
                    const __m128i index = _mm_min_epi16(_mm_srli_epi32(_mm_mulhi_epu16(value, to_index), 2), last);
                    put(_mm_cvtsi128_si32(index), out);
                    put(_mm_extract_epi16(index, 2), out + 4);
                    put(_mm_extract_epi16(index, 4), out + 8);
                    put(_mm_extract_epi16(index, 6), out + 12);
                }
                su.pos = moved(su.pos, su.step, i - from);
                sv.pos = moved(sv.pos, sv.step, i - from);
            }
            if constexpr (Function == 1) {
                // Two square roots at a time.
                for (; i + 2 <= len; i += 2, out += 8) {
                    const int x0 = su.next(), y0 = sv.next();
                    const int x1 = su.next(), y1 = sv.next();
                    const __m128d px = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, x1, x0));
                    const __m128d py = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, y1, y0));
                    const __m128i value =
                        _mm_cvttpd_epi32(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(px, px), _mm_mul_pd(py, py))));
                    put(gradient_index<Spread>(_mm_cvtsi128_si32(value)), out);
                    put(gradient_index<Spread>(_mm_cvtsi128_si32(_mm_srli_si128(value, 4))), out + 4);
                }
            }
#endif
            for (; i < len; ++i, out += 4) {
                const int px = su.next(), py = sv.next();
                put(gradient_index<Spread>(value_at<Function>(px, py, fx, fy)), out);
            }
            return;
        }
        // Far outside the paint space: each position rounded and clamped.
        for (int i = 0; i < len; ++i, out += 4, u += du, v += dv) {
            put(gradient_index<Spread>(value_at<Function>(fixed(u), fixed(v), fx, fy)), out);
        }
    }

    // The pixels before the start of a padded linear gradient with a hard
    // edge at the start (values below 0, stepped as run() steps them) take
    // the first stop's colour instead of entry 0.
    void pad_before(int x, int y, int len, std::uint8_t* out) const
    {
        double u = x + 0.5, v = y + 0.5;
        m_inverse.transform(&u, &v);
        const double du = m_inverse.sx;
        stepper su;
        if (make_stepper(u, du, len, su)) {
            for (int i = 0; i < len; ++i, out += 4)
                if (su.next() < 0) std::memcpy(out, &m_before, 4);
            return;
        }
        for (int i = 0; i < len; ++i, out += 4, u += du)
            if (fixed(u) < 0) std::memcpy(out, &m_before, 4);
    }

    const agg_gradient_base* m_gradient;
    agg::trans_affine m_inverse;
    std::uint32_t m_table[256];
    std::uint32_t m_before = 0;
    bool m_pad_before = false;
};

// Bilinear sampling of a pattern tile that repeats in both directions.
struct tile_paint {
    const rsurface_agg* tile;
    agg::trans_affine inverse;
    std::uint8_t opacity;

    void fetch_span(int x, int y, int len, std::uint8_t* out) const
    {
        const int w = tile->width(), h = tile->height();
        const bool pow2 = (w & (w - 1)) == 0 && (h & (h - 1)) == 0;
        if (pow2) run<true>(x, y, len, out, w, h);
        else run<false>(x, y, len, out, w, h);
    }

    template <bool Pow2>
    static int wrap(long long v, int size)
    {
        if constexpr (Pow2) return int(v & (size - 1));
        else {
            long long r = v % size;
            return int(r < 0 ? r + size : r);
        }
    }

    template <bool Pow2>
    void run(int x, int y, int len, std::uint8_t* out, int w, int h) const
    {
        double u = x + 0.5, v = y + 0.5;
        inverse.transform(&u, &v);
        u -= 0.5;
        v -= 0.5;
        const double du = inverse.sx, dv = inverse.shy;
        for (int i = 0; i < len; ++i, out += 4, u += du, v += dv) {
            double su = u, sv = v;
            if (!(su > -1e15 && su < 1e15)) su = 0;
            if (!(sv > -1e15 && sv < 1e15)) sv = 0;
            const double fu = std::floor(su), fv = std::floor(sv);
            const long long x0 = (long long)fu, y0 = (long long)fv;
            const unsigned wx = unsigned((su - fu) * 256), wy = unsigned((sv - fv) * 256);
            const unsigned weights[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
            const int xs[2] = {wrap<Pow2>(x0, w), wrap<Pow2>(x0 + 1, w)};
            const int ys[2] = {wrap<Pow2>(y0, h), wrap<Pow2>(y0 + 1, h)};
            unsigned acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const std::uint8_t* p = tile->row(ys[k >> 1]) + xs[k & 1] * 4;
                for (int c = 0; c < 4; ++c) acc[c] += p[c] * weights[k];
            }
            for (int c = 0; c < 4; ++c) out[c] = std::uint8_t(acc[c] >> 16);
            if (opacity != 255) out[k_a] = std::uint8_t(out[k_a] * opacity / 256);
        }
    }
};

template <class Source, class Blender, class Paint>
void paint_image(Source& source, rcontext_agg::state& s, const rsurface_agg& surface, const write_area& area,
                 const Paint& paint, const Blender& blend)
{
    for_each_span(source, s.sl, surface, area,
                  [&](std::uint8_t* row, int x, int y, int len, const std::uint8_t* covers) {
                      if (s.span.size() < std::size_t(len) * 4) s.span.resize((std::size_t(len) * 4 + 1023) & ~std::size_t(1023));
                      paint.fetch_span(x, y, len, s.span.data());
                      if constexpr (std::is_same_v<Blender, plain_blender>) {
                          blend_run<false>(row + x * 4, s.span.data(), covers, len);
                          return;
                      }
                      std::uint8_t* p = row + x * 4;
                      const std::uint8_t* c = s.span.data();
                      for (int i = 0; i < len; ++i, p += 4, c += 4)
                          blend(p, c[k_r], c[k_g], c[k_b], c[k_a], covers[i]);
                  },
                  s.mask ? &s : nullptr);
}

template <class Source, class Paint>
void paint_coverage(Source& source, rcontext_agg::state& s, const rsurface_agg& surface, const Paint& paint)
{
    const write_area area = area_of(s, surface);
    if (s.comp_op == k_comp_none) {
        if constexpr (std::is_same_v<Paint, solid_paint>)
            paint_solid(source, s, surface, area, paint, plain_blender{});
        else
            paint_image(source, s, surface, area, paint, plain_blender{});
        return;
    }
    const comp_blender blend{comp_function(s.comp_op)};
    if (!blend.fn) return;
    if constexpr (std::is_same_v<Paint, solid_paint>)
        paint_solid(source, s, surface, area, paint, blend);
    else
        paint_image(source, s, surface, area, paint, blend);
}

// Intersects the rasterised shape with the clip stack (top entry first)
// and paints the result; with no clips the rasteriser is painted directly.
template <class Paint>
void paint_clipped(rcontext_agg::state& s, const rsurface_agg& surface, const Paint& paint)
{
    auto& stack = s.clip_stack;
    if (stack.empty()) {
        paint_coverage(s.ras, s, surface, paint);
        return;
    }
    cover_storage* clip = &stack.back().first->cover().storage;
    cover_storage* work = &s.work1;
    cover_storage* spare = &s.work2;
    for (std::size_t i = stack.size() - 1; i-- > 0;) {
        work->prepare();
        agg::sbool_intersect_shapes_aa(*clip, stack[i].first->cover().storage, s.sl1, s.sl2, s.sl, *work);
        clip = work;
        std::swap(work, spare);
    }
    s.shape.prepare();
    agg::sbool_intersect_shapes_aa(s.ras, *clip, s.sl1, s.sl2, s.sl, s.shape);
    paint_coverage(s.shape, s, surface, paint);
}

bool surface_drawable(const rsurface_agg* surface)
{
    return surface && surface->pixels() && surface->width() > 0 && surface->height() > 0;
}

void apply_raster_op(rcontext_agg::state& s, const rsurface_agg& surface)
{
    const std::uint8_t colour[3] = {s.blue, s.green, s.red}; // in memory order
    const std::int32_t op = s.raster_op;
    write_area area{{0, 0, surface.width() - 1, surface.height() - 1}, nullptr, 1};
    area.rects = &area.whole;
    for_each_span(s.ras, s.sl, surface, area,
                  [&](std::uint8_t* row, int x, int, int len, const std::uint8_t* covers) {
                      std::uint8_t* p = row + x * 4;
                      for (int i = 0; i < len; ++i, p += 4) {
                          if (!covers[i]) continue;
                          for (int c = 0; c < 3; ++c) {
                              switch (op) {
                              case 1: p[c] &= colour[c]; break;
                              case 2: p[c] = 255; break;
                              case 3: p[c] ^= std::uint8_t(~colour[c]); break;
                              case 4: p[c] = std::uint8_t(p[c] + 128); break;
                              default: break;
                              }
                          }
                      }
                  });
}

// Whether every point of the path lies at least `reach` inside the clip
// box. Flattened curves stay within their control points, so the stored
// points bound what the rasteriser meets.
bool path_inside_clip_box(const rcontext_agg::state& s, double reach)
{
    const double x1 = s.clip_box[0] + reach, y1 = s.clip_box[1] + reach;
    const double x2 = s.clip_box[2] - reach, y2 = s.clip_box[3] - reach;
    if (!(x1 <= x2 && y1 <= y2)) return false;
    const auto& vertices = s.path.vertices();
    const unsigned n = vertices.total_vertices();
    for (unsigned i = 0; i < n; ++i) {
        double x, y;
        if (!agg::is_vertex(vertices.vertex(i, &x, &y))) continue;
        if (!(x >= x1 && x <= x2 && y >= y1 && y <= y2)) return false; // NaN too
    }
    return true;
}

// Empties the rasteriser for the next primitive. The rasteriser tests each
// segment against the clip box; a primitive whose outline stays inside it
// (its points, and up to `reach` around them; negative: unknown) gets the
// same cells without the tests.
void start_primitive(rcontext_agg::state& s, double reach)
{
    if (reach >= 0 && path_inside_clip_box(s, reach))
        s.ras.reset_clipping();
    else
        s.ras.clip_box(s.clip_box[0], s.clip_box[1], s.clip_box[2], s.clip_box[3]);
}

// The current path, filled: start_primitive() looks at its points, so the
// rasteriser is given exactly those.
void add_to_rasterizer(rcontext_agg::state& s, std::int32_t rule)
{
    start_primitive(s, 0);
    s.ras.filling_rule(rule == 0 ? agg::fill_non_zero : agg::fill_even_odd);
    s.budget = k_vertex_budget;
    s.ras.add_path(s.curve_src);
    work_spend((k_vertex_budget - s.budget) / 64 + 1);
}

// Stroke set-up: the pen, and the dash pattern scaled to device units.
// Returns false when no dash pattern applies. `reach`: how far the outline
// may stray from the path's points (negative when the pen is distorted).
bool prepare_stroke(rcontext_agg::state& s, double& reach)
{
    // A CTM that is not a rotation with a uniform scale (and maybe a
    // mirror) distorts the pen: the stroke is then built in user space and
    // mapped onto the device with the path.
    const agg::trans_affine& m = s.ctm;
    const double tolerance = 1e-9 * (std::fabs(m.sx) + std::fabs(m.shy) + std::fabs(m.shx) + std::fabs(m.sy));
    const bool conformal = (std::fabs(m.sx - m.sy) <= tolerance && std::fabs(m.shx + m.shy) <= tolerance) ||
                           (std::fabs(m.sx + m.sy) <= tolerance && std::fabs(m.shx - m.shy) <= tolerance);
    const double det = m.determinant();
    const bool mapped = !conformal && std::isfinite(det) && std::fabs(det) > 1e-12;
    double width = mapped ? s.stroke_width : s.device_stroke_width;
    if (!(width <= k_max_stroke_width)) width = std::isnan(width) ? 0 : k_max_stroke_width;
    double scale = s.device_scale;
    if (!(scale >= 1e-6)) scale = 1e-6;
    s.stroker.set_pen(width, s.line_cap, s.line_join, s.miter_limit, std::min(scale, k_max_curve_scale),
                      mapped ? stroke_outliner::vec{1, 0} : stroke_outliner::vec{m.sx, m.shy});
    s.stroker.set_space(mapped ? &m : nullptr);
    // Half the pen, stretched by a miter up to the limit or a square cap's
    // corner; a margin for the rounding of arc and join points.
    constexpr double sqrt2 = 1.4142135623730951;
    const double stretch = s.miter_limit > sqrt2 ? s.miter_limit : sqrt2;
    reach = mapped ? -1 : width / 2 * stretch + 1;
    if (s.dashes.empty()) return false;

    const double ds = mapped ? 1.0 : s.device_scale;
    double total = 0, given = 0;
    std::vector<double>& used = s.dash_work;
    used.clear();
    for (std::size_t i = 0; i + 1 < s.dashes.size(); i += 2) {
        const double on = s.dashes[i] * ds, off = s.dashes[i + 1] * ds;
        total += on + off;
        // The pattern keeps 16 pairs; the rest have no effect.
        if (used.size() < 32) {
            used.push_back(on);
            used.push_back(off);
            given += on + off;
        }
    }
    if (!(given > 0) || !std::isfinite(given) || !std::isfinite(total)) return false;
    double start = s.dash_offset * ds;
    if (!std::isfinite(start)) start = 0;
    // Same result as adding the period while negative, without the loop.
    if (start < 0 && total > 0) {
        start = std::fmod(start, total);
        if (start < 0) start += total;
    }
    // The walk skips the start dash by dash; reduce it first.
    start = std::fmod(start, given);
    s.stroker.set_dashes(used, start);
    return true;
}

} // namespace

void rasterize_path(rcontext_agg::state& s, std::int32_t rule) { add_to_rasterizer(s, rule); }

namespace {

// Builds the coverage of the current primitive (fill or stroke) in the
// rasteriser. Returns false when a raster operation consumed it.
bool rasterize_primitive(rcontext_agg::state& s, const rsurface_agg& surface, bool stroke)
{
    // A stroke outline is always filled non-zero: its outer and inner contours
    // overlap wherever the pen is wider than the shape or the path crosses
    // itself, and even-odd would punch holes there.
    if (!stroke) {
        add_to_rasterizer(s, s.fill_rule);
    } else {
        double reach = -1;
        const bool dashed = prepare_stroke(s, reach);
        start_primitive(s, reach);
        s.ras.filling_rule(agg::fill_non_zero);
        s.budget = k_vertex_budget;
        // A dash ends square to the segment it ends on; flattened finer, those
        // segments follow the curve's own direction closely enough.
        const double scale = s.curve.approximation_scale();
        if (dashed) s.curve.approximation_scale(std::min(scale * 4, k_max_curve_scale));
        // Wide pens turn with the curve: its points follow the direction
        // closely enough that the offset outline shows no facets. Fills
        // need only the distance tolerance.
        if (s.device_stroke_width > 1) s.curve.angle_tolerance(k_stroke_angle_tolerance);
        s.stroker.outline(s.curve_src, s.ras, s.budget);
        s.curve.angle_tolerance(0);
        s.curve.approximation_scale(scale);
    }
    if (s.raster_op != 0) {
        apply_raster_op(s, surface);
        return false;
    }
    return true;
}

} // namespace

namespace {

// A gradient reduced to a single colour (one stop, or a degenerate
// geometry) switches the context to that colour; no stops switches it to
// no paint. False when nothing is to be drawn.
bool resolve_paint(rcontext_agg::state& s)
{
    if (s.paint_kind == paint_color) return true;
    if (s.paint_kind != paint_pattern || !s.pattern) return false;
    if (s.pattern->kind() == k_pattern_surface) {
        const auto* tile = static_cast<const rpattern_surface_agg*>(s.pattern);
        const rsurface_agg* t = tile->tile_surface();
        return t && t->pixels() && t->width() > 0 && t->height() > 0;
    }
    std::int32_t mode = 0;
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    if (auto* lin = dynamic_cast<rpattern_linearGradient_agg*>(s.pattern)) {
        mode = lin->paint_mode();
        if (mode == 1) lin->first_stop_color(&r, &g, &b, &a);
        if (mode == 2) lin->last_stop_color(&r, &g, &b, &a);
    } else if (auto* rad = dynamic_cast<rpattern_radialGradient_agg*>(s.pattern)) {
        mode = rad->paint_mode();
        if (mode == 1) rad->first_stop_color(&r, &g, &b, &a);
        if (mode == 2) rad->last_stop_color(&r, &g, &b, &a);
    } else {
        return false;
    }
    if (mode == 0) {
        s.paint_kind = paint_none;
        return false;
    }
    if (mode == 1 || mode == 2) {
        s.paint_kind = paint_color;
        s.red = r;
        s.green = g;
        s.blue = b;
        s.alpha = s.opacity != 255 ? std::uint8_t(a * s.opacity / 256) : a;
    }
    return true;
}

// The paint space (matrix `m`, to user space) followed by the CTM, inverted;
// false when it has no finite inverse.
bool device_inverse(const rcontext_agg::state& s, const double* m, agg::trans_affine& out)
{
    out = agg::trans_affine(m[0], m[1], m[2], m[3], m[4], m[5]);
    out.multiply(s.ctm);
    const double det = out.determinant();
    if (!std::isfinite(det) || std::fabs(det) < 1e-300) return false;
    out.invert();
    return std::isfinite(out.sx) && std::isfinite(out.shy) && std::isfinite(out.shx) && std::isfinite(out.sy) &&
           std::isfinite(out.tx) && std::isfinite(out.ty);
}

// Paints the rasterised primitive with the resolved paint.
void paint_current(rcontext_agg::state& s, const rsurface_agg& surface)
{
    if (s.paint_kind == paint_color) {
        paint_clipped(s, surface, solid_paint{s.red, s.green, s.blue, s.alpha});
        return;
    }
    agg::trans_affine inverse;
    if (s.pattern->kind() == k_pattern_surface) {
        const auto* tile = static_cast<const rpattern_surface_agg*>(s.pattern);
        if (!device_inverse(s, tile->tile_matrix, inverse)) return;
        paint_clipped(s, surface, tile_paint{tile->tile_surface(), inverse, s.opacity});
        return;
    }
    const auto* gradient = dynamic_cast<const agg_gradient_base*>(s.pattern);
    if (!gradient || !device_inverse(s, gradient->gradient_matrix, inverse)) return;
    paint_clipped(s, surface, gradient_paint(gradient, inverse, s.opacity));
}

} // namespace

void rcontext_agg::fill(std::int32_t)
{
    if (!work_draw_primitive()) return;
    state& s = *m_state;
    if (!surface_drawable(m_surface)) return;
    if (s.raster_op != 0) {
        rasterize_primitive(s, *m_surface, false);
        return;
    }
    if (!resolve_paint(s)) return;
    if (!rasterize_primitive(s, *m_surface, false)) return;
    paint_current(s, *m_surface);
}

void rcontext_agg::stroke(std::int32_t)
{
    if (!work_draw_primitive()) return;
    state& s = *m_state;
    if (!surface_drawable(m_surface)) return;
    if (s.raster_op != 0) {
        rasterize_primitive(s, *m_surface, true);
        return;
    }
    if (!resolve_paint(s)) return;
    if (!rasterize_primitive(s, *m_surface, true)) return;
    paint_current(s, *m_surface);
}

void rcontext_agg::draw_surface(rsurface_agg* source, std::int32_t mode)
{
    if (!work_draw_primitive()) return;
    state& s = *m_state;
    if (!source || !source->pixels() || !surface_drawable(m_surface)) return;
    // A singular CTM maps the image onto nothing: draw nothing.
    const double det = s.ctm.determinant();
    if (!std::isfinite(det) || std::fabs(det) < 1e-300) return;
    agg::trans_affine inverse = s.ctm;
    inverse.invert();
    if (!inverse.is_valid()) return;
    add_to_rasterizer(s, s.fill_rule);
    paint_clipped(s, *m_surface, image_paint{source, inverse, s.opacity, mode == k_draw_surface_pad_edges});
}

void rcontext_agg::clear(bool replace)
{
    state& s = *m_state;
    if (!surface_drawable(m_surface) || s.paint_kind == paint_pattern) return;
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    if (s.paint_kind == paint_color) {
        r = s.red;
        g = s.green;
        b = s.blue;
        a = s.alpha;
    }
    const write_area area = area_of(s, *m_surface);
    for (int i = 0; i < area.count; ++i) {
        const update_rect& rc = area.rects[i];
        const int x1 = std::max(rc.left, 0), x2 = std::min(rc.right, m_surface->width() - 1);
        const int y1 = std::max(rc.top, 0), y2 = std::min(rc.bottom, m_surface->height() - 1);
        if (x1 > x2 || y1 > y2) continue;
        if (replace) {
            // One row of the rectangle made pixel by pixel, the others copied from it.
            std::uint8_t pixel[4];
            pixel[k_b] = b;
            pixel[k_g] = g;
            pixel[k_r] = r;
            pixel[k_a] = a;
            std::uint8_t* first = m_surface->row(y1) + x1 * 4;
            for (int x = x1; x <= x2; ++x) std::memcpy(first + (x - x1) * 4, pixel, 4);
            const std::size_t bytes = std::size_t(x2 - x1 + 1) * 4;
            for (int y = y1 + 1; y <= y2; ++y) std::memcpy(m_surface->row(y) + x1 * 4, first, bytes);
            continue;
        }
        for (int y = y1; y <= y2; ++y) {
            std::uint8_t* p = m_surface->row(y) + x1 * 4;
            for (int x = x1; x <= x2; ++x, p += 4) blend_plain(p, r, g, b, a, 255);
        }
    }
}

bool use_wide_paint_vectors(bool on)
{
#if defined(MORVANE_PAINT_AVX2)
    return g_wide.exchange(on && platform::cpu_has_avx2());
#else
    (void)on;
    return false;
#endif
}

} // namespace morvane
