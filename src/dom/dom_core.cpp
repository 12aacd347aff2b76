/*
 * Implements the script-facing DOM Core interfaces as wrappers over the nodes of one XML storage.
 * dom_implementation caches one wrapper per storage node: wrapper_of builds it on first use, and
 * elements and documents go first to the factory registered for their namespace. It also tracks
 * every live binding, so that clearing the storage or destroying the dom can cut those bindings
 * loose. It forwards storage insert and remove notices to live node lists. Each interface's
 * dispatch_member first lets its base class try the id, then uses its own member table to map a
 * name to a DISPID, or a DISPID to a case, and runs the get, put or call. Errors are thrown as
 * DOMException through fail.
 */
#include "dom/dom_core.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "core/types_data.h"
#include "core/view.h"
#include "dom/dom_events.h"

namespace morvane::dom {
namespace {

// Counts dom_implementation constructions for instances_created; it is never decremented. It is
// atomic so that the count can be read from any thread.
std::atomic<long> g_instances{0};

using platform::com_ptr;

// ---- Member tables ---------------------------------------------------------

constexpr const char* k_node_names[] = {
    "nodeName",      "nodeType",       "parentNode",  "childNodes",    "firstChild",
    "lastChild",     "previousSibling", "nextSibling", "attributes",    "ownerDocument",
    "namespaceURI",  "localName",      "baseURI",     "textContent",   "nodeValue",
    "prefix",        "normalize",      "hasAttributes", "hasChildNodes", "insertBefore",
    "replaceChild",  "removeChild",    "appendChild", "cloneNode",     "isSupported",
    "compareDocumentPosition", "isSameNode", "lookupPrefix", "isDefaultNamespace", "lookupNamespaceURI",
    "isEqualNode",   "getFeature",     "setUserData", "getUserData",
};
// The number is the table's first DISPID, and each name takes the next id in array order. So
// "nodeName" is 17 and "cloneNode" (index 23) is 40. The switch in dispatch_member works on the
// index, not the id.
constexpr member_table k_node_members = make_member_table(17, k_node_names);

constexpr const char* k_node_list_names[] = {"length", "item"};
// NodeList starts at 51, right after Node's 34 ids (17 to 50). Ranges must not overlap: a
// subclass's dispatch_member tries its base class's table first, so an id shared with the base
// would reach the base's member.
constexpr member_table k_node_list_members = make_member_table(51, k_node_list_names);

constexpr const char* k_named_node_map_names[] = {
    "length", "getNamedItem", "setNamedItem", "removeNamedItem", "item", "getNamedItemNS", "setNamedItemNS",
    "removeNamedItemNS",
};
// NamedNodeMap takes ids 53 to 60.
constexpr member_table k_named_node_map_members = make_member_table(53, k_named_node_map_names);

constexpr const char* k_character_data_names[] = {
    "data", "length", "appendData", "insertData", "deleteData", "replaceData", "substringData",
};
// CharacterData takes ids 61 to 67, after Node's range, because Text and Comment dispatch through
// Node first.
constexpr member_table k_character_data_members = make_member_table(61, k_character_data_names);

constexpr const char* k_attr_names[] = {"name", "specified", "ownerElement", "schemaTypeInfo", "isId", "value"};
// Attr takes ids 68 to 73. Its "name" and "value" overlap Node's members only by name, not by id.
constexpr member_table k_attr_members = make_member_table(68, k_attr_names);

constexpr const char* k_element_names[] = {
    "tagName",           "schemaTypeInfo",     "setAttribute",      "removeAttribute",   "setAttributeNS",
    "removeAttributeNS", "setIdAttribute",     "setIdAttributeNS",  "setIdAttributeNode", "getAttribute",
    "getAttributeNode",  "setAttributeNode",   "removeAttributeNode", "getElementsByTagName", "getAttributeNS",
    "getAttributeNodeNS", "setAttributeNodeNS", "getElementsByTagNameNS", "hasAttribute", "hasAttributeNS",
};
// Element takes ids 74 to 93. Indices 1, 6, 7 and 8 (schemaTypeInfo and the setId* methods) reach
// the unsupported branches of Element::dispatch_member.
constexpr member_table k_element_members = make_member_table(74, k_element_names);

constexpr const char* k_text_names[] = {"isElementContentWhitespace", "wholeText", "splitText", "replaceWholeText"};
// Text takes ids 94 to 97, checked after CharacterData's and Node's ranges.
constexpr member_table k_text_members = make_member_table(94, k_text_names);

constexpr const char* k_dom_configuration_names[] = {"parameterNames", "setParameter", "getParameter",
                                                     "canSetParameter"};
// DOMConfiguration takes ids 113 to 116.
constexpr member_table k_dom_configuration_members = make_member_table(113, k_dom_configuration_names);

constexpr const char* k_document_type_names[] = {"name", "entities", "notations", "publicId", "systemId",
                                                 "internalSubset"};
// DocumentType, Notation and Entity use ids 117 to 130; unsupported_members answers every one of
// them.
constexpr member_table k_document_type_members = make_member_table(117, k_document_type_names);

constexpr const char* k_notation_names[] = {"publicId", "systemId"};
constexpr member_table k_notation_members = make_member_table(123, k_notation_names);

constexpr const char* k_entity_names[] = {"publicId", "systemId", "notationName", "inputEncoding", "xmlEncoding",
                                          "xmlVersion"};
constexpr member_table k_entity_members = make_member_table(125, k_entity_names);

constexpr const char* k_processing_instruction_names[] = {"target", "data"};
// ProcessingInstruction takes ids 131 and 132; index 0 is the target and index 1 the data.
constexpr member_table k_processing_instruction_members = make_member_table(131, k_processing_instruction_names);

// 143 is a second xmlStandalone entry that no name reaches.
constexpr const char* k_document_names[] = {
    "doctype",           "implementation",      "documentElement",        "inputEncoding",
    "xmlEncoding",       "domConfig",           "xmlStandalone",          "xmlVersion",
    "strictErrorChecking", "documentURI",       nullptr,                  "normalizeDocument",
    "createDocumentFragment", "createElement",  "createTextNode",         "createComment",
    "createCDATASection", "createProcessingInstruction", "createAttribute", "createEntityReference",
    "getElementsByTagName", "importNode",       "createElementNS",        "createAttributeNS",
    "getElementsByTagNameNS", "getElementById", "adoptNode",              "renameNode",
};
// The empty entry keeps later names on their ids: normalizeDocument is 133 + 11 = 144, and the
// last name, renameNode, is 160.
constexpr member_table k_document_members = make_member_table(133, k_document_names);

constexpr const char* k_dom_string_list_names[] = {"length", "item", "contains"};
// DOMStringList takes ids 1 to 3. It is never mixed with Node's range, because it derives only
// from dom_binding.
constexpr member_table k_dom_string_list_members = make_member_table(1, k_dom_string_list_names);

// Not in the fixed registry; placed in the gap after AbstractView.
constexpr const char* k_dom_implementation_names[] = {"hasFeature", "createDocumentType", "createDocument",
                                                      "getFeature"};
// The four DOMImplementation ids are 105 to 108. They lie between Text's ids (ending at 97) and
// DOMConfiguration's (starting at 113).
constexpr member_table k_dom_implementation_members = make_member_table(105, k_dom_implementation_names);

// ---- Small helpers -----------------------------------------------------------

[[noreturn]] void fail(std::uint16_t code) { throw DOMException(code); }

// Both the empty string and the binding's null string count as no name.
bool is_empty_name(const std::u16string& s) { return s.empty() || is_null_string(s); }

// A string argument: the null string when absent or null.
const std::u16string& text_of(const binding_value& v) { return v.text; }

// Kinds the DOM shows as children.
bool is_visible_kind(std::uint8_t k)
{
    // Attributes, PI data, document types, notations and fragments are not in the list. Child
    // lists, sibling steps and normalize therefore never show or touch them as content.
    return k == xt_comment || k == xt_pi || k == xt_entity || k == xt_entity_ref || k == xt_cdata || k == xt_text ||
           xml_is_element(k);
}

// Kinds that have children in the DOM sense.
bool has_dom_children(std::uint8_t k)
{
    // Text, comments, PIs and attributes are leaves to the DOM, even though the storage gives an
    // attribute a value-text child and a PI a data child.
    return k == xt_document || k == xt_fragment || k == xt_entity || k == xt_entity_ref || xml_is_element(k);
}

// Starts at n itself and moves forward to the first visible node, or null. Callers pass a
// first_child or next_sibling pointer.
xml_node* first_visible(xml_node* n)
{
    while (n && !is_visible_kind(n->data.kind)) n = n->next_sibling;
    return n;
}

// Mirror of first_visible: starts at n and moves backward through prev_sibling.
xml_node* last_visible(xml_node* n)
{
    while (n && !is_visible_kind(n->data.kind)) n = n->prev_sibling;
    return n;
}

bool is_ancestor_or_self(const xml_node* ancestor, const xml_node* node)
{
    // True also when node is ancestor itself; a null node gives false. Insertions use it to refuse
    // creating a cycle.
    for (const xml_node* n = node; n; n = n->parent)
        if (n == ancestor) return true;
    return false;
}

std::u16string qualified_prefix(std::u16string_view qualified)
{
    // The text before the first colon, or empty when there is none: "svg:rect" gives "svg", "rect"
    // gives "".
    const std::size_t colon = qualified.find(u':');
    return colon == std::u16string_view::npos ? std::u16string() : std::u16string(qualified.substr(0, colon));
}

bool is_name_start(char16_t c)
{
    // XML name-start ranges tested one UTF-16 unit at a time. The whole surrogate block is
    // accepted, so characters above the BMP pass as their two halves.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

bool is_name_char(char16_t c)
{
    // Name characters add digits, '-', '.', U+00B7, combining marks U+0300 to U+036F and U+203F to
    // U+2040 to the start set.
    return is_name_start(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Splits and checks a qualified name for the NS methods: INVALID_CHARACTER_ERR
// for a non-name, NAMESPACE_ERR for a malformed or inconsistent one.
void split_qualified_name(const std::u16string& namespace_uri, const std::u16string& qualified, std::u16string& prefix,
                          std::u16string& local, bool attribute)
{
    // The name check comes first, so a non-name such as "1a" is INVALID_CHARACTER_ERR even when
    // its namespace is also wrong.
    if (!is_xml_name(qualified)) fail(INVALID_CHARACTER_ERR);
    const std::size_t colon = qualified.find(u':');
    if (colon != std::u16string::npos) {
        // Colon rules: ":b" and "a:" fail on position, and "a:b:c" fails on its second colon.
        if (colon == 0 || colon + 1 == qualified.size() || qualified.find(u':', colon + 1) != std::u16string::npos)
            fail(NAMESPACE_ERR);
        prefix = qualified.substr(0, colon);
        local = qualified.substr(colon + 1);
    } else {
        prefix.clear();
        local = qualified;
    }
    const bool no_namespace = is_empty_name(namespace_uri);
    // A prefix needs a namespace, so (null, "svg:rect") is NAMESPACE_ERR, while (null, "rect") is
    // accepted.
    if (!prefix.empty() && no_namespace) fail(NAMESPACE_ERR);
    if (prefix == u"xml" && namespace_uri != ns_uri_xml) fail(NAMESPACE_ERR);
    const bool xmlns = prefix == u"xmlns" || (attribute && qualified == u"xmlns");
    // xmlns is true for the xmlns prefix or, for attributes only, the bare name "xmlns". The use
    // of xmlns naming and the xmlns namespace must agree. Attributes are checked both ways, so
    // (xmlns-URI, "foo") fails as an attribute. Elements fail only when xmlns naming is used
    // outside that namespace, so createElementNS(xmlns-URI, "foo") passes.
    if (xmlns != (namespace_uri == ns_uri_xmlns) && (xmlns || attribute)) fail(NAMESPACE_ERR);
}

// The null string becomes empty so that storage calls get plain text; every other value passes
// through unchanged.
std::u16string namespace_text(const std::u16string& uri) { return is_null_string(uri) ? std::u16string() : uri; }

// The namespace URI the DOM reports: an unprefixed attribute has none, even
// though the storage files it under its element's vocabulary.
std::u16string dom_namespace_of(const storage_xml& xml, xml_node* n)
{
    const std::uint8_t k = n->data.kind;
    // Only elements and attributes have a namespace; every other kind reports null.
    if (!xml_is_element(k) && !xml_is_attribute(k)) return null_string();
    const std::u16string qualified = xml.get_qualified_name(node_handle(n));
    if (xml_is_attribute(k) && qualified.find(u':') == std::u16string::npos) {
        const std::uint8_t ns = n->data.namespace_index();
        const std::uint8_t owner_ns = n->parent && xml_is_element(n->parent->data.kind) ? n->parent->data.namespace_index() : 0;
        // An unprefixed attribute whose storage namespace is 0, or the same as its owner
        // element's, reports null. An unprefixed attribute filed under a different namespace still
        // reports that namespace's URI.
        if (ns == 0 || ns == owner_ns) return null_string();
    }
    // Otherwise the storage's namespace index is turned into its URI; an empty URI reads as null.
    const std::u16string_view uri = xml.namespace_uri(xml.namespace_of(node_handle(n), false));
    return uri.empty() ? null_string() : std::u16string(uri);
}

// Payload of a name node with a new prefix (the same kind, namespace and id).
void rename_prefix(storage_xml& xml, xml_node* n, const std::u16string& prefix)
{
    // Builds a new payload and assigns it over the node's data. Kind, namespace index and (for
    // known names) the name id stay as they were.
    const std::uint8_t k = n->data.kind;
    byte_buffer payload;
    // Only kinds that carry a namespace byte get it written back first.
    if (xml_has_namespace_byte(k)) put_u8(payload, n->data.namespace_index());
    // Known-name nodes keep the local name as an id, so the prefix is the only text written.
    if (k == xt_element_known || k == xt_attr_known) {
        put_u16(payload, n->data.name_id());
        put_string16(payload, prefix);
    } else {
        const std::u16string local = xml.get_local_name(node_handle(n));
        // Named nodes keep the full qualified name as one string: prefix "x" with local "y" gives
        // "x:y", and an empty prefix leaves plain "y".
        put_string16(payload, prefix.empty() ? local : prefix + u":" + local);
    }
    n->data.assign(payload.data(), static_cast<std::uint32_t>(payload.size()));
}

// Makes a node of the given kind with the text as its payload and xml.end() as its parent, the
// position this file uses for nodes not yet placed in a tree.
node_handle detached(storage_xml& xml, std::uint8_t kind, std::u16string_view text)
{
    byte_buffer payload;
    put_string16(payload, text);
    return xml.insert_child(xml.end(), kind, payload.data(), static_cast<std::uint32_t>(payload.size()));
}

xml_node* top_level(xml_node* n)
{
    while (n && n->parent) n = n->parent;
    return n;
}

// The document a node belongs to: its document ancestor, the document a
// fragment remembers, else the current document.
xml_node* owner_document_node(const storage_xml& xml, xml_node* n)
{
    // Checks each ancestor in turn. A parentless fragment whose payload is exactly one pointer
    // stores its owner document's node there. memcpy reads that pointer without assuming how the
    // payload is aligned.
    for (xml_node* p = n->parent; p; p = p->parent) {
        if (p->data.kind == xt_document) return p;
        if (p->data.kind == xt_fragment && !p->parent && p->data.size() == sizeof(void*)) {
            void* owner = nullptr;
            std::memcpy(&owner, p->data.bytes(), sizeof owner);
            if (owner) return static_cast<xml_node*>(owner);
        }
    }
    // A node with neither kind of ancestor, such as a freshly created detached node, belongs to
    // the storage's current document; if there is none, the result is null.
    const node_handle current = xml.current_document();
    return current.is_valid() ? current.node : nullptr;
}

std::u16string text_of_node(const xml_node* n)
{
    // The raw payload decoded as text. For text, comment, CDATA and PI-data nodes it is their
    // content; for a PI it is the target.
    return n->data.text();
}

} // namespace

// ---- Names ------------------------------------------------------------------

bool is_xml_name(std::u16string_view name)
{
    // Empty names fail. The first unit must be a name-start character, the rest name characters:
    // "a-1" passes, "-a" does not.
    if (name.empty() || !is_name_start(name[0])) return false;
    for (char16_t c : name.substr(1))
        if (!is_name_char(c)) return false;
    return true;
}

Node* node_argument(const binding_value& value, dom_implementation* dom, bool* foreign)
{
    // The flag is reset first, so callers can tell a null or non-node argument (false) from a node
    // of another dom (true); both return null.
    if (foreign) *foreign = false;
    if (value.kind != binding_value::kind_object || !value.object) return nullptr;
    auto* node = dynamic_cast<Node*>(value.object);
    // A wrapper whose storage node has been dropped counts as no node at all.
    if (!node || !node->node()) return nullptr;
    if (node->dom() != dom) {
        if (foreign) *foreign = true;
        return nullptr;
    }
    return node;
}

// Throws WRONG_DOCUMENT_ERR for a node of another engine's DOM.
static Node* node_or_null(const binding_value& value, dom_implementation* dom)
{
    bool foreign = false;
    Node* node = node_argument(value, dom, &foreign);
    // Only a node of another dom is an error; null or non-node arguments pass on as null.
    if (foreign) fail(WRONG_DOCUMENT_ERR);
    return node;
}

// ---- dom_binding ------------------------------------------------------------

dom_binding::dom_binding(dom_implementation* dom) : m_dom(dom)
{
    // Registration lets the dom invalidate this binding later. A binding made without a dom is
    // never tracked.
    if (m_dom) m_dom->binding_created(this);
}

dom_binding::~dom_binding()
{
    if (m_dom) m_dom->binding_destroyed(this);
}

HRESULT dom_binding::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* exception, UINT* arg_error)
{
    update_manager* updates = m_dom ? m_dom->updates() : nullptr;
    // Without an update manager the call runs unlocked; otherwise it runs while holding the lock,
    // and the token returned by acquire_lock is handed back to release_lock.
    if (!updates) return binding::Invoke(id, iid, lcid, flags, params, result, exception, arg_error);
    const std::uint32_t lock = updates->acquire_lock(0);
    const HRESULT hr = binding::Invoke(id, iid, lcid, flags, params, result, exception, arg_error);
    updates->release_lock(lock);
    return hr;
}

void dom_binding::invalidate(bool dom_gone)
{
    // Dropping the storage node turns the object inert: live_storage then throws INVALID_STATE_ERR
    // and getters return null. m_dom is kept unless the dom itself is going away.
    m_storage_node = nullptr;
    if (dom_gone) m_dom = nullptr;
}

// ---- dom_implementation -----------------------------------------------------

dom_implementation::dom_implementation(storage_xml& storage) : m_xml(&storage)
{
    ++g_instances;
    // Subscribes to every consumer type, but only for inserted and about-to-be-removed notices,
    // which feed the live node lists.
    m_type = consumer_all;
    m_notifications = notify_node_inserted | notify_node_removing;
    storage.add_consumer(this);
}

dom_implementation::~dom_implementation()
{
    // Unregistering first stops storage notices from reaching an object that is being torn down.
    m_xml->remove_consumer(this);
    // Objects still held by scripts stay alive, inert. Each is held while
    // the others let go of what they cache, so none goes mid-walk.
    const std::vector<dom_binding*> live(m_live.begin(), m_live.end());
    for (dom_binding* object : live) object->AddRef();
    for (dom_binding* object : live) object->invalidate(true);
    // Each object was invalidated with dom_gone, so its m_dom is now null. When the final Release
    // destroys an object, its destructor does not call back into this dying dom.
    m_live.clear();
    m_wrappers.clear();
    m_live_objects.clear();
    for (dom_binding* object : live) object->Release();
}

// The number of dom_implementation objects ever constructed, not the number alive now.
long dom_implementation::instances_created() { return g_instances.load(); }

void dom_implementation::binding_created(dom_binding* object) { m_live.insert(object); }

void dom_implementation::binding_destroyed(dom_binding* object)
{
    // Invalidated objects have no storage node and so leave the cache alone. Otherwise the cache
    // entry is removed only if it still names this exact object.
    m_live.erase(object);
    if (xml_node* n = object->m_storage_node) {
        const auto it = m_wrappers.find(n);
        if (it != m_wrappers.end() && it->second.base == object) m_wrappers.erase(it);
    }
}

void dom_implementation::register_factory(std::uint8_t namespace_index, dom_factory* factory)
{
    // A null entry sends that namespace to the default factory and then to the built-in classes in
    // make_wrapper.
    m_factories[namespace_index] = factory;
}

void dom_implementation::add_live_object(dom_live_object* object)
{
    // Null and duplicate registrations are ignored, so each list receives one notice per storage
    // change.
    if (object && std::find(m_live_objects.begin(), m_live_objects.end(), object) == m_live_objects.end())
        m_live_objects.push_back(object);
}

void dom_implementation::remove_live_object(dom_live_object* object)
{
    // Erase-remove: every copy of the pointer goes, and removing an absent object is harmless.
    m_live_objects.erase(std::remove(m_live_objects.begin(), m_live_objects.end(), object), m_live_objects.end());
}

void dom_implementation::forget_storage_nodes()
{
    // Listeners are filed by node: they go with the nodes.
    if (m_events) m_events->clear_listeners();
    // The cache is emptied before invalidation, because the nodes it is keyed on are no longer
    // valid.
    m_wrappers.clear();
    const std::vector<dom_binding*> live(m_live.begin(), m_live.end());
    for (dom_binding* object : live) object->AddRef();
    // invalidate(false) keeps each object's link to this dom, so the objects can still reach the
    // dom and the dom can still reach them through m_live.
    for (dom_binding* object : live) object->invalidate(false);
    // The AddRef/Release bracket works as in the destructor: no object can be freed while the loop
    // before it is still walking the snapshot.
    for (dom_binding* object : live) object->Release();
}

// Once the storage is cleared, every xml_node pointer held by wrappers and lists would dangle, so
// they are all forgotten.
void dom_implementation::storage_cleared() { forget_storage_nodes(); }

void dom_implementation::node_inserted(const storage_event& event)
{
    // Index-based loop over the registered lists; event.first names the inserted node. NodeList
    // only marks itself stale here and does not change the vector.
    for (std::size_t i = 0; i < m_live_objects.size(); ++i) m_live_objects[i]->node_inserted(event.first.node);
}

void dom_implementation::node_removing(const storage_event& event)
{
    // The notice comes before the node is unlinked. This lets NodeList::concerns still walk its
    // parent chain to see whether it lay under the list's root.
    for (std::size_t i = 0; i < m_live_objects.size(); ++i) m_live_objects[i]->node_removed(event.first.node);
}

Node* dom_implementation::make_wrapper(xml_node* n)
{
    // Elements try the factory registered for their namespace index, then the default factory,
    // then fall back to plain Element. A factory that returns null simply passes the node on.
    const std::uint8_t k = n->data.kind;
    if (xml_is_element(k)) {
        dom_factory* f = m_factories[n->data.namespace_index()];
        if (Node* made = f ? f->create_element(*this, n) : nullptr) return made;
        if (Node* made = m_default_factory ? m_default_factory->create_element(*this, n) : nullptr) return made;
        return new Element(this, n);
    }
    // Every attribute kind, ID attributes included, is wrapped as Attr.
    if (xml_is_attribute(k)) return new Attr(this, n);
    switch (k) {
    case xt_document: {
        // Documents pick their factory by the namespace that namespace_of reports for the document
        // node, so a document can get its own subclass.
        const std::uint8_t ns = m_xml->namespace_of(node_handle(n), false);
        dom_factory* f = m_factories[ns];
        if (Node* made = f ? f->create_document(*this, n) : nullptr) return made;
        if (Node* made = m_default_factory ? m_default_factory->create_document(*this, n) : nullptr) return made;
        return new Document(this, n);
    }
    case xt_document_type: return new DocumentType(this, n);
    case xt_fragment: return new DocumentFragment(this, n);
    case xt_notation: return new Notation(this, n);
    case xt_comment: return new Comment(this, n);
    case xt_pi: return new ProcessingInstruction(this, n);
    case xt_entity: return new Entity(this, n);
    case xt_entity_ref: return new EntityReference(this, n);
    case xt_cdata: return new CDATASection(this, n);
    case xt_text: return new Text(this, n);
    // Kinds with no DOM form, such as PI data, get no wrapper, and wrapper_of then returns null.
    default: return nullptr;
    }
}

node_ptr dom_implementation::wrapper_of(xml_node* n)
{
    // A null node, or one whose handle is not valid, gives a null result instead of a wrapper.
    if (!n || !node_handle(n).is_valid()) return node_ptr();
    const auto it = m_wrappers.find(n);
    // A cached wrapper is reused, so one storage node has one wrapper object. isSameNode relies on
    // this when it compares objects.
    if (it != m_wrappers.end()) return node_ptr(it->second.node);
    Node* made = make_wrapper(n);
    if (!made) return node_ptr();
    // The wrapper is cached under two views, as Node and as dom_binding. binding_destroyed
    // compares the dom_binding view against the dying object.
    m_wrappers.emplace(n, wrapper_entry{made, static_cast<dom_binding*>(made)});
    return node_ptr(made);
}

node_ptr dom_implementation::current_document()
{
    const node_handle document = m_xml->current_document();
    return document.is_valid() ? wrapper_of(document.node) : node_ptr();
}

bool dom_implementation::has_feature(std::u16string_view feature, std::u16string_view version)
{
    // A missing (empty or null) version matches any supported feature.
    const bool no_version = version.empty() || is_null_string(version);
    std::u16string name(feature);
    // A leading "+" is dropped and ASCII letters are lower-cased, so "+Core" matches "core".
    // ("XML", "3.0") is false, while ("Events", "") is true.
    if (!name.empty() && name[0] == u'+') name.erase(0, 1);
    for (char16_t& c : name)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (name == u"xml") return no_version || version == u"1.0" || version == u"2.0";
    if (name == u"core") return no_version || version == u"1.0" || version == u"2.0" || version == u"3.0";
    if (name == u"events" || name == u"uievents" || name == u"mouseevents" || name == u"mutationevents")
        return no_version || version == u"2.0" || version == u"3.0";
    return false;
}

// ---- Node -------------------------------------------------------------------

Node::Node(dom_implementation* dom, xml_node* node, std::uint16_t node_type) : dom_binding(dom), m_node_type(node_type)
{
    // The storage node is set after dom_binding's constructor has already registered the object
    // with the dom.
    m_storage_node = node;
}

// Null when the object has no dom. Methods that must modify the storage use live_storage, which
// throws instead.
storage_xml* Node::storage() const { return m_dom ? &m_dom->storage() : nullptr; }

storage_xml& Node::live_storage() const
{
    // An object whose engine or document is gone can do nothing.
    if (!m_dom || !m_storage_node) fail(INVALID_STATE_ERR);
    return m_dom->storage();
}

void Node::check_writable() const
{
    // m_read_only is checked before any storage change; it is set only from outside this file.
    if (m_read_only) fail(NO_MODIFICATION_ALLOWED_ERR);
}

void Node::invalidate(bool dom_gone)
{
    dom_binding::invalidate(dom_gone);
    // The cached owner-document wrapper may refer to a node that is gone, so it is released with
    // the rest.
    m_owner_document.reset();
}

void Node::forget_binding(binding* child)
{
    // Only the child list this node created is matched. Clearing both pointers makes the next
    // childNodes read build a fresh list instead of returning the forgotten one.
    if (child == m_child_nodes_self) {
        m_child_nodes = nullptr;
        m_child_nodes_self = nullptr;
    }
}

std::u16string Node::node_name() const
{
    switch (m_node_type) {
    case DOCUMENT_NODE: return u"#document";
    case DOCUMENT_FRAGMENT_NODE: return u"#document-fragment";
    case COMMENT_NODE: return u"#comment";
    case CDATA_SECTION_NODE: return u"#cdata-section";
    case TEXT_NODE: return u"#text";
    case NOTATION_NODE:
    case ENTITY_NODE:
    // Names of notations, entities and entity references throw NOT_SUPPORTED_ERR instead of giving
    // a name.
    case ENTITY_REFERENCE_NODE: fail(NOT_SUPPORTED_ERR);
    default: break;
    }
    if (!m_storage_node || !m_dom) return null_string();
    // Elements and attributes report their qualified name as stored. Any other kind, such as a PI,
    // reports its payload text (a PI's target).
    if (m_node_type == ELEMENT_NODE || m_node_type == ATTRIBUTE_NODE)
        return m_dom->storage().get_qualified_name(node_handle(m_storage_node));
    return text_of_node(m_storage_node);
}

std::u16string Node::node_value() const
{
    // Only text, CDATA and comment nodes have a value here. Attr and ProcessingInstruction define
    // their own node_value; every other kind reads null.
    if (!m_storage_node) return null_string();
    switch (m_node_type) {
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
    case COMMENT_NODE: return text_of_node(m_storage_node);
    default: return null_string();
    }
}

void Node::set_node_value(const std::u16string& value)
{
    // Kinds without a value here ignore the write without error. A null string is stored as empty
    // text.
    if (m_node_type != TEXT_NODE && m_node_type != CDATA_SECTION_NODE && m_node_type != COMMENT_NODE) return;
    check_writable();
    live_storage().set_text(node_handle(m_storage_node), namespace_text(value));
}

node_ptr Node::parent_node() const
{
    if (!m_storage_node || !m_dom) return node_ptr();
    switch (m_node_type) {
    case ATTRIBUTE_NODE:
    case ENTITY_NODE:
    case DOCUMENT_NODE:
    case DOCUMENT_FRAGMENT_NODE:
    // These kinds never report a parent, even when the storage links them, as it does an attribute
    // under its element.
    case NOTATION_NODE: return node_ptr();
    default: break;
    }
    xml_node* parent = m_storage_node->parent;
    // A parent that cannot hold DOM children, such as an attribute holding value text, is not
    // shown as a parent.
    if (!parent || !has_dom_children(parent->data.kind)) return node_ptr();
    return m_dom->wrapper_of(parent);
}

NodeList* Node::child_nodes()
{
    if (!m_child_nodes) {
        // Made once and cached; the list is live, so later changes show through it. A node that
        // cannot have DOM children gets a rootless list, which is always empty.
        auto* list = new NodeList(m_dom, has_dom_children(m_storage_node ? m_storage_node->data.kind : 0) ? m_storage_node : nullptr,
                                  NodeList::filter::children);
        list->set_owner(this, 0, true);
        m_child_nodes = list;
        m_child_nodes_self = list;
    }
    return m_child_nodes;
}

node_ptr Node::first_child() const
{
    if (!m_storage_node || !m_dom || !has_dom_children(m_storage_node->data.kind)) return node_ptr();
    // first_visible skips attributes and other hidden kinds that share the storage's child list,
    // so an element with only attributes has no first child.
    return m_dom->wrapper_of(first_visible(m_storage_node->first_child));
}

node_ptr Node::last_child() const
{
    if (!m_storage_node || !m_dom || !has_dom_children(m_storage_node->data.kind)) return node_ptr();
    return m_dom->wrapper_of(last_visible(m_storage_node->last_child));
}

node_ptr Node::previous_sibling() const
{
    // A hidden node such as an attribute has no siblings, and neither does the child of a parent
    // that cannot hold DOM children. Otherwise the nearest visible node before this one is
    // returned.
    if (!m_storage_node || !m_dom || !m_storage_node->parent || !has_dom_children(m_storage_node->parent->data.kind) ||
        !is_visible_kind(m_storage_node->data.kind))
        return node_ptr();
    return m_dom->wrapper_of(last_visible(m_storage_node->prev_sibling));
}

node_ptr Node::next_sibling() const
{
    // Same guard as previousSibling; the nearest visible node after this one is returned.
    if (!m_storage_node || !m_dom || !m_storage_node->parent || !has_dom_children(m_storage_node->parent->data.kind) ||
        !is_visible_kind(m_storage_node->data.kind))
        return node_ptr();
    return m_dom->wrapper_of(first_visible(m_storage_node->next_sibling));
}

node_ptr Node::owner_document()
{
    // Documents and doctypes report no owner, nor does an object cut loose from its storage node
    // or dom.
    if (m_node_type == DOCUMENT_NODE || m_node_type == DOCUMENT_TYPE_NODE || !m_storage_node || !m_dom)
        return node_ptr();
    xml_node* document = owner_document_node(m_dom->storage(), m_storage_node);
    // The wrapper is cached and fetched again only when the owning document node differs from the
    // cached one.
    if (!m_owner_document || m_owner_document->node() != document) m_owner_document = m_dom->wrapper_of(document);
    return m_owner_document;
}

std::u16string Node::namespace_uri() const
{
    // m_level1 marks nodes made by createElement and createAttribute. They report no namespace,
    // local name or prefix, even though the storage gives them one.
    if (m_level1 || !m_storage_node || !m_dom) return null_string();
    return dom_namespace_of(m_dom->storage(), m_storage_node);
}

std::u16string Node::local_name() const
{
    if (m_level1 || !m_storage_node || !m_dom) return null_string();
    if (m_node_type != ELEMENT_NODE && m_node_type != ATTRIBUTE_NODE) return null_string();
    // Only elements and attributes have a local name; it comes from the storage.
    return m_dom->storage().get_local_name(node_handle(m_storage_node));
}

std::u16string Node::prefix() const
{
    if (m_level1 || !m_storage_node || !m_dom) return null_string();
    if (m_node_type != ELEMENT_NODE && m_node_type != ATTRIBUTE_NODE) return null_string();
    // Taken from the qualified name; a name without a colon reads as null, not as an empty string.
    const std::u16string p = qualified_prefix(m_dom->storage().get_qualified_name(node_handle(m_storage_node)));
    return p.empty() ? null_string() : p;
}

void Node::set_prefix(const std::u16string& value)
{
    // On kinds other than elements and attributes, setting a prefix does nothing.
    if (m_node_type != ELEMENT_NODE && m_node_type != ATTRIBUTE_NODE) return;
    check_writable();
    storage_xml& xml = live_storage();
    const std::u16string prefix = namespace_text(value);
    const std::u16string uri = namespace_uri();
    // Because namespace_uri reads null both for nodes in no namespace and for Level 1 nodes,
    // neither can take a prefix.
    if (is_null_string(uri)) fail(NAMESPACE_ERR);
    // An empty or null prefix is accepted and removes the prefix. Any other prefix must be a name
    // with no colon: "a:b" is INVALID_CHARACTER_ERR.
    if (!prefix.empty() && (!is_xml_name(prefix) || prefix.find(u':') != std::u16string::npos))
        fail(INVALID_CHARACTER_ERR);
    if (prefix == u"xml" && uri != ns_uri_xml) fail(NAMESPACE_ERR);
    if (m_node_type == ATTRIBUTE_NODE) {
        if (prefix == u"xmlns" && uri != ns_uri_xmlns) fail(NAMESPACE_ERR);
        // An attribute named exactly "xmlns" cannot be given a prefix.
        if (xml.get_qualified_name(node_handle(m_storage_node)) == u"xmlns") fail(NAMESPACE_ERR);
    }
    // All checks are done before rename_prefix rewrites the payload, so a refused prefix leaves
    // the node unchanged.
    rename_prefix(xml, m_storage_node, prefix);
}

std::u16string Node::base_uri()
{
    if (!m_storage_node || !m_dom) return null_string();
    // A document uses its own URL; every other node uses the URL of its owning document, found as
    // owner_document_node finds it.
    xml_node* document = m_node_type == DOCUMENT_NODE ? m_storage_node
                                                      : owner_document_node(m_dom->storage(), m_storage_node);
    if (!document) return null_string();
    return m_dom->storage().document_url(node_handle(document));
}

std::u16string Node::text_content() const
{
    if (!m_storage_node || !m_dom) return null_string();
    switch (m_node_type) {
    case DOCUMENT_NODE:
    case DOCUMENT_TYPE_NODE:
    case NOTATION_NODE: return null_string();
    case ELEMENT_NODE:
    case DOCUMENT_FRAGMENT_NODE:
    case ENTITY_NODE:
    case ENTITY_REFERENCE_NODE: break;
    // Leaf kinds answer with node_value(). Elements, fragments, entities and entity references
    // fall through and collect their subtree's text.
    default: return node_value();
    }
    // Text and CDATA of the whole subtree, in document order (iterative).
    std::u16string out;
    xml_node* root = m_storage_node;
    // Pre-order walk without recursion. Only elements and entity references are entered, so
    // attribute values and PI data never appear in the result. For <a>x<b>y</b>z</a> the result is
    // "xyz".
    for (xml_node* n = root->first_child; n;) {
        const std::uint8_t k = n->data.kind;
        // The payload holds two bytes per UTF-16 unit, hence size / 2 units.
        if (xml_is_text(k)) append_string16(out, n->data.bytes(), n->data.size() / 2);
        if ((xml_is_element(k) || k == xt_entity_ref) && n->first_child) {
            n = n->first_child;
            continue;
        }
        // Climbs until some ancestor has a next sibling. Reaching root sets n to null, so the
        // root's own siblings are never read.
        while (n && !n->next_sibling) {
            n = n->parent;
            if (n == root) n = nullptr;
        }
        if (n) n = n->next_sibling;
    }
    return out;
}

void Node::set_text_content(const std::u16string& text)
{
    switch (m_node_type) {
    case ELEMENT_NODE:
    case DOCUMENT_FRAGMENT_NODE: {
        check_writable();
        storage_xml& xml = live_storage();
        // Only visible children are removed, so the element keeps its attributes. next is found
        // before remove() so the walk never steps from a removed node.
        for (xml_node* c = first_visible(m_storage_node->first_child); c;) {
            xml_node* next = first_visible(c->next_sibling);
            xml.remove(node_handle(c));
            c = next;
        }
        const std::u16string value = namespace_text(text);
        // Empty or null text leaves the node with no children at all, rather than with an empty
        // text node.
        if (!value.empty()) xml.create_text(node_handle(m_storage_node), value.data(), value.size());
        return;
    }
    case DOCUMENT_NODE:
    case DOCUMENT_TYPE_NODE:
    // Documents, doctypes and notations ignore the write.
    case NOTATION_NODE: return;
    // Remaining kinds write through set_node_value, which ignores kinds that have no value.
    default: set_node_value(text);
    }
}

void Node::normalize()
{
    if (!m_storage_node || !m_dom) return;
    check_writable();
    storage_xml& xml = m_dom->storage();
    // Every container of the subtree, walked iteratively: adjacent text
    // nodes merge into the first, empty ones go.
    std::vector<xml_node*> containers{m_storage_node};
    while (!containers.empty()) {
        xml_node* parent = containers.back();
        containers.pop_back();
        // Leaves such as attributes and text are never containers, so the subtree's attribute
        // values are not touched.
        if (!has_dom_children(parent->data.kind)) continue;
        for (xml_node* c = parent->first_child; c;) {
            // next is read before any removal, so the sibling walk never starts from a removed
            // node.
            xml_node* next = c->next_sibling;
            if (c->data.kind == xt_text) {
                std::u16string merged = text_of_node(c);
                bool changed = false;
                // Hidden kinds between texts are stepped over, so texts separated only by hidden
                // nodes still merge. The first visible node that is not text ends the run. For
                // [text "a", text "", text "b", element], the first node becomes "ab" and the
                // other two are removed.
                while (next && (next->data.kind == xt_text || !is_visible_kind(next->data.kind))) {
                    if (next->data.kind != xt_text) {
                        next = next->next_sibling;
                        continue;
                    }
                    merged += text_of_node(next);
                    xml_node* gone = next;
                    next = next->next_sibling;
                    xml.remove(node_handle(gone));
                    changed = true;
                }
                // A run that merges to nothing removes its first node as well. A single non-empty
                // text with nothing to merge is not rewritten.
                if (merged.empty())
                    xml.remove(node_handle(c));
                else if (changed)
                    xml.set_text(node_handle(c), merged);
            } else if (has_dom_children(c->data.kind)) {
                containers.push_back(c);
            }
            c = next;
        }
    }
}

bool Node::has_attributes() const
{
    if (m_node_type != ELEMENT_NODE || !m_storage_node) return false;
    // Attributes are children in the storage, so this scans every child; only elements can answer
    // true.
    for (xml_node* c = m_storage_node->first_child; c; c = c->next_sibling)
        if (xml_is_attribute(c->data.kind)) return true;
    return false;
}

bool Node::has_child_nodes() const
{
    return m_storage_node && has_dom_children(m_storage_node->data.kind) &&
           first_visible(m_storage_node->first_child) != nullptr;
}

node_ptr Node::insert_before(Node* new_child, Node* ref_child)
{
    // Missing or emptied arguments make the call a no-op that returns null, rather than an error.
    if (!new_child || !new_child->node() || !m_storage_node || !m_dom) return node_ptr();
    if (ref_child && !ref_child->node()) return node_ptr();
    storage_xml& xml = m_dom->storage();
    xml_node* child = new_child->node();
    // A node cannot be placed inside itself or inside its own descendant. This check runs before
    // the read-only check.
    if (is_ancestor_or_self(child, m_storage_node)) fail(HIERARCHY_REQUEST_ERR);
    check_writable();
    // An attribute is no child: content placed before one would break the storage's order.
    if (ref_child && (ref_child->node()->parent != m_storage_node || !is_visible_kind(ref_child->node()->data.kind)))
        fail(NOT_FOUND_ERR);
    // Outside a document, the new child must share this node's owning document. Fragments are
    // exempt, because only their children move.
    if (m_node_type != DOCUMENT_NODE &&
        owner_document_node(xml, child) != owner_document_node(xml, m_storage_node) &&
        new_child->node_type() != DOCUMENT_FRAGMENT_NODE)
        fail(WRONG_DOCUMENT_ERR);
    if (!has_dom_children(m_storage_node->data.kind)) fail(HIERARCHY_REQUEST_ERR);
    // Attributes, documents, doctypes, entities and notations can never become children.
    switch (new_child->node_type()) {
    case ATTRIBUTE_NODE:
    case DOCUMENT_NODE:
    case DOCUMENT_TYPE_NODE:
    case ENTITY_NODE:
    case NOTATION_NODE: fail(HIERARCHY_REQUEST_ERR);
    default: break;
    }
    // Without a reference child the node is appended, with xml.end() as the "before" position.
    const node_handle before = ref_child ? node_handle(ref_child->node()) : xml.end();
    if (new_child->node_type() == DOCUMENT_FRAGMENT_NODE) {
        // A fragment gives up its children, in order.
        for (xml_node* c = first_visible(child->first_child); c;) {
            // The next child is found before insert_node moves c out of the fragment.
            xml_node* next = first_visible(c->next_sibling);
            if (!xml.insert_node(node_handle(m_storage_node), node_handle(c), before)) fail(HIERARCHY_REQUEST_ERR);
            c = next;
        }
        // The fragment itself is returned, now without visible children.
        return node_ptr(new_child);
    }
    // Inserting a node before itself changes nothing.
    if (ref_child == new_child) return node_ptr(new_child);
    if (!xml.insert_node(node_handle(m_storage_node), node_handle(child), before)) fail(HIERARCHY_REQUEST_ERR);
    return node_ptr(new_child);
}

node_ptr Node::remove_child(Node* old_child)
{
    // A null or emptied argument is handed back without error.
    if (!old_child || !old_child->node()) return node_ptr(old_child);
    check_writable();
    // Only a visible direct child can be removed; one of this element's attributes is
    // NOT_FOUND_ERR here.
    if (!m_storage_node || old_child->node()->parent != m_storage_node || !is_visible_kind(old_child->node()->data.kind))
        fail(NOT_FOUND_ERR);
    live_storage().remove(node_handle(old_child->node()));
    return node_ptr(old_child);
}

node_ptr Node::replace_child(Node* new_child, Node* old_child)
{
    if (!new_child || !old_child || new_child == old_child) return node_ptr(old_child);
    if (!new_child->node() || !old_child->node()) return node_ptr(old_child);
    // The checks of both halves come first, so a refused insertion loses nothing.
    if (is_ancestor_or_self(new_child->node(), m_storage_node)) fail(HIERARCHY_REQUEST_ERR);
    check_writable();
    if (old_child->node()->parent != m_storage_node || !is_visible_kind(old_child->node()->data.kind))
        fail(NOT_FOUND_ERR);
    storage_xml& xml = live_storage();
    // The new child goes where the old one was: before the old child's next sibling. If that
    // sibling is the new child itself, which is about to move, the sibling after it is used
    // instead.
    xml_node* next = old_child->node()->next_sibling;
    if (next == new_child->node()) next = next->next_sibling;
    xml_node* old = old_child->node();
    // The old child is removed before the insertion. If insert_before throws, the old child is put
    // back before the saved sibling and the exception is rethrown.
    xml.remove(node_handle(old));
    try {
        const node_ptr ref = next ? m_dom->wrapper_of(next) : node_ptr();
        insert_before(new_child, ref.get());
    } catch (...) {
        xml.insert_node(node_handle(m_storage_node), node_handle(old), next ? node_handle(next) : xml.end());
        throw;
    }
    return node_ptr(old_child);
}

node_ptr Node::clone_node(bool deep)
{
    if (!m_storage_node || !m_dom) return node_ptr();
    storage_xml& xml = m_dom->storage();
    // Copies are made through the storage's creation operations, as the parser
    // makes nodes, so the document model parses their attribute values.
    auto copy_attributes = [&](xml_node* from, node_handle to) {
        // An unprefixed attribute in no namespace or in the element's namespace is recreated with
        // no URI, just as dom_namespace_of reports it.
        const std::uint8_t element_ns = from->data.namespace_index();
        for (xml_node* a = from->first_child; a; a = a->next_sibling) {
            if (!xml_is_attribute(a->data.kind)) continue;
            const node_handle ah(a);
            const std::u16string qualified = xml.get_qualified_name(ah);
            const std::u16string prefix = qualified_prefix(qualified);
            const std::uint8_t ns = a->data.namespace_index();
            const std::u16string uri = prefix.empty() && (ns == element_ns || ns == 0)
                                           ? std::u16string()
                                           : std::u16string(xml.namespace_uri(ns));
            node_handle made = xml.create_attribute(to, xml.get_local_name(ah), prefix, uri);
            std::u16string value;
            xml.get_attribute_value(ah, value);
            // An attribute that the storage would not create is skipped, along with its value.
            if (made.is_valid()) xml.set_attribute_value(made, value);
        }
    };
    // Copies one node under parent, or detached when parent is xml.end(). Elements get their
    // attributes but not their children. Kinds with no rule return xml.end(), which is not a valid
    // handle.
    auto copy_one = [&](xml_node* from, node_handle parent) -> node_handle {
        const std::uint8_t k = from->data.kind;
        const node_handle h(from);
        if (xml_is_element(k)) {
            const std::u16string qualified = xml.get_qualified_name(h);
            node_handle made = xml.create_element(parent, xml.get_local_name(h), qualified_prefix(qualified),
                                                  xml.namespace_uri(from->data.namespace_index()), true);
            if (made.is_valid()) copy_attributes(from, made);
            return made;
        }
        const std::u16string text = text_of_node(from);
        switch (k) {
        case xt_text:
            // parent is invalid only for the top-level copy, so the new node is made detached.
            return parent.is_valid() ? xml.create_text(parent, text.data(), text.size()) : detached(xml, xt_text, text);
        case xt_cdata:
            return parent.is_valid() ? xml.create_cdata(parent, text.data(), text.size()) : detached(xml, xt_cdata, text);
        case xt_comment:
            return parent.is_valid() ? xml.create_comment(parent, text) : detached(xml, xt_comment, text);
        case xt_pi: {
            // A PI's data is its first child of kind xt_pi_data; a PI without one copies with
            // empty data.
            const std::u16string data =
                from->first_child && from->first_child->data.kind == xt_pi_data ? text_of_node(from->first_child) : u"";
            if (parent.is_valid()) return xml.create_pi(parent, text, data);
            node_handle pi = detached(xml, xt_pi, text);
            byte_buffer payload;
            put_string16(payload, data);
            xml.insert_child(pi, xt_pi_data, payload.data(), static_cast<std::uint32_t>(payload.size()));
            return pi;
        }
        default: return xml.end();
        }
    };

    const std::uint8_t k = m_storage_node->data.kind;
    node_handle root;
    if (xml_is_attribute(k)) {
        // A detached copy of the attribute with its value.
        root = xml.insert_child(xml.end(), k, m_storage_node->data.bytes(), m_storage_node->data.size());
        std::u16string value;
        xml.get_attribute_value(node_handle(m_storage_node), value);
        byte_buffer payload;
        put_string16(payload, value);
        xml.insert_child(root, xt_text, payload.data(), static_cast<std::uint32_t>(payload.size()));
    } else if (k == xt_fragment) {
        xml_node* owner = owner_document_node(xml, m_storage_node);
        // A copied fragment starts with no children and is tied to the same owner document.
        root = xml.create_fragment(owner);
    } else if (is_visible_kind(k)) {
        root = copy_one(m_storage_node, xml.end());
    } else {
        return node_ptr(); // documents and the like are not copied
    }
    // An element or leaf kind the storage would not create gives a null result.
    if (!root.is_valid()) return node_ptr();

    if (deep && has_dom_children(k)) {
        // Pre-order over the source with an explicit stack of (source, copy).
        std::vector<std::pair<xml_node*, node_handle>> stack{{m_storage_node, root}};
        while (!stack.empty()) {
            auto [from, to] = stack.back();
            stack.pop_back();
            std::vector<std::pair<xml_node*, node_handle>> children;
            for (xml_node* c = first_visible(from->first_child); c; c = first_visible(c->next_sibling)) {
                node_handle made = copy_one(c, to);
                // Only copies that can hold children are queued for another round.
                if (made.is_valid() && has_dom_children(c->data.kind)) children.emplace_back(c, made);
            }
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
    }
    node_ptr out = m_dom->wrapper_of(root.node);
    // The copy keeps the source's Level 1 flag, so a copy of a createElement node also reports no
    // namespace.
    if (out) out->m_level1 = m_level1;
    return out;
}

std::uint16_t Node::compare_document_position(Node* other) const
{
    constexpr std::uint16_t disconnected = 0x01, preceding = 0x02, following = 0x04, contains = 0x08,
                            contained_by = 0x10, implementation_specific = 0x20;
    // A null argument, or the same node, gives 0.
    if (!other || other == this || other->node() == m_storage_node) return 0;
    xml_node* a = m_storage_node;
    xml_node* b = other->node();
    // When either storage node is missing, or the nodes are in different trees, the order is
    // arbitrary but fixed, taken from comparing the two node addresses.
    if (!a || !b) return disconnected | implementation_specific | (a < b ? following : preceding);
    if (top_level(a) != top_level(b))
        return disconnected | implementation_specific | (a < b ? following : preceding);
    // If the other node is an ancestor, it contains this node and precedes it.
    if (is_ancestor_or_self(b, a)) return contains | preceding;
    if (is_ancestor_or_self(a, b)) return contained_by | following;
    // Children of the common ancestor on each path decide the order.
    std::vector<xml_node*> pa, pb;
    for (xml_node* n = a; n; n = n->parent) pa.push_back(n);
    for (xml_node* n = b; n; n = n->parent) pb.push_back(n);
    std::size_t i = pa.size(), j = pb.size();
    while (i > 0 && j > 0 && pa[i - 1] == pb[j - 1]) --i, --j;
    xml_node* ca = pa[i - 1];
    xml_node* cb = pb[j - 1];
    // If cb comes after ca among the siblings, the other node follows. Since attributes are
    // storage siblings too, an attribute ranks before content that comes after it.
    for (xml_node* n = ca->next_sibling; n; n = n->next_sibling)
        if (n == cb) return following;
    return preceding;
}

std::u16string Node::lookup_namespace_uri(const std::u16string& wanted) const
{
    if (!m_storage_node || !m_dom) return null_string();
    const storage_xml& xml = m_dom->storage();
    const std::u16string prefix = namespace_text(wanted);
    xml_node* n = m_storage_node;
    // Attributes start the search at their element, and documents at their document element.
    if (m_node_type == ATTRIBUTE_NODE || m_node_type == DOCUMENT_NODE)
        n = m_node_type == DOCUMENT_NODE ? xml.document_element(node_handle(n)).node : n->parent;
    // Walks up to, but not including, the document node, and skips any ancestor that is not an
    // element.
    for (; n && n->data.kind != xt_document; n = n->parent) {
        if (!xml_is_element(n->data.kind)) continue;
        const std::u16string own = qualified_prefix(xml.get_qualified_name(node_handle(n)));
        // An element whose own prefix equals the wanted one supplies its namespace. The empty
        // prefix thus finds the namespace of the nearest unprefixed element.
        if (own == prefix) {
            const std::u16string_view uri = xml.namespace_uri(n->data.namespace_index());
            return uri.empty() ? null_string() : std::u16string(uri);
        }
        // Failing that, a prefixed attribute on the same element with the wanted prefix supplies
        // its namespace. Attributes are never searched for the empty prefix.
        for (xml_node* a = n->first_child; a; a = a->next_sibling) {
            if (!xml_is_attribute(a->data.kind)) continue;
            const std::u16string q = xml.get_qualified_name(node_handle(a));
            if (!prefix.empty() && qualified_prefix(q) == prefix)
                return std::u16string(xml.namespace_uri(a->data.namespace_index()));
        }
    }
    return null_string();
}

std::u16string Node::lookup_prefix(const std::u16string& wanted) const
{
    // A null or empty URI gives null.
    if (!m_storage_node || !m_dom || is_empty_name(wanted)) return null_string();
    const storage_xml& xml = m_dom->storage();
    xml_node* n = m_storage_node;
    if (m_node_type == ATTRIBUTE_NODE) n = n->parent;
    if (m_node_type == DOCUMENT_NODE) n = xml.document_element(node_handle(n)).node;
    for (; n && n->data.kind != xt_document; n = n->parent) {
        if (!xml_is_element(n->data.kind)) continue;
        const std::u16string own = qualified_prefix(xml.get_qualified_name(node_handle(n)));
        // Nearest first: the element's own prefix is tried before those of its attributes. The
        // first prefix whose namespace URI equals the wanted one is returned.
        if (!own.empty() && xml.namespace_uri(n->data.namespace_index()) == wanted) return own;
        for (xml_node* a = n->first_child; a; a = a->next_sibling) {
            if (!xml_is_attribute(a->data.kind)) continue;
            const std::u16string p = qualified_prefix(xml.get_qualified_name(node_handle(a)));
            if (!p.empty() && xml.namespace_uri(a->data.namespace_index()) == wanted) return p;
        }
    }
    return null_string();
}

bool Node::is_equal_node(Node* other) const
{
    // Nodes of different doms, or without storage nodes, never compare equal.
    if (!other || !other->node() || !m_storage_node || !m_dom || other->dom() != m_dom) return false;
    const storage_xml& xml = m_dom->storage();
    auto same_node = [&](xml_node* a, xml_node* b) {
        if (a->data.kind != b->data.kind) {
            // Known and named forms of one name compare by name below.
            if (!(xml_is_element(a->data.kind) && xml_is_element(b->data.kind)) &&
                !(xml_is_attribute(a->data.kind) && xml_is_attribute(b->data.kind)))
                return false;
        }
        const node_handle ha(a), hb(b);
        if (xml_is_element(a->data.kind) || xml_is_attribute(a->data.kind)) {
            if (xml.get_qualified_name(ha) != xml.get_qualified_name(hb) ||
                dom_namespace_of(xml, a) != dom_namespace_of(xml, b))
                return false;
            if (xml_is_attribute(a->data.kind)) {
                std::u16string va, vb;
                xml.get_attribute_value(ha, va);
                xml.get_attribute_value(hb, vb);
                // Attributes compare by qualified name, reported namespace and value.
                return va == vb;
            }
            // The same attributes, in any order.
            std::vector<node_handle> aa, ab;
            xml.get_attributes(ha, aa);
            xml.get_attributes(hb, ab);
            if (aa.size() != ab.size()) return false;
            // Each of a's attributes must find some attribute of b with the same qualified name
            // and value; together with the equal counts, this decides. Cost grows with the square
            // of the attribute count, and values are read again for each pair.
            for (const node_handle& x : aa) {
                bool found = false;
                std::u16string vx;
                xml.get_attribute_value(x, vx);
                for (const node_handle& y : ab) {
                    std::u16string vy;
                    xml.get_attribute_value(y, vy);
                    if (xml.get_qualified_name(x) == xml.get_qualified_name(y) && vx == vy) {
                        found = true;
                        break;
                    }
                }
                if (!found) return false;
            }
            return true;
        }
        // PIs compare their data children as well as their targets.
        if (a->data.kind == xt_pi) {
            const xml_node* da = a->first_child;
            const xml_node* db = b->first_child;
            if ((da ? text_of_node(da) : u"") != (db ? text_of_node(db) : u"")) return false;
        }
        // Documents compare through their children only; other leaves compare their payload text.
        return a->data.kind == xt_document || text_of_node(a) == text_of_node(b);
    };
    // Pairs are compared pre-order from an explicit stack. Children are pushed pair by pair, and a
    // difference in the number of visible children fails at once.
    std::vector<std::pair<xml_node*, xml_node*>> stack{{m_storage_node, other->node()}};
    while (!stack.empty()) {
        auto [a, b] = stack.back();
        stack.pop_back();
        if (!same_node(a, b)) return false;
        if (!has_dom_children(a->data.kind)) continue;
        xml_node* ca = first_visible(a->first_child);
        xml_node* cb = first_visible(b->first_child);
        for (; ca && cb; ca = first_visible(ca->next_sibling), cb = first_visible(cb->next_sibling))
            stack.emplace_back(ca, cb);
        if (ca || cb) return false;
    }
    return true;
}

bool Node::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                           int kind)
{
    // The members common to all bindings are tried first.
    if (dom_binding::dispatch_member(id, name, args, count, result, kind)) return true;
    // With a name, this is only a lookup: it answers whether the name is a Node member and sets
    // id; nothing is called.
    if (name) return k_node_members.find(name, id);
    // An id outside Node's range is left to the subclass's own table.
    if (!k_node_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_node_members.index(id)) {
    // Each case acts only for its own call kind, so a put on a read-only attribute or a get on a
    // method is accepted and does nothing.
    case 0: if (c.is_get()) result.set_string(node_name()); break;
    case 1: if (c.is_get()) result.set_small_unsigned(m_node_type); break;
    case 2: if (c.is_get()) result.set_object(parent_node().get()); break;
    case 3: if (c.is_get()) result.set_object(child_nodes()); break;
    case 4: if (c.is_get()) result.set_object(first_child().get()); break;
    case 5: if (c.is_get()) result.set_object(last_child().get()); break;
    case 6: if (c.is_get()) result.set_object(previous_sibling().get()); break;
    case 7: if (c.is_get()) result.set_object(next_sibling().get()); break;
    case 8: if (c.is_get()) result.set_object(attributes()); break;
    case 9: if (c.is_get()) result.set_object(owner_document().get()); break;
    case 10: if (c.is_get()) result.set_string(namespace_uri()); break;
    case 11: if (c.is_get()) result.set_string(local_name()); break;
    case 12: if (c.is_get()) result.set_string(base_uri()); break;
    case 13:
        if (c.is_get()) result.set_string(text_content());
        else if (c.is_put()) set_text_content(text_of(c.arg(0)));
        break;
    case 14:
        if (c.is_get()) result.set_string(node_value());
        else if (c.is_put()) set_node_value(text_of(c.arg(0)));
        break;
    case 15:
        if (c.is_get()) result.set_string(prefix());
        else if (c.is_put()) set_prefix(text_of(c.arg(0)));
        break;
    case 16: if (c.is_call()) normalize(); break;
    case 17: if (c.is_call()) result.set_boolean(has_attributes()); break;
    case 18: if (c.is_call()) result.set_boolean(has_child_nodes()); break;
    case 19:
        if (c.is_call())
            result.set_object(insert_before(node_or_null(c.arg(0), m_dom), node_or_null(c.arg(1), m_dom)).get());
        break;
    case 20:
        if (c.is_call())
            result.set_object(replace_child(node_or_null(c.arg(0), m_dom), node_or_null(c.arg(1), m_dom)).get());
        break;
    case 21: if (c.is_call()) result.set_object(remove_child(node_or_null(c.arg(0), m_dom)).get()); break;
    case 22: if (c.is_call()) result.set_object(append_child(node_or_null(c.arg(0), m_dom)).get()); break;
    case 23: if (c.is_call()) result.set_object(clone_node(c.arg(0).as_boolean()).get()); break;
    case 24:
        if (c.is_call()) result.set_boolean(dom_implementation::has_feature(text_of(c.arg(0)), text_of(c.arg(1))));
        break;
    case 25: if (c.is_call()) result.set_small_unsigned(compare_document_position(node_or_null(c.arg(0), m_dom))); break;
    case 26:
        if (c.is_call()) {
            // isSameNode uses node_argument, so a node of another dom is simply not the same
            // instead of raising an error.
            Node* other = node_argument(c.arg(0), m_dom);
            result.set_boolean(other == this);
        }
        break;
    case 27: if (c.is_call()) result.set_string(lookup_prefix(text_of(c.arg(0)))); break;
    case 28:
        if (c.is_call()) {
            // isDefaultNamespace looks up the namespace for the empty prefix and compares it with
            // the argument; null and empty count as equal on both sides.
            const std::u16string uri = lookup_namespace_uri(null_string());
            result.set_boolean(namespace_text(uri) == namespace_text(text_of(c.arg(0))));
        }
        break;
    case 29: if (c.is_call()) result.set_string(lookup_namespace_uri(text_of(c.arg(0)))); break;
    case 30: if (c.is_call()) result.set_boolean(is_equal_node(node_argument(c.arg(0), m_dom))); break;
    default:
        // getFeature, setUserData, getUserData
        if (c.is_call()) fail(NOT_SUPPORTED_ERR);
        break;
    }
    return true;
}

// ---- CharacterData, Text, Comment, CDATASection -----------------------------

CharacterData::CharacterData(dom_implementation* dom, xml_node* node, std::uint16_t node_type)
    : dom_binding(dom), Node(dom, node, node_type)
{
}

// A wrapper cut loose from its storage node reads null.
std::u16string CharacterData::data() const { return m_storage_node ? text_of_node(m_storage_node) : null_string(); }

void CharacterData::set_data(const std::u16string& text)
{
    check_writable();
    // A null string is stored as empty text.
    live_storage().set_text(node_handle(m_storage_node), namespace_text(text));
}

std::u16string CharacterData::substring_data(std::int32_t offset, std::int32_t count) const
{
    const std::u16string text = data();
    // offset may equal the length, which gives an empty substring. A count that runs past the end
    // is clipped, so "hello".substringData(3, 10) gives "lo".
    if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > text.size()) fail(INDEX_SIZE_ERR);
    return text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

void CharacterData::replace_data(std::int32_t offset, std::int32_t count, const std::u16string& with)
{
    std::u16string text = data();
    // The bounds are the same as in substring_data, and count is clipped at the end. insertData is
    // therefore a replace with count 0, and deleteData a replace with empty text.
    if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > text.size()) fail(INDEX_SIZE_ERR);
    text.replace(static_cast<std::size_t>(offset), static_cast<std::size_t>(count), namespace_text(with));
    set_data(text);
}

bool CharacterData::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                    binding_value& result, int kind)
{
    if (Node::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_character_data_members.find(name, id);
    if (!k_character_data_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_character_data_members.index(id)) {
    case 0:
        if (c.is_get()) result.set_string(data());
        else if (c.is_put()) set_data(text_of(c.arg(0)));
        break;
    // Length in UTF-16 units, read from the whole text each time.
    case 1: if (c.is_get()) result.set_unsigned(static_cast<std::uint32_t>(data().size())); break;
    // appendData reads the whole text, joins the argument to it and writes it all back.
    case 2: if (c.is_call()) set_data(data() + namespace_text(text_of(c.arg(0)))); break;
    case 3: if (c.is_call()) replace_data(c.arg(0).integer, 0, text_of(c.arg(1))); break;
    case 4: if (c.is_call()) replace_data(c.arg(0).integer, c.arg(1).integer, std::u16string()); break;
    case 5: if (c.is_call()) replace_data(c.arg(0).integer, c.arg(1).integer, text_of(c.arg(2))); break;
    case 6: if (c.is_call()) result.set_string(substring_data(c.arg(0).integer, c.arg(1).integer)); break;
    default: break;
    }
    return true;
}

Text::Text(dom_implementation* dom, xml_node* node, std::uint16_t node_type)
    : dom_binding(dom), CharacterData(dom, node, node_type)
{
}

std::u16string Text::whole_text() const
{
    if (!m_storage_node) return null_string();
    xml_node* first = m_storage_node;
    while (first->prev_sibling && xml_is_text(first->prev_sibling->data.kind)) first = first->prev_sibling;
    std::u16string out;
    for (xml_node* n = first; n && xml_is_text(n->data.kind); n = n->next_sibling) out += text_of_node(n);
    return out;
}

node_ptr Text::split_text(std::int32_t offset)
{
    check_writable();
    storage_xml& xml = live_storage();
    const std::u16string text = data();
    // offset may equal the length, which leaves an empty tail node.
    if (offset < 0 || static_cast<std::size_t>(offset) > text.size()) fail(INDEX_SIZE_ERR);
    const std::u16string tail = text.substr(static_cast<std::size_t>(offset));
    // The tail is made detached with this node's kind, so splitting CDATA gives CDATA.
    node_handle made = detached(xml, m_storage_node->data.kind, tail);
    xml.set_text(node_handle(m_storage_node), text.substr(0, static_cast<std::size_t>(offset)));
    // With no parent, the tail stays detached. Otherwise it goes right after this node, before the
    // old next sibling.
    if (xml_node* parent = m_storage_node->parent) {
        xml_node* next = m_storage_node->next_sibling;
        xml.insert_node(node_handle(parent), made, next ? node_handle(next) : xml.end());
    }
    return m_dom->wrapper_of(made.node);
}

bool Text::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                           int kind)
{
    if (CharacterData::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_text_members.find(name, id);
    if (!k_text_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_text_members.index(id)) {
    // isElementContentWhitespace always reads false.
    case 0: if (c.is_get()) result.set_boolean(false); break;
    case 1: if (c.is_get()) result.set_string(whole_text()); break;
    case 2: if (c.is_call()) result.set_object(split_text(c.arg(0).integer).get()); break;
    case 3:
        if (c.is_call()) {
            check_writable();
            storage_xml& xml = live_storage();
            // The logically adjacent text nodes go; this one takes the whole text.
            for (xml_node* n = m_storage_node->prev_sibling; n && xml_is_text(n->data.kind);) {
                xml_node* prev = n->prev_sibling;
                xml.remove(node_handle(n));
                n = prev;
            }
            for (xml_node* n = m_storage_node->next_sibling; n && xml_is_text(n->data.kind);) {
                xml_node* next = n->next_sibling;
                xml.remove(node_handle(n));
                n = next;
            }
            const std::u16string text = namespace_text(text_of(c.arg(0)));
            // Empty or null text also removes this node, if it has a parent, and returns null.
            if (text.empty()) {
                if (m_storage_node->parent) xml.remove(node_handle(m_storage_node));
                result.set_null();
            } else {
                set_data(text);
                result.set_object(this);
            }
        }
        break;
    default: break;
    }
    return true;
}

Comment::Comment(dom_implementation* dom, xml_node* node) : dom_binding(dom), CharacterData(dom, node, COMMENT_NODE) {}

// CDATA sections are Text with their own node type, so splitText, wholeText and replaceWholeText
// work on them too.
CDATASection::CDATASection(dom_implementation* dom, xml_node* node)
    : dom_binding(dom), Text(dom, node, CDATA_SECTION_NODE)
{
}

// ---- ProcessingInstruction --------------------------------------------------

ProcessingInstruction::ProcessingInstruction(dom_implementation* dom, xml_node* node)
    : dom_binding(dom), Node(dom, node, PROCESSING_INSTRUCTION_NODE)
{
}

std::u16string ProcessingInstruction::node_value() const
{
    if (!m_storage_node) return null_string();
    const xml_node* data = m_storage_node->first_child;
    // The data lives in an xt_pi_data child; without one the value reads null.
    return data && data->data.kind == xt_pi_data ? text_of_node(data) : null_string();
}

void ProcessingInstruction::set_node_value(const std::u16string& value)
{
    check_writable();
    storage_xml& xml = live_storage();
    xml_node* data = m_storage_node->first_child;
    // Without a data child the write is dropped.
    if (data && data->data.kind == xt_pi_data) xml.set_text(node_handle(data), namespace_text(value));
}

bool ProcessingInstruction::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                            binding_value& result, int kind)
{
    if (Node::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_processing_instruction_members.find(name, id);
    if (!k_processing_instruction_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    // Index 0 (target) is read-only and comes from the PI's own payload. Index 1 (data) reads and
    // writes the value.
    if (k_processing_instruction_members.index(id) == 0) {
        if (c.is_get()) result.set_string(m_storage_node ? text_of_node(m_storage_node) : null_string());
    } else if (c.is_get()) {
        result.set_string(node_value());
    } else if (c.is_put()) {
        set_node_value(text_of(c.arg(0)));
    }
    return true;
}

// ---- Attr ---------------------------------------------------------------------

Attr::Attr(dom_implementation* dom, xml_node* node) : dom_binding(dom), Node(dom, node, ATTRIBUTE_NODE) {}

std::u16string Attr::node_value() const
{
    if (!m_storage_node || !m_dom) return null_string();
    std::u16string value;
    // The value is read through the storage, whatever form the attribute is stored in.
    m_dom->storage().get_attribute_value(node_handle(m_storage_node), value);
    return value;
}

void Attr::set_node_value(const std::u16string& value)
{
    check_writable();
    // A null value is stored as empty text.
    live_storage().set_attribute_value(node_handle(m_storage_node), namespace_text(value));
}

node_ptr Attr::owner_element() const
{
    if (!m_storage_node || !m_dom) return node_ptr();
    xml_node* parent = m_storage_node->parent;
    // A detached attribute has no owner element.
    return parent && xml_is_element(parent->data.kind) ? m_dom->wrapper_of(parent) : node_ptr();
}

bool Attr::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                           int kind)
{
    if (Node::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_attr_members.find(name, id);
    if (!k_attr_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_attr_members.index(id)) {
    case 0: if (c.is_get()) result.set_string(node_name()); break;
    case 2: if (c.is_get()) result.set_object(owner_element().get()); break;
    case 4:
        // isId reads true only for the storage's two ID attribute kinds. The setId* methods are
        // unsupported, so scripts cannot change this.
        if (c.is_get())
            result.set_boolean(m_storage_node &&
                               (m_storage_node->data.kind == xt_id_attr || m_storage_node->data.kind == xt_id_attr_ns));
        break;
    case 5:
        if (c.is_get()) result.set_string(node_value());
        else if (c.is_put()) set_node_value(text_of(c.arg(0)));
        break;
    default:
        // specified, schemaTypeInfo
        if (c.is_get()) fail(NOT_SUPPORTED_ERR);
        break;
    }
    return true;
}

// ---- Element ------------------------------------------------------------------

Element::Element(dom_implementation* dom, xml_node* node) : dom_binding(dom), Node(dom, node, ELEMENT_NODE) {}

void Element::forget_binding(binding* child)
{
    Node::forget_binding(child);
    // Also clears the cached attributes map when that child object is the one being forgotten.
    if (child == m_attributes_self) {
        m_attributes = nullptr;
        m_attributes_self = nullptr;
    }
}

NamedNodeMap* Element::attributes()
{
    if (!m_attributes) {
        // Made once and cached. The map keeps no copy of the attributes and scans the element on
        // every call.
        auto* map = new NamedNodeMap(m_dom, m_storage_node);
        map->set_owner(this, 0, true);
        m_attributes = map;
        m_attributes_self = map;
    }
    return m_attributes;
}

std::u16string Element::get_attribute(const std::u16string& name) const
{
    // A null or empty name, or a dead node, gives null. A name that is not there gives empty text
    // instead.
    if (is_empty_name(name) || !m_storage_node || !m_dom) return null_string();
    const node_handle attribute = m_dom->storage().find_attribute(node_handle(m_storage_node), name, false);
    if (!attribute.is_valid()) return std::u16string();
    std::u16string value;
    m_dom->storage().get_attribute_value(attribute, value);
    return value;
}

void Element::set_attribute(const std::u16string& name, const binding_value& value)
{
    // A null or empty name is ignored, even on a read-only element, because this check comes
    // before check_writable.
    if (is_empty_name(name)) return;
    check_writable();
    storage_xml& xml = live_storage();
    if (!is_xml_name(name)) fail(INVALID_CHARACTER_ERR);
    // The lookup's last argument is true here, unlike the read paths. An invalid result becomes
    // INVALID_STATE_ERR.
    const node_handle attribute = xml.find_attribute(node_handle(m_storage_node), name, true);
    if (!attribute.is_valid()) fail(INVALID_STATE_ERR);
    // A null value is stored as empty text.
    xml.set_attribute_value(attribute, value.is_null() ? std::u16string() : value.text);
}

void Element::remove_attribute(const std::u16string& name)
{
    if (is_empty_name(name)) return;
    check_writable();
    storage_xml& xml = live_storage();
    const node_handle attribute = xml.find_attribute(node_handle(m_storage_node), name, false);
    if (attribute.is_valid()) xml.remove(attribute);
}

node_handle Element::find_attribute_ns(const std::u16string& namespace_uri, const std::u16string& local) const
{
    if (!m_storage_node || !m_dom) return node_handle();
    const storage_xml& xml = m_dom->storage();
    // Null and empty namespaces count as the same.
    const std::u16string wanted = namespace_text(namespace_uri);
    for (xml_node* a = m_storage_node->first_child; a; a = a->next_sibling) {
        if (!xml_is_attribute(a->data.kind)) continue;
        if (xml.get_local_name(node_handle(a)) != local) continue;
        // An attribute matches by local name and by the namespace the DOM reports. So an
        // unprefixed attribute can be found only with a null or empty namespace.
        if (namespace_text(dom_namespace_of(xml, a)) == wanted) return node_handle(a);
    }
    // Not found gives xml.end(), which callers test with is_valid.
    return xml.end();
}

std::u16string Element::get_attribute_ns(const std::u16string& namespace_uri, const std::u16string& local) const
{
    const node_handle attribute = find_attribute_ns(namespace_uri, local);
    if (!attribute.is_valid()) return std::u16string();
    std::u16string value;
    m_dom->storage().get_attribute_value(attribute, value);
    return value;
}

void Element::set_attribute_ns(const std::u16string& namespace_uri, const std::u16string& qualified,
                               const binding_value& value)
{
    check_writable();
    storage_xml& xml = live_storage();
    std::u16string prefix, local;
    split_qualified_name(namespace_uri, qualified, prefix, local, true);
    // An existing attribute with that namespace and local name is reused, and its old prefix is
    // kept.
    node_handle attribute = find_attribute_ns(namespace_uri, local);
    if (!attribute.is_valid()) {
        // A new attribute is created with the checked prefix and local name.
        attribute = xml.create_attribute(node_handle(m_storage_node), local, prefix, namespace_text(namespace_uri));
        if (!attribute.is_valid()) fail(INVALID_STATE_ERR);
    }
    xml.set_attribute_value(attribute, value.is_null() ? std::u16string() : value.text);
}

void Element::remove_attribute_ns(const std::u16string& namespace_uri, const std::u16string& local)
{
    check_writable();
    storage_xml& xml = live_storage();
    const node_handle attribute = find_attribute_ns(namespace_uri, local);
    if (attribute.is_valid()) xml.remove(attribute);
}

node_ptr Element::set_attribute_node(Node* attribute, bool by_namespace)
{
    if (!attribute) return node_ptr();
    check_writable();
    storage_xml& xml = live_storage();
    // Only attribute nodes can be set; anything else is HIERARCHY_REQUEST_ERR.
    if (attribute->node_type() != ATTRIBUTE_NODE) fail(HIERARCHY_REQUEST_ERR);
    xml_node* a = attribute->node();
    // An attribute that already belongs to this element replaces nothing, and null is returned.
    if (a->parent == m_storage_node) return node_ptr(); // already here
    // An attribute that belongs to another element is INUSE_ATTRIBUTE_ERR; it must be removed
    // there first.
    if (a->parent) fail(INUSE_ATTRIBUTE_ERR);
    // The attribute to replace is found by namespace and local name for the NS form, or by
    // qualified name otherwise. It is removed, and its wrapper is returned.
    const node_handle existing =
        by_namespace ? find_attribute_ns(attribute->namespace_uri(), xml.get_local_name(node_handle(a)))
                     : xml.find_attribute(node_handle(m_storage_node), xml.get_qualified_name(node_handle(a)), false);
    node_ptr replaced;
    if (existing.is_valid()) {
        replaced = m_dom->wrapper_of(existing.node);
        xml.remove(existing);
    }
    if (!xml.insert_node(node_handle(m_storage_node), node_handle(a), xml.end())) fail(HIERARCHY_REQUEST_ERR);
    return replaced;
}

node_ptr Element::remove_attribute_node(Node* attribute)
{
    check_writable();
    // The argument must be an attribute directly under this element; otherwise NOT_FOUND_ERR.
    if (!attribute || attribute->node_type() != ATTRIBUTE_NODE || !attribute->node() ||
        attribute->node()->parent != m_storage_node)
        fail(NOT_FOUND_ERR);
    live_storage().remove(node_handle(attribute->node()));
    return node_ptr(attribute);
}

bool Element::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                              int kind)
{
    if (Node::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_element_members.find(name, id);
    if (!k_element_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_element_members.index(id)) {
    case 0: if (c.is_get()) result.set_string(node_name()); break;
    case 2: if (c.is_call()) set_attribute(text_of(c.arg(0)), c.arg(1)); break;
    case 3: if (c.is_call()) remove_attribute(text_of(c.arg(0))); break;
    case 4: if (c.is_call()) set_attribute_ns(text_of(c.arg(0)), text_of(c.arg(1)), c.arg(2)); break;
    case 5: if (c.is_call()) remove_attribute_ns(text_of(c.arg(0)), text_of(c.arg(1))); break;
    case 9: if (c.is_call()) result.set_string(get_attribute(text_of(c.arg(0)))); break;
    case 10:
        // A null name or a dead node leaves the result as it came in.
        if (c.is_call() && m_storage_node && m_dom && !is_empty_name(text_of(c.arg(0)))) {
            const node_handle a =
                m_dom->storage().find_attribute(node_handle(m_storage_node), text_of(c.arg(0)), false);
            result.set_object(a.is_valid() ? m_dom->wrapper_of(a.node).get() : nullptr);
        }
        break;
    case 11: if (c.is_call()) result.set_object(set_attribute_node(node_or_null(c.arg(0), m_dom), false).get()); break;
    case 12: if (c.is_call()) result.set_object(remove_attribute_node(node_or_null(c.arg(0), m_dom)).get()); break;
    case 13:
        if (c.is_call()) {
            // Every call returns a new live list rooted at this element; lists are not shared
            // between calls.
            auto* list = new NodeList(m_dom, m_storage_node, NodeList::filter::tag_name, namespace_text(text_of(c.arg(0))));
            result.set_object(list);
        }
        break;
    case 14: if (c.is_call()) result.set_string(get_attribute_ns(text_of(c.arg(0)), text_of(c.arg(1)))); break;
    case 15:
        if (c.is_call()) {
            const node_handle a = find_attribute_ns(text_of(c.arg(0)), text_of(c.arg(1)));
            result.set_object(a.is_valid() ? m_dom->wrapper_of(a.node).get() : nullptr);
        }
        break;
    case 16: if (c.is_call()) result.set_object(set_attribute_node(node_or_null(c.arg(0), m_dom), true).get()); break;
    case 17:
        if (c.is_call()) {
            // The NS list takes the local name first and the URI second, so the script's arguments
            // are passed in swapped order.
            auto* list = new NodeList(m_dom, m_storage_node, NodeList::filter::tag_name_ns,
                                      namespace_text(text_of(c.arg(1))), namespace_text(text_of(c.arg(0))));
            result.set_object(list);
        }
        break;
    case 18:
        if (c.is_call())
            result.set_boolean(m_storage_node && m_dom && !is_empty_name(text_of(c.arg(0))) &&
                               m_dom->storage().find_attribute(node_handle(m_storage_node), text_of(c.arg(0)), false)
                                   .is_valid());
        break;
    case 19:
        if (c.is_call()) result.set_boolean(find_attribute_ns(text_of(c.arg(0)), text_of(c.arg(1))).is_valid());
        break;
    case 1:
        // Indices 1, 6, 7 and 8 have no working member. Reading schemaTypeInfo or calling a setId*
        // method throws NOT_SUPPORTED_ERR.
        if (c.is_get()) fail(NOT_SUPPORTED_ERR); // schemaTypeInfo
        break;
    default:
        // setIdAttribute, setIdAttributeNS, setIdAttributeNode
        if (c.is_call()) fail(NOT_SUPPORTED_ERR);
        break;
    }
    return true;
}

// ---- Other node kinds -----------------------------------------------------------

DocumentFragment::DocumentFragment(dom_implementation* dom, xml_node* node)
    : dom_binding(dom), Node(dom, node, DOCUMENT_FRAGMENT_NODE)
{
}

EntityReference::EntityReference(dom_implementation* dom, xml_node* node)
    : dom_binding(dom), Node(dom, node, ENTITY_REFERENCE_NODE)
{
}

// Interfaces whose every own member is unsupported.
static bool unsupported_members(const member_table& table, DISPID& id, const char* name, member_call c)
{
    // Name lookups still succeed, so scripts see these members. Reading or calling one throws,
    // while a put is accepted and ignored.
    if (name) return table.find(name, id);
    if (!table.contains(id)) return false;
    if (c.is_get() || c.kind == call_method) fail(NOT_SUPPORTED_ERR);
    return true;
}

DocumentType::DocumentType(dom_implementation* dom, xml_node* node)
    : dom_binding(dom), Node(dom, node, DOCUMENT_TYPE_NODE)
{
}

bool DocumentType::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                   binding_value& result, int kind)
{
    if (Node::dispatch_member(id, name, args, count, result, kind)) return true;
    return unsupported_members(k_document_type_members, id, name, member_call{args, count, result, kind});
}

Notation::Notation(dom_implementation* dom, xml_node* node) : dom_binding(dom), Node(dom, node, NOTATION_NODE) {}

bool Notation::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                               int kind)
{
    if (Node::dispatch_member(id, name, args, count, result, kind)) return true;
    return unsupported_members(k_notation_members, id, name, member_call{args, count, result, kind});
}

Entity::Entity(dom_implementation* dom, xml_node* node) : dom_binding(dom), Node(dom, node, ENTITY_NODE) {}

bool Entity::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                             int kind)
{
    if (Node::dispatch_member(id, name, args, count, result, kind)) return true;
    return unsupported_members(k_entity_members, id, name, member_call{args, count, result, kind});
}

