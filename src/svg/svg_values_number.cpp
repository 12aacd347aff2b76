// Number scanning and decimal-to-double conversion. The conversion is our
// own (no locale, no allocation) and correctly rounded: ordinary numbers take
// one exact IEEE operation, 17-19 digit mantissas exact 128-bit arithmetic,
// everything else exact big-integer arithmetic over the first 800 significant
// digits plus a sticky digit for the rest. A double's rounding midpoints have
// fewer than 770 significant digits, so the sticky digit never decides wrongly.
#include "svg/svg_values.h"
#include "svg/svg_values_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace morvane::svg {
namespace {

using namespace scan;

constexpr double k_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr int k_max_mantissa_digits = 19;
// Beyond these decimal exponents every double overflows or underflows,
// whatever the mantissa; they also bound the big-integer sizes below.
constexpr int k_max_exponent = 310;
constexpr int k_min_exponent = -345;
// Bounds the exponent text so hostile "1e+99999999999" cannot overflow int.
constexpr int k_exponent_clamp = 100000;

// Just enough unsigned big-integer arithmetic for the slow path of the
// conversion. The largest operands are 800 decimal digits against 5^1146
// shifted by 63 bits: about 2 730 bits, well inside 100 limbs.
class big_uint {
public:
    explicit big_uint(std::uint64_t v)
    {
        m_limbs[0] = static_cast<std::uint32_t>(v);
        m_limbs[1] = static_cast<std::uint32_t>(v >> 32);
        m_size = m_limbs[1] ? 2 : (m_limbs[0] ? 1 : 0);
    }

    void multiply(std::uint32_t factor)
    {
        std::uint64_t carry = 0;
        for (int i = 0; i < m_size; ++i) {
            const std::uint64_t v = static_cast<std::uint64_t>(m_limbs[i]) * factor + carry;
            m_limbs[i] = static_cast<std::uint32_t>(v);
            carry = v >> 32;
        }
        if (carry) m_limbs[m_size++] = static_cast<std::uint32_t>(carry);
    }

    void add(std::uint32_t v)
    {
        std::uint64_t carry = v;
        for (int i = 0; carry && i < m_size; ++i) {
            const std::uint64_t s = static_cast<std::uint64_t>(m_limbs[i]) + carry;
            m_limbs[i] = static_cast<std::uint32_t>(s);
            carry = s >> 32;
        }
        if (carry) m_limbs[m_size++] = static_cast<std::uint32_t>(carry);
    }

    void multiply_pow5(int n)
    {
        constexpr std::uint32_t k_5_13 = 1220703125u; // 5^13, the largest power of 5 in 32 bits
        for (; n >= 13; n -= 13) multiply(k_5_13);
        std::uint32_t rest = 1;
        for (; n > 0; --n) rest *= 5;
        if (rest > 1) multiply(rest);
    }

    int bit_length() const
    {
        if (m_size == 0) return 0;
        int bits = 32 * (m_size - 1);
        for (std::uint32_t top = m_limbs[m_size - 1]; top; top >>= 1) ++bits;
        return bits;
    }

    bool bit(int i) const { return i / 32 < m_size && ((m_limbs[i / 32] >> (i % 32)) & 1u); }

    // Bits [from, from + 64) as an integer; bits below 0 read as zero.
    std::uint64_t bits_from(int from) const
    {
        std::uint64_t v = 0;
        for (int i = 63; i >= 0; --i) v = (v << 1) | ((from + i >= 0 && bit(from + i)) ? 1u : 0u);
        return v;
    }

    bool any_below(int n) const
    {
        for (int i = 0; i < n; ++i)
            if (bit(i)) return true;
        return false;
    }

    void shift_left(int n)
    {
        const int limbs = n / 32, bits = n % 32;
        int size = m_size + limbs + 1;
        for (int i = size - 1; i >= 0; --i) {
            const int src = i - limbs;
            std::uint64_t v = 0;
            if (src >= 0 && src < m_size) v = static_cast<std::uint64_t>(m_limbs[src]) << bits;
            if (bits && src - 1 >= 0 && src - 1 < m_size) v |= m_limbs[src - 1] >> (32 - bits);
            m_limbs[i] = static_cast<std::uint32_t>(v);
        }
        while (size > 0 && m_limbs[size - 1] == 0) --size;
        m_size = size;
    }

