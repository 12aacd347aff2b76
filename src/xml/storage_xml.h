// The XML document storage: every document an engine holds (main document,
// referenced documents and images, fragments, detached nodes) lives in one
// tree of small typed nodes with byte payloads. Names of known vocabularies
// are a namespace index and a 16-bit id; every change is broadcast to the
// registered consumers in registration order. The storage knows nothing of
// SVG: vocabularies plug in through name tables and the kind-order table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xml/storage_ntree.h"

namespace morvane {

// ---- Node kinds ---------------------------------------------------------
constexpr std::uint8_t xt_document = 1;       // URL, UTF-16
constexpr std::uint8_t xt_resource = 3;       // URL, UTF-16 (an external raster image)
constexpr std::uint8_t xt_resource_data = 4;  // sub-kind byte, then the sub-kind's payload
constexpr std::uint8_t xt_document_type = 10; // known to the DOM only
constexpr std::uint8_t xt_fragment = 20;      // owner pointer
constexpr std::uint8_t xt_notation = 30;      // known to the DOM only
constexpr std::uint8_t xt_comment = 31;       // text
constexpr std::uint8_t xt_pi = 32;            // target; first child is xt_pi_data
constexpr std::uint8_t xt_pi_data = 33;       // data
constexpr std::uint8_t xt_entity = 34;        // known to the DOM only; a container
constexpr std::uint8_t xt_entity_ref = 35;    // name
constexpr std::uint8_t xt_cdata = 40;         // text
constexpr std::uint8_t xt_text = 41;          // text
constexpr std::uint8_t xt_element = 50;       // qualified name
constexpr std::uint8_t xt_element_named = 51; // ns index, qualified name
constexpr std::uint8_t xt_element_known = 52; // ns index, id (u16), prefix if any
constexpr std::uint8_t xt_id_attr = 60;       // qualified name
constexpr std::uint8_t xt_id_attr_ns = 61;    // ns index, qualified name
constexpr std::uint8_t xt_attr = 63;          // qualified name
constexpr std::uint8_t xt_attr_ns = 64;       // ns index, qualified name
constexpr std::uint8_t xt_attr_known = 65;    // ns index, id (u16), prefix if any
constexpr std::uint8_t xt_property = 80;      // property id byte, value
// Kinds from 110 up are the vocabulary model's value records; never broadcast.
constexpr std::uint8_t xt_first_record_kind = 110;
constexpr std::uint8_t xt_record_container = 110; // the element's first child, holds its records

constexpr bool xml_is_element(std::uint8_t kind) { return kind >= 50 && kind <= 52; }
constexpr bool xml_is_attribute(std::uint8_t kind)
{
    return kind == 60 || kind == 61 || kind == 63 || kind == 64 || kind == 65;
}
constexpr bool xml_is_text(std::uint8_t kind) { return kind == xt_text || kind == xt_cdata; }
// Kinds whose first data byte is a namespace index.
constexpr bool xml_has_namespace_byte(std::uint8_t kind)
{
    return kind == 51 || kind == 52 || kind == 61 || kind == 64 || kind == 65;
}

// Document property ids (xt_property).
constexpr std::uint8_t xml_property_encoding = 1;

// ---- Namespaces ---------------------------------------------------------
constexpr std::uint8_t ns_none = 0;
constexpr std::uint8_t ns_xml = 1;
constexpr std::uint8_t ns_xmlns = 2;
constexpr std::uint8_t ns_xlink = 3;
constexpr std::uint8_t ns_xml_events = 4;
constexpr std::uint8_t ns_svg = 5; // registered by the SVG implementor

constexpr std::u16string_view ns_uri_xml = u"http://www.w3.org/XML/1998/namespace";
constexpr std::u16string_view ns_uri_xmlns = u"http://www.w3.org/2000/xmlns/";
constexpr std::u16string_view ns_uri_xlink = u"http://www.w3.org/1999/xlink";
constexpr std::u16string_view ns_uri_xml_events = u"http://www.w3.org/2001/xml-events";
constexpr std::u16string_view ns_uri_svg = u"http://www.w3.org/2000/svg";

// ---- Node data ----------------------------------------------------------
// Kind byte plus a payload grown by reallocation. Payloads of up to 23 bytes
// (known names, short values) live inside the node, which saves a heap block
// for most nodes of a document. Strings in payloads are UTF-16 little-endian
// without terminator; read them through the accessors below or the helpers
// of core/types_data.h.
class xml_node_data {
public:
    xml_node_data() = default;
    xml_node_data(std::uint8_t kind, const std::uint8_t* bytes, std::uint32_t size);
    ~xml_node_data();
    xml_node_data(xml_node_data&& o) noexcept;
    xml_node_data& operator=(xml_node_data&& o) noexcept;
    xml_node_data(const xml_node_data&) = delete;
    xml_node_data& operator=(const xml_node_data&) = delete;

