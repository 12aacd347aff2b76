// DOM events: the event objects scripts create and initialise, the
// EventTarget and DocumentEvent interfaces, and the engine's event_system,
// which keeps the registered event types and the listeners of every node and
// runs a dispatch through its capture, at-target and bubble phases.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dom/dom_core.h"

namespace morvane {

// ---- Host input events ------------------------------------------------------
// Filled by a host that feeds its own input into the DOM (init_from).

struct base_event {
    virtual ~base_event() = default;
    std::int32_t m_type = -1;
};

struct base_key_event : base_event {
    bool m_alt = false;
    bool m_control = false;
    bool m_meta = false;
    bool m_shift = false;
};

struct key_event : base_key_event {
    std::int32_t m_key = -1;      // key number (key_identifier's table)
    std::uint32_t m_character = 0;
    std::int32_t m_key_code = 0;
    std::uint8_t m_location = 0;  // 0 to 3
};

struct mouse_event : base_key_event {
    std::int32_t m_button = 0;
    std::int32_t m_client_x = 0;
    std::int32_t m_client_y = 0;
    std::int32_t m_screen_x = 0;
    std::int32_t m_screen_y = 0;
    xml_node* m_related = nullptr;
    std::int32_t m_wheel_delta = 0;
};

// "Enter" for 26, "U+0041" for an unknown key with character 0x41, "" for
// neither.
std::u16string key_identifier(std::int32_t key, std::uint32_t character);

// ---- Script host ------------------------------------------------------------

// What a listener record calls: an object and the member to call on it.
struct event_callable {
    platform::com_ptr<IDispatch> object;
    DISPID member = DISPID_VALUE;

    bool operator==(const event_callable& o) const { return object == o.object && member == o.member; }
};

// A script to run: the text of a script element (inline or fetched from its
// xlink:href) with where it came from, for error reports.
struct script_source {
    xml_node* element = nullptr; // the script element
    std::u16string text;
    std::u16string url;          // the script's own file, or the document's
    std::int32_t line = 0;       // line of the text's first character in `url`; 0 unknown
};

// A script engine a host registered for a script type. Nothing it runs may
// throw into the engine: failures are the script engine's to report.
class script_engine {
public:
    virtual ~script_engine() = default;
    virtual void run_script(const script_source& source) = 0;
    // The code of an event attribute (onload...) as a function to register as
    // a listener of kind 0; false when it does not compile.
    virtual bool compile_handler(xml_node* element, std::u16string_view attribute, std::u16string_view code,
                                 event_callable& out) = 0;
    // The document has loaded and its load events have run: what the host
    // keeps for later (zero-delay timers, scripts inserted by scripts) runs
    // now.
    virtual void document_loaded() {}
    // A script element inserted after loading: the host runs it once the
    // script running now has returned (inserted from outside any script: at
    // once).
    virtual void schedule_script(const script_source& source) { run_script(source); }
};

// How listeners are found and called. This default speaks IDispatch: a
// listener is an object with a handleEvent member (kind 1), called with the
// event as its one argument. A script host with functions of its own (kind 0)
// overrides both, and registers script engines by type.
class script_host {
public:
    virtual ~script_host() = default;
    // False when the object is no listener (it has no handleEvent).
    virtual bool find_listener(IDispatch* listener, event_callable& out, int& kind);
    // A listener's failure is its own: the dispatch goes on.
    virtual void call_listener(const event_callable& callable, int kind, IDispatch* event);
    // The engine for a script type ("*" for a script element without one);
    // null: scripts of that type are ignored.
    virtual script_engine* engine_for(std::u16string_view /*type*/) { return nullptr; }
};

namespace dom::events {
class Event;
}

// ---- The engine's event registry ---------------------------------------------

class event_system {
public:
    struct event_type {
        std::u16string name;
        std::int32_t number;
        bool bubbles;
        bool cancelable;
    };
    struct listener_record {
        std::int32_t type;
        bool capture;
        int kind; // 1 an object's handleEvent, 0 a function
        event_callable callable;
        std::u16string namespace_uri; // the null string when none
    };

    // Nested dispatches (a listener dispatching from inside a dispatch) stop
    // here with EventException 1 rather than exhaust the stack.
    static constexpr int k_max_dispatch_depth = 64;

