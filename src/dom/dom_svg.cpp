/*
 * Exposes SVG elements and SVG documents to a script binding layer, using tables that map member
 * names to DISPIDs and route each request to a handler. Each element kind has an element_class
 * that lists its interfaces in dispatch order. SVGElement::dispatch_member tries Element's members
 * first, then each interface in turn, then EventTarget and DocumentEvent where the class allows
 * them. An interface_spec numbers its members one after another from its first DISPID, so a name
 * lookup gives first plus the member's position, and a later request with that DISPID recovers the
 * position as the handler's index. SVGElement caches some child wrappers and drops them in
 * forget_binding. The svg element's view and redraw members act on the renderer's view and the
 * update manager held in its svg_services.
 */
#include "dom/dom_svg.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/view.h"
#include "dom/dom_svg_transform.h"
#include "layout/svg_layout.h"
#include "layout/svg_layout_text.h"
#include "layout/svg_utils.h"
#include "render/render_manager.h"
#include "svg/svg_storage.h"

namespace morvane::dom::svg {

using namespace morvane::svg;
namespace attr = morvane::svg::attr;
namespace elem = morvane::svg::elem;

// ---- Member and class tables ---------------------------------------------------------

enum class member_kind : std::uint8_t {
    custom,               // the interface's handler
    length,               // read-only: the element's animated length of `attribute`
    unsupported_property, // NOT_SUPPORTED_ERR on get and put
    unsupported_method,   // NOT_SUPPORTED_ERR when called
};

// One entry of an interface table. Its position in the table, added to the interface's first
// DISPID, is its DISPID, so reordering entries renumbers every later member.
struct member_spec {
    const char* name; // null: a reserved DISPID that no name reaches
    member_kind kind;
    // Used only by length entries: the attribute whose animated length is returned. It is zero for
    // the other kinds.
    svg_attribute_id attribute;
    // Passed with the attribute to animated_length. Length entries set it to H, V or O; other
    // entries leave it zero.
    std::uint8_t axis;
};

using member_handler = void (*)(SVGElement& self, std::size_t index, member_call& c);

// A run of consecutive DISPIDs starting at first, one per member. make_interface takes count from
// the array, so the range is first to first + count - 1.
struct interface_spec {
    DISPID first;
    const member_spec* members;
    std::size_t count;
    member_handler handler; // for the custom members
};

// What one SVG element kind exposes: the name class_string returns, the interfaces searched in
// order, and whether the EventTarget and DocumentEvent members are searched after them.
struct element_class {
    const char16_t* name;
    const interface_spec* const* interfaces; // in dispatch order
    std::size_t count;
    // When false, EventTarget members are never searched for this class, even though every
    // SVGElement derives from EventTarget.
    bool event_target;
    bool document_event;
};

namespace {

// Counts the wrappers the factory makes. It is in an unnamed namespace and only incremented here,
// so wrappers_created reports a running total of creations, not the number of live wrappers.
std::atomic<long> g_wrappers{0};

// Marked [[noreturn]], so a handler can throw through it without a following return or break.
[[noreturn]] void fail(std::uint16_t code) { throw DOMException(code); }

// Builders of member_spec entries for the tables below. attribute and axis stay zero except in
// length entries.
constexpr member_spec custom(const char* name) { return {name, member_kind::custom, 0, 0}; }
constexpr member_spec length(const char* name, svg_attribute_id attribute, std::uint8_t axis)
{
    return {name, member_kind::length, attribute, axis};
}
// These entries answer NOT_SUPPORTED_ERR: property9 on a get or put, method9 on a call.
constexpr member_spec property9(const char* name) { return {name, member_kind::unsupported_property, 0, 0}; }
constexpr member_spec method9(const char* name) { return {name, member_kind::unsupported_method, 0, 0}; }

// Deduces N from the array, so a table and its count can't disagree. The handler defaults to null
// for tables that have no custom entries.
template <std::size_t N>
constexpr interface_spec make_interface(DISPID first, const member_spec (&members)[N], member_handler handler = nullptr)
{
    return {first, members, N, handler};
}

// Short names that keep each length entry of the tables on one line.
constexpr std::uint8_t H = axis_horizontal;
constexpr std::uint8_t V = axis_vertical;
constexpr std::uint8_t O = axis_other;

// The URI used for xml:base, xml:lang and xml:space, converted to std::u16string at each use.
std::u16string_view xml_namespace() { return ns_uri_xml; }

// ---- Handlers of the implemented members ----

void svg_element_members(SVGElement& self, std::size_t index, member_call& c)
{
    // index is the position in k_svg_element: 0 id, 1 xmlBase, 2 ownerSVGElement, 3
    // viewportElement. The last two are read-only, so a put or call on them does nothing.
    switch (index) {
    case 0: // id
        if (c.is_put()) self.set_attribute(u"id", c.arg(0));
        else if (c.is_get()) c.result.set_string(self.get_attribute(u"id"));
        break;
    case 1: // xmlBase
        // The put names the attribute by its qualified name xml:base, while the get asks by the
        // local name base, both in the XML namespace.
        if (c.is_put()) self.set_attribute_ns(std::u16string(xml_namespace()), u"xml:base", c.arg(0));
        else if (c.is_get()) c.result.set_string(self.get_attribute_ns(std::u16string(xml_namespace()), u"base"));
        break;
    case 2:
        // The wrapper of the nearest svg ancestor, or null when there is none.
        if (c.is_get()) c.result.set_object(self.owner_svg_element().get());
        break;
    case 3:
        // Same lookup as nearestViewportElement: the nearest viewport ancestor, not the farthest.
        if (c.is_get()) c.result.set_object(self.nearest_viewport_element(false).get());
        break;
    }
}

// An attribute of the XML namespace read and written as a string ("" when absent).
void xml_attribute_member(SVGElement& self, const char16_t* local, const char16_t* qualified, member_call& c)
{
    // The put passes the qualified name, such as xml:lang, and the get passes the local name, such
    // as lang. An absent attribute reads as whatever get_attribute_ns returns for it.
    const std::u16string uri(xml_namespace());
    if (c.is_put()) self.set_attribute_ns(uri, qualified, c.arg(0));
    else if (c.is_get()) c.result.set_string(self.get_attribute_ns(uri, local));
}

// An attribute with no namespace, read and written as a string. Call kinds other than get and put
// are ignored.
void plain_attribute_member(SVGElement& self, const char16_t* name, member_call& c)
{
    if (c.is_put()) self.set_attribute(name, c.arg(0));
    else if (c.is_get()) c.result.set_string(self.get_attribute(name));
}

// Index 0 is xml:lang; any other index is xml:space, and k_lang_space has only the two entries.
void lang_space_members(SVGElement& self, std::size_t index, member_call& c)
{
    if (index == 0) xml_attribute_member(self, u"lang", u"xml:lang", c);
    else xml_attribute_member(self, u"space", u"xml:space", c);
}

// className and style return objects cached on the element, so repeated gets give the same object
// until forget_binding clears the slot.
void stylable_members(SVGElement& self, std::size_t index, member_call& c)
{
    switch (index) {
    case 0: // className: the "class" attribute, as browsers give it
        if (c.is_get()) c.result.set_object(self.class_name());
        break;
    case 1:
        if (c.is_get()) c.result.set_object(self.style());
        break;
    case 2: // getPresentationAttribute
        // getPresentationAttribute answers null whatever argument it gets.
        if (c.is_call()) c.result.set_null();
        break;
    }
}

void locatable_members(SVGElement& self, std::size_t index, member_call& c)
{
    switch (index) {
    case 0:
    // nearestViewportElement (0) and farthestViewportElement (1) share one lookup; index == 1
    // selects the farthest.
    case 1:
        if (c.is_get()) c.result.set_object(self.nearest_viewport_element(index == 1).get());
        break;
    case 2:
        if (c.is_call()) c.result.set_object(self.get_bbox());
        break;
    case 3:
        if (c.is_call()) c.result.set_object(self.get_ctm());
        break;
    case 4:
        if (c.is_call()) c.result.set_object(self.get_screen_ctm());
        break;
    case 5:
        // get_transform_to_element checks the argument itself; an argument that is not an SVG
        // element gives an identity matrix, not an error.
        if (c.is_call()) c.result.set_object(self.get_transform_to_element(c.arg(0)));
        break;
    }
}

// The element's cached SVGAnimatedTransformList; it is read-only, so a put does nothing.
void transformable_members(SVGElement& self, std::size_t, member_call& c)
{
    if (c.is_get()) c.result.set_object(self.transform());
}

// The AbstractView member document, on svg elements: the owner document's wrapper.
void abstract_view_members(SVGElement& self, std::size_t, member_call& c)
{
    if (c.is_get()) c.result.set_object(self.owner_document().get());
}

void svg_svg_members(SVGElement& self, std::size_t index, member_call& c)
{
    // Objects created below are bound to this dom.
    dom_implementation* dom = self.dom();
    // Adding the interface's first DISPID back to index lets each case be written as the DISPID
    // itself; for example index 10, currentTranslate, becomes 2711. dispatch_interface sends only
    // custom entries here, so the length and unsupported positions never arrive.
    switch (index + 2701) {
    case 2711:
        if (c.is_get()) c.result.set_object(self.current_translate());
        break;
    case 2713: plain_attribute_member(self, u"contentScriptType", c); break;
    case 2714: plain_attribute_member(self, u"contentStyleType", c); break;
    case 2716:
        // Only the argument's number field is read. set_current_scale ignores zero and non-finite
        // values.
        if (c.is_put()) self.set_current_scale(c.arg(0).number);
        else if (c.is_get()) c.result.set_double(self.current_scale());
        break;
    case 2717:
        // Takes the id that suspendRedraw returned and releases that lock.
        if (c.is_call()) self.unsuspend_redraw(c.arg(0).unsigned_value);
        break;
    case 2719:
        if (c.is_call()) self.unsuspend_redraw_all();
        break;
    case 2720:
        if (c.is_call()) self.force_redraw();
        break;
    case 2726:
        // Each create call returns a new object with zero values; nothing is cached, so two calls
        // give two distinct objects.
        if (c.is_call()) c.result.set_object(new SVGNumber(dom, 0));
        break;
    case 2727:
        if (c.is_call()) c.result.set_object(new SVGLengthUnbound(dom, 0, SVG_LENGTHTYPE_UNKNOWN, false));
        break;
    case 2729:
        if (c.is_call()) c.result.set_object(new SVGPointUnbound(dom, 0, 0, false));
        break;
    case 2730:
        // createSVGMatrix starts from the identity rather than zeros.
        if (c.is_call()) c.result.set_object(new SVGMatrix(dom, affine_matrix::identity()));
        break;
    case 2731:
        if (c.is_call()) c.result.set_object(new SVGRect(dom, 0, 0, 0, 0, false));
        break;
    case 2733:
        if (c.is_call()) c.result.set_unsigned(self.suspend_redraw(c.arg(0).unsigned_value));
        break;
    case 2732: // an identity of type matrix
        // A default transform_value, which the case label's comment calls an identity of type
        // matrix.
        if (c.is_call()) c.result.set_object(new SVGTransform(dom, transform_value()));
        break;
    case 2738:
        // With no arguments the call returns nothing. When matrix_argument finds no SVGMatrix in
        // the first argument, it throws SVG_WRONG_TYPE_ERR.
        if (c.is_call() && c.count > 0) {
            const SVGMatrix* m = matrix_argument(c.arg(0));
            if (!m) throw SVGException(SVG_WRONG_TYPE_ERR);
            // The new transform is built from the matrix's current value; later changes to the
            // SVGMatrix don't reach it.
            c.result.set_object(new SVGTransform(dom, transform_value::from_matrix(m->matrix())));
        }
        break;
    case 2734: // getIntersectionList
    case 2735: // getEnclosureList
    case 2736: // checkIntersection
    case 2737: // checkEnclosure
        // Declared for scripts that probe them: without arguments they
        // answer nothing, with arguments they are not supported.
        if (c.is_call() && c.count > 0) fail(NOT_SUPPORTED_ERR);
        break;
    case 2739:
        if (c.is_call()) {
            // The lookup goes through the owner document. If that node is not a Document, or no
            // element has the id, the result is null.
            const node_ptr document = self.owner_document();
            auto* d = dynamic_cast<Document*>(document.get());
            c.result.set_object(d ? d->get_element_by_id(c.arg(0).text).get() : nullptr);
        }
        break;
    }
}

void style_element_members(SVGElement& self, std::size_t index, member_call& c)
{
    // The attributes a style element carries have no namespace, as written
    // in documents; asking the SVG namespace would never find them.
    static constexpr const char16_t* k_names[] = {nullptr, u"type", u"media", u"title"};
    // Index 0 is xml:space. k_names[0] is null and never read, because index 0 takes the first
    // branch; indices 1 to 3 map to type, media and title.
    if (index == 0) xml_attribute_member(self, u"space", u"xml:space", c);
    else plain_attribute_member(self, k_names[index], c);
}

void script_element_members(SVGElement& self, std::size_t, member_call& c)
{
    // type is read-only here: a put does nothing and the attribute stays as written.
    if (c.is_get()) c.result.set_string(self.get_attribute(u"type"));
}

void text_content_members(SVGElement& self, std::size_t index, member_call& c)
{
    // Only index 3, getComputedTextLength, is a custom entry of k_text_content. The others are
    // lengths or unsupported entries that dispatch_interface answers before any handler.
    if (index == 3 && c.is_call()) c.result.set_double(self.computed_text_length());
}

// ---- The interfaces ----

constexpr member_spec k_svg_element[] = {custom("id"), custom("xmlBase"), custom("ownerSVGElement"),
                                         custom("viewportElement")};
// Members get DISPIDs 1201 to 1204, in the order of k_svg_element.
constexpr interface_spec i_svg_element = make_interface(1201, k_svg_element, svg_element_members);

constexpr member_spec k_tests[] = {property9("requiredFeatures"), property9("requiredExtensions"),
                                   property9("systemLanguage"), method9("hasExtension")};
// An interface with only unsupported entries needs no handler.
constexpr interface_spec i_tests = make_interface(1901, k_tests);

constexpr member_spec k_lang_space[] = {custom("xmllang"), custom("xmlspace")};
constexpr interface_spec i_lang_space = make_interface(2001, k_lang_space, lang_space_members);

constexpr member_spec k_external[] = {property9("externalResourcesRequired")};
constexpr interface_spec i_external = make_interface(2101, k_external);

constexpr member_spec k_stylable[] = {custom("className"), custom("style"), custom("getPresentationAttribute")};
constexpr interface_spec i_stylable = make_interface(1601, k_stylable, stylable_members);

constexpr member_spec k_locatable[] = {custom("nearestViewportElement"), custom("farthestViewportElement"),
                                       custom("getBBox"),   custom("getCTM"),
                                       custom("getScreenCTM"), custom("getTransformToElement")};
constexpr interface_spec i_locatable = make_interface(1701, k_locatable, locatable_members);

constexpr member_spec k_transformable[] = {custom("transform")};
constexpr interface_spec i_transformable = make_interface(1801, k_transformable, transformable_members);

constexpr member_spec k_fit[] = {property9("viewBox"), property9("preserveAspectRatio")};
constexpr interface_spec i_fit = make_interface(2201, k_fit);

constexpr member_spec k_zoom_and_pan[] = {property9("zoomAndPan")};
constexpr interface_spec i_zoom_and_pan = make_interface(2301, k_zoom_and_pan);

constexpr member_spec k_uri[] = {property9("href")};
constexpr interface_spec i_uri = make_interface(2501, k_uri);

constexpr member_spec k_path_data[] = {property9("pathSegList"), property9("normalizedPathSegList"),
                                       property9("animatedPathSegList"), property9("animatedNormalizedPathSegList")};
constexpr interface_spec i_path_data = make_interface(4001, k_path_data);

constexpr member_spec k_points[] = {property9("points"), property9("animatedPoints")};
constexpr interface_spec i_points = make_interface(4601, k_points);

constexpr member_spec k_time_control[] = {method9("beginElement"), method9("endElement"), method9("beginElementAt"),
                                          method9("endElementAt")};
// The animation timing calls all answer NOT_SUPPORTED_ERR.
constexpr interface_spec i_time_control = make_interface(801, k_time_control);

constexpr member_spec k_abstract_view[] = {custom("document")};
constexpr interface_spec i_abstract_view = make_interface(101, k_abstract_view, abstract_view_members);
constexpr member_spec k_document_style[] = {property9("styleSheets")};
// These single-member interfaces each take one DISPID, the first value given.
constexpr interface_spec i_document_style = make_interface(832, k_document_style);
constexpr member_spec k_view_css[] = {method9("getComputedStyle")};
constexpr interface_spec i_view_css = make_interface(968, k_view_css);
constexpr member_spec k_document_css[] = {method9("getOverrideStyle")};
constexpr interface_spec i_document_css = make_interface(969, k_document_css);

// Own members of the element classes.

constexpr member_spec k_svg[] = {
    length("x", attr::x, H), length("y", attr::y, V), length("width", attr::width, H),
    length("height", attr::height, V), property9("viewport"), property9("pixelUnitToMillimeterX"),
    property9("pixelUnitToMillimeterY"), property9("screenPixelToMillimeterX"), property9("screenPixelToMillimeterY"),
    property9("currentView"), custom("currentTranslate"),
    {nullptr, member_kind::unsupported_property, 0, 0}, // a second pixelUnitToMillimeterX
    custom("contentScriptType"), custom("contentStyleType"), property9("useCurrentView"), custom("currentScale"),
    custom("unsuspendRedraw"), method9("setCurrentTime"), custom("unsuspendRedrawAll"), custom("forceRedraw"),
    method9("pauseAnimations"), method9("unpauseAnimations"), method9("deselectAll"), method9("animationsPaused"),
    method9("getCurrentTime"), custom("createSVGNumber"), custom("createSVGLength"), method9("createSVGAngle"),
    custom("createSVGPoint"), custom("createSVGMatrix"), custom("createSVGRect"), custom("createSVGTransform"),
    custom("suspendRedraw"), custom("getIntersectionList"), custom("getEnclosureList"), custom("checkIntersection"),
    custom("checkEnclosure"), custom("createSVGTransformFromMatrix"), custom("getElementById"),
};
// Entries 0 to 38 give DISPIDs 2701 to 2739, the numbers used by the switch in svg_svg_members and
// by SVGElement::Invoke. Inserting or removing an entry shifts every later DISPID and breaks both.
// The null-named entry at 2712 can't be found by name, but a request by that id still throws
// NOT_SUPPORTED_ERR.
constexpr interface_spec i_svg = make_interface(2701, k_svg, svg_svg_members);

constexpr member_spec k_use[] = {length("x", attr::x, H),          length("y", attr::y, V),
                                 length("width", attr::width, H),  length("height", attr::height, V),
                                 property9("instanceRoot"),        property9("animatedInstanceRoot")};
constexpr interface_spec i_use = make_interface(2801, k_use);

constexpr member_spec k_image[] = {length("x", attr::x, H), length("y", attr::y, V), length("width", attr::width, H),
                                   length("height", attr::height, V), property9("preserveAspectRatio")};
constexpr interface_spec i_image = make_interface(3101, k_image);

constexpr member_spec k_style[] = {custom("xmlspace"), custom("type"), custom("media"), custom("title")};
constexpr interface_spec i_style = make_interface(3201, k_style, style_element_members);

constexpr member_spec k_path[] = {
    property9("pathLength"),
    method9("getTotalLength"),
    method9("createSVGPathSegClosePath"),
    method9("getPointAtLength"),
    method9("getPathSegAtLength"),
    method9("createSVGPathSegMovetoAbs"),
    method9("createSVGPathSegMovetoRel"),
    method9("createSVGPathSegLinetoAbs"),
    method9("createSVGPathSegLinetoRel"),
    method9("createSVGPathSegCurvetoCubicAbs"),
    method9("createSVGPathSegCurvetoCubicRel"),
    method9("createSVGPathSegCurvetoQuadraticAbs"),
    method9("createSVGPathSegCurvetoQuadraticRel"),
    method9("createSVGPathSegArcAbs"),
    method9("createSVGPathSegArcRel"),
    method9("createSVGPathSegLinetoHorizontalAbs"),
    method9("createSVGPathSegLinetoHorizontalRel"),
    method9("createSVGPathSegLinetoVerticalAbs"),
    method9("createSVGPathSegLinetoVerticalRel"),
    method9("createSVGPathSegCurvetoCubicSmoothAbs"),
    method9("createSVGPathSegCurvetoCubicSmoothRel"),
    method9("createSVGPathSegCurvetoQuadraticSmoothAbs"),
    method9("createSVGPathSegCurvetoQuadraticSmoothRel"),
};
constexpr interface_spec i_path = make_interface(4101, k_path);

constexpr member_spec k_rect[] = {length("x", attr::x, H),         length("y", attr::y, V),
                                  length("width", attr::width, H), length("height", attr::height, V),
                                  length("rx", attr::rx, H),       length("ry", attr::ry, V)};
// rx follows the horizontal axis and ry the vertical, as x and y do.
constexpr interface_spec i_rect = make_interface(4201, k_rect);

// r takes axis O, neither horizontal nor vertical.
constexpr member_spec k_circle[] = {length("cx", attr::cx, H), length("cy", attr::cy, V), length("r", attr::r, O)};
constexpr interface_spec i_circle = make_interface(4301, k_circle);

constexpr member_spec k_ellipse[] = {length("cx", attr::cx, H), length("cy", attr::cy, V), length("rx", attr::rx, H),
                                     length("ry", attr::ry, V)};
constexpr interface_spec i_ellipse = make_interface(4401, k_ellipse);

constexpr member_spec k_line[] = {length("x1", attr::x1, H), length("y1", attr::y1, V), length("x2", attr::x2, H),
                                  length("y2", attr::y2, V)};
constexpr interface_spec i_line = make_interface(4501, k_line);

constexpr member_spec k_text_content[] = {
    length("textLength", attr::text_length, O), property9("lengthAdjust"), method9("getNumberOfChars"),
    custom("getComputedTextLength"), method9("selectSubString"), method9("getSubStringLength"),
    method9("getStartPositionOfChar"), method9("getEndPositionOfChar"), method9("getExtentOfChar"),
    method9("getRotationOfChar")};
// textLength (4701) is a length entry; getComputedTextLength (4704) goes to text_content_members.
constexpr interface_spec i_text_content = make_interface(4701, k_text_content, text_content_members);

constexpr member_spec k_text_positioning[] = {property9("x"), property9("y"), property9("dx"), property9("dy"),
                                              property9("rotate")};
constexpr interface_spec i_text_positioning = make_interface(4801, k_text_positioning);

constexpr member_spec k_text_path[] = {length("startOffset", attr::start_offset, O), property9("method"),
                                       property9("spacing")};
constexpr interface_spec i_text_path = make_interface(4901, k_text_path);

constexpr member_spec k_alt_glyph[] = {property9("glyphRef"), property9("format")};
constexpr interface_spec i_alt_glyph = make_interface(5001, k_alt_glyph);

constexpr member_spec k_glyph_ref[] = {property9("glyphRef"), property9("format"), property9("x"),
                                       property9("y"),        property9("dx"),     property9("dy")};
constexpr interface_spec i_glyph_ref = make_interface(5101, k_glyph_ref);

constexpr member_spec k_marker[] = {length("refX", attr::ref_x, H),
                                    length("refY", attr::ref_y, V),
                                    property9("markerUnits"),
                                    length("markerWidth", attr::marker_width, H),
                                    length("markerHeight", attr::marker_height, V),
                                    property9("orientType"),
                                    property9("orientAngle"),
                                    method9("setOrientAuto"),
                                    method9("setOrientToAngle")};
constexpr interface_spec i_marker = make_interface(5301, k_marker);

constexpr member_spec k_color_profile[] = {property9("local"), property9("name"), property9("renderingIntent")};
constexpr interface_spec i_color_profile = make_interface(5401, k_color_profile);

constexpr member_spec k_gradient[] = {property9("gradientUnits"), property9("gradientTransform"),
                                      property9("spreadMethod")};
constexpr interface_spec i_gradient = make_interface(5601, k_gradient);

constexpr member_spec k_linear_gradient[] = {length("x1", attr::x1, H), length("y1", attr::y1, V),
                                             length("x2", attr::x2, H), length("y2", attr::y2, V)};
constexpr interface_spec i_linear_gradient = make_interface(5701, k_linear_gradient);

constexpr member_spec k_radial_gradient[] = {length("cx", attr::cx, H), length("cy", attr::cy, V),
                                             length("r", attr::r, O),   length("fx", attr::fx, H),
                                             length("fy", attr::fy, V)};
constexpr interface_spec i_radial_gradient = make_interface(5801, k_radial_gradient);

constexpr member_spec k_stop[] = {property9("offset")};
constexpr interface_spec i_stop = make_interface(5901, k_stop);

constexpr member_spec k_pattern[] = {property9("patternUnits"), property9("patternContentUnits"),
                                     length("x", attr::x, H),        length("y", attr::y, V),
                                     length("width", attr::width, H), length("height", attr::height, V)};
constexpr interface_spec i_pattern = make_interface(6001, k_pattern);

constexpr member_spec k_clip_path[] = {property9("clipPathUnits")};
constexpr interface_spec i_clip_path = make_interface(6101, k_clip_path);

constexpr member_spec k_mask[] = {property9("maskUnits"),       property9("maskContentUnits"),
                                  length("x", attr::x, H),        length("y", attr::y, V),
                                  length("width", attr::width, H), length("height", attr::height, V)};
constexpr interface_spec i_mask = make_interface(6201, k_mask);

constexpr member_spec k_cursor[] = {length("x", attr::x, H), length("y", attr::y, V)};
constexpr interface_spec i_cursor = make_interface(6301, k_cursor);

constexpr member_spec k_a[] = {property9("target")};
constexpr interface_spec i_a = make_interface(6401, k_a);

constexpr member_spec k_view[] = {property9("viewTarget")};
constexpr interface_spec i_view = make_interface(6501, k_view);

constexpr member_spec k_script[] = {custom("type")};
constexpr interface_spec i_script = make_interface(6601, k_script, script_element_members);

constexpr member_spec k_animation[] = {property9("targetElement"), method9("getStartTime"), method9("getCurrentTime"),
                                       method9("getSimpleDuration")};
constexpr interface_spec i_animation = make_interface(6801, k_animation);

constexpr member_spec k_foreign_object[] = {length("x", attr::x, H), length("y", attr::y, V),
                                            length("width", attr::width, H), length("height", attr::height, V)};
constexpr interface_spec i_foreign_object = make_interface(6901, k_foreign_object);

// ---- Interface lists of the classes (mixins in dispatch order, then own members) ----

#define INTERFACES(name, ...) constexpr const interface_spec* name[] = {&i_svg_element, __VA_ARGS__}

// Shapes and containers: tests, xml:lang/space, externalResourcesRequired,
// style, transform with the locatable members.
INTERFACES(c_g, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable);
// The macro puts i_svg_element first in every list. A name lookup stops at the first interface
// with a matching name, so for a duplicate name the earlier interface in the list wins.
INTERFACES(c_rect, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable, &i_rect);
INTERFACES(c_circle, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable, &i_circle);
INTERFACES(c_ellipse, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable,
           &i_ellipse);
INTERFACES(c_line, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable, &i_line);
INTERFACES(c_foreign_object, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable,
           &i_foreign_object);
// use, image, a and some others put the href interface before the tests interface; the order
// decides which DISPID a duplicated name resolves to.
INTERFACES(c_use, &i_uri, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable, &i_use);
INTERFACES(c_image, &i_uri, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable,
           &i_image);
INTERFACES(c_a, &i_uri, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable, &i_a);
INTERFACES(c_path, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable, &i_path_data,
           &i_path);
INTERFACES(c_poly, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable, &i_points);
INTERFACES(c_clip_path, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable,
           &i_clip_path);
// Text.
INTERFACES(c_text_content, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_text_content);
INTERFACES(c_tspan, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_text_content, &i_text_positioning);
// Unlike tspan, text also has the locatable and transformable members.
INTERFACES(c_text, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_transformable,
           &i_text_content, &i_text_positioning);
INTERFACES(c_tref, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_uri, &i_text_content, &i_text_positioning);
INTERFACES(c_alt_glyph, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_uri, &i_text_content,
           &i_text_positioning, &i_alt_glyph);
INTERFACES(c_text_path, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_uri, &i_text_content, &i_text_path);
// Viewports, resources and the rest.
INTERFACES(c_symbol, &i_lang_space, &i_external, &i_stylable, &i_fit);
INTERFACES(c_marker, &i_lang_space, &i_external, &i_stylable, &i_fit, &i_marker);
INTERFACES(c_desc, &i_lang_space, &i_stylable);
INTERFACES(c_linear_gradient, &i_uri, &i_external, &i_stylable, &i_gradient, &i_linear_gradient);
INTERFACES(c_radial_gradient, &i_uri, &i_external, &i_stylable, &i_gradient, &i_radial_gradient);
INTERFACES(c_pattern, &i_uri, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_fit, &i_pattern);
INTERFACES(c_mask, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_mask);
INTERFACES(c_cursor, &i_uri, &i_tests, &i_external, &i_cursor);
INTERFACES(c_view, &i_external, &i_fit, &i_zoom_and_pan, &i_view);
INTERFACES(c_script, &i_uri, &i_external, &i_script);
INTERFACES(c_mpath, &i_uri, &i_external);
INTERFACES(c_color_profile, &i_uri, &i_color_profile);
INTERFACES(c_glyph_ref, &i_uri, &i_stylable, &i_glyph_ref);
INTERFACES(c_font, &i_external, &i_stylable);
INTERFACES(c_stylable, &i_stylable);
INTERFACES(c_stop, &i_stylable, &i_stop);
INTERFACES(c_animation, &i_tests, &i_external, &i_time_control, &i_animation);
// The svg class is the only one with the AbstractView, CSS view and document style interfaces, and
// its own members come last.
INTERFACES(c_svg, &i_tests, &i_lang_space, &i_external, &i_stylable, &i_locatable, &i_fit, &i_zoom_and_pan,
           &i_abstract_view, &i_view_css, &i_document_style, &i_document_css, &i_svg);
// The macro already puts i_svg_element first, so this list holds it twice. A search stops at the
// first copy, so the second one is never matched.
INTERFACES(c_plain, &i_svg_element);
// The style element exposes SVGElement's members and its own, without the stylable interface.
INTERFACES(c_style, &i_style);

#undef INTERFACES

// Takes the interface count from the array. document_event defaults to false and is set only for
// svg in k_classes.
template <std::size_t N>
constexpr element_class make_class(const char16_t* name, const interface_spec* const (&interfaces)[N], bool events,
                                   bool document_event = false)
{
    return {name, interfaces, N, events, document_event};
}

// The plain class lists SVGElement's own interface once only.
constexpr element_class k_plain_class{u"SVGElement", c_plain, 1, false, false};

// Pairs an element id with its class; class_of searches these pairs.
struct class_entry {
    svg_element_id id;
    element_class kind;
};

// Searched in order by class_of; an id with no entry gets k_plain_class. Only svg sets
// document_event, so only svg wrappers answer DocumentEvent members.
constexpr class_entry k_classes[] = {
    {elem::a, make_class(u"SVGAElement", c_a, true)},
    {elem::alt_glyph, make_class(u"SVGAltGlyphElement", c_alt_glyph, true)},
    {elem::alt_glyph_def, make_class(u"SVGAltGlyphDefElement", c_plain, false)},
    {elem::alt_glyph_item, make_class(u"SVGAltGlyphItemElement", c_plain, false)},
    {elem::animate, make_class(u"SVGAnimateElement", c_animation, true)},
    {elem::animate_color, make_class(u"SVGAnimateColorElement", c_animation, true)},
    {elem::animate_transform, make_class(u"SVGAnimateTransformElement", c_animation, true)},
    {elem::circle, make_class(u"SVGCircleElement", c_circle, true)},
    {elem::clip_path, make_class(u"SVGClipPathElement", c_clip_path, false)},
    {elem::color_profile, make_class(u"SVGColorProfileElement", c_color_profile, false)},
    {elem::cursor, make_class(u"SVGCursorElement", c_cursor, false)},
    {elem::definition_src, make_class(u"SVGDefinitionSrcElement", c_plain, false)},
    {elem::defs, make_class(u"SVGDefsElement", c_g, true)},
    {elem::desc, make_class(u"SVGDescElement", c_desc, false)},
    {elem::ellipse, make_class(u"SVGEllipseElement", c_ellipse, true)},
    {elem::font, make_class(u"SVGFontElement", c_font, false)},
    {elem::font_face, make_class(u"SVGFontFaceElement", c_plain, false)},
    {elem::font_face_format, make_class(u"SVGFontFaceFormatElement", c_plain, false)},
    {elem::font_face_name, make_class(u"SVGFontFaceNameElement", c_plain, false)},
    {elem::font_face_src, make_class(u"SVGFontFaceSrcElement", c_plain, false)},
    {elem::font_face_uri, make_class(u"SVGFontFaceUriElement", c_plain, false)},
    {elem::foreign_object, make_class(u"SVGForeignObjectElement", c_foreign_object, true)},
    {elem::g, make_class(u"SVGGElement", c_g, true)},
    {elem::glyph, make_class(u"SVGGlyphElement", c_stylable, false)},
    {elem::glyph_ref, make_class(u"SVGGlyphRefElement", c_glyph_ref, false)},
    {elem::hkern, make_class(u"SVGHKernElement", c_plain, false)},
    {elem::image, make_class(u"SVGImageElement", c_image, true)},
    {elem::line, make_class(u"SVGLineElement", c_line, true)},
    {elem::linear_gradient, make_class(u"SVGLinearGradientElement", c_linear_gradient, false)},
    {elem::marker, make_class(u"SVGMarkerElement", c_marker, false)},
    {elem::mask, make_class(u"SVGMaskElement", c_mask, false)},
    {elem::metadata, make_class(u"SVGMetadataElement", c_plain, false)},
    {elem::missing_glyph, make_class(u"SVGMissingGlyphElement", c_stylable, false)},
    {elem::mpath, make_class(u"SVGMPathElement", c_mpath, false)},
    {elem::path, make_class(u"SVGPathElement", c_path, true)},
    {elem::pattern, make_class(u"SVGPatternElement", c_pattern, false)},
    {elem::polygon, make_class(u"SVGPolygonElement", c_poly, true)},
    {elem::polyline, make_class(u"SVGPolylineElement", c_poly, true)},
    {elem::radial_gradient, make_class(u"SVGRadialGradientElement", c_radial_gradient, false)},
    {elem::rect, make_class(u"SVGRectElement", c_rect, true)},
    {elem::script, make_class(u"SVGScriptElement", c_script, false)},
    {elem::set, make_class(u"SVGSetElement", c_animation, true)},
    {elem::stop, make_class(u"SVGStopElement", c_stop, false)},
    {elem::style, make_class(u"SVGStyleElement", c_style, false)},
    {elem::svg, make_class(u"SVGSVGElement", c_svg, true, true)},
    {elem::switch_, make_class(u"SVGSwitchElement", c_g, true)},
    {elem::symbol, make_class(u"SVGSymbolElement", c_symbol, true)},
    {elem::text, make_class(u"SVGTextElement", c_text, true)},
    {elem::text_path, make_class(u"SVGTextPathElement", c_text_path, true)},
    {elem::title, make_class(u"SVGTitleElement", c_desc, false)},
    {elem::tref, make_class(u"SVGTRefElement", c_tref, true)},
    {elem::tspan, make_class(u"SVGTSpanElement", c_tspan, true)},
    {elem::use, make_class(u"SVGUseElement", c_use, true)},
    {elem::view, make_class(u"SVGViewElement", c_view, false)},
    {elem::vkern, make_class(u"SVGVKernElement", c_plain, false)},
};

// A linear search: with a duplicate id the first entry wins, and an id with no entry falls back to
// the plain SVGElement class.
const element_class& class_of(svg_element_id id)
{
    for (const class_entry& e : k_classes)
        if (e.id == id) return e.kind;
    return k_plain_class;
}

// The kinds nearest_viewport_element stops at: svg, symbol, marker, pattern and view.
bool is_viewport_kind(svg_element_id id)
{
    return id == elem::svg || id == elem::symbol || id == elem::marker || id == elem::pattern || id == elem::view;
}

// True only for element nodes in the SVG namespace. A null node gives false, which ends the
// ancestor walks at the top of the tree.
bool is_svg_element(const xml_node* n)
{
    return n && xml_is_element(n->data.kind) && n->data.namespace_index() == ns_svg;
}

// Record 264: user space to device space; the identity when absent.
affine_matrix element_matrix(const storage_xml& storage, xml_node* element)
{
    // Looks up the element's matrix record in the geometry layer. The matrix is read from offset
    // 2, so the record must hold at least 2 + k_matrix_size bytes; shorter or missing records give
    // the identity.
    const node_handle r = storage.find_record(node_handle(element), layer_geometry, geom_matrix);
    if (r.node && r->data.size() >= 2 + k_matrix_size) return get_matrix(r->data.bytes() + 2);
    return affine_matrix::identity();
}

bool invertible(const affine_matrix& m)
{
    // The determinant of the 2x2 linear part. For example, a=2, d=3, b=c=0 gives 6, which is
    // invertible; a zero scale on either axis gives 0, and NaN or an infinity is also refused.
    const double det = m.a * m.d - m.b * m.c;
    return det != 0 && std::isfinite(det);
}

// The members of one interface: a name lookup or a request by DISPID.
bool dispatch_interface(const interface_spec& spec, SVGElement& self, DISPID& id, const char* name,
                        member_call& c)
{
    // With a name, only the id is resolved, with no call. For example, currentScale at position 15
    // of k_svg sets id to 2716.
    if (name) {
        for (std::size_t i = 0; i < spec.count; ++i)
            if (spec.members[i].name && std::strcmp(spec.members[i].name, name) == 0) {
                id = spec.first + static_cast<DISPID>(i);
                return true;
            }
        return false;
    }
    // An id outside this interface's range lets the caller try the next interface. For example, id
    // 1203 with first 1201 and count 4 gives index 2.
    if (id < spec.first || id >= spec.first + static_cast<DISPID>(spec.count)) return false;
    const std::size_t index = static_cast<std::size_t>(id - spec.first);
    const member_spec& m = spec.members[index];
    switch (m.kind) {
    case member_kind::length:
        // Read-only: a put is declined.
        if (c.is_get()) c.result.set_object(self.animated_length(m.attribute, m.axis));
        break;
    case member_kind::unsupported_property:
        // Only get and put are refused; a call on a property entry does nothing but still counts
        // as handled.
        if (c.is_get() || c.is_put()) fail(NOT_SUPPORTED_ERR);
        break;
    case member_kind::unsupported_method:
        if (c.is_call()) fail(NOT_SUPPORTED_ERR);
        break;
    case member_kind::custom:
        if (spec.handler) spec.handler(self, index, c);
        break;
    }
    // Any id inside the range is reported as handled, whatever the call kind, so later interfaces
    // and EventTarget never see it.
    return true;
}

} // namespace

// ---- Factory -------------------------------------------------------------------------------

long svg_dom_factory::wrappers_created() { return g_wrappers.load(); }

Node* svg_dom_factory::create_document(dom_implementation& dom, xml_node* node)
{
    // Counted before construction; unlike create_element, the node is not checked here.
    ++g_wrappers;
    return new SVGDocument(&dom, node);
}

Node* svg_dom_factory::create_element(dom_implementation& dom, xml_node* node)
{
    // Nodes that are not SVG elements, including null, get no wrapper from this factory.
    if (!is_svg_element(node)) return nullptr;
    ++g_wrappers;
    // Only known element kinds carry a name id; the others pass 0 to class_of.
    const svg_element_id id = node->data.kind == xt_element_known ? node->data.name_id() : 0;
    return new SVGElement(&dom, node, &class_of(id), m_services);
}

SVGElement* svg_element_argument(const binding_value& value)
{
    // Accepts only a live SVGElement wrapper that still has both a storage node and a dom;
    // anything else, including a null object, gives null.
    if (value.kind != binding_value::kind_object || !value.object) return nullptr;
    auto* element = dynamic_cast<SVGElement*>(value.object);
    return element && element->storage_node() && element->dom() ? element : nullptr;
}

// ---- SVGElement ------------------------------------------------------------------------------

SVGElement::SVGElement(dom_implementation* dom, xml_node* node, const element_class* kind,
                       const svg_services& services)
    : dom_binding(dom), Element(dom, node), EventTarget(dom), DocumentEvent(dom), m_kind(kind), m_services(services)
{
}

// The name from the element's class entry, such as SVGRectElement for a rect.
std::u16string SVGElement::class_string() const { return object_string(m_kind->name); }

std::uint16_t SVGElement::element_id() const
{
    // 0 when the node is gone or is not a known element kind. Invoke and the document's
    // rootElement compare this value with elem::svg.
    return m_storage_node && m_storage_node->data.kind == xt_element_known ? m_storage_node->data.name_id() : 0;
}

bool SVGElement::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                                 int kind)
{
    // Element's members come first, so a name Element knows hides any interface member of the same
    // name.
    if (Element::dispatch_member(id, name, args, count, result, kind)) return true;
    // Bundles the arguments, result and call kind for dispatch_interface and the handlers.
    member_call c{args, count, result, kind};
    // Interfaces are tried in the class's list order; the first that knows the name or owns the id
    // ends the search.
    for (std::size_t i = 0; i < m_kind->count; ++i)
        if (dispatch_interface(*m_kind->interfaces[i], *this, id, name, c)) return true;
    // The event members are searched only after all interfaces, and only for classes that enable
    // them.
    if (m_kind->event_target && EventTarget::dispatch_member(id, name, args, count, result, kind)) return true;
    if (m_kind->document_event && DocumentEvent::dispatch_member(id, name, args, count, result, kind)) return true;
    return false;
}

