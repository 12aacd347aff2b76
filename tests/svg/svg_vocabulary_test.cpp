/*
 * Tests the SVG vocabulary: the mapping between element and attribute names and small integer ids,
 * namespaced attribute ids, the storage name tables, element groups, per-element keyword tables,
 * ASCII case folding, presentation attributes and record lookup by property name. Many tests pin
 * exact id values, so reordering the vocabulary tables fails here. The storage test registers the
 * SVG tables and binds the SVG namespace before creating nodes, and then checks the ids that
 * creation gave those nodes. The final test calls the lookups from four threads at once.
 */
#include "svg/svg_vocabulary.h"
#include "xml/storage_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace morvane::svg;

TEST(SvgVocabulary, EveryElementNameRoundTrips)
{
    // Element ids run from 1 to k_element_count with no gaps, and every id must map to a name that
    // maps back to the same id.
    for (svg_element_id id = 1; id <= k_element_count; ++id) {
        const std::u16string_view name = element_name(id);
        ASSERT_FALSE(name.empty()) << id;
        EXPECT_EQ(element_id(name), id);
    }
    EXPECT_TRUE(element_name(0).empty());
    // 91 is one past vkern (90), the last element id.
    EXPECT_TRUE(element_name(91).empty());
}

TEST(SvgVocabulary, EveryAttributeNameRoundTrips)
{
    // Local attribute names take ids 1 to 259. Ids 260 and 261 have names but are left out,
    // because attribute_id gives 0 for their qualified names.
    for (svg_attribute_id id = 1; id <= 259; ++id) {
        const std::u16string_view name = attribute_name(id);
        ASSERT_FALSE(name.empty()) << id;
        // The range constructor narrows each char16_t to char, which is readable for the ASCII
        // names.
        EXPECT_EQ(attribute_id(name), id) << std::string(name.begin(), name.end());
    }
    EXPECT_TRUE(attribute_name(0).empty());
    // 262 is one past xlink:href (261).
    EXPECT_TRUE(attribute_name(262).empty());
}

TEST(SvgVocabulary, FixedIdentifiers)
{
    struct name_case {
        std::u16string_view name;
        unsigned id;
    };
    // Lookup is exact and case-sensitive, so "Svg", a trailing space, the empty string and unknown
    // names all give 0.
    const name_case elements[] = {{u"a", 1},         {u"altGlyph", 2}, {u"color-profile", 13}, {u"feBlend", 20},
                                  {u"font-face", 46}, {u"g", 52},       {u"svg", 77},           {u"vkern", 90},
                                  {u"Svg", 0},        {u"", 0},         {u"svg ", 0},           {u"zzz", 0}};
    for (const auto& c : elements) EXPECT_EQ(element_id(c.name), c.id) << c.id;

    // The pairs g1, k/k1 and x/x-height/x1 share prefixes, which shows a lookup must match the
    // whole name. Qualified xml:space and xlink:href, and bare href and space, give 0 because
    // those ids come only through namespaced_attribute_id.
    const name_case attributes[] = {
        {u"accent-height", 1}, {u"d", 35},        {u"fill", 51},       {u"Fill", 0},          {u"offset", 123},
        {u"onfocusin", 124},   {u"onclick", 127}, {u"onend", 145},     {u"opacity", 146},     {u"points", 162},
        {u"requiredFeatures", 176},               {u"requiredExtensions", 177},               {u"viewBox", 240},
        {u"viewport-fill-opacity", 242},          {u"viewTarget", 243}, {u"zoomAndPan", 259}, {u"xml:space", 0},
        {u"xlink:href", 0},    {u"href", 0},      {u"space", 0},       {u"g1", 70},           {u"k", 88},
        {u"k1", 89},           {u"x", 249},       {u"x-height", 250},  {u"x1", 251},
    };
    for (const auto& c : attributes) EXPECT_EQ(attribute_id(c.name), c.id) << c.id;

    EXPECT_EQ(attribute_name(260), u"xml:space");
    EXPECT_EQ(attribute_name(261), u"xlink:href");
    // The trailing underscore avoids the C++ keywords operator and switch.
    EXPECT_EQ(attr::operator_, 147);
    EXPECT_EQ(elem::switch_, 78);
}