    explicit event_system(script_host* host = nullptr, update_manager* updates = nullptr);

    script_host* host() const { return m_host; }

    // Event types: the SVG implementor registers its six, a host the rest.
    void register_type(std::u16string name, std::int32_t number, bool bubbles, bool cancelable);
    // Maps an engine-internal event number to a registered type number.
    void associate(std::int32_t internal, std::int32_t number);
    std::int32_t type_for_internal(std::int32_t internal) const;
    // -1 when no registered type has that exact name.
    std::int32_t type_number(std::u16string_view name) const;
    const event_type* type(std::int32_t number) const;

    // False when an equal record is there already (register) or is missing
    // (unregister).
    bool register_listener(xml_node* node, std::int32_t type, bool capture, const event_callable& callable, int kind,
                           const std::u16string& namespace_uri);
    bool unregister_listener(xml_node* node, std::int32_t type, bool capture, const event_callable& callable,
                             int kind, const std::u16string& namespace_uri);
    std::size_t listener_count() const;
    // Whether the node has a listener for the type (either phase).
    bool has_listeners(xml_node* node, std::int32_t type) const;
    // Every listener goes (the storage was cleared: their nodes are gone).
    void clear_listeners();

    // Runs the phases; false when a listener prevented the default action.
    bool dispatch(xml_node* target, dom::events::Event& event);

private:
    script_host* m_host;
    update_manager* m_updates;
    std::vector<event_type> m_types;
    std::map<std::int32_t, std::int32_t> m_internal;
    std::unordered_map<xml_node*, std::vector<listener_record>> m_listeners;
    int m_depth = 0;
    // Counts clears, so a dispatch notices its nodes went while a listener ran.
    std::uint32_t m_generation = 0;
};

namespace dom::events {

constexpr std::uint8_t CAPTURING_PHASE = 1;
constexpr std::uint8_t AT_TARGET = 2;
constexpr std::uint8_t BUBBLING_PHASE = 3;

class Event : public virtual dom_binding {
public:
    explicit Event(dom_implementation* dom);

    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"Event"); }
    void invalidate(bool dom_gone) override;

    // Slots of the event classes.
    virtual void reset();
    virtual void init_from(const base_event& host_event);

    // Ignored while the event is being dispatched.
    void init_event_ns(const std::u16string& namespace_uri, const std::u16string& type, bool bubbles,
                       bool cancelable);
    bool is_dispatching() const { return m_dispatching; }

    std::int32_t m_type_number = -1;
    std::u16string m_type = null_string();
    xml_node* m_target = nullptr;
    xml_node* m_current_target = nullptr;
    std::uint8_t m_phase = 0;
    std::u16string m_namespace_uri = null_string();
    std::int32_t m_time_stamp = 0;
    bool m_dispatching = false;
    bool m_immediate_stop = false;
    bool m_propagation_stop = false;
    bool m_default_prevented = false;
    bool m_cancelable = false;
    bool m_bubbles = false;

protected:
    node_ptr wrapper(xml_node* node) const;
};

class UIEvent : public Event {
public:
    explicit UIEvent(dom_implementation* dom) : dom_binding(dom), Event(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"UIEvent"); }
    void invalidate(bool dom_gone) override;
    void init_from(const base_event& host_event) override;

    void init_ui_event_ns(const std::u16string& namespace_uri, const std::u16string& type, bool bubbles,
                          bool cancelable, binding* view, std::int32_t detail);

    platform::com_ptr<binding> m_view;
    std::int32_t m_detail = 0;
};

class TextEvent : public UIEvent {
public:
    explicit TextEvent(dom_implementation* dom) : dom_binding(dom), UIEvent(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"TextEvent"); }

    std::u16string m_data = null_string();
};

// The modifier flags shared by mouse and keyboard events.
class _KeyStateEvent : public UIEvent {
public:
    explicit _KeyStateEvent(dom_implementation* dom) : dom_binding(dom), UIEvent(dom) {}
    std::u16string class_string() const override { return object_string(u"_KeyStateEvent"); }
    void init_from(const base_event& host_event) override;

    // Flags from a modifier list: each word found anywhere in it sets its flag.
    void set_modifiers(std::u16string_view list);
    // "Control", "Shift", "Alt", "Meta" (exact); anything else is false.
    bool modifier_state(std::u16string_view key) const;

