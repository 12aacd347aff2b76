/*
 * Connects the SVG value model to the XML storage as a consumer that receives attribute changes
 * and subtree removals. Attribute text becomes records of the attribute layer, inline "style" text
 * becomes records of the inline layer, and style-sheet matches become a single style-sheet record
 * of declaration addresses. A parse failure keeps the earlier record of that layer, while a valid
 * value that encodes to nothing removes it. Lookups go through the shared cascade in
 * svg_properties, whose style-sheet reader is installed here. resolve_reference resolves a stored
 * IRI on a copy of its record and writes the copy back only when resolution rewrote it.
 */
#include "svg/svg_storage.h"

#include "svg/svg_conditions.h"
#include "svg/svg_values.h"

#include <cstring>

namespace morvane::svg {

namespace {

// Kind orders of the record container and the layers: (kind, priority, scan from back).
struct kind_order {
    std::uint8_t kind, priority;
    bool from_back;
};
// The constructor passes these to storage.set_kind_order. Their priorities put the layers in the
// cascade order attribute < style sheet < inline < animated given by the header's comment.
constexpr kind_order k_kind_orders[] = {
    {xt_record_container, 1, false}, {layer_attribute, 1, true}, {layer_stylesheet, 2, true},
    {layer_inline, 3, true},         {layer_animated, 4, true},  {layer_unused, 5, true},
    {layer_geometry, 6, true},
};

// A "z" record: identifier 0, then per declaration its address and size.
constexpr std::size_t k_ref_size = 12;

// Each declaration takes twelve bytes: the low 32 bits of the address, the high 32 bits, then the
// size; on a 32-bit build the high word is 0. read_sheet_layer dereferences the address later, so
// the declaration must stay valid while the record exists.
void put_ref(byte_buffer& out, const declaration_ref& ref)
{
    const auto address = reinterpret_cast<std::uintptr_t>(ref.data);
    put_u32(out, static_cast<std::uint32_t>(address));
    put_u32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(address) >> 32));
    put_u32(out, ref.size);
}

declaration_ref get_ref(const std::uint8_t* p)
{
    // Reassembles the two address halves and the size that put_ref wrote.
    const std::uint64_t address = get_u32(p) | (static_cast<std::uint64_t>(get_u32(p + 4)) << 32);
    return {reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address)), get_u32(p + 8)};
}

// The style-sheet layer as the shared lookup reads it: the first declaration
// of the identifier in the record's cascade order wins.
bool read_sheet_layer(const std::uint8_t* z, std::uint32_t size, std::uint16_t id, property_value& out)
{
    // Reading starts after the record's 2-byte identifier 0. A trailing part shorter than 12 bytes
    // is ignored.
    for (std::uint32_t at = 2; at + k_ref_size <= size; at += k_ref_size) {
        const declaration_ref d = get_ref(z + at);
        // Declarations are stored id first, so one shorter than its id never matches.
        if (d.size >= 2 && get_u16(d.data) == id) {
            out.data = d.data + 2;
            out.size = d.size - 2;
            return true;
        }
    }
    return false;
}

// Elements whose removal invalidates cached render resources.
bool is_resource_element(svg_element_id id)
{
    return id == elem::clip_path || id == elem::linear_gradient || id == elem::mask ||
           id == elem::radial_gradient || id == elem::stop;
}

} // namespace

// ---------------------------------------------------------------------------

reference_context::node storage_reference_context::current_document() const
{
    const node_handle d = m_storage.current_document();
    return d.is_valid() ? d.node : nullptr;
}

reference_context::node storage_reference_context::document_in_slot(std::uint32_t slot) const
{
    // Without a slot callback, no slot names a document.
    return m_slot_document ? m_slot_document(slot) : nullptr;
}

reference_context::node storage_reference_context::element_by_id(node document, std::u16string_view id) const
{
    if (!document) return nullptr;
    const node_handle a =
        m_storage.get_element_by_id(node_handle(const_cast<xml_node*>(static_cast<const xml_node*>(document))), id);
    // Returns the parent of the node the storage finds for the id, not that node itself.
    return a.is_valid() ? a.parent().node : nullptr;
}

