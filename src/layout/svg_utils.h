// Box computation: the fill box, device box, element matrix and viewport
// record of SVG elements, computed from their value records and cached back
// into the storage as geometry records (layer '}').
#pragma once

#include <cstdint>

#include "core/geometry.h"
#include "layout/svg_layout.h"
#include "svg/svg_properties.h"
#include "xml/storage_xml.h"

namespace morvane {
class resource_context;
class view_context;
} // namespace morvane

namespace morvane::svg {

// Handed down while boxes are computed; each level works on a copy.
// What an element added to its ancestors' boxes before it changed: lets
// them be brought up to date without measuring all their children.
struct previous_boxes {
    bool known = false; // false: unknown, the parent measures all its children
    bool any = false;   // false: none (it was just inserted, or had no boxes)
    rect fill;          // its fill box in the parent's user space
    rect device;
};

struct geometry_context {
    storage_xml* storage = nullptr;
    resource_context* resolver = nullptr; // resolves IRI references (may be null)
    svg_layouter* layouter = nullptr;     // text layouts (may be null: text has no geometry)
    view_context* view = nullptr;         // surface size and view matrix (null: 0 x 0, identity)
    xml_node* document = nullptr;         // references resolve against it (null: the current document)
    length_context lengths;
    affine_matrix matrix;                 // parent content to device space
    xml_node* root = nullptr;             // the element the computation started at
    bool instancing = false;              // measuring the content of a use
    xml_node* instance_target = nullptr;  // the element the use references
    double instance_x = 0;
    double instance_y = 0;
    double instance_width = -1;           // -1: the use gave none
    double instance_height = -1;
    const geometry_context* parent = nullptr; // enclosing computation, for cycle detection
    bool skip_points = true;              // single-point shape boxes stay out of unions
    int depth = 0;                        // nesting level below the root; bounded by k_max_nesting_depth
    previous_boxes before;                // what the root added to its ancestors' boxes before a change
    // Nearest values of the four properties box computation inherits.
    property_value font_size;
    property_value stroke;
    property_value stroke_width;
    property_value display;
};

// A context for a top call on `element`: root set, lengths at their defaults.
geometry_context make_geometry_context(storage_xml& storage, resource_context* resolver, svg_layouter* layouter,
                                       view_context* view, node_handle element);

// Computes the element's geometry. fill_out receives the element's fill box
// mapped into its parent's content space (its transform and viewport
// applied), device_out its device box; both are united into (a top call
// zeroes them first). With `store`, records 262 to 264 are written, and
// after a top call the ancestors' 262 / 263 are brought up to date. Record
// 265 of svg / symbol is written in any case. False when the element has no
// geometry: not an SVG element, display none, unknown kind, unresolved or
// cyclic use, or nesting beyond k_max_nesting_depth.
bool compute_geometry(geometry_context& context, node_handle element, rect& fill_out, rect& device_out, bool store);

// The fill box of an element in its own user space (record 262's meaning),
// computed without storing, for elements that have no cached box. With
// `lengths` (the caller's viewport, the element's own font size already
// applied), lengths resolve in it;
// otherwise in the context the cached ancestors give.
bool compute_fill_box(storage_xml& storage, resource_context* resolver, svg_layouter* layouter, view_context* view,
                      node_handle element, const length_context* lengths, rect& out);

// Lays out one element of the document: builds the top context and computes
// with `store`. True when the element has geometry; device_out is its device box.
// `before`: what the element added to its ancestors' boxes before it changed.
bool layout_element(storage_xml& storage, resource_context* resolver, svg_layouter* layouter, view_context* view,
                    node_handle element, rect* device_out = nullptr, const previous_boxes& before = {});

// Brings the element's ancestors' boxes up to date after its own changed
// or were removed (as when it leaves the tree), given what it added before.
void update_ancestor_boxes(storage_xml& storage, node_handle element, const previous_boxes& before);

// What an element adds to its parent's boxes: its fill box in the parent's
// user space and its device box. False when it has none.
bool child_contribution(const storage_xml& storage, node_handle element, rect& fill, rect& device);

// Removes the geometry records named by `bits` (geom_bit_*) from the element
// and, with `subtree`, from every element below it.
void remove_geometry(storage_xml& storage, node_handle element, std::uint8_t bits, bool subtree);

// The element an element's xlink:href names (a fragment of the current or
// context document), or an invalid handle.
node_handle resolve_href(const storage_xml& storage, xml_node* document, node_handle element);

// SVG element identifier of a known element of namespace 5; 0 otherwise.
svg_element_id svg_element_of(node_handle node);

} // namespace morvane::svg
