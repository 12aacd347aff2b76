// Character sets through iconv, which knows every set and alias the C
// library ships.
#include "platform/charsets.h"

#include <cerrno>
#include <iconv.h>

#include "platform/shared_library.h"

namespace morvane::platform {

bool single_byte_charset(const char* name, std::int32_t (&table)[256])
{
    if (!name || !*name) return false;
    // Sets beyond the few built into the C library are modules it loads.
    hand_over_load();
    iconv_t cd = iconv_open("UTF-32LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    bool single = true;
    for (int b = 0; b < 256 && single; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8];
        char* in_p = &in;
        char* out_p = reinterpret_cast<char*>(out);
        std::size_t in_left = 1, out_left = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr); // a fresh shift state per byte
        const std::size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
        if (done == static_cast<std::size_t>(-1)) {
            // EINVAL: the byte only starts a longer sequence, so the set is
            // not a single-byte one.
            if (errno == EINVAL) single = false;
            table[b] = -1;
            continue;
        }
        // One character of four bytes, or nothing (a shift byte).
        if (sizeof out - out_left != 4) {
            table[b] = -1;
            continue;
        }
        table[b] = static_cast<std::int32_t>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<std::uint32_t>(out[3]) << 24);
    }
    iconv_close(cd);
    return single;
}

} // namespace morvane::platform
