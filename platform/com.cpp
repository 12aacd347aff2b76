/*
 * Converts GUIDs to and from braced registry text, sets and takes the thread's COM error object,
 * and converts between UTF-8 and UTF-16. format_guid and parse_guid share one 38-character layout:
 * braces at both ends, dashes at 9, 14, 19 and 24, with hex digits written by put_hex and read by
 * read_hex. set_error_info fills the per-thread error slot and take_error_description empties it.
 * The UTF converters put U+FFFD in place of malformed input instead of failing.
 */
#include "platform/com.h"

namespace morvane::platform {
namespace {

int hex_value(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads hex digits most significant first. The caller guarantees the positions exist, and any
// non-hex character fails the read.
bool read_hex(std::u16string_view text, std::size_t at, int digits, std::uint32_t& out)
{
    out = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = hex_value(text[at + i]);
        if (v < 0) return false;
        out = (out << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

void put_hex(std::u16string& out, std::uint32_t value, int digits)
{
    static constexpr char16_t k_digits[] = u"0123456789ABCDEF";
    // Writes exactly that many digits, zero-padded, so 0xA with 4 digits gives "000A".
    for (int i = digits - 1; i >= 0; --i) out.push_back(k_digits[(value >> (4 * i)) & 0xF]);
}

} // namespace

std::u16string format_guid(const GUID& guid)
{
    std::u16string out;
    out.reserve(38);
    out.push_back(u'{');
    put_hex(out, guid.Data1, 8);
    out.push_back(u'-');
    put_hex(out, guid.Data2, 4);
    out.push_back(u'-');
    put_hex(out, guid.Data3, 4);
    out.push_back(u'-');
    put_hex(out, guid.Data4[0], 2);
    put_hex(out, guid.Data4[1], 2);
    out.push_back(u'-');
    // Data4 bytes 0 and 1 form the fourth group, and bytes 2 to 7 form the last twelve digits.
    for (int i = 2; i < 8; ++i) put_hex(out, guid.Data4[i], 2);
    out.push_back(u'}');
    return out;
}

bool parse_guid(std::u16string_view text, GUID& out)
{
    // {8-4-4-4-12}: dashes at fixed places.
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
        text[19] != u'-' || text[24] != u'-')
        return false;
    GUID g{};
    std::uint32_t v = 0;
    if (!read_hex(text, 1, 8, v)) return false;
    g.Data1 = v;
    if (!read_hex(text, 10, 4, v)) return false;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!read_hex(text, 15, 4, v)) return false;
    g.Data3 = static_cast<std::uint16_t>(v);
    // Two byte pairs follow the dash at 19 and six follow the dash at 24.
    static constexpr std::size_t k_byte_at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!read_hex(text, k_byte_at[i], 2, v)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    // out is written only on full success, so a failed parse leaves it untouched.
    out = g;
    return true;
}

HRESULT set_error_info(HRESULT result, const IID& iid, std::u16string_view source, std::u16string_view description)
{
    ICreateErrorInfo* create = nullptr;
    // Without an error object, the result is still returned, just with no description attached.
    if (FAILED(CreateErrorInfo(&create)) || !create) return result;
    const std::u16string src(source), text(description);
    create->SetGUID(iid);
    // Windows declares the arguments writable; they are only read.
    create->SetSource(const_cast<OLECHAR*>(to_ole(src.c_str())));
    create->SetDescription(const_cast<OLECHAR*>(to_ole(text.c_str())));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
    return result;
}

std::u16string take_error_description()
{
    IErrorInfo* info = nullptr;
    // GetErrorInfo returns S_FALSE when no error object is set, so only S_OK counts.
    if (GetErrorInfo(0, &info) != S_OK || !info) return {};
    BSTR text = nullptr;
    std::u16string out;
    // The length comes from SysStringLen, so embedded nulls are kept.
    if (SUCCEEDED(info->GetDescription(&text)) && text) out.assign(from_ole(text), SysStringLen(text));
    SysFreeString(text);
    info->Release();
    return out;
}

std::string to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
            // written as four bytes.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // lone surrogate
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string from_utf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::uint32_t c = 0xFFFD;
        std::size_t need = 0;
        std::uint32_t min = 0;
        // The lead byte fixes how many continuation bytes follow and the least value that length
        // may encode. An overlong form such as C0 80 decodes to 0, which is below 0x80, and is
        // replaced.
        if (b0 < 0x80) { c = b0; need = 0; }
        else if ((b0 & 0xE0) == 0xC0) { c = b0 & 0x1F; need = 1; min = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { c = b0 & 0x0F; need = 2; min = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { c = b0 & 0x07; need = 3; min = 0x10000; }
        else { out.push_back(0xFFFD); ++i; continue; }
        std::size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= text.size()) break;
            const auto b = static_cast<unsigned char>(text[i + j]);
            if ((b & 0xC0) != 0x80) break;
            c = (c << 6) | (b & 0x3F);
        }
        // j stays at or below need when the text ends or a non-continuation byte interrupts.
        // Surrogate values and values above 0x10FFFF are also replaced.
        if (j <= need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i += j; // skip what was consumed of the bad sequence
            continue;
        }
        i += need + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            // 0x1F600 minus 0x10000 is 0xF600, whose top ten bits 0x3D give D83D and whose low ten
            // bits 0x200 give DE00.
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

} // namespace morvane::platform
