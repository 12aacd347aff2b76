// The DOM core: automation objects over the XML storage. Every node object is
// a thin wrapper around one storage node, made on demand and forgotten when
// its last reference goes; every operation is a storage operation, so the
// document model, the cascade, layout and rendering follow a change exactly
// as if the parser had made it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dom/dom_types.h"
#include "xml/storage_xml.h"

namespace morvane {
class event_system;
class update_manager;
}

namespace morvane::dom {

class Node;
class NodeList;
class NamedNodeMap;
class DOMImplementation;
using node_ptr = platform::com_ptr<Node>;

// A namespace's own wrapper classes (the SVG DOM registers one for its
// namespace). Null from either operation means "the core's class".
class dom_factory {
public:
    virtual ~dom_factory() = default;
    virtual Node* create_document(dom_implementation& /*dom*/, xml_node* /*node*/) { return nullptr; }
    virtual Node* create_element(dom_implementation& /*dom*/, xml_node* /*node*/) { return nullptr; }
};

// An object told of every insertion and removal in the storage while it is
// registered with the DOM (live node lists).
class dom_live_object {
public:
    virtual ~dom_live_object() = default;
    virtual void node_inserted(xml_node* /*node*/) {}
    virtual void node_removed(xml_node* /*node*/) {}
};

// The DOM of one engine. Owns no document data: it keeps the registry from
// storage node to wrapper (one live wrapper per node), the factories by
// namespace index, the error handler, the live objects and the event system
// it was given. Going away makes every object it made inert.
class dom_implementation : private xml_storage_consumer {
public:
    explicit dom_implementation(storage_xml& storage);
    ~dom_implementation() override;
    dom_implementation(const dom_implementation&) = delete;
    dom_implementation& operator=(const dom_implementation&) = delete;

    storage_xml& storage() const { return *m_xml; }

    // The wrapper of a storage node: the registered one, or a new one by
    // the node's kind. Null for an invalid node or a kind the DOM does not show.
    node_ptr wrapper_of(xml_node* node);
    // The wrapper of the storage's current document (null when none).
    node_ptr current_document();

    void register_factory(std::uint8_t namespace_index, dom_factory* factory);
    dom_factory* factory(std::uint8_t namespace_index) const { return m_factories[namespace_index]; }
    // Used for namespaces without a factory of their own (not owned).
    void set_default_factory(dom_factory* factory) { m_default_factory = factory; }

    void set_event_system(event_system* events) { m_events = events; }
    event_system* events() const { return m_events; }
    // Repaints are held back while a script call runs (none: not held).
    void set_update_manager(update_manager* updates) { m_updates = updates; }
    update_manager* updates() const { return m_updates; }

    // The error handler installed through the document's configuration.
    IDispatch* error_handler() const { return m_error_handler.get(); }
    void set_error_handler(IDispatch* handler) { m_error_handler = handler; }

    void add_live_object(dom_live_object* object);
    void remove_live_object(dom_live_object* object);

    // The storage was cleared behind the DOM's back (an unload): every object
    // forgets its storage node.
    void forget_storage_nodes();

    // DOM features (DOMImplementation.hasFeature, Node.isSupported).
    static bool has_feature(std::u16string_view feature, std::u16string_view version);

    // DOMs made in this process: lets tests prove that a path builds none.
    static long instances_created();
    // Objects alive that this DOM made (wrappers, lists, events...).
    std::size_t live_bindings() const { return m_live.size(); }
    std::size_t live_wrappers() const { return m_wrappers.size(); }

private:
    friend class dom_binding;
    struct wrapper_entry {
        Node* node;
        dom_binding* base;
    };
    void binding_created(dom_binding* object);
    void binding_destroyed(dom_binding* object);
    Node* make_wrapper(xml_node* node);

    // xml_storage_consumer
    void storage_cleared() override;
    void node_inserted(const storage_event& event) override;
    void node_removing(const storage_event& event) override;

