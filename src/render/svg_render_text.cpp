// Text: the renderer's text elements. A text element makes its layout the
// active one; it and each of its parts then paint their own glyphs and
// decorations with their own fill and stroke.
#include "render/svg_render_text.h"

#include <algorithm>
#include <cmath>

#include "core/check.h"
#include "core/types_data.h"
#include "fonts/font_manager.h"
#include "layout/svg_layout_text.h"
#include "render/svg_render.h"

namespace morvane::svg {
namespace {

constexpr std::uint8_t k_fill_rule_evenodd = 1;

// Argument counts of the outline commands (32-bit values; arcs carry two
// flag bytes after their first three values).
int outline_arguments(std::uint8_t command)
{
    switch (command) {
    case 1: case 3: case 15: return 2;
    case 9: return 6;
    case 11: case 13: return 4;
    case 17: return 5;
    case 19: return 0;
    default: return -1;
    }
}

// A decoration run's line as a rectangle `top` below the baseline (y down)
// and `thickness` high, turned with its glyph.
void add_decoration(rcontext_agg& c, const decoration_run& r, double top, double thickness)
{
    if (r.angle == 0) {
        c.add_rect(r.x1, r.baseline + top, r.x2 - r.x1, thickness, 0, 0);
        return;
    }
    const double cs = std::cos(r.angle), sn = std::sin(r.angle), length = r.x2 - r.x1;
    if (!(length > 0 && thickness > 0)) return;
    const double corners[4][2] = {{0, top}, {length, top}, {length, top + thickness}, {0, top + thickness}};
    for (int k = 0; k < 4; ++k) {
        const double x = r.x1 + corners[k][0] * cs - corners[k][1] * sn;
        const double y = r.baseline + corners[k][0] * sn + corners[k][1] * cs;
        if (k == 0) c.move_to(x, y, false);
        else c.line_to(x, y, false);
    }
    c.close_path();
}

} // namespace

text_outline_reader::text_outline_reader(const svg_text_layout& layout, const text_span* span, std::size_t first,
                                         std::size_t count)
    : m_layout(layout), m_indices(span ? &span->own : nullptr), m_next(first),
      m_stop(count > static_cast<std::size_t>(-1) - first ? static_cast<std::size_t>(-1) : first + count)
{
}

bool text_outline_reader::next_glyph()
{
    const std::vector<text_char>& chars = m_layout.characters();
    for (;;) {
        const std::size_t count = std::min(m_stop, m_indices ? m_indices->size() : chars.size());
        if (m_next >= count) return false;
        const std::size_t index = m_indices ? (*m_indices)[m_next] : m_next;
        ++m_next;
        if (index >= chars.size()) continue;
        const text_char& c = chars[index];
        if (!c.drawn || !c.visible || !c.glyph || c.glyph->m_outline.empty()) continue;
        m_char = &c;
        m_pos = c.glyph->m_outline.data();
        m_end = m_pos + c.glyph->m_outline.size();
        return true;
    }
}

bool text_outline_reader::next(morvane::path_segment& out)
{
    for (;;) {
        if (!m_pos || m_pos >= m_end) {
            if (!next_glyph()) return false;
            continue;
        }
        const std::uint8_t command = *m_pos;
        const int n = outline_arguments(command);
        const std::size_t bytes = n < 0 ? 0 : 4 * std::size_t(n) + (command == 17 ? 2 : 0);
        if (n < 0 || std::size_t(m_end - m_pos) < 1 + bytes) {
            m_pos = m_end; // a damaged outline ends its glyph
            continue;
        }
        const std::uint8_t* p = m_pos + 1;
        m_pos += 1 + bytes;
        const affine_matrix& m = static_cast<const text_char*>(m_char)->matrix;
        out = morvane::path_segment{};
        out.code = command;
        if (command == 17) {
            // Arcs (SVG fonts only) are drawn as their chord.
            double x = get_i32(p + 14), y = get_i32(p + 18);
            map_point(m, x, y);
            out.code = 3;
            out.args[0] = x;
            out.args[1] = y;
            return true;
        }
        for (int k = 0; k + 1 < n; k += 2) {
            double x = get_i32(p + 4 * k), y = get_i32(p + 4 * k + 4);
            map_point(m, x, y);
            out.args[k] = x;
            out.args[k + 1] = y;
        }
        return true;
    }
}

bool svg_renderer::render_text(render_request& request, xml_node* element, svg_element_id id)
{
    render_pass& p = *m_pass;
    if (id == elem::text || id == elem::text_area) {
        // A text inside a text is not drawn (the layout skipped it too).
        if (p.text_layout || !m_layouter) return false;
        m_layouter->m_lengths = p.current.lengths;
        svg_text_layout* layout = m_layouter->get_layout(node_handle(element), id);
        if (!layout) return false;
        p.text_layout = layout;
        p.text_element = element;
    } else if (!p.text_layout) {
        return id == elem::a;
    }
    paint_text_part(request, *static_cast<svg_text_layout*>(p.text_layout), element);
    return true;
}

void svg_renderer::paint_text_part(render_request& request, const svg_text_layout& layout, xml_node* element)
{
    rcontext_agg* c = request.context;
    const text_span* span = layout.get_part(element);
    if (!c || !span || !layout.has_box()) return;
    // Bounding-box paints take the cells of the whole text, as in browsers.
    const rect box = layout.cell_box();
    text_decorations decorations;
    const bool decorated = !span->runs.empty() && layout.get_decorations(element, decorations);
    auto paint_lines = [&](int which) {
        c->new_path();
        for (const decoration_run& r : *decorations.runs) {
            // The font's underline position is the middle of the stroke less
            // half its thickness; browsers centre the line on the raw value.
            const double centre = decorations.position[which] + (which == 0 ? decorations.thickness[0] / 2 : 0);
            add_decoration(*c, r, -centre - decorations.thickness[which] / 2, decorations.thickness[which]);
        }
        paint_shape(request, box, true);
    };
    if (decorated && (span->decorations & decoration_underline)) paint_lines(0);
    if (decorated && (span->decorations & decoration_overline)) paint_lines(1);
    if (span->has_box) {
        render_state& s = m_pass->current;
        if (s.fill_rule && s.fill_rule.data[0] == k_fill_rule_evenodd && span->own.size() > 1) {
            // Even-odd holds inside each glyph: glyphs that overlap (joined
            // letters, marks) are filled one by one, as browsers do, then
            // stroked together.
            const value_ref stroke = s.stroke;
            s.stroke = {};
            for (std::size_t k = 0; k < span->own.size(); ++k) {
                c->new_path();
                text_outline_reader glyph(layout, span, k, 1);
                c->add_path_data(glyph);
                paint_shape(request, box, true);
            }
            s.stroke = stroke;
            c->new_path();
            text_outline_reader reader(layout, span);
            c->add_path_data(reader);
            paint_shape(request, box, false);
        } else {
            c->new_path();
            text_outline_reader reader(layout, span);
            c->add_path_data(reader);
            paint_shape(request, box, true);
        }
    }
    // A line through lies over the glyphs of the element's parts as well:
    // with parts, it waits for the end of the element.
    bool has_parts = false;
    for (xml_node* c = element->first_child; c && !has_parts; c = c->next_sibling)
        has_parts = layout.get_part(c) != nullptr;
    if (decorated && (span->decorations & decoration_line_through) && !has_parts) paint_lines(2);
}

void svg_renderer::end_text_part(render_request& request, xml_node* element)
{
    render_pass& p = *m_pass;
    const auto* layout = static_cast<const svg_text_layout*>(p.text_layout);
    const text_span* span = layout ? layout->get_part(element) : nullptr;
    if (!span || !(span->decorations & decoration_line_through) || span->runs.empty() || p.stack.empty()) return;
    text_decorations decorations;
    if (!layout->get_decorations(element, decorations) || !request.context) return;
    const render_state inner = p.current;
    p.current = p.stack.back();
    apply_context(request);
    rcontext_agg* c = request.context;
    c->new_path();
    for (const decoration_run& r : *decorations.runs)
        add_decoration(*c, r, -decorations.position[2] - decorations.thickness[2] / 2, decorations.thickness[2]);
    paint_shape(request, layout->cell_box(), true);
    p.current = inner;
}

} // namespace morvane::svg