std::uint32_t storage_reference_context::request_document(std::u16string_view iri)
{
    // Without a request callback this reports 0, meaning no document is available.
    return m_request ? m_request(iri) : 0;
}

// The trailing flag is ignored. The font shorthand sets several properties at once, so it cannot
// take the single-identifier path below.
void inline_style_handler::property(std::u16string_view name, const css::lexical_unit* value, bool)
{
    if (name == u"font") {
        m_model.store_font_shorthand(m_element, layer_inline, value);
        return;
    }
    const svg_attribute_id id = style_property_id(name);
    if (!is_property(id)) return;  // unknown names are skipped
    m_model.store_property(m_element, layer_inline, id, value);
}

// The user language is read from the process locale once, here, so systemLanguage tests use the
// locale current at construction.
svg_storage::svg_storage(storage_xml& storage, svg_storage_services services)
    : m_xml(storage), m_services(std::move(services)), m_inline_handler(*this),
      m_user_language(process_user_language())
{
    m_storage = &storage;
    m_type = consumer_all;
    m_notifications = notify_subtree_removing | notify_attribute_changed;
    for (const kind_order& k : k_kind_orders) storage.set_kind_order(k.kind, k.priority, k.from_back);
    register_svg_name_tables(storage);
    // The reader is global: every svg_storage installs this same function.
    set_stylesheet_layer_reader(&read_sheet_layer);
    m_flags = has_style_element;
    m_style_element = elem::style;
    // Registering as a consumer comes last, after kind orders, name tables and the reader are in
    // place.
    storage.add_consumer(this);
}

// Unregisters so the storage sends no further notifications to a destroyed object.
svg_storage::~svg_storage() { m_xml.remove_consumer(this); }

// --- storage notifications --------------------------------------------------

void svg_storage::storage_cleared()
{
    // The resource cache is optional; without one, notifications are dropped.
    if (m_services.resources) m_services.resources->storage_cleared();
}

void svg_storage::subtree_removing(const storage_event& event)
{
    const node_descriptor& e = event.first;
    // Resources are told only about known SVG clip paths, gradients, masks and stops.
    if (m_services.resources && e.kind == xt_element_known && e.ns == ns_svg && is_resource_element(e.name_id))
        m_services.resources->element_removing(node_handle(e.node), e.name_id);
}

void svg_storage::attribute_changed(const storage_event& event)
{
    // Only value changes and removals are handled.
    if (event.code != attribute_value_changed && event.code != attribute_removed) return;
    const node_descriptor& e = event.first;
    const node_descriptor& a = event.second;
    if (e.kind != xt_element_known || e.ns != ns_svg || a.kind != xt_attr_known) return;
    const svg_attribute_id id = namespaced_attribute_id(a.ns, a.name_id);
    // An identifier of 0 means the attribute has no SVG meaning here.
    if (!id) return;
    const node_handle element(e.node);
    // The buffer of the last value is reused (taken, so that a change made
    // while this one is parsed gets its own).
    std::u16string value = std::move(m_value);
    value.clear();
    if (event.code == attribute_value_changed) m_xml.get_attribute_value(node_handle(a.node), value);
    // Removal, or a value set to empty, drops the attribute-layer record. Removing "style" also
    // drops every inline-layer record it produced.
    if (value.empty()) {
        m_xml.remove_record(element, layer_attribute, id);
        if (id == attr::style) m_xml.remove_records(element, layer_inline);
    } else {
        attribute_set(element, e.name_id, id, value);
    }
    m_value = std::move(value);
}

