// Character sets through the system's code pages: the names documents use
// for them mapped to their numbers.
#include "platform/charsets.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>

namespace morvane::platform {
namespace {

// Lower-cases ASCII letters and drops dashes, underscores and spaces, so "ISO-8859-5",
// "iso_8859_5" and "ISO 8859 5" all become "iso88595".
std::string folded(const char* name)
{
    std::string s;
    for (; *name; ++name) {
        const char c = *name;
        if (c == '-' || c == '_' || c == ' ') continue;
        s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return s;
}

// The number after `prefix`, or 0.
UINT number_after(const std::string& s, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    // Rejects a missing prefix, nothing after it, or more than five characters after it, so atoi
    // sees at most five digits. For "cp1252" the result is 1252.
    if (s.compare(0, n, prefix) != 0 || s.size() == n || s.size() > n + 5) return 0;
    for (std::size_t i = n; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return 0;
    return static_cast<UINT>(std::atoi(s.c_str() + n));
}

UINT code_page(const char* name)
{
    const std::string s = folded(name);
    if (s == "latin1" || s == "l1") return 28591;
    if (s == "koi8r") return 20866;
    if (s == "koi8u") return 21866;
    // Parts 1 to 16 map by offset, so "iso88595" gives part 5 and 28595. A part above 16 returns 0
    // here without trying the other prefixes.
    if (UINT part = number_after(s, "iso8859")) return part <= 16 ? 28590 + part : 0;
    if (UINT cp = number_after(s, "windows")) return cp;
    if (UINT cp = number_after(s, "cp")) return cp;
    if (UINT cp = number_after(s, "ibm")) return cp;
    return 0;
}

} // namespace

bool single_byte_charset(const char* name, std::int32_t (&table)[256])
{
    if (!name || !*name) return false;
    const UINT cp = code_page(name);
    CPINFO info{};
    // Only code pages the system knows and that use one byte per character qualify.
    if (!cp || !GetCPInfo(cp, &info) || info.MaxCharSize != 1) return false;
    for (int b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        wchar_t out = 0;
        // MB_ERR_INVALID_CHARS makes an unmapped byte fail instead of turning into a default
        // character, so that byte gets -1.
        table[b] = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &in, 1, &out, 1) == 1
                       ? static_cast<std::int32_t>(out)
                       : -1;
    }
    return true;
}

} // namespace morvane::platform