TEST(SvgVocabulary, NamespacedAttributes)
{
    // The inputs are a namespace index and an id from that namespace's own storage table. The next
    // test checks the xml and xlink ids against the storage's tables.
    EXPECT_EQ(namespaced_attribute_id(k_ns_xml, 3), attr::xml_space);
    EXPECT_EQ(namespaced_attribute_id(k_ns_xlink, 1), attr::xlink_href);
    EXPECT_EQ(namespaced_attribute_id(k_ns_xml, 2), 0); // xml:lang stays a plain storage attribute
    // For the SVG namespace and for no namespace, the local id passes through unchanged. An
    // unknown namespace index (11) or an id past the local range (300) gives 0.
    EXPECT_EQ(namespaced_attribute_id(k_ns_svg, attr::fill), attr::fill);
    EXPECT_EQ(namespaced_attribute_id(k_ns_none, attr::fill), attr::fill);
    EXPECT_EQ(namespaced_attribute_id(11, 1), 0);
    EXPECT_EQ(namespaced_attribute_id(k_ns_svg, 300), 0);
}

TEST(SvgVocabulary, StorageNameTablesServeLocalNamesOnly)
{
    // These are the name_table objects that storage uses. They hold only local names, so xml:space
    // is absent and name_of(260) is empty.
    const morvane::name_table& el = svg_element_names();
    const morvane::name_table& at = svg_attribute_names();
    EXPECT_EQ(el.find(u"path"), elem::path);
    EXPECT_EQ(el.find(u"vkern"), elem::vkern);
    EXPECT_EQ(el.find(u"Path"), 0);
    EXPECT_EQ(el.name_of(elem::path), u"path");
    EXPECT_EQ(at.find(u"stroke-width"), attr::stroke_width);
    EXPECT_EQ(at.find(u"onend"), attr::onend);
    EXPECT_EQ(at.find(u"xml:space"), 0);
    EXPECT_EQ(at.name_of(attr::stroke_width), u"stroke-width");
    EXPECT_TRUE(at.name_of(260).empty());
    // Each call returns the same object.
    EXPECT_EQ(&svg_attribute_names(), &at); // one table per process
}

TEST(SvgVocabulary, StorageGivesSvgNamesTheirIdentifiers)
{
    morvane::storage_xml storage;
    // The tables are registered before any node is created, so ids can be assigned when a node is
    // created.
    register_svg_name_tables(storage);
    EXPECT_EQ(storage.element_names(k_ns_svg), &svg_element_names());
    EXPECT_EQ(storage.attribute_names(k_ns_svg), &svg_attribute_names());
    // The storage's own XML and XLink tables give the ids the SVG model maps to 260 and 261.
    ASSERT_NE(storage.attribute_names(k_ns_xml), nullptr);
    ASSERT_NE(storage.attribute_names(k_ns_xlink), nullptr);
    EXPECT_EQ(namespaced_attribute_id(k_ns_xml, storage.attribute_names(k_ns_xml)->find(u"space")), attr::xml_space);
    EXPECT_EQ(namespaced_attribute_id(k_ns_xlink, storage.attribute_names(k_ns_xlink)->find(u"href")),
              attr::xlink_href);

    // Binding the SVG namespace URI to k_ns_svg lets create_element resolve ns_uri_svg to the
    // index whose tables were registered above.
    storage.register_namespace(morvane::ns_uri_svg, k_ns_svg);
    const morvane::node_handle doc = storage.create_document(u"file:///t.svg");
    const morvane::node_handle svg = storage.create_element(doc, u"svg", u"", morvane::ns_uri_svg, false);
    const morvane::node_handle rect = storage.create_element(svg, u"rect", u"", morvane::ns_uri_svg, false);
    const morvane::node_handle width = storage.create_attribute(rect, u"stroke-width", u"", u"");
    const morvane::node_handle odd = storage.create_element(svg, u"Rect", u"", morvane::ns_uri_svg, false);
    ASSERT_TRUE(rect.is_valid() && width.is_valid() && odd.is_valid());
    EXPECT_EQ(rect->data.name_id(), elem::rect);
    EXPECT_EQ(rect->data.namespace_index(), k_ns_svg);
    // The unprefixed attribute on an SVG element takes its id from the SVG attribute table.
    EXPECT_EQ(width->data.name_id(), attr::stroke_width);
    EXPECT_EQ(odd->data.name_id(), 0); // names are case-sensitive
    EXPECT_EQ(storage.get_qualified_name(width), u"stroke-width");
}