    void shift_right_one()
    {
        for (int i = 0; i < m_size; ++i)
            m_limbs[i] = (m_limbs[i] >> 1) | (i + 1 < m_size ? (m_limbs[i + 1] << 31) : 0u);
        while (m_size > 0 && m_limbs[m_size - 1] == 0) --m_size;
    }

    int compare(const big_uint& o) const
    {
        if (m_size != o.m_size) return m_size < o.m_size ? -1 : 1;
        for (int i = m_size - 1; i >= 0; --i)
            if (m_limbs[i] != o.m_limbs[i]) return m_limbs[i] < o.m_limbs[i] ? -1 : 1;
        return 0;
    }

    // *this -= o, with *this >= o.
    void subtract(const big_uint& o)
    {
        std::int64_t borrow = 0;
        for (int i = 0; i < m_size; ++i) {
            std::int64_t v = static_cast<std::int64_t>(m_limbs[i]) - (i < o.m_size ? o.m_limbs[i] : 0) - borrow;
            borrow = v < 0;
            m_limbs[i] = static_cast<std::uint32_t>(v + (borrow << 32));
        }
        while (m_size > 0 && m_limbs[m_size - 1] == 0) --m_size;
    }

    bool is_zero() const { return m_size == 0; }

private:
    std::uint32_t m_limbs[100] = {};
    int m_size = 0;
};

// Rounds (top + sticky fraction) * 2^exp2 to the nearest double, ties to even;
// `top` has its highest bit set. Handles subnormal results; an overflow gives
// infinity, which the caller rejects.
double round_to_double(std::uint64_t top, bool sticky, int exp2)
{
    int precision = 53;
    const int msb = 63 + exp2; // binary exponent of the leading bit
    if (msb < -1022) precision = 53 - (-1022 - msb);
    if (precision < 0) return 0.0;
    if (precision == 0) // the value lies in [2^-1075, 2^-1074)
        return (top > (1ull << 63) || sticky) ? std::ldexp(1.0, -1074) : 0.0;
    const int drop = 64 - precision;
    std::uint64_t mantissa = top >> drop;
    const std::uint64_t rest = top & ((1ull << drop) - 1);
    const std::uint64_t half = 1ull << (drop - 1);
    if (rest > half || (rest == half && (sticky || (mantissa & 1)))) ++mantissa;
    return std::ldexp(static_cast<double>(mantissa), exp2 + drop);
}

// Significant digits kept exactly by the slow path; beyond them only
// "something non-zero follows" is kept, which is all rounding needs.
constexpr int k_max_exact_digits = 800;

// The digits of [begin, end) (digits and at most one "."), times
// 10^explicit_exp, correctly rounded by exact big-integer arithmetic.
double convert_slow(const char16_t* begin, const char16_t* end, int explicit_exp)
{
    big_uint n(0);
    int exp10 = explicit_exp, kept = 0;
    bool fraction = false, sticky = false;
    std::uint32_t chunk = 0, chunk_scale = 1;
    for (const char16_t* q = begin; q < end; ++q) {
        if (*q == u'.') {
            fraction = true;
            continue;
        }
        const unsigned d = static_cast<unsigned>(*q - u'0');
        if (kept == 0 && d == 0) {
            if (fraction) --exp10;
            continue;
        }
        if (kept < k_max_exact_digits) {
            chunk = chunk * 10 + d;
            chunk_scale *= 10;
            if (chunk_scale == 1000000000u) {
                n.multiply(chunk_scale);
                n.add(chunk);
                chunk = 0;
                chunk_scale = 1;
            }
            ++kept;
            if (fraction) --exp10;
        } else {
            if (!fraction) ++exp10;
            sticky |= d != 0;
        }
    }
    if (chunk_scale > 1) {
        n.multiply(chunk_scale);
        n.add(chunk);
    }
    if (n.is_zero()) return 0.0;
    if (exp10 + kept > k_max_exponent) return std::numeric_limits<double>::infinity();
    if (exp10 + kept < k_min_exponent) return 0.0;
    if (sticky) {
        // Digits were dropped: stand for "a bit more than the kept digits".
        n.multiply(10);
        n.add(1);
        --exp10;
    }
    if (exp10 >= 0) {
        n.multiply_pow5(exp10);
        const int bits = n.bit_length();
        const int from = bits - 64;
        return round_to_double(n.bits_from(from), from > 0 && n.any_below(from), from + exp10);
    }
    // n / (5^k * 2^k): long division of n * 2^s by 5^k to a 64-bit quotient.
    const int k = -exp10;
    big_uint divisor(1);
    divisor.multiply_pow5(k);
    const int shift = 63 + divisor.bit_length() - n.bit_length();
    // Scale so that the quotient has 63 or 64 bits.
    if (shift > 0) n.shift_left(shift);
    else if (shift < 0) divisor.shift_left(-shift);
    big_uint step = divisor;
    step.shift_left(63);
    std::uint64_t quotient = 0;
    for (int i = 63; i >= 0; --i) {
        if (n.compare(step) >= 0) {
            n.subtract(step);
            quotient |= 1ull << i;
        }
        step.shift_right_one();
    }
    int exp2 = -shift - k;
    // The quotient has 63 or 64 bits; normalise so that bit 63 is set.
    if (!(quotient >> 63)) {
        quotient <<= 1;
        --exp2;
    }
    return round_to_double(quotient, !n.is_zero(), exp2);
}

#ifdef __SIZEOF_INT128__
// Mantissas above 2^53 with small exponents (17-digit output of other tools):
// exact 128-bit arithmetic instead of the big-integer path.
bool convert_128(std::uint64_t mantissa, int exp10, double& out)
{
    using u128 = unsigned __int128;
    static constexpr std::uint64_t k_pow10_u64[] = {1ull,
                                             10ull,
                                             100ull,
                                             1000ull,
                                             10000ull,
                                             100000ull,
                                             1000000ull,
                                             10000000ull,
                                             100000000ull,
                                             1000000000ull,
                                             10000000000ull,
                                             100000000000ull,
                                             1000000000000ull,
                                             10000000000000ull,
                                             100000000000000ull,
                                             1000000000000000ull,
                                             10000000000000000ull,
                                             100000000000000000ull,
                                             1000000000000000000ull,
                                             10000000000000000000ull};
    const auto bit_length = [](u128 v) {
        int n = 0;
        if (v >> 64) {
            n = 64;
            v >>= 64;
        }
        for (std::uint64_t w = static_cast<std::uint64_t>(v); w; w >>= 1) ++n;
        return n;
    };
    u128 v;
    int exp2;
    bool sticky = false;
    if (exp10 >= 0 && exp10 <= 19) {
        v = static_cast<u128>(mantissa) * k_pow10_u64[exp10]; // below 2^64 * 10^19 < 2^128
        exp2 = 0;
    } else if (exp10 < 0 && exp10 >= -19) {
        const std::uint64_t divisor = k_pow10_u64[-exp10];
        const int shift = 128 - bit_length(mantissa);
        const u128 n = static_cast<u128>(mantissa) << shift;
        v = n / divisor; // at least 2^63: n >= 2^127, divisor < 2^64
        sticky = n % divisor != 0;
        exp2 = -shift;
    } else {
        return false;
    }
    const int bits = bit_length(v);
    if (bits > 64) {
        const int drop = bits - 64;
        sticky |= (v & ((static_cast<u128>(1) << drop) - 1)) != 0;
        v >>= drop;
        exp2 += drop;
    } else {
        v <<= 64 - bits;
        exp2 -= 64 - bits;
    }
    out = round_to_double(static_cast<std::uint64_t>(v), sticky, exp2);
    return true;
}
#endif

// Value of the digits [begin, end) with the explicit exponent, given their
// first 19 significant digits as `mantissa` * 10^exp10.
double convert(std::uint64_t mantissa, int digits, bool truncated, int exp10, const char16_t* begin,
               const char16_t* end, int explicit_exp)
{
    if (mantissa == 0) return 0.0;
    if (!truncated) {
        if (mantissa <= (1ull << 53) && exp10 >= -22 && exp10 <= 22) {
            // Both operands are exact doubles, so one IEEE operation rounds correctly.
            const double m = static_cast<double>(mantissa);
            return exp10 >= 0 ? m * k_pow10[exp10] : m / k_pow10[-exp10];
        }
#ifdef __SIZEOF_INT128__
        double v;
        if (convert_128(mantissa, exp10, v)) return v;
#endif
    }
    // Cheap range checks before any big-integer work.
    if (exp10 + digits > k_max_exponent) return std::numeric_limits<double>::infinity();
    if (exp10 + digits < k_min_exponent) return 0.0;
    return convert_slow(begin, end, explicit_exp);
}

} // namespace

