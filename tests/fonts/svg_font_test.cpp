#include "fonts/svg_font.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "backend/render_agg.h"
#include "core/engine.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "fonts/font_system.h"

namespace morvane {
namespace {

// A font of 1000 units with a missing glyph, a ligature-like glyph listed
// before the single letter, a blank glyph and a relative path after a close.
constexpr char k_font[] = R"(<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>
 <defs>
  <font id='f' horiz-adv-x='500' vert-adv-y='1100'>
   <font-face font-family='Test Font' units-per-em='1000' ascent='800' descent='200'/>
   <missing-glyph horiz-adv-x='300' d='M0 0h300v700h-300z'/>
   <glyph unicode='A' horiz-adv-x='600' vert-adv-y='900' d='M0 0L300 700L600 0z'/>
   <glyph unicode='fi' d='M0 0h100v100z'/>
   <glyph unicode='f' d='M0 0h200v200z'/>
   <glyph unicode=' '/>
   <glyph unicode='r' d='M10 10l10 0z m5 5l1 1'/>
   <glyph unicode='g' d='M0 -200H400V500H0Z'/>
   <glyph unicode='&#x1F600;' d='M0 0h10v10z'/>
  </font>
 </defs>
 <text font-family='Test Font' font-size='20'>A</text>
</svg>)";

struct loaded {
    std::unique_ptr<rsurface_agg> surface;
    std::unique_ptr<engine_base> engine;

    explicit loaded(const std::string& text, int width = 50, int height = 50)
        : surface(rsurface_agg_new(width, height, true)), engine(std::make_unique<engine_base>(nullptr, 0))
    {
        engine->set_surface(surface.get());
        engine->add_implementor(new svg::svg_implementor);
        for (std::uint8_t& channel : engine->m_background) channel = 0;
        std::istringstream in(text);
        io_bin_istream stream(in);
        engine->load(stream, u"file:///test.svg", nullptr, false);
    }
    ~loaded() { engine.reset(); }

    void paint() { engine->paint(device_rect_list{}); }
    // Whether the pixel is painted (mostly opaque).
    bool inked(int x, int y) const { return surface->row(y)[4 * x + 3] > 128; }

