// Text layout: one per text element. Turns the text with its tspan, tref,
// textPath and a descendants into positioned glyphs (one record per
// character), one span record per element with its style and font, and the
// decoration runs. The renderer draws each element's own glyphs; box
// computation asks for the boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/geometry.h"
#include "layout/svg_layout.h"
#include "xml/storage_xml.h"

namespace morvane {
class base_font;
class base_font_face;
struct glyph_record;
} // namespace morvane

namespace morvane::svg {

class svg_layouter;

// Most characters one text element lays out; the rest of a longer text (a
// hostile document may hold millions) is dropped.
constexpr std::size_t k_max_text_characters = 200000;
// Deepest tspan / a nesting collected inside one text element.
constexpr int k_max_text_nesting = 64;

// A layout's life: `layout` collects, `finish` positions once.
class svg_layout {
public:
    virtual ~svg_layout() = default;
    virtual void layout() {}
    virtual void finish() {}
    bool pending() const { return m_pending; }

protected:
    bool m_pending = false;
};

enum text_span_kind : std::uint8_t { span_link = 1, span_positioned = 2, span_path = 3 };
enum text_anchor_kind : std::uint8_t { anchor_start = 1, anchor_middle = 2, anchor_end = 3 };
enum length_adjust_kind : std::uint8_t { adjust_none = 1, adjust_spacing = 2, adjust_glyphs = 3 };
enum baseline_shift_kind : std::uint8_t {
    shift_baseline = 1, shift_sub = 2, shift_super = 3, shift_percentage = 4, shift_length = 5
};
enum decoration_bits : std::uint8_t {
    decoration_none = 1, decoration_underline = 2, decoration_overline = 4, decoration_line_through = 8
};
enum glyph_orientation : std::uint8_t {
    orientation_auto = 1, orientation_0 = 2, orientation_90 = 3, orientation_180 = 4, orientation_270 = 5
};

// A stretch of decorated glyphs on one baseline. A turned glyph has a run
// of its own, turned by `angle` (radians) about (x1, baseline).
struct decoration_run {
    double x1, x2, baseline;
    double angle = 0;
};

// One per a, text, tspan, tref and textPath element of the text.
struct text_span {
    std::uint8_t kind = span_positioned;
    xml_node* element = nullptr;
    text_span* parent = nullptr;
    std::size_t first = 0;        // first character of the element (own or a descendant's)
    std::size_t end = 0;          // one past its last character
    std::vector<std::uint32_t> own; // indices of the characters this element's own text gave
    double advance = 0;
    double text_length = -1;
    std::uint8_t length_adjust = adjust_none;
    double length_scale = 1;
    bool visible = true;
    bool preserve_space = false;
    std::uint8_t shift_kind = shift_baseline;
    double shift_value = 0;
    double baseline_offset = 0; // dominant- / alignment-baseline offset (user units, up)
    std::uint8_t alignment = 1;  // the kind of baseline that offset aligns (alignment-baseline codes)
    std::uint8_t anchor = anchor_start;
    std::uint8_t kerning_kind = 1; // 1 auto, 2 length
    double kerning = 0;
    double letter_spacing = 0;
    double word_spacing = 0;
    std::uint8_t decorations = 0;
    base_font* font = nullptr;
    // The face the font came from, kept when no font can be made (a size of
    // 0): the parts inside still take their family from it.
    base_font_face* face = nullptr;
    double font_size = 12;
    int stretch = 1000;
    std::uint8_t orientation = orientation_0;
    rect box = rect::empty(0); // box of the own glyphs
    bool has_box = false;
    std::vector<decoration_run> runs;
    double baseline = 0;
    // Positioned spans.
    std::vector<double> x, y, dx, dy, rotate;
    // Path spans.
    double start_offset = 0; // user units, or a fraction of the path length
    bool start_is_fraction = false;
    affine_matrix path_matrix; // the referenced path's own transform
    bool method_stretch = false;
    const std::uint8_t* path_data = nullptr; // path record of the referenced path (box first)
    std::uint32_t path_size = 0;
};

struct text_char {
    std::uint32_t code = 0; // a Unicode scalar value (surrogate pairs joined)
    const glyph_record* glyph = nullptr;
    text_span* span = nullptr;
    double x = 0, y = 0;
    double pen = 0, end = 0; // pen position along the inline axis before and after the character
    double kerning = 0;      // kerning before the character, from the previous one
    double rotation = 0;    // radians
    double glyph_scale = 1; // along the inline direction
    std::uint32_t shaped = 0; // the shaped run it belongs to (from 1), 0 when none
    bool mirrored = false;    // in a right-to-left run, placed from its right end
    bool joined = false;      // part of the cluster of the character before it (draws nothing)
    bool chunk_start = false;
    bool inline_start = false; // the chunk starts at an absolute position along the line
    bool drawn = true;   // false off the ends of a text path
    bool visible = true; // its span and their ancestors are visible
    affine_matrix matrix; // 1/64 font units (y down) to user units
};

// The decorations of one element, for the renderer: (position, thickness)
// of underline, overline and line-through, the runs and the baseline.
struct text_decorations {
    double position[3] = {};
    double thickness[3] = {};
    const std::vector<decoration_run>* runs = nullptr;
};

class svg_text_layout : public svg_layout {
public:
    // `budget` limits the characters collected (the layouter shares one
    // budget among its layouts).
    svg_text_layout(svg_layouter& layouter, xml_node* element, std::uint8_t kind, std::size_t budget);
    ~svg_text_layout() override;
    svg_text_layout(const svg_text_layout&) = delete;
    svg_text_layout& operator=(const svg_text_layout&) = delete;