HRESULT SVGElement::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* arg_error)
{
    // These ids are unsuspendRedraw, unsuspendRedrawAll, forceRedraw and suspendRedraw in k_svg
    // (2701 plus 16, 18, 19 and 32). On an svg element they go to binding::Invoke; every other
    // request goes to Element::Invoke.
    const bool redraw_member = id == 2717 || id == 2719 || id == 2720 || id == 2733;
    if (redraw_member && element_id() == elem::svg)
        return binding::Invoke(id, iid, lcid, flags, params, result, exception, arg_error);
    return Element::Invoke(id, iid, lcid, flags, params, result, exception, arg_error);
}

template <class T>
T* SVGElement::keep(cached<T>& slot, T* made)
{
    // self keeps the binding base of the new object; forget_binding compares it with the binding
    // that goes away to find the slot.
    slot.object = made;
    slot.self = static_cast<binding*>(made);
    return made;
}

void SVGElement::forget_binding(binding* child)
{
    Element::forget_binding(child);
    // Erases only the first matching length slot. animated_length makes an object only when the
    // slot is empty, so each object is stored once.
    for (auto it = m_lengths.begin(); it != m_lengths.end(); ++it)
        if (it->second.self == child) {
            m_lengths.erase(it);
            break;
        }
    // Clearing a slot makes the next getter create a new object instead of handing back a
    // forgotten one.
    if (m_style.self == child) m_style = {};
    if (m_translate.self == child) m_translate = {};
    if (m_class_name.self == child) m_class_name = {};
    if (m_transform.self == child) m_transform = {};
}