    bool m_control = false;
    bool m_shift = false;
    bool m_alt = false;
    bool m_meta = false;
};

class MouseEvent : public _KeyStateEvent {
public:
    explicit MouseEvent(dom_implementation* dom) : dom_binding(dom), _KeyStateEvent(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"MouseEvent"); }
    void invalidate(bool dom_gone) override;
    void init_from(const base_event& host_event) override;

    // Arguments from `first` on: namespace, type, canBubble, cancelable, view,
    // detail, screenX, screenY, clientX, clientY, button, relatedTarget,
    // modifiersList.
    void init_mouse_event_ns(const member_call& c, int first);

    std::int32_t m_screen_x = 0;
    std::int32_t m_screen_y = 0;
    std::int32_t m_client_x = 0;
    std::int32_t m_client_y = 0;
    std::int32_t m_button = 0;
    xml_node* m_related_target = nullptr;
};

class MouseWheelEvent : public MouseEvent {
public:
    explicit MouseWheelEvent(dom_implementation* dom) : dom_binding(dom), MouseEvent(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"MouseWheelEvent"); }
    void init_from(const base_event& host_event) override;

    std::int32_t m_wheel_delta = 0;
};

class KeyboardEvent : public _KeyStateEvent {
public:
    explicit KeyboardEvent(dom_implementation* dom) : dom_binding(dom), _KeyStateEvent(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"KeyboardEvent"); }
    void init_from(const base_event& host_event) override;

    std::u16string m_key_identifier = null_string();
    std::uint8_t m_key_location = 0;
    std::int32_t m_key_code = 0;
    std::uint32_t m_char_code = 0;
};

class MutationEvent : public Event {
public:
    explicit MutationEvent(dom_implementation* dom) : dom_binding(dom), Event(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"MutationEvent"); }
    void invalidate(bool dom_gone) override;

    // Arguments from `first` on: namespace, type, canBubble, cancelable,
    // relatedNode, prevValue, newValue, attrName, attrChange.
    void init_mutation_event_ns(const member_call& c, int first);

    xml_node* m_related_node = nullptr;
    std::u16string m_prev_value = null_string();
    std::u16string m_new_value = null_string();
    std::u16string m_attr_name = null_string();
    std::uint16_t m_attr_change = 0;
};

class MutationNameEvent : public MutationEvent {
public:
    explicit MutationNameEvent(dom_implementation* dom) : dom_binding(dom), MutationEvent(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"MutationNameEvent"); }

    std::u16string m_prev_namespace_uri = null_string();
    std::u16string m_prev_node_name = null_string();
};

// addEventListener and its kin on the storage node of the object.
class EventTarget : public virtual dom_binding {
public:
    explicit EventTarget(dom_implementation* dom) : dom_binding(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"EventTarget"); }

    void add_event_listener(const std::u16string& namespace_uri, const std::u16string& type,
                            const binding_value& listener, bool capture, bool add);
    bool dispatch_event(const binding_value& event);
};

class DocumentEvent : public virtual dom_binding {
public:
    explicit DocumentEvent(dom_implementation* dom) : dom_binding(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"DocumentEvent"); }

    // A new event of the class the name selects (null without a DOM);
    // DOMException 9 for other names.
    platform::com_ptr<Event> create_event(const std::u16string& event_type);
};

// Elements and documents that carry the event interfaces: what a DOM with an
// event system makes for namespaces without a factory of their own. Their
// string forms stay those of Element and Document.
class element_with_events : public Element, public EventTarget {
public:
    element_with_events(dom_implementation* dom, xml_node* node)
        : dom_binding(dom), Element(dom, node), EventTarget(dom)
    {
    }
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return Element::class_string(); }
};

class document_with_events : public Document, public DocumentEvent, public EventTarget {
public:
    document_with_events(dom_implementation* dom, xml_node* node)
        : dom_binding(dom), Document(dom, node), DocumentEvent(dom), EventTarget(dom)
    {
    }
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return Document::class_string(); }
};

class events_dom_factory : public dom_factory {
public:
    Node* create_document(dom_implementation& dom, xml_node* node) override;
    Node* create_element(dom_implementation& dom, xml_node* node) override;
};

// The six SVG event types and their internal numbers.
void register_svg_event_types(event_system& events);

} // namespace dom::events
} // namespace morvane