void svg_storage::attribute_set(node_handle element, svg_element_id element_id, svg_attribute_id id,
                                std::u16string_view value)
{
    const value_grammar grammar = attribute_grammar(element_id, id);
    switch (grammar) {
    case value_grammar::inline_style: parse_inline_style(element, value); return;
    case value_grammar::presentation:
        // font-family attribute text is rewritten by font_family_attribute_text before the CSS
        // parser sees it.
        if (id == attr::font_family)
            store_property(element, layer_attribute, id, font_family_attribute_text(value));
        else
            store_property(element, layer_attribute, id, value);
        return;
    case value_grammar::iri_reference: {
        byte_buffer payload = take_payload();
        bool parsed = true;
        try {
            // Only on "image" may a reference name a whole resource without a fragment.
            parse_iri_reference(value, element_id == elem::image, m_services.base_url, m_services.resolve_uri,
                                payload);
        } catch (const type_exception&) {
            parsed = false;  // an earlier valid reference is kept
        }
        if (parsed) store_record(element, layer_attribute, id, payload);
        m_payload = std::move(payload);
        return;
    }
    case value_grammar::test_result: {
        // The one-byte result is never empty, so it is always stored. passes_conditions reads it
        // at byte 2 of the record, right after the identifier.
        const std::uint8_t result = id == attr::required_features     ? evaluate_required_features(value)
                                    : id == attr::required_extensions ? evaluate_required_extensions(value)
                                                                      : evaluate_system_language(value, m_user_language);
        store_record(element, layer_attribute, id, byte_buffer{result});
        return;
    }
    case value_grammar::not_parsed: return;
    default: {
        byte_buffer payload = take_payload();
        // A false return stores nothing and keeps any earlier record.
        if (parse_attribute(grammar, element_id, id, value, payload))
            store_record(element, layer_attribute, id, payload);
        m_payload = std::move(payload);
        return;
    }
    }
}

bool svg_storage::store_font_shorthand(node_handle element, std::uint8_t layer, const css::lexical_unit* value)
{
    // [style || variant || weight || stretch]? size [/ line-height]? family:
    // every part left out is reset to its initial value, as are kerning and
    // variation settings. Nothing is stored unless the whole value is valid.
    static constexpr svg_attribute_id k_leading[] = {attr::font_style, attr::font_variant, attr::font_weight,
                                                     attr::font_stretch};
    std::vector<std::pair<svg_attribute_id, byte_buffer>> parts;
    // Each unit is copied and unlinked so that encode_property sees that token alone, not the rest
    // of the list. A rejected token adds nothing to parts.
    auto encode_one = [&](svg_attribute_id id, const css::lexical_unit& unit) {
        css::lexical_unit single = unit;
        single.prev = single.next = nullptr;
        byte_buffer payload;
        try {
            if (!encode_property(id, &single, m_services, payload)) return false;
        } catch (const type_exception&) {
            return false;
        }
        parts.emplace_back(id, std::move(payload));
        return true;
    };
    // "inherit" or a missing value is rejected, and nothing is stored.
    if (!value || value->type == css::lu_inherit) return false;
    const css::lexical_unit* u = value;
    bool given[4] = {};
    // Looks at up to four leading tokens. "normal" counts toward the four but sets nothing, so
    // that part is reset below. Each token goes to the first of style, variant, weight and stretch
    // that is not yet given and accepts it. A token that none accepts ends the loop and must be
    // the size; in "italic bold 12px serif", italic takes style, bold a later part, and 12px is
    // left for the size.
    for (int n = 0; u && n < 4; ++n, u = u->next) {
        if (u->type == css::lu_ident && equals_ignoring_case(u->text(), u"normal")) continue;
        bool matched = false;
        for (int k = 0; k < 4 && !matched; ++k)
            if (!given[k] && encode_one(k_leading[k], *u)) matched = given[k] = true;
        if (!matched) break;
    }
    // A missing or rejected size makes the whole shorthand invalid.
    if (!u || !encode_one(attr::font_size, *u)) return false;
    u = u->next;
    if (u && u->type == css::lu_operator_slash) {
        if (!u->next) return false;
        // Skips the slash and the token after it; a slash with nothing after it is invalid.
        u = u->next->next;  // line height: text here has no lines to space
    }
    byte_buffer family;
    try {
        // The family is encoded from this token with its successors still linked, so it takes the
        // rest of the list.
        if (!u || !encode_property(attr::font_family, u, m_services, family)) return false;
    } catch (const type_exception&) {
        return false;
    }
    parts.emplace_back(attr::font_family, std::move(family));
    // The initial values' payloads: "normal" of style, variant, weight
    // (class 400) and stretch, "auto" kerning, no variation axes.
    static constexpr std::uint8_t k_initial[] = {0, 0, 3, 0};
    for (int k = 0; k < 4; ++k)
        if (!given[k]) parts.emplace_back(k_leading[k], byte_buffer{k_initial[k]});
    parts.emplace_back(style_prop::font_variation_settings, byte_buffer{0});
    parts.emplace_back(style_prop::font_kerning, byte_buffer{0});
    // Records are written only here, after every part has encoded, so an invalid shorthand leaves
    // the layer untouched.
    for (const auto& [id, payload] : parts) store_record(element, layer, id, payload);
    return true;
}

