// Geometry conventions shared by layout and rendering (length contexts and
// their resolution, font sizes, the viewBox / preserveAspectRatio mapping),
// the readers of the cached geometry records, and the layouter: the storage
// consumer that owns the text layouts and keeps them in step with changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/geometry.h"
#include "svg/svg_values.h"
#include "svg/svg_vocabulary.h"
#include "xml/storage_xml.h"

namespace morvane {
class resource_context;
class font_manager;
class view_context;
} // namespace morvane

namespace morvane::svg {

class svg_text_layout; // laid-out text of a text or textArea element (svg_layout_text.h)

// Deepest element nesting that box computation and rendering descend into.
// Deeper content is ignored, so hostile documents cannot exhaust the stack of
// the host process; the renderer uses the same bound.
constexpr int k_max_nesting_depth = 1000;

// ---------------------------------------------------------------------------
// Lengths

// The axis a length is measured along. Horizontal: x, width, cx, rx, dx, x1,
// x2, refX, markerWidth. Vertical: y, height, cy, ry, dy, y1, y2, refY,
// markerHeight. Diagonal: r, stroke-width, dash lengths and offset, font sizes.
enum length_axis : std::uint8_t { axis_diagonal = 0, axis_horizontal = 1, axis_vertical = 2 };

// What lengths resolve against: resolutions in user units per inch, percent
// bases (user units per 1% of the viewport) and the font sizes for em / ex.
struct length_context {
    double resolution_diagonal = 96;
    double resolution_x = 96;
    double resolution_y = 96;
    double percent_diagonal = 0; // sqrt(w*w + h*h) * 0.007071067811865475
    double percent_x = 0;        // w * 0.01
    double percent_y = 0;        // h * 0.01
    double font_size = 12;
    double x_height = 6;
    double enclosing_font_size = 12; // before the last font-size change
    double enclosing_x_height = 6;
};

// Percent bases of a viewport of width w and height h.
void set_percent_bases(length_context& context, double width, double height);

// Converts n in `unit` to user units (direction 0) or from user units (any
// other direction). Unknown units count as plain numbers. A non-zero
// percent_override is the factor for "%" in both directions.
double convert_length(double number, std::uint8_t unit, length_axis axis, const length_context& context,
                      double percent_override = 0, int direction = 0);

// The value in user units; without a value, default_value in default_unit.
double resolve_length(const length_value* value, double default_value, std::uint8_t default_unit, length_axis axis,
                      const length_context& context, double percent_override = 0);

// The enclosing sizes take the current ones; then font_size = size and
// x_height = size / 2. A size of 0 gives 12 and 6.
void set_font_size(length_context& context, double size);

// Resolves a stored font-size payload (kind byte, then a length_value for
// kind 9; `data` null: no value, 12) and applies it with set_font_size.
// The context holds the parent's font: em, ex, %, "larger" and "smaller"
// are relative to it. Returns the new font size.
double resolve_font_size(const std::uint8_t* data, std::size_t size, length_context& context);
// The size the payload gives against a parent font of `parent_size`, 0
// included (lengths take a size of 0 as 12; text draws nothing at 0, and
// relative sizes inside it stay 0).
double font_size_value(const std::uint8_t* data, std::size_t size, double parent_size,
                       const length_context& context);

// ---------------------------------------------------------------------------
// Viewports

enum viewport_mode : std::uint8_t { mode_meet = 0, mode_slice = 1, mode_stretch = 2 };

// Maps the view box (null: the viewport's own size at the origin) onto the
// viewport (x, y, width, height) by the preserve-aspect-ratio value (null:
// the defaults). Any of the four sizes below 1e-30 in magnitude gives the
// identity. Callers pass 0.5, 0.5 and mode_meet as defaults.
affine_matrix viewport_transform(const view_box* box, const aspect_ratio* ratio, double x, double y, double width,
                                 double height, double default_fx = 0.5, double default_fy = 0.5,
                                 viewport_mode default_mode = mode_meet);

// ---------------------------------------------------------------------------
// Geometry records: layer '}' of an element's record list, an identifier then
// doubles. 262: fill box (4), in the element's user space, its own transform
// not applied. 263: device box (4), the subtree in device space, shapes
// widened by half their stroke. 264: user space (own transform included) to
// device space (6); absent when it is the identity. 265: viewport record
// (percent_x, percent_y, percent_diagonal, then the 6-double viewport matrix
// from content coordinates to the element's user space).
constexpr svg_attribute_id geom_fill_box = 262;
constexpr svg_attribute_id geom_device_box = 263;
constexpr svg_attribute_id geom_matrix = 264;
constexpr svg_attribute_id geom_viewport = 265;

// Bits naming geometry records, for invalidation.
constexpr std::uint8_t geom_bit_fill_box = 1;
constexpr std::uint8_t geom_bit_device_box = 2;
constexpr std::uint8_t geom_bit_matrix = 4;
constexpr std::uint8_t geom_bit_viewport = 8;
constexpr std::uint8_t geom_bits_all = 15;

struct viewport_record {
    double percent_x = 0;
    double percent_y = 0;
    double percent_diagonal = 0;
    affine_matrix matrix;
};

// Record 263 (device) or 262; false when the element has none.
bool get_box(const storage_xml& storage, node_handle element, bool device, rect& out);
// Record 265; false when absent.
bool get_viewport_record(const storage_xml& storage, node_handle element, viewport_record& out);
// Record 264 (identity when absent); for marker, pattern, svg, symbol and
// view the viewport matrix of record 265 is applied first: content
// coordinates of the element to device space.
affine_matrix get_content_matrix(const storage_xml& storage, node_handle element);

// ---------------------------------------------------------------------------
// The layouter

// Owns the text layouts (one per text / textArea element) and relays changes
// that affect them: a change drops the owner's layout, and the next request
// lays it out afresh in the caller's lengths.
class svg_layouter : public xml_storage_consumer {
public:
    svg_layouter(storage_xml* storage, resource_context* resolver, font_manager* fonts, std::u16string base_url);
    ~svg_layouter() override;
    svg_layouter(const svg_layouter&) = delete;
    svg_layouter& operator=(const svg_layouter&) = delete;