// ---- Document -------------------------------------------------------------------

Document::Document(dom_implementation* dom, xml_node* node) : dom_binding(dom), Node(dom, node, DOCUMENT_NODE) {}

void Document::forget_binding(binding* child)
{
    Node::forget_binding(child);
    // Clears the cached configuration or implementation object when that object is the one being
    // forgotten.
    if (child == m_configuration) m_configuration = nullptr;
    if (child == m_implementation) m_implementation = nullptr;
}

node_ptr Document::document_element() const
{
    if (!m_storage_node || !m_dom) return node_ptr();
    // The storage finds the document element; a document with none gives null.
    return m_dom->wrapper_of(m_dom->storage().document_element(node_handle(m_storage_node)).node);
}

node_ptr Document::create_element(const std::u16string& name)
{
    // A null or empty name gives null instead of an error.
    if (is_empty_name(name)) return node_ptr();
    storage_xml& xml = live_storage();
    if (!is_xml_name(name)) fail(INVALID_CHARACTER_ERR);
    // In the document's own namespace: an SVG document makes SVG elements.
    const std::u16string uri(xml.namespace_uri(xml.namespace_of(node_handle(m_storage_node), false)));
    // Made detached, with no prefix. Marked Level 1, so it reports no namespace, prefix or local
    // name even though the storage files it in the document's namespace.
    const node_handle made = xml.create_element(xml.end(), name, u"", uri, true);
    node_ptr out = m_dom->wrapper_of(made.node);
    if (out) out->m_level1 = true;
    return out;
}