void svg_storage::parse_inline_style(node_handle element, std::u16string_view text)
{
    // Clearing first drops properties no longer in the text. A declaration that then fails to
    // parse leaves its property unset rather than keeping an older inline value.
    m_xml.remove_records(element, layer_inline);
    m_inline_handler.set_element(element);
    // The parser is shared, so its previous handler is restored after the declaration block.
    css::css_handler* previous = m_parser.set_handler(&m_inline_handler);
    m_parser.parse_style_declaration(text);
    m_parser.set_handler(previous);
}

bool svg_storage::store_property(node_handle element, std::uint8_t layer, svg_attribute_id id,
                                 std::u16string_view text)
{
    // Text the parser rejects (null) changes nothing and returns false.
    const css::lexical_unit* value = m_parser.parse_property_value(text);
    return value && store_property(element, layer, id, value);
}

bool svg_storage::store_property(node_handle element, std::uint8_t layer, svg_attribute_id id,
                                 const css::lexical_unit* value)
{
    byte_buffer payload = take_payload();
    bool stored = false;
    try {
        if (encode_property(id, value, m_services, payload)) {
            store_record(element, layer, id, payload);
            stored = true;
        } else {
            // A valid value that stores nothing ("inherit", "none" dashes):
            // the property counts as not specified in this layer.
            m_xml.remove_record(element, layer, id);
        }
    } catch (const type_exception&) {
        // invalid: an earlier value of this layer stays
    }
    // The buffer goes back for reuse on every path, including the invalid one.
    m_payload = std::move(payload);
    return stored;
}

byte_buffer svg_storage::take_payload()
{
    // Reuses m_payload's buffer, which the caller hands back when done. clear() empties it,
    // whatever the move left behind.
    byte_buffer payload = std::move(m_payload);
    payload.clear();
    return payload;
}

void svg_storage::store_record(node_handle element, std::uint8_t layer, svg_attribute_id id,
                               const byte_buffer& payload)
{
    // An empty payload means no value, so the record is removed rather than stored empty.
    if (payload.empty()) {
        m_xml.remove_record(element, layer, id);
        return;
    }
    m_xml.set_record(element, layer, id, payload.data(), static_cast<std::uint32_t>(payload.size()));
}

void svg_storage::reparse_element(node_handle element)
{
    // Only known SVG elements carry parsed records.
    if (!element.is_valid() || element->data.kind != xt_element_known ||
        element->data.namespace_index() != ns_svg)
        return;
    const svg_element_id element_id = element->data.name_id();
    std::vector<node_handle> attributes;
    m_xml.get_attributes(element, attributes);
    // Every known attribute with an SVG identifier is parsed again as if it had just been set.
    // Records of attributes no longer present are not touched.
    for (const node_handle& a : attributes) {
        if (a->data.kind != xt_attr_known) continue;
        const svg_attribute_id id = namespaced_attribute_id(a->data.namespace_index(), a->data.name_id());
        std::u16string value;
        if (id && m_xml.get_attribute_value(a, value)) attribute_set(element, element_id, id, value);
    }
}

// --- css_consumer -------------------------------------------------------------

std::uint16_t svg_storage::property_id(std::u16string_view name) { return style_property_id(name); }

bool svg_storage::set_inline_property(xml_node* element, std::u16string_view name, std::u16string_view text)
{
    const svg_attribute_id id = style_property_id(name);
    // A null element or a name that is not a property gives false without storing.
    if (!element || !is_property(id)) return false;
    return store_property(node_handle(element), layer_inline, id, text);
}

// Builds a declaration record, 16-bit id then payload, which is the layout read_sheet_layer
// matches on. Invalid values and names that are not properties give false.
bool svg_storage::build_declaration(std::u16string_view name, const css::lexical_unit* value, byte_buffer& record)
{
    const svg_attribute_id id = style_property_id(name);
    if (!is_property(id)) return false;
    byte_buffer payload;
    try {
        if (!encode_property(id, value, m_services, payload)) return false;
    } catch (const type_exception&) {
        return false;
    }
    record.clear();
    put_u16(record, id);
    record.insert(record.end(), payload.begin(), payload.end());
    return true;
}

