// Growable byte buffers and the one pair of helpers through which every
// byte-exact record (value records, geometry records, storage payloads) is
// written and read: little-endian, no padding, no pointer casts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

using byte_buffer = std::vector<std::uint8_t>;

// UTF-16 units are stored little-endian; on such hosts they are copied whole.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool k_host_little_endian = true;
#else
constexpr bool k_host_little_endian = false;
#endif

inline void put_u8(byte_buffer& out, std::uint8_t v) { out.push_back(v); }

// The bytes of v, least significant first, through a local pointer: the
// compiler stores them at once (through the vector it reloads its data
// pointer after every byte).
template <int Bytes>
inline void store_le(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < Bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Inserted whole: a resize would first zero-fill them, out of line.
template <int Bytes>
inline void put_le(byte_buffer& out, std::uint64_t v)
{
    std::uint8_t bytes[Bytes];
    store_le<Bytes>(bytes, v);
    out.insert(out.end(), bytes, bytes + Bytes);
}

inline void put_u16(byte_buffer& out, std::uint16_t v) { put_le<2>(out, v); }

inline void put_u32(byte_buffer& out, std::uint32_t v) { put_le<4>(out, v); }

inline void put_i32(byte_buffer& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }


// Readers take a pointer to at least sizeof(T) readable bytes.
inline std::uint8_t get_u8(const std::uint8_t* p) { return p[0]; }

inline std::uint16_t get_u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get_u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::int32_t get_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_u32(p)); }

inline double get_double(const std::uint8_t* p)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Overwrites 8 bytes at `offset` of an existing buffer (for records patched in place).
inline void set_double(byte_buffer& out, std::size_t offset, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    store_le<8>(out.data() + offset, bits);
}

inline void put_double(byte_buffer& out, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_le<8>(out, bits);
}

// Writes `units` UTF-16 units at p (2 * units bytes of room).
inline void store_string16(std::uint8_t* p, const char16_t* s, std::size_t units)
{
    if (k_host_little_endian) {
        // The host order is the record order: a plain copy (documents carry long texts).
        if (units) std::memcpy(p, s, 2 * units);
        return;
    }
    for (std::size_t i = 0; i < units; ++i) {
        p[2 * i] = static_cast<std::uint8_t>(s[i]);
        p[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
    }
}

// UTF-16 strings in records and node payloads: little-endian units, no
// terminator, no length prefix (the record's size says where they end).
inline void put_string16(byte_buffer& out, std::u16string_view s)
{
    const std::size_t at = out.size();
    out.resize(at + 2 * s.size());
    store_string16(out.data() + at, s.data(), s.size());
}

// Appends `units` UTF-16 units read from p to out.
inline void append_string16(std::u16string& out, const std::uint8_t* p, std::size_t units)
{
    const std::size_t at = out.size();
    out.resize(at + units);
    if (k_host_little_endian) {
        if (units) std::memcpy(&out[at], p, 2 * units);
        return;
    }
    for (std::size_t i = 0; i < units; ++i)
        out[at + i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

inline std::u16string get_string16(const std::uint8_t* p, std::size_t units)
{
    std::u16string s;
    append_string16(s, p, units);
    return s;
}

// Compares `units` UTF-16 units at p with s.
inline bool equal_string16(const std::uint8_t* p, std::size_t units, std::u16string_view s)
{
    if (units != s.size()) return false;
    if (k_host_little_endian) return units == 0 || std::memcmp(p, s.data(), 2 * units) == 0;
    for (std::size_t i = 0; i < units; ++i)
        if (static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)) != s[i]) return false;
    return true;
}

} // namespace morvane
