#include "layout/svg_utils.h"
#include "layout/svg_layout_text.h"

#include <cmath>
#include <memory>
#include <vector>

#include "core/check.h"
#include "core/stage_clock.h"
#include "core/types_data.h"
#include "core/view.h"
#include "core/work_budget.h"
#include "svg/svg_colors.h"

// Keeps the per-element work out of the recursive function's frame.
#if defined(_MSC_VER)
#define MORVANE_NOINLINE __declspec(noinline)
#else
#define MORVANE_NOINLINE __attribute__((noinline))
#endif

namespace morvane::svg {
namespace {

constexpr double k_marker = -1; // empty working boxes

constexpr std::uint8_t k_display_none = 16;
constexpr std::uint8_t k_display_inherit = 17;

enum class geometry_kind : std::uint8_t { none, shape, path, text, group, viewport, use };

struct kind_entry {
    svg_element_id element;
    geometry_kind kind;
};
// How box computation treats each element; unlisted elements have no geometry.
constexpr kind_entry k_kinds[] = {
    {elem::a, geometry_kind::group},          {elem::circle, geometry_kind::shape},
    {elem::ellipse, geometry_kind::shape},    {elem::g, geometry_kind::group},
    {elem::image, geometry_kind::shape},      {elem::line, geometry_kind::shape},
    {elem::path, geometry_kind::path},        {elem::polygon, geometry_kind::path},
    {elem::polyline, geometry_kind::path},    {elem::rect, geometry_kind::shape},
    {elem::svg, geometry_kind::viewport},     {elem::switch_, geometry_kind::group},
    {elem::symbol, geometry_kind::viewport},  {elem::text, geometry_kind::text},
    {elem::text_area, geometry_kind::text},   {elem::text_path, geometry_kind::text},
    {elem::tref, geometry_kind::text},        {elem::tspan, geometry_kind::text},
    {elem::use, geometry_kind::use},
};

geometry_kind kind_of(svg_element_id id)
{
    for (const kind_entry& e : k_kinds)
        if (e.element == id) return e.kind;
    return geometry_kind::none;
}

// Elements a use may reference.
constexpr svg_element_id k_use_targets[] = {elem::circle, elem::ellipse, elem::image, elem::line,
                                            elem::path,   elem::polygon, elem::polyline, elem::rect,
                                            elem::text,   elem::use,     elem::g,       elem::svg,
                                            elem::symbol};

// Ancestors under which an element is drawn in place (not only through a
// reference, as the content of defs, clipPath, symbol and the like is).
constexpr svg_element_id k_drawn_containers[] = {elem::a,         elem::g,         elem::svg,  elem::switch_,
                                                 elem::text,      elem::text_area, elem::text_path,
                                                 elem::tref,      elem::tspan};

// Elements whose record 265 maps their content into their user space.
constexpr svg_element_id k_viewport_elements[] = {elem::marker, elem::pattern, elem::svg, elem::symbol,
                                                  elem::view};

template <std::size_t N>
bool contains(const svg_element_id (&list)[N], svg_element_id id)
{
    for (svg_element_id e : list)
        if (e == id) return true;
    return false;
}

bool is_text_kind(svg_element_id id) { return kind_of(id) == geometry_kind::text; }

bool get_length_attr(const storage_xml& s, node_handle el, svg_attribute_id id, length_value& out)
{
    const property_value v = get_property(s, el, id);
    if (!v || v.size < k_length_size) return false;
    out = get_length(v.data);
    return true;
}

double length_attr(const storage_xml& s, node_handle el, svg_attribute_id id, double def, std::uint8_t def_unit,
                   length_axis axis, const length_context& lengths)
{
    length_value v;
    const bool has = get_length_attr(s, el, id, v);
    return resolve_length(has ? &v : nullptr, def, def_unit, axis, lengths);
}

bool get_transform(const storage_xml& s, node_handle el, affine_matrix& out)
{
    const property_value v = get_property(s, el, attr::transform);
    if (!v || v.size < k_matrix_size) return false;
    out = get_matrix(v.data);
    return true;
}

bool is_single_point(const rect& r) { return r.x1 == r.x2 && r.y1 == r.y2; }

void put_record(storage_xml& s, node_handle el, svg_attribute_id id, const double* values, std::size_t count)
{
    byte_buffer b;
    b.reserve(2 + 8 * count);
    put_u16(b, id);
    for (std::size_t i = 0; i < count; ++i) put_double(b, values[i]);
    const bool vcxNode = s.set_record(el, layer_geometry, b.data(), static_cast<std::uint32_t>(b.size())).is_valid();
    MORVANE_CHECK(vcxNode, "svg_utils");
}

void put_box(storage_xml& s, node_handle el, svg_attribute_id id, const rect& r)
{
    const double v[4] = {r.x1, r.y1, r.x2, r.y2};
    put_record(s, el, id, v, 4);
}

void put_viewport(storage_xml& s, node_handle el, const length_context& l, const affine_matrix& m)
{
    const double v[9] = {l.percent_x, l.percent_y, l.percent_diagonal, m.a, m.b, m.c, m.d, m.e, m.f};
    put_record(s, el, geom_viewport, v, 9);
}

bool is_display_none(const property_value& v) { return v && v.size >= 1 && v.data[0] == k_display_none; }

// The element's own value of each carried property replaces the inherited one.
void take_carried(const storage_xml& s, node_handle el, geometry_context& child, bool from_ancestors)
{
    static constexpr std::uint16_t ids[4] = {attr::font_size, attr::stroke, attr::stroke_width, attr::display};
    property_value own[4];
    get_properties(s, el, ids, own, 4, false);
    property_value* slots[4] = {&child.font_size, &child.stroke, &child.stroke_width, &child.display};
    for (int i = 0; i < 4; ++i) {
        if (i == 3 && own[i] && own[i].size >= 1 && own[i].data[0] == k_display_inherit) own[i] = {};
        if (own[i]) *slots[i] = own[i];
        else if (from_ancestors) *slots[i] = get_property(s, el.parent(), ids[i], true);
    }
}

// Lengths of a top call inside the document: the viewport of the nearest
// viewport-establishing ancestor, and the font sizes of the ancestor chain
// applied from the outermost down, so that relative sizes compound as they
// do in a walk from the root.
void top_call_lengths(const storage_xml& s, node_handle element, length_context& lengths)
{
    lengths = length_context{};
    std::vector<node_handle> chain;
    bool have_viewport = false;
    for (node_handle n = element; n.node && svg_element_of(n) && chain.size() <= k_max_nesting_depth;
         n = n.parent()) {
        chain.push_back(n);
        if (!have_viewport && n != element && contains(k_viewport_elements, svg_element_of(n))) {
            have_viewport = true;
            viewport_record v;
            if (get_viewport_record(s, n, v)) {
                lengths.percent_x = v.percent_x;
                lengths.percent_y = v.percent_y;
                lengths.percent_diagonal = v.percent_diagonal;
            }
        }
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const property_value fs = get_property(s, *it, attr::font_size);
        if (fs) resolve_font_size(fs.data, fs.size, lengths);
    }
}

// A top call is drawn in place only when every ancestor up to the document
// is a drawn container, displayed, and the nesting is within the bound.
bool placed_in_document(const storage_xml& s, node_handle element)
{
    int depth = 0;
    for (node_handle n = element.parent(); n.node; n = n.parent()) {
        if (n->data.kind == xt_document) return true;
        if (++depth > k_max_nesting_depth) return false;
        const svg_element_id id = svg_element_of(n);
        if (!contains(k_drawn_containers, id)) return false;
        if (is_display_none(get_property(s, n, attr::display))) return false;
    }
    return false;
}

bool is_instance_target_above(const geometry_context* c, xml_node* target)
{
    for (; c; c = c->parent)
        if (c->instancing && c->instance_target == target) return true;
    return false;
}

} // namespace

// What a child adds to its parent's boxes: its fill box mapped into the
// parent's user space, and its device box. False when it has none.
bool child_contribution(const storage_xml& s, node_handle c, rect& fill, rect& device)
{
    const svg_element_id cid = svg_element_of(c);
    if (!cid || !get_box(s, c, false, fill) || !get_box(s, c, true, device)) return false;
    if (contains(k_viewport_elements, cid)) {
        viewport_record v;
        if (get_viewport_record(s, c, v)) fill = map_rect(fill, v.matrix);
    } else {
        affine_matrix t;
        if (get_transform(s, c, t)) fill = map_rect(fill, t);
    }
    return true;
}

namespace {

// Brings records 262 / 263 of the ancestors up to date after one element
// changed, nearest first. Measuring an ancestor walks all its children, so
// a script changing n children of one group would cost n^2; with what the
// changed element added before, most levels need no walk: while the old
// boxes lay strictly inside the ancestor's (other children made its edges)
// or were none, the ancestor's boxes are the old ones united with the new.
void update_ancestors(storage_xml& s, node_handle element, previous_boxes before)
{
    auto inside = [](const rect& r, const rect& box) {
        return r.x1 > box.x1 && r.y1 > box.y1 && r.x2 < box.x2 && r.y2 < box.y2;
    };
    auto same = [](const rect& p, const rect& q) { return p.x1 == q.x1 && p.y1 == q.y1 && p.x2 == q.x2 && p.y2 == q.y2; };
    int depth = 0;
    node_handle child = element;
    for (node_handle a = element.parent(); svg_element_of(a) && depth < k_max_nesting_depth;
         child = a, a = a.parent(), ++depth) {
        rect now_f, now_d;
        const bool has_now = child_contribution(s, child, now_f, now_d);
        rect af, ad;
        const bool has_a = get_box(s, a, false, af) && get_box(s, a, true, ad);
        previous_boxes next;
        next.known = true;
        next.any = child_contribution(s, a, next.fill, next.device);
        if (before.known && has_a && (!before.any || (inside(before.fill, af) && inside(before.device, ad)))) {
            if (!has_now) return;
            rect uf = af, ud = ad;
            unite(uf, now_f, k_marker);
            unite(ud, now_d, k_marker);
            if (same(uf, af) && same(ud, ad)) return;
            put_box(s, a, geom_fill_box, uf);
            put_box(s, a, geom_device_box, ud);
        } else {
            rect fill = rect::empty(k_marker), device = rect::empty(k_marker);
            bool any = false;
            for (node_handle c = a.first_child(); c.node; c = c.next_sibling()) {
                rect cf, cd;
                if (!child_contribution(s, c, cf, cd)) continue;
                unite(fill, cf, k_marker);
                unite(device, cd, k_marker);
                any = true;
            }
            if (any) {
                put_box(s, a, geom_fill_box, fill);
                put_box(s, a, geom_device_box, device);
            } else {
                s.remove_record(a, layer_geometry, geom_fill_box);
                s.remove_record(a, layer_geometry, geom_device_box);
            }
        }
        before = next;
    }
}

// Extra results of a top call for the renderer's on-the-fly boxes.
struct computed {
    const length_context* lengths = nullptr; // lengths to use instead of the top-call ones
    rect own_fill = rect::empty(k_marker);   // F: the element's own user space
};

// Step of a shape: its fill box in its own user space; false for none.
bool shape_box(const storage_xml& s, node_handle el, svg_element_id id, const length_context& l, rect& f)
{
    switch (id) {
    case elem::circle: {
        const double cx = length_attr(s, el, attr::cx, 0, unit_px, axis_horizontal, l);
        const double cy = length_attr(s, el, attr::cy, 0, unit_px, axis_vertical, l);
        const double r = length_attr(s, el, attr::r, 0, unit_px, axis_diagonal, l);
        f = {cx - r, cy - r, cx + r, cy + r};
        return true;
    }
    case elem::ellipse: {
        const double cx = length_attr(s, el, attr::cx, 0, unit_px, axis_horizontal, l);
        const double cy = length_attr(s, el, attr::cy, 0, unit_px, axis_vertical, l);
        const double rx = length_attr(s, el, attr::rx, 0, unit_px, axis_horizontal, l);
        const double ry = length_attr(s, el, attr::ry, 0, unit_px, axis_vertical, l);
        f = {cx - rx, cy - ry, cx + rx, cy + ry};
        return true;
    }
    case elem::rect:
    case elem::image: {
        const double x = length_attr(s, el, attr::x, 0, unit_px, axis_horizontal, l);
        const double y = length_attr(s, el, attr::y, 0, unit_px, axis_vertical, l);
        const double w = length_attr(s, el, attr::width, 0, unit_px, axis_horizontal, l);
        const double h = length_attr(s, el, attr::height, 0, unit_px, axis_vertical, l);
        f = {x, y, x + w, y + h};
        return true;
    }
    case elem::line: {
        f = {length_attr(s, el, attr::x1, 0, unit_px, axis_horizontal, l),
             length_attr(s, el, attr::y1, 0, unit_px, axis_vertical, l),
             length_attr(s, el, attr::x2, 0, unit_px, axis_horizontal, l),
             length_attr(s, el, attr::y2, 0, unit_px, axis_vertical, l)};
        normalize(f);
        return true;
    }
    case elem::path:
    case elem::polygon:
    case elem::polyline: {
        const property_value v = get_property(s, el, id == elem::path ? attr::d : attr::points);
        if (!v || v.size < k_bbox_size) return false;
        f = get_bbox(v.data);
        normalize(f);
        return true;
    }
    default: return false;
    }
}

// Half the stroke width when a stroke is painted, else 0.
// The box of a text element (all its glyphs) or of a part of a text (its
// own glyphs); false when there are none.
bool text_part_box(const svg_text_layout* layout, xml_node* element, rect& out)
{
    if (!layout) return false;
    if (element == layout->element()) {
        if (!layout->has_box()) return false;
        out = layout->box();
        return true;
    }
    const text_span* span = layout->get_part(element);
    if (!span || !span->has_box) return false;
    out = span->box;
    return true;
}

double stroke_margin(const geometry_context& child)
{
    if (!child.stroke || child.stroke.size < 1 || child.stroke.data[0] == paint_none) return 0;
    length_value w;
    const bool has = child.stroke_width && child.stroke_width.size >= k_length_size;
    if (has) w = get_length(child.stroke_width.data);
    const double width = resolve_length(has ? &w : nullptr, 1, unit_px, axis_diagonal, child.lengths);
    return width > 0 ? width / 2 : 0;
}

// x, y, width, height and the viewport matrix of an svg (or instanced
// symbol). False when the viewport is empty: nothing inside is drawn.
bool viewport_of(const geometry_context& context, geometry_context& child, node_handle el, bool outermost,
                 affine_matrix& t)
{
    const storage_xml& s = *context.storage;
    double x = 0, y = 0;
    if (outermost) {
        const double sw = context.view ? context.view->m_width : 0;
        const double sh = context.view ? context.view->m_height : 0;
        set_percent_bases(child.lengths, sw, sh);
    } else {
        x = length_attr(s, el, attr::x, 0, unit_px, axis_horizontal, child.lengths);
        y = length_attr(s, el, attr::y, 0, unit_px, axis_vertical, child.lengths);
    }
    double w = length_attr(s, el, attr::width, 100, unit_percent, axis_horizontal, child.lengths);
    double h = length_attr(s, el, attr::height, 100, unit_percent, axis_vertical, child.lengths);
    if (context.instancing && context.instance_target == el.node) {
        if (context.instance_width >= 0) w = context.instance_width;
        if (context.instance_height >= 0) h = context.instance_height;
    }
    if (!(w > 0) || !(h > 0)) return false;

    view_box vb;
    const property_value vbv = get_property(s, el, attr::view_box);
    const bool has_vb = vbv && vbv.size >= 32;
    if (has_vb) vb = {get_double(vbv.data), get_double(vbv.data + 8), get_double(vbv.data + 16),
                      get_double(vbv.data + 24)};
    aspect_ratio ar;
    const property_value arv = get_property(s, el, attr::preserve_aspect_ratio);
    const bool has_ar = arv && arv.size >= 2;
    if (has_ar) ar = {arv.data[0], arv.data[1]};
    t = viewport_transform(has_vb ? &vb : nullptr, has_ar ? &ar : nullptr, x, y, w, h, 0.5, 0.5, mode_meet);
    double scale = scale_of(t);
    if (scale == 0) scale = 1;
    set_percent_bases(child.lengths, w / scale, h / scale);
    return true;
}

// The working state of one element. Frames live on the heap, one per
// nesting level, reused by siblings: the recursion itself keeps only a few
// words per level on the stack, so the nesting bound stays far from the
// stack size of a host thread.
struct frame {
    geometry_context child;
    rect f, d;                  // F and D
    affine_matrix m;            // M
    affine_matrix transform;    // the element's own transform
    affine_matrix viewport;     // content to user space of svg / symbol
    node_handle use_target;
    double use_x = 0, use_y = 0;
    geometry_kind kind = geometry_kind::none;
    bool has_transform = false;
    bool visit_children = false;
};

class frame_pool {
public:
    // Use instances measured by one top call: use chains that double at
    // every level would otherwise be measured 2^depth times.
    std::size_t instances = 0;

