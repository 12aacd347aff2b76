// Render resources: the backend objects made from the document's
// linearGradient, radialGradient, pattern, clipPath and mask elements, one
// per element, created when the renderer first asks and dropped when the
// element goes away. Also prepares a paint server for one painted element
// and fills a clip object from a clipPath's shapes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/render_agg.h"
#include "core/geometry.h"
#include "layout/svg_layout.h"
#include "svg/svg_vocabulary.h"
#include "xml/storage_xml.h"

namespace morvane::svg {

class render_resources {
public:
    virtual ~render_resources() = default;                                       // 0
    virtual void release_all() {}                                                // 1
    // Change kind 2 on a resource element drops (and deletes) its object.
    virtual void element_changed(xml_node* /*element*/, svg_element_id /*id*/, int /*change*/) {} // 2
};

constexpr int k_change_removed = 2;

// The element an IRI reference record (kind byte first) names in the
// current document; null for other documents, bad records or unknown ids.
xml_node* resolve_fragment(const storage_xml& storage, const std::uint8_t* iri, std::size_t size);

// The value of an attribute of `element` (found by its plain name), with the
// white space around it removed; nothing when the attribute is absent or
// empty. For attributes that carry no record (a plain href, a filter
// primitive's in and result).
std::optional<std::u16string> trimmed_attribute(storage_xml& storage, xml_node* element, std::u16string_view name);

class svg_resources : public render_resources {
public:
    explicit svg_resources(storage_xml& storage);
    ~svg_resources() override;
    svg_resources(const svg_resources&) = delete;
    svg_resources& operator=(const svg_resources&) = delete;

    void release_all() override;
    void element_changed(xml_node* element, svg_element_id id, int change) override;

    // With `create`, an element of the matching kind without an object gets
    // one; other elements give none.
    rpattern_base* get_paint_server(xml_node* element, bool create);
    rclip_path_agg* get_clip(xml_node* element, bool create);
    rmask_agg* get_mask(xml_node* element, bool create);

    // Makes a gradient paint ready for an element whose user-space box is
    // `box`: geometry, units, transform, spread and stops through the
    // xlink:href chain. `lengths` are the painted element's. False when the
    // chain is a cycle (the paint's fallback applies). Patterns are prepared
    // by the renderer, which draws their tiles.
    bool prepare_gradient(rpattern_base* paint, xml_node* element, const rect& box, const length_context& lengths);

    // Adds the clipPath's shapes, each in device space under `base` (the
    // matrix of the clipped element, with the box map for bounding-box
    // units) and its own transform, to a clip object the caller has reset.
    // A g and other children are ignored, as are hidden ones.
    void render_clip_content(rclip_path_agg* clip, xml_node* clip_element, rcontext_agg& context,
                             const affine_matrix& base, const length_context& lengths);

    // The element and then the elements its xlink:href chain reaches; false
    // for a cycle.
    bool href_chain(xml_node* element, std::vector<xml_node*>& out) const;

    storage_xml& storage() const { return m_storage; }
    // The text layouts that clip paths take text outlines from (none: text
    // adds nothing to a clip).
    void set_layouter(svg_layouter* layouter) { m_layouter = layouter; }

private:
    storage_xml& m_storage;
    svg_layouter* m_layouter = nullptr;
    std::unordered_map<xml_node*, std::unique_ptr<rpattern_base>> m_paints;
    std::unordered_map<xml_node*, std::unique_ptr<rclip_path_agg>> m_clips;
    std::unordered_map<xml_node*, std::unique_ptr<rmask_agg>> m_masks;
};

} // namespace morvane::svg