node_ptr Document::create_element_ns(const std::u16string& namespace_uri, const std::u16string& qualified)
{
    storage_xml& xml = live_storage();
    std::u16string prefix, local;
    split_qualified_name(namespace_uri, qualified, prefix, local, false);
    // Made detached and not marked Level 1, so it reports the namespace and prefix it was given.
    const node_handle made = xml.create_element(xml.end(), local, prefix, namespace_text(namespace_uri), true);
    return m_dom->wrapper_of(made.node);
}

node_ptr Document::create_text_node(const std::u16string& data, std::uint8_t kind)
{
    storage_xml& xml = live_storage();
    // One builder serves createTextNode, createComment and createCDATASection; they differ only in
    // the node kind.
    return m_dom->wrapper_of(detached(xml, kind, namespace_text(data)).node);
}

node_ptr Document::create_comment(const std::u16string& data) { return create_text_node(data, xt_comment); }

node_ptr Document::create_processing_instruction(const std::u16string& target, const std::u16string& data)
{
    storage_xml& xml = live_storage();
    // A null target becomes empty text and fails the name check.
    if (!is_xml_name(namespace_text(target))) fail(INVALID_CHARACTER_ERR);
    const node_handle pi = detached(xml, xt_pi, target);
    byte_buffer payload;
    put_string16(payload, namespace_text(data));
    xml.insert_child(pi, xt_pi_data, payload.data(), static_cast<std::uint32_t>(payload.size()));
    return m_dom->wrapper_of(pi.node);
}

