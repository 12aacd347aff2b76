// SVG fonts: `font` elements of the document served through the font
// manager like installed fonts. The resolver watches the storage for
// `font-face` elements and claims their family; a face stands for one
// `font-face`, a font for one size of it, and glyph records are made from
// the `glyph` and `missing-glyph` elements' path data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "fonts/font_manager.h"
#include "xml/storage_xml.h"

namespace morvane::svg {

struct svg_font_state;

class svg_font_resolver : public base_font_resolver, public xml_storage_consumer {
public:
    svg_font_resolver(storage_xml* storage, font_manager* fonts);
    ~svg_font_resolver() override;
    svg_font_resolver(const svg_font_resolver&) = delete;
    svg_font_resolver& operator=(const svg_font_resolver&) = delete;

    // A face for the first live `font-face` registered for the family.
    base_font_face* create_face(font_manager& manager, std::int32_t handle) override;

    void storage_cleared() override;
    void subtree_inserted(const storage_event& event) override;
    void subtree_removing(const storage_event& event) override;
    void attribute_changed(const storage_event& event) override;

    // Called after loading when a font element was added, removed or
    // changed: text set in the document's fonts must be laid out again.
    void set_change_listener(std::function<void()> listener) { m_changed = std::move(listener); }

    // Families the document defines (for tests and diagnostics).
    std::size_t family_count() const { return m_families.size(); }

private:
    void add_font_face(xml_node* face);
    void remove_font_face(xml_node* face);
    // Retires every face made for the family, so that the next lookup
    // reads the elements again; faces handed out stop making glyphs.
    void refresh_family(std::int32_t handle);
    // The families whose font-face sits in the `font` element `font`.
    void refresh_font(xml_node* font);
    void notify_changed();

    storage_xml* m_storage;
    font_manager* m_fonts;
    // Family handle -> its font-face elements in the order they came; the
    // first serves the family, the others wait for it to go.
    std::map<std::int32_t, std::vector<xml_node*>> m_families;
    std::unordered_map<xml_node*, std::int32_t> m_handle_of;
    // Live states of the faces made per family.
    std::map<std::int32_t, std::vector<std::shared_ptr<svg_font_state>>> m_states;
    std::function<void()> m_changed;
    xml_node* m_removing = nullptr; // the glyph whose removal is being announced
};

// One font-face element's face.
class svg_font_face : public base_font_face {
public:
    svg_font_face(font_manager& manager, base_font_resolver* resolver, std::int32_t handle,
                  std::shared_ptr<svg_font_state> state);
    ~svg_font_face() override;

    // None while the font-face's parent is not an SVG `font` element or the
    // elements are gone; otherwise the cached or a new font (maybe invalid).
    base_font* get_font(const font_request& request) override;

    const std::shared_ptr<svg_font_state>& state() const { return m_state; }

private:
    std::shared_ptr<svg_font_state> m_state;
};

// One size of an SVG font. Metrics and the six `font` values in user units.
class svg_font : public base_font {
public:
    svg_font(font_manager& manager, base_font_face* face, const font_request& request,
             std::shared_ptr<svg_font_state> state);

    glyph_record* create_glyph(std::uint32_t code) override;

    double m_horiz_origin_x = 0.0;
    double m_horiz_origin_y = 0.0;
    double m_horiz_adv_x = 0.0;
    double m_vert_origin_x = 0.0;
    double m_vert_origin_y = 0.0;
    double m_vert_adv_y = 0.0;
    double m_units_per_em = 1000.0;

private:
    glyph_record* glyph_from_element(std::uint32_t code, xml_node* element);
    glyph_record* system_glyph(std::uint32_t code);

    std::shared_ptr<svg_font_state> m_state;
};

} // namespace morvane::svg