    void layout() override;
    void finish() override;

    xml_node* element() const { return m_element; }
    std::uint8_t kind() const { return m_kind; }
    const rect& box() const { return m_box; }
    bool has_box() const { return m_has_box; }
    // The box of the characters' cells (advance by ascent and descent), as
    // browsers measure text for bounding-box units of its paints.
    const rect& cell_box() const { return m_has_cell_box ? m_cell_box : m_box; }
    bool vertical() const { return m_vertical; }
    const std::vector<text_char>& characters() const { return m_chars; }

    // The span of an element of the text; none when it has no span.
    const text_span* get_part(xml_node* element) const;
    // The i-th span in document order; none past the end.
    const text_span* get_part_by_index(std::size_t i) const;
    std::size_t part_count() const { return m_order.size(); }
    // Horizontal text only; false otherwise or without a span.
    bool get_decorations(xml_node* element, text_decorations& out) const;

    // Glyph index and whether (x, y) lies before the glyph's middle; -1 when
    // none. With `nearest`, the glyph whose box centre is nearest.
    long char_at_point(double x, double y, bool nearest, bool& before) const;
    // The cell of each character [first, end) as four corners: origin,
    // origin + advance, and those two at descent and ascent.
    void char_extents(std::size_t first, std::size_t end, std::vector<double>& corners) const;

private:
    struct collect_state;
    void collect(xml_node* element, text_span* parent, collect_state& state, int depth);
    text_span* make_span(xml_node* element, text_span* parent, collect_state& state);
    void append_text(const char16_t* text, std::size_t length, text_span* span);
    void append_char(std::uint32_t code, text_span* span);
    void shape_runs();
    void shape_run(std::size_t first, std::size_t end, bool rtl);
    void mirror_rtl_runs();
    void position();
    void apply_text_length();
    void apply_anchors();
    void place_on_paths();
    void build_decorations();
    void build_boxes();

    svg_layouter& m_layouter;
    xml_node* m_element;
    std::uint8_t m_kind;
    std::size_t m_budget;
    rect m_box = rect::empty(0);
    bool m_has_box = false;
    rect m_cell_box = rect::empty(0);
    bool m_has_cell_box = false;
    std::unordered_map<xml_node*, std::unique_ptr<text_span>> m_spans;
    std::vector<text_span*> m_order; // spans in document order
    std::vector<text_char> m_chars;
    // Glyphs made for the clusters of shaped runs (several glyphs, or one
    // moved by the shaper), and the blank glyph of the characters a cluster
    // takes in after its first.
    std::vector<std::unique_ptr<glyph_record>> m_cluster_glyphs;
    std::vector<std::pair<std::size_t, std::size_t>> m_rtl_runs;
    std::uint32_t m_shaped_runs = 0;
    bool m_vertical = false;
    bool m_has_path = false;
    bool m_truncated = false;
};

// A text area collects nothing: nothing of it is drawn.
class svg_textArea_layout : public svg_text_layout {
public:
    using svg_text_layout::svg_text_layout;
};

} // namespace morvane::svg
