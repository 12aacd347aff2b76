// URIs and resource types: extensions and MIME types, scheme kinds, data:
// URIs, file: URLs beside Windows and POSIX paths, reference resolution and
// the base URI of a node. Pure functions, except get_base_uri.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/storage_fwd.h"

namespace morvane {

using resource_type = std::int32_t;
constexpr resource_type resource_none = 0;
constexpr resource_type resource_png = 1;
constexpr resource_type resource_jpg = 2;
constexpr resource_type resource_jpeg = 3;
constexpr resource_type resource_gif = 4;
constexpr resource_type resource_svg = 5;
constexpr resource_type resource_xml = 6;

constexpr int scheme_none = 0;
constexpr int scheme_other = 1;
constexpr int scheme_data = 2;
constexpr int scheme_file = 3;
constexpr int scheme_http = 4;
constexpr int scheme_ftp = 5;

// "file:///" + path with '\' turned into '/'; a POSIX path "/a/b.svg" gives
// "file:///a/b.svg". False for an empty path.
bool make_file_url(std::u16string_view path, std::u16string& url_out);
resource_type get_resource_type(std::u16string_view path_or_url);
// Null for types without a MIME type.
const char16_t* get_mime_type(resource_type type);
// Compares `length` characters case-insensitively with the known image MIME
// types (a prefix of one matches it); null, empty or length 0 give 0.
resource_type get_mime_kind(const char16_t* mime, std::size_t length);
// `rest_out` (may be null) receives the offset just after the ':'.
int get_scheme_kind(std::u16string_view uri, std::size_t length, std::size_t* rest_out);

struct data_uri {
    std::u16string mime_type;
    std::u16string parameter;
    std::u16string payload; // always base64-decoded by the loader
};
// Parses the text after "data:"; false for a URI without ',' or ';'.
bool parse_data_uri(std::u16string_view after_scheme, data_uri& out);

// Percent-decodes, strips "file:///" (or "file://") and turns '/' into '\'
// for Windows forms ("file:///C:/a.png" gives "C:\a.png"). A URL whose path
// does not start with a drive letter maps to a POSIX path
// ("file:///a/b.svg" gives "/a/b.svg").
bool file_url_to_path(std::u16string_view url, std::u16string& path_out);
// Makes `reference` absolute against `base`; false (result untouched) for a
// base that cannot take relative references.
bool resolve_uri(std::u16string_view base, std::u16string_view reference, std::u16string& result_out);

// The base URI of a node: its document's URL changed by every xml:base from
// the outermost element down to the node; empty when there is none.
std::u16string get_base_uri(const storage_xml& storage, const node_handle& node);

} // namespace morvane
