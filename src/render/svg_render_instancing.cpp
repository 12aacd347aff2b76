// Instancing: use draws the element it references in its own place, switch
// its first child whose conditions pass. Both continue on the current pass
// record, so the drawn content inherits the use's or switch's state.
#include "backend/render_agg.h"
#include "core/resource_context.h"
#include "core/resource_loader.h"
#include "core/types_data.h"
#include "core/uri.h"
#include "render/svg_render.h"
#include "render/svg_resources.h"
#include "svg/svg_colors.h"
#include "svg/svg_conditions.h"
#include "svg/svg_properties.h"

#include <algorithm>
#include <optional>

namespace morvane::svg {
namespace {

// Resolves href references to elements or loaded documents and draws them. A use target or a
// switch's chosen child is drawn by a recursive pass of the manager on the same pass record. An
// image is drawn either as a raster surface fitted to its viewport or as an SVG document on a
// nested pass. Every instance draws from the renderer's shared take_instance budget, while use
// depth and image depth have separate caps, and p.uses and m_outer_images also serve as cycle
// checks. href_of builds its record in the shared m_href buffer, so the next call that finds a
// plain href overwrites an earlier result.
svg_element_id svg_id_of(const xml_node* node)
{
    // Null, non-element, unknown and non-SVG-namespace nodes all give 0, so 0 means "not an SVG
    // element" wherever this is used.
    if (!node || node->data.kind != xt_element_known || node->data.namespace_index() != ns_svg) return 0;
    return node->data.name_id();
}

// Elements a use may reference.
bool is_use_target(svg_element_id id)
{
    switch (id) {
    case elem::circle: case elem::ellipse: case elem::image: case elem::line: case elem::path:
    case elem::polygon: case elem::polyline: case elem::rect: case elem::text: case elem::use:
    case elem::g: case elem::svg: case elem::symbol: case elem::switch_: case elem::a:
        return true;
    default:
        return false;
    }
}

xml_node* element_with_id(const storage_xml& storage, xml_node* document, const std::u16string& id)
{
    if (!document) return nullptr;
    // The matching element is the parent of the handle found, so a parent that is not an element
    // counts as no match.
    const node_handle found = storage.get_element_by_id(node_handle(document), id);
    if (!found.is_valid() || !found.node->parent || !xml_is_element(found.node->parent->data.kind)) return nullptr;
    return found.node->parent;
}

} // namespace

bool svg_renderer::take_instance()
{
    // The counter is shared by uses and images and is not decreased in this file, so the cap
    // bounds the total drawn through this renderer, not just the nesting depth.
    if (m_instances >= k_max_instances) return false;
    ++m_instances;
    return true;
}

xml_node* svg_renderer::resolve_reference(render_request& request, value_ref v)
{
    // Empty values, missing storage and values for which iri_reference_size gives 0 resolve to
    // nothing.
    if (!v || !request.storage || !iri_reference_size(v.data, v.size)) return nullptr;
    const storage_xml& st = *request.storage;
    // In the layout href_of writes, a fragment record is a kind byte, a u32 document slot, then
    // the u32 length and UTF-16 text; an external record has no slot.
    if (v.data[0] == iri_fragment) {
        // Other slots name documents that references were rewritten to;
        // nothing rewrites them here.
        if (get_u32(v.data + 1) != 0) return nullptr;
        // An empty id, meaning '#' alone, returns the document node itself rather than an element.
        xml_node* document = request.document ? request.document : st.current_document().node;
        const std::u16string id = iri_reference_text(v.data, v.size);
        return id.empty() ? document : element_with_id(st, document, id);
    }
    if (v.data[0] != iri_external || !m_manager || !m_manager->resources()) return nullptr;
    resource_loader* loader = m_manager->resources()->loader();
    if (!loader) return nullptr;
    const std::u16string iri = iri_reference_text(v.data, v.size);
    // A data: URI may hold '#' in its payload; only other IRIs have a fragment.
    const bool data = iri.size() >= 5 && (iri[0] | 0x20) == u'd' && (iri[1] | 0x20) == u'a' &&
                      (iri[2] | 0x20) == u't' && (iri[3] | 0x20) == u'a' && iri[4] == u':';
    // The prefix test ORs 0x20 into each letter to match any case, so 'DATA:' also skips the
    // split, hash stays npos and the whole text is passed to the loader.
    const std::size_t hash = data ? std::u16string::npos : iri.find(u'#');
    const std::u16string document_part = iri.substr(0, hash);
    xml_node* document = loader->load_resource(document_part.data(), document_part.size());
    // With no fragment or an empty one, as in 'file.svg#', the target is the loaded document node;
    // a failed load returns null.
    if (!document || hash == std::u16string::npos || hash + 1 == iri.size()) return document;
    return element_with_id(st, document, iri.substr(hash + 1));
}

value_ref svg_renderer::href_of(render_request& request, xml_node* element)
{
    // A plain href (SVG 2, written by many tools) wins over xlink:href. It
    // has no record, so its text is turned into one here.
    if (request.storage) {
        storage_xml& st = *request.storage;
        std::optional<std::u16string> value = trimmed_attribute(st, element, u"href");
        if (value) {
            std::u16string& iri = *value;
            m_href.clear();
            // '#a' becomes kind iri_fragment, slot 0, length 1, then 'a'. Slot 0 is the only slot
            // resolve_reference accepts.
            if (!iri.empty() && iri[0] == u'#') {
                iri.erase(0, 1);
                put_u8(m_href, iri_fragment);
                put_u32(m_href, 0);
            } else {
                // Other text is resolved against the URL of the element's top-level document. If
                // resolution fails, the raw text is kept.
                std::u16string absolute;
                const std::u16string base = st.document_url(st.top_level_of(node_handle(element)));
                if (resolve_uri(base, iri, absolute)) iri = std::move(absolute);
                put_u8(m_href, iri_external);
            }
            put_u32(m_href, static_cast<std::uint32_t>(iri.size()));
            for (char16_t c : iri) put_u16(m_href, c);
            return {m_href.data(), static_cast<std::uint32_t>(m_href.size())};
        }
    }
    // With no storage or no plain href, the pass's precomputed xlink:href record is used.
    return m_pass->table[attr::xlink_href];
}

bool svg_renderer::draw_use(render_request& request, xml_node* element)
{
    render_pass& p = *m_pass;
    const double x = length_of(attr::x, 0, unit_px, axis_horizontal);
    const double y = length_of(attr::y, 0, unit_px, axis_vertical);
    // -1 marks an absent size in the use_instance record pushed below.
    const double width = p.table[attr::width] ? length_of(attr::width, 0, unit_px, axis_horizontal) : -1;
    const double height = p.table[attr::height] ? length_of(attr::height, 0, unit_px, axis_vertical) : -1;
    // A given size of 0 or less disables the element.
    if ((p.table[attr::width] && !(width > 0)) || (p.table[attr::height] && !(height > 0))) return false;

    xml_node* target = resolve_reference(request, href_of(request, element));
    // The target must have a parent and be one of the element kinds a use may reference.
    if (!target || !target->parent || !is_use_target(svg_id_of(target))) return false;
    // p.uses holds the targets of the uses now being drawn. Meeting one again means the target
    // reaches itself through an enclosing use.
    for (const use_instance& u : p.uses)
        if (u.element == target) return false; // a reference cycle
    // The use must not reference one of its own ancestors either: the copy
    // would contain the use again.
    for (const xml_node* a = element->parent; a; a = a->parent)
        if (a == target) return false;
    // Depth is checked before take_instance, so a use that is too deep does not spend the instance
    // budget.
    if (p.uses.size() >= k_max_use_depth || !take_instance() || !m_manager) return false;

    render_state& s = p.current;
    // This translates by (x, y) in user space. With a = d = 2 and x = 10, e grows by 20.
    s.matrix.e += x * s.matrix.a + y * s.matrix.c;
    s.matrix.f += x * s.matrix.b + y * s.matrix.d;
    p.uses.push_back({width, height, target});
    // The nested pass shares this record and may push stack entries and change saved and current.
    // These copies restore the use's own state afterwards, so the target's changes do not reach
    // the use's siblings.
    const render_state saved = p.saved;
    const render_state current = p.current;
    const std::size_t depth = p.stack.size();
    m_manager->pass(request.context, request.storage, target, request.document, element, request.update_rects, this,
                    target, nullptr);
    p.stack.resize(depth);
    p.saved = saved;
    p.current = current;
    p.uses.pop_back();
    // The nested pass may have changed the drawing context, so the request's context is set again
    // and its settings reapplied.
    m_context = request.context;
    apply_context(request);
    return false;
}

bool svg_renderer::draw_switch(render_request& request, xml_node* element)
{
    if (!request.storage || !m_manager) return false;
    xml_node* chosen = nullptr;
    // Non-element children are skipped, and so are any passing children after the first. If no
    // child passes, nothing is drawn.
    for (xml_node* c = element->first_child; c && !chosen; c = c->next_sibling)
        if (svg_id_of(c) && passes_conditions(*request.storage, c)) chosen = c;
    if (!chosen) return false;
    render_pass& p = *m_pass;
    const render_state saved = p.saved;
    const render_state current = p.current;
    const std::size_t depth = p.stack.size();
    m_manager->pass(request.context, request.storage, chosen, request.document, element, request.update_rects, this,
                    chosen, nullptr);
    p.stack.resize(depth);
    p.saved = saved;
    p.current = current;
    m_context = request.context;
    apply_context(request);
    return false;
}

} // namespace morvane::svg

