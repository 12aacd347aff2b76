/*
 * Answers property lookups by walking an element's value records and, when asked, its ancestors.
 * Each element keeps its records under a container child. resolve_on scans them from the last back
 * and fills each still-empty slot with the first matching record. It reads style-sheet records
 * through a reader function installed process-wide by set_stylesheet_layer_reader. get_properties
 * repeats this up the parent chain until every slot is filled or a non-element is reached.
 */
#include "svg/svg_properties.h"

#include <atomic>

#include "core/types_data.h"

namespace morvane::svg {
namespace {

// A single reader is shared by every storage; it is atomic so that installing it and loading it
// from different threads do not race.
std::atomic<stylesheet_layer_reader> g_stylesheet_reader{nullptr};

bool is_value_layer(std::uint8_t kind)
{
    return kind == layer_attribute || kind == layer_inline || kind == layer_animated || kind == layer_geometry;
}

// One element's layers, scanned from the last record (highest rank) back.
std::size_t resolve_on(node_handle element, const std::uint16_t* ids, property_value* out, std::size_t count,
                       std::size_t unresolved)
{
    node_handle container = element.first_child();
    // An element without a record container holds no values, and its slots stay as they were.
    if (!container.node || container->data.kind != xt_record_container) return unresolved;
    const stylesheet_layer_reader z_reader = g_stylesheet_reader.load();
    // Going backwards, the first record met for an identifier wins, so later records in the
    // container override earlier ones.
    for (node_handle r = container.last_child(); r.node && unresolved; r = r.prev_sibling()) {
        const xml_node_data& d = r->data;
        if (d.size() < 2) continue;
        if (is_value_layer(d.kind)) {
            const std::uint16_t id = get_u16(d.bytes());
            for (std::size_t i = 0; i < count; ++i) {
                if (!out[i].data && ids[i] == id) {
                    // The owner tells callers which ancestor supplied an inherited value.
                    out[i] = {d.bytes() + 2, d.size() - 2, element};
                    --unresolved;
                }
            }
        } else if (d.kind == layer_stylesheet && z_reader) {
            for (std::size_t i = 0; i < count; ++i) {
                if (out[i].data) continue;
                property_value v;
                if (z_reader(d.bytes(), d.size(), ids[i], v) && v.data) {
                    // The reader sees only the record bytes, so the owning element is filled in
                    // here.
                    v.owner = element;
                    out[i] = v;
                    --unresolved;
                }
            }
        }
    }
    return unresolved;
}

} // namespace

void set_stylesheet_layer_reader(stylesheet_layer_reader reader) { g_stylesheet_reader.store(reader); }

void get_properties(const storage_xml&, node_handle element, const std::uint16_t* ids, property_value* out,
                    std::size_t count, bool inherit)
{
    for (std::size_t i = 0; i < count; ++i) out[i] = {};
    std::size_t unresolved = count;
    // Stops at the first ancestor that is not an element, once all slots are filled, or after the
    // element itself when inherit is false.
    for (node_handle e = element; e.node && xml_is_element(e->data.kind) && unresolved; e = e.parent()) {
        unresolved = resolve_on(e, ids, out, count, unresolved);
        if (!inherit) break;
    }
}

property_value get_property(const storage_xml& storage, node_handle element, std::uint16_t id, bool inherit)
{
    property_value v;
    get_properties(storage, element, &id, &v, 1, inherit);
    return v;
}

property_value get_layer_value(const storage_xml& storage, node_handle element, std::uint8_t layer,
                               std::uint16_t id)
{
    node_handle r = storage.find_record(element, layer, id);
    if (!r.node || r->data.size() < 2) return {};
    return {r->data.bytes() + 2, r->data.size() - 2, element};
}

} // namespace morvane::svg
