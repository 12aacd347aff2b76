/*
 * Keeps DOM event types and per-node listener lists, dispatches events through the storage tree in
 * capture, target and bubble order, and exposes event objects, EventTarget and DocumentEvent to
 * scripts as automation members. Scripts call addEventListener on an element or document, which
 * resolves the type name to a registered number and the listener's handleEvent through the
 * script_host before event_system stores the record. createEvent makes an event object and an init
 * method fills it; dispatchEvent then hands it to event_system::dispatch, which copies the
 * matching records and calls each through the script_host. A rising generation counter lets a
 * running dispatch see that clear_listeners ran, and each event's dispatching flag blocks
 * re-initialising it until its dispatch ends.
 */
#include "dom/dom_events.h"

#include <algorithm>
#include <cstdio>

#include "core/check.h"
#include "core/view.h"

namespace morvane {
namespace {

using dom::events::Event;
using platform::com_ptr;

// Indexed by the host's key number: key_identifier returns the entry at that index, so the order
// of the names fixes the mapping and must not change.
constexpr const char16_t* k_key_names[] = {
    u"Accept", u"Again", u"AllCandidates", u"Alphanumeric", u"Alt", u"AltGraph", u"Apps", u"Attn",
    u"BrowserBack", u"BrowserFavorites", u"BrowserForward", u"BrowserHome", u"BrowserRefresh", u"BrowserSearch",
    u"BrowserStop", u"CapsLock", u"Clear", u"CodeInput", u"Compose", u"Control", u"CrSel", u"Convert", u"Copy",
    u"Cut", u"Down", u"End", u"Enter", u"EraseEof", u"Execute", u"Exsel", u"F1", u"F2", u"F3", u"F4", u"F5", u"F6",
    u"F7", u"F8", u"F9", u"F10", u"F11", u"F12", u"F13", u"F14", u"F15", u"F16", u"F17", u"F18", u"F19", u"F20",
    u"F21", u"F22", u"F23", u"F24", u"FinalMode", u"Find", u"FullWidth", u"HalfWidth", u"HangulMode",
    u"HanjaMode", u"Help", u"Hiragana", u"Home", u"Insert", u"JapaneseHiragana", u"JapaneseKatakana",
    u"JapaneseRomaji", u"JunjaMode", u"KanaMode", u"KanjiMode", u"Katakana", u"LaunchApplication1",
    u"LaunchApplication2", u"LaunchMail", u"Left", u"Meta", u"MediaNextTrack", u"MediaPlayPause",
    u"MediaPreviousTrack", u"MediaStop", u"ModeChange", u"Nonconvert", u"NumLock", u"PageDown", u"PageUp",
    u"Paste", u"Pause", u"PreviousCandidate", u"PrintScreen", u"Process", u"Props", u"Right",
    u"RomanCharacters", u"Scroll", u"Select", u"SelectMedia", u"Shift", u"Stop", u"Up", u"Undo", u"VolumeDown",
    u"VolumeMute", u"VolumeUp", u"Win", u"Zoom", u"U+0008", u"U+0009", u"U+0018", u"U+001B", u"U+0020",
    u"U+007F",
};
// Guards the count, so that adding or removing a name breaks the build instead of silently
// shifting every later key number.
static_assert(std::size(k_key_names) == 111, "key numbers 0 to 110");

// Widens each byte to one UTF-16 unit, which is only correct for ASCII input such as the hex text
// built by key_identifier.
std::u16string ascii(const char* text)
{
    std::u16string out;
    while (*text) out.push_back(static_cast<char16_t>(*text++));
    return out;
}

// Used by every listener match (register, unregister and dispatch), so any namespace rule changed
// here changes all three together.
bool same_namespace(const std::u16string& a, const std::u16string& b)
{
    // The null string equals only itself; other strings compare exactly.
    return a == b;
}

// Holds back repaints for a dispatch and releases them however it ends.
class update_lock {
public:
    // A null update manager takes no lock and stores id 0, so an event_system built without one
    // still dispatches.
    explicit update_lock(update_manager* updates) : m_updates(updates), m_id(updates ? updates->acquire_lock(0) : 0)
    {
    }
    // Releases the same id it acquired, also when a listener call throws out of the dispatch.
    ~update_lock()
    {
        if (m_updates) m_updates->release_lock(m_id);
    }
    // Copying is deleted so that one lock is never released twice.
    update_lock(const update_lock&) = delete;
    update_lock& operator=(const update_lock&) = delete;

private:
    update_manager* m_updates;
    std::uint32_t m_id;
};

} // namespace

// Gets the identifier from the key number when it falls in the table and otherwise from the
// character. For example, key -1 with character 0x41 gives "U+0041", while key -1 with character 0
// gives the empty string.
std::u16string key_identifier(std::int32_t key, std::uint32_t character)
{
    // The signed key is range-checked on both sides before it becomes an index, so negative
    // numbers fall through to the character.
    if (key >= 0 && static_cast<std::size_t>(key) < std::size(k_key_names)) return k_key_names[key];
    if (character == 0) return std::u16string();
    char buffer[16];
    // %04X pads to at least four upper-case hex digits, so 0x1F600 gives "U+1F600"; 16 bytes hold
    // the longest 32-bit result with its terminator.
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(character));
    return ascii(buffer);
}

// ---- script_host --------------------------------------------------------------

bool script_host::find_listener(IDispatch* listener, event_callable& out, int& kind)
{
    // Resolves handleEvent once, when the listener is registered; the id and the object are then
    // kept together in the callable that call_listener uses.
    if (!listener) return false;
    LPOLESTR name = const_cast<LPOLESTR>(platform::to_ole(u"handleEvent"));
    DISPID id = DISPID_UNKNOWN;
    // A listener without a handleEvent member is refused, so add_event_listener stores nothing for
    // it.
    if (FAILED(listener->GetIDsOfNames(GUID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id)) || id == DISPID_UNKNOWN)
        return false;
    out.object = listener;
    out.member = id;
    // Kind 1 tells call_listener to invoke the resolved member; any other kind invokes the
    // object's default member.
    kind = 1;
    return true;
}

