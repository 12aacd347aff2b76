/*
 * Implements an XML node store on top of storage_ntree, where each node carries an xml_node_data
 * payload: a kind byte plus bytes kept inline up to k_inline or in a heap block. Element and
 * attribute names are packed as an optional namespace byte, an optional 16-bit id from a
 * per-namespace name_table, then UTF-16 units; name_offset tells readers where the text starts.
 * Documents, resources and fragments are top-level nodes, and children go through insert_ordered,
 * which keeps them grouped by kind priority (known and ID attributes, then other attributes, then
 * content). Most mutations end in announce, which maintains the ID index (m_ids and m_id_of) and
 * the adopted-name set, then tells consumers through taker lists built from their notification
 * masks. begin_parsing and end_parsing nest, and while parsing they pin the event key to the
 * parsed document.
 */
#include "xml/storage_xml.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/check.h"
#include "core/types_data.h"

namespace morvane {

// ---- xml_node_data ------------------------------------------------------

xml_node_data::xml_node_data(std::uint8_t k, const std::uint8_t* bytes, std::uint32_t size) : kind(k)
{
    // assign goes through resize, so a size above the inline capacity moves the payload to a heap
    // block at construction.
    assign(bytes, size);
}

xml_node_data::~xml_node_data()
{
    release();
}

// A capacity above k_inline is the sign that m_store holds a heap pointer instead of bytes.
// Resetting the capacity to k_inline puts the object back in inline state, so the next growth
// starts with malloc rather than realloc.
void xml_node_data::release()
{
    if (m_capacity > k_inline) std::free(heap());
    m_size = 0;
    m_capacity = k_inline;
}

xml_node_data::xml_node_data(xml_node_data&& o) noexcept : kind(o.kind), m_size(o.m_size), m_capacity(o.m_capacity)
{
    std::memcpy(m_store, o.m_store, k_inline); // inline bytes or the heap pointer
    // Setting the source's capacity back to k_inline keeps its destructor from freeing the block
    // that this object now owns.
    o.m_size = 0;
    o.m_capacity = k_inline;
}

xml_node_data& xml_node_data::operator=(xml_node_data&& o) noexcept
{
    // The self-move check matters because release would otherwise free the very block about to be
    // taken over.
    if (this != &o) {
        // The old payload is freed first, since the memcpy below overwrites the only copy of its
        // heap pointer.
        release();
        kind = o.kind;
        m_size = o.m_size;
        m_capacity = o.m_capacity;
        std::memcpy(m_store, o.m_store, k_inline);
        o.m_size = 0;
        o.m_capacity = k_inline;
    }
    return *this;
}

// Capacity only grows, and it grows to exactly the requested size with no slack. Shrinking just
// lowers m_size and keeps the block. For example, from inline state, resize(40) (with 40 above
// k_inline) mallocs 40 bytes, copies the current m_size inline bytes, and stores the pointer.
void xml_node_data::resize(std::uint32_t size)
{
    if (size > m_capacity) {
        std::uint8_t* grown;
        // Already on the heap: realloc keeps the content. If it fails, the old block and
        // m_capacity are untouched, so the object stays consistent when bad_alloc propagates.
        if (m_capacity > k_inline) {
            grown = static_cast<std::uint8_t*>(std::realloc(heap(), size));
            if (!grown) throw std::bad_alloc();
        } else {
            grown = static_cast<std::uint8_t*>(std::malloc(size));
            if (!grown) throw std::bad_alloc();
            // The inline bytes must be copied out before the next step overwrites m_store with the
            // pointer.
            std::memcpy(grown, m_store, m_size);
        }
        // From here on, m_store holds the heap pointer as raw bytes; the move operations carry it
        // across by copying m_store.
        std::memcpy(m_store, &grown, sizeof grown);
        m_capacity = size;
    }
    m_size = size;
}

void xml_node_data::assign(const std::uint8_t* bytes, std::uint32_t size)
{
    resize(size);
    // The memcpy is skipped for a zero size, so a null bytes pointer is accepted for empty
    // payloads.
    if (size) std::memcpy(this->bytes(), bytes, size);
}

void xml_node_data::append(const std::uint8_t* bytes, std::uint32_t size)
{
    // The old size is captured first, because resize overwrites m_size.
    const std::uint32_t at = m_size;
    resize(at + size);
    if (size) std::memcpy(this->bytes() + at, bytes, size);
}

std::u16string xml_node_data::text(std::uint32_t offset) const
{
    // The byte count after offset is halved, so an odd trailing byte is dropped. For example,
    // m_size 7 with offset 1 reads 3 code units. An offset at or past the end gives an empty
    // string.
    return offset < m_size ? get_string16(bytes() + offset, (m_size - offset) / 2) : std::u16string();
}

bool xml_node_data::text_equals(std::u16string_view s, std::uint32_t offset) const
{
    // An offset beyond the payload matches only the empty string. An offset equal to m_size
    // compares zero units.
    if (offset > m_size) return s.empty();
    return equal_string16(bytes() + offset, (m_size - offset) / 2, s);
}

// ---- name_table ---------------------------------------------------------

namespace {

// Equality of UTF-16 strings as one block compare (names and URIs are
// compared on every element and attribute parsed).
bool same_units(std::u16string_view a, std::u16string_view b)
{
    // The memcmp is skipped for empty views, whose data pointer may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 2 * a.size()) == 0);
}

} // namespace


name_table::name_table(const name_entry* entries, std::size_t count)
{
    // The capacity is the smallest power of two that is at least 4 and at least twice the count,
    // so the table is at most half full and every probe reaches an empty slot. For example, count
    // 3 gives 8 slots and mask 7.
    std::size_t capacity = 4;
    while (capacity < 2 * count) capacity *= 2;
    m_slots.resize(capacity);
    m_mask = static_cast<std::uint32_t>(capacity - 1);
    for (std::size_t i = 0; i < count; ++i) {
        const name_entry& e = entries[i];
        // Id 0 marks an empty slot and means "not found" in find, so entries carrying it cannot be
        // stored.
        if (e.id == 0) continue;
        // The first entry of a name wins.
        std::uint32_t at = hash(e.name) & m_mask;
        while (m_slots[at].id != 0 && m_slots[at].name != e.name) at = (at + 1) & m_mask;
        // A repeated name keeps the slot of its first entry. The later id is still recorded in
        // m_names below, so name_of answers for both ids.
        if (m_slots[at].id == 0) m_slots[at] = slot{e.name, e.id};
        // m_names is indexed directly by id and grows to the largest id plus one; ids never listed
        // map to empty views.
        if (e.id >= m_names.size()) m_names.resize(e.id + 1u);
        m_names[e.id] = e.name;
    }
}

std::uint32_t name_table::hash(std::u16string_view name)
{
    // FNV-1a over the code units.
    std::uint32_t h = 2166136261u;
    for (char16_t c : name) h = (h ^ c) * 16777619u;
    // Only the low bits survive the mask, so the high bits are folded down into them first.
    return h ^ (h >> 15);
}

std::uint16_t name_table::find(std::u16string_view name) const
{
    // When the m_id_of callback is set, it replaces the table lookup entirely.
    if (m_id_of) return m_id_of(name);
    // A table with no slots has nothing to probe and returns 0.
    if (m_slots.empty()) return 0;
    for (std::uint32_t at = hash(name) & m_mask;; at = (at + 1) & m_mask) {
        const slot& s = m_slots[at];
        // An empty slot ends the probe chain: the name is absent.
        if (s.id == 0) return 0;
        if (same_units(s.name, name)) return s.id;
    }
}

std::u16string_view name_table::name_of(std::uint16_t id) const
{
    if (m_name_of) return m_name_of(id);
    // Ids beyond the table, including 0 in an empty table, give an empty view.
    return id < m_names.size() ? m_names[id] : std::u16string_view();
}

// ---- helpers ------------------------------------------------------------

namespace {

// The ids start at 1 because 0 is reserved for "no id".
constexpr name_entry k_xml_attributes[] = {{u"lang", 2}, {u"space", 3}};
constexpr name_entry k_xlink_attributes[] = {{u"href", 1}};

const name_table& xml_attribute_table()
{
    // The table is built once, on first use, and shared by every storage.
    static const name_table table(k_xml_attributes);
    return table;
}

const name_table& xlink_attribute_table()
{
    static const name_table table(k_xlink_attributes);
    return table;
}

// XML 1.0 (Fifth Edition) NameChar over UTF-16 units; surrogates stand for
// the supplementary planes, which are all name characters.
bool is_name_char(char16_t c)
{
    // ASCII letters, digits and the common punctuation are tested first, so typical prefixes never
    // reach the range checks.
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    if (c == u'_' || c == u':' || c == u'-' || c == u'.' || c == 0xB7) return true;
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x203F && c <= 0x2040) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

void check_prefix(std::u16string_view prefix)
{
    // The prefix is checked before any node is made, so a bad prefix throws and leaves the tree
    // unchanged.
    for (char16_t c : prefix)
        if (!is_name_char(c)) throw xml_storage_exception{100};
}

// These are the kinds that announce treats as content, alongside elements and attributes.
bool is_content_kind(std::uint8_t k)
{
    return k == xt_document_type || k == xt_comment || k == xt_pi || k == xt_entity_ref || k == xt_cdata ||
           k == xt_text;
}

// Payload of a name: optional namespace byte, optional id, then UTF-16.
xml_node_data make_name_data(std::uint8_t kind, int ns, std::uint16_t id, std::u16string_view a,
                             std::u16string_view b = {}, std::u16string_view c = {})
{
    // The head holds one namespace byte when ns is non-negative, plus two id bytes for known
    // kinds. For example, xt_element_known with ns 3, id 0x0102 and prefix "p" becomes 03 02 01
    // followed by one UTF-16 unit: 5 bytes, with the id's low byte first.
    const std::uint32_t head = (ns >= 0 ? 1u : 0u) + (kind == xt_element_known || kind == xt_attr_known ? 2u : 0u);
    xml_node_data d;
    d.kind = kind;
    // The three parts are stored back to back, which lets named kinds hold prefix, ":" and local
    // name as one qualified string. Empty parts add nothing.
    d.resize(head + 2u * static_cast<std::uint32_t>(a.size() + b.size() + c.size()));
    std::uint8_t* p = d.bytes();
    if (ns >= 0) *p++ = static_cast<std::uint8_t>(ns);
    if (kind == xt_element_known || kind == xt_attr_known) {
        p[0] = static_cast<std::uint8_t>(id);
        p[1] = static_cast<std::uint8_t>(id >> 8);
        p += 2;
    }
    store_string16(p, a.data(), a.size());
    p += 2 * a.size();
    store_string16(p, b.data(), b.size());
    p += 2 * b.size();
    store_string16(p, c.data(), c.size());
    return d;
}

// The text is stored as two bytes per unit with no terminator; the length comes from the payload
// size.
xml_node_data make_text_data(std::uint8_t kind, const char16_t* text, std::size_t length)
{
    xml_node_data d;
    d.kind = kind;
    d.resize(static_cast<std::uint32_t>(2 * length));
    store_string16(d.bytes(), text, length);
    return d;
}

// Offset of the UTF-16 name inside a name payload.
std::uint32_t name_offset(std::uint8_t kind)
{
    // These offsets must match make_name_data. Named elements and namespaced attributes carry the
    // namespace byte (1), known kinds carry namespace plus id (3), and plain attributes carry
    // neither (0).
    switch (kind) {
    case xt_element_named:
    case xt_id_attr_ns:
    case xt_attr_ns:
        return 1;
    case xt_element_known:
    case xt_attr_known:
        return 3;
    default:
        return 0;
    }
}

} // namespace

// ---- storage_xml --------------------------------------------------------

storage_xml::storage_xml()
{
    // The well-known namespaces are registered at fixed indices; reset keeps every index up to 10.
    register_namespace(ns_uri_xml, ns_xml);
    register_namespace(ns_uri_xmlns, ns_xmlns);
    register_namespace(ns_uri_xlink, ns_xlink);
    register_namespace(ns_uri_xml_events, ns_xml_events);
    // No element table is set for these namespaces, so only their attribute names can become
    // known.
    set_name_tables(ns_xml, nullptr, &xml_attribute_table());
    set_name_tables(ns_xlink, nullptr, &xlink_attribute_table());
    // Priorities order the groups: a lower priority sits earlier among siblings. Known and ID
    // attributes (89) come before other attributes (90), which come before content and elements
    // (100).
    for (std::uint8_t k : {xt_comment, xt_pi, xt_cdata, xt_text, xt_entity_ref, xt_element, xt_element_named,
                           xt_element_known})
        set_kind_order(k, 100, true);
    for (std::uint8_t k : {xt_attr, xt_attr_ns}) set_kind_order(k, 90, false);
    for (std::uint8_t k : {xt_attr_known, xt_id_attr, xt_id_attr_ns}) set_kind_order(k, 89, false);
    // end() is the feet sentinel, standing for "no document" until one is set.
    m_current_document = end();
    m_parsed_document = end();
}

storage_xml::~storage_xml()
{
    // Consumers may outlive the storage: they must not be called from here.
    m_consumers.clear();
    // With no consumers left, this empties every taker list.
    list_takers();
    m_ids.clear();
    m_id_of.clear();
    // Clearing the tree releases every node block at once.
    m_tree.clear();
}

node_handle storage_xml::top_level_of(node_handle h) const
{
    if (!h.is_valid()) return end();
    xml_node* n = h.node;
    while (n->parent) n = n->parent;
    return node_handle(n);
}

bool storage_xml::add_consumer(xml_storage_consumer* consumer)
{
    // Null and duplicate consumers are rejected without changing any list.
    if (!consumer) return false;
    for (auto* c : m_consumers)
        if (c == consumer) return false;
    m_consumers.push_back(consumer);
    // The taker lists are precomputed from the consumers' masks, so they are rebuilt on every add.
    list_takers();
    // A consumer already bound to a storage keeps that binding.
    if (!consumer->m_storage) consumer->m_storage = this;
    return true;
}

void storage_xml::list_takers()
{
    // For each notification bit, consumers whose m_notifications has it go to m_takers, and those
    // that also have it in m_parse_notifications go to m_parse_takers. Registration order is kept.
    // For example, a mask of 0b101 lands a consumer in lists 0 and 2.
    for (int bit = 0; bit < notify_kinds; ++bit) {
        std::vector<xml_storage_consumer*>& list = m_takers[bit];
        std::vector<xml_storage_consumer*>& parsing = m_parse_takers[bit];
        list.clear();
        parsing.clear();
        for (xml_storage_consumer* c : m_consumers) {
            if (!(c->m_notifications & (1u << bit))) continue;
            list.push_back(c);
            if (c->m_parse_notifications & (1u << bit)) parsing.push_back(c);
        }
    }
}

bool storage_xml::remove_consumer(xml_storage_consumer* consumer)
{
    // This is a linear search; the consumer's own m_storage is left as it is.
    for (std::size_t i = 0; i < m_consumers.size(); ++i) {
        if (m_consumers[i] == consumer) {
            m_consumers.erase(m_consumers.begin() + static_cast<std::ptrdiff_t>(i));
            list_takers();
            return true;
        }
    }
    return false;
}

// ---- namespaces ---------------------------------------------------------

std::uint8_t storage_xml::namespace_index(std::u16string_view uri, bool register_unknown)
{
    // An empty URI means "no namespace" and is never registered.
    if (uri.empty()) return ns_none;
    // A small ring of recently seen URIs is checked before the map, since parsing repeats the same
    // few URIs.
    for (std::size_t i = 0; i < k_recent_uris; ++i)
        if (same_units(uri, m_recent_uri[i])) return m_recent_index[i];
    const auto it = m_namespace_index.find(uri);
    std::uint8_t index = 0;
    if (it != m_namespace_index.end()) {
        index = it->second;
    } else {
        // Unknown URIs get an index only on request. The counter stops at 255 so indices never
        // wrap past the uint8 range, and anything beyond that gets ns_none.
        if (!register_unknown || m_namespace_counter == 255) return ns_none;
        // Indices are handed out upward from the counter, which reset sets to 10, so new URIs get
        // 11 and up.
        index = ++m_namespace_counter;
        m_namespace_index.emplace(std::u16string(uri), index);
        m_namespace_uri[index] = std::u16string(uri);
    }
    // The result enters the ring, overwriting the oldest entry, and m_recent_next cycles modulo
    // k_recent_uris.
    m_recent_uri[m_recent_next].assign(uri);
    m_recent_index[m_recent_next] = index;
    m_recent_next = static_cast<std::uint8_t>((m_recent_next + 1) % k_recent_uris);
    return index;
}

void storage_xml::register_namespace(std::u16string_view uri, std::uint8_t index)
{
    if (uri.empty()) return;
    // An existing mapping for the URI is overwritten, and the counter is left alone.
    m_namespace_index[std::u16string(uri)] = index;
    m_namespace_uri[index] = std::u16string(uri);
    // The ring is cleared because a cached entry could still map this URI to its old index.
    for (std::u16string& uri : m_recent_uri) uri.clear();
}

std::u16string_view storage_xml::namespace_uri(std::uint8_t index) const
{
    const auto it = m_namespace_uri.find(index);
    // The view points into the stored string, so it stays valid until that index is erased (reset
    // erases indices above 10).
    return it == m_namespace_uri.end() ? std::u16string_view() : std::u16string_view(it->second);
}

void storage_xml::set_name_tables(std::uint8_t ns, const name_table* elements, const name_table* attributes)
{
    // The tables are kept by pointer, so they must stay alive while the storage uses them.
    m_element_names[ns] = elements;
    m_attribute_names[ns] = attributes;
}

void storage_xml::set_kind_order(std::uint8_t kind, std::uint8_t priority, bool scan_from_back)
{
    // The third field marks the kind as registered; insert_ordered simply appends unregistered
    // kinds.
    m_kind_order[kind] = kind_order_entry{priority, scan_from_back, true};
}

// ---- insertion ----------------------------------------------------------

node_handle storage_xml::insert_ordered(node_handle parent, xml_node_data&& data)
{
    // Without a valid parent, the new node becomes a top-level node just before feet.
    if (!parent.is_valid()) return m_tree.insert(end(), std::move(data));
    const kind_order_entry& order = m_kind_order[data.kind];
    xml_node* last = parent.node->last_child;
    // Unregistered kinds, and the first child of a parent, are appended directly.
    if (!order.registered || !last) return m_tree.append_child(parent, std::move(data));
    // Children stay sorted by group priority, so "before the first child of
    // higher priority" and "after the last child of no higher priority" are
    // the same place. Both scan flags therefore walk from the back, which
    // keeps an element with a huge attribute list linear to build.
    xml_node* after = last;
    while (after && m_kind_order[after->data.kind].priority > order.priority) after = after->prev_sibling;
    // No sibling outranks the new node, so it goes last.
    if (after == last) return m_tree.append_child(parent, std::move(data));
    // A null after means every child outranks the new node, so it goes before the first child.
    xml_node* before = after ? after->next_sibling : parent.node->first_child;
    return m_tree.insert(node_handle(before), std::move(data));
}

node_handle storage_xml::insert_child(node_handle parent, std::uint8_t kind, const std::uint8_t* bytes,
                                      std::uint32_t size)
{
    // The raw payload still goes through kind ordering.
    return insert_ordered(parent, xml_node_data(kind, bytes, size));
}

bool storage_xml::may_hold_content(node_handle parent, std::uint8_t kind) const
{
    if (!parent.is_valid()) return false;
    const std::uint8_t p = parent->data.kind;
    // Containers are fragments, entities, entity references and elements.
    const bool container = p == xt_fragment || p == xt_entity || p == xt_entity_ref || xml_is_element(p);
    switch (kind) {
    case xt_comment:
    case xt_pi:
        // Comments and PIs may also sit directly under a document.
        return container || p == xt_document;
    case xt_text:
    case xt_entity_ref:
        // Text and entity references under an attribute make up the attribute's value.
        return container || xml_is_attribute(p);
    case xt_cdata:
        // CDATA is accepted only under a container, not under a document or an attribute.
        return container;
    case xt_element_named:
    case xt_element_known:
        // A document takes an element only while it has none, which keeps a single document
        // element.
        return container || (p == xt_document && !document_element(parent).is_valid());
    default:
        // Any other kind is refused, including the generic xt_element kind (can_hold maps it
        // first) and attributes.
        return false;
    }
}

// ---- documents ----------------------------------------------------------

node_handle storage_xml::create_document(std::u16string_view url)
{
    // The payload is the URL in UTF-16, which find_document and document_url read back.
    return m_tree.insert(end(), make_text_data(xt_document, url.data(), url.size()));
}

node_handle storage_xml::create_resource(std::u16string_view url)
{
    return m_tree.insert(end(), make_text_data(xt_resource, url.data(), url.size()));
}

node_handle storage_xml::create_fragment(const void* owner)
{
    // The owner pointer is kept as its bit pattern (pointer-sized here).
    std::uint8_t bytes[sizeof owner];
    std::memcpy(bytes, &owner, sizeof owner);
    return m_tree.insert(end(), xml_node_data(xt_fragment, bytes, sizeof bytes));
}

node_handle storage_xml::find_document(std::u16string_view url, bool include_resources) const
{
    // The walk stops at feet because is_valid is false for the sentinels; the first match wins.
    for (node_handle h = begin(); h.is_valid(); h = h.next_sibling()) {
        const std::uint8_t k = h->data.kind;
        if ((k == xt_document || (include_resources && k == xt_resource)) && h->data.text_equals(url)) return h;
    }
    return end();
}

node_handle storage_xml::document_element(node_handle document) const
{
    if (!document.is_valid()) return end();
    // The first element child is returned; properties, comments and PIs before it are skipped.
    for (xml_node* n = document->first_child; n; n = n->next_sibling)
        if (xml_is_element(n->data.kind)) return node_handle(n);
    return end();
}

std::u16string storage_xml::document_url(node_handle document) const
{
    if (!document.is_valid()) return {};
    const std::uint8_t k = document->data.kind;
    return k == xt_document || k == xt_resource ? document->data.text() : std::u16string();
}

void storage_xml::begin_parsing(node_handle document)
{
    // The outer parse state is saved only when already parsing, so nested parses unwind in order.
    if (m_parsing) m_outer_parses.push_back(parse_state{m_parsing, m_parsed_document, m_in_current_document});
    m_parsing = true;
    m_parsed_document = document;
    // A parse counts as "in the current document" only when it targets m_current_document.
    m_in_current_document = document.is_valid() && document == m_current_document;
}

void storage_xml::end_parsing()
{
    // A nested parse restores exactly the state that its begin_parsing saved.
    if (!m_outer_parses.empty()) {
        const parse_state outer = m_outer_parses.back();
        m_outer_parses.pop_back();
        m_parsing = outer.parsing;
        m_parsed_document = outer.document;
        m_in_current_document = outer.in_current_document;
        return;
    }
    // Ending the outermost parse always resets to "not parsing, in current document".
    m_parsing = false;
    m_in_current_document = true;
    m_parsed_document = end();
}

// ---- creation -----------------------------------------------------------

node_handle storage_xml::create_element(node_handle parent, std::u16string_view local_name,
                                        std::u16string_view prefix, std::u16string_view namespace_uri,
                                        bool announce_now)
{
    // An empty local name creates nothing and returns end.
    if (local_name.empty()) return end();
    if (!prefix.empty()) check_prefix(prefix);
    const std::uint8_t ns = namespace_index(namespace_uri);
    const bool top_level = !parent.is_valid();
    node_handle created = end();
    // Element tables are looked up by namespace index, and a null table means no known names.
    const name_table* table = m_element_names[ns];
    const std::uint16_t id = table ? table->find(local_name) : 0;
    if (id != 0 && (top_level || may_hold_content(parent, xt_element_known))) {
        // A known element stores only its namespace, id and prefix; get_local_name recovers the
        // local name from the table.
        created = insert_ordered(parent, make_name_data(xt_element_known, ns, id, prefix));
    } else if (top_level || may_hold_content(parent, xt_element_named)) {
        // Detached elements of unknown names (made before being inserted) are
        // allowed at the top level like known ones.
        created = prefix.empty()
                      ? insert_ordered(parent, make_name_data(xt_element_named, ns, 0, local_name))
                      : insert_ordered(parent, make_name_data(xt_element_named, ns, 0, prefix, u":", local_name));
    }
    // With announce_now false, nothing is announced here, so a caller can build the subtree first
    // and then announce it through announce_inserted. If the parent refuses both element kinds,
    // end is returned.
    if (announce_now && created.is_valid()) announce(created, false, notify_kind::inserted);
    return created;
}

node_handle storage_xml::create_attribute(node_handle element, std::u16string_view local_name,
                                          std::u16string_view prefix, std::u16string_view namespace_uri)
{
    if (local_name.empty() || !element.is_valid() || !xml_is_element(element->data.kind)) return end();
    if (!prefix.empty()) check_prefix(prefix);
    // With an explicit URI, that namespace is used. With neither URI nor prefix, the attribute
    // takes the element's own namespace. A prefix without a URI leaves ns_none.
    std::uint8_t ns = ns_none;
    if (!namespace_uri.empty())
        ns = namespace_index(namespace_uri);
    else if (prefix.empty())
        ns = namespace_of(element, false);
    const name_table* table = m_attribute_names[ns];
    const std::uint16_t id = table ? table->find(local_name) : 0;
    node_handle created;
    if (id != 0) {
        // A known attribute stores its namespace, id and prefix only.
        created = insert_ordered(element, make_name_data(xt_attr_known, ns, id, prefix));
    } else {
        // Unprefixed "id" or prefixed "xml:id" becomes an ID attribute, which announce and value
        // changes keep in the ID index.
        const bool is_id = prefix.empty() ? local_name == u"id" : (prefix == u"xml" && local_name == u"id");
        const std::uint8_t kind = is_id ? xt_id_attr_ns : xt_attr_ns;
        created = prefix.empty() ? insert_ordered(element, make_name_data(kind, ns, 0, local_name))
                                 : insert_ordered(element, make_name_data(kind, ns, 0, prefix, u":", local_name));
    }
    // A fresh ID attribute has no value yet, so index_id records nothing until its text arrives.
    announce(created, false, notify_kind::inserted);
    return created;
}

node_handle storage_xml::create_plain_attribute(node_handle element, std::u16string_view name)
{
    if (name.empty() || !element.is_valid() || !xml_is_element(element->data.kind)) return end();
    // The name is stored as given, colon included, with no namespace byte (ns -1). When announce
    // runs, it may turn the attribute into a known one of the element's namespace.
    const bool is_id = name == u"id" || name == u"xml:id";
    node_handle created = insert_ordered(element, make_name_data(is_id ? xt_id_attr : xt_attr, -1, 0, name));
    announce(created, false, notify_kind::inserted);
    return created;
}

bool storage_xml::set_attribute_value(node_handle attribute, std::u16string_view value)
{
    if (!attribute.is_valid() || !xml_is_attribute(attribute->data.kind)) return false;
    // The first text child is kept, and the other text and entity-reference children are erased;
    // other kinds stay.
    xml_node* first_text = nullptr;
    for (xml_node* c = attribute->first_child; c;) {
        xml_node* next = c->next_sibling;
        if (c->data.kind == xt_text && !first_text)
            first_text = c;
        else if (c->data.kind == xt_text || c->data.kind == xt_entity_ref)
            erase(node_handle(c));
        c = next;
    }
    // Reusing the first text node makes set_text fire character-data and value-change events.
    // Without one, create_text fires the insertion and value change through announce.
    if (first_text)
        set_text(node_handle(first_text), value);
    else
        create_text(attribute, value.data(), value.size());
    return true;
}

node_handle storage_xml::create_text(node_handle parent, const char16_t* text, std::size_t length)
{
    // may_hold_content also rejects an invalid parent, so text never becomes a top-level node.
    if (!may_hold_content(parent, xt_text)) return end();
    node_handle created = insert_ordered(parent, make_text_data(xt_text, text, length));
    // The event text is filled only when someone could receive it; announce keeps it for content
    // kinds.
    if (!m_consumers.empty()) m_event.new_text.assign(text, length);
    announce(created, false, notify_kind::inserted);
    return created;
}

node_handle storage_xml::create_cdata(node_handle parent, const char16_t* text, std::size_t length)
{
    if (!may_hold_content(parent, xt_cdata)) return end();
    node_handle created = insert_ordered(parent, make_text_data(xt_cdata, text, length));
    if (!m_consumers.empty()) m_event.new_text.assign(text, length);
    announce(created, false, notify_kind::inserted);
    return created;
}

node_handle storage_xml::create_comment(node_handle parent, std::u16string_view text)
{
    if (!may_hold_content(parent, xt_comment)) return end();
    node_handle created = insert_ordered(parent, make_text_data(xt_comment, text.data(), text.size()));
    if (!m_consumers.empty()) m_event.new_text.assign(text);
    announce(created, false, notify_kind::inserted);
    return created;
}

node_handle storage_xml::create_pi(node_handle parent, std::u16string_view target, std::u16string_view data)
{
    if (!may_hold_content(parent, xt_pi)) return end();
    // The target goes in the PI node itself, and the data in a child of kind xt_pi_data, which is
    // appended without kind ordering.
    node_handle pi = insert_ordered(parent, make_text_data(xt_pi, target.data(), target.size()));
    m_tree.append_child(pi, make_text_data(xt_pi_data, data.data(), data.size()));
    MORVANE_CHECK(pi->first_child && pi->first_child->data.kind == xt_pi_data, "storage_xml");
    if (!m_consumers.empty()) m_event.new_text.assign(data);
    // Consumers are told only after the data child is attached.
    announce(pi, false, notify_kind::inserted);
    return pi;
}

bool storage_xml::set_text(node_handle node, std::u16string_view text)
{
    if (!node.is_valid()) return false;
    const std::uint8_t k = node->data.kind;
    // Only nodes that hold plain character data can be rewritten; anything else returns false.
    if (k != xt_text && k != xt_cdata && k != xt_comment && k != xt_pi_data) return false;
    m_event.old_text = node->data.text();
    // Unchanged text returns success with no notification. The old text is still left in the
    // event.
    if (m_event.old_text == text) return true;
    xml_node_data replacement = make_text_data(k, text.data(), text.size());
    node->data = std::move(replacement);
    m_event.new_text.assign(text);
    // The event key must point at the node's document or parse before consumers are called.
    resolve_key(node);
    m_event.code = 0;
    m_event.first = describe(node.node);
    m_event.second = describe(node->parent);
    const auto& changed = takers(notify_character_data_changed);
    for (std::size_t i = 0; i < changed.size(); ++i)
        if (consumer_accepts(changed[i])) changed[i]->character_data_changed(m_event);
    xml_node* parent = node->parent;
    // Text inside an attribute is its value, so the attribute is re-indexed and its change
    // announced.
    if (k == xt_text && parent && xml_is_attribute(parent->data.kind)) value_changed(node_handle(parent));
    return true;
}

void storage_xml::set_document_encoding(node_handle document, std::u16string_view name)
{
    // An invalid handle falls back to the current document; with none, nothing is stored.
    if (!document.is_valid()) document = m_current_document;
    if (!document.is_valid()) return;
    // The payload is one tag byte followed by the UTF-16 name, which document_encoding reads with
    // text(1).
    byte_buffer payload;
    put_u8(payload, xml_property_encoding);
    put_string16(payload, name);
    for (xml_node* c = document->first_child; c; c = c->next_sibling) {
        if (c->data.kind == xt_property && c->data.size() > 0 && c->data.bytes()[0] == xml_property_encoding) {
            // An existing encoding property is overwritten in place, so a document never holds
            // two.
            c->data.assign(payload.data(), static_cast<std::uint32_t>(payload.size()));
            return;
        }
    }
    // The property is added through the kind order without any announcement.
    insert_child(document, xt_property, payload.data(), static_cast<std::uint32_t>(payload.size()));
}

std::u16string storage_xml::document_encoding(node_handle document) const
{
    if (!document.is_valid()) document = m_current_document;
    if (!document.is_valid()) return {};
    for (xml_node* c = document->first_child; c; c = c->next_sibling)
        if (c->data.kind == xt_property && c->data.size() > 0 && c->data.bytes()[0] == xml_property_encoding)
            return c->data.text(1);
    return {};
}

// ---- notifications ------------------------------------------------------

void storage_xml::resolve_key(node_handle node)
{
    // While parsing, every event is keyed to the parsed document without climbing from each node,
    // and m_in_current_document keeps the value begin_parsing set.
    if (m_parsing) {
        m_event_key = m_parsed_document.node;
        return;
    }
    const node_handle top = top_level_of(node);
    m_event_key = top.node;
    // Outside parsing, the key is the node's top-level ancestor, or the node itself when detached.
    m_in_current_document = top.is_valid() && top == m_current_document;
}

void storage_xml::index_id(xml_node* attribute, bool add)
{
    // Any earlier entry of this attribute is dropped first, so a changed value replaces its old
    // key. m_id_of maps the attribute to its entry in m_ids.
    const auto old = m_id_of.empty() ? m_id_of.end() : m_id_of.find(attribute);
    if (old != m_id_of.end()) {
        m_ids.erase(old->second);
        m_id_of.erase(old);
    }
    if (!add) return;
    std::u16string value;
    // An empty value is no ID (and is what every ID attribute has between
    // its creation and its value).
    if (!get_attribute_value(node_handle(attribute), value)) return;
    // m_ids allows several attributes with one value (get_element_by_id walks an equal_range), and
    // the iterator returned by emplace is remembered for removal.
    m_id_of.emplace(attribute, m_ids.emplace(std::move(value), attribute));
}

void storage_xml::value_changed(node_handle attribute)
{
    const std::uint8_t k = attribute->data.kind;
    // The index is updated before the no-consumer return, so it stays current even when nobody
    // listens.
    if (k == xt_id_attr || k == xt_id_attr_ns) index_id(attribute.node, true);
    if (m_consumers.empty()) return;
    m_event.code = attribute_value_changed;
    m_event.first = describe(attribute->parent);
    m_event.second = describe(attribute.node);
    const auto& changed = takers(notify_attribute_changed);
    for (std::size_t i = 0; i < changed.size(); ++i)
        if (consumer_accepts(changed[i])) changed[i]->attribute_changed(m_event);
}

void storage_xml::adopt_known_name(xml_node* attribute)
{
    // A plain attribute (or one with namespace 0) of a known element takes the
    // element's vocabulary when its name is in that namespace's table.
    const std::uint8_t k = attribute->data.kind;
    xml_node* owner = attribute->parent;
    if (!owner || owner->data.kind != xt_element_known) return;
    // Namespace index 0 is treated like no namespace, so such attributes may adopt a name as well.
    if (!(k == xt_attr || (k == xt_attr_ns && attribute->data.namespace_index() == 0))) return;
    const std::uint8_t ns = owner->data.namespace_index();
    // Namespace 0 has no table to consult.
    const name_table* table = ns ? m_attribute_names[ns] : nullptr;
    if (!table) return;
    const std::u16string name = attribute->data.text(name_offset(k));
    const std::uint16_t id = table->find(name);
    // The new payload holds only namespace and id (3 bytes, no prefix), and the original name text
    // is gone; restore_plain_name relies on both.
    if (id != 0) attribute->data = make_name_data(xt_attr_known, ns, id, {});
}

void storage_xml::restore_plain_name(xml_node* attribute)
{
    if (attribute->data.kind != xt_attr_known || attribute->data.namespace_index() == 0) return;
    // Only names adopted from the element's namespace go back to plain form;
    // those were stored without a prefix and with the element's index.
    xml_node* owner = attribute->parent;
    // The attribute is reverted only when it still has the element's namespace, its 3-byte adopted
    // form, and an entry in m_plain_adopted, which is removed here.
    if (!owner || owner->data.namespace_index() != attribute->data.namespace_index() ||
        attribute->data.size() != 3 || m_plain_adopted.erase(attribute) == 0)
        return;
    const name_table* table = m_attribute_names[attribute->data.namespace_index()];
    const std::u16string_view name = table ? table->name_of(attribute->data.name_id()) : std::u16string_view();
    // The plain name is rebuilt from the table as an xt_attr without a namespace byte.
    attribute->data = make_name_data(xt_attr, -1, 0, name);
}

void storage_xml::announce(node_handle node, bool with_subtree, notify_kind how)
{
    if (!node.is_valid()) return;
    const std::uint8_t k = node->data.kind;
    const bool element = xml_is_element(k);
    const bool attribute = xml_is_attribute(k);
    // Only elements, attributes and content kinds are announced; properties, records and other
    // kinds are ignored.
    if (!element && !attribute && !is_content_kind(k)) return;
    resolve_key(node);
    const bool inserting = how == notify_kind::inserted;
    // Element and attribute events carry no text, while content events keep the new_text set by
    // their creator.
    if (element || attribute) {
        m_event.new_text.clear();
        m_event.old_text.clear();
    }

    // On insertion, a plain attribute may adopt a known name, and m_plain_adopted remembers that
    // so removal can undo it. ID attributes are then indexed.
    if (attribute && inserting) {
        if (k == xt_attr || k == xt_attr_ns) {
            const std::uint8_t before = node->data.kind;
            adopt_known_name(node.node);
            if (node->data.kind != before) m_plain_adopted.insert(node.node);
        }
        if (node->data.kind == xt_id_attr || node->data.kind == xt_id_attr_ns) index_id(node.node, true);
    }

    // Without consumers only the index upkeep above and below is needed; a
    // notification nobody takes (most of them while parsing) is not prepared.
    const bool notify = !m_consumers.empty();
    // The node-level event is prepared only when a consumer takes it.
    if (const auto& told = takers(inserting ? notify_node_inserted : notify_node_removing); notify && !told.empty()) {
        m_event.code = 0;
        m_event.first = describe(node.node);
        m_event.second = describe(node->parent);
        for (std::size_t i = 0; i < told.size(); ++i) {
            xml_storage_consumer* c = told[i];
            if (!consumer_accepts(c)) continue;
            if (inserting)
                c->node_inserted(m_event);
            else
                c->node_removing(m_event);
        }
    }

    // The walk is needed for subtree consumers, or for with_subtree so that descendant ID
    // attributes are indexed.
    const bool notify_subtree =
        notify && !takers(inserting ? notify_subtree_inserted : notify_subtree_removing).empty();
    if ((element || attribute) && (notify_subtree || with_subtree)) {
        // Without with_subtree, the loop visits only the node itself and breaks after one pass.
        node_handle it = node;
        node_handle stop = node;
        if (with_subtree) {
            // First node after the subtree; found by climbing, so only when
            // the walk needs it (a deep chain would make it quadratic).
            stop.skip_children = true;
            ++stop;
        }
        do {
            // Record kinds, and everything below them, are skipped as one unit.
            if (it->data.kind >= xt_first_record_kind) {
                it.skip_children = true;
                ++it;
                continue;
            }
            // The node itself is indexed elsewhere, on insertion above and on removal below.
            if (it != node) {
                // Descendant ID attributes follow their subtree in and out of the index.
                const std::uint8_t dk = it->data.kind;
                if (dk == xt_id_attr || dk == xt_id_attr_ns) index_id(it.node, inserting);
            }
            const auto& told = takers(inserting ? notify_subtree_inserted : notify_subtree_removing);
            if (notify && !told.empty()) {
                m_event.code = 0;
                m_event.first = describe(it.node);
                m_event.second = describe(it->parent);
                for (std::size_t i = 0; i < told.size(); ++i) {
                    xml_storage_consumer* c = told[i];
                    if (!consumer_accepts(c)) continue;
                    if (inserting)
                        c->subtree_inserted(m_event);
                    else
                        c->subtree_removing(m_event);
                }
            }
            if (!with_subtree) break;
            // The walk ends at the first node after the subtree, or at null when climbing leaves
            // the top level.
            ++it;
        } while (it.node && it != stop);
    }

    // The attribute-level add or remove event comes after the subtree events.
    if (attribute) {
        if (notify && !takers(notify_attribute_changed).empty()) {
            m_event.code = inserting ? attribute_added : attribute_removed;
            m_event.first = describe(node->parent);
            m_event.second = describe(node.node);
            const auto& changed = takers(notify_attribute_changed);
            for (std::size_t i = 0; i < changed.size(); ++i)
                if (consumer_accepts(changed[i])) changed[i]->attribute_changed(m_event);
        }
        // On removal, the ID entry is dropped and an adopted name reverted only after consumers
        // were told, so they still see the attribute as it was.
        if (!inserting) {
            index_id(node.node, false);
            restore_plain_name(node.node);
        }
    }

    // New text or an entity reference under an attribute changes its value.
    if (inserting && (k == xt_text || k == xt_entity_ref)) {
        xml_node* parent = node->parent;
        if (parent && xml_is_attribute(parent->data.kind)) value_changed(node_handle(parent));
    }
}

void storage_xml::announce_inserted(node_handle node, bool with_subtree)
{
    announce(node, with_subtree, notify_kind::inserted);
}

bool storage_xml::can_hold(node_handle parent, std::uint8_t kind) const
{
    // Attributes may go only under elements; every other kind follows may_hold_content.
    if (xml_is_attribute(kind)) return parent.is_valid() && xml_is_element(parent->data.kind);
    // The generic element kind is checked as a named element.
    if (kind == xt_element) kind = xt_element_named;
    return may_hold_content(parent, kind);
}

bool storage_xml::insert_node(node_handle parent, node_handle node, node_handle before)
{
    if (!parent.is_valid() || !node.is_valid()) return false;
    // before must already be a child of parent and must differ from the node being inserted.
    if (before.is_valid() && (before->parent != parent.node || before == node)) return false;
    if (!can_hold(parent, node->data.kind)) return false;
    // This rejects moving a node into itself or into its own descendant, which would cut the
    // subtree off from the tree.
    for (xml_node* p = parent.node; p; p = p->parent)
        if (p == node.node) return false;
    // A node with a parent is first announced as removed and detached to the top level; a
    // top-level node moves directly.
    if (node->parent) remove(node);
    xml_node* position = before.is_valid() ? before.node : nullptr;
    // Without before, the node goes after the last sibling of no higher priority, matching
    // insert_ordered. An unregistered kind goes last.
    if (!position) {
        // The end of the node's group, as insert_ordered places a new child.
        const kind_order_entry& order = m_kind_order[node->data.kind];
        xml_node* after = parent->last_child;
        if (order.registered)
            while (after && m_kind_order[after->data.kind].priority > order.priority) after = after->prev_sibling;
        position = after ? after->next_sibling : parent->first_child;
    }
    if (position)
        m_tree.move_before(node_handle(position), node);
    else
        m_tree.move_last_child(parent, node);
    // The whole moved subtree is announced, so its ID attributes enter the index.
    announce(node, true, notify_kind::inserted);
    // An inserted attribute also reports a value change, which re-indexes it when it is an ID.
    if (xml_is_attribute(node->data.kind)) value_changed(node);
    return true;
}

// ---- reading ------------------------------------------------------------

std::u16string storage_xml::get_text(node_handle element) const
{
    std::u16string out;
    if (!element.is_valid()) return out;
    // Only direct children of text kinds are joined; text in nested elements is left out.
    for (xml_node* c = element->first_child; c; c = c->next_sibling)
        if (xml_is_text(c->data.kind)) append_string16(out, c->data.bytes(), c->data.size() / 2);
    return out;
}

std::u16string storage_xml::get_local_name(node_handle node) const
{
    if (!node.is_valid()) return {};
    const xml_node_data& d = node->data;
    if (d.kind == xt_element_known || d.kind == xt_attr_known) {
        const bool attr = d.kind == xt_attr_known;
        // A known attribute's table comes from its own namespace, or from its element's when its
        // own is 0.
        const std::uint8_t ns = attr ? namespace_of(node, true) : d.namespace_index();
        const name_table* table = attr ? m_attribute_names[ns] : m_element_names[ns];
        return table ? std::u16string(table->name_of(d.name_id())) : std::u16string();
    }
    if (!xml_is_element(d.kind) && !xml_is_attribute(d.kind)) return {};
    std::u16string q = d.text(name_offset(d.kind));
    const std::size_t colon = q.find(u':');
    // Stored names are qualified, so the local part is what follows the first colon. For example,
    // "svg:rect" gives "rect".
    return colon == std::u16string::npos ? q : q.substr(colon + 1);
}

std::u16string storage_xml::get_qualified_name(node_handle node) const
{
    if (!node.is_valid()) return {};
    const xml_node_data& d = node->data;
    if (d.kind == xt_element_known || d.kind == xt_attr_known) {
        // Offset 3 skips the namespace byte and the id. Adopted attributes are exactly 3 bytes, so
        // their prefix comes out empty.
        std::u16string q = d.text(3); // the prefix, if any
        if (!q.empty()) q += u':';
        q += get_local_name(node);
        return q;
    }
    if (!xml_is_element(d.kind) && !xml_is_attribute(d.kind)) return {};
    return d.text(name_offset(d.kind));
}

bool storage_xml::get_attribute_value(node_handle attribute, std::u16string& out) const
{
    out.clear();
    if (!attribute.is_valid()) return false;
    // Only text children count; entity references add nothing.
    for (xml_node* c = attribute->first_child; c; c = c->next_sibling)
        if (c->data.kind == xt_text) append_string16(out, c->data.bytes(), c->data.size() / 2);
    // An empty value returns false, which index_id takes as "no ID".
    return !out.empty();
}

bool storage_xml::has_name(node_handle element, std::u16string_view name) const
{
    if (!element.is_valid() || !xml_is_element(element->data.kind)) return false;
    // "*" matches any element.
    if (name == u"*") return true;
    const xml_node_data& d = element->data;
    // Non-known elements compare their stored qualified text directly, with no string built.
    if (d.kind != xt_element_known) return d.text_equals(name, name_offset(d.kind));
    return get_qualified_name(element) == name;
}

std::uint8_t storage_xml::namespace_of(node_handle node, bool inherit) const
{
    if (!node.is_valid()) return ns_none;
    const std::uint8_t k = node->data.kind;
    // A document reports the namespace of its document element.
    if (k == xt_document) return namespace_of(document_element(node), false);
    const std::uint8_t ns = node->data.namespace_index();
    // Index 0 counts as "no namespace" and can be replaced by inheritance.
    if (ns != 0) return ns;
    if (inherit && xml_is_attribute(k) && node->parent && xml_is_element(node->parent->data.kind))
        return node->parent->data.namespace_index();
    return ns_none;
}

// ---- collections --------------------------------------------------------

bool storage_xml::get_attributes(node_handle element, std::vector<node_handle>& out) const
{
    const std::size_t before = out.size();
    if (element.is_valid())
        for (xml_node* c = element->first_child; c; c = c->next_sibling)
            if (xml_is_attribute(c->data.kind)) out.emplace_back(c);
    // Results are appended, and the return value says whether anything was added.
    return out.size() != before;
}

namespace {

bool is_child_node_kind(std::uint8_t k)
{
    // Attributes, properties, PI data and records are not child nodes.
    return k == xt_comment || k == xt_pi || k == xt_entity || k == xt_entity_ref || k == xt_cdata || k == xt_text ||
           xml_is_element(k);
}

// Pre-order over the content below `root` (not root itself), entering only
// nodes of child-node kinds; calls f for each. Iterative.
template <class F>
void walk_content(node_handle root, bool deep, F&& f)
{
    // root must be valid, since its first child is read without a check; both callers test it.
    for (xml_node* n = root->first_child; n;) {
        const bool content = is_child_node_kind(n->data.kind);
        if (content) f(n);
        // Only content nodes are entered, so the text children of attributes are never visited.
        if (deep && content && n->first_child) {
            n = n->first_child;
            continue;
        }
        // The walk climbs until a node with a next sibling is found, and stops on reaching root.
        while (n && !n->next_sibling) {
            n = n->parent;
            if (n == root.node) {
                n = nullptr;
                break;
            }
        }
        if (n) n = n->next_sibling;
    }
}

} // namespace

bool storage_xml::get_child_nodes(node_handle node, std::vector<node_handle>& out, bool deep) const
{
    const std::size_t before = out.size();
    if (node.is_valid()) walk_content(node, deep, [&](xml_node* n) { out.emplace_back(n); });
    return out.size() != before;
}

bool storage_xml::get_elements_by_name(node_handle node, std::u16string_view name, std::vector<node_handle>& out,
                                       bool deep) const
{
    const std::size_t before = out.size();
    if (node.is_valid())
        walk_content(node, deep, [&](xml_node* n) {
            if (has_name(node_handle(n), name)) out.emplace_back(n);
        });
    return out.size() != before;
}

bool storage_xml::get_elements_by_name_ns(node_handle node, std::u16string_view namespace_uri,
                                          std::u16string_view local_name, std::vector<node_handle>& out,
                                          bool deep) const
{
    const std::size_t before = out.size();
    if (node.is_valid())
        walk_content(node, deep, [&](xml_node* n) {
            if (!xml_is_element(n->data.kind)) return;
            const node_handle h(n);
            // "*" matches any namespace or name. Namespaces are compared by URI string, not by
            // index.
            if (namespace_uri != u"*" && this->namespace_uri(namespace_of(h, false)) != namespace_uri) return;
            if (local_name != u"*" && get_local_name(h) != local_name) return;
            out.push_back(h);
        });
    return out.size() != before;
}

node_handle storage_xml::find_attribute(node_handle element, std::u16string_view name, bool create)
{
    if (!element.is_valid() || !xml_is_element(element->data.kind)) return end();
    // Attributes are taken to form one run. Records before them are skipped, and the first other
    // non-attribute child, or any child after the run, ends the search.
    bool in_run = false;
    for (xml_node* c = element->first_child; c; c = c->next_sibling) {
        if (!xml_is_attribute(c->data.kind)) {
            if (in_run || c->data.kind < xt_first_record_kind) break;
            continue; // model records before the attributes
        }
        in_run = true;
        // The match is on the full qualified name, prefix included.
        if (get_qualified_name(node_handle(c)) == name) return node_handle(c);
    }
    // When create is set, a missing name is added as a plain attribute.
    return create ? create_plain_attribute(element, name) : end();
}

node_handle storage_xml::find_known_attribute(node_handle element, std::uint8_t ns, std::uint16_t id) const
{
    if (!element.is_valid() || !xml_is_element(element->data.kind)) return end();
    bool in_run = false;
    for (xml_node* c = element->first_child; c; c = c->next_sibling) {
        if (!xml_is_attribute(c->data.kind)) {
            if (in_run || c->data.kind < xt_first_record_kind) break;
            continue;
        }
        in_run = true;
        // The match is on namespace and id alone; the stored prefix is ignored.
        if (c->data.kind == xt_attr_known && c->data.namespace_index() == ns && c->data.name_id() == id)
            return node_handle(c);
    }
    return end();
}

node_handle storage_xml::get_element_by_id(node_handle document, std::u16string_view id) const
{
    if (!document.is_valid()) document = m_current_document;
    if (!document.is_valid()) return end();
    // Every attribute with this value is tried, and the first whose element lies in the document
    // wins. The handle returned is the attribute node itself.
    const auto range = m_ids.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        for (xml_node* n = it->second->parent; n; n = n->parent)
            if (n == document.node) return node_handle(it->second);
    }
    return end();
}

