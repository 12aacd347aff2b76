/*
 * Drives the engine's DOM event dispatch the way a script would. Each test builds the small SVG in
 * k_document through dom_fixture, registers listener objects with addEventListener, makes events
 * with createEvent and an init call, and fires them with dispatchEvent. It then checks the shared
 * log that every listener appends to. Every call goes through IDispatchEx name lookups, so the
 * tests also pin down argument handling and the exception codes and descriptions that are raised.
 * Later tests reach past the script surface into event_system, the event classes and engine unload
 * to check type registration, the recursion limit and objects that outlive their engine.
 */
#include "dom/dom_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dom_test_util.h"

namespace morvane {
namespace {

using namespace morvane::test;

// Three nested nodes, svg, g and rect, give dispatch a path of depth three below the document. The
// rect fills the top-left 10 by 10 corner, so a pixel test can tell whether it is still drawn.
constexpr char k_document[] =
    "<svg xmlns='http://www.w3.org/2000/svg' id='root' width='40' height='40'>"
    "<g id='group'><rect id='r' width='10' height='10' fill='red'/></g></svg>";

// A script object with a handleEvent member: logs "label:phase" and runs
// an action with the event.
class listener final : public platform::com_object<listener, IDispatch> {
public:
    using action = std::function<void(IDispatchEx* event)>;
    // m_log is held by reference, so the vector passed in must outlive the listener. act may be
    // empty, and then Invoke only logs.
    listener(std::string label, std::vector<std::string>& log, action act = {})
        : m_label(std::move(label)), m_log(log), m_action(std::move(act))
    {
    }
    // Answers only IUnknown and IDispatch, both through the IDispatch base, so the engine sees a
    // plain script object rather than an IDispatchEx one.
    static platform::com_interface_map interface_map()
    {
        static constexpr platform::com_interface_entry k_map[] = {
            {&IID_IUnknown, platform::com_cast<listener, IDispatch>},
            {&IID_IDispatch, platform::com_cast<listener, IDispatch>},
        };
        return platform::make_interface_map(k_map);
    }
    // Reports no type information, so callers must look members up by name through GetIDsOfNames.
    HRESULT GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Knows a single member: handleEvent maps to the id 7 that Invoke expects, and any other name
    // gets DISPID_UNKNOWN with DISP_E_UNKNOWNNAME. Only names[0] is read, whatever the count.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override
    {
        *ids = std::u16string_view(names[0]) == u"handleEvent" ? 7 : DISPID_UNKNOWN;
        return *ids == 7 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO* info, UINT*) override
    {
        // Anything but a call of id 7 with exactly one object argument is rejected before the log
        // is touched, so a missing log entry points to a malformed call.
        if (id != 7 || !params || params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH) return E_INVALIDARG;
        com_ptr<IDispatchEx> event;
        params->rgvarg[0].pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(event.put()));
        // eventPhase follows the DOM Events numbering: 1 for capture, 2 at target, 3 for bubbling.
        // It becomes the digit after the colon in each log entry, for example "root-capture:1".
        const result phase = get(event.get(), u"eventPhase");
        m_log.push_back(m_label + ":" + std::to_string(phase.value.v.uiVal));
        // The action runs after the entry is logged, so a listener that stops propagation or edits
        // the tree still appears in the log itself.
        if (m_action) m_action(event.get());
        // A failing listener has already logged and run its action. It then reports a script
        // exception with a description, which the dispatch tests expect the engine to absorb
        // without stopping the other listeners.
        if (m_fail && info) {
            info->bstrDescription = SysAllocString(u"listener failed");
            return DISP_E_EXCEPTION;
        }
        return S_OK;
    }
    // Public so a test can turn a listener into a failing one after making it.
    bool m_fail = false;

private:
    std::string m_label;
    std::vector<std::string>& m_log;
    action m_action;
};

// The event system takes its own reference once the listener is added; ObjectsOutliveTheirEngine
// counts these references.
com_ptr<listener> make_listener(const std::string& label, std::vector<std::string>& log, listener::action act = {})
{
    return com_ptr<listener>(new listener(label, log, std::move(act)));
}

var as_arg(const com_ptr<listener>& l) { return var::disp(l.get()); }

// Adds the listener, or removes it when add is false, for one type and phase, and expects the call
// itself to succeed. Whether it had any effect shows only in later logs.
void listen(IDispatchEx* target, const char16_t* type, const com_ptr<listener>& l, bool capture,
            bool add = true)
{
    EXPECT_EQ(call(target, add ? u"addEventListener" : u"removeEventListener",
                   {var::str(type), as_arg(l), var::boolean(capture)})
                  .hr,
              S_OK);
}

// Makes an event of the given createEvent kind and initialises it, with bubbles defaulting to true
// and cancelable to false. If createEvent fails, the expectation records the failure and the empty
// pointer is returned.
com_ptr<IDispatchEx> new_event(dom_fixture& f, const char16_t* type, bool bubbles = true, bool cancelable = false,
                               const char16_t* kind = u"Events")
{
    com_ptr<IDispatchEx> event = call_object(f.document.get(), u"createEvent", {var::str(kind)});
    EXPECT_TRUE(event);
    if (event) call(event.get(), u"initEvent", {var::str(type), var::boolean(bubbles), var::boolean(cancelable)});
    return event;
}

// The result's value is VARIANT_FALSE when a listener prevented the default of a cancelable event;
// hr and scode carry any raised error.
result fire(IDispatchEx* target, const com_ptr<IDispatchEx>& event)
{
    return call(target, u"dispatchEvent", {obj(event)});
}

TEST(DomEvents, CaptureTargetAndBubbleInOrder)
{
    dom_fixture f(k_document);
    std::vector<std::string> log;
    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    const com_ptr<IDispatchEx> group = f.by_id(u"group");
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    const auto doc_capture = make_listener("doc-capture", log);
    const auto root_capture = make_listener("root-capture", log);
    const auto group_capture = make_listener("group-capture", log);
    const auto first = make_listener("rect-1", log);
    const auto second = make_listener("rect-2", log);
    const auto rect_capture = make_listener("rect-capture", log);
    const auto group_bubble = make_listener("group-bubble", log);
    const auto root_bubble = make_listener("root-bubble", log);
    // The listeners are added out of phase order, the root's bubble listener before its capture
    // one, so the log proves that order comes from phase and path, not from the order of
    // registration.
    listen(f.document.get(), u"SVGZoom", doc_capture, true);
    listen(root.get(), u"SVGZoom", root_bubble, false);
    listen(root.get(), u"SVGZoom", root_capture, true);
    listen(group.get(), u"SVGZoom", group_bubble, false);
    listen(group.get(), u"SVGZoom", group_capture, true);
    listen(rect.get(), u"SVGZoom", first, false);
    listen(rect.get(), u"SVGZoom", rect_capture, true); // not for events aimed at the rect itself
    listen(rect.get(), u"SVGZoom", second, false);
    listen(rect.get(), u"SVGZoom", second, false); // added twice, runs once

    const com_ptr<IDispatchEx> zoom = new_event(f, u"SVGZoom");
    // Trace: capture runs from the document down to the group (phase 1). The rect's bubble
    // listeners then run at target in their order of adding (phase 2). Finally group and root run
    // in the bubble phase (phase 3), and rect_capture never appears.
    const result r = fire(rect.get(), zoom);
    ASSERT_EQ(r.hr, S_OK);
    // VARIANT_TRUE because no listener prevented the default.
    EXPECT_EQ(r.value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(log, (std::vector<std::string>{"doc-capture:1", "root-capture:1", "group-capture:1", "rect-1:2",
                                             "rect-2:2", "group-bubble:3", "root-bubble:3"}));
    // Target and the last current target stay readable afterwards.
    EXPECT_EQ(get_object(zoom.get(), u"target").get(), rect.get());
    // currentTarget is left at the last node whose listeners ran, the root; it is not cleared when
    // dispatch ends.
    EXPECT_EQ(get_object(zoom.get(), u"currentTarget").get(), root.get());
    EXPECT_EQ(get_text(zoom.get(), u"type"), u"SVGZoom");

    // SVGLoad does not bubble; the same event object may go again.
    log.clear();
    // These registrations are for a second type, so they do not add runs to SVGZoom.
    listen(rect.get(), u"SVGLoad", first, false);
    listen(root.get(), u"SVGLoad", root_capture, true);
    listen(root.get(), u"SVGLoad", root_bubble, false);
    // SVGLoad is initialised with bubbles false, so root_bubble is skipped while the root's
    // capture listener and the target listener still run.
    EXPECT_EQ(fire(rect.get(), new_event(f, u"SVGLoad", false)).hr, S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"root-capture:1", "rect-1:2"}));
    log.clear();
    // The finished zoom event, fired again, yields the same seven entries as the first time.
    EXPECT_EQ(fire(rect.get(), zoom).hr, S_OK);
    EXPECT_EQ(log.size(), 7u);