SVGAnimatedLength* SVGElement::animated_length(std::uint16_t attribute, std::uint8_t axis)
{
    // operator[] creates an empty slot on first use. One object is kept per attribute, so the axis
    // of the first request stays with that attribute.
    cached<SVGAnimatedLength>& slot = m_lengths[attribute];
    if (slot.object) return slot.object;
    return keep(slot, new SVGAnimatedLength(m_dom, this, attribute, axis));
}

SVGInlineStyleDeclarationImpl* SVGElement::style()
{
    if (m_style.object) return m_style.object;
    // The style declaration is built with the services' model and cached like the other wrappers.
    return keep(m_style, new SVGInlineStyleDeclarationImpl(m_dom, this, m_services.model));
}

SVGAnimatedString* SVGElement::class_name()
{
    if (m_class_name.object) return m_class_name.object;
    // className reflects the class attribute as an SVGAnimatedString, made once per element.
    return keep(m_class_name, new SVGAnimatedString(m_dom, this, u"class"));
}

SVGAnimatedTransformList* SVGElement::transform()
{
    if (m_transform.object) return m_transform.object;
    return keep(m_transform, new SVGAnimatedTransformList(m_dom, this));
}

node_ptr SVGElement::owner_svg_element() const
{
    // A wrapper with no node or dom has no owner svg.
    if (!m_storage_node || !m_dom) return node_ptr();
    int depth = 0;
    // Starts at the parent, so an svg element never finds itself. The walk stops at the first
    // non-element, such as the document node, or after k_max_nesting_depth + 1 steps.
    for (xml_node* n = m_storage_node->parent; n && xml_is_element(n->data.kind) && depth <= k_max_nesting_depth;
         n = n->parent, ++depth)
        if (svg_element_of(node_handle(n)) == elem::svg) return m_dom->wrapper_of(n);
    return node_ptr();
}