    std::uint8_t kind = 0;

    const std::uint8_t* bytes() const { return m_capacity > k_inline ? heap() : m_store; }
    std::uint8_t* bytes() { return m_capacity > k_inline ? heap() : m_store; }
    std::uint32_t size() const { return m_size; }

    void assign(const std::uint8_t* bytes, std::uint32_t size);
    void append(const std::uint8_t* bytes, std::uint32_t size);
    void resize(std::uint32_t size);

    // UTF-16 text from byte `offset` to the end of the payload.
    std::u16string text(std::uint32_t offset = 0) const;
    std::size_t text_length(std::uint32_t offset = 0) const { return offset < m_size ? (m_size - offset) / 2 : 0; }
    bool text_equals(std::u16string_view s, std::uint32_t offset = 0) const;
    // Namespace index (first byte) of kinds that carry one, else 0. Inline:
    // every notification describes its nodes through these two.
    std::uint8_t namespace_index() const { return xml_has_namespace_byte(kind) && m_size > 0 ? bytes()[0] : 0; }
    // Name id (bytes 1-2) of known elements and attributes, else 0.
    std::uint16_t name_id() const
    {
        if ((kind != xt_element_known && kind != xt_attr_known) || m_size <= 2) return 0;
        const std::uint8_t* b = bytes();
        return static_cast<std::uint16_t>(b[1] | (b[2] << 8));
    }

private:
    static constexpr std::uint32_t k_inline = 23;
    // The heap pointer is kept in m_store (copied, never cast) when the
    // payload outgrows it.
    std::uint8_t* heap() const
    {
        std::uint8_t* p;
        std::memcpy(&p, m_store, sizeof p);
        return p;
    }
    void release();

    std::uint8_t m_store[k_inline];
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = k_inline;
};

using xml_node = ntree_node<xml_node_data>;
using node_handle = ntree_handle<xml_node_data>;

// ---- Name tables --------------------------------------------------------
struct name_entry {
    std::u16string_view name;
    std::uint16_t id;
};

// Maps local names of one namespace to 16-bit ids (never 0) and back. The
// entries' strings must outlive the table (use string literals).
class name_table {
public:
    using id_lookup = std::uint16_t (*)(std::u16string_view name);
    using name_lookup = std::u16string_view (*)(std::uint16_t id);

    name_table(const name_entry* entries, std::size_t count);
    template <std::size_t N>
    explicit name_table(const name_entry (&entries)[N]) : name_table(entries, N) {}
    // Over a vocabulary's own lookup functions (for example the SVG tables:
    // name_table(t.id_of, t.name_of) for t = svg_element_name_table()).
    name_table(id_lookup id_of, name_lookup name_of) : m_id_of(id_of), m_name_of(name_of) {}

    std::uint16_t find(std::u16string_view name) const; // 0 when unknown
    std::u16string_view name_of(std::uint16_t id) const; // empty when unknown

private:
    // Open addressing over a power-of-two table at most half full: a lookup
    // runs for every element and attribute parsed, so it hashes once and
    // compares whole names only on a hash-slot match.
    struct slot {
        std::u16string_view name;
        std::uint16_t id = 0; // 0: empty
    };
    static std::uint32_t hash(std::u16string_view name);