TEST(SvgVocabulary, ElementGroups)
{
    EXPECT_TRUE(in_group(element_group::animation, elem::set));
    // Despite its name, elem::animation is not a member of the animation group.
    EXPECT_FALSE(in_group(element_group::animation, elem::animation));
    EXPECT_TRUE(in_group(element_group::takes_transform, elem::switch_));
    EXPECT_FALSE(in_group(element_group::takes_transform, elem::svg));
    EXPECT_TRUE(in_group(element_group::text_positioning, elem::text_area));
    EXPECT_FALSE(in_group(element_group::text_shifting, elem::text_path));
    EXPECT_TRUE(in_group(element_group::light_or_glyph_ref, elem::glyph_ref));
    EXPECT_TRUE(in_group(element_group::single_length_shift, elem::fe_offset));
}

TEST(SvgVocabulary, EnumeratedAttributeKeywords)
{
    struct keyword_case {
        svg_element_id element;
        svg_attribute_id attribute;
        std::u16string_view value;
        int code; // -1: stores nothing
    };
    // Matching ignores ASCII case ("Turbulence", "USERSPACEONUSE") but needs the whole value. The
    // table depends on the element as well as the attribute: type, operator and fill each take a
    // different keyword set, or none, depending on the element. A value with no match gives -1.
    const keyword_case cases[] = {
        {elem::fe_turbulence, attr::type, u"Turbulence", 1},
        {elem::fe_turbulence, attr::type, u"fractalNoise", 0},
        {elem::animate, attr::calc_mode, u"linear", 1},
        {elem::fe_blend, attr::mode, u"lighten", 4},
        {elem::fe_flood, attr::mode, u"lighten", -1}, // mode only on feBlend
        {elem::marker, attr::marker_units, u"objectBoundingBox", -1},
        {elem::marker, attr::marker_units, u"strokeWidth", 2},
        {elem::linear_gradient, attr::gradient_units, u"USERSPACEONUSE", 0},
        {elem::linear_gradient, attr::spread_method, u"repeat", 2},
        {elem::linear_gradient, attr::spread_method, u" repeat", -1}, // the whole value must match
        {elem::fe_composite, attr::operator_, u"arithmetic", 5},
        {elem::fe_morphology, attr::operator_, u"dilate", 1},
        {elem::fe_morphology, attr::operator_, u"xor", -1},
        {elem::fe_func_g, attr::type, u"gamma", 4},
        {elem::animate_transform, attr::type, u"skewY", 4},
        {elem::style, attr::type, u"text/css", -1},
        {elem::set, attr::fill, u"freeze", 0},
        {elem::rect, attr::fill, u"freeze", -1},
        {elem::fe_displacement_map, attr::x_channel_selector, u"a", 3},
        {elem::svg, attr::zoom_and_pan, u"disable", 1},
        {elem::text, attr::xml_space, u"preserve", 1},
        {elem::fe_turbulence, attr::stitch_tiles, u"noStitch", 1},
        {elem::fe_image, attr::stitch_tiles, u"noStitch", -1},
    };
    for (const auto& c : cases) {
        const keyword_table table = attribute_keywords(c.element, c.attribute);
        EXPECT_EQ(find_keyword(table, c.value), c.code)
            << c.element << "/" << c.attribute << " " << std::string(c.value.begin(), c.value.end());
    }
    // Pairs without enumerated keywords give an empty table.
    EXPECT_TRUE(attribute_keywords(elem::style, attr::type).empty());
    EXPECT_TRUE(attribute_keywords(elem::rect, attr::width).empty());
}