node_ptr SVGElement::nearest_viewport_element(bool farthest) const
{
    if (!m_storage_node || !m_dom) return node_ptr();
    xml_node* found = nullptr;
    int depth = 0;
    // The walk stops at the first non-SVG ancestor, so a viewport outside the SVG subtree is never
    // found. For example, for a path in a g in an svg inside another svg, the nearest is the inner
    // svg and the farthest the outer.
    for (xml_node* n = m_storage_node->parent; is_svg_element(n) && depth <= k_max_nesting_depth;
         n = n->parent, ++depth) {
        if (!is_viewport_kind(svg_element_of(node_handle(n)))) continue;
        found = n;
        // For the nearest, the first viewport ends the walk; for the farthest, found moves up to
        // the last one seen.
        if (!farthest) break;
    }
    return found ? m_dom->wrapper_of(found) : node_ptr();
}

binding* SVGElement::get_bbox()
{
    rect box;
    // get_box gives corners and the rect takes origin and size. For example, corners (10,20) and
    // (50,80) give x 10, y 20, width 40 and height 60.
    if (m_storage_node && m_dom && get_box(m_dom->storage(), node_handle(m_storage_node), false, box))
        return new SVGRect(m_dom, box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1, true);
    // When there is no box, the result is an all-zero rect whose last flag is false, unlike the
    // true in the found case.
    return new SVGRect(m_dom, 0, 0, 0, 0, false);
}

