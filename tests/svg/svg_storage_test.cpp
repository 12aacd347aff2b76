/*
 * Drives svg_storage end to end through parsed documents. The document fixture registers the SVG
 * namespace and wires URI and font-family services into an svg_storage. It then parses XML text
 * into the storage, so attribute and style records are built while the parser fills it. Tests read
 * records back through get_property, get_layer_value, resolve_reference and the text helpers, and
 * compare raw payload bytes built by the helpers below. The tests cover single-property encodings,
 * style-only properties, the font shorthand, precedence of attribute, sheet and inline layers,
 * inheritance, attribute edits, reference resolution, style-attribute recovery, text output and
 * resource notifications.
 */
#include "svg/svg_storage.h"

#include "css/css_parser.h"
#include "svg/svg_values.h"
#include "xml/parse_xml.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

using namespace morvane;
using namespace morvane::svg;

namespace {

// Widens each char to one UTF-16 unit, so only ASCII text converts faithfully.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A storage with the SVG model attached and a document parsed from text.
struct document {
    storage_xml storage;
    // Font-family names registered so far, with the handle handed out for each. The service below
    // refuses the name "missing" by returning 0, and the font-family case shows that such a name
    // is left out of the stored list.
    std::map<std::u16string, std::int32_t> families;
    std::unique_ptr<svg_storage> model;
    node_handle doc;

    explicit document(const std::string& xml)
    {
        storage.register_namespace(ns_uri_svg, ns_svg);
        svg_storage_services services;
        services.base_url = [] { return std::u16string(u"file:///d/a.svg"); };
        services.resolve_uri = [](std::u16string_view base, std::u16string_view iri) {
            return std::u16string(base.substr(0, base.rfind(u'/') + 1)) + std::u16string(iri);
        };
        services.register_font_family = [this](std::u16string_view name) {
            if (name == u"missing") return std::int32_t{0};
            // The new handle is computed from the size before insertion, so the first name gets 2
            // and the next 3. For example, Arial, Times New Roman and sans serif give 2, 3 and 4.
            // A repeated name keeps its first handle because emplace does not overwrite an
            // existing key.
            auto it = families.emplace(std::u16string(name), static_cast<std::int32_t>(families.size() + 2)).first;
            return it->second;
        };
        services.font_family_name = [this](std::int32_t h) {
            // Reverse lookup by linear scan. An unknown handle yields an empty name.
            for (const auto& f : families)
                if (f.second == h) return f.first;
            return std::u16string();
        };
        // The model is constructed before any document exists, so the parse below already runs
        // with it registered on the storage.
        model = std::make_unique<svg_storage>(storage, services);
        doc = storage.create_document(u"file:///d/a.svg");
        // Made current before parsing, so the parse runs against this document.
        storage.set_current_document(doc);
        std::istringstream in(xml);
        io_bin_istream stream(in);
        xml_parser_handler_storage handler(storage, doc, false);
        xml_parser_expat parser(&handler);
        parser.parse(stream);
    }