bool svg_storage::property_name(const std::uint8_t* record, std::size_t size, std::u16string& name)
{
    if (!record || size < 2) return false;
    const std::u16string_view n = style_property_name(get_u16(record));
    // An identifier without a property name is reported as false.
    if (n.empty()) return false;
    name.assign(n);
    return true;
}

bool svg_storage::property_text(const std::uint8_t* record, std::size_t size, std::u16string& text)
{
    if (!record || size < 2) return false;
    // The 16-bit identifier picks how the payload after it is turned back into text.
    return property_value_text(get_u16(record), record + 2, size - 2, m_services, text);
}

int svg_storage::property_index(const std::uint8_t* const* records, std::size_t count, std::u16string_view name)
{
    return svg::property_index(records, count, name);
}

void svg_storage::remove_style_sheet_layer(xml_node* element)
{
    if (element) m_xml.remove_records(node_handle(element), layer_stylesheet);
}

void svg_storage::set_style_sheet_layer(xml_node* element, const std::vector<declaration_ref>& declarations)
{
    if (!element) return;
    const node_handle e(element);
    // With no matching declarations, the layer is removed instead of storing an empty list.
    if (declarations.empty()) {
        m_xml.remove_records(e, layer_stylesheet);
        return;
    }
    m_scratch.clear();
    // Identifier 0 heads the record, which is why read_sheet_layer starts reading at offset 2.
    put_u16(m_scratch, 0);
    for (const declaration_ref& d : declarations)
        if (d.data && d.size >= 2) put_ref(m_scratch, d);
    m_xml.set_record(e, layer_stylesheet, m_scratch.data(), static_cast<std::uint32_t>(m_scratch.size()));
}

// --- lookups ------------------------------------------------------------------

std::size_t svg_storage::get_properties(node_handle element, const svg_attribute_id* ids, property_value* out,
                                        std::size_t count, bool inherit) const
{
    svg::get_properties(m_xml, element, ids, out, count, inherit);
    std::size_t found = 0;
    // Returns how many identifiers found a value, counting duplicates in ids separately.
    for (std::size_t i = 0; i < count; ++i) found += out[i] ? 1 : 0;
    return found;
}

property_value svg_storage::get_property(node_handle element, svg_attribute_id id, bool inherit) const
{
    return svg::get_property(m_xml, element, id, inherit);
}

property_value svg_storage::get_layer_value(node_handle element, std::uint8_t layer, svg_attribute_id id) const
{
    return svg::get_layer_value(m_xml, element, layer, id);
}

reference_context::node svg_storage::resolve_reference(node_handle element, std::uint8_t layer, svg_attribute_id id,
                                                       std::size_t offset, reference_context& context)
{
    const node_handle r = m_xml.find_record(element, layer, id);
    if (!r.is_valid()) return nullptr;
    // Resolution may rewrite the record in place (kind 0 to kind 1), so it runs on a copy. The
    // copy includes the 2-byte identifier, hence offset + 2 for a reference inside the payload.
    byte_buffer record(r->data.bytes(), r->data.bytes() + r->data.size());
    const std::size_t size = record.size();
    reference_context::node target = resolve_iri_reference(record, offset + 2, context);
    // The record is written back only when resolution changed its size or bytes.
    if (record.size() != size || std::memcmp(record.data(), r->data.bytes(), size) != 0)
        m_xml.set_record(element, layer, record.data(), static_cast<std::uint32_t>(record.size()));
    return target;
}

xml_node* svg_storage::resolve_reference(node_handle element, std::uint8_t layer, svg_attribute_id id,
                                         std::size_t offset)
{
    // Builds a context over this storage alone, then turns the context's const void* node back
    // into an xml_node pointer.
    storage_reference_context context(m_xml);
    return const_cast<xml_node*>(
        static_cast<const xml_node*>(resolve_reference(element, layer, id, offset, context)));
}

} // namespace morvane::svg