binding* SVGElement::get_ctm()
{
    const node_ptr viewport = nearest_viewport_element(false);
    // Without a viewport ancestor, getCTM answers null rather than a matrix.
    if (!viewport || !viewport->storage_node()) return nullptr;
    const storage_xml& storage = m_dom->storage();
    const affine_matrix v = element_matrix(storage, viewport->storage_node());
    // A singular viewport matrix throws SVG_MATRIX_NOT_INVERTABLE.
    if (!invertible(v)) throw SVGException(SVG_MATRIX_NOT_INVERTABLE);
    // Combines the element's matrix with the inverse of the viewport's. For example, an element at
    // translate(30,0) under a viewport at translate(10,0) gives translate(20,0).
    return new SVGMatrix(m_dom, multiply(element_matrix(storage, m_storage_node), invert(v)));
}

binding* SVGElement::get_screen_ctm()
{
    affine_matrix m;
    // With no node or dom the matrix stays default-constructed; otherwise get_content_matrix
    // supplies it from storage.
    if (m_storage_node && m_dom) m = get_content_matrix(m_dom->storage(), node_handle(m_storage_node));
    return new SVGMatrix(m_dom, m);
}

binding* SVGElement::get_transform_to_element(const binding_value& element)
{
    SVGElement* target = svg_element_argument(element);
    // An unusable argument, a detached element, or a target from another dom gives the identity
    // rather than an error.
    if (!target || !m_storage_node || !m_dom || target->dom() != m_dom)
        return new SVGMatrix(m_dom, affine_matrix::identity());
    const storage_xml& storage = m_dom->storage();
    const affine_matrix t = element_matrix(storage, target->storage_node());
    // Same pattern as get_ctm, with the target's matrix in place of the viewport's; a singular
    // target matrix throws.
    if (!invertible(t)) throw SVGException(SVG_MATRIX_NOT_INVERTABLE);
    return new SVGMatrix(m_dom, multiply(element_matrix(storage, m_storage_node), invert(t)));
}