    // Looks the id up in the whole document and returns the parent of the handle found. A failed
    // lookup is reported together with the id, but the parent of the invalid handle is still
    // returned.
    node_handle by_id(const char* id) const
    {
        const node_handle a = storage.get_element_by_id(doc, u16(id));
        EXPECT_TRUE(a.is_valid()) << id;
        return a.parent();
    }
};

// Only the opening tag. Each test appends its elements and the closing "</svg>".
const char* k_svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>";

byte_buffer payload(const property_value& v)
{
    // An absent value yields an empty buffer, so "nothing stored" compares equal to the empty
    // expected bytes in the tables.
    return v ? byte_buffer(v.data, v.data + v.size) : byte_buffer{};
}

// A colour paint is a kind byte followed by the red, green and blue bytes.
byte_buffer color(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {paint_color, r, g, b}; }

byte_buffer length(double v, std::uint8_t unit)
{
    byte_buffer b;
    // Uses the same put_length encoder as the storage, so the expected bytes match whatever layout
    // it writes.
    put_length(b, {v, unit});
    return b;
}

byte_buffer real(double v)
{
    byte_buffer b;
    put_double(b, v);
    return b;
}

// The first buffer is taken by value, so nested calls build a result left to right without
// modifying their arguments.
byte_buffer cat(byte_buffer a, const byte_buffer& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Encoding of single property values, through the "style" attribute.
TEST(SvgStorage, PropertyEncodings)
{
    struct test_case {
        const char* property;
        const char* value;
        byte_buffer expected;  // empty: nothing stored
    } cases[] = {
        {"fill", "red", color(255, 0, 0)},
        {"fill", "none", {paint_none}},
        {"fill", "currentColor", {paint_current_color}},
        {"color", "currentColor", {}},
        {"color", "#0f0", color(0, 255, 0)},
        {"stroke", "url(#g) blue", cat(cat({paint_iri, iri_fragment, 0, 0, 0, 0, 1, 0, 0, 0, 'g', 0}, {}), color(0, 0, 255))},
        {"display", "inherit", {17}},
        {"display", "NONE", {16}},
        {"display", "flex", {}},
        {"visibility", "hidden", {1}},
        {"visibility", "inherit", {}},
        {"overflow", "inherit", {4}},
        {"font-weight", "bolder", {9}},
        {"font-weight", "lighter", {10}},
        {"font-weight", "700", {6}},
        {"font-weight", "550", {}},
        {"font-size", "large", {4}},
        {"font-size", "12pt", cat({9}, length(12, unit_pt))},
        {"font-size", "-1px", {}},
        {"stroke-miterlimit", "0.5", {}},
        {"stroke-miterlimit", "4", real(4)},
        {"opacity", "2", {1, 255}},
        {"opacity", "-1", {1, 0}},
        {"opacity", "0.5", {1, 127}},
        {"opacity", "50%", {}},
        {"opacity", "inherit", {0}},
        {"fill-opacity", "inherit", {}},
        {"glyph-orientation-vertical", "auto", {0}},
        {"glyph-orientation-horizontal", "auto", {}},
        {"glyph-orientation-horizontal", "100", {2}},
        {"glyph-orientation-horizontal", "-90", {4}},
        {"glyph-orientation-horizontal", "200grad", {3}},
        {"glyph-orientation-horizontal", "45deg", {1}},
        {"stroke-width", "2", length(2, unit_none)},
        {"stroke-width", "5%", length(5, unit_percent)},
        {"stroke-width", "1em", length(1, unit_em)},
        {"stroke-width", "red", {}},
        {"stroke-dasharray", "1, 2 3mm", cat(cat(length(1, 0), length(2, 0)), length(3, unit_mm))},
        {"stroke-dasharray", "none", {}},
        {"stroke-dasharray", "1 -2", {}},
        {"baseline-shift", "super", {2}},
        {"baseline-shift", "inherit", {3}},
        {"baseline-shift", "-3px", cat({4}, length(-3, unit_px))},
        {"clip", "rect(1px, auto, 3px, 4px)",
         cat(cat(cat(cat({2}, length(1, 1)), length(0, 0)), length(3, 1)), length(4, 1))},
        {"clip", "auto", {0}},
        {"clip-path", "url(#c)", {iri_fragment, 0, 0, 0, 0, 1, 0, 0, 0, 'c', 0}},
        {"clip-path", "none", {iri_invalid}},
        {"marker-start", "url(m.svg#a)",
         cat({iri_external, 17, 0, 0, 0}, [] {
             byte_buffer b;
             // The resolved IRI follows the kind byte and a 32-bit prefix, one put_u16 per UTF-16
             // unit. It is written already absolute, as resolve_uri produces it from the document
             // base.
             for (char16_t c : std::u16string(u"file:///d/m.svg#a")) put_u16(b, c);
             return b;
         }())},
        {"text-decoration", "underline blink", {0, 1, 0, 0, 1}},
        {"text-decoration", "none", {2, 0, 0, 0, 0}},
        {"text-decoration", "inherit", {1, 0, 0, 0, 0}},
        {"kerning", "auto", {}},
        {"letter-spacing", "2px", length(2, unit_px)},
        {"enable-background", "new", {}},
        {"stop-color", "inherit", {paint_inherit}},
        {"flood-color", "currentColor", {paint_current_color}},
        {"color-profile", "sRGB", {2}},
        {"color-profile", "custom", {3, 'c', 0, 'u', 0, 's', 0, 't', 0, 'o', 0, 'm', 0}},
        {"writing-mode", "tb", {5}},
        {"pointer-events", "visibleFill", {2}},
        {"cursor", "url(#c)", {}},
        {"font-family", "Arial, 'Times New Roman', sans serif", {2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}},
        {"font-family", "missing, Arial", {2, 0, 0, 0}},
        {"font-family", "Arial, 10px", {2, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // A fresh document per case keeps records left by one case out of the next.
        document d(std::string(k_svg) + "<rect id='r' style=\"" + c.property + ":" + c.value + "\"/></svg>");
        const svg_attribute_id id = attribute_id(u16(c.property));
        ASSERT_NE(id, 0) << c.property;
        // With inheritance off, only the element's own records can answer.
        const property_value v = d.model->get_property(d.by_id("r"), id, false);
        EXPECT_EQ(payload(v), c.expected) << c.property << ": " << c.value;
        if (v) {
            // The winning value must be the same pointer as the inline layer's record, so
            // get_property hands back a view into stored data.
            EXPECT_EQ(v.data, d.model->get_layer_value(d.by_id("r"), layer_inline, id).data);
        }
    }
}

// Properties that only style declarations set: font-variation-settings
// (count byte, then per axis its tag and a double) and font-kerning.
TEST(SvgStorage, StyleOnlyProperties)
{
    auto axis = [](const char* tag, double value) {
        byte_buffer b;
        // The tag is packed as a 32-bit value with its first character in the top byte, then the
        // axis value follows as a double.
        put_u32(b, std::uint32_t(tag[0]) << 24 | std::uint32_t(tag[1]) << 16 | std::uint32_t(tag[2]) << 8 | tag[3]);
        return cat(b, real(value));
    };
    struct test_case {
        const char* property;
        const char* value;
        byte_buffer expected;  // empty: nothing stored
    } cases[] = {
        {"font-variation-settings", "normal", {0}},
        {"font-variation-settings", "'wght' 700", cat({1}, axis("wght", 700))},
        {"font-variation-settings", "&quot;wdth&quot; 50, 'GRAD' -200.5", cat(cat({2}, axis("wdth", 50)), axis("GRAD", -200.5))},
        {"font-variation-settings", "'wght' 700, 'wght' 300", cat({1}, axis("wght", 300))},
        {"font-variation-settings", "'wgh' 700", {}},
        {"font-variation-settings", "'wght'", {}},
        {"font-variation-settings", "'wght' 700,", {}},
        {"font-variation-settings", "wght 700", {}},
        {"font-kerning", "none", {2}},
        {"font-kerning", "auto", {0}},
        {"font-kerning", "sideways", {}},
    };
    for (const auto& c : cases) {
        document d(std::string(k_svg) + "<rect id='r' style=\"" + c.property + ":" + c.value + "\"/></svg>");
        // These ids come only from style_property_id; attribute_id must not know the names.
        const svg_attribute_id id = style_property_id(u16(c.property));
        ASSERT_NE(id, 0) << c.property;
        EXPECT_EQ(attribute_id(u16(c.property)), 0) << "no attribute is named " << c.property;
        const property_value v = d.model->get_property(d.by_id("r"), id, false);
        EXPECT_EQ(payload(v), c.expected) << c.property << ": " << c.value;
    }
    // As attributes they mean nothing.
    document d(std::string(k_svg) + "<rect id='r' font-kerning='none'/></svg>");
    EXPECT_FALSE(d.model->get_property(d.by_id("r"), style_prop::font_kerning, false));
}

// The font shorthand sets every font property, resetting those it leaves
// out; an invalid one changes nothing.
TEST(SvgStorage, FontShorthand)
{
    document d(std::string(k_svg) +
               "<rect id='a' style='font-kerning: none; font-variant: small-caps; font: italic bold 20px Arial'/>"
               "<rect id='b' style='font-weight: bold; font: 12px/2 Arial'/>"
               "<rect id='c' style='font-weight: bold; font: bold Arial'/>"
               "<rect id='d' style='font: 10px'/></svg>");
    // Reads the raw payload of one element's own record, with no inheritance.
    auto get = [&](const char* id, svg_attribute_id property) {
        return payload(d.model->get_property(d.by_id(id), property, false));
    };
    EXPECT_EQ(get("a", attr::font_style), byte_buffer{1});
    EXPECT_EQ(get("a", attr::font_weight), byte_buffer{6});
    // small-caps and font-kerning: none, set before the shorthand, are reset by it.
    EXPECT_EQ(get("a", attr::font_variant), byte_buffer{0});
    EXPECT_EQ(get("a", attr::font_size), cat({9}, length(20, unit_px)));
    EXPECT_EQ(get("a", attr::font_family), (byte_buffer{2, 0, 0, 0}));
    EXPECT_EQ(get("a", style_prop::font_kerning), byte_buffer{0});
    EXPECT_EQ(get("a", style_prop::font_variation_settings), byte_buffer{0});
    // For "12px/2", the part after the slash is accepted. The bold set earlier is overwritten by
    // the shorthand's reset, so the byte differs from the 6 that bold gives on a.
    EXPECT_EQ(get("b", attr::font_weight), byte_buffer{3});
    EXPECT_EQ(get("b", attr::font_size), cat({9}, length(12, unit_px)));
    EXPECT_EQ(get("c", attr::font_weight), byte_buffer{6}); // no size: the shorthand is invalid
    EXPECT_EQ(get("c", attr::font_family), byte_buffer{});
    EXPECT_EQ(get("d", attr::font_size), byte_buffer{});    // no family
}

TEST(SvgStorage, LayerPrecedence)
{
    document d(std::string(k_svg) +
               "<rect id='a' fill='red' style='fill: blue'/>"
               "<rect id='b' fill='red'/>"
               "<rect id='c' fill='red' style='fill:red; fill:blue'/>"
               "<rect id='d' style='fill: blue !important; foo: bar; stroke: #010203'/>"
               "<rect id='e' fill='bogus'/>"
               "</svg>");
    // A style-sheet layer that sets fill to green on a and b.
    byte_buffer green;
    const css::lexical_unit* v = nullptr;
    css::css_parser p;
    v = p.parse_property_value(u"green");
    // build_declaration turns a parsed CSS value into a complete record for the named property and
    // reports whether one was produced.
    ASSERT_TRUE(d.model->build_declaration(u"fill", v, green));
    byte_buffer width;
    v = p.parse_property_value(u"3");
    ASSERT_TRUE(d.model->build_declaration(u"stroke-width", v, width));
    const std::vector<declaration_ref> layer{{green.data(), static_cast<std::uint32_t>(green.size())},
                                             {width.data(), static_cast<std::uint32_t>(width.size())}};
    d.model->set_style_sheet_layer(d.by_id("a").node, layer);
    d.model->set_style_sheet_layer(d.by_id("b").node, layer);

    const svg_attribute_id fill = attr::fill;
    // On a, inline style beats both the sheet and the attribute. On b, which has no style
    // attribute, the sheet beats the attribute.
    EXPECT_EQ(payload(d.model->get_property(d.by_id("a"), fill, false)), color(0, 0, 255));
    EXPECT_EQ(payload(d.model->get_property(d.by_id("b"), fill, false)), color(0, 128, 0));
    // The +2 skips the 16-bit id at the front of the built record. The payload is read in place,
    // not copied.
    EXPECT_EQ(d.model->get_property(d.by_id("b"), fill, false).data, green.data() + 2);
    EXPECT_EQ(payload(d.model->get_property(d.by_id("b"), attr::stroke_width, false)), length(3, unit_none));
    // Within one style attribute, the later declaration of the same property wins.
    EXPECT_EQ(payload(d.model->get_property(d.by_id("c"), fill, false)), color(0, 0, 255));
    // !important is accepted, and the unknown "foo" is skipped without losing the stroke
    // declaration after it.
    EXPECT_EQ(payload(d.model->get_property(d.by_id("d"), fill, false)), color(0, 0, 255));
    EXPECT_EQ(payload(d.model->get_property(d.by_id("d"), attr::stroke, false)), color(1, 2, 3));
    // An invalid attribute value stores no record at all.
    EXPECT_FALSE(d.model->get_property(d.by_id("e"), fill, false));

    // Without the style attribute the sheet wins over the attribute; without the sheet, the attribute.
    d.storage.set_attribute_value(d.storage.find_attribute(d.by_id("a"), u"style", false), u"");
    EXPECT_EQ(payload(d.model->get_property(d.by_id("a"), fill, false)), color(0, 128, 0));
    d.model->remove_style_sheet_layer(d.by_id("a").node);
    EXPECT_EQ(payload(d.model->get_property(d.by_id("a"), fill, false)), color(255, 0, 0));

    // The DOM's views of single layers.
    EXPECT_EQ(payload(d.model->get_layer_value(d.by_id("b"), layer_attribute, fill)), color(255, 0, 0));
    EXPECT_FALSE(d.model->get_layer_value(d.by_id("b"), layer_animated, fill));

    // An inline property set through the CSS DOM overrides the sheet.
    EXPECT_TRUE(d.model->set_inline_property(d.by_id("b").node, u"fill", u"#FFFFFF"));
    EXPECT_EQ(payload(d.model->get_property(d.by_id("b"), fill, false)), color(255, 255, 255));
    EXPECT_FALSE(d.model->set_inline_property(d.by_id("b").node, u"width", u"10"));
}

TEST(SvgStorage, InheritanceSeveralLevelsUp)
{
    document d(std::string(k_svg) +
               "<g id='top' fill='red' font-size='20' visibility='hidden' stroke-width='4' opacity='0.5'"
               " style='stroke: blue; display: none'>"
               "  <g id='mid' font-size='10'>"
               "    <g id='low'>"
               "      <rect id='r' style='fill: inherit'/>"
               "      <rect id='s' fill='green' display='inline'/>"
               "    </g>"
               "  </g>"
               "</g></svg>");
    const svg_attribute_id ids[] = {attr::fill, attr::stroke, attr::stroke_width, attr::font_size,
                                    attr::visibility, attr::opacity, attr::display};
    property_value v[7];
    // The return value is the number of ids that found a value. All seven are found somewhere
    // between r and top.
    EXPECT_EQ(d.model->get_properties(d.by_id("r"), ids, v, 7, true), 7u);
    EXPECT_EQ(payload(v[0]), color(255, 0, 0));
    // The stroke comes from top's style attribute, two levels above r.
    EXPECT_EQ(payload(v[1]), color(0, 0, 255));
    EXPECT_EQ(payload(v[2]), length(4, unit_none));
    // The font-size comes from mid (10), not top (20): the nearest ancestor that has a record
    // wins.
    EXPECT_EQ(payload(v[3]), cat({9}, length(10, unit_none)));
    EXPECT_EQ(payload(v[4]), byte_buffer{1});

    // Without inheritance only the element's own records answer.
    EXPECT_EQ(d.model->get_properties(d.by_id("r"), ids, v, 7, false), 0u);
    EXPECT_FALSE(d.model->get_property(d.by_id("r"), attr::opacity, false));
    EXPECT_EQ(payload(d.model->get_property(d.by_id("s"), attr::fill, true)), color(0, 128, 0));
    // s's own display='inline' gives byte 0. The display: none in top's style gives 16, the same
    // byte as the NONE case in PropertyEncodings.
    EXPECT_EQ(payload(d.model->get_property(d.by_id("s"), attr::display, false)), byte_buffer{0});
    EXPECT_EQ(payload(d.model->get_property(d.by_id("top"), attr::display, false)), byte_buffer{16});
}

TEST(SvgStorage, AttributeChangesAndRemoval)
{
    document d(std::string(k_svg) +
               "<rect id='r' width='10' x='5' fill='red' style='stroke: blue; fill: green'"
               " transform='scale(2)' xlink:href='#x'/>"
               "<use id='u' xlink:href='#r'/><image id='i' xlink:href='pic.png'/>"
               "<linearGradient id='lg' gradientUnits='userSpaceOnUse'/></svg>");
    const node_handle r = d.by_id("r");
    // A unitless attribute length is stored with unit_px, unlike the unit_none that stroke-width
    // gets from style text.
    EXPECT_EQ(payload(d.model->get_property(r, attr::width, false)), length(10, unit_px));
    EXPECT_TRUE(d.model->get_property(r, attr::transform, false));
    // xlink:href is not parsed on "rect"; it is on "use" and "image".
    EXPECT_FALSE(d.model->get_property(r, 261, false));
    EXPECT_EQ(payload(d.model->get_property(d.by_id("u"), 261, false)),
              (byte_buffer{iri_fragment, 0, 0, 0, 0, 1, 0, 0, 0, 'r', 0}));
    const property_value img = d.model->get_property(d.by_id("i"), 261, false);
    ASSERT_TRUE(img);
    // iri_reference_text decodes the record back to the absolute IRI that resolve_uri produced
    // from "pic.png".
    EXPECT_EQ(iri_reference_text(img.data, img.size), u"file:///d/pic.png");
    EXPECT_EQ(payload(d.model->get_property(d.by_id("lg"), attr::gradient_units, false)), byte_buffer{0});

    // A changed value replaces the record; an invalid one keeps the earlier payload.
    d.storage.set_attribute_value(d.storage.find_attribute(r, u"width", false), u"20mm");
    EXPECT_EQ(payload(d.model->get_property(r, attr::width, false)), length(20, unit_mm));
    // "20pq" fails to parse, so the 20mm record from the previous edit stays in place.
    d.storage.set_attribute_value(d.storage.find_attribute(r, u"width", false), u"20pq");
    EXPECT_EQ(payload(d.model->get_property(r, attr::width, false)), length(20, unit_mm));

    // Removal drops the record; removing "style" drops every inline record.
    d.storage.remove(d.storage.find_attribute(r, u"x", false));
    EXPECT_FALSE(d.model->get_property(r, attr::x, false));
    d.storage.remove(d.storage.find_attribute(r, u"style", false));
    EXPECT_FALSE(d.model->get_property(r, attr::stroke, false));
    // Removing style also removes its green fill, and the attribute's red answers again.
    EXPECT_EQ(payload(d.model->get_property(r, attr::fill, false)), color(255, 0, 0));

    // A new style replaces all inline records.
    d.storage.set_attribute_value(d.storage.find_attribute(r, u"style", true), u"stroke-width: 3");
    EXPECT_TRUE(d.model->get_property(r, attr::stroke_width, false));
    d.storage.set_attribute_value(d.storage.find_attribute(r, u"style", true), u"stroke: red");
    // The second style text replaces the first completely, so stroke-width from the first text is
    // gone.
    EXPECT_FALSE(d.model->get_property(r, attr::stroke_width, false));
    EXPECT_EQ(payload(d.model->get_property(r, attr::stroke, false)), color(255, 0, 0));
}

TEST(SvgStorage, ReferencesResolveThroughTheStorage)
{
    document d(std::string(k_svg) +
               "<linearGradient id='g'/><rect id='r' fill='url(#g) red' clip-path='url(#nothing)'"
               " mask='url(other.svg#m)'/><use id='u' xlink:href='#r'/></svg>");
    const node_handle r = d.by_id("r");
    // fill: kind byte, then the reference.
    EXPECT_EQ(d.model->resolve_reference(r, layer_attribute, attr::fill, 1), d.by_id("g").node);
    // A fragment naming no element resolves to null.
    EXPECT_EQ(d.model->resolve_reference(r, layer_attribute, attr::clip_path, 0), nullptr);
    EXPECT_EQ(d.model->resolve_reference(d.by_id("u"), layer_attribute, 261, 0), r.node);
    // Other documents resolve to nothing until resource loading provides them.
    EXPECT_EQ(d.model->resolve_reference(r, layer_attribute, attr::mask, 0), nullptr);
    // width holds no reference, so nothing resolves.
    EXPECT_EQ(d.model->resolve_reference(r, layer_attribute, attr::width, 0), nullptr);

    // With a provider the record is rewritten to point into the loaded document.
    storage_reference_context ctx(d.storage);
    // m_request maps an IRI to a slot number (0 for any other IRI). m_slot_document maps slot 3
    // back to this same document, which has no element "m".
    ctx.m_request = [](std::u16string_view iri) { return iri == u"file:///d/other.svg" ? 3u : 0u; };
    ctx.m_slot_document = [&](std::uint32_t slot) { return slot == 3 ? d.doc.node : nullptr; };
    EXPECT_EQ(d.model->resolve_reference(r, layer_attribute, attr::mask, 0, ctx), nullptr);  // no "m" there
    // Even though the lookup fails, the mask record has been rewritten to a fragment record
    // carrying slot 3 and the bare fragment "m".
    const property_value mask = d.model->get_property(r, attr::mask, false);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask.data[0], iri_fragment);
    EXPECT_EQ(get_u32(mask.data + 1), 3u);
    EXPECT_EQ(iri_reference_text(mask.data, mask.size), u"m");
}

TEST(SvgStorage, StyleAttributeRecovery)
{
    // Expected outcomes per case. A declaration missing its colon loses itself and the next one.
    // An empty or malformed value loses only its own declaration. Property names are
    // case-sensitive. A later invalid value keeps the earlier one, while a later inherit clears
    // it. Comments are skipped, including an unclosed one at the end.
    struct test_case {
        const char* style;
        const char* fill;    // expected colour name or "" for none
        const char* stroke;
    } cases[] = {
        {"fill red; stroke: blue", "", ""},
        {"fill: ; stroke: blue", "", "blue"},
        {"foo: bar; fill: red", "red", ""},
        {"fill: rgb(1,2); stroke: blue", "", "blue"},
        {"FILL: red; stroke: blue", "", "blue"},
        {"fill: red; fill: bogus", "red", ""},
        {"fill: red; fill: inherit", "", ""},
        {"/* x */ fill: red /* y", "red", ""},
    };
    for (const auto& c : cases) {
        document d(std::string(k_svg) + "<rect id='r' style='" + c.style + "'/></svg>");
        auto expect = [&](svg_attribute_id id, const char* name) {
            byte_buffer want;
            if (*name) {
                rgb_color rgb;
                // Converts the expected colour name to its RGB, so the expected bytes are built
                // the way a colour paint is stored.
                ASSERT_TRUE(lookup_color_keyword(u16(name), rgb));
                want = color(rgb.red, rgb.green, rgb.blue);
            }
            EXPECT_EQ(payload(d.model->get_property(d.by_id("r"), id, false)), want) << c.style;
        };
        expect(attr::fill, c.fill);
        expect(attr::stroke, c.stroke);
    }
}

// One document serves every case, because build_declaration and property_text work on
// free-standing records.
TEST(SvgStorage, ValuesAsTextUseAPointWhateverTheLocale)
{
    document d(std::string(k_svg) + "<rect id='r'/></svg>");
    css::css_parser p;
    struct test_case {
        const char* property;
        const char* value;
        const char* text;
    } cases[] = {
        {"fill", "rgb(10, 20, 255)", "#0A14FF"},
        {"fill", "url(#g) none", "url(#g) none"},
        {"opacity", "0.5", "0.498039"},
        {"stroke-width", "1.5mm", "1.500000mm"},
        {"stroke-width", "2", "2.000000"},
        {"display", "table-cell", "table-cell"},
        {"font-weight", "bold", "700"},
        {"glyph-orientation-vertical", "auto", "auto"},
        {"glyph-orientation-vertical", "90", "90"},
        {"stroke-dasharray", "1 2%", "1.000000, 2.000000%"},
        {"stroke-miterlimit", "4", "4.000000"},
        {"text-decoration", "overline line-through", "overline line-through"},
        {"font-family", "Arial, 'Times New Roman'", "Arial, Times New Roman"},
        {"clip-path", "none", "none"},
        {"color", "inherit", ""},
    };
    for (const auto& c : cases) {
        byte_buffer record;
        // build_declaration returns false when no record is produced, as for color inherit. The
        // text then stays empty, which matches the expected "".
        const bool built = d.model->build_declaration(u16(c.property), p.parse_property_value(u16(c.value)), record);
        std::u16string text, name;
        if (built) {
            EXPECT_TRUE(d.model->property_text(record.data(), record.size(), text)) << c.property;
            EXPECT_TRUE(d.model->property_name(record.data(), record.size(), name));
            EXPECT_EQ(name, u16(c.property));
        }
        EXPECT_EQ(text, u16(c.text)) << c.property << ": " << c.value;
    }
    EXPECT_EQ(d.model->property_id(u"stroke-width"), attr::stroke_width);
    // property_id matches names case-sensitively, so a capital S gives 0.
    EXPECT_EQ(d.model->property_id(u"Stroke-width"), 0);
}

TEST(SvgStorage, RemovedPaintServersAndClearingReachTheResources)
{
    // Records each removed element's id in notification order and counts storage clears.
    struct observer : svg_resource_observer {
        std::vector<svg_element_id> removed;
        int cleared = 0;
        void element_removing(node_handle, svg_element_id id) override { removed.push_back(id); }
        void storage_cleared() override { ++cleared; }
    } resources;
    document d(std::string(k_svg) +
               "<defs id='d'><linearGradient id='g'><stop/><stop/></linearGradient><rect/>"
               "<clipPath id='c'/></defs></svg>");
    // The services are copied, given the observer and set back, so the earlier callbacks stay in
    // place.
    svg_storage_services services = d.model->services();
    services.resources = &resources;
    d.model->set_services(services);
    // Removing defs reports the gradient, its two stops and the clip path in document order. The
    // plain rect inside defs is not reported.
    d.storage.remove(d.by_id("d"));
    EXPECT_EQ(resources.removed, (std::vector<svg_element_id>{elem::linear_gradient, elem::stop, elem::stop,
                                                              elem::clip_path}));
    // reset(true) produces exactly one storage_cleared call.
    d.storage.reset(true);
    EXPECT_EQ(resources.cleared, 1);
}

TEST(SvgStorage, RegistersRecordKindsAndNameTables)
{
    storage_xml storage;
    // Constructed without services. Construction alone registers the name tables and the consumer.
    svg_storage model(storage);
    EXPECT_EQ(model.m_style_element, elem::style);
    EXPECT_TRUE(model.m_flags & css_consumer::has_style_element);
    ASSERT_NE(storage.element_names(ns_svg), nullptr);
    EXPECT_EQ(storage.element_names(ns_svg)->find(u"rect"), elem::rect);
    EXPECT_EQ(storage.attribute_names(ns_svg)->find(u"stroke-width"), attr::stroke_width);
    // The constructor already added the model, so adding it again is refused.
    EXPECT_FALSE(storage.add_consumer(&model));  // already registered
}

} // namespace
