/*
 * Tests the layered property lookup on a bare storage_xml. Records are written directly, each as a
 * 16-bit id followed by one value byte and filed under a layer. get_property must return the
 * record from the layer with the larger registered order, while get_layer_value reads one named
 * layer. The tree fixture sets the layer orders before it creates a document, a group and a leaf
 * beneath it, so records placed on the group can be read from the leaf through inheritance.
 */
#include "svg/svg_properties.h"

#include <gtest/gtest.h>

#include "core/types_data.h"

using namespace morvane;
using namespace morvane::svg;

namespace {

constexpr std::uint16_t fill = 51, opacity = 146;

// Builds the same layout the storage expects, the id and then the value. v.data[0] then reads back
// the value byte, so returned data starts after the id.
void put_record(storage_xml& s, node_handle element, std::uint8_t layer, std::uint16_t id, std::uint8_t value)
{
    byte_buffer b;
    put_u16(b, id);
    put_u8(b, value);
    s.set_record(element, layer, b.data(), static_cast<std::uint32_t>(b.size()));
}

struct tree {
    storage_xml s;
    node_handle doc, group, leaf;
    tree()
    {
        // Every order must be registered before the document exists. The orders decide the winner:
        // inline (3) beats attribute (1), and animated (4) beats both.
        s.set_kind_order(110, 1, false);
        s.set_kind_order(layer_attribute, 1, true);
        s.set_kind_order(layer_stylesheet, 2, true);
        s.set_kind_order(layer_inline, 3, true);
        s.set_kind_order(layer_animated, 4, true);
        s.set_kind_order(layer_geometry, 6, true);
        doc = s.create_document(u"file:///t.svg");
        group = s.create_element(doc, u"g", u"", u"", false);
        leaf = s.create_element(group, u"rect", u"", u"", false);
    }
};

} // namespace

TEST(SvgProperties, HigherLayersWinWhateverTheInsertionOrder)
{
    tree t;
    put_record(t.s, t.leaf, layer_inline, fill, 2);
    put_record(t.s, t.leaf, layer_attribute, fill, 1);
    property_value v = get_property(t.s, t.leaf, fill);
    ASSERT_TRUE(v);
    EXPECT_EQ(v.data[0], 2);
    put_record(t.s, t.leaf, layer_animated, fill, 3);
    EXPECT_EQ(get_property(t.s, t.leaf, fill).data[0], 3);
    EXPECT_EQ(get_layer_value(t.s, t.leaf, layer_attribute, fill).data[0], 1);
}

TEST(SvgProperties, InheritanceLooksUpAncestorsOnlyWhenAsked)
{
    tree t;
    put_record(t.s, t.group, layer_attribute, fill, 7);
    put_record(t.s, t.group, layer_attribute, opacity, 9);
    EXPECT_FALSE(get_property(t.s, t.leaf, fill, false));
    const std::uint16_t ids[2] = {fill, opacity};
    property_value out[2];
    // With inheritance on, both ids are looked up from the leaf's own records upward. The owner
    // field names the node where each value was found.
    get_properties(t.s, t.leaf, ids, out, 2, true);
    ASSERT_TRUE(out[0]);
    EXPECT_EQ(out[0].data[0], 7);
    EXPECT_EQ(out[0].owner, t.group);
    EXPECT_TRUE(out[1]);
}