// ---- The svg element's view ----

namespace {

view_context* view_of(const svg_services& s, dom_implementation* dom)
{
    // Null when there is no dom or no renderer; every view member treats that as having no view.
    return dom && s.renderer ? s.renderer->view() : nullptr;
}

// Null without a dom, so the redraw members then do nothing, and suspend_redraw returns 0.
update_manager* updates_of(const svg_services& s, dom_implementation* dom) { return dom ? s.updates : nullptr; }

// currentTranslate: a point whose coordinates are the view's translation.
class view_translation : public SVGPoint {
public:
    view_translation(dom_implementation* dom, SVGElement* element) : dom_binding(dom), SVGPoint(dom), m_element(element)
    {
        set_owner(element, 0, true);
    }
    // Reads the live view on each call, so the value follows pans made elsewhere; it is 0 without
    // a view.
    double x() override
    {
        view_context* view = view_of(m_element->services(), m_dom);
        return view ? view->m_translate_x : 0;
    }
    double y() override
    {
        view_context* view = view_of(m_element->services(), m_dom);
        return view ? view->m_translate_y : 0;
    }
    // coordinate 0 writes x and any other value writes y, then the view is updated. Without a view
    // the write is dropped.
    void set(int coordinate, double v) override
    {
        view_context* view = view_of(m_element->services(), m_dom);
        if (!view) return;
        (coordinate == 0 ? view->m_translate_x : view->m_translate_y) = v;
        view->update_view(2);
    }
    // Returns a new point at the current translation, mapped through m, or unmapped when m is
    // null. Nothing is written back to the view.
    binding* matrix_transform(SVGMatrix* m) override
    {
        view_context* view = view_of(m_element->services(), m_dom);
        if (!view) return new SVGPointUnbound(m_dom, 0, 0, false);
        double px = view->m_translate_x, py = view->m_translate_y;
        if (m) map_point(m->matrix(), px, py);
        return new SVGPointUnbound(m_dom, px, py, false);
    }

private:
    SVGElement* m_element; // held through the owner reference
};

} // namespace

