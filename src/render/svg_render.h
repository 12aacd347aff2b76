// The SVG renderer: the render consumer that paints the SVG elements of the
// storage onto a drawing context while the render manager walks the tree.
// It keeps a stack of render states (inherited property values, matrix,
// viewport clip box, lengths, accumulated opacity) and reads each element's
// own value records through a property table filled once per visit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/render_agg.h"
#include "core/geometry.h"
#include "render/render_manager.h"
#include "layout/svg_layout.h"
#include "svg/svg_values.h"
#include "svg/svg_vocabulary.h"
#include "xml/storage_xml.h"


namespace morvane::svg {

class svg_resources; // paint servers, clip paths, masks
class svg_layouter;  // geometry cache and text layouts
class svg_text_layout;

// A value record's payload in the storage (after its identifier); valid for
// the pass. Empty when the property is not given.
struct value_ref {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;

    explicit operator bool() const { return data != nullptr; }
};

// Identifiers of the property table: every attribute id and the geometry
// records above them.
constexpr std::size_t k_property_table_size = 266;

// One per open element. References point into the storage; the rest are values.
struct render_state {
    value_ref color;
    value_ref fill, fill_opacity, fill_rule;
    value_ref stroke, stroke_opacity, stroke_dasharray, stroke_dashoffset, stroke_linecap, stroke_linejoin,
        stroke_miterlimit, stroke_width;
    value_ref shape_rendering, visibility, pointer_events;
    value_ref viewport_fill, viewport_fill_opacity;
    value_ref clip;
    value_ref marker, marker_start, marker_mid, marker_end;
    affine_matrix matrix;        // user space of the element to device space
    rect clip_box;               // device rectangle viewports clip to; all zero: none
    length_context lengths;
    std::uint8_t opacity = 255;  // product of the ancestors' opacities
    bool nested = false;         // first state of a nested pass
    bool clip_pushed = false;
    bool own_clip_pushed = false; // a clip the context owns (marker viewports)
    bool mask_set = false;
    value_ref opacity_record;    // the element's own "opacity"
    value_ref stop_color, stop_opacity;
    value_ref display, overflow; // inherited values for "inherit"
};

// An active use: its size (-1 when the use gives none) replaces the
// viewport size of the svg or symbol it references.
struct use_instance {
    double width = -1, height = -1;
    xml_node* element = nullptr; // the referenced element
};

// An active SVG image: the viewport of the document's outermost svg.
struct image_instance {
    double x = 0, y = 0, width = 0, height = 0;
    xml_node* document = nullptr;
    bool has_ratio = false; // the image element's preserveAspectRatio replaces the document's
    aspect_ratio ratio;
};

// A marker being drawn at one vertex.
struct marker_placement {
    int kind = 0; // 0 start, 1 mid, 2 end
    double px = 0, py = 0, vx = 0, vy = 0, nx = 0, ny = 0; // previous, vertex, next
    double angle_in = 0, angle_out = 0; // directions into and out of the vertex
    double stroke_width = 1;
    const marker_placement* enclosing = nullptr;
    xml_node* marker = nullptr;
};

// The working data of one pass. Nested passes for gradient stops, pattern
// tiles, masks, markers and SVG images run on a fresh record; use and switch
// continue on the current one.
struct render_pass {
    render_state current;
    render_state saved;              // the current state before the current visit
    std::vector<render_state> stack; // one entry per open element
    value_ref table[k_property_table_size];
    std::vector<std::uint16_t> filled; // table entries to clear at the next visit
    xml_node* gradient = nullptr;      // gradient being filled with stops
    std::vector<xml_node*> patterns;   // patterns whose tiles are being rendered
    std::vector<use_instance> uses;     // active use instances, innermost last
    std::vector<image_instance> images; // active SVG-image instances, innermost last
    const marker_placement* marker = nullptr; // marker placement being drawn
    std::vector<xml_node*> masks;      // masks being rendered
    void* text_layout = nullptr;       // layout of the text element being painted
    xml_node* text_element = nullptr;
};

class svg_renderer : public render_consumer {
public:
    svg_renderer(render_manager* manager, svg_resources* resources, svg_layouter* layouter);
    ~svg_renderer() override;
    svg_renderer(const svg_renderer&) = delete;
    svg_renderer& operator=(const svg_renderer&) = delete;