namespace morvane::svg {

namespace {

// Any visibility payload byte other than this hides the image content below.
constexpr std::uint8_t k_visibility_visible = 0;

xml_node* svg_root_of(xml_node* document)
{
    // Only the first element child counts: if it is not svg, the result is null even when a later
    // child is svg.
    if (!document || document->data.kind != xt_document) return nullptr;
    for (xml_node* c = document->first_child; c; c = c->next_sibling)
        if (xml_is_element(c->data.kind)) return svg_id_of(c) == elem::svg ? c : nullptr;
    return nullptr;
}

} // namespace

bool svg_renderer::draw_image(render_request& request, xml_node* element)
{
    render_pass& p = *m_pass;
    const double x = length_of(attr::x, 0, unit_px, axis_horizontal);
    const double y = length_of(attr::y, 0, unit_px, axis_vertical);
    double width = length_of(attr::width, 0, unit_px, axis_horizontal);
    double height = length_of(attr::height, 0, unit_px, axis_vertical);
    const bool has_width = bool(p.table[attr::width]), has_height = bool(p.table[attr::height]);
    // A given width or height of 0 or less disables the image, as for use.
    if ((has_width && !(width > 0)) || (has_height && !(height > 0))) return false;
    const value_ref href = href_of(request, element);
    if (!href || href.size < 2) return false;
    xml_node* target = resolve_reference(request, href);
    if (!has_width || !has_height) {
        // A missing size is the picture's own, keeping its proportions when
        // the other one is given.
        double iw = 0, ih = 0;
        if (!target || !intrinsic_size(request, target, iw, ih)) return false;
        if (!has_width && !has_height) {
            width = iw;
            height = ih;
        } else if (!has_width) {
            // A 200x100 picture with height 50 gives width 50*200/100 = 100.
            width = height * iw / ih;
        } else {
            height = width * ih / iw;
        }
        // This also rejects a NaN or zero result from the proportional step.
        if (!(width > 0) || !(height > 0)) return false;
    }
    // The viewport fill is painted before the target and visibility checks, so it shows even when
    // the content cannot be drawn.
    paint_viewport_fill(request, x, y, width, height);
    if (!target || !request.context) return false;
    const value_ref visibility = p.current.visibility;
    // A missing visibility value counts as visible.
    if (visibility && visibility.data[0] != k_visibility_visible) return false;

    if (rsurface_agg* image = resource_image(target)) {
        if (!take_instance()) return false;
        // The raster's pixel size acts as its view box, which establish_viewport maps onto the
        // image rectangle (x, y, width, height).
        const view_box box{0, 0, double(image->width()), double(image->height())};
        establish_viewport(x, y, width, height, element, request, &box);
        apply_context(request);
        rcontext_agg* c = request.context;
        c->new_path();
        c->add_rect(0, 0, box.width, box.height, 0, 0);
        c->transform_path(0);
        // Group opacity only: fill-opacity is no property of images.
        c->set_opacity(p.current.opacity);
        c->draw_surface(image, k_draw_surface_pad_edges);
        return false;
    }
    // Targets that are neither rasters nor documents with an svg root draw nothing beyond the
    // viewport fill.
    if (svg_root_of(target)) draw_svg_image(request, target, x, y, width, height);
    return false;
}

bool svg_renderer::intrinsic_size(render_request& request, xml_node* target, double& width, double& height)
{
    if (const rsurface_agg* image = resource_image(target)) {
        width = image->width();
        height = image->height();
        // A raster with a zero side fails, so draw_image refuses it when a size is missing.
        return width > 0 && height > 0;
    }
    xml_node* root = svg_root_of(target);
    if (!root || !request.storage) return false;
    const storage_xml& st = *request.storage;
    double vw = 0, vh = 0;
    const property_value vb = get_property(st, node_handle(root), attr::view_box);
    // The view-box payload stores width and height as doubles at byte offsets 16 and 24.
    if (vb && vb.size >= 32) {
        vw = get_double(vb.data + 16);
        vh = get_double(vb.data + 24);
    }
    // An absolute width or height of the document, else its view box, else 100.
    auto side = [&](svg_attribute_id id, double from_box) {
        const property_value v = get_property(st, node_handle(root), id);
        if (v && v.size >= k_length_size) {
            const length_value lv = get_length(v.data);
            // Percent, em and ex sizes are not used and the side falls back. For example,
            // width='50%' with a view box 300 wide gives 300, and no width and no view box gives
            // 100.
            if (lv.unit != unit_percent && lv.unit != unit_em && lv.unit != unit_ex) {
                const double n = resolve_length(&lv, 0, unit_px, id == attr::width ? axis_horizontal : axis_vertical,
                                                m_pass->current.lengths);
                if (n > 0) return n;
            }
        }
        return from_box > 0 ? from_box : 100.0;
    };
    width = side(attr::width, vw);
    height = side(attr::height, vh);
    return true;
}

void svg_renderer::draw_svg_image(render_request& request, xml_node* document, double x, double y, double width,
                                  double height)
{
    render_pass& p = *m_pass;
    // A document that shows itself, directly or through other documents,
    // is drawn one level deep.
    if (std::find(m_outer_images.begin(), m_outer_images.end(), document) != m_outer_images.end()) return;
    // The depth cap and the instance budget also bound chains of distinct documents that embed
    // each other without a cycle.
    if (m_outer_images.size() >= k_max_image_depth || !m_manager || !take_instance()) return;

    image_instance instance{x, y, width, height, document, false, {}};
    const value_ref par = p.table[attr::preserve_aspect_ratio];
    // A record of at least two bytes is copied byte by byte into instance.ratio; shorter ones
    // leave has_ratio false.
    if (par.size >= 2) {
        instance.has_ratio = true;
        instance.ratio = {par.data[0], par.data[1]};
    }
    // The first state of the document: the matrix, clip box, lengths and
    // opacity of the image, clipped to the image's viewport.
    render_state first;
    first.matrix = p.current.matrix;
    first.lengths = p.current.lengths;
    first.opacity = p.current.opacity;
    first.nested = true;
    // The image rectangle is mapped to device space and intersected with the outer clip box, where
    // an all-zero box means no clip. The max on x2 and y2 keeps an empty result at zero size:
    // device x 50..80 inside outer 0..40 gives x1 = 50 and x2 = max(50, 40) = 50.
    rect device = map_rect(rect{x, y, x + width, y + height}, p.current.matrix, 0);
    const rect& outer = p.current.clip_box;
    if (!(outer.x1 == 0 && outer.y1 == 0 && outer.x2 == 0 && outer.y2 == 0)) {
        device.x1 = std::max(device.x1, outer.x1);
        device.y1 = std::max(device.y1, outer.y1);
        device.x2 = std::max(device.x1, std::min(device.x2, outer.x2));
        device.y2 = std::max(device.y1, std::min(device.y2, outer.y2));
    }
    first.clip_box = device;

    // The document is pushed before the pass so that the find above catches recursion through it,
    // and it is popped after.
    m_outer_images.push_back(document);
    // From here m_pass is the record the document draws on, and the instance and first state go
    // into it. The returned pointer is handed back to end_nested_pass.
    render_pass* previous = begin_nested_pass();
    m_pass->images.push_back(instance);
    m_pass->current = first;
    m_pass->saved = first;
    const affine_matrix matrix = first.matrix;
    m_manager->pass(request.context, request.storage, nullptr, document, document, request.update_rects, this,
                    nullptr, &matrix);
    end_nested_pass(previous);
    m_outer_images.pop_back();
    m_context = request.context;
    apply_context(request);
}

} // namespace morvane::svg
