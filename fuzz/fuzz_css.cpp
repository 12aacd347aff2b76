// libFuzzer entry: the CSS parser and the cascade. The first byte chooses the
// way in: a style sheet matched against a small fixed document through the
// whole engine (parser, rules, selector matching, cascade, rendering), or the
// parser's own entries (sheet, declaration list, single value resolved as a
// colour and a paint, selector list).
#include <string_view>

#include "css/css_parser.h"
#include "fuzz_common.h"
#include "svg/svg_colors.h"

namespace {

// Elements with ids, classes, attributes and depth for selectors to bite on.
constexpr std::string_view k_before =
    "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
    "width='40' height='40'><style><![CDATA[";
constexpr std::string_view k_after =
    "]]></style><g id='g' class='a b'><rect id='r' class='a' x='2' y='2' width='10' height='10'/>"
    "<g class='b'><circle cx='20' cy='20' r='8' lang='en'/><text x='2' y='30'>Tx</text></g></g>"
    "<linearGradient id='lg'><stop offset='0' class='s'/><stop offset='1'/></linearGradient>"
    "<path d='M0 0L40 40' class='p'/></svg>";

void whole_document(const std::uint8_t* data, std::size_t size)
{
    std::string sheet(reinterpret_cast<const char*>(data), size);
    // The sheet sits in a CDATA section: its end marker would cut it short.
    for (std::size_t at; (at = sheet.find("]]>")) != std::string::npos;) sheet.erase(at, 3);
    std::string doc;
    doc.reserve(k_before.size() + sheet.size() + k_after.size());
    doc.append(k_before).append(sheet).append(k_after);
    morvane::fuzz::render_document(doc);
}

void parser_entry(std::uint8_t mode, const std::uint8_t* data, std::size_t size)
{
    using namespace morvane;
    const std::u16string text = fuzz::utf16_of(data, size);
    css::css_parser parser;
    css::css_handler handler;
    parser.set_handler(&handler);
    switch (mode) {
    case 1: parser.parse_style_sheet(text); break;
    case 2: parser.parse_style_declaration(text); break;
    case 3:
        if (const css::lexical_unit* value = parser.parse_property_value(text)) {
            byte_buffer out;
            try {
                svg::parse_color(value, true, out);
            } catch (const type_exception&) {
            }
            try {
                svg::parse_paint(value, u"file:///fuzz/input.svg",
                                 [](std::u16string_view, std::u16string_view iri) { return std::u16string(iri); },
                                 out);
            } catch (const type_exception&) {
            }
        }
        break;
    default: parser.parse_selectors(text); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    morvane::fuzz::warm_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 0x40000) return 0;
    const std::uint8_t mode = data[0] % 5;
    if (mode == 0)
        whole_document(data + 1, size - 1);
    else
        parser_entry(mode, data + 1, size - 1);
    return 0;
}