    id_lookup m_id_of = nullptr;
    name_lookup m_name_of = nullptr;
    std::vector<slot> m_slots;
    std::uint32_t m_mask = 0;
    std::vector<std::u16string_view> m_names; // by id
};

// ---- Consumers ----------------------------------------------------------
struct node_descriptor {
    xml_node* node = nullptr;
    std::uint8_t kind = 0;
    std::uint8_t ns = 0;       // first data byte for kinds 51, 52, 61, 64, 65
    std::uint16_t name_id = 0; // data bytes 1-2 for kinds 52 and 65
};

struct storage_event {
    std::int32_t code = 0;     // attribute_changed: 1 added, 2 value changed, 3 removed
    node_descriptor first;     // the changed node (attribute_changed: the owner element)
    node_descriptor second;    // its parent (attribute_changed: the attribute)
    std::u16string new_text;   // filled by text changes and nodes created with text
    std::u16string old_text;
};

constexpr std::int32_t attribute_added = 1;
constexpr std::int32_t attribute_value_changed = 2;
constexpr std::int32_t attribute_removed = 3;

// Notifications a consumer takes (its m_notifications): the hooks it
// overrides. Others are not called; storage_cleared always is.
constexpr std::uint32_t notify_node_inserted = 1u << 0;
constexpr std::uint32_t notify_node_removing = 1u << 1;
constexpr std::uint32_t notify_subtree_inserted = 1u << 2;
constexpr std::uint32_t notify_subtree_removing = 1u << 3;
constexpr std::uint32_t notify_attribute_changed = 1u << 4;
constexpr std::uint32_t notify_character_data_changed = 1u << 5;
constexpr int notify_kinds = 6;
constexpr std::uint32_t notify_all = (1u << notify_kinds) - 1;

// Consumer types.
constexpr std::int32_t consumer_all = 1;              // every notification
constexpr std::int32_t consumer_current_document = 2; // changes of the current document only
constexpr std::int32_t consumer_keyed = 3;            // changes under the top-level node m_key only

class storage_xml;

// Observer of the storage; registered with, never owned by, the storage.
class xml_storage_consumer {
public:
    virtual ~xml_storage_consumer() = default;
    virtual void storage_cleared() {}
    virtual void node_inserted(const storage_event&) {}
    virtual void node_removing(const storage_event&) {}
    virtual void subtree_inserted(const storage_event&) {}
    virtual void subtree_removing(const storage_event&) {}
    virtual void attribute_changed(const storage_event&) {}
    virtual void character_data_changed(const storage_event&) {}

    storage_xml* m_storage = nullptr;
    std::int32_t m_type = consumer_all;
    xml_node* m_key = nullptr; // top-level node for consumer_keyed
    // Every parsed node and attribute is announced to each consumer that
    // takes the notification: a consumer narrows this to what it handles,
    // before it is added to a storage (which reads it then).
    std::uint32_t m_notifications = notify_all;
    // Of those, the ones it takes while the storage parses a document: a
    // consumer that ignores parsed nodes leaves them out, and the parse does
    // not call it for each of them.
    std::uint32_t m_parse_notifications = notify_all;
};

struct xml_storage_exception {
    std::int32_t code; // 100: a namespace prefix with a non-name character
};

// ---- The storage --------------------------------------------------------
class storage_xml {
public:
    storage_xml();
    ~storage_xml();
    storage_xml(const storage_xml&) = delete;
    storage_xml& operator=(const storage_xml&) = delete;

    // Tree access. end() (feet) is the result of every failed lookup.
    node_handle begin() const { return m_tree.begin(); }
    node_handle end() const { return m_tree.end(); }
    node_handle head() const { return m_tree.head(); }
    bool is_valid(node_handle h) const { return h.is_valid(); }
    // Top-level ancestor of a node (the node itself at the top level).
    node_handle top_level_of(node_handle h) const;

    // Consumers, notified in registration order.
    bool add_consumer(xml_storage_consumer* consumer); // false when already present
    bool remove_consumer(xml_storage_consumer* consumer);

    // Namespaces. Indexes 1-4 are fixed; unknown URIs get 11, 12, ... up to
    // 255, after which they stay unregistered (0).
    std::uint8_t namespace_index(std::u16string_view uri, bool register_unknown = true);
    void register_namespace(std::u16string_view uri, std::uint8_t index);
    std::u16string_view namespace_uri(std::uint8_t index) const; // empty when none

    // Name tables per namespace index (not owned; must outlive the storage).
    void set_name_tables(std::uint8_t ns, const name_table* elements, const name_table* attributes);
    const name_table* element_names(std::uint8_t ns) const { return m_element_names[ns]; }
    const name_table* attribute_names(std::uint8_t ns) const { return m_attribute_names[ns]; }

    // Child group ordering: scan_from_back 0 inserts before the first child of
    // higher priority, 1 walks back over children of higher priority.
    void set_kind_order(std::uint8_t kind, std::uint8_t priority, bool scan_from_back);

    // Documents.
    node_handle create_document(std::u16string_view url);
    node_handle create_resource(std::u16string_view url);
    node_handle create_fragment(const void* owner);
    node_handle current_document() const { return m_current_document; }
    void set_current_document(node_handle document) { m_current_document = document; }
    node_handle find_document(std::u16string_view url, bool include_resources) const;
    node_handle document_element(node_handle document) const; // first element child
    std::u16string document_url(node_handle document) const;