// ---- removal ------------------------------------------------------------

void storage_xml::remove(node_handle node)
{
    if (!node.is_valid()) return;
    // Properties are freed outright, with no announcement.
    if (node->data.kind == xt_property) {
        erase(node);
        return;
    }
    // Only nodes that have a parent can be removed; top-level nodes go through erase.
    if (!MORVANE_CHECK(node->parent != nullptr, "storage_xml")) return;
    // The removal is announced while the node still sits in place, so consumers can see its
    // parent.
    announce(node, true, notify_kind::removing);
    // The node and its subtree are parked at the top level, not freed, so they can be inserted
    // again or erased later.
    m_tree.move_last_child(end(), node);
}

void storage_xml::erase(node_handle node)
{
    if (!node.is_valid()) return;
    // The subtree walk is skipped when neither index has entries.
    if (!m_id_of.empty() || !m_plain_adopted.empty()) {
        // Forget index entries of every node about to be freed.
        node_handle it = node;
        node_handle stop = node;
        // stop is the first node after the subtree.
        stop.skip_children = true;
        ++stop;
        do {
            m_plain_adopted.erase(it.node);
            if (m_id_of.count(it.node)) index_id(it.node, false);
            ++it;
        } while (it.node && it != stop);
    }
    // Handles to the current or parsed document are reset when that exact node is erased.
    if (m_current_document == node) m_current_document = end();
    if (m_parsed_document == node) m_parsed_document = end();
    // Nodes are freed without any announcement.
    m_tree.erase(node);
}