    storage_xml* m_xml;
    std::unordered_map<xml_node*, wrapper_entry> m_wrappers;
    std::unordered_set<dom_binding*> m_live;
    std::array<dom_factory*, 256> m_factories{};
    dom_factory* m_default_factory = nullptr;
    event_system* m_events = nullptr;
    update_manager* m_updates = nullptr;
    platform::com_ptr<IDispatch> m_error_handler;
    std::vector<dom_live_object*> m_live_objects;
};

// Node types.
constexpr std::uint16_t ELEMENT_NODE = 1;
constexpr std::uint16_t ATTRIBUTE_NODE = 2;
constexpr std::uint16_t TEXT_NODE = 3;
constexpr std::uint16_t CDATA_SECTION_NODE = 4;
constexpr std::uint16_t ENTITY_REFERENCE_NODE = 5;
constexpr std::uint16_t ENTITY_NODE = 6;
constexpr std::uint16_t PROCESSING_INSTRUCTION_NODE = 7;
constexpr std::uint16_t COMMENT_NODE = 8;
constexpr std::uint16_t DOCUMENT_NODE = 9;
constexpr std::uint16_t DOCUMENT_TYPE_NODE = 10;
constexpr std::uint16_t DOCUMENT_FRAGMENT_NODE = 11;
constexpr std::uint16_t NOTATION_NODE = 12;

// The node behind an argument: null for null, for objects that are not
// nodes, for nodes whose storage is gone and for nodes of another DOM
// (`foreign` is set for the last).
Node* node_argument(const binding_value& value, dom_implementation* dom, bool* foreign = nullptr);

class Node : public virtual dom_binding {
public:
    Node(dom_implementation* dom, xml_node* node, std::uint16_t node_type);

    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"Node"); }
    void invalidate(bool dom_gone) override;

    xml_node* node() const { return m_storage_node; }
    std::uint16_t node_type() const { return m_node_type; }
    storage_xml* storage() const;

    // The members, in registry order, for the dispatcher and for other interfaces.
    virtual std::u16string node_name() const;
    virtual std::u16string node_value() const;
    virtual void set_node_value(const std::u16string& value);
    node_ptr parent_node() const;
    NodeList* child_nodes();
    node_ptr first_child() const;
    node_ptr last_child() const;
    node_ptr previous_sibling() const;
    node_ptr next_sibling() const;
    virtual NamedNodeMap* attributes() { return nullptr; }
    node_ptr owner_document();
    std::u16string namespace_uri() const;
    std::u16string local_name() const;
    std::u16string base_uri();
    std::u16string text_content() const;
    void set_text_content(const std::u16string& text);
    std::u16string prefix() const;
    void set_prefix(const std::u16string& prefix);
    void normalize();
    bool has_attributes() const;
    bool has_child_nodes() const;
    node_ptr insert_before(Node* new_child, Node* ref_child);
    node_ptr replace_child(Node* new_child, Node* old_child);
    node_ptr remove_child(Node* old_child);
    node_ptr append_child(Node* new_child) { return insert_before(new_child, nullptr); }
    node_ptr clone_node(bool deep);
    std::uint16_t compare_document_position(Node* other) const;
    std::u16string lookup_prefix(const std::u16string& namespace_uri) const;
    std::u16string lookup_namespace_uri(const std::u16string& prefix) const;
    bool is_equal_node(Node* other) const;

    bool m_level1 = false;    // made by a method without namespace
    bool m_read_only = false;

protected:
    void forget_binding(binding* child) override;
    // Throws NO_MODIFICATION_ALLOWED_ERR for a read-only node.
    void check_writable() const;
    // The storage, or an exception when the node's storage is gone.
    storage_xml& live_storage() const;

    std::uint16_t m_node_type;
    // Cached objects made for this node: not counted (they hold us), and
    // known by their binding address too, which stays comparable while
    // they are being destroyed.
    NodeList* m_child_nodes = nullptr;
    binding* m_child_nodes_self = nullptr;
    node_ptr m_owner_document;
};

class CharacterData : public Node {
public:
    CharacterData(dom_implementation* dom, xml_node* node, std::uint16_t node_type);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"CharacterData"); }

    std::u16string data() const;
    void set_data(const std::u16string& text);
    std::u16string substring_data(std::int32_t offset, std::int32_t count) const;
    void replace_data(std::int32_t offset, std::int32_t count, const std::u16string& text);
};

class Text : public CharacterData {
public:
    Text(dom_implementation* dom, xml_node* node, std::uint16_t node_type = TEXT_NODE);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"Text"); }
    std::u16string whole_text() const;
    node_ptr split_text(std::int32_t offset);
};

class Comment : public CharacterData {
public:
    Comment(dom_implementation* dom, xml_node* node);
    std::u16string class_string() const override { return object_string(u"Comment"); }
};

class CDATASection : public Text {
public:
    CDATASection(dom_implementation* dom, xml_node* node);
    std::u16string class_string() const override { return object_string(u"CDATASection"); }
};

class ProcessingInstruction : public Node {
public:
    ProcessingInstruction(dom_implementation* dom, xml_node* node);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"ProcessingInstruction"); }
    std::u16string node_value() const override;
    void set_node_value(const std::u16string& value) override;
};

class Attr : public Node {
public:
    Attr(dom_implementation* dom, xml_node* node);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"Attr"); }
    std::u16string node_value() const override;
    void set_node_value(const std::u16string& value) override;
    // The element holding the attribute (null when detached).
    node_ptr owner_element() const;
};

class Element : public Node {
public:
    Element(dom_implementation* dom, xml_node* node);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"Element"); }
    NamedNodeMap* attributes() override;

    std::u16string get_attribute(const std::u16string& name) const;
    void set_attribute(const std::u16string& name, const binding_value& value);
    void remove_attribute(const std::u16string& name);
    std::u16string get_attribute_ns(const std::u16string& namespace_uri, const std::u16string& local_name) const;
    void set_attribute_ns(const std::u16string& namespace_uri, const std::u16string& qualified_name,
                          const binding_value& value);
    void remove_attribute_ns(const std::u16string& namespace_uri, const std::u16string& local_name);
    // The attribute node of that name (end when none).
    node_handle find_attribute_ns(const std::u16string& namespace_uri, const std::u16string& local_name) const;
    // Moves a detached attribute node here; returns the attribute it replaced.
    node_ptr set_attribute_node(Node* attribute, bool by_namespace);
    node_ptr remove_attribute_node(Node* attribute);