node_ptr Document::create_attribute_ns(const std::u16string& namespace_uri, const std::u16string& qualified)
{
    storage_xml& xml = live_storage();
    std::u16string prefix, local;
    split_qualified_name(namespace_uri, qualified, prefix, local, true);
    byte_buffer payload;
    // "id" and "xml:id" get the ID attribute kind, so isId reads true for them; "svg:id" does not.
    const bool is_id = prefix.empty() ? local == u"id" : (prefix == u"xml" && local == u"id");
    // The payload is the namespace index followed by the full qualified name text.
    put_u8(payload, xml.namespace_index(namespace_text(namespace_uri)));
    put_string16(payload, qualified);
    const node_handle made = xml.insert_child(xml.end(), is_id ? xt_id_attr_ns : xt_attr_ns, payload.data(),
                                              static_cast<std::uint32_t>(payload.size()));
    return m_dom->wrapper_of(made.node);
}

node_ptr Document::create_document_fragment()
{
    storage_xml& xml = live_storage();
    // The new fragment gets this document's node, which lets owner_document_node find its owner
    // while it is detached.
    return m_dom->wrapper_of(xml.create_fragment(m_storage_node).node);
}

node_ptr Document::get_element_by_id(const std::u16string& id) const
{
    if (is_empty_name(id) || !m_storage_node || !m_dom) return node_ptr();
    const node_handle attribute = m_dom->storage().get_element_by_id(node_handle(m_storage_node), id);
    // The storage returns the ID attribute, and its parent is the element that is returned.
    return attribute.is_valid() ? m_dom->wrapper_of(attribute->parent) : node_ptr();
}