    base_font* font(std::u16string_view family, double size = 20.0)
    {
        base_font_face* face = engine->fonts().face_for_name(family);
        if (!face) return nullptr;
        font_request r;
        r.size = size;
        return face->get_font(r);
    }
    // The first element called `name` in the document.
    node_handle element(std::u16string_view name)
    {
        std::vector<node_handle> found;
        storage_xml& s = engine->storage();
        s.get_elements_by_name(s.current_document(), name, found, true);
        return found.empty() ? s.end() : found.front();
    }
    void set(node_handle element, std::u16string_view name, std::u16string_view value)
    {
        storage_xml& s = engine->storage();
        s.set_attribute_value(s.find_attribute(element, name, true), value);
    }
};

std::vector<glyph_segment> segments(const glyph_record& g)
{
    std::vector<glyph_segment> out;
    std::size_t pos = 0;
    glyph_segment s;
    while (next_glyph_segment(g.m_outline, pos, s)) out.push_back(s);
    return out;
}

TEST(svg_font, face_and_metrics_in_user_units)
{
    loaded doc(k_font);
    base_font_face* face = doc.engine->fonts().face_for_name(u"Test Font");
    ASSERT_NE(dynamic_cast<svg::svg_font_face*>(face), nullptr);
    base_font* f = doc.font(u"Test Font", 20.0);
    ASSERT_TRUE(f && f->m_valid);
    auto* svg = static_cast<svg::svg_font*>(f);
    EXPECT_DOUBLE_EQ(f->m_scale, 0.02);
    EXPECT_DOUBLE_EQ(f->m_ascent, 16.0);
    EXPECT_DOUBLE_EQ(f->m_descent, 4.0);
    EXPECT_DOUBLE_EQ(f->m_underline_position, -4.0);
    EXPECT_DOUBLE_EQ(f->m_underline_thickness, 1.0);
    EXPECT_DOUBLE_EQ(f->m_strikeout_position, 8.0);
    EXPECT_DOUBLE_EQ(f->m_strikeout_thickness, 1.0);
    EXPECT_DOUBLE_EQ(f->m_overline_position, 16.0);
    EXPECT_DOUBLE_EQ(svg->m_horiz_adv_x, 10.0);
    EXPECT_DOUBLE_EQ(svg->m_vert_origin_x, 5.0);
    EXPECT_DOUBLE_EQ(svg->m_vert_origin_y, 16.0);
    EXPECT_DOUBLE_EQ(svg->m_vert_adv_y, 22.0);
    // Fractional sizes scale exactly.
    base_font* small = doc.font(u"Test Font", 0.5);
    ASSERT_TRUE(small && small->m_valid);
    EXPECT_DOUBLE_EQ(small->m_scale, 0.0005);
    EXPECT_NE(doc.font(u"Test Font", 12.9)->m_scale, doc.font(u"Test Font", 12.0)->m_scale);
    double kx = 0, ky = 0;
    EXPECT_FALSE(f->get_kerning(u'A', u'A', kx, ky));
}

TEST(svg_font, glyphs_from_path_data)
{
    loaded doc(k_font);
    base_font* f = doc.font(u"Test Font");
    ASSERT_TRUE(f && f->m_valid);

    const glyph_record* a = f->get_glyph(u'A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_code, u'A');
    EXPECT_EQ(a->m_advance_x, 600);
    EXPECT_EQ(a->m_advance_y, 900);
    EXPECT_EQ(a->m_black_box_x, 600u);
    EXPECT_EQ(a->m_black_box_y, 700u);
    EXPECT_EQ(a->m_origin_x, 0);
    EXPECT_EQ(a->m_origin_y, 700);
    const auto sa = segments(*a);
    ASSERT_EQ(sa.size(), 4u);
    EXPECT_EQ(sa[0].command, glyph_move);
    EXPECT_EQ(sa[1].command, glyph_line);
    EXPECT_EQ(sa[1].v[0], 300 * 64);
    EXPECT_EQ(sa[1].v[1], -700 * 64); // y points down in outlines
    EXPECT_EQ(sa[3].command, glyph_close);

    // A descender: the black box's top edge is its highest point.
    const glyph_record* g = f->get_glyph(u'g');
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->m_origin_y, 500);
    EXPECT_EQ(g->m_black_box_y, 700u);

    // The first glyph naming a character serves it, even within a longer unicode.
    const glyph_record* fi = f->get_glyph(u'f');
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(fi->m_black_box_x, 100u);
    EXPECT_EQ(fi->m_advance_x, 500); // the font's advance
    EXPECT_EQ(fi->m_advance_y, 1100);
    EXPECT_EQ(f->get_glyph(u'i')->m_black_box_x, 100u);

    const glyph_record* blank = f->get_glyph(u' ');
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(blank->m_outline.empty());
    EXPECT_EQ(blank->m_black_box_x, 500u);
    EXPECT_EQ(blank->m_black_box_y, 0u);

    // A relative moveto after a close starts from the closed sub-path's start.
    const auto sr = segments(*f->get_glyph(u'r'));
    ASSERT_EQ(sr.size(), 5u);
    EXPECT_EQ(sr[3].command, glyph_move);
    EXPECT_EQ(sr[3].v[0], 15 * 64);
    EXPECT_EQ(sr[3].v[1], -15 * 64);
    EXPECT_EQ(sr[4].v[0], 16 * 64);

    const glyph_record* emoji = f->get_glyph(0x1F600);
    ASSERT_NE(emoji, nullptr);
    EXPECT_EQ(emoji->m_black_box_x, 10u);
}

TEST(svg_font, missing_characters)
{
    loaded doc(k_font);
    base_font* f = doc.font(u"Test Font");
    ASSERT_TRUE(f && f->m_valid);
    // Installed fonts have a B: it is borrowed at this font's em (1000 of 2048).
    const glyph_record* b = f->get_glyph(u'B');
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_code, u'B');
    EXPECT_EQ(b->m_advance_x, static_cast<std::int32_t>(1366 * 1000.0 / 2048));
    EXPECT_FALSE(b->m_outline.empty());
    // Nothing has a private-use character of plane 16: the missing glyph, code 0.
    const glyph_record* missing = f->get_glyph(0x10FFFD);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->m_code, 0u);
    EXPECT_EQ(missing->m_advance_x, 300);
    EXPECT_EQ(missing->m_black_box_y, 700u);
}