void storage_xml::clear()
{
    // All nodes, indexes and the nested parse state are dropped; namespaces and consumers are
    // kept.
    m_outer_parses.clear();
    m_parsing = false;
    m_ids.clear();
    m_id_of.clear();
    m_plain_adopted.clear();
    m_tree.clear();
    m_current_document = end();
    m_parsed_document = end();
}

void storage_xml::reset(bool notify)
{
    clear();
    for (auto it = m_namespace_index.begin(); it != m_namespace_index.end();) {
        // Only namespaces registered above index 10 are forgotten; the fixed ones stay.
        if (it->second > 10) {
            m_namespace_uri.erase(it->second);
            it = m_namespace_index.erase(it);
        } else {
            ++it;
        }
    }
    // The next URI registered after a reset gets index 11.
    m_namespace_counter = 10;
    // The ring may still name dropped indices.
    for (std::u16string& uri : m_recent_uri) uri.clear();
    // Without notify, m_in_current_document is left unchanged.
    if (!notify) return;
    m_in_current_document = true;
    // Every consumer is told, whatever its notification masks.
    for (std::size_t i = 0; i < m_consumers.size(); ++i) m_consumers[i]->storage_cleared();
}

// ---- value records ------------------------------------------------------

node_handle storage_xml::record_container(node_handle element, bool create)
{
    if (!element.is_valid()) return end();
    xml_node* first = element->first_child;
    // A container is recognized only when it is the element's first child.
    if (first && first->data.kind == xt_record_container) return node_handle(first);
    if (!create) return end();
    // Always the first child, whether or not the kind order knows kind 110.
    if (!first) return m_tree.append_child(element, xml_node_data(xt_record_container, nullptr, 0));
    // It is inserted straight into the tree, bypassing the kind order.
    return m_tree.insert(node_handle(first), xml_node_data(xt_record_container, nullptr, 0));
}