    // Removed listeners stay quiet; the namespace must match.
    log.clear();
    listen(root.get(), u"SVGZoom", root_bubble, false, false);
    listen(root.get(), u"SVGZoom", root_capture, true, false);
    // group_bubble is registered again under another namespace. The event carries no such
    // namespace, so that registration does not fire and group-bubble is logged only once.
    call(group.get(), u"addEventListenerNS",
         {var::str(u"urn:other"), var::str(u"SVGZoom"), as_arg(group_bubble), var::boolean(false)});
    // With the root's two listeners removed, five remain: doc capture, group capture, the two
    // target listeners and the group's bubble listener.
    fire(rect.get(), zoom);
    EXPECT_EQ(log, (std::vector<std::string>{"doc-capture:1", "group-capture:1", "rect-1:2", "rect-2:2",
                                             "group-bubble:3"}));
}

TEST(DomEvents, StopsAndDefaultAction)
{
    dom_fixture f(k_document);
    // Registers click so that dispatch accepts it; a type nobody registered is refused, as
    // EventExceptions shows.
    f.engine->events().register_type(u"click", 1, true, true);
    std::vector<std::string> log;
    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    const auto stopper = make_listener("stop", log, [](IDispatchEx* e) { call(e, u"stopPropagation"); });
    const auto sibling = make_listener("sibling", log);
    const auto target = make_listener("target", log);
    // stopPropagation on the outermost ancestor lets its other listeners run, no further node's.
    listen(root.get(), u"SVGZoom", stopper, true);
    listen(root.get(), u"SVGZoom", sibling, true);
    listen(rect.get(), u"SVGZoom", target, false);
    // The stopper is a capture listener at the root, the first node on the path. sibling, on the
    // same node and phase, still runs; the rect's target listener never does.
    fire(rect.get(), new_event(f, u"SVGZoom"));
    EXPECT_EQ(log, (std::vector<std::string>{"stop:1", "sibling:1"}));

    // stopImmediatePropagation ends it at once.
    log.clear();
    const auto immediate = make_listener("immediate", log, [](IDispatchEx* e) { call(e, u"stopImmediatePropagation"); });
    const auto after = make_listener("after", log);
    listen(rect.get(), u"click", immediate, false);
    listen(rect.get(), u"click", after, false);
    // immediate and after share the rect and the phase; stopImmediatePropagation in the first
    // keeps even the second from running.
    fire(rect.get(), new_event(f, u"click"));
    EXPECT_EQ(log, (std::vector<std::string>{"immediate:2"}));

    // preventDefault counts only for cancelable events.
    const auto preventer = make_listener("prevent", log, [](IDispatchEx* e) { call(e, u"preventDefault"); });
    listen(root.get(), u"SVGScroll", preventer, false);
    const com_ptr<IDispatchEx> scroll = new_event(f, u"SVGScroll", true, false);
    // SVGScroll is made non-cancelable, so preventDefault is ignored: dispatch still returns true
    // and isDefaultPrevented stays false.
    EXPECT_EQ(fire(rect.get(), scroll).value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(call(scroll.get(), u"isDefaultPrevented").value.v.boolVal, VARIANT_FALSE);
    listen(root.get(), u"click", preventer, false);
    const com_ptr<IDispatchEx> click = new_event(f, u"click", true, true);
    // Without this removal, immediate would stop the click at the target before it bubbles to the
    // root's preventer.
    call(rect.get(), u"removeEventListener", {var::str(u"click"), as_arg(immediate), var::boolean(false)});
    // The cancelable click reaches the preventer, so dispatch returns false and the event reports
    // its default as prevented.
    EXPECT_EQ(fire(rect.get(), click).value.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(call(click.get(), u"isDefaultPrevented").value.v.boolVal, VARIANT_TRUE);
}

TEST(DomEvents, EventExceptions)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    // Never initialised.
    const com_ptr<IDispatchEx> blank = call_object(f.document.get(), u"createEvent", {var::str(u"UIEvents")});
    // An event created but never given a type by an init call cannot be dispatched; the refusal is
    // raised as a script exception with a code and a description.
    const result uninitialised = fire(rect.get(), blank);
    EXPECT_EQ(uninitialised.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(uninitialised.scode, static_cast<SCODE>(0x80020000u));
    EXPECT_EQ(uninitialised.description, u"Unknown or unspecified event type");
    // A type nobody registered.
    const result unknown = fire(rect.get(), new_event(f, u"nonsense"));
    EXPECT_EQ(unknown.scode, static_cast<SCODE>(0x80020000u));
    // canDispatch answers, without firing anything, whether the event system knows a type. Here
    // its first argument is passed as null.
    EXPECT_EQ(call(f.document.get(), u"canDispatch", {var::null(), var::str(u"nonsense")}).value.v.boolVal,
              VARIANT_FALSE);
    EXPECT_EQ(call(f.document.get(), u"canDispatch", {var::null(), var::str(u"SVGLoad")}).value.v.boolVal,
              VARIANT_TRUE);
    // Dispatching the event that is on its way.
    std::vector<std::string> log;
    com_ptr<IDispatchEx> zoom = new_event(f, u"SVGZoom");
    result nested;
    // The listener re-dispatches the very event it receives while that event is still travelling.
    // The inner call is refused, but the outer dispatch still completes with S_OK.
    const auto again = make_listener("again", log, [&](IDispatchEx* e) { nested = fire(rect.get(), com_ptr<IDispatchEx>(e)); });
    listen(rect.get(), u"SVGZoom", again, false);
    EXPECT_EQ(fire(rect.get(), zoom).hr, S_OK);
    EXPECT_EQ(nested.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(nested.scode, static_cast<SCODE>(0x80020001u));
    EXPECT_EQ(nested.description, u"Dispatch request error");
    // A listener's own failure does not stop the others.
    const auto failing = make_listener("failing", log);
    // failing logs and then returns DISP_E_EXCEPTION; next is added after it on the same target
    // and phase and must still run.
    failing->m_fail = true;
    const auto next = make_listener("next", log);
    listen(rect.get(), u"SVGResize", failing, false);
    listen(rect.get(), u"SVGResize", next, false);
    log.clear();
    EXPECT_EQ(fire(rect.get(), new_event(f, u"SVGResize")).hr, S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"failing:2", "next:2"}));
    // Null and wrong arguments do nothing.
    for (const std::vector<var>& args : {std::vector<var>{}, std::vector<var>{var::null(), var::null()},
                                         std::vector<var>{var::str(u"SVGZoom"), var::str(u"not a listener")},
                                         std::vector<var>{var::str(u"SVGZoom"), obj(rect)}}) {
        EXPECT_EQ(call(rect.get(), u"addEventListener", args).hr, S_OK);
    }
    // An empty event pointer, and a node passed where an event belongs, both dispatch nothing and
    // return false, with no error.
    EXPECT_EQ(fire(rect.get(), com_ptr<IDispatchEx>()).value.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(call(rect.get(), u"dispatchEvent", {obj(rect)}).value.v.boolVal, VARIANT_FALSE);
}

TEST(DomEvents, CreateEventNames)
{
    dom_fixture f(k_document);
    struct name_case {
        const char16_t* name;
        const char16_t* made;
    };
    // Names match regardless of case and in both singular and plural form, and KeyEvents yields a
    // KeyboardEvent. The class text is read through DISPID_VALUE, the object's default property.
    const name_case cases[] = {
        {u"mouseevents", u"[object MouseEvent]"},        {u"MouseEvent", u"[object MouseEvent]"},
        {u"UIEvents", u"[object UIEvent]"},             {u"MouseWheelEvent", u"[object MouseWheelEvent]"},
        {u"MutationEvents", u"[object MutationEvent]"}, {u"MUTATIONNAMEEVENT", u"[object MutationNameEvent]"},
        {u"TextEvent", u"[object TextEvent]"},          {u"KeyEvents", u"[object KeyboardEvent]"},
        {u"Event", u"[object Event]"},
    };
    for (const name_case& c : cases) {
        const com_ptr<IDispatchEx> event = call_object(f.document.get(), u"createEvent", {var::str(c.name)});
        ASSERT_TRUE(event);
        EXPECT_EQ(invoke_id(event.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}).text(), c.made);
        // A fresh event is in phase 0 and has a null type until an init call sets one.
        EXPECT_EQ(get(event.get(), u"eventPhase").value.v.uiVal, 0);
        EXPECT_EQ(get(event.get(), u"type").value.v.vt, VT_NULL);
    }
    // Unknown names, null and the empty string are all refused with the same code.
    for (const var& bad : {var::str(u"Nonsense"), var::null(), var::str(u"")}) {
        const result r = call(f.document.get(), u"createEvent", {bad});
        EXPECT_EQ(r.scode, static_cast<SCODE>(0x80010009u));
    }
}

TEST(DomEvents, EventMembersAndInit)
{
    dom_fixture f(k_document);
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    const com_ptr<IDispatchEx> mouse = call_object(f.document.get(), u"createEvent", {var::str(u"MouseEvents")});
    // initMouseEvent(type, canBubble, cancelable, view, detail, screenX, screenY,
    // clientX, clientY, ctrlKey, altKey, shiftKey, metaKey, button, relatedTarget)
    call(mouse.get(), u"initMouseEvent",
         {var::str(u"SVGZoom"), var::boolean(true), var::boolean(true), var::null(), var::i4(2), var::i4(10),
          var::i4(11), var::i4(12), var::i4(13), var::boolean(true), var::boolean(false), var::boolean(false),
          var::boolean(true), var::i4(1), obj(rect)});
    // Arguments ten to thirteen land in ctrlKey true, altKey false, shiftKey false and metaKey
    // true, which confirms their order.
    EXPECT_EQ(get(mouse.get(), u"ctrlKey").value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(get(mouse.get(), u"metaKey").value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(get(mouse.get(), u"shiftKey").value.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(get(mouse.get(), u"altKey").value.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(get(mouse.get(), u"clientY").value.v.lVal, 13);
    EXPECT_EQ(get(mouse.get(), u"detail").value.v.lVal, 2);
    EXPECT_EQ(get(mouse.get(), u"button").value.v.lVal, 1);
    EXPECT_EQ(get_object(mouse.get(), u"relatedTarget").get(), rect.get());
    // initMouseEvent sets no namespace, so namespaceURI stays null.
    EXPECT_EQ(get(mouse.get(), u"namespaceURI").value.v.vt, VT_NULL);
    EXPECT_EQ(get(mouse.get(), u"cancelable").value.v.boolVal, VARIANT_TRUE);
    // A method read as a property, and the accessor rule on events.
    EXPECT_EQ(get_text(mouse.get(), u"initMouseEvent"), u"[object Function]");
    // getScreenX returns the screenX property, 10; a method named get plus a member name reads
    // that member.
    EXPECT_EQ(call(mouse.get(), u"getScreenX").value.v.lVal, 10);

    const com_ptr<IDispatchEx> keys = call_object(f.document.get(), u"createEvent", {var::str(u"KeyboardEvent")});
    // The namespaced initialiser takes the namespace first, then type, bubbles, cancelable, view,
    // key identifier, location and a space-separated list of modifiers.
    call(keys.get(), u"initKeyboardEventNS",
         {var::str(u"urn:k"), var::str(u"SVGScroll"), var::boolean(false), var::boolean(false), var::null(),
          var::str(u"Enter"), var::i4(2), var::str(u"Shift Meta")});
    EXPECT_EQ(get_text(keys.get(), u"keyIdentifier"), u"Enter");
    EXPECT_EQ(get(keys.get(), u"keyLocation").value.v.ulVal, 2u);
    EXPECT_EQ(get_text(keys.get(), u"namespaceURI"), u"urn:k");
    // Modifier names must match exactly: Meta and Shift come from the list, Control was absent,
    // and lower-case meta does not match.
    EXPECT_EQ(call(keys.get(), u"getModifierState", {var::str(u"Meta")}).value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(call(keys.get(), u"getModifierState", {var::str(u"Shift")}).value.v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(call(keys.get(), u"getModifierState", {var::str(u"Control")}).value.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(call(keys.get(), u"getModifierState", {var::str(u"meta")}).value.v.boolVal, VARIANT_FALSE);

    const com_ptr<IDispatchEx> mutation = call_object(f.document.get(), u"createEvent", {var::str(u"MutationNameEvent")});
    call(mutation.get(), u"initMutationNameEvent",
         {var::str(u"SVGZoom"), var::boolean(true), var::boolean(false), obj(rect), var::str(u"urn:old"),
          var::str(u"old")});
    // The initialiser's last argument, "old", lands in prevNodeName; prevValue is not set by it
    // and reads empty.
    EXPECT_EQ(get_text(mutation.get(), u"prevNodeName"), u"old");
    EXPECT_EQ(get_object(mutation.get(), u"relatedNode").get(), rect.get());
    EXPECT_EQ(get_text(mutation.get(), u"prevValue"), u"");
}

TEST(DomEvents, KeyIdentifiers)
{
    struct key_case {
        std::int32_t key;
        std::uint32_t character;
        const char16_t* expected;
    };
    // Each row gives a key code, a character and the identifier expected. A code outside the known
    // ones falls back to the character, written as U+ and four upper-case hex digits (0x41 gives
    // U+0041). Such a code with no character gives the empty string.
    const key_case cases[] = {
        {26, 0, u"Enter"}, {0, 0, u"Accept"}, {30, 0, u"F1"}, {53, 0, u"F24"}, {110, 0, u"U+007F"},
        {999, 0x41, u"U+0041"}, {-1, 0x20AC, u"U+20AC"}, {999, 0, u""}, {111, 0, u""},
    };
    // The key code is streamed on failure so that a failing row can be identified.
    for (const key_case& c : cases) EXPECT_EQ(key_identifier(c.key, c.character), c.expected) << c.key;
}

TEST(DomEvents, HostEventsFillEventObjects)
{
    dom_fixture f(k_document);
    event_system& events = f.engine->events();
    // The SVG implementor registered its types with their internal numbers.
    EXPECT_EQ(events.type_number(u"SVGLoad"), 200);
    EXPECT_EQ(events.type_number(u"SVGAbort"), 205);
    EXPECT_EQ(events.type_for_internal(13), 203);
    ASSERT_NE(events.type(201), nullptr);
    EXPECT_FALSE(events.type(201)->bubbles);
    EXPECT_TRUE(events.type(202)->bubbles);

    // Event objects are built directly here, not through createEvent, and filled from host records
    // by init_from.
    platform::com_ptr<dom::events::KeyboardEvent> keys(new dom::events::KeyboardEvent(&f.engine->dom()));
    key_event key;
    key.m_type = 203;
    key.m_key = 999;
    key.m_character = 0x41;
    key.m_location = 1;
    key.m_shift = true;
    // init_from looks up type 203, which these expectations show is SVGZoom, and copies its
    // bubbles flag. The key identifier follows key_identifier, so code 999 with character 0x41
    // gives U+0041, and the same character becomes the char code.
    keys->init_from(key);
    EXPECT_EQ(keys->m_type, u"SVGZoom");
    EXPECT_TRUE(keys->m_bubbles);
    EXPECT_EQ(keys->m_key_identifier, u"U+0041");
    EXPECT_EQ(keys->m_char_code, 0x41u);
    EXPECT_TRUE(keys->m_shift);

    platform::com_ptr<dom::events::MouseWheelEvent> wheel(new dom::events::MouseWheelEvent(&f.engine->dom()));
    mouse_event mouse;
    mouse.m_type = 204;
    mouse.m_client_x = 5;
    mouse.m_wheel_delta = -120;
    mouse.m_control = true;
    // The mouse record's client position, wheel delta and control flag copy straight into the
    // wheel event; the negative delta stays negative.
    wheel->init_from(mouse);
    EXPECT_EQ(wheel->m_client_x, 5);
    EXPECT_EQ(wheel->m_wheel_delta, -120);
    EXPECT_TRUE(wheel->m_control);
}

TEST(DomEvents, ListenersThatChangeTheTreeOrThemselves)
{
    dom_fixture f(k_document);
    std::vector<std::string> log;
    const com_ptr<IDispatchEx> root = f.by_id(u"root");
    const com_ptr<IDispatchEx> group = f.by_id(u"group");
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    com_ptr<listener> self_removing;
    // The lambda removes its own listener through the captured self_removing, which is assigned
    // before any dispatch can run it.
    self_removing = make_listener("once", log, [&](IDispatchEx*) {
        call(rect.get(), u"removeEventListener", {var::str(u"SVGZoom"), as_arg(self_removing), var::boolean(false)});
    });
    // Takes the target out of the tree and drops the group's listener on the way.
    const auto remover = make_listener("remover", log, [&](IDispatchEx*) {
        call(group.get(), u"removeChild", {obj(rect)});
        call(root.get(), u"removeChild", {obj(group)});
    });
    const auto bubble = make_listener("group-bubble", log);
    const auto root_bubble = make_listener("root-bubble", log);
    listen(rect.get(), u"SVGZoom", self_removing, false);
    listen(rect.get(), u"SVGZoom", remover, false);
    listen(group.get(), u"SVGZoom", bubble, false);
    listen(root.get(), u"SVGZoom", root_bubble, false);
    // Dispatch fixes the path before any listener runs, so group and root still get the bubble
    // phase although remover has already detached both.
    EXPECT_EQ(fire(rect.get(), new_event(f, u"SVGZoom")).hr, S_OK);
    // The path was fixed when the dispatch began.
    EXPECT_EQ(log, (std::vector<std::string>{"once:2", "remover:2", "group-bubble:3", "root-bubble:3"}));
    self_removing.reset(); // the event system still held it until removal; now it is gone
    // The rect is out of the tree, so the corner it used to fill is white.
    EXPECT_EQ(f.pixel(5, 5), k_white);
    // Detached now: only the rect's remaining listener runs, nothing bubbles to root.
    log.clear();
    // The rect is now a lone node whose first listener removed itself, so only remover is left,
    // and there are no ancestors to bubble to.
    EXPECT_EQ(fire(rect.get(), new_event(f, u"SVGZoom")).hr, S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"remover:2"}));
}

TEST(DomEvents, DeeplyNestedDispatchStops)
{
    dom_fixture f(k_document);
    std::vector<std::string> log;
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    int depth = 0;
    int refused = 0;
    // Each run dispatches a fresh event from inside the listener, up to 10 000 deep.
    const auto recursive = make_listener("deep", log, [&](IDispatchEx*) {
        if (++depth >= 10000) return;
        const result r = fire(rect.get(), new_event(f, u"SVGZoom"));
        if (r.hr == DISP_E_EXCEPTION) ++refused;
    });
    listen(rect.get(), u"SVGZoom", recursive, false);
    EXPECT_EQ(fire(rect.get(), new_event(f, u"SVGZoom")).hr, S_OK);
    EXPECT_EQ(depth, event_system::k_max_dispatch_depth);
    EXPECT_EQ(refused, 1);
    // A dispatch afterwards works normally.
    depth = 9999;
    log.clear();
    EXPECT_EQ(fire(rect.get(), new_event(f, u"SVGZoom")).hr, S_OK);
    EXPECT_EQ(log.size(), 1u);
}

TEST(DomEvents, ObjectsOutliveTheirEngine)
{
    // These references outlive the fixture's scope below and must stay usable after its engine is
    // destroyed.
    com_ptr<IDispatchEx> rect, event, list, document;
    std::vector<std::string> log;
    const auto l = make_listener("l", log);
    {
        dom_fixture f(k_document);
        rect = f.by_id(u"r");
        document = f.document;
        listen(rect.get(), u"SVGZoom", l, false);
        event = new_event(f, u"SVGZoom");
        list = get_object(f.by_id(u"group").get(), u"childNodes");
        EXPECT_EQ(l->AddRef(), 3u); // ours, the event system's, this one
        l->Release();
    }
    // The engine is gone: the objects answer, inert.
    EXPECT_EQ(l->AddRef(), 2u);
    l->Release();
    // Reads give empty results, dispatch returns false and a mutation raises an error; the log
    // shows that no listener ever ran.
    EXPECT_FALSE(get_object(rect.get(), u"parentNode"));
    EXPECT_EQ(get(list.get(), u"length").value.v.ulVal, 0u);
    EXPECT_EQ(fire(rect.get(), event).value.v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(call(rect.get(), u"setAttribute", {var::str(u"x"), var::str(u"1")}).scode,
              static_cast<SCODE>(0x8001000Bu)); // INVALID_STATE_ERR
    EXPECT_FALSE(call_object(document.get(), u"createEvent", {var::str(u"Events")}));
    EXPECT_TRUE(log.empty());
    // Released in any order.
    document.reset();
    list.reset();
    event.reset();
    rect.reset();
}

TEST(DomEvents, UnloadForgetsNodesAndListeners)
{
    dom_fixture f(k_document);
    std::vector<std::string> log;
    const com_ptr<IDispatchEx> rect = f.by_id(u"r");
    // Once this statement ends, only the event system holds the temporary listener.
    listen(rect.get(), u"SVGZoom", make_listener("l", log), false);
    EXPECT_EQ(f.engine->events().listener_count(), 1u);
    // unload(true) empties the listener table and detaches every wrapper. The rect the test still
    // holds has no parent any more, and no live wrappers remain.
    EXPECT_TRUE(f.engine->unload(true));
    EXPECT_EQ(f.engine->events().listener_count(), 0u);
    EXPECT_FALSE(get_object(rect.get(), u"parentNode"));
    EXPECT_EQ(f.engine->dom().live_wrappers(), 0u);
    // A new document gets new objects.
    std::istringstream in(k_document);
    io_bin_istream stream(in);
    // Loads the same markup into the same engine a second time.
    f.engine->load(stream, u"file:///t/again.svg", nullptr, true);
    com_ptr<IDispatchEx> document = com_ptr<IDispatchEx>::adopt(f.engine->document());
    const com_ptr<IDispatchEx> again = call_object(document.get(), u"getElementById", {var::str(u"r")});
    ASSERT_TRUE(again);
    // The reloaded rect comes with a new wrapper and is drawn again.
    EXPECT_NE(again.get(), rect.get());
    EXPECT_EQ(f.pixel(5, 5), k_red);
}

} // namespace
} // namespace morvane
