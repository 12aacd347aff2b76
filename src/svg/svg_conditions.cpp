/*
 * Evaluates the three conditional-processing attributes into one-byte results (1 passes, 0 fails)
 * and finds the user language they compare against. Feature lists are split into names, each with
 * an optional version word, and tested against the DOM names or the SVG 1.1 feature strings.
 * Language lists are split on commas and white space, and each tag is compared to the user
 * language with ASCII case folding. passes_conditions reads those stored results back from the
 * element's attribute-layer records.
 */
#include "svg/svg_conditions.h"

#include <cctype>
#include <vector>

#include "core/types_data.h"
#include "platform/locale.h"
#include "svg/svg_properties.h"
#include "svg/svg_vocabulary.h"

namespace morvane::svg {
namespace {

// The value grammars' white space: TAB, LF, FF, CR and SPACE.
constexpr bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

// A feature string is this prefix followed by one entry of k_svg_features, such as the prefix plus
// "#Shape".
constexpr std::u16string_view k_feature_prefix = u"http://www.w3.org/TR/SVG11/feature";

// Feature names after the SVG 1.1 prefix that this renderer supports;
// filters, animation, colour profiles and extensibility are not among them.
constexpr std::u16string_view k_svg_features[] = {
    u"#CoreAttribute",     u"#Structure",          u"#BasicStructure",     u"#ContainerAttribute",
    u"#ConditionalProcessing", u"#Image",          u"#Style",              u"#ViewportAttribute",
    u"#Shape",             u"#Text",               u"#BasicText",          u"#PaintAttribute",
    u"#BasicPaintAttribute", u"#OpacityAttribute", u"#GraphicsAttribute",  u"#BasicGraphicsAttribute",
    u"#Marker",            u"#Gradient",           u"#Pattern",            u"#Clip",
    u"#BasicClip",         u"#Mask",               u"#DocumentEventsAttribute", u"#GraphicalEventsAttribute",
    u"#Cursor",            u"#Hyperlinking",       u"#XlinkAttribute",     u"#View",
    u"#Script",            u"#Font",               u"#BasicFont",          u"#SVG",
    u"#SVGDOM",
};
// These names are accepted as they stand, with no prefix and no version.
constexpr std::u16string_view k_plain_features[] = {u"org.w3c.svg", u"org.w3c.svg.static",
                                                    u"org.w3c.dom.svg.static"};

struct feature {
    std::u16string_view name;
    std::u16string_view version; // empty: none
};

// Splits on white space. A word starting with a digit that follows a feature still without a
// version becomes that feature's version, so "XML 1.0 Core" gives {XML, 1.0} and {Core}. A second
// number in a row ("XML 1.0 2.0") becomes a feature of its own. A leading '+' is dropped from
// names.
std::vector<feature> split_features(std::u16string_view value)
{
    std::vector<feature> out;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_space(value[i])) ++i;
        const std::size_t start = i;
        while (i < value.size() && !is_space(value[i])) ++i;
        // Only trailing white space was left.
        if (start == i) break;
        std::u16string_view word = value.substr(start, i - start);
        if (!out.empty() && out.back().version.empty() && word[0] >= u'0' && word[0] <= u'9') {
            out.back().version = word;
            continue;
        }
        if (word[0] == u'+') word.remove_prefix(1);
        out.push_back({word, {}});
    }
    return out;
}

bool is_dom_feature(const feature& f)
{
    if (f.name == u"XML") return f.version.empty() || f.version == u"1.0" || f.version == u"2.0";
    if (f.name == u"Core")
        return f.version.empty() || f.version == u"1.0" || f.version == u"2.0" || f.version == u"3.0";
    return false;
}

bool is_svg_feature(const feature& f)
{
    if (!f.version.empty()) return false;
    for (std::u16string_view p : k_plain_features)
        if (f.name == p) return true;
    // substr(0, n) of a shorter name yields the whole name, so names shorter than the prefix fail
    // the comparison without throwing.
    if (f.name.substr(0, k_feature_prefix.size()) != k_feature_prefix) return false;
    const std::u16string_view rest = f.name.substr(k_feature_prefix.size());
    for (std::u16string_view s : k_svg_features)
        if (rest == s) return true;
    return false;
}

// Folds ASCII A-Z only; other characters compare as they are.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool equal_folded(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// `prefix` names the primary part of `tag`: "en" of "en-GB".
bool is_primary_of(std::u16string_view prefix, std::u16string_view tag)
{
    // The tag must be longer than the prefix and have '-' right after it. So "en" is the primary
    // part of "en-GB", but not of "eng" or of "en" itself; equality is tested separately.
    return tag.size() > prefix.size() && tag[prefix.size()] == u'-' &&
           equal_folded(tag.substr(0, prefix.size()), prefix);
}

bool language_matches(std::u16string_view tag, std::u16string_view user)
{
    // Tag "en" with user "en-GB" matches through the last test, and tag "en-GB" with user "en"
    // through the middle one.
    return equal_folded(tag, user) || is_primary_of(user, tag) || is_primary_of(tag, user);
}

} // namespace

std::uint8_t evaluate_required_features(std::u16string_view value)
{
    const std::vector<feature> features = split_features(value);
    // An empty or all-space list passes.
    if (features.empty()) return 1;
    bool all = true;
    // A list made only of DOM features passes. Otherwise every entry must be an SVG feature, so a
    // DOM name mixed with SVG names gives 0.
    for (const feature& f : features) all = all && is_dom_feature(f);
    if (all) return 1;
    for (const feature& f : features)
        if (!is_svg_feature(f)) return 0;
    return 1;
}

std::uint8_t evaluate_required_extensions(std::u16string_view value)
{
    // An empty or all-white-space value gives 1.
    for (char16_t c : value)
        if (!is_space(c)) return 0;
    return 1;
}

std::uint8_t evaluate_system_language(std::u16string_view value, std::u16string_view user_language)
{
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (is_space(value[i]) || value[i] == u',')) ++i;
        const std::size_t start = i;
        while (i < value.size() && !is_space(value[i]) && value[i] != u',') ++i;
        if (start < i && language_matches(value.substr(start, i - start), user_language)) return 1;
    }
    return 0;
}

std::u16string user_language_from_locale(std::string_view name)
{
    // "de_DE.UTF-8@euro": the codeset and the modifier say nothing of the language.
    const std::size_t end = name.find_first_of(".@");
    if (end != std::string_view::npos) name = name.substr(0, end);
    // The POSIX default locales carry no language, so English is assumed.
    if (name.empty() || name == "C" || name == "POSIX") return u"en";
    std::u16string out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Language tags are ASCII; anything else marks a name that is no tag.
        if (u >= 0x80 || !(std::isalnum(u) || c == '_' || c == '-')) return u"en";
        out.push_back(c == '_' ? u'-' : char16_t(u));
    }
    return out;
}

std::u16string process_user_language() { return user_language_from_locale(platform::user_locale_name()); }

bool passes_conditions(const storage_xml& storage, const xml_node* element)
{
    // node_handle takes a non-const node; the handle is only read here.
    const node_handle e(const_cast<xml_node*>(element));
    for (svg_attribute_id id : {attr::required_features, attr::required_extensions, attr::system_language}) {
        const node_handle r = storage.find_record(e, layer_attribute, id);
        // Byte 2 follows the 16-bit identifier and holds the stored result. A missing attribute
        // passes, and so does a record too short to hold a result.
        if (r.node && r->data.size() >= 3 && r->data.bytes()[2] != 1) return false;
    }
    return true;
}

} // namespace morvane::svg