node_handle storage_xml::find_record(node_handle element, std::uint8_t kind, std::uint16_t id) const
{
    if (!element.is_valid()) return end();
    xml_node* container = element->first_child;
    if (!container || container->data.kind != xt_record_container) return end();
    for (xml_node* r = container->first_child; r; r = r->next_sibling)
        if (r->data.kind == kind && r->data.size() >= 2 && get_u16(r->data.bytes()) == id) return node_handle(r);
    return end();
}

node_handle storage_xml::set_record(node_handle element, std::uint8_t kind, const std::uint8_t* bytes,
                                    std::uint32_t size)
{
    // The first two bytes carry the id, so anything shorter is rejected.
    if (size < 2) return end();
    return set_record(element, kind, get_u16(bytes), bytes + 2, size - 2);
}

node_handle storage_xml::set_record(node_handle element, std::uint8_t kind, std::uint16_t id,
                                    const std::uint8_t* rest, std::uint32_t rest_size)
{
    // Only record kinds are accepted.
    if (!element.is_valid() || kind < xt_first_record_kind) return end();
    // The id is written low byte first, followed by the rest of the payload.
    const auto fill = [&](xml_node_data& d) {
        d.resize(2 + rest_size);
        std::uint8_t* b = d.bytes();
        b[0] = static_cast<std::uint8_t>(id);
        b[1] = static_cast<std::uint8_t>(id >> 8);
        if (rest_size) std::memcpy(b + 2, rest, rest_size);
    };
    node_handle existing = find_record(element, kind, id);
    if (existing.is_valid()) {
        // An existing record is overwritten in place, keeping its position.
        fill(existing->data);
        return existing;
    }
    xml_node_data record;
    record.kind = kind;
    fill(record);
    // A new record goes into the container, which is created on demand, in kind order.
    return insert_ordered(record_container(element, true), std::move(record));
}

bool storage_xml::remove_record(node_handle element, std::uint8_t kind, std::uint16_t id)
{
    node_handle r = find_record(element, kind, id);
    if (!r.is_valid()) return false;
    // The record is freed directly through the tree, with no announcement or index upkeep.
    m_tree.erase(r);
    return true;
}

void storage_xml::remove_records(node_handle element, std::uint8_t kind)
{
    node_handle container = record_container(element, false);
    if (!container.is_valid()) return;
    for (xml_node* r = container->first_child; r;) {
        // The next sibling is saved first, because erase clears the node's links and recycles it.
        xml_node* next = r->next_sibling;
        if (r->data.kind == kind) m_tree.erase(node_handle(r));
        r = next;
    }
}

} // namespace morvane