TEST(svg_font, invalid_fonts_and_hostile_units)
{
    struct font_case {
        const char* font_attributes;
        const char* face_attributes;
        double size;
        bool valid;
        double scale;
    };
    const font_case cases[] = {
        {"horiz-adv-x='500'", "units-per-em='1000' ascent='800' descent='200'", 10, true, 0.01},
        {"", "units-per-em='1000' ascent='800' descent='200'", 10, false, 0},
        {"horiz-adv-x='0'", "ascent='800' descent='200'", 10, false, 0},
        {"horiz-adv-x='500'", "units-per-em='0' ascent='800' descent='200'", 10, true, 0.01},
        {"horiz-adv-x='500'", "units-per-em='-5' ascent='800' descent='200'", 10, true, 0.01},
        {"horiz-adv-x='500'", "units-per-em='1e+308' ascent='800' descent='200'", 10, true, 1e-307},
        {"horiz-adv-x='500'", "ascent='800' descent='200'", 0, false, 0},
        {"horiz-adv-x='500'", "", 10, true, 0.01}, // no ascent or descent: the em's usual proportions
        {"horiz-adv-x='500' vert-origin-y='700'", "", 10, true, 0.01},
    };
    for (const font_case& c : cases) {
        const std::string text = std::string("<svg xmlns='http://www.w3.org/2000/svg'><font ") + c.font_attributes +
                                 "><font-face font-family='F' " + c.face_attributes +
                                 "/><glyph unicode='a' d='M0 0h1e+30v1e+30z'/></font></svg>";
        loaded doc(text);
        base_font* f = doc.font(u"F", c.size);
        ASSERT_NE(f, nullptr) << c.font_attributes << " / " << c.face_attributes;
        EXPECT_EQ(f->m_valid, c.valid) << c.font_attributes << " / " << c.face_attributes;
        if (!c.valid) continue;
        EXPECT_NEAR(f->m_scale, c.scale, c.scale * 1e-9);
        const glyph_record* a = f->get_glyph(u'a');
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->m_black_box_x, 4294967295u); // huge path data saturates
    }
    // vert-origin-y alone: ascent is the em above it, descent the origin itself.
    loaded doc("<svg xmlns='http://www.w3.org/2000/svg'><font horiz-adv-x='500' vert-origin-y='700'>"
               "<font-face font-family='F'/></font></svg>");
    base_font* f = doc.font(u"F", 10);
    ASSERT_TRUE(f && f->m_valid);
    EXPECT_DOUBLE_EQ(f->m_ascent, 3.0);
    EXPECT_DOUBLE_EQ(f->m_descent, 7.0);
}

// A face outside a font makes no fonts; a face without a family is ignored.
TEST(svg_font, faces_outside_fonts)
{
    loaded doc("<svg xmlns='http://www.w3.org/2000/svg'><font-face font-family='Loose'/>"
               "<font horiz-adv-x='1'><font-face/></font></svg>");
    base_font_face* face = doc.engine->fonts().face_for_name(u"Loose");
    ASSERT_NE(dynamic_cast<svg::svg_font_face*>(face), nullptr);
    EXPECT_EQ(doc.font(u"Loose"), nullptr);
}

// The document's own font wins over an installed family of the same name;
// two fonts claiming one family: the first serves, the second when it goes.
TEST(svg_font, resolution_order)
{
    loaded doc("<svg xmlns='http://www.w3.org/2000/svg'>"
               "<font id='one' horiz-adv-x='100'><font-face font-family='Arial' ascent='800' descent='200'/>"
               "<glyph unicode='x' d='M0 0h1v1z'/></font>"
               "<font id='two' horiz-adv-x='200'><font-face font-family='Arial' ascent='800' descent='200'/>"
               "<glyph unicode='x' d='M0 0h2v2z'/></font></svg>");
    base_font* first = doc.font(u"Arial");
    ASSERT_TRUE(first && first->m_valid);
    EXPECT_NE(dynamic_cast<svg::svg_font*>(first), nullptr);
    EXPECT_EQ(first->get_glyph(u'x')->m_advance_x, 100);
    // The engine's default face stays the installed one.
    base_font_face* def = doc.engine->fonts().default_face();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->m_resolver, system_font_resolver());

    doc.engine->storage().remove(doc.element(u"font"));
    base_font* second = doc.font(u"Arial");
    ASSERT_TRUE(second && second->m_valid);
    EXPECT_EQ(second->get_glyph(u'x')->m_advance_x, 200);
    // The font handed out before still answers for what it made, and makes nothing new.
    EXPECT_EQ(first->get_glyph(u'x')->m_advance_x, 100);
    EXPECT_EQ(first->get_glyph(u'y'), nullptr);

    doc.engine->storage().remove(doc.element(u"font"));
    base_font* system = doc.font(u"Arial");
    ASSERT_TRUE(system && system->m_valid);
    EXPECT_EQ(system->m_face->m_resolver, system_font_resolver());
}