double parse_number(const char16_t*& p, const char16_t* end, number_options options)
{
    skip_spaces(p, end);
    if (p >= end) fail(type_error::empty);
    const char16_t* s = p;
    bool negative = false;
    if (*s == u'+' || *s == u'-') {
        if (!options.sign) fail(type_error::not_a_number);
        negative = *s == u'-';
        ++s;
    }
    const char16_t* const digits_begin = s;
    std::uint64_t mantissa = 0;
    int digits = 0; // significant digits kept in the mantissa
    int exp10 = 0;
    bool truncated = false;
    // Up to `room` digits from s into the mantissa; one test per digit, as
    // every number of a path passes here.
    const auto take_digits = [&](int room) {
        const char16_t* const first = s;
        const char16_t* const limit = s + std::min<std::ptrdiff_t>(end - s, room);
        for (; s < limit; ++s) {
            const auto d = static_cast<unsigned>(*s - u'0');
            if (d > 9) break;
            mantissa = mantissa * 10 + d;
        }
        return static_cast<int>(s - first);
    };
    // Integer part: leading zeros carry nothing, digits past the mantissa
    // only scale it.
    while (s < end && *s == u'0') ++s;
    digits = take_digits(k_max_mantissa_digits);
    for (; s < end && is_digit(*s); ++s) {
        ++exp10;
        truncated |= *s != u'0';
    }
    bool any_digit = s > digits_begin;
    if (s < end && *s == u'.') {
        if (!any_digit && !options.leading_point) fail(type_error::not_a_number);
        ++s;
        const char16_t* const fraction = s;
        if (mantissa == 0)
            while (s < end && *s == u'0') ++s;
        const int kept = take_digits(k_max_mantissa_digits - digits);
        digits += kept;
        exp10 -= static_cast<int>(s - fraction);
        for (; s < end && is_digit(*s); ++s) truncated |= *s != u'0';
        any_digit = any_digit || s > fraction;
    }
    if (!any_digit) fail(type_error::not_a_number);
    const char16_t* const digits_end = s;
    int explicit_exp = 0;
    // "e"/"E" belongs to the number when digits follow, with or without a
    // sign ("1e3" is 1000, as every other reader of these files takes it);
    // "1em" and "1ex" stay the number 1 followed by a unit.
    // The letter is tested first: most numbers end without one.
    if (s < end && (*s == u'e' || *s == u'E') && options.exponent && options.sign && options.leading_point) {
        const bool signed_exp = end - s >= 3 && (s[1] == u'+' || s[1] == u'-') && is_digit(s[2]);
        if (signed_exp || (end - s >= 2 && is_digit(s[1]))) {
            const bool exp_negative = s[1] == u'-';
            s += signed_exp ? 2 : 1;
            int e = 0;
            for (; s < end && is_digit(*s); ++s)
                if (e < k_exponent_clamp) e = e * 10 + (*s - u'0');
            explicit_exp = exp_negative ? -e : e;
            exp10 += explicit_exp;
        }
    }
    const double magnitude = convert(mantissa, digits, truncated, exp10, digits_begin, digits_end, explicit_exp);
    // Out of double range: no record may hold an infinity.
    if (!std::isfinite(magnitude)) fail(type_error::not_a_number);
    p = s;
    return negative ? -magnitude : magnitude;
}

std::int32_t parse_integer(const char16_t*& p, const char16_t* end, bool sign_allowed)
{
    skip_spaces(p, end);
    if (p >= end) fail(type_error::empty);
    const char16_t* s = p;
    bool negative = false;
    if (*s == u'+' || *s == u'-') {
        if (!sign_allowed) fail(type_error::not_a_number);
        negative = *s == u'-';
        ++s;
    }
    if (s >= end || !is_digit(*s)) fail(type_error::not_a_number);
    std::int64_t v = 0;
    constexpr std::int64_t k_limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; s < end && is_digit(*s); ++s)
        if (v <= k_limit) v = v * 10 + (*s - u'0');
    if (negative) v = -v;
    p = s;
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

} // namespace morvane::svg