double SVGElement::current_scale() const
{
    view_context* view = view_of(m_services, m_dom);
    if (!view) return 1;
    // Equal scales are returned as they are; unequal ones are averaged, so 2 and 3 give 2.5.
    // Without a view the result is 1.
    return view->m_scale_x == view->m_scale_y ? view->m_scale_x : (view->m_scale_x + view->m_scale_y) / 2;
}

void SVGElement::set_current_scale(double scale)
{
    view_context* view = view_of(m_services, m_dom);
    // Zero, NaN and infinite scales are ignored without an error; a negative scale is accepted.
    if (!view || scale == 0 || !std::isfinite(scale)) return;
    // Both axes get the same value, so current_scale then returns it exactly.
    view->m_scale_x = view->m_scale_y = scale;
    view->update_view(1);
}

SVGPoint* SVGElement::current_translate()
{
    if (m_translate.object) return m_translate.object;
    // keep<SVGPoint> stores the derived view_translation in the SVGPoint-typed slot.
    return keep<SVGPoint>(m_translate, new view_translation(m_dom, this));
}

std::uint32_t SVGElement::suspend_redraw(std::uint32_t max_wait)
{
    update_manager* updates = updates_of(m_services, m_dom);
    if (!updates) return 0;
    // The wait is clamped before the cast to int32, so a large unsigned value can't turn negative.
    // For example, 4000000000 becomes 60000.
    constexpr std::uint32_t k_max_wait = 60000;
    return updates->acquire_lock(static_cast<std::int32_t>(std::min(max_wait, k_max_wait)));
}