    frame& at(int depth)
    {
        while (static_cast<int>(m_frames.size()) <= depth) m_frames.push_back(std::make_unique<frame>());
        return *m_frames[static_cast<std::size_t>(depth)];
    }

private:
    std::vector<std::unique_ptr<frame>> m_frames;
};

// Everything before the children: false when the element has no geometry.
MORVANE_NOINLINE bool begin_element(geometry_context& context, node_handle element, bool store, computed* own, frame& fr)
{
    storage_xml& s = *context.storage;
    const bool top = element.node == context.root;
    const svg_element_id id = svg_element_of(element);
    const node_handle parent = element.parent();
    if (!id || !parent.node || context.depth >= k_max_nesting_depth) return false;
    // Past the document's budget nothing more is measured (instancing can
    // make the element count grow far beyond the file's size).
    if (!work_spend()) return false;
    const bool outermost = id == elem::svg && parent->data.kind == xt_document;
    // Stored boxes only for what is drawn in place; the renderer may still
    // measure content of defs, symbols and the like without storing.
    if (top && !outermost && store && !placed_in_document(s, element)) return false;

    geometry_context& child = fr.child;
    child = context;
    child.parent = &context;
    child.depth = context.depth + 1;
    take_carried(s, element, child, top && !outermost);
    if (is_display_none(child.display)) return false;

    fr.f = rect::empty(k_marker);
    fr.d = rect::empty(k_marker);
    fr.use_target = node_handle();
    fr.use_x = fr.use_y = 0;
    fr.visit_children = false;
    fr.viewport = affine_matrix{};
    if (top && !outermost) {
        if (own && own->lengths) child.lengths = *own->lengths;
        else top_call_lengths(s, element, child.lengths);
        fr.m = child.matrix = get_content_matrix(s, parent);
    } else {
        fr.m = context.matrix;
        const property_value fs = get_property(s, element, attr::font_size);
        if (fs) resolve_font_size(fs.data, fs.size, child.lengths);
    }

    fr.kind = kind_of(id);
    if (fr.kind == geometry_kind::none) return false;
    // An a outside text is a group; text and its parts need a text layout.
    const bool in_text = is_text_kind(svg_element_of(parent));
    const bool text_part = fr.kind == geometry_kind::text || (id == elem::a && in_text);

    fr.has_transform = get_transform(s, element, fr.transform);
    if (outermost) fr.m = child.matrix = context.view ? context.view->m_matrix : affine_matrix{};
    if (fr.has_transform) {
        fr.m = multiply(fr.transform, fr.m);
        child.matrix = multiply(fr.transform, child.matrix);
    }

    switch (fr.kind) {
    case geometry_kind::shape:
    case geometry_kind::path:
        if (!shape_box(s, element, id, child.lengths, fr.f)) return false;
        fr.d = map_rect(fr.f, fr.m, stroke_margin(child));
        return true;
    case geometry_kind::group:
        if (text_part) break;
        fr.visit_children = true;
        return true;
    case geometry_kind::viewport:
        if (id == elem::symbol && !(context.instancing && context.instance_target == element.node)) return false;
        if (!viewport_of(context, child, element, outermost, fr.viewport)) return false;
        child.matrix = multiply(fr.viewport, child.matrix);
        put_viewport(s, element, child.lengths, fr.viewport);
        fr.visit_children = true;
        return true;
    case geometry_kind::use: {
        fr.use_x = length_attr(s, element, attr::x, 0, unit_px, axis_horizontal, child.lengths);
        fr.use_y = length_attr(s, element, attr::y, 0, unit_px, axis_vertical, child.lengths);
        length_value lv;
        const double w = get_length_attr(s, element, attr::width, lv)
                             ? resolve_length(&lv, 0, unit_px, axis_horizontal, child.lengths)
                             : -1;
        const double h = get_length_attr(s, element, attr::height, lv)
                             ? resolve_length(&lv, 0, unit_px, axis_vertical, child.lengths)
                             : -1;
        const node_handle target = resolve_href(s, context.document, element);
        if (!target.node || !contains(k_use_targets, svg_element_of(target))) return false;
        if (is_instance_target_above(&context, target.node)) return false; // reference cycle
        fr.use_target = target;
        child.instancing = true;
        child.instance_target = target.node;
        child.instance_x = fr.use_x;
        child.instance_y = fr.use_y;
        child.instance_width = w;
        child.instance_height = h;
        const affine_matrix shift = affine_matrix::translation(fr.use_x, fr.use_y);
        fr.m = multiply(shift, fr.m);
        child.matrix = multiply(shift, child.matrix);
        return true;
    }
    default: break;
    }
    if (text_part && context.layouter) {
        context.layouter->m_lengths = child.lengths;
        if (text_part_box(context.layouter->get_layout(element, id), element.node, fr.f)) {
            fr.d = map_rect(fr.f, fr.m, stroke_margin(child));
            return true;
        }
    }
    return false;
}

// Unites a child's result into the frame.
MORVANE_NOINLINE void take_child(frame& fr, node_handle c, rect cf, const rect& cd)
{
    const geometry_kind ck = kind_of(svg_element_of(c));
    const bool leaf = ck == geometry_kind::shape || ck == geometry_kind::path || ck == geometry_kind::text;
    if (fr.child.skip_points && leaf && !cf.is_empty(k_marker) && is_single_point(cf)) return;
    if (!cf.is_empty(k_marker)) {
        if (fr.use_target.node) cf = {cf.x1 + fr.use_x, cf.y1 + fr.use_y, cf.x2 + fr.use_x, cf.y2 + fr.use_y};
        unite(fr.f, cf, k_marker);
    }
    if (!cd.is_empty(k_marker)) unite(fr.d, cd, k_marker);
}

// Everything after the children: outputs and records.
MORVANE_NOINLINE bool end_element(storage_xml& s, node_handle element, rect& fill_out, rect& device_out, bool store, computed* own,
                 const frame& fr)
{
    const bool has_f = !fr.f.is_empty(k_marker), has_d = !fr.d.is_empty(k_marker);
    if (has_f) {
        affine_matrix to_parent = fr.kind == geometry_kind::viewport ? fr.viewport : affine_matrix{};
        if (fr.has_transform) to_parent = multiply(to_parent, fr.transform);
        unite(fill_out, map_rect(fr.f, to_parent), k_marker);
    }
    if (has_d) unite(device_out, fr.d, k_marker);
    if (store) {
        // Records the computation did not set are dropped, so no stale box survives.
        if (has_f) put_box(s, element, geom_fill_box, fr.f);
        else s.remove_record(element, layer_geometry, geom_fill_box);
        if (has_d) put_box(s, element, geom_device_box, fr.d);
        else s.remove_record(element, layer_geometry, geom_device_box);
        const affine_matrix& m = fr.m;
        if (!is_identity(m, k_epsilon)) {
            const double v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
            put_record(s, element, geom_matrix, v, 6);
        } else {
            s.remove_record(element, layer_geometry, geom_matrix);
        }
    }
    if (own) own->own_fill = fr.f;
    return has_f || has_d;
}

// Use instances one top call measures; the renderer draws at most as many.
constexpr std::size_t k_max_measured_instances = 100000;

// The recursion: one call per nesting level, its state in the pool.
bool compute(geometry_context& context, node_handle element, rect& fill_out, rect& device_out, bool store,
             computed* own, frame_pool& pool)
{
    if (context.depth >= k_max_nesting_depth) return false;
    frame& fr = pool.at(context.depth);
    if (!begin_element(context, element, store, own, fr)) return false;
    if (fr.visit_children || fr.use_target.node) {
        const bool child_store = store && !fr.use_target.node;
        rect cf, cd;
        if (fr.use_target.node) {
            cf = cd = rect::empty(k_marker);
            if (pool.instances >= k_max_measured_instances) return end_element(*context.storage, element, fill_out, device_out, store, own, fr);
            ++pool.instances;
            if (compute(fr.child, fr.use_target, cf, cd, false, nullptr, pool)) take_child(fr, fr.use_target, cf, cd);
        } else {
            for (node_handle c = element.first_child(); c.node; c = c.next_sibling()) {
                if (!svg_element_of(c)) continue;
                cf = cd = rect::empty(k_marker);
                if (compute(fr.child, c, cf, cd, child_store, nullptr, pool)) take_child(fr, c, cf, cd);
            }
        }
    }
    return end_element(*context.storage, element, fill_out, device_out, store, own, fr);
}

bool compute(geometry_context& context, node_handle element, rect& fill_out, rect& device_out, bool store,
             computed* own)
{
    frame_pool pool;
    return compute(context, element, fill_out, device_out, store, own, pool);
}

} // namespace

svg_element_id svg_element_of(node_handle node)
{
    if (!node.node || node->data.kind != xt_element_known || node->data.namespace_index() != ns_svg) return 0;
    return node->data.name_id();
}

geometry_context make_geometry_context(storage_xml& storage, resource_context* resolver, svg_layouter* layouter,
                                       view_context* view, node_handle element)
{
    geometry_context c;
    c.storage = &storage;
    c.resolver = resolver;
    c.layouter = layouter;
    c.view = view;
    c.root = element.node;
    return c;
}

bool compute_geometry(geometry_context& context, node_handle element, rect& fill_out, rect& device_out, bool store)
{
    if (!context.storage) return false;
    const bool top = element.node == context.root;
    if (!top) return compute(context, element, fill_out, device_out, store, nullptr);

    rect f = rect::empty(k_marker), d = rect::empty(k_marker);
    const bool result = compute(context, element, f, d, store, nullptr);
    fill_out = f.is_empty(k_marker) ? rect{} : f;
    device_out = d.is_empty(k_marker) ? rect{} : d;
    // Ancestors follow also when the element lost its geometry.
    if (store && !(svg_element_of(element) == elem::svg && element.parent().node &&
                   element.parent()->data.kind == xt_document))
        update_ancestors(*context.storage, element, context.before);
    return result;
}

bool compute_fill_box(storage_xml& storage, resource_context* resolver, svg_layouter* layouter, view_context* view,
                      node_handle element, const length_context* lengths, rect& out)
{
    geometry_context c = make_geometry_context(storage, resolver, layouter, view, element);
    rect f = rect::empty(k_marker), d = rect::empty(k_marker);
    computed own;
    own.lengths = lengths;
    if (!compute(c, element, f, d, false, &own) || own.own_fill.is_empty(k_marker)) return false;
    out = own.own_fill;
    return true;
}

bool layout_element(storage_xml& storage, resource_context* resolver, svg_layouter* layouter, view_context* view,
                    node_handle element, rect* device_out, const previous_boxes& before)
{
    const stage_scope timing(stage::layout);
    geometry_context c = make_geometry_context(storage, resolver, layouter, view, element);
    c.before = before;
    rect f, d;
    const bool result = compute_geometry(c, element, f, d, true);
    if (device_out) *device_out = d;
    return result;
}

void update_ancestor_boxes(storage_xml& storage, node_handle element, const previous_boxes& before)
{
    update_ancestors(storage, element, before);
}

void remove_geometry(storage_xml& storage, node_handle element, std::uint8_t bits, bool subtree)
{
    if (!element.node) return;
    auto strip = [&](node_handle n) {
        for (svg_attribute_id id = geom_fill_box; id <= geom_viewport; ++id)
            if (bits & (1u << (id - geom_fill_box))) storage.remove_record(n, layer_geometry, id);
    };
    if (!subtree) {
        strip(element);
        return;
    }
    // Iterative pre-order walk of the subtree: nesting depth costs no stack.
    node_handle n = element;
    while (n.node) {
        if (svg_element_of(n)) strip(n);
        if (n.node->first_child && xml_is_element(n->data.kind)) {
            n = n.first_child();
            continue;
        }
        while (n.node && n.node != element.node && !n.node->next_sibling) n = n.parent();
        if (!n.node || n.node == element.node) break;
        n = n.next_sibling();
    }
}

node_handle resolve_href(const storage_xml& storage, xml_node* document, node_handle element)
{
    std::u16string fragment;
    const property_value v = get_property(storage, element, attr::xlink_href);
    // A plain href (SVG 2) wins over xlink:href, as in rendering.
    const node_handle plain = const_cast<storage_xml&>(storage).find_attribute(element, u"href", false);
    std::u16string plain_text;
    if (plain.is_valid() && storage.get_attribute_value(plain, plain_text)) {
        if (plain_text.size() < 2 || plain_text[0] != u'#') return {};
        fragment = plain_text.substr(1);
    } else if (v && v.size >= 1 && v.data[0] == iri_fragment && v.size >= 9) {
        const std::uint32_t slot = get_u32(v.data + 1);
        const std::uint32_t count = get_u32(v.data + 5);
        // Only the element's own document is at hand; other slots are images
        // or resources that box computation does not enter.
        if (slot != 0 || v.size < 9 + 2ull * count) return {};
        fragment.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) fragment[i] = static_cast<char16_t>(get_u16(v.data + 9 + 2 * i));
    } else if (v) {
        return {};
    } else {
        // No parsed record (the document model did not see the attribute):
        // a plain "#id" in the raw text still names a local element.
        const node_handle a = storage.find_known_attribute(element, k_ns_xlink, k_xlink_href_name_id);
        std::u16string text;
        if (!a.node || !storage.get_attribute_value(a, text) || text.size() < 2 || text[0] != u'#') return {};
        fragment = text.substr(1);
    }
    node_handle doc = document ? node_handle(document) : storage.top_level_of(element);
    const node_handle id_attr = storage.get_element_by_id(doc, fragment);
    if (!id_attr.is_valid() || !id_attr.node->parent) return {};
    return id_attr.parent();
}

} // namespace morvane::svg
