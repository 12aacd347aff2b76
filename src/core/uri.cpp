/*
 * Parses and builds the URIs the engine meets: file URLs and paths, data URIs, scheme names,
 * resource types by file extension or MIME type, and references resolved against a base. Name
 * comparisons fold ASCII letters only. resolve_uri joins a reference to a file, http or ftp base,
 * and get_base_uri walks a node's ancestors to combine the document's URL with each xml:base
 * through resolve_uri.
 */
#include "core/uri.h"

#include <vector>

#include "xml/storage_xml.h"

namespace morvane {
namespace {

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool equal_folded(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool is_space(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' '; }

bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

int hex_value(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

struct extension_entry {
    std::u16string_view text;
    resource_type type;
};
// Matched against the text after a dot, so "svg.gz" catches "a.svg.gz" at its second-to-last dot.
constexpr extension_entry k_extensions[] = {
    {u"png", resource_png}, {u"jpg", resource_jpg},  {u"jpeg", resource_jpeg},   {u"gif", resource_gif},
    {u"svg", resource_svg}, {u"svgz", resource_svg}, {u"svg.gz", resource_svg}, {u"xml", resource_xml},
};

struct mime_entry {
    std::u16string_view text;
    resource_type type;
};
// Table order decides get_mime_kind's answer for a prefix; the views point at literals, so
// get_mime_type's data() is terminated.
constexpr mime_entry k_mime_types[] = {
    {u"image/png", resource_png},
    {u"image/jpg", resource_jpg},
    {u"image/jpeg", resource_jpeg},
    {u"image/gif", resource_gif},
    {u"image/svg+xml", resource_svg},
};

struct scheme_entry {
    std::u16string_view text;
    int kind;
};
constexpr scheme_entry k_schemes[] = {
    {u"data", scheme_data}, {u"file", scheme_file}, {u"http", scheme_http}, {u"ftp", scheme_ftp}};

std::u16string_view trim(std::u16string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_drive_path(std::u16string_view s) { return s.size() >= 2 && is_letter(s[0]) && s[1] == u':'; }

} // namespace

bool make_file_url(std::u16string_view path, std::u16string& url_out)
{
    if (path.empty()) return false;
    // A POSIX path already starts with the '/' that ends "file://".
    std::u16string url = path[0] == u'/' ? u"file://" : u"file:///";
    url.reserve(url.size() + path.size());
    for (char16_t c : path) url.push_back(c == u'\\' ? u'/' : c);
    url_out = std::move(url);
    return true;
}

resource_type get_resource_type(std::u16string_view name)
{
    // Scans right to left trying every dot, stopping at the first path separator: "dir.png/x" and
    // "x.png.bak" are both resource_none.
    for (std::size_t i = name.size(); i-- > 0;) {
        const char16_t c = name[i];
        if (c == u'/' || c == u'\\') return resource_none;
        if (c != u'.') continue;
        const std::u16string_view ext = name.substr(i + 1);
        for (const extension_entry& e : k_extensions)
            if (equal_folded(ext, e.text)) return e.type;
    }
    return resource_none;
}

const char16_t* get_mime_type(resource_type type)
{
    for (const mime_entry& e : k_mime_types)
        if (e.type == type) return e.text.data();
    return nullptr;
}

resource_type get_mime_kind(const char16_t* mime, std::size_t length)
{
    if (!mime || !*mime || length == 0) return resource_none;
    for (const mime_entry& e : k_mime_types) {
        // Compares `length` characters: a prefix of a known name matches it;
        // the terminator of `mime` ends the comparison as a mismatch.
        std::size_t i = 0;
        for (; i < length; ++i) {
            const char16_t a = mime[i];
            const char16_t b = i < e.text.size() ? e.text[i] : u'\0';
            if (fold(a) != fold(b) || a == u'\0') break;
        }
        // E.g. "image/p" with length 7 matches image/png; "image/jp" matches image/jpg before
        // image/jpeg by table order.
        if (i == length) return e.type;
    }
    return resource_none;
}

int get_scheme_kind(std::u16string_view uri, std::size_t length, std::size_t* rest_out)
{
    const std::size_t limit = length == 0 ? uri.size() : std::min(length, uri.size());
    std::size_t i = 0;
    while (i < limit && (is_letter(uri[i]) || uri[i] == u'+' || uri[i] == u'-' || uri[i] == u'.')) ++i;
    if (i == 0 || i >= limit || uri[i] != u':') return scheme_none;
    if (rest_out) *rest_out = i + 1;
    const std::u16string_view scheme = uri.substr(0, i);
    for (const scheme_entry& e : k_schemes)
        if (equal_folded(scheme, e.text)) return e.kind;
    return scheme_other;
}

bool parse_data_uri(std::u16string_view text, data_uri& out)
{
    text = trim(text);
    const std::size_t comma = text.find(u',');
    // A data URI needs a ',' and a ';' before it; without a ';' it is rejected.
    if (comma == std::u16string_view::npos) return false;
    const std::u16string_view header = text.substr(0, comma);
    const std::size_t semicolon = header.rfind(u';');
    if (semicolon == std::u16string_view::npos) return false;
    // An '=' before the last ';' means the header holds parameters of a kind
    // that is not understood: the whole header then counts as the type.
    if (header.substr(0, semicolon).find(u'=') != std::u16string_view::npos) {
        out.mime_type = std::u16string(trim(header));
        out.parameter.clear();
    } else {
        // E.g. "image/png;base64,AAA" gives type "image/png", parameter "base64" and payload
        // "AAA"; with "text/plain;charset=x;base64," the whole header is the type.
        out.mime_type = std::u16string(trim(header.substr(0, semicolon)));
        out.parameter = std::u16string(trim(header.substr(semicolon + 1)));
    }
    out.payload = std::u16string(text.substr(comma + 1));
    return true;
}

bool file_url_to_path(std::u16string_view url, std::u16string& path_out)
{
    if (get_scheme_kind(url, 0, nullptr) != scheme_file) return false;
    std::u16string decoded;
    decoded.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        // The whole URL is decoded before the prefix checks; each valid %XX becomes one UTF-16
        // unit of that value, not a UTF-8 sequence, and an invalid one is kept as written.
        if (url[i] == u'%' && i + 2 < url.size()) {
            const int hi = hex_value(url[i + 1]), lo = hex_value(url[i + 2]);
            if (hi >= 0 && lo >= 0) {
                decoded.push_back(static_cast<char16_t>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        decoded.push_back(url[i]);
    }
    std::u16string_view rest;
    const std::u16string_view d = decoded;
    if (d.size() >= 8 && equal_folded(d.substr(0, 8), u"file:///")) {
        rest = d.substr(8);
        // No drive letter: a POSIX path, which keeps its leading '/'.
        if (!is_drive_path(rest)) {
            path_out = std::u16string(d.substr(7));
            return true;
        }
    } else if (d.size() >= 7 && equal_folded(d.substr(0, 7), u"file://")) {
        rest = d.substr(7);
    } else {
        return false;
    }
    std::u16string path(rest);
    for (char16_t& c : path)
        if (c == u'/') c = u'\\';
    path_out = std::move(path);
    return true;
}

bool resolve_uri(std::u16string_view base, std::u16string_view reference, std::u16string& result_out)
{
    // A reference with any scheme, a one-letter one included, is taken as absolute and returned
    // unchanged; only file, http and ftp bases resolve others.
    if (get_scheme_kind(reference, 0, nullptr) != scheme_none) {
        result_out = std::u16string(reference);
        return true;
    }
    std::size_t rest = 0;
    const int kind = get_scheme_kind(base, 0, &rest);
    if (kind != scheme_file && kind != scheme_http && kind != scheme_ftp) return false;
    // The part looked at ends at a '#' with at least one character after it.
    std::size_t end = base.size();
    const std::size_t hash = base.find(u'#', rest);
    // A trailing '#' with nothing after it stays in the base.
    if (hash != std::u16string_view::npos && hash + 1 < base.size()) end = hash;
    std::size_t at = rest;
    // After the scheme, "//" starts the authority; a single '/' there, as in "file:/x", fails.
    if (base.substr(at, 2) == u"//") at += 2;
    else if (at < end && base[at] == u'/') return false;
    // Authority: up to the first '/', a ':' followed only by digits.
    const std::size_t slash = base.find(u'/', at);
    const std::size_t authority_end = (slash == std::u16string_view::npos || slash > end) ? end : slash;
    const std::size_t colon = base.substr(at, authority_end - at).find(u':');
    if (colon != std::u16string_view::npos) {
        const std::size_t port = at + colon + 1;
        if (port >= authority_end && authority_end == end) return false;
        for (std::size_t i = port; i < authority_end; ++i)
            if (base[i] < u'0' || base[i] > u'9') return false;
    }
    std::u16string copy(base.substr(0, end));
    // path_slash: the '/' that ends the authority; path_first: the path's
    // first character.
    std::size_t path_slash, path_first;
    if (authority_end == end) {
        // No path: one is made of a single '/'.
        copy.push_back(u'/');
        path_slash = path_first = copy.size() - 1;
    } else {
        path_slash = authority_end;
        path_first = authority_end + 1;
    }
    if (!reference.empty() && reference[0] == u'/') {
        // The reference follows the authority's '/', so two slashes meet.
        copy.resize(path_slash + 1);
        copy.append(reference);
        result_out = std::move(copy);
        return true;
    }
    std::size_t last = copy.rfind(u'/');
    std::u16string_view ref = reference;
    while (last > path_first && !ref.empty() && ref[0] == u'.') {
        if (ref == u".") {
            ref = {};
            break;
        }
        if (ref.substr(0, 2) == u"./") {
            ref.remove_prefix(2);
        } else if (ref.substr(0, 3) == u"../" || ref == u"..") {
            ref.remove_prefix(ref.size() == 2 ? 2 : 3);
            last = copy.rfind(u'/', last - 1);
        } else {
            break;
        }
    }
    // What follows the last kept '/', such as the base's file name, is replaced by the rest of the
    // reference.
    copy.resize(last + 1);
    copy.append(ref);
    result_out = std::move(copy);
    return true;
}

std::u16string get_base_uri(const storage_xml& storage, const node_handle& node)
{
    if (!node.is_valid()) return {};
    // Elements from the node up; walked back down so that every xml:base
    // applies from the outermost element to the node, without recursion.
    std::vector<xml_node*> elements;
    const xml_node* document = nullptr;
    for (xml_node* n = node.node; n; n = n->parent) {
        if (xml_is_element(n->data.kind)) elements.push_back(n);
        if (!document && n->data.kind == xt_document) document = n;
    }
    bool set = false;
    std::u16string result;
    // The document node's text is the starting base; when it is empty, the outermost xml:base sets
    // it instead.
    if (document) {
        result = document->data.text();
        set = !result.empty();
    }
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        for (xml_node* c = (*it)->first_child; c; c = c->next_sibling) {
            const node_handle attribute(c);
            // Attributes are children of element nodes; only an xml-namespace "base" counts, and
            // only the first one on each element.
            if (!xml_is_attribute(c->data.kind) || storage.namespace_of(attribute, false) != ns_xml ||
                storage.get_local_name(attribute) != u"base")
                continue;
            std::u16string value;
            storage.get_attribute_value(attribute, value);
            if (!set) {
                result = value;
                set = true;
            } else {
                std::u16string resolved;
                // A relative value against a base that is not file, http or ftp fails to resolve
                // and leaves the base as it was.
                if (resolve_uri(result, value, resolved)) result = std::move(resolved);
            }
            break;
        }
    }
    return set ? result : std::u16string();
}

} // namespace morvane