void SVGElement::unsuspend_redraw(std::uint32_t id)
{
    // Releases the lock with that id; without an update manager nothing happens.
    if (update_manager* updates = updates_of(m_services, m_dom)) updates->release_lock(id);
}

void SVGElement::unsuspend_redraw_all()
{
    if (update_manager* updates = updates_of(m_services, m_dom)) updates->release_all_locks();
}

void SVGElement::force_redraw()
{
    // Flushes pending updates at once; without an update manager nothing happens.
    if (update_manager* updates = updates_of(m_services, m_dom)) updates->flush(true);
}

double SVGElement::computed_text_length()
{
    svg_layouter* layouter = m_dom ? m_services.layouter : nullptr;
    // Without a layouter, dom or node the length is 0.
    if (!layouter || !m_storage_node) return 0;
    const node_handle element(m_storage_node);
    // The layouter's length context is set from this element before its layout is fetched.
    layouter->m_lengths = element_length_context(m_dom->storage(), element);
    svg_text_layout* layout = layouter->get_layout(element, element_id());
    // The span that belongs to this element within the layout; if there is none, the length is 0.
    const text_span* span = layout ? layout->get_part(m_storage_node) : nullptr;
    if (!span) return 0;
    // A nonnegative textLength with an adjustment in force is returned as is, without summing the
    // advances.
    if (span->text_length >= 0 && span->length_adjust != adjust_none) return span->text_length;
    // The advances of the element's characters, spacing included: where
    // they stand (x, dx, a path) does not change the length.
    const std::vector<text_char>& chars = layout->characters();
    double total = 0;
    // Sums the absolute distance from pen to end for each character in [first, end), also bounded
    // by the character count. For example, advances of 5, 6 and -4 give 15.
    for (std::size_t i = span->first; i < span->end && i < chars.size(); ++i) total += std::fabs(chars[i].end - chars[i].pen);
    return total;
}

// ---- SVGDocument -------------------------------------------------------------------------------

namespace {

// The switch in SVGDocument::dispatch_member uses positions in this array, from 0 for title to 4
// for rootElement.
constexpr const char* k_document_names[] = {"title", "referrer", "domain", "URL", "rootElement"};
constexpr member_table k_document_members = make_member_table(2601, k_document_names);

} // namespace

SVGDocument::SVGDocument(dom_implementation* dom, xml_node* node)
    : dom_binding(dom), Document(dom, node), DocumentEvent(dom), EventTarget(dom)
{
}

std::u16string SVGDocument::title() const
{
    // Checks only direct children of the document element. No root or no title element gives an
    // empty string.
    if (!m_storage_node || !m_dom) return u"";
    const storage_xml& storage = m_dom->storage();
    const node_handle root = storage.document_element(node_handle(m_storage_node));
    if (!root.is_valid()) return u"";
    for (xml_node* n = root.node->first_child; n; n = n->next_sibling)
        if (svg_element_of(node_handle(n)) == elem::title) return storage.get_text(node_handle(n));
    return u"";
}

bool SVGDocument::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                                  int kind)
{
    // Document, DocumentEvent and EventTarget members come first; the table below is reached only
    // for names and ids they don't know.
    if (Document::dispatch_member(id, name, args, count, result, kind) ||
        DocumentEvent::dispatch_member(id, name, args, count, result, kind) ||
        EventTarget::dispatch_member(id, name, args, count, result, kind))
        return true;
    // A name lookup only resolves the id, with no call.
    if (name) return k_document_members.find(name, id);
    if (!k_document_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    // Puts and calls on these ids are absorbed as handled without doing anything.
    if (!c.is_get()) return true; // read-only
    switch (k_document_members.index(id)) {
    case 0: result.set_string(title()); break;
    case 1:
    // referrer and domain always answer an empty string.
    case 2: result.set_string(u""); break;
    case 3: { // the document's documentURI
        DISPID uri = 142;
        // URL reuses result: whatever Document answers for DISPID 142 as a get is returned
        // unchanged.
        Document::dispatch_member(uri, nullptr, nullptr, 0, result, call_get);
        break;
    }
    case 4: {
        const node_ptr root = document_element();
        auto* svg = dynamic_cast<SVGElement*>(root.get());
        // rootElement is null unless the document element is an SVGElement wrapper of an svg
        // element.
        result.set_object(svg && svg->element_id() == elem::svg ? svg : nullptr);
        break;
    }
    }
    return true;
}

} // namespace morvane::dom::svg