node_ptr Document::import_node(Node* node, bool deep)
{
    if (!node) return node_ptr();
    // Documents and doctypes cannot be imported; anything else is copied with clone_node.
    if (node->node_type() == DOCUMENT_NODE || node->node_type() == DOCUMENT_TYPE_NODE) fail(NOT_SUPPORTED_ERR);
    return node->clone_node(deep);
}

node_ptr Document::adopt_node(Node* node)
{
    if (!node) return node_ptr();
    switch (node->node_type()) {
    case ENTITY_NODE:
    // Entities and notations give null without an error.
    case NOTATION_NODE: return node_ptr();
    case DOCUMENT_NODE:
    case DOCUMENT_TYPE_NODE: fail(NOT_SUPPORTED_ERR);
    default: break;
    }
    if (node->m_read_only) fail(NO_MODIFICATION_ALLOWED_ERR);
    // Adoption only detaches the node from its current parent. A node with no parent is returned
    // as it is.
    if (node->node()->parent) live_storage().remove(node_handle(node->node()));
    return node_ptr(node);
}

bool Document::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                               int kind)
{
    if (Node::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_document_members.find(name, id);
    if (!k_document_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_document_members.index(id)) {
    // The implementation object is made once and cached; forget_binding clears it when it goes.
    case 1:
        if (c.is_get()) {
            if (!m_implementation) {
                auto* made = new DOMImplementation(m_dom);
                made->set_owner(this, 0, true);
                m_implementation = made;
            }
            result.set_object(m_implementation);
        }
        break;
    case 2: if (c.is_get()) result.set_object(document_element().get()); break;
    case 3:
    // inputEncoding and xmlEncoding always read null.
    case 4: if (c.is_get()) result.set_string(null_string()); break;
    case 5:
        if (c.is_get()) {
            if (!m_configuration) {
                auto* made = new DocumentDOMConfiguration(m_dom);
                made->set_owner(this, 0, true);
                m_configuration = made;
            }
            result.set_object(m_configuration);
        }
        break;
    case 8:
        if (c.is_get()) result.set_boolean(m_strict_error_checking);
        else if (c.is_put()) m_strict_error_checking = c.arg(0).as_boolean();
        break;
    case 9:
        // documentURI reads the base URI. A write replaces the document node's whole payload with
        // the new text.
        if (c.is_get()) {
            result.set_string(base_uri());
        } else if (c.is_put()) {
            // Called only for its check: it throws on a dead object before the payload is written.
            live_storage();
            byte_buffer payload;
            put_string16(payload, namespace_text(text_of(c.arg(0))));
            m_storage_node->data.assign(payload.data(), static_cast<std::uint32_t>(payload.size()));
        }
        break;
    case 11:
        if (c.is_call()) {
            // Comments are removed only when a configuration exists and its comments parameter is
            // false. The whole document is then normalized either way.
            bool comments = true;
            if (auto* configuration = dynamic_cast<DOMConfiguration*>(m_configuration))
                configuration->get_parameter(u"comments", comments);
            storage_xml& xml = live_storage();
            if (!comments) {
                std::vector<node_handle> all;
                xml.get_child_nodes(node_handle(m_storage_node), all, true);
                for (const node_handle& n : all)
                    if (n->data.kind == xt_comment) xml.remove(n);
            }
            normalize();
        }
        break;
    case 12: if (c.is_call()) result.set_object(create_document_fragment().get()); break;
    case 13: if (c.is_call()) result.set_object(create_element(text_of(c.arg(0))).get()); break;
    case 14: if (c.is_call()) result.set_object(create_text_node(text_of(c.arg(0)), xt_text).get()); break;
    case 15: if (c.is_call()) result.set_object(create_comment(text_of(c.arg(0))).get()); break;
    case 16: if (c.is_call()) result.set_object(create_text_node(text_of(c.arg(0)), xt_cdata).get()); break;
    case 17:
        if (c.is_call())
            result.set_object(create_processing_instruction(text_of(c.arg(0)), text_of(c.arg(1))).get());
        break;
    case 18:
        if (c.is_call()) {
            const std::u16string& qualified = text_of(c.arg(0));
            // createAttribute refuses empty or non-name text. The name "id" gets the ID attribute
            // kind, and the result is a detached Level 1 attribute.
            if (is_empty_name(qualified) || !is_xml_name(qualified)) fail(INVALID_CHARACTER_ERR);
            storage_xml& xml = live_storage();
            const node_handle made = detached(xml, qualified == u"id" ? xt_id_attr : xt_attr, qualified);
            node_ptr out = m_dom->wrapper_of(made.node);
            if (out) out->m_level1 = true;
            result.set_object(out.get());
        }
        break;
    case 20:
        if (c.is_call()) {
            // Each call returns a new live list rooted at the document node.
            auto* list = new NodeList(m_dom, m_storage_node, NodeList::filter::tag_name, namespace_text(text_of(c.arg(0))));
            result.set_object(list);
        }
        break;
    case 21: if (c.is_call()) result.set_object(import_node(node_or_null(c.arg(0), m_dom), c.arg(1).as_boolean()).get()); break;
    case 22: if (c.is_call()) result.set_object(create_element_ns(text_of(c.arg(0)), text_of(c.arg(1))).get()); break;
    case 23: if (c.is_call()) result.set_object(create_attribute_ns(text_of(c.arg(0)), text_of(c.arg(1))).get()); break;
    case 24:
        if (c.is_call()) {
            auto* list = new NodeList(m_dom, m_storage_node, NodeList::filter::tag_name_ns,
                                      namespace_text(text_of(c.arg(1))), namespace_text(text_of(c.arg(0))));
            result.set_object(list);
        }
        break;
    case 25: if (c.is_call()) result.set_object(get_element_by_id(text_of(c.arg(0))).get()); break;
    case 26: if (c.is_call()) result.set_object(adopt_node(node_or_null(c.arg(0), m_dom)).get()); break;
    default:
        // doctype, xmlStandalone, xmlVersion, createEntityReference, renameNode
        if (c.is_get() || c.kind == call_method || c.is_put()) fail(NOT_SUPPORTED_ERR);
        break;
    }
    return true;
}

// ---- NodeList -------------------------------------------------------------------

NodeList::NodeList(dom_implementation* dom, xml_node* root, filter how, std::u16string name,
                   std::u16string namespace_uri)
    : dom_binding(dom), m_filter(how), m_name(std::move(name)), m_namespace_uri(std::move(namespace_uri))
{
    m_storage_node = root;
    // Only lists that have both a root and a dom are registered for change notices; rootless lists
    // simply stay empty.
    if (m_dom && root) m_dom->add_live_object(this);
}

NodeList::~NodeList()
{
    // Lists invalidated with dom_gone have a null m_dom and skip unregistering, since invalidate
    // already did it.
    if (m_dom) m_dom->remove_live_object(this);
}

void NodeList::invalidate(bool dom_gone)
{
    // Unregistering before dom_binding::invalidate clears m_dom, which is still needed here.
    if (dom_gone && m_dom) m_dom->remove_live_object(this);
    dom_binding::invalidate(dom_gone);
    m_nodes.clear();
    // Empty and not stale, so refresh does nothing and an inert list reads as empty.
    m_stale = false;
}

bool NodeList::concerns(xml_node* node) const
{
    // Hidden kinds never concern a list. A children list cares about direct children of its root;
    // the name lists care about any descendant, but not the root itself.
    if (!m_storage_node || !node || !is_visible_kind(node->data.kind)) return false;
    if (m_filter == filter::children) return node->parent == m_storage_node;
    for (xml_node* p = node->parent; p; p = p->parent)
        if (p == m_storage_node) return true;
    return false;
}

// Changes only mark the list; it is read again when next asked, so a run of
// insertions costs nothing until the list is used.
void NodeList::node_inserted(xml_node* node)
{
    // Once the list is stale, further notices cost nothing.
    if (!m_stale && concerns(node)) m_stale = true;
}

void NodeList::node_removed(xml_node* node)
{
    if (!m_stale && concerns(node)) m_stale = true;
}

void NodeList::refresh()
{
    // Rebuilt only when a change was marked; otherwise the cached pointers are reused.
    if (!m_stale) return;
    m_stale = false;
    m_nodes.clear();
    if (!m_storage_node || !m_dom) return;
    const storage_xml& xml = m_dom->storage();
    std::vector<node_handle> found;
    const node_handle root(m_storage_node);
    switch (m_filter) {
    case filter::children: xml.get_child_nodes(root, found, false); break;
    case filter::tag_name: xml.get_elements_by_name(root, m_name, found, true); break;
    case filter::tag_name_ns: xml.get_elements_by_name_ns(root, m_namespace_uri, m_name, found, true); break;
    }
    m_nodes.reserve(found.size());
    // Only raw node pointers are kept; wrappers are made when item() is called.
    for (const node_handle& h : found) m_nodes.push_back(h.node);
}

std::uint32_t NodeList::length()
{
    refresh();
    return static_cast<std::uint32_t>(m_nodes.size());
}

node_ptr NodeList::item(std::int64_t index)
{
    refresh();
    // A negative or out-of-range index gives null.
    if (index < 0 || static_cast<std::uint64_t>(index) >= m_nodes.size() || !m_dom) return node_ptr();
    return m_dom->wrapper_of(m_nodes[static_cast<std::size_t>(index)]);
}

bool NodeList::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                               int kind)
{
    if (dom_binding::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_node_list_members.find(name, id);
    if (!k_node_list_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    if (k_node_list_members.index(id) == 0) {
        if (c.is_get()) result.set_unsigned(length());
    } else if (c.is_call()) {
        const binding_value& index = c.arg(0);
        // An unsigned argument may exceed the signed range; -1 stays -1.
        const std::int64_t i = index.kind == binding_value::kind_unsigned || index.kind == binding_value::kind_small_unsigned
                                   ? static_cast<std::int64_t>(index.unsigned_value)
                                   : index.integer;
        result.set_object(item(i).get());
    }
    return true;
}

// ---- NamedNodeMap ---------------------------------------------------------------

NamedNodeMap::NamedNodeMap(dom_implementation* dom, xml_node* element) : dom_binding(dom)
{
    // Not registered for change notices: it keeps no cache and scans the element on every call.
    m_storage_node = element;
}

std::uint32_t NamedNodeMap::length() const
{
    std::uint32_t n = 0;
    if (m_storage_node)
        for (xml_node* c = m_storage_node->first_child; c; c = c->next_sibling)
            if (xml_is_attribute(c->data.kind)) ++n;
    // Counts the attribute children at the time of the call.
    return n;
}

node_ptr NamedNodeMap::item(std::int64_t index) const
{
    if (!m_storage_node || !m_dom || index < 0) return node_ptr();
    for (xml_node* c = m_storage_node->first_child; c; c = c->next_sibling)
        if (xml_is_attribute(c->data.kind) && index-- == 0) return m_dom->wrapper_of(c);
    return node_ptr();
}

bool NamedNodeMap::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                   binding_value& result, int kind)
{
    if (dom_binding::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_named_node_map_members.find(name, id);
    if (!k_named_node_map_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    const std::size_t member = k_named_node_map_members.index(id);
    if (member == 0) {
        if (c.is_get()) result.set_unsigned(length());
        return true;
    }
    // Every member except length is a method; gets and puts on them are accepted and ignored.
    if (!c.is_call()) return true;
    if (!m_storage_node || !m_dom) {
        result.set_null();
        return true;
    }
    // The element's own wrapper does the work.
    node_ptr owner = m_dom->wrapper_of(m_storage_node);
    // The work is delegated to the element's Element wrapper, so read-only and ownership checks
    // apply. If that wrapper is not an Element, the method does nothing.
    auto* element = dynamic_cast<Element*>(owner.get());
    if (!element) return true;
    storage_xml& xml = m_dom->storage();
    switch (member) {
    case 1: {
        const node_handle a = xml.find_attribute(node_handle(m_storage_node), text_of(c.arg(0)), false);
        result.set_object(a.is_valid() ? m_dom->wrapper_of(a.node).get() : nullptr);
        break;
    }
    case 2: result.set_object(element->set_attribute_node(node_or_null(c.arg(0), m_dom), false).get()); break;
    case 3: {
        // removeNamedItem throws NOT_FOUND_ERR for a missing name and otherwise removes through
        // the element.
        const node_handle a = xml.find_attribute(node_handle(m_storage_node), text_of(c.arg(0)), false);
        if (!a.is_valid()) fail(NOT_FOUND_ERR);
        node_ptr attr = m_dom->wrapper_of(a.node);
        result.set_object(element->remove_attribute_node(attr.get()).get());
        break;
    }
    case 4: {
        const binding_value& index = c.arg(0);
        // Only kind_unsigned is read from unsigned_value; every other kind uses the integer field.
        const std::int64_t i = index.kind == binding_value::kind_unsigned ? static_cast<std::int64_t>(index.unsigned_value)
                                                                         : index.integer;
        result.set_object(item(i).get());
        break;
    }
    case 5: {
        const node_handle a = element->find_attribute_ns(text_of(c.arg(0)), text_of(c.arg(1)));
        result.set_object(a.is_valid() ? m_dom->wrapper_of(a.node).get() : nullptr);
        break;
    }
    case 6: result.set_object(element->set_attribute_node(node_or_null(c.arg(0), m_dom), true).get()); break;
    case 7: {
        const node_handle a = element->find_attribute_ns(text_of(c.arg(0)), text_of(c.arg(1)));
        if (!a.is_valid()) fail(NOT_FOUND_ERR);
        node_ptr attr = m_dom->wrapper_of(a.node);
        result.set_object(element->remove_attribute_node(attr.get()).get());
        break;
    }
    default: break;
    }
    return true;
}

// ---- DOMStringList --------------------------------------------------------------

DOMStringList::DOMStringList(dom_implementation* dom, std::vector<std::u16string> items)
    : dom_binding(dom), m_items(std::move(items))
{
}

bool DOMStringList::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                    binding_value& result, int kind)
{
    if (dom_binding::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_dom_string_list_members.find(name, id);
    if (!k_dom_string_list_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_dom_string_list_members.index(id)) {
    case 0: if (c.is_get()) result.set_unsigned(static_cast<std::uint32_t>(m_items.size())); break;
    case 1:
        if (c.is_call()) {
            const std::int32_t i = c.arg(0).integer;
            // An index outside 0 to size − 1 gives null.
            result.set_string(i >= 0 && static_cast<std::size_t>(i) < m_items.size() ? m_items[static_cast<std::size_t>(i)]
                                                                                     : null_string());
        }
        break;
    case 2:
        if (c.is_call())
            result.set_boolean(std::find(m_items.begin(), m_items.end(), text_of(c.arg(0))) != m_items.end());
        break;
    default: break;
    }
    return true;
}

// ---- DOMConfiguration -------------------------------------------------------------

namespace {

struct parameter {
    // The parameter name as the table lists it, in lower case.
    const char16_t* name;
    // Whether setParameter accepts a new value; unsettable parameters report NOT_SUPPORTED_ERR.
    bool settable;
    // The starting value, copied into m_values by the constructor.
    bool initial;
};

// Array order gives each parameter's bit in m_values: canonical-form is bit 0, comments bit 3 and
// well-formed bit 14, so the fifteen entries use bits 0 to 14.
constexpr parameter k_parameters[] = {
    {u"canonical-form", false, false},
    {u"cdata-sections", true, true},
    {u"check-character-normalization", false, false},
    {u"comments", true, true},
    {u"datatype-normalization", false, false},
    {u"element-content-whitespace", true, false},
    {u"entities", true, true},
    {u"infoset", true, false},
    {u"namespaces", true, true},
    {u"namespace-declarations", true, true},
    {u"normalize-characters", false, false},
    {u"split-cdata-sections", true, true},
    {u"validate", false, false},
    {u"validate-if-schema", false, false},
    {u"well-formed", true, true},
};

// Parameter names compare without regard to ASCII case.
int parameter_index(std::u16string_view name)
{
    for (std::size_t i = 0; i < std::size(k_parameters); ++i) {
        const std::u16string_view p = k_parameters[i].name;
        if (p.size() != name.size()) continue;
        bool same = true;
        for (std::size_t j = 0; j < p.size() && same; ++j) {
            // Only the argument is folded; the table names are already lower case, so "Comments"
            // matches index 3.
            char16_t a = name[j];
            if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
            same = a == p[j];
        }
        if (same) return static_cast<int>(i);
    }
    // Unknown names give -1, which every caller checks before shifting.
    return -1;
}

// error-handler is no boolean parameter. Only DocumentDOMConfiguration accepts it, and the plain
// table does not know it.
bool is_error_handler(std::u16string_view name) { return name == u"error-handler"; }

} // namespace

DOMConfiguration::DOMConfiguration(dom_implementation* dom) : dom_binding(dom), m_values(0)
{
    // The bits set at start are cdata-sections, comments, entities, namespaces,
    // namespace-declarations, split-cdata-sections and well-formed.
    for (std::size_t i = 0; i < std::size(k_parameters); ++i)
        if (k_parameters[i].initial) m_values |= 1u << i;
}

bool DOMConfiguration::get_parameter(std::u16string_view name, bool& value) const
{
    const int i = parameter_index(name);
    if (i < 0) return false;
    // Unknown names return false and leave value untouched.
    value = (m_values >> i) & 1u;
    return true;
}

bool DOMConfiguration::can_set_parameter(std::u16string_view name, const binding_value& value) const
{
    const int i = parameter_index(name);
    // A parameter can be set only if it is settable and the value is a boolean. Either boolean is
    // accepted, so infoset can be set true although it starts false.
    return i >= 0 && k_parameters[i].settable && value.kind == binding_value::kind_boolean;
}

void DOMConfiguration::set_parameter(std::u16string_view name, const binding_value& value)
{
    const int i = parameter_index(name);
    // Unknown names are NOT_FOUND_ERR; known but unsettable ones, or non-boolean values, are
    // NOT_SUPPORTED_ERR.
    if (name.empty() || is_null_string(name) || i < 0) fail(NOT_FOUND_ERR);
    if (!can_set_parameter(name, value)) fail(NOT_SUPPORTED_ERR);
    // The boolean is read through the integer field: nonzero sets the bit, zero clears it.
    if (value.integer) m_values |= 1u << i;
    else m_values &= ~(1u << i);
}

std::vector<std::u16string> DOMConfiguration::parameter_names() const
{
    std::vector<std::u16string> out;
    for (const parameter& p : k_parameters) out.emplace_back(p.name);
    return out;
}

bool DocumentDOMConfiguration::can_set_parameter(std::u16string_view name, const binding_value& value) const
{
    // error-handler accepts only a non-null foreign object.
    if (is_error_handler(name)) return value.kind == binding_value::kind_foreign && value.foreign;
    return DOMConfiguration::can_set_parameter(name, value);
}

void DocumentDOMConfiguration::set_parameter(std::u16string_view name, const binding_value& value)
{
    if (!is_error_handler(name)) return DOMConfiguration::set_parameter(name, value);
    if (!can_set_parameter(name, value)) fail(NOT_SUPPORTED_ERR);
    // The handler is kept by the dom, not by this configuration object.
    if (m_dom) m_dom->set_error_handler(value.foreign);
}

std::vector<std::u16string> DocumentDOMConfiguration::parameter_names() const
{
    std::vector<std::u16string> out = DOMConfiguration::parameter_names();
    // error-handler is listed after the fifteen boolean parameters.
    out.emplace_back(u"error-handler");
    return out;
}

bool DOMConfiguration::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                       binding_value& result, int kind)
{
    if (dom_binding::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_dom_configuration_members.find(name, id);
    if (!k_dom_configuration_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_dom_configuration_members.index(id)) {
    // Every read returns a new DOMStringList holding the names at that moment.
    case 0: if (c.is_get()) result.set_object(new DOMStringList(m_dom, parameter_names())); break;
    case 1: if (c.is_call()) set_parameter(text_of(c.arg(0)), c.arg(1)); break;
    case 2:
        if (c.is_call()) {
            const std::u16string& which = text_of(c.arg(0));
            bool value = false;
            // error-handler can be read only from a document configuration. On a plain one it
            // falls to get_parameter, which does not know it, so the result is NOT_FOUND_ERR.
            if (is_error_handler(which) && dynamic_cast<const DocumentDOMConfiguration*>(this)) {
                if (m_dom && m_dom->error_handler()) result.set_foreign(m_dom->error_handler());
                else result.set_null();
            } else if (get_parameter(which, value)) {
                result.set_boolean(value);
            } else {
                fail(NOT_FOUND_ERR);
            }
        }
        break;
    case 3: if (c.is_call()) result.set_boolean(can_set_parameter(text_of(c.arg(0)), c.arg(1))); break;
    default: break;
    }
    return true;
}

// ---- DOMImplementation --------------------------------------------------------------

DOMImplementation::DOMImplementation(dom_implementation* dom) : dom_binding(dom) {}

bool DOMImplementation::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                        binding_value& result, int kind)
{
    if (dom_binding::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_dom_implementation_members.find(name, id);
    if (!k_dom_implementation_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    if (k_dom_implementation_members.index(id) == 0) {
        // hasFeature is the same static check that Node's isSupported uses.
        if (c.is_call()) result.set_boolean(dom_implementation::has_feature(text_of(c.arg(0)), text_of(c.arg(1))));
    } else if (c.is_call()) {
        fail(NOT_SUPPORTED_ERR); // one engine holds one document: no new documents or types
    }
    return true;
}

} // namespace morvane::dom