    // Parsing state (set by the parser adapter): announcements go to the
    // document being parsed without climbing the tree. Nests: a document
    // parsed while another one is (a resource loaded from a callback)
    // restores the outer state when it ends.
    void begin_parsing(node_handle document);
    void end_parsing();
    bool is_parsing() const { return m_parsing; }
    node_handle parsed_document() const { return m_parsed_document; }

    // Creation. Every operation returns end() when nothing was created.
    // create_element throws xml_storage_exception 100 for a bad prefix.
    node_handle create_element(node_handle parent, std::u16string_view local_name, std::u16string_view prefix,
                               std::u16string_view namespace_uri, bool announce);
    node_handle create_attribute(node_handle element, std::u16string_view local_name, std::u16string_view prefix,
                                 std::u16string_view namespace_uri);
    node_handle create_plain_attribute(node_handle element, std::u16string_view name);
    bool set_attribute_value(node_handle attribute, std::u16string_view value);
    node_handle create_text(node_handle parent, const char16_t* text, std::size_t length);
    node_handle create_cdata(node_handle parent, const char16_t* text, std::size_t length);
    node_handle create_comment(node_handle parent, std::u16string_view text);
    node_handle create_pi(node_handle parent, std::u16string_view target, std::u16string_view data);
    // Replaces the text of a text-like node; no notification when unchanged.
    bool set_text(node_handle node, std::u16string_view text);
    void set_document_encoding(node_handle document, std::u16string_view name);
    std::u16string document_encoding(node_handle document) const;

    // Announces a node to the consumers as inserted (with or without its subtree).
    void announce_inserted(node_handle node, bool with_subtree);

    // Whether a node of `kind` may become a child of `parent` (attributes:
    // of an element).
    bool can_hold(node_handle parent, std::uint8_t kind) const;
    // Moves an existing node with its subtree (detached or not) under
    // `parent`, before `before` (end: after the last child of its group), as
    // remove followed by an insertion that is announced with the subtree; a
    // moved attribute is also announced as changed, so its value is read
    // again. False, with nothing changed, when the node may not go there or
    // would end up inside itself.
    bool insert_node(node_handle parent, node_handle node, node_handle before);

    // Reading.
    std::u16string get_text(node_handle element) const;       // text and CDATA children
    std::u16string get_qualified_name(node_handle node) const;
    std::u16string get_local_name(node_handle node) const;
    bool get_attribute_value(node_handle attribute, std::u16string& out) const; // false when empty
    bool has_name(node_handle element, std::u16string_view name) const;
    std::uint8_t namespace_of(node_handle node, bool inherit) const;

    // Collections (document order; true when anything was found).
    bool get_attributes(node_handle element, std::vector<node_handle>& out) const;
    bool get_child_nodes(node_handle node, std::vector<node_handle>& out, bool deep) const;
    bool get_elements_by_name(node_handle node, std::u16string_view name, std::vector<node_handle>& out,
                              bool deep) const;
    bool get_elements_by_name_ns(node_handle node, std::u16string_view namespace_uri,
                                 std::u16string_view local_name, std::vector<node_handle>& out, bool deep) const;

    // The attribute named `name` (qualified) in the element's attribute run;
    // with create, a new plain attribute when there is none.
    node_handle find_attribute(node_handle element, std::u16string_view name, bool create);
    // The known attribute (namespace index, id) of an element, or end().
    node_handle find_known_attribute(node_handle element, std::uint8_t ns, std::uint16_t id) const;
    // First element carrying the ID `id` under `document` (invalid: the current
    // document); returns the attribute node (its parent is the element).
    node_handle get_element_by_id(node_handle document, std::u16string_view id) const;

    // Detaches a node (announced as removing) to the top level before feet,
    // where it stays until clear(); a property node is erased at once.
    void remove(node_handle node);
    // Erases every top-level node.
    void clear();
    // clear(), drop namespaces above 10, empty the ID index; with notify, send
    // storage_cleared to every consumer.
    void reset(bool notify);

