// The element side of the SVG DOM: the factory that makes the wrapper of
// every SVG element and of an SVG document, the element wrappers with the
// mixin interfaces of their kind, the geometry queries (read from the
// records layout caches) and the view control of the svg element.
//
// Each element kind is described by a table entry: its class name and the
// interfaces it carries, in dispatch order. Geometry is never computed here;
// writes are attribute text, which the document model parses.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "dom/dom_events.h"
#include "dom/dom_svg_values.h"

namespace morvane {
class render_manager;
class resource_context;
class update_manager;
} // namespace morvane

namespace morvane::svg {
class svg_layouter;
class svg_storage;
} // namespace morvane::svg

namespace morvane::dom::svg {

// What the SVG implementor hands the factory; any part may be missing.
struct svg_services {
    morvane::svg::svg_storage* model = nullptr;
    render_manager* renderer = nullptr;
    resource_context* resources = nullptr;
    morvane::svg::svg_layouter* layouter = nullptr;
    update_manager* updates = nullptr;
};

// Registered for the SVG namespace when the engine offers a DOM.
class svg_dom_factory : public dom_factory {
public:
    explicit svg_dom_factory(const svg_services& services) : m_services(services) {}
    Node* create_document(dom_implementation& dom, xml_node* node) override;
    Node* create_element(dom_implementation& dom, xml_node* node) override;

    const svg_services& services() const { return m_services; }
    // SVG wrappers made in this process: lets tests prove that a path makes none.
    static long wrappers_created();

private:
    svg_services m_services;
};

struct element_class; // an element kind's class name and interfaces (dom_svg.cpp)
class SVGAnimatedString;
class SVGAnimatedTransformList;

// The wrapper of every SVG element; its kind's table entry decides its
// class name and which interfaces answer.
class SVGElement : public Element, public events::EventTarget, public events::DocumentEvent {
public:
    SVGElement(dom_implementation* dom, xml_node* node, const element_class* kind, const svg_services& services);

    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override;
    // The redraw members of the svg element manage repaint locks themselves,
    // so they run without the hold every other call takes.
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* arg_error) override;

    std::uint16_t element_id() const;
    const svg_services& services() const { return m_services; }
    const element_class& kind() const { return *m_kind; }

    // The element's animated length of an attribute, made on first use and
    // kept while anyone holds it.
    SVGAnimatedLength* animated_length(std::uint16_t attribute, std::uint8_t axis);
    SVGInlineStyleDeclarationImpl* style();
    SVGAnimatedString* class_name();
    SVGAnimatedTransformList* transform();

    // SVGLocatable.
    node_ptr nearest_viewport_element(bool farthest) const;
    binding* get_bbox();
    binding* get_ctm();
    binding* get_screen_ctm();
    binding* get_transform_to_element(const binding_value& element);
    // SVGElement.ownerSVGElement.
    node_ptr owner_svg_element() const;

    // The svg element's view members.
    double current_scale() const;
    void set_current_scale(double scale);
    SVGPoint* current_translate();
    std::uint32_t suspend_redraw(std::uint32_t max_wait);
    void unsuspend_redraw(std::uint32_t id);
    void unsuspend_redraw_all();
    void force_redraw();

    double computed_text_length();

protected:
    void forget_binding(binding* child) override;

private:
    template <class T>
    struct cached {
        T* object = nullptr;
        binding* self = nullptr;
    };
    template <class T>
    T* keep(cached<T>& slot, T* made);

    const element_class* m_kind;
    svg_services m_services;
    // Objects made for this element: not counted (they hold us), forgotten
    // when they go.
    std::map<std::uint16_t, cached<SVGAnimatedLength>> m_lengths;
    cached<SVGInlineStyleDeclarationImpl> m_style;
    cached<SVGPoint> m_translate;
    cached<SVGAnimatedString> m_class_name;
    cached<SVGAnimatedTransformList> m_transform;
};

class SVGDocument : public Document, public events::DocumentEvent, public events::EventTarget {
public:
    SVGDocument(dom_implementation* dom, xml_node* node);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGDocument"); }

    std::u16string title() const;
};

// The wrapper behind an argument when it is an SVG element of a live document.
SVGElement* svg_element_argument(const binding_value& value);

} // namespace morvane::dom::svg
