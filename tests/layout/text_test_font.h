// A font of boxes for text layout tests: every metric is a round number of
// font units, so positions can be checked exactly. Em 2048; advance 1024
// (i: 512, W: 2048); black box 800 x 1400 from x 112 up from the baseline;
// ascent 1600, descent 448; kerning A V -200. U+E000 has no glyph.
#pragma once

#include <memory>

#include "fonts/font_manager.h"

namespace morvane::test {

class box_font : public base_font {
public:
    box_font(font_manager& manager, base_font_face* face, const font_request& request)
        : base_font(manager, face, request)
    {
        if (!(request.size > 0)) return;
        m_scale = request.size / 2048;
        m_ascent = 1600 * m_scale;
        m_descent = 448 * m_scale;
        m_superscript_offset = 700 * m_scale;
        m_subscript_offset = 300 * m_scale;
        m_underline_position = -200 * m_scale;
        m_underline_thickness = 100 * m_scale;
        m_overline_position = m_ascent;
        m_overline_thickness = 100 * m_scale;
        m_strikeout_position = 600 * m_scale;
        m_strikeout_thickness = 100 * m_scale;
        set_kerning({{'A', 'V', -200 * m_scale}});
        m_valid = true;
    }

    glyph_record* create_glyph(std::uint32_t code) override
    {
        if (code == 0xE000) return nullptr;
        auto g = new glyph_record;
        g->m_code = code;
        g->m_advance_x = code == 'i' ? 512 : code == 'W' ? 2048 : 1024;
        if (code == ' ') {
            g->m_black_box_x = 1024;
            g->m_black_box_y = 1600;
            g->m_origin_y = 1600;
            return g;
        }
        g->m_black_box_x = 800;
        g->m_black_box_y = 1400;
        g->m_origin_x = 112;
        g->m_origin_y = 1400;
        const std::int32_t x1 = 112 * 64, x2 = 912 * 64, y1 = -1400 * 64, y2 = 0;
        put_glyph_command(g->m_outline, glyph_move, {x1, y1});
        put_glyph_command(g->m_outline, glyph_line, {x2, y1});
        put_glyph_command(g->m_outline, glyph_line, {x2, y2});
        put_glyph_command(g->m_outline, glyph_line, {x1, y2});
        put_glyph_command(g->m_outline, glyph_close, {});
        return g;
    }
};

class box_face : public base_font_face {
public:
    using base_font_face::base_font_face;
    base_font* get_font(const font_request& request) override
    {
        if (base_font* f = base_font_face::get_font(request)) return f;
        return add_font(std::make_unique<box_font>(m_manager, this, request));
    }
};

class box_resolver : public base_font_resolver {
public:
    base_font_face* create_face(font_manager& manager, std::int32_t handle) override
    {
        return new box_face(manager, this, handle);
    }
};

// A font manager whose only family, "Box", is the default face.
struct box_fonts {
    font_manager manager;
    box_resolver resolver;

    box_fonts()
    {
        const std::int32_t h = manager.register_family(u"Box", true, true);
        manager.associate_resolver(h, &resolver);
        manager.set_default_face(manager.face_for_handle(h));
    }
};

} // namespace morvane::test