void script_host::call_listener(const event_callable& callable, int kind, IDispatch* event)
{
    if (!callable.object) return;
    // The argument is not cleared afterwards, so the call neither adds nor drops a reference on
    // the event object.
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_DISPATCH;
    argument.pdispVal = event;
    // One positional argument and no named ones, as DISPATCH_METHOD expects.
    DISPPARAMS params{&argument, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    // The HRESULT is not looked at: a listener that fails or throws ends its own call and the
    // dispatch moves on to the next record.
    callable.object->Invoke(kind == 1 ? callable.member : DISPID_VALUE, GUID_NULL, LOCALE_USER_DEFAULT,
                            DISPATCH_METHOD, &params, &result, &info, nullptr);
    // The result and the exception strings are freed on every path, including when Invoke leaves
    // the strings null.
    VariantClear(&result);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
}

// ---- event_system ---------------------------------------------------------------

event_system::event_system(script_host* host, update_manager* updates) : m_host(host), m_updates(updates) {}

void event_system::register_type(std::u16string name, std::int32_t number, bool bubbles, bool cancelable)
{
    // Appends without checking for a duplicate name or number; type_number and type return the
    // first match, so callers such as register_svg_event_types check first.
    m_types.push_back(event_type{std::move(name), number, bubbles, cancelable});
}

// A later call for the same internal number replaces the earlier mapping.
void event_system::associate(std::int32_t internal, std::int32_t number) { m_internal[internal] = number; }

std::int32_t event_system::type_for_internal(std::int32_t internal) const
{
    const auto it = m_internal.find(internal);
    // -1 means no type is associated, the same value type_number uses for an unknown name.
    return it == m_internal.end() ? -1 : it->second;
}

std::int32_t event_system::type_number(std::u16string_view name) const
{
    // Linear search in registration order; the first type with the name wins.
    for (const event_type& t : m_types)
        if (t.name == name) return t.number;
    return -1;
}

const event_system::event_type* event_system::type(std::int32_t number) const
{
    for (const event_type& t : m_types)
        if (t.number == number) return &t;
    return nullptr;
}

bool event_system::register_listener(xml_node* node, std::int32_t type, bool capture, const event_callable& callable,
                                     int kind, const std::u16string& namespace_uri)
{
    // Null nodes and callables without an object are refused before the node's entry is created in
    // the map.
    if (!node || !callable.object) return false;
    std::vector<listener_record>& records = m_listeners[node];
    // The same node, type, phase, kind, namespace and callable can be stored once; a second add
    // returns false and changes nothing.
    for (const listener_record& r : records)
        if (r.type == type && r.capture == capture && r.kind == kind && same_namespace(r.namespace_uri, namespace_uri) &&
            r.callable == callable)
            return false;
    records.push_back(listener_record{type, capture, kind, callable, namespace_uri});
    return true;
}

bool event_system::unregister_listener(xml_node* node, std::int32_t type, bool capture,
                                       const event_callable& callable, int kind, const std::u16string& namespace_uri)
{
    const auto it = m_listeners.find(node);
    if (it == m_listeners.end()) return false;
    std::vector<listener_record>& records = it->second;
    for (auto r = records.begin(); r != records.end(); ++r) {
        if (r->type == type && r->capture == capture && r->kind == kind &&
            same_namespace(r->namespace_uri, namespace_uri) && r->callable == callable) {
            // The record leaves the map before its callable is released:
            // releasing may run script that reaches back here.
            listener_record gone = std::move(*r);
            records.erase(r);
            // The node's entry goes once it is empty, so has_listeners and the empty-map shortcut
            // in dispatch do not see nodes without records.
            if (records.empty()) m_listeners.erase(it);
            return true;
        }
    }
    return false;
}

std::size_t event_system::listener_count() const
{
    // Counts records over every node, capture and bubble alike.
    std::size_t n = 0;
    for (const auto& entry : m_listeners) n += entry.second.size();
    return n;
}

bool event_system::has_listeners(xml_node* node, std::int32_t type) const
{
    const auto found = m_listeners.find(node);
    if (found == m_listeners.end()) return false;
    for (const listener_record& r : found->second)
        if (r.type == type) return true;
    return false;
}

void event_system::clear_listeners()
{
    // The new generation makes a dispatch that is running a listener stop before it touches
    // another node.
    ++m_generation;
    // Moving the map out first leaves m_listeners empty while the old records, and the callables
    // in them, are destroyed at the end of this function.
    auto gone = std::move(m_listeners);
    m_listeners.clear();
}

bool event_system::dispatch(xml_node* target, Event& event)
{
    // A nested dispatchEvent of the event that is already travelling returns true and runs
    // nothing.
    if (event.m_dispatching) return true;
    // Bounds nesting between different events; listeners that dispatch further events throw once
    // the depth reaches the limit, before the guard below counts this call.
    if (m_depth >= k_max_dispatch_depth) throw dom::events::EventException(dom::events::DISPATCH_REQUEST_ERR);
    struct depth_guard {
        int& depth;
        explicit depth_guard(int& d) : depth(d) { ++depth; }
        ~depth_guard() { --depth; }
    } depth(m_depth);
    // The event stays alive and marked for the whole dispatch, whatever listeners do.
    const com_ptr<Event> hold(&event);
    // The flag is what the init methods and EventTarget::dispatch_event test, and it is cleared on
    // every exit, including throws.
    struct dispatching_flag {
        Event& event;
        explicit dispatching_flag(Event& e) : event(e) { event.m_dispatching = true; }
        ~dispatching_flag() { event.m_dispatching = false; }
    } flag(event);

    // The path with each node's records kept now: listeners added or removed
    // while the event travels do not change this dispatch.
    using group = std::pair<xml_node*, std::vector<listener_record>>;
    std::vector<listener_record> target_records;
    std::vector<group> ancestors;
    // Keeps only records whose type number and namespace match the event, in registration order.
    auto records_of = [&](xml_node* n) {
        std::vector<listener_record> kept;
        const auto it = m_listeners.find(n);
        if (it == m_listeners.end()) return kept;
        for (const listener_record& r : it->second)
            if (r.type == event.m_type_number && same_namespace(r.namespace_uri, event.m_namespace_uri)) kept.push_back(r);
        return kept;
    };
    // With no listeners at all, no path is walked.
    if (!m_listeners.empty()) {
        target_records = records_of(target);
        // Walks the parent chain of the storage node, nearest ancestor first; a null target has no
        // ancestors.
        for (xml_node* n = target ? target->parent : nullptr; n; n = n->parent) {
            std::vector<listener_record> kept = records_of(n);
            // Ancestors without matching records are left out of the path altogether.
            if (!kept.empty()) ancestors.emplace_back(n, std::move(kept));
        }
    }
    // Nothing listens: the event's target, phase and repaints are left untouched and only the
    // cancel state is reported.
    if (target_records.empty() && ancestors.empty()) return !event.m_default_prevented;

    // Repaints are held from the first listener call until dispatch returns, however it returns.
    update_lock lock(m_updates);
    event.m_target = target;
    // Compared after each listener to see whether clear_listeners ran meanwhile.
    const std::uint32_t generation = m_generation;
    IDispatch* event_object = event.dispatch();
    bool stopped = false;
    // Runs one node's records of a phase; false once the dispatch must end.
    auto run = [&](xml_node* node, const std::vector<listener_record>& records, bool capturing) {
        for (const listener_record& r : records) {
            // Each node's records run in one phase only: capture records in the capturing phase,
            // the rest at the target and while bubbling.
            if (r.capture != capturing) continue;
            event.m_current_target = node;
            if (m_host) m_host->call_listener(r.callable, r.kind, event_object);
            if (generation != m_generation) {
                // The document went while the listener ran: its nodes with it.
                event.m_target = event.m_current_target = nullptr;
                stopped = true;
                return;
            }
            if (event.m_immediate_stop) {
                stopped = true;
                return;
            }
        }
        // Propagation stop is checked after the node's records, so the other listeners of the same
        // node still run; immediate stop, checked per listener above, ends the dispatch at once.
        if (event.m_propagation_stop) stopped = true;
    };

    event.m_phase = dom::events::CAPTURING_PHASE;
    // Reverse order runs the outermost ancestor first. With grandparent G and parent P both
    // holding capture records, G's run before P's.
    for (auto it = ancestors.rbegin(); it != ancestors.rend() && !stopped; ++it) run(it->first, it->second, true);
    if (!stopped) {
        event.m_phase = dom::events::AT_TARGET;
        // Only records registered without capture run at the target; capture records on the target
        // node itself are not called.
        run(target, target_records, false);
    }
    // Events that do not bubble end at the target; bubbling walks from the nearest ancestor
    // outwards.
    if (!stopped && event.m_bubbles) {
        event.m_phase = dom::events::BUBBLING_PHASE;
        for (auto it = ancestors.begin(); it != ancestors.end() && !stopped; ++it) run(it->first, it->second, false);
    }
    // True unless preventDefault was called, which only cancelable events accept.
    return !event.m_default_prevented;
}

namespace dom::events {
namespace {

// Raises DOMException with the code; the members in this namespace use it to refuse arguments.
[[noreturn]] void fail(std::uint16_t code) { throw DOMException(code); }

// Reads the text field whatever kind the value has.
const std::u16string& text_of(const binding_value& v) { return v.text; }

constexpr const char* k_event_names[] = {
    "type", "target", "currentTarget", "eventPhase", "bubbles", "cancelable", "timeStamp", "namespaceURI",
    "stopPropagation", "preventDefault", "stopImmediatePropagation", "initEvent", "initEventNS", "isCustom",
    "isDefaultPrevented",
};
// Each table maps its own block of member ids, beginning at the number given, to its names. The
// switch in the matching dispatch_member uses the name's position, so case 0 here is "type".
constexpr member_table k_event_members = make_member_table(401, k_event_names);

constexpr const char* k_event_target_names[] = {"addEventListener", "removeEventListener", "addEventListenerNS",
                                                "removeEventListenerNS", "dispatchEvent"};
constexpr member_table k_event_target_members = make_member_table(419, k_event_target_names);

constexpr const char* k_document_event_names[] = {"createEvent", "canDispatch"};
constexpr member_table k_document_event_members = make_member_table(426, k_document_event_names);

constexpr const char* k_ui_event_names[] = {"view", "detail", "initUIEvent", "initUIEventNS"};
constexpr member_table k_ui_event_members = make_member_table(428, k_ui_event_names);

constexpr const char* k_text_event_names[] = {"data", "initTextEvent", "initTextEventNS"};
constexpr member_table k_text_event_members = make_member_table(432, k_text_event_names);

constexpr const char* k_mouse_event_names[] = {
    "screenX", "screenY", "clientX", "clientY", "ctrlKey", "shiftKey", "altKey", "metaKey", "button",
    "relatedTarget", "initMouseEvent", "initMouseEventNS",
};
constexpr member_table k_mouse_event_members = make_member_table(435, k_mouse_event_names);

constexpr const char* k_mouse_wheel_event_names[] = {"wheelDelta", "initMouseWheelEventNS"};
constexpr member_table k_mouse_wheel_event_members = make_member_table(447, k_mouse_wheel_event_names);

constexpr const char* k_keyboard_event_names[] = {
    "keyIdentifier", "keyLocation", "ctrlKey", "shiftKey", "altKey", "metaKey", "keyCode", "charCode",
    "getModifierState", "initKeyboardEvent", "initKeyboardEventNS",
};
constexpr member_table k_keyboard_event_members = make_member_table(448, k_keyboard_event_names);

constexpr const char* k_mutation_event_names[] = {"relatedNode", "prevValue", "newValue", "attrName",
                                                  "attrChange", "initMutationEvent", "initMutationEventNS"};
constexpr member_table k_mutation_event_members = make_member_table(460, k_mutation_event_names);

constexpr const char* k_mutation_name_event_names[] = {"prevNamespaceURI", "prevNodeName",
                                                       "initMutationNameEvent", "initMutationNameEventNS"};
constexpr member_table k_mutation_name_event_members = make_member_table(470, k_mutation_name_event_names);

// The storage node of an argument that should be a node (null otherwise).
xml_node* node_of(const binding_value& v, dom_implementation* dom)
{
    // Anything that is not a DOM node gives null, so the related nodes set by the init methods are
    // simply cleared.
    Node* node = node_argument(v, dom);
    return node ? node->node() : nullptr;
}

// Foreign IDispatch values are dropped, so a view passed from outside this binding layer is stored
// as null.
binding* object_of(const binding_value& v) { return v.kind == binding_value::kind_object ? v.object : nullptr; }

} // namespace

// ---- Event ------------------------------------------------------------------------

Event::Event(dom_implementation* dom) : dom_binding(dom) {}

void Event::invalidate(bool dom_gone)
{
    dom_binding::invalidate(dom_gone);
    // Storage nodes may be gone once the binding is invalidated, so the event forgets its targets
    // in every case.
    m_target = m_current_target = nullptr;
}

// Returns the DOM's wrapper for the storage node; null for a null node or when the event has no
// DOM.
node_ptr Event::wrapper(xml_node* node) const { return node && m_dom ? m_dom->wrapper_of(node) : node_ptr(); }

void Event::reset()
{
    m_target = m_current_target = nullptr;
    // Clears only per-dispatch state: type, flags and type number are written by the caller that
    // runs reset.
    m_dispatching = m_immediate_stop = m_propagation_stop = m_default_prevented = false;
    m_namespace_uri = null_string();
    m_time_stamp = 0;
}

void Event::init_from(const base_event& host_event)
{
    reset();
    m_type_number = host_event.m_type;
    const event_system* events = m_dom ? m_dom->events() : nullptr;
    const event_system::event_type* t = events ? events->type(m_type_number) : nullptr;
    // An unregistered number gives a null type name, and the event neither bubbles nor can be
    // cancelled.
    m_type = t ? t->name : null_string();
    m_bubbles = t && t->bubbles;
    m_cancelable = t && t->cancelable;
}

void Event::init_event_ns(const std::u16string& namespace_uri, const std::u16string& type, bool bubbles,
                          bool cancelable)
{
    // An event on its way keeps its state until the dispatch ends.
    if (m_dispatching) return;
    reset();
    m_namespace_uri = namespace_uri;
    const event_system* events = m_dom ? m_dom->events() : nullptr;
    // An unregistered or null type gives -1, which dispatchEvent refuses with
    // UNSPECIFIED_EVENT_TYPE_ERR.
    m_type_number = events && !is_null_string(type) ? events->type_number(type) : -1;
    m_type = type;
    m_bubbles = bubbles;
    m_cancelable = cancelable;
}

bool Event::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                            int kind)
{
    // Base members are tried first, so a name or id known to dom_binding never reaches the event
    // tables.
    if (dom_binding::dispatch_member(id, name, args, count, result, kind)) return true;
    // A call with a name only resolves its id; the member runs on a later call that carries the
    // id.
    if (name) return k_event_members.find(name, id);
    // Ids outside this table are left for derived classes, which chain on the false result.
    if (!k_event_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_event_members.index(id)) {
    case 0: if (c.is_get()) result.set_string(m_type); break;
    case 1: if (c.is_get()) result.set_object(wrapper(m_target).get()); break;
    case 2: if (c.is_get()) result.set_object(wrapper(m_current_target).get()); break;
    case 3: if (c.is_get()) result.set_small_unsigned(m_phase); break;
    case 4: if (c.is_get()) result.set_boolean(m_bubbles); break;
    case 5: if (c.is_get()) result.set_boolean(m_cancelable); break;
    case 6: if (c.is_get()) result.set_integer(m_time_stamp); break;
    case 7: if (c.is_get()) result.set_string(m_namespace_uri); break;
    case 8: if (c.is_call()) m_propagation_stop = true; break;
    // preventDefault on an event that cannot be cancelled changes nothing, so dispatch still
    // returns true.
    case 9: if (c.is_call() && m_cancelable) m_default_prevented = true; break;
    case 10: if (c.is_call()) m_immediate_stop = true; break;
    case 11:
        // initEvent is initEventNS with the null namespace.
        if (c.is_call()) init_event_ns(null_string(), text_of(c.arg(0)), c.arg(1).as_boolean(), c.arg(2).as_boolean());
        break;
    case 12:
        if (c.is_call())
            init_event_ns(text_of(c.arg(0)), text_of(c.arg(1)), c.arg(2).as_boolean(), c.arg(3).as_boolean());
        break;
    // Always false for the events made here.
    case 13: if (c.is_call()) result.set_boolean(false); break;
    case 14: if (c.is_call()) result.set_boolean(m_default_prevented); break;
    default: break;
    }
    return true;
}

// ---- UIEvent, TextEvent -----------------------------------------------------------

void UIEvent::invalidate(bool dom_gone)
{
    Event::invalidate(dom_gone);
    // The view is kept through a plain invalidation and released only when the DOM itself goes.
    if (dom_gone) m_view.reset();
}

void UIEvent::init_from(const base_event& host_event)
{
    Event::init_from(host_event);
    // Host events carry no view or detail, so earlier values do not survive.
    m_view.reset();
    m_detail = 0;
}

void UIEvent::init_ui_event_ns(const std::u16string& namespace_uri, const std::u16string& type, bool bubbles,
                               bool cancelable, binding* view, std::int32_t detail)
{
    // Checked before init_event_ns as well, so that view and detail are not written while the
    // event travels either.
    if (m_dispatching) return;
    init_event_ns(namespace_uri, type, bubbles, cancelable);
    m_view = view;
    m_detail = detail;
}

bool UIEvent::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                              int kind)
{
    if (Event::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_ui_event_members.find(name, id);
    if (!k_ui_event_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_ui_event_members.index(id)) {
    case 0: if (c.is_get()) result.set_object(m_view.get()); break;
    case 1: if (c.is_get()) result.set_integer(m_detail); break;
    case 2:
        if (c.is_call())
            init_ui_event_ns(null_string(), text_of(c.arg(0)), c.arg(1).as_boolean(), c.arg(2).as_boolean(),
                             object_of(c.arg(3)), c.arg(4).integer);
        break;
    case 3:
        if (c.is_call())
            init_ui_event_ns(text_of(c.arg(0)), text_of(c.arg(1)), c.arg(2).as_boolean(), c.arg(3).as_boolean(),
                             object_of(c.arg(4)), c.arg(5).integer);
        break;
    default: break;
    }
    return true;
}

bool TextEvent::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                                int kind)
{
    if (UIEvent::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_text_event_members.find(name, id);
    if (!k_text_event_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    const std::size_t member = k_text_event_members.index(id);
    if (member == 0) {
        if (c.is_get()) result.set_string(m_data);
    } else if (c.is_call() && !m_dispatching) {
        // initTextEvent has no namespace argument, so its arguments start one place earlier.
        // initTextEventNS("ns", "textInput", true, false, view, "a") gives first 1 and data from
        // argument 5.
        const int first = member == 1 ? 0 : 1;
        const std::u16string& ns = member == 1 ? null_string() : text_of(c.arg(0));
        init_ui_event_ns(ns, text_of(c.arg(first)), c.arg(first + 1).as_boolean(), c.arg(first + 2).as_boolean(),
                         object_of(c.arg(first + 3)), 0);
        // Detail is always 0 for text events; the data comes after the view argument.
        m_data = text_of(c.arg(first + 4));
    }
    return true;
}

// ---- _KeyStateEvent, MouseEvent, MouseWheelEvent, KeyboardEvent ---------------------

void _KeyStateEvent::init_from(const base_event& host_event)
{
    UIEvent::init_from(host_event);
    // Only host key-state events carry modifiers; for any other event the check fails and the
    // modifiers are not copied.
    const auto* ke = dynamic_cast<const base_key_event*>(&host_event);
    if (!MORVANE_CHECK(ke != 0, "dom_events")) return;
    m_control = ke->m_control;
    m_shift = ke->m_shift;
    m_alt = ke->m_alt;
    m_meta = ke->m_meta;
}

void _KeyStateEvent::set_modifiers(std::u16string_view list)
{
    // Each modifier is found by substring anywhere in the list, so separators and order do not
    // matter; an empty list clears all four.
    m_control = list.find(u"Control") != std::u16string_view::npos;
    m_shift = list.find(u"Shift") != std::u16string_view::npos;
    m_alt = list.find(u"Alt") != std::u16string_view::npos;
    m_meta = list.find(u"Meta") != std::u16string_view::npos;
}

bool _KeyStateEvent::modifier_state(std::u16string_view key) const
{
    // Names must match exactly and in case; any other name reports false.
    if (key == u"Control") return m_control;
    if (key == u"Shift") return m_shift;
    if (key == u"Alt") return m_alt;
    if (key == u"Meta") return m_meta;
    return false;
}

void MouseEvent::invalidate(bool dom_gone)
{
    _KeyStateEvent::invalidate(dom_gone);
    // The related target is a storage node, so it is cleared with the other node pointers.
    m_related_target = nullptr;
}

void MouseEvent::init_from(const base_event& host_event)
{
    _KeyStateEvent::init_from(host_event);
    const auto* me = dynamic_cast<const mouse_event*>(&host_event);
    if (!MORVANE_CHECK(me != 0, "dom_events")) return;
    m_screen_x = me->m_screen_x;
    m_screen_y = me->m_screen_y;
    m_client_x = me->m_client_x;
    m_client_y = me->m_client_y;
    m_button = me->m_button;
    m_related_target = me->m_related;
}

void MouseEvent::init_mouse_event_ns(const member_call& c, int first)
{
    if (m_dispatching) return;
    init_ui_event_ns(text_of(c.arg(first)), text_of(c.arg(first + 1)), c.arg(first + 2).as_boolean(),
                     c.arg(first + 3).as_boolean(), object_of(c.arg(first + 4)), c.arg(first + 5).integer);
    m_screen_x = c.arg(first + 6).integer;
    m_screen_y = c.arg(first + 7).integer;
    m_client_x = c.arg(first + 8).integer;
    m_client_y = c.arg(first + 9).integer;
    m_button = c.arg(first + 10).integer;
    // Argument layout after the offset: namespace, type, bubbles, cancelable, view, detail,
    // screenX, screenY, clientX, clientY, button, relatedTarget, modifier list.
    m_related_target = node_of(c.arg(first + 11), m_dom);
    // A null list becomes an empty view, which clears every modifier.
    set_modifiers(is_null_string(text_of(c.arg(first + 12))) ? std::u16string_view() : text_of(c.arg(first + 12)));
}

bool MouseEvent::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                                 int kind)
{
    if (_KeyStateEvent::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_mouse_event_members.find(name, id);
    if (!k_mouse_event_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_mouse_event_members.index(id)) {
    case 0: if (c.is_get()) result.set_integer(m_screen_x); break;
    case 1: if (c.is_get()) result.set_integer(m_screen_y); break;
    case 2: if (c.is_get()) result.set_integer(m_client_x); break;
    case 3: if (c.is_get()) result.set_integer(m_client_y); break;
    case 4: if (c.is_get()) result.set_boolean(m_control); break;
    case 5: if (c.is_get()) result.set_boolean(m_shift); break;
    case 6: if (c.is_get()) result.set_boolean(m_alt); break;
    case 7: if (c.is_get()) result.set_boolean(m_meta); break;
    case 8: if (c.is_get()) result.set_integer(m_button); break;
    case 9: if (c.is_get()) result.set_object(wrapper(m_related_target).get()); break;
    case 10:
        if (c.is_call() && !m_dispatching) {
            // initMouseEvent(type, canBubble, cancelable, view, detail, screenX,
            // screenY, clientX, clientY, ctrlKey, altKey, shiftKey, metaKey,
            // button, relatedTarget): the four flags become a modifier list.
            std::u16string modifiers;
            // Positions of ctrlKey, altKey, shiftKey and metaKey in the initMouseEvent arguments.
            // With ctrlKey and metaKey true the list becomes "Control Meta".
            const std::pair<int, const char16_t*> flags[] = {{9, u"Control"}, {10, u"Alt"}, {11, u"Shift"},
                                                             {12, u"Meta"}};
            for (const auto& [at, word] : flags) {
                if (!c.arg(at).as_boolean()) continue;
                if (!modifiers.empty()) modifiers += u' ';
                modifiers += word;
            }
            std::vector<binding_value> ns_args(13);
            ns_args[0].set_null();
            // Type through clientY map one-to-one after the null namespace; button and
            // relatedTarget come from positions 13 and 14, past the four flags.
            for (int i = 0; i < 9; ++i) ns_args[1 + i] = c.arg(i);
            ns_args[10] = c.arg(13);
            ns_args[11] = c.arg(14);
            ns_args[12].set_string(modifiers);
            binding_value ignored;
            init_mouse_event_ns(member_call{ns_args.data(), 13, ignored, call_method}, 0);
        }
        break;
    case 11: if (c.is_call()) init_mouse_event_ns(c, 0); break;
    default: break;
    }
    return true;
}

void MouseWheelEvent::init_from(const base_event& host_event)
{
    MouseEvent::init_from(host_event);
    // MouseEvent::init_from has already checked the cast, so a failed cast here leaves the wheel
    // delta unchanged without a second report.
    if (const auto* me = dynamic_cast<const mouse_event*>(&host_event)) m_wheel_delta = me->m_wheel_delta;
}

bool MouseWheelEvent::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                      binding_value& result, int kind)
{
    if (MouseEvent::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_mouse_wheel_event_members.find(name, id);
    if (!k_mouse_wheel_event_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    if (k_mouse_wheel_event_members.index(id) == 0) {
        if (c.is_get()) result.set_integer(m_wheel_delta);
    } else if (c.is_call() && !m_dispatching) {
        init_mouse_event_ns(c, 0);
        // initMouseWheelEventNS takes the thirteen initMouseEventNS arguments with the wheel delta
        // last.
        m_wheel_delta = c.arg(13).integer;
    }
    return true;
}

void KeyboardEvent::init_from(const base_event& host_event)
{
    _KeyStateEvent::init_from(host_event);
    const auto* ke = dynamic_cast<const key_event*>(&host_event);
    if (!MORVANE_CHECK(ke != 0, "dom_events")) return;
    m_key_identifier = key_identifier(ke->m_key, ke->m_character);
    // Locations above 3 fall back to 0.
    m_key_location = ke->m_location <= 3 ? ke->m_location : 0;
    m_key_code = ke->m_key_code;
    m_char_code = ke->m_character;
}

bool KeyboardEvent::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                    binding_value& result, int kind)
{
    if (_KeyStateEvent::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_keyboard_event_members.find(name, id);
    if (!k_keyboard_event_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    const std::size_t member = k_keyboard_event_members.index(id);
    switch (member) {
    case 0: if (c.is_get()) result.set_string(m_key_identifier); break;
    case 1: if (c.is_get()) result.set_unsigned(m_key_location); break;
    case 2: if (c.is_get()) result.set_boolean(m_control); break;
    case 3: if (c.is_get()) result.set_boolean(m_shift); break;
    case 4: if (c.is_get()) result.set_boolean(m_alt); break;
    case 5: if (c.is_get()) result.set_boolean(m_meta); break;
    case 6: if (c.is_get()) result.set_integer(m_key_code); break;
    case 7: if (c.is_get()) result.set_unsigned(m_char_code); break;
    case 8: if (c.is_call()) result.set_boolean(modifier_state(text_of(c.arg(0)))); break;
    case 9:
    case 10:
        if (c.is_call() && !m_dispatching) {
            // (namespace,) type, canBubble, cancelable, view, keyIdentifier,
            // keyLocation, modifiersList
            const int first = member == 9 ? 0 : 1;
            const std::u16string& ns = member == 9 ? null_string() : text_of(c.arg(0));
            init_ui_event_ns(ns, text_of(c.arg(first)), c.arg(first + 1).as_boolean(), c.arg(first + 2).as_boolean(),
                             object_of(c.arg(first + 3)), 0);
            m_key_identifier = text_of(c.arg(first + 4));
            const std::uint32_t location = c.arg(first + 5).unsigned_value;
            // As in init_from, a location above 3 becomes 0, so 5 reads back as 0.
            m_key_location = location <= 3 ? static_cast<std::uint8_t>(location) : 0;
            const std::u16string& list = text_of(c.arg(first + 6));
            set_modifiers(is_null_string(list) ? std::u16string_view() : std::u16string_view(list));
        }
        break;
    default: break;
    }
    return true;
}

// ---- MutationEvent, MutationNameEvent -------------------------------------------------

void MutationEvent::invalidate(bool dom_gone)
{
    Event::invalidate(dom_gone);
    m_related_node = nullptr;
}

void MutationEvent::init_mutation_event_ns(const member_call& c, int first)
{
    if (m_dispatching) return;
    init_event_ns(text_of(c.arg(first)), text_of(c.arg(first + 1)), c.arg(first + 2).as_boolean(),
                  c.arg(first + 3).as_boolean());
    m_related_node = node_of(c.arg(first + 4), m_dom);
    m_prev_value = text_of(c.arg(first + 5));
    m_new_value = text_of(c.arg(first + 6));
    m_attr_name = text_of(c.arg(first + 7));
    // The change code is cut to 16 bits: 65537 is stored as 1.
    m_attr_change = static_cast<std::uint16_t>(c.arg(first + 8).unsigned_value);
}

bool MutationEvent::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                    binding_value& result, int kind)
{
    if (Event::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_mutation_event_members.find(name, id);
    if (!k_mutation_event_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_mutation_event_members.index(id)) {
    case 0: if (c.is_get()) result.set_object(wrapper(m_related_node).get()); break;
    case 1: if (c.is_get()) result.set_string(m_prev_value); break;
    case 2: if (c.is_get()) result.set_string(m_new_value); break;
    case 3: if (c.is_get()) result.set_string(m_attr_name); break;
    case 4: if (c.is_get()) result.set_small_unsigned(m_attr_change); break;
    case 5:
        if (c.is_call()) {
            // The form without namespace: the same with the null namespace first.
            std::vector<binding_value> ns_args(9);
            // initMutationEvent's eight arguments follow the null namespace, giving the nine
            // initMutationEventNS expects.
            ns_args[0].set_null();
            for (int i = 0; i < 8; ++i) ns_args[1 + i] = c.arg(i);
            binding_value ignored;
            init_mutation_event_ns(member_call{ns_args.data(), 9, ignored, call_method}, 0);
        }
        break;
    case 6: if (c.is_call()) init_mutation_event_ns(c, 0); break;
    default: break;
    }
    return true;
}

bool MutationNameEvent::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                        binding_value& result, int kind)
{
    if (MutationEvent::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_mutation_name_event_members.find(name, id);
    if (!k_mutation_name_event_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    const std::size_t member = k_mutation_name_event_members.index(id);
    switch (member) {
    case 0: if (c.is_get()) result.set_string(m_prev_namespace_uri); break;
    case 1: if (c.is_get()) result.set_string(m_prev_node_name); break;
    default:
        // Covers both init forms; member 2 has no namespace argument, so its arguments start one
        // place earlier.
        if (c.is_call() && !m_dispatching) {
            // (namespace,) type, canBubble, cancelable, relatedNode,
            // prevNamespaceURI, prevNodeName
            const int first = member == 2 ? 0 : 1;
            const std::u16string& ns = member == 2 ? null_string() : text_of(c.arg(0));
            init_event_ns(ns, text_of(c.arg(first)), c.arg(first + 1).as_boolean(), c.arg(first + 2).as_boolean());
            m_related_node = node_of(c.arg(first + 3), m_dom);
            // A name event carries no value or attribute change, so those fields are cleared
            // rather than kept from an earlier init.
            m_prev_value = m_new_value = m_attr_name = std::u16string();
            m_attr_change = 0;
            m_prev_namespace_uri = text_of(c.arg(first + 4));
            m_prev_node_name = text_of(c.arg(first + 5));
        }
        break;
    }
    return true;
}

// ---- EventTarget, DocumentEvent ---------------------------------------------------------

void EventTarget::add_event_listener(const std::u16string& namespace_uri, const std::u16string& type,
                                     const binding_value& listener, bool capture, bool add)
{
    // Every refusal here is silent: a null type or listener, no event system, storage node or
    // script host, an unregistered type, or a listener without handleEvent.
    if (is_null_string(type) || listener.is_null()) return;
    event_system* events = m_dom ? m_dom->events() : nullptr;
    if (!events || !m_storage_node || !events->host()) return;
    const std::int32_t number = events->type_number(type);
    if (number == -1) return;
    // The listener may be a foreign IDispatch or one of this layer's own objects, whose dispatch
    // interface is used.
    IDispatch* object = listener.kind == binding_value::kind_foreign ? listener.foreign
                        : listener.kind == binding_value::kind_object && listener.object
                            ? static_cast<IDispatch*>(listener.object->dispatch())
                            : nullptr;
    event_callable callable;
    int kind = 1;
    // The callable found here must equal the stored one for removal to match, so add and remove
    // resolve it the same way.
    if (!object || !events->host()->find_listener(object, callable, kind)) return;
    if (add)
        events->register_listener(m_storage_node, number, capture, callable, kind, namespace_uri);
    else
        events->unregister_listener(m_storage_node, number, capture, callable, kind, namespace_uri);
}

bool EventTarget::dispatch_event(const binding_value& value)
{
    event_system* events = m_dom ? m_dom->events() : nullptr;
    auto* event = value.kind == binding_value::kind_object ? dynamic_cast<Event*>(value.object) : nullptr;
    if (!events || !m_storage_node || !event) return false;
    // The type must be registered before dispatch; an event that was never initialised carries -1
    // and is refused here.
    if (event->m_type_number == -1) throw EventException(UNSPECIFIED_EVENT_TYPE_ERR);
    if (event->m_dispatching) throw EventException(DISPATCH_REQUEST_ERR);
    return events->dispatch(m_storage_node, *event);
}

bool EventTarget::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                                  int kind)
{
    if (dom_binding::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_event_target_members.find(name, id);
    if (!k_event_target_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    // Reading or writing these method members has no effect but still counts as handled.
    if (!c.is_call()) return true;
    switch (k_event_target_members.index(id)) {
    case 0: add_event_listener(null_string(), text_of(c.arg(0)), c.arg(1), c.arg(2).as_boolean(), true); break;
    case 1: add_event_listener(null_string(), text_of(c.arg(0)), c.arg(1), c.arg(2).as_boolean(), false); break;
    case 2: add_event_listener(text_of(c.arg(0)), text_of(c.arg(1)), c.arg(2), c.arg(3).as_boolean(), true); break;
    case 3: add_event_listener(text_of(c.arg(0)), text_of(c.arg(1)), c.arg(2), c.arg(3).as_boolean(), false); break;
    case 4: result.set_boolean(dispatch_event(c.arg(0))); break;
    default: break;
    }
    return true;
}

namespace {

enum class event_class { event, ui, mouse, mouse_wheel, mutation, mutation_name, text, keyboard };

struct event_name {
    std::u16string_view name;
    event_class made;
};

constexpr event_name k_event_classes[] = {
    {u"uievents", event_class::ui},          {u"uievent", event_class::ui},
    {u"mouseevents", event_class::mouse},    {u"mouseevent", event_class::mouse},
    {u"mousewheelevent", event_class::mouse_wheel},
    {u"mutationevents", event_class::mutation}, {u"mutationevent", event_class::mutation},
    {u"mutationnameevents", event_class::mutation_name}, {u"mutationnameevent", event_class::mutation_name},
    {u"textevents", event_class::text},      {u"textevent", event_class::text},
    {u"keyboardevent", event_class::keyboard}, {u"keyevents", event_class::keyboard},
    {u"events", event_class::event},         {u"event", event_class::event},
};

} // namespace

platform::com_ptr<Event> DocumentEvent::create_event(const std::u16string& event_type)
{
    if (is_null_string(event_type)) fail(NOT_SUPPORTED_ERR);
    std::u16string folded = event_type;
    // Case is folded for ASCII letters only, so "MouseEvents" and "mouseevents" both make a
    // MouseEvent.
    for (char16_t& ch : folded)
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    const event_name* found = nullptr;
    // Every folded name in the table is distinct, so at most one entry matches.
    for (const event_name& e : k_event_classes)
        if (e.name == folded) found = &e;
    if (!found) fail(NOT_SUPPORTED_ERR);
    // Name validation runs first, so an unknown name fails even without a DOM, while a known name
    // then yields a null event.
    if (!m_dom) return platform::com_ptr<Event>();
    switch (found->made) {
    case event_class::ui: return platform::com_ptr<Event>(new UIEvent(m_dom));
    case event_class::mouse: return platform::com_ptr<Event>(new MouseEvent(m_dom));
    case event_class::mouse_wheel: return platform::com_ptr<Event>(new MouseWheelEvent(m_dom));
    case event_class::mutation: return platform::com_ptr<Event>(new MutationEvent(m_dom));
    case event_class::mutation_name: return platform::com_ptr<Event>(new MutationNameEvent(m_dom));
    case event_class::text: return platform::com_ptr<Event>(new TextEvent(m_dom));
    case event_class::keyboard: return platform::com_ptr<Event>(new KeyboardEvent(m_dom));
    // "events" and "event" make a plain Event.
    default: return platform::com_ptr<Event>(new Event(m_dom));
    }
}

bool DocumentEvent::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                    binding_value& result, int kind)
{
    if (dom_binding::dispatch_member(id, name, args, count, result, kind)) return true;
    if (name) return k_document_event_members.find(name, id);
    if (!k_document_event_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    if (!c.is_call()) return true;
    if (k_document_event_members.index(id) == 0) {
        result.set_object(create_event(text_of(c.arg(0))).get());
    } else {
        const event_system* events = m_dom ? m_dom->events() : nullptr;
        // canDispatch answers true when the second argument names a registered type; the first
        // argument is not consulted.
        result.set_boolean(events && !is_null_string(text_of(c.arg(1))) && events->type_number(text_of(c.arg(1))) != -1);
    }
    return true;
}

// ---- Elements and documents with events -------------------------------------------------

bool element_with_events::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                          binding_value& result, int kind)
{
    // Element is asked first, so for a name both know, Element's id wins and the EventTarget
    // member is never reached.
    return Element::dispatch_member(id, name, args, count, result, kind) ||
           EventTarget::dispatch_member(id, name, args, count, result, kind);
}

bool document_with_events::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                           binding_value& result, int kind)
{
    // Document members take precedence, then DocumentEvent, then EventTarget.
    return Document::dispatch_member(id, name, args, count, result, kind) ||
           DocumentEvent::dispatch_member(id, name, args, count, result, kind) ||
           EventTarget::dispatch_member(id, name, args, count, result, kind);
}

Node* events_dom_factory::create_document(dom_implementation& dom, xml_node* node)
{
    // Each call allocates a new wrapper object for the storage node and hands it to the caller.
    return new document_with_events(&dom, node);
}

Node* events_dom_factory::create_element(dom_implementation& dom, xml_node* node)
{
    return new element_with_events(&dom, node);
}

void register_svg_event_types(event_system& events)
{
    struct svg_type {
        const char16_t* name;
        std::int32_t number;
        bool bubbles;
    };
    // Types are numbered 200 to 205, and none can be cancelled.
    static constexpr svg_type k_types[] = {
        {u"SVGLoad", 200, false}, {u"SVGUnload", 201, false}, {u"SVGResize", 202, true},
        {u"SVGZoom", 203, true},  {u"SVGScroll", 204, true},  {u"SVGAbort", 205, true},
    };
    for (std::size_t i = 0; i < std::size(k_types); ++i) {
        // Names already registered are skipped, type and association alike, so calling this twice
        // registers nothing twice.
        if (events.type_number(k_types[i].name) != -1) continue;
        events.register_type(k_types[i].name, k_types[i].number, k_types[i].bubbles, false);
        // Internal numbers follow table order from 10: SVGLoad gets 10 and SVGAbort gets 15.
        events.associate(static_cast<std::int32_t>(10 + i), k_types[i].number);
    }
}

} // namespace dom::events
} // namespace morvane
