/*
 * Fetches resources named by data: and file: URIs and turns their bytes into storage content.
 * fetch_resource sends the URI to fetch_data or fetch_file, which fill a byte string and pick a
 * resource_type from the MIME type or file name, falling back to sniffing the bytes.
 * load_resource_content then parses SVG or XML into nodes under the resource node, or decodes a
 * PNG, GIF or JPEG into an rsurface_agg. The surface pointer is stored in a child record of kind
 * xt_resource_data, which owns it. resource_image reads that pointer back, and
 * release_decoded_resources frees every surface and zeroes the stored pointers.
 */
#include "core/resource_loader.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "backend/render_agg.h"
#include "core/io_streams.h"
#include "platform/files.h"
#include "xml/parse_xml.h"
#include "xml/storage_xml.h"

namespace morvane {
namespace {

// Gives the digit's value, or -1 for a non-hex character, which callers test with >= 0; 'B' gives
// 11.
int hex_value(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Needs exactly six characters, each ORed with 0x20 before comparing; this lowercases ASCII
// letters, so "BASE64" and "Base64" both match.
bool is_base64_parameter(std::u16string_view p)
{
    if (p.size() != 6) return false;
    const char16_t* want = u"base64";
    for (std::size_t i = 0; i < 6; ++i)
        if ((p[i] | 0x20) != want[i] && !(p[i] >= u'0' && p[i] <= u'9' && p[i] == want[i])) return false;
    return true;
}

// rest is the offset just past the scheme. For "data:image/png;base64,iVBO" the header is
// "image/png;base64", base64 is true and the mime is "image/png". Returns false when there is no
// comma or the payload is over the size limit.
bool fetch_data(std::u16string_view uri, std::size_t rest, std::string& bytes, resource_type& type)
{
    const std::u16string_view text = uri.substr(rest);
    const std::size_t comma = text.find(u',');
    if (comma == std::u16string_view::npos) return false;
    // "data:text/css,..." and "data:,..." carry no ';' yet are plain payloads.
    std::u16string_view header = text.substr(0, comma);
    bool base64 = false;
    // Only the last parameter is checked, so "text/plain;base64;charset=x" is not taken as base64.
    const std::size_t semicolon = header.rfind(u';');
    if (semicolon != std::u16string_view::npos && is_base64_parameter(header.substr(semicolon + 1))) {
        base64 = true;
        header = header.substr(0, semicolon);
    }
    // Drops any remaining parameters: "text/css;charset=utf-8" gives "text/css".
    const std::u16string_view mime = header.substr(0, header.find(u';'));
    const std::u16string_view payload = text.substr(comma + 1);
    // Refused before decoding: base64 holds three bytes in four characters,
    // a percent-encoded payload at least one byte in three.
    if (base64 ? payload.size() / 4 * 3 > k_max_resource_bytes : payload.size() / 3 > k_max_resource_bytes)
        return false;
    bytes.clear();
    if (base64) {
        // The UTF-16 payload is narrowed to bytes, then base64-decoded in 4 KiB chunks; white
        // space and padding are skipped by the decoder.
        io_convert_stream in(payload.data(), payload.size());
        io_base64_stream stream(in);
        char buffer[0x1000];
        while (!stream.eof()) {
            const std::int32_t got = stream.read(buffer, sizeof buffer);
            // A read that delivers nothing ends the loop even if eof() has not yet reported the
            // end.
            if (got <= 0) break;
            bytes.append(buffer, std::size_t(got));
        }
    } else {
        bytes.reserve(payload.size());
        for (std::size_t i = 0; i < payload.size(); ++i) {
            const char16_t c = payload[i];
            // A '%' with two hex digits becomes one byte: "%3C" gives 3*16+12 = 60. A '%' without
            // two hex digits after it is copied as it is.
            if (c == u'%' && i + 2 < payload.size() && hex_value(payload[i + 1]) >= 0 &&
                hex_value(payload[i + 2]) >= 0) {
                bytes.push_back(static_cast<char>(hex_value(payload[i + 1]) * 16 + hex_value(payload[i + 2])));
                i += 2;
                continue;
            }
            // The byte limit is checked before each literal character, not for percent-escapes.
            if (bytes.size() > k_max_resource_bytes) return false;
            if (c < 0x80) {
                bytes.push_back(static_cast<char>(c));
            } else {
                // Characters beyond ASCII stand for their UTF-8 bytes.
                const std::string utf8 = platform::to_utf8(std::u16string_view(&payload[i], 1));
                bytes += utf8;
            }
        }
    }
    // An empty MIME type, as in "data:,...", leaves the type to sniffing.
    type = mime.empty() ? resource_none : get_mime_kind(mime.data(), mime.size());
    // A MIME type that names a prefix of a known one is not that type.
    if (type != resource_none && mime.size() != std::u16string_view(get_mime_type(type)).size()) type = resource_none;
    if (type == resource_none) type = sniff_resource_type(bytes);
    return true;
}

// Turns a file URL into a path and reads the whole file. The type comes from the path through
// get_resource_type, or from the bytes when the path gives none.
bool fetch_file(std::u16string_view uri, std::string& bytes, resource_type& type)
{
    std::u16string path;
    if (!file_url_to_path(uri, path) || path.empty()) return false;
    // CreateFileW refuses directories, devices and pipes: only regular files
    // are read, so /dev/zero or a FIFO cannot hang the load.
    HANDLE file = CreateFileW(platform::to_ole(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    // Joins the two 32-bit halves; any nonzero high part is already over the limit.
    const std::uint64_t size = (std::uint64_t(high) << 32) | low;
    // Oversized files are refused before any buffer is allocated.
    bool ok = low != INVALID_FILE_SIZE && size <= k_max_resource_bytes;
    if (ok) {
        bytes.assign(std::size_t(size), '\0');
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            DWORD got = 0;
            // ReadFile may deliver fewer bytes than asked, hence the loop. A zero-byte read ends
            // it early if the file is shorter than GetFileSize reported.
            if (!ReadFile(file, &bytes[done], static_cast<DWORD>(bytes.size() - done), &got, nullptr) || got == 0)
                break;
            done += got;
        }
        // Keeps only the bytes actually read.
        bytes.resize(done);
    }
    CloseHandle(file);
    if (!ok) return false;
    type = get_resource_type(path);
    if (type == resource_none) type = sniff_resource_type(bytes);
    return true;
}

// Reads the image surface pointer stored after the sub-kind and type bytes.
rsurface_agg* stored_surface(const xml_node* data)
{
    // The record holds the sub-kind in byte 0 and the image type in byte 1, then the raw pointer
    // bytes. memcpy copies the pointer because its bytes need not be aligned. Any other record
    // gives null.
    if (data->data.kind != xt_resource_data || data->data.size() < 2 + sizeof(void*)) return nullptr;
    const std::uint8_t* p = data->data.bytes();
    if (p[0] != resource_data_image || p[1] < resource_png || p[1] > resource_gif) return nullptr;
    rsurface_agg* surface = nullptr;
    std::memcpy(&surface, p + 2, sizeof surface);
    return surface;
}

std::uint32_t be16(std::string_view b, std::size_t at)
{
    // Big-endian: bytes 0x01 0x2C give 300. The caller must ensure at + 1 is in range.
    return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}

} // namespace

// Checks the PNG, JPEG and GIF signatures. It then treats gzip data or a '<' after an optional
// UTF-8 byte order mark and white space as SVG. Empty input gives resource_none.
resource_type sniff_resource_type(std::string_view b)
{
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return resource_png;
    if (b.size() >= 3 && std::memcmp(b.data(), "\xff\xd8\xff", 3) == 0) return resource_jpeg;
    if (b.size() >= 6 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0))
        return resource_gif;
    // Gzip data count as SVG; load_resource_content reads them through open_input_stream, which
    // inflates them.
    if (b.size() >= 2 && gzip_magic(std::uint8_t(b[0]), std::uint8_t(b[1]))) return resource_svg;
    std::size_t i = 0;
    if (b.size() >= 3 && std::memcmp(b.data(), "\xef\xbb\xbf", 3) == 0) i = 3;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
    if (i < b.size() && b[i] == '<') return resource_svg;
    return resource_none;
}

// Reads the declared size from the header without decoding, so oversized images can be refused
// before a decoder allocates. Returns false when the header is short or the type has no case here.
bool image_header_size(std::string_view b, resource_type type, std::int64_t& width, std::int64_t& height)
{
    switch (type) {
    case resource_png:
        // Signature, IHDR length and name, then width and height.
        if (b.size() < 24) return false;
        // The 32-bit width is built from two halves: bytes 00 00 01 00 give 256.
        width = (std::int64_t(be16(b, 16)) << 16) | be16(b, 18);
        height = (std::int64_t(be16(b, 20)) << 16) | be16(b, 22);
        return true;
    case resource_gif:
        if (b.size() < 10) return false;
        // GIF sizes are little-endian: bytes 0x40 0x01 give 320.
        width = std::uint8_t(b[6]) | (std::uint8_t(b[7]) << 8);
        height = std::uint8_t(b[8]) | (std::uint8_t(b[9]) << 8);
        return true;
    case resource_jpg:
    case resource_jpeg: {
        // Markers up to the first start-of-frame, which holds the size.
        std::size_t at = 2;
        while (at + 4 <= b.size()) {
            if (std::uint8_t(b[at]) != 0xFF) return false;
            const std::uint8_t marker = std::uint8_t(b[at + 1]);
            // Fill bytes of 0xFF before a marker are skipped one at a time.
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            // The segment length counts its own two bytes but not the marker, so the next marker
            // is at at + 2 + length.
            const std::uint32_t length = be16(b, at + 2);
            // C4, C8 and CC fall in the C0..CF range but are not start-of-frame markers.
            const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (sof) {
                // Frame header: length (2), precision (1), height (2), width (2), so width ends at
                // at + 9.
                if (at + 9 > b.size()) return false;
                height = be16(b, at + 5);
                width = be16(b, at + 7);
                return true;
            }
            // A length below 2 cannot cover its own field, so the data are taken as malformed.
            if (length < 2) return false;
            at += 2 + length;
        }
        return false;
    }
    default:
        return false;
    }
}

// Only data: and file: URIs are fetched; any other scheme returns false. An allocation failure
// empties bytes and returns false.
bool fetch_resource(std::u16string_view uri, std::string& bytes, resource_type& type)
{
    std::size_t rest = 0;
    const int scheme = get_scheme_kind(uri, 0, &rest);
    try {
        if (scheme == scheme_data) return fetch_data(uri, rest, bytes, type);
        if (scheme == scheme_file) return fetch_file(uri, bytes, type);
    } catch (const std::bad_alloc&) {
        bytes.clear();
    }
    return false;
}

void load_resource_content(storage_xml& storage, node_handle node, const std::string& bytes, resource_type type)
{
    if (!node.is_valid()) return;
    if (type == resource_svg || type == resource_xml) {
        // open_input_stream detects gzip, so compressed SVG is parsed like plain SVG.
        std::istringstream in(bytes);
        std::unique_ptr<io_bin_istream> stream = open_input_stream(in);
        if (!stream) return;
        xml_parser_handler_storage handler(storage, node, true);
        if (type == resource_svg) handler.set_default_namespace(u"http://www.w3.org/2000/svg");
        // A parse error keeps the nodes built so far.
        try {
            xml_parser_expat parser(&handler);
            parser.parse(*stream);
        } catch (const xml_exception&) {
            // Stays as far as it was parsed.
        } catch (const io_exception&) {
        }
        // Closes the storage's parsing state if the parser left it open, for instance after an
        // exception.
        if (storage.is_parsing()) storage.end_parsing();
        return;
    }
    // Types outside resource_png..resource_gif are not decoded.
    if (type < resource_png || type > resource_gif) return;
    // Older decoded data of the node go first.
    for (xml_node* c = node->first_child; c;) {
        xml_node* next = c->next_sibling;
        delete stored_surface(c);
        storage.erase(node_handle(c));
        c = next;
    }
    std::int64_t width = 0, height = 0;
    // Division instead of width * height avoids overflow: with a limit of 1000000, 2000 × 1000
    // gives 2000 > 1000, so the image is refused. An unreadable header skips this check and leaves
    // it to the check after decoding.
    if (image_header_size(bytes, type, width, height) &&
        (width <= 0 || height <= 0 || width > k_max_image_pixels / height))
        return;
    std::istringstream in(bytes);
    // A plain stream: image bytes are not checked for gzip.
    io_bin_istream stream(in);
    // Any type other than PNG or GIF here goes to the JPEG decoder.
    rsurface_agg* surface = type == resource_png ? decode_png(stream)
                            : type == resource_gif ? decode_gif(stream)
                                                   : decode_jpeg(stream);
    if (!surface) return;
    if (std::int64_t(surface->width()) * surface->height() > k_max_image_pixels) {
        delete surface;
        return;
    }
    // Same layout that stored_surface reads back.
    std::uint8_t record[2 + sizeof(void*)];
    record[0] = resource_data_image;
    record[1] = static_cast<std::uint8_t>(type);
    std::memcpy(record + 2, &surface, sizeof surface);
    // If the child cannot be inserted the surface is freed here. Otherwise the record owns it
    // until the next load or release_decoded_resources.
    if (!storage.insert_child(node, xt_resource_data, record, sizeof record).is_valid()) delete surface;
}

// Returns the first child's surface, or null for a null node or one with no decoded image.
rsurface_agg* resource_image(const xml_node* node)
{
    if (!node) return nullptr;
    for (const xml_node* c = node->first_child; c; c = c->next_sibling)
        if (rsurface_agg* s = stored_surface(c)) return s;
    return nullptr;
}

// Walks the top-level nodes from storage.begin() and frees the surfaces under xt_resource nodes.
// The records themselves stay.
void release_decoded_resources(storage_xml& storage)
{
    for (node_handle n = storage.begin(); n.is_valid(); n = n.next_sibling()) {
        if (n->data.kind != xt_resource) continue;
        for (xml_node* c = n->first_child; c; c = c->next_sibling) {
            rsurface_agg* s = stored_surface(c);
            if (!s) continue;
            // With the pointer zeroed, stored_surface returns null for this record, so
            // resource_image reports no image afterwards.
            delete s;
            // The pointer must not be freed twice.
            std::memset(c->data.bytes() + 2, 0, sizeof(void*));
        }
    }
}

} // namespace morvane