// Edits of font elements after loading are seen by the next lookup.
TEST(svg_font, changes_make_new_fonts)
{
    loaded doc(k_font);
    base_font* before = doc.font(u"Test Font");
    ASSERT_TRUE(before && before->m_valid);
    EXPECT_EQ(before->get_glyph(u'A')->m_advance_x, 600);

    doc.set(doc.element(u"glyph"), u"horiz-adv-x", u"650");
    base_font* after = doc.font(u"Test Font");
    ASSERT_TRUE(after && after->m_valid);
    EXPECT_EQ(after->get_glyph(u'A')->m_advance_x, 650);
    EXPECT_EQ(before->get_glyph(u'A')->m_advance_x, 600); // still alive, as it was

    doc.set(doc.element(u"font-face"), u"units-per-em", u"2000");
    EXPECT_DOUBLE_EQ(doc.font(u"Test Font")->m_scale, 0.01);

    doc.set(doc.element(u"font-face"), u"font-family", u"Renamed");
    EXPECT_NE(dynamic_cast<svg::svg_font_face*>(doc.engine->fonts().face_for_name(u"Renamed")), nullptr);
    EXPECT_EQ(dynamic_cast<svg::svg_font_face*>(doc.engine->fonts().face_for_name(u"Test Font")), nullptr);

    // A glyph removed: the character falls back.
    doc.set(doc.element(u"font-face"), u"font-family", u"Test Font");
    doc.engine->storage().remove(doc.element(u"glyph"));
    const glyph_record* a = doc.font(u"Test Font")->get_glyph(u'A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_advance_x, static_cast<std::int32_t>(1366 * 2000.0 / 2048)); // at the new em
}

// Glyphs drawn where their advances put them: a 1000-unit em at 40 user
// units, so A (1000 wide) spans 40, B (400 of a 500 advance) 16 then a gap.
TEST(svg_font, text_drawn_with_the_glyphs)
{
    loaded doc(R"(<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>
      <font horiz-adv-x='500'><font-face font-family='Boxes' units-per-em='1000' ascent='800' descent='200'/>
        <missing-glyph d='M0 0h500v100h-500z'/>
        <glyph unicode='A' horiz-adv-x='1000' d='M0 0L500 800L1000 0z'/>
        <glyph unicode='B' d='M0 0h400v800h-400z'/></font>
      <text x='10' y='50' font-family='Boxes' font-size='40'>ABA&#x10FFFD;</text>
      <text x='190' y='95' font-family='Boxes' font-size='40' text-anchor='end'>B</text></svg>)",
               200, 100);
    doc.paint();
    struct probe {
        int x, y;
        bool inked;
    };
    const probe probes[] = {
        {30, 45, true},   {30, 20, true},  {12, 22, false}, // A: base wide, apex narrow
        {52, 30, true},   {64, 30, true},  {68, 30, false}, // B, then the gap before the next A
        {90, 45, true},   {112, 48, true}, {112, 40, false}, // second A; the missing glyph is a low bar
        {172, 80, true},  {188, 80, false}, // anchored at the end: 16 wide, 4 of blank advance
    };
    for (const probe& p : probes) EXPECT_EQ(doc.inked(p.x, p.y), p.inked) << p.x << "," << p.y;

    // An edited glyph is drawn anew.
    doc.set(doc.element(u"glyph"), u"d", u"M0 0h1000v100h-1000z");
    doc.paint();
    EXPECT_FALSE(doc.inked(30, 20));
    EXPECT_TRUE(doc.inked(30, 48));
}

// Upright glyphs of vertical text advance by their vertical advance.
TEST(svg_font, vertical_advances)
{
    loaded doc(R"(<svg xmlns='http://www.w3.org/2000/svg' width='100' height='200'>
      <font horiz-adv-x='500' vert-adv-y='1000'>
        <font-face font-family='Boxes' units-per-em='1000' ascent='800' descent='200'/>
        <glyph unicode='&#x65E5;' d='M0 0h400v800h-400z'/></font>
      <text x='50' y='20' writing-mode='tb' font-family='Boxes' font-size='40'>&#x65E5;&#x65E5;</text></svg>)",
               100, 200);
    doc.paint();
    // Each glyph is 32 high with a 40 advance: ink, an 8-unit gap, ink.
    int runs = 0;
    bool previous = false;
    for (int y = 0; y < 200; ++y) {
        const bool ink = doc.inked(50, y);
        if (ink && !previous) ++runs;
        previous = ink;
    }
    EXPECT_EQ(runs, 2);
    int first = -1, second = -1;
    for (int y = 0; y < 200; ++y)
        if (doc.inked(50, y)) {
            if (first < 0) first = y;
            else if (y > first + 33 && second < 0) second = y;
        }
    EXPECT_NEAR(second - first, 40, 1);
}

// Many glyphs are indexed once; every one is found.
TEST(svg_font, many_glyphs)
{
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg'><font horiz-adv-x='10'>"
                       "<font-face font-family='Many' ascent='8' descent='2'/>";
    for (int i = 0; i < 20000; ++i)
        text += "<glyph unicode='&#" + std::to_string(0x4E00 + i) + ";' horiz-adv-x='" + std::to_string(i + 1) + "'/>";
    text += "</font></svg>";
    loaded doc(text);
    base_font* f = doc.font(u"Many");
    ASSERT_TRUE(f && f->m_valid);
    for (int i = 0; i < 20000; i += 997) EXPECT_EQ(f->get_glyph(0x4E00 + i)->m_advance_x, i + 1);
}

} // namespace
} // namespace morvane