    // render_consumer, in slot order.
    void reset() override {}
    bool begin_children(render_request& request, xml_node* element) override;
    xml_node* visit(render_request& request, xml_node* node) override;
    void end_children(render_request& request, xml_node* element) override;
    void end_leaf(render_request& request, xml_node* element) override;

    // Maps (x, y, width, height) through the view box onto the state's
    // matrix, clips when the element's overflow says so and sets the percent
    // bases. Element none: the pass start (surface-sized viewport).
    void establish_viewport(double x, double y, double width, double height, xml_node* element,
                            render_request& request, const view_box* box_override = nullptr,
                            const aspect_ratio* ratio_override = nullptr);
    // The state's matrix and clip box onto the context.
    void apply_context(render_request& request);
    // Fills and strokes the context's current (user-space) path; `box` is the
    // shape's user-space box for bounding-box paints.
    void paint_shape(render_request& request, const rect& box, bool fill_allowed);
    // A paint value onto the context (colour, currentColor, server, none).
    void set_paint(render_request& request, value_ref paint, const rect& box);
    // Culling against the state's clip box and the request's update rectangles.
    bool visible_in_pass(const render_request& request, const rect& device_box) const;
    bool visible_in_pass_user(const render_request& request, const rect& user_box) const;
    void paint_viewport_fill(render_request& request, double x, double y, double width, double height);

    // Nested passes: a fresh pass record while `run` is on, the previous
    // one restored afterwards.
    render_pass* begin_nested_pass();
    void end_nested_pass(render_pass* previous);
    render_pass& pass() { return *m_pass; }
    render_manager* manager() const { return m_manager; }
    svg_resources* resources() const { return m_resources; }
    svg_layouter* layouter() const { return m_layouter; }

private:
    // Element work; each returns whether to descend.
    bool render_shape(render_request& request, xml_node* element, svg_element_id id);
    bool render_viewport_element(render_request& request, xml_node* element, svg_element_id id);
    // Hooks of the paint-server, clip, mask, instancing, marker and text
    // stages; they do nothing until those stages exist.
    void apply_clip_path(render_request& request, xml_node* element);
    // A referenced paint server prepared for the element's box and set on
    // the context; false when the reference gives none (the fallback applies).
    bool apply_paint_server(render_request& request, const std::uint8_t* paint, std::size_t size, const rect& box);
    void apply_mask(render_request& request, xml_node* element);
    // Filter effects are not drawn: an element with a filter is painted as if
    // it had none. True when the element's filter cannot show the element's
    // own picture at all (an inner shadow made from its shape alone), so that
    // painting it plainly would put a silhouette over the drawing: such an
    // element is not painted.
    bool filter_hides_element(const render_request& request);
    // Forgets the innermost clip object this renderer pushed.
    void release_clip();
    // Sets an element's mask, and at its end restores the mask of the
    // enclosing element on the same context (or none). One mask applies at a
    // time: an inner mask replaces the outer one for its element.
    void set_element_mask(rcontext_agg* context, rmask_agg* mask);
    void release_mask(rcontext_agg* context);
    // Renders a pattern's tile for the element box `box` and configures the
    // paint; false when the pattern cannot be drawn (the fallback applies).
    bool prepare_pattern(render_request& request, rpattern_surface_agg* paint, xml_node* element, const rect& box);
    // The pattern element being drawn into its tile: the tile viewport.
    bool render_pattern_tile(render_request& request, xml_node* element);
    void render_markers(render_request& request, xml_node* element, svg_element_id id);
    // Instancing: each returns whether to descend.
    bool draw_use(render_request& request, xml_node* element);
    bool draw_switch(render_request& request, xml_node* element);
    bool draw_image(render_request& request, xml_node* element);
    bool marker_viewport(render_request& request, xml_node* element);
    // Draws the raster surface into the viewport (x, y, width, height).
    void draw_raster_image(render_request& request, xml_node* element, rsurface_agg* image, double x, double y,
                           double width, double height);
    // The size a referenced picture has of its own; false when unknown.
    bool intrinsic_size(render_request& request, xml_node* target, double& width, double& height);
    void draw_svg_image(render_request& request, xml_node* document, double x, double y, double width,
                        double height);
    // The element or document an IRI reference record names, loading other
    // resources through the resource loader; null when it cannot be had.
    xml_node* resolve_reference(render_request& request, value_ref iri);
    // The element's href (plain href first, then xlink:href) as a reference
    // record; valid until the next call.
    value_ref href_of(render_request& request, xml_node* element);
    // Counts one drawn instance (use, image, marker) against the budget of
    // the pass the engine started; false once the budget is spent.
    bool take_instance();
    bool render_text(render_request& request, xml_node* element, svg_element_id id);
    void paint_text_part(render_request& request, const svg_text_layout& layout, xml_node* element);
    // Decorations that lie over the glyphs of an element's parts.
    void end_text_part(render_request& request, xml_node* element);