protected:
    void forget_binding(binding* child) override;

    NamedNodeMap* m_attributes = nullptr; // as m_child_nodes
    binding* m_attributes_self = nullptr;
};

class DocumentFragment : public Node {
public:
    DocumentFragment(dom_implementation* dom, xml_node* node);
    std::u16string class_string() const override { return object_string(u"DocumentFragment"); }
};

class DocumentType : public Node {
public:
    DocumentType(dom_implementation* dom, xml_node* node);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"DocumentType"); }
};

class Notation : public Node {
public:
    Notation(dom_implementation* dom, xml_node* node);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"Notation"); }
};

class Entity : public Node {
public:
    Entity(dom_implementation* dom, xml_node* node);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"Entity"); }
};

class EntityReference : public Node {
public:
    EntityReference(dom_implementation* dom, xml_node* node);
    std::u16string class_string() const override { return object_string(u"EntityReference"); }
};

class Document : public Node {
public:
    Document(dom_implementation* dom, xml_node* node);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"Document"); }

    node_ptr document_element() const;
    // Creation: the new node is detached (inserted nowhere).
    node_ptr create_element(const std::u16string& name);
    node_ptr create_element_ns(const std::u16string& namespace_uri, const std::u16string& qualified_name);
    node_ptr create_text_node(const std::u16string& data, std::uint8_t kind);
    node_ptr create_comment(const std::u16string& data);
    node_ptr create_processing_instruction(const std::u16string& target, const std::u16string& data);
    node_ptr create_attribute_ns(const std::u16string& namespace_uri, const std::u16string& qualified_name);
    node_ptr create_document_fragment();
    node_ptr get_element_by_id(const std::u16string& id) const;
    node_ptr import_node(Node* node, bool deep);
    node_ptr adopt_node(Node* node);

    bool m_strict_error_checking = true;

protected:
    void forget_binding(binding* child) override;

    binding* m_configuration = nullptr;  // not counted; it holds us
    binding* m_implementation = nullptr; // not counted; it holds us
};

// A live list of storage nodes: the visible children of a root, or the
// elements below it that match a name filter.
class NodeList : public virtual dom_binding, public dom_live_object {
public:
    enum class filter { children, tag_name, tag_name_ns };

    NodeList(dom_implementation* dom, xml_node* root, filter how, std::u16string name = {},
             std::u16string namespace_uri = {});
    ~NodeList() override;

    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"NodeList"); }
    void invalidate(bool dom_gone) override;

    std::uint32_t length();
    node_ptr item(std::int64_t index);

    void node_inserted(xml_node* node) override;
    void node_removed(xml_node* node) override;

private:
    bool concerns(xml_node* node) const;
    void refresh();

    filter m_filter;
    std::u16string m_name;
    std::u16string m_namespace_uri;
    std::vector<xml_node*> m_nodes;
    bool m_stale = true;
};

// An element's attributes, read from the storage on every call.
class NamedNodeMap : public virtual dom_binding {
public:
    NamedNodeMap(dom_implementation* dom, xml_node* element);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"NamedNodeMap"); }

    std::uint32_t length() const;
    node_ptr item(std::int64_t index) const;
};

class DOMStringList : public virtual dom_binding {
public:
    DOMStringList(dom_implementation* dom, std::vector<std::u16string> items);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"DOMStringList"); }

private:
    std::vector<std::u16string> m_items;
};

class DOMConfiguration : public virtual dom_binding {
public:
    explicit DOMConfiguration(dom_implementation* dom);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"DOMConfiguration"); }

    // False for a name that is not a parameter.
    bool get_parameter(std::u16string_view name, bool& value) const;
    virtual bool can_set_parameter(std::u16string_view name, const binding_value& value) const;
    // NOT_FOUND_ERR for an unknown name, NOT_SUPPORTED_ERR for a value it cannot take.
    virtual void set_parameter(std::u16string_view name, const binding_value& value);
    virtual std::vector<std::u16string> parameter_names() const;

protected:
    std::uint32_t m_values; // one bit per parameter
};

// The document's configuration: adds "error-handler".
class DocumentDOMConfiguration : public DOMConfiguration {
public:
    explicit DocumentDOMConfiguration(dom_implementation* dom) : dom_binding(dom), DOMConfiguration(dom) {}
    bool can_set_parameter(std::u16string_view name, const binding_value& value) const override;
    void set_parameter(std::u16string_view name, const binding_value& value) override;
    std::vector<std::u16string> parameter_names() const override;
};

class DOMImplementation : public virtual dom_binding {
public:
    explicit DOMImplementation(dom_implementation* dom);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"DOMImplementation"); }
};

// Names as the DOM checks them (XML 1.0 Fifth Edition).
bool is_xml_name(std::u16string_view name);

} // namespace morvane::dom