TEST(SvgVocabulary, CaseFoldingTouchesAsciiLettersOnly)
{
    // Folding maps only ASCII letters, so é and É differ. '[' and '{' differ by 0x20 but are not
    // letters, and strings of different lengths never match.
    EXPECT_TRUE(equals_ignoring_case(u"xMidYMid", u"XMIDYMID"));
    EXPECT_FALSE(equals_ignoring_case(u"\u00e9", u"\u00c9"));
    EXPECT_FALSE(equals_ignoring_case(u"[", u"{")); // differ by 0x20 but are not letters
    EXPECT_FALSE(equals_ignoring_case(u"ab", u"abc"));
}

TEST(SvgVocabulary, PresentationAttributes)
{
    // Fill, stroke, font, opacity, writing-mode and baseline properties count as presentation
    // attributes. Geometry and structural attributes such as d, width, transform, style and class
    // do not.
    for (svg_attribute_id id : {attr::fill, attr::stroke_dasharray, attr::font_family, attr::opacity,
                                attr::writing_mode, attr::alignment_baseline})
        EXPECT_TRUE(is_presentation_attribute(id)) << id;
    for (svg_attribute_id id : {attr::d, attr::width, attr::transform, attr::style, attr::class_})
        EXPECT_FALSE(is_presentation_attribute(id)) << id;
}

TEST(SvgVocabulary, PropertyIndex)
{
    // Each record starts with an attribute id byte: 51 is fill, and 200 is the id that "stroke"
    // resolves to.
    const std::uint8_t fill[] = {51, 0, 1};
    const std::uint8_t stroke[] = {200, 0, 1};
    const std::uint8_t fill_again[] = {51, 0, 2};
    const std::uint8_t* records[] = {stroke, fill, fill_again};
    // The result is the index of the first record whose id matches, so the duplicate fill at index
    // 2 is never returned. A known attribute with no record, an unknown name, or a count of zero
    // gives -1.
    EXPECT_EQ(property_index(records, 3, u"fill"), 1);
    EXPECT_EQ(property_index(records, 3, u"stroke"), 0);
    EXPECT_EQ(property_index(records, 3, u"opacity"), -1);
    EXPECT_EQ(property_index(records, 3, u"nonsense"), -1);
    EXPECT_EQ(property_index(records, 0, u"fill"), -1);
}

TEST(SvgVocabulary, LookupsFromSeveralThreads)
{
    // The tables are constant data; concurrent first use must agree.
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so the vector needs no locking, and the join before
    // reading makes the counts visible.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                // This covers ids 1 to 259 with a per-thread offset, so the threads hit different
                // entries at the same time. For example, thread 2 at i = 40 gives (280 + 2) % 259
                // = 23, which is id 24.
                const svg_attribute_id id = static_cast<svg_attribute_id>(1 + (i * 7 + t) % 259);
                if (attribute_id(attribute_name(id)) != id) ++failures[t];
                // Element ids cycle through 1 to 90, with each thread one step ahead of the one
                // before it.
                const svg_element_id e = static_cast<svg_element_id>(1 + (i + t) % 90);
                if (element_id(element_name(e)) != e) ++failures[t];
            }
        });
    for (auto& th : threads) th.join();
    // Any mismatch during concurrent first use shows up as a nonzero count.
    for (int f : failures) EXPECT_EQ(f, 0);
}