    void fill_property_table(const storage_xml& storage, xml_node* element);
    void take_properties(svg_element_id id, bool rendering);
    void close_element();
    void clear_property_table();
    double length_of(std::uint16_t id, double default_value, std::uint8_t default_unit, length_axis axis) const;

    render_manager* m_manager;
    svg_resources* m_resources;
    svg_layouter* m_layouter;
    render_pass m_root_pass;
    render_pass* m_pass;
    std::vector<double> m_dashes;
    rcontext_agg* m_context = nullptr; // the context of the request being walked
    // Clip objects this renderer pushed, innermost last. A clipPath applied
    // again while its object is on the stack gets a spare object, so the
    // outer coverage stays intact.
    std::vector<rclip_path_agg*> m_clips_in_use;
    std::vector<std::unique_ptr<rclip_path_agg>> m_clip_spares;
    // Set for an element whose mask cannot be drawn (a mask inside its own
    // content, an empty region): without a surface it masks everything.
    rmask_agg m_mask_nothing;
    std::vector<std::pair<rcontext_agg*, rmask_agg*>> m_masks_set; // innermost last
    // Tiles being rendered, innermost last.
    struct pattern_tile {
        xml_node* element;       // the pattern that owns the tile
        bool bbox_content;       // patternContentUnits objectBoundingBox
        double bw, bh;           // the painted element's box size
        double tw, th;           // tile size in user units
        bool has_view_box;
        view_box box;
        bool has_ratio;
        aspect_ratio ratio;
    };
    std::vector<pattern_tile> m_pattern_tiles;
    // Instances drawn in the current outermost pass; a document whose use
    // chains double at every level would otherwise take forever.
    std::size_t m_instances = 0;
    byte_buffer m_href; // the record href_of made
    // Instance lists of the passes that enclose a fresh pass record (marker,
    // image, pattern, mask), so that cycles through them are still seen.
    std::vector<xml_node*> m_outer_images;
    // Filters judged during the current paint, nested passes included (a
    // marker or pattern may draw the same filtered element many times).
    std::unordered_map<xml_node*, bool> m_filters_hiding;

public:
    static constexpr std::size_t k_max_instances = 100000;
    // Nesting of use inside referenced content: each level is a nested
    // pass on the stack of the host thread.
    static constexpr std::size_t k_max_use_depth = 64;
    // Nesting of SVG images (documents drawing documents).
    static constexpr std::size_t k_max_image_depth = 8;
};

} // namespace morvane::svg