    // Value record lists. An element's records hang under its first child, a
    // container of kind xt_record_container created on demand; each record is
    // a node whose kind names its layer and whose payload starts with the
    // 16-bit id. At most one record per (kind, id). Records are not broadcast.
    node_handle record_container(node_handle element, bool create);
    node_handle find_record(node_handle element, std::uint8_t kind, std::uint16_t id) const;
    // Stores the payload (id first) as the record of (kind, id) read from its
    // first two bytes, replacing an existing one; returns the record node.
    node_handle set_record(node_handle element, std::uint8_t kind, const std::uint8_t* bytes, std::uint32_t size);
    // The same with the id apart from the bytes that follow it (written
    // straight into the record, without assembling it in a buffer first).
    node_handle set_record(node_handle element, std::uint8_t kind, std::uint16_t id, const std::uint8_t* rest,
                           std::uint32_t rest_size);
    bool remove_record(node_handle element, std::uint8_t kind, std::uint16_t id);
    void remove_records(node_handle element, std::uint8_t kind); // a whole layer

    // Low-level: a new child of `kind` with a copy of `bytes`, placed by the
    // kind order, not announced (used for vocabulary records and resources).
    node_handle insert_child(node_handle parent, std::uint8_t kind, const std::uint8_t* bytes, std::uint32_t size);
    // Erases a node with its subtree without any notification.
    void erase(node_handle node);

    // The event record the last notification carried.
    const storage_event& event() const { return m_event; }

private:
    struct kind_order_entry {
        std::uint8_t priority = 0;
        bool scan_from_back = false;
        bool registered = false;
    };
    enum class notify_kind { inserted, removing };

    node_handle insert_ordered(node_handle parent, xml_node_data&& data);
    bool may_hold_content(node_handle parent, std::uint8_t kind) const;
    void announce(node_handle node, bool with_subtree, notify_kind how);
    void resolve_key(node_handle node);
    // Inline: run for every consumer of every notification.
    // The consumers that take a notification (one notify_* bit).
    std::vector<xml_storage_consumer*>& takers(std::uint32_t notification)
    {
        int bit = 0;
        while (!(notification & 1u)) {
            notification >>= 1;
            ++bit;
        }
        return m_parsing ? m_parse_takers[bit] : m_takers[bit];
    }
    void list_takers();
    // Whether a consumer's type admits the node being announced.
    bool consumer_accepts(const xml_storage_consumer* c) const
    {
        switch (c->m_type) {
        case consumer_current_document: return m_in_current_document;
        case consumer_keyed: return c->m_key == m_event_key;
        default: return true;
        }
    }
    static node_descriptor describe(xml_node* n)
    {
        node_descriptor d;
        if (!n) return d;
        d.node = n;
        d.kind = n->data.kind;
        d.ns = n->data.namespace_index();
        d.name_id = n->data.name_id();
        return d;
    }
    void value_changed(node_handle attribute);
    void index_id(xml_node* attribute, bool add);
    void adopt_known_name(xml_node* attribute);
    void restore_plain_name(xml_node* attribute);

    storage_ntree<xml_node_data> m_tree;
    std::uint8_t m_namespace_counter = 10;
    std::map<std::u16string, std::uint8_t, std::less<>> m_namespace_index;
    std::map<std::uint8_t, std::u16string> m_namespace_uri;
    const name_table* m_element_names[256] = {};
    const name_table* m_attribute_names[256] = {};
    kind_order_entry m_kind_order[256];
    using id_index = std::multimap<std::u16string, xml_node*, std::less<>>;
    id_index m_ids;                                           // ID value -> attribute
    std::unordered_map<xml_node*, id_index::iterator> m_id_of; // attribute -> its entry in m_ids
    std::unordered_set<xml_node*> m_plain_adopted; // plain attributes turned known by their element
    // A small cache of namespace_index: documents alternate between very few
    // URIs (SVG elements with XLink attributes; editors add two or three of
    // their own).
    static constexpr std::size_t k_recent_uris = 4;
    std::u16string m_recent_uri[k_recent_uris];
    std::uint8_t m_recent_index[k_recent_uris] = {};
    std::uint8_t m_recent_next = 0;
    node_handle m_current_document;
    bool m_parsing = false;
    node_handle m_parsed_document;
    bool m_in_current_document = false;
    struct parse_state {
        bool parsing;
        node_handle document;
        bool in_current_document;
    };
    std::vector<parse_state> m_outer_parses;
    xml_node* m_event_key = nullptr;
    std::vector<xml_storage_consumer*> m_consumers;
    // m_consumers split by notification, in registration order, made when a
    // consumer is added or removed: a notification visits only its takers.
    std::vector<xml_storage_consumer*> m_takers[notify_kinds];
    std::vector<xml_storage_consumer*> m_parse_takers[notify_kinds];
    storage_event m_event;
};

} // namespace morvane