    // The layout that owns `element` (text, textArea, or a tspan / tref /
    // textPath inside one), made on first request; none for other elements.
    // Lengths resolve in m_lengths, which the caller sets first.
    svg_text_layout* get_layout(node_handle element, svg_element_id id);

    // The fonts behind some family changed (an SVG font was added, removed or
    // edited): every layout collects its characters again when next asked.
    void fonts_changed();

    // Storage notifications (only node removal is handled while parsing).
    void storage_cleared() override;
    void node_inserted(const storage_event& event) override;
    void node_removing(const storage_event& event) override;
    void subtree_removing(const storage_event& event) override { node_removing(event); }
    void attribute_changed(const storage_event& event) override;
    void character_data_changed(const storage_event& event) override;

    resource_context* resolver() const { return m_resolver; }
    storage_xml* storage() const { return m_storage; }
    font_manager* fonts() const { return m_fonts; }
    const std::u16string& base_url() const { return m_base_url; }

    // Overwritten by the renderer and the box computation before they ask
    // for a layout, so that it resolves lengths in their viewport.
    length_context m_lengths;

private:
    void relayout(node_handle element);

    resource_context* m_resolver;
    font_manager* m_fonts;
    std::u16string m_base_url;
    std::unordered_map<xml_node*, std::unique_ptr<svg_text_layout>> m_layouts;
    // Characters all live layouts may hold together, so that many texts (or
    // many trefs of one huge text) stay within bounded memory.
    std::size_t m_characters_left;
};

} // namespace morvane::svg
