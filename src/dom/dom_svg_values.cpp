/*
 * DOM bindings for SVG values: lengths (free ones and ones bound to an element attribute),
 * animated lengths, numbers, rects, points, matrices and an element's inline style. Each
 * dispatch_member runs in two phases: called with a name, it only looks the name up and hands back
 * a DISPID; called later with that DISPID and a null name, it does the get, put or call. Bound
 * lengths read the element's stored attribute or animated layer and write back through
 * set_attribute. They convert units through a length context taken from the nearest viewport
 * ancestor and the font sizes above the element. Inline style reads the element's inline records
 * and rebuilds the "style" attribute text after each change.
 */
#include "dom/dom_svg_values.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "dom/dom_svg.h"
#include "layout/svg_utils.h"
#include "svg/svg_properties.h"
#include "svg/svg_storage.h"
#include "svg/svg_values.h"

namespace morvane::dom::svg {

using namespace morvane::svg;
namespace attr = morvane::svg::attr;
namespace elem = morvane::svg::elem;

namespace {

// Raises a DOMException with the given code; the setters below use it for writes to read-only
// values.
[[noreturn]] void fail(std::uint16_t code) { throw DOMException(code); }

constexpr const char* k_animated_length_names[] = {"baseVal", "animVal"};
// The position of each name in its array is its member index, and the switch cases below use those
// indices. Reordering a name list changes which case a member reaches.
constexpr member_table k_animated_length_members = make_member_table(1010, k_animated_length_names);

constexpr const char* k_length_names[] = {"unitType",       "value",
                                          "valueInSpecifiedUnits", "valueAsString",
                                          "newValueSpecifiedUnits", "convertToSpecifiedUnits"};
// Indices 0..5 are unitType through convertToSpecifiedUnits, in the order of the cases in
// SVGLength::dispatch_member.
constexpr member_table k_length_members = make_member_table(1031, k_length_names);

constexpr const char* k_number_names[] = {"value"};
constexpr member_table k_number_members = make_member_table(1301, k_number_names);

constexpr const char* k_rect_names[] = {"x", "y", "width", "height"};
constexpr member_table k_rect_members = make_member_table(1501, k_rect_names);

constexpr const char* k_matrix_names[] = {"a",        "b",         "c",     "d",     "e",
                                          "f",        "inverse",   "flipX", "flipY", "multiply",
                                          "translate", "scale",    "scaleNonUniform", "rotate",
                                          "rotateFromVector", "skewX", "skewY"};
// Names at indices 0..5 (a..f) are matrix fields; indices 6..16 are operations that return a new
// matrix.
constexpr member_table k_matrix_members = make_member_table(1551, k_matrix_names);

constexpr const char* k_point_names[] = {"x", "y", "matrixTransform"};
constexpr member_table k_point_members = make_member_table(3301, k_point_names);

constexpr const char* k_style_names[] = {"cssText",          "length",          "parentRule",
                                         "setProperty",      "getPropertyValue", "getPropertyCSSValue",
                                         "removeProperty",   "getPropertyPriority", "item"};
constexpr member_table k_style_members = make_member_table(931, k_style_names);

// Storage unit by DOM code 0..10.
constexpr std::uint8_t k_storage_units[] = {unit_none, unit_none, unit_percent, unit_em, unit_ex, unit_px,
                                            unit_cm,   unit_mm,   unit_in,      unit_pt, unit_pc};
// Text suffix by DOM code 0..10.
constexpr const char16_t* k_unit_suffixes[] = {u"", u"", u"%", u"em", u"ex", u"px", u"cm", u"mm", u"in", u"pt", u"pc"};

// A unit code from a script: anything outside a byte is unknown.
std::uint8_t unit_argument(const binding_value& v)
{
    // Codes 11..255 pass through unchanged: storage_unit maps them to unit_none and length_text
    // gives them no suffix.
    return v.integer >= 0 && v.integer <= 255 ? static_cast<std::uint8_t>(v.integer) : SVG_LENGTHTYPE_UNKNOWN;
}

bool is_viewport_kind(svg_element_id id)
{
    // These element kinds establish the percentage bases for lengths inside them.
    return id == elem::svg || id == elem::symbol || id == elem::marker || id == elem::pattern || id == elem::view;
}

std::u16string ascii(const char* text)
{
    // Widens byte by byte, which holds only for ASCII text such as snprintf's number output.
    std::u16string out;
    while (*text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text++)));
    return out;
}

} // namespace

// ---- Units and text ----------------------------------------------------------------

std::uint8_t storage_unit(std::uint8_t dom)
{
    // Codes past the table (unknown codes from scripts) store as plain numbers.
    if (dom >= std::size(k_storage_units)) return unit_none;
    return k_storage_units[dom];
}

std::uint8_t dom_unit(std::uint8_t storage)
{
    // Starts at 2 because codes 0 and 1 both map to unit_none, so a unitless stored value reads
    // back as SVG_LENGTHTYPE_NUMBER, never as unknown. A storage unit missing from the table also
    // reads back as a number.
    for (std::uint8_t code = 2; code < std::size(k_storage_units); ++code)
        if (k_storage_units[code] == storage) return code;
    return SVG_LENGTHTYPE_NUMBER;
}

length_axis layout_axis(std::uint8_t dom_axis)
{
    // Any axis code other than the two named ones is treated as diagonal.
    if (dom_axis == axis_horizontal) return morvane::svg::axis_horizontal;
    if (dom_axis == axis_vertical) return morvane::svg::axis_vertical;
    return axis_diagonal;
}

std::u16string length_text(double value, std::uint8_t unit)
{
    char buffer[400];
    // "%f" always prints six decimals, so 12.5 with code 5 gives "12.500000px". 400 bytes is room
    // for the widest finite double in this format, which has about 317 characters.
    std::snprintf(buffer, sizeof buffer, "%f", value);
    std::u16string out = ascii(buffer);
    if (unit < std::size(k_unit_suffixes)) out += k_unit_suffixes[unit];
    return out;
}

bool parse_length_text(std::u16string_view text, double& value, std::uint8_t& unit)
{
    const char16_t* p = text.data();
    const char16_t* end = p + text.size();
    try {
        // The end check below relies on p being left just past the parsed number and unit.
        const length_value v = parse_length(p, end);
        // Trailing text other than white space makes the whole text invalid.
        while (p < end && (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\f')) ++p;
        if (p != end) return false;
        value = v.value;
        unit = dom_unit(v.unit);
        return true;
    } catch (const type_exception&) {
        return false;
    }
}

double convert_dom_length(double value, std::uint8_t unit, std::uint8_t axis, const length_context& context,
                          bool to_user)
{
    const std::uint8_t stored = storage_unit(unit);
    // To user units this is one conversion. The other direction divides by the user size of one
    // target unit: if 1 cm is 37.8 user units, 75.6 becomes 2.
    if (to_user) return convert_length(value, stored, layout_axis(axis), context, 0, 0);
    // A percentage without a base (free lengths, lengths outside any
    // viewport) has no size in user units: it reads as 0 rather than infinity.
    const double factor = convert_length(1, stored, layout_axis(axis), context, 0, 0);
    return factor == 0 ? 0 : value / factor;
}

length_context element_length_context(const storage_xml& storage, node_handle element)
{
    // Finds the nearest viewport-kind ancestor, starting from the parent, and copies its
    // percentage bases. The search stops at that first ancestor even when it has no viewport
    // record, leaving the default bases.
    length_context context;
    int depth = 0;
    for (node_handle n = element.parent(); n.node && xml_is_element(n->data.kind) && depth <= k_max_nesting_depth;
         n = n.parent(), ++depth) {
        if (!is_viewport_kind(svg_element_of(n))) continue;
        viewport_record v;
        if (get_viewport_record(storage, n, v)) {
            context.percent_x = v.percent_x;
            context.percent_y = v.percent_y;
            context.percent_diagonal = v.percent_diagonal;
        }
        break;
    }
    // Font sizes that relate to their parent's are applied outermost first.
    std::vector<property_value> sizes;
    // Gathers font-size values from the element outward, each bounded by the nesting limit.
    // Applying them in reverse lets each relative size resolve against the size outside it.
    depth = 0;
    for (node_handle n = element; n.node && xml_is_element(n->data.kind) && depth <= k_max_nesting_depth;
         n = n.parent(), ++depth)
        if (property_value v = get_property(storage, n, attr::font_size, false)) sizes.push_back(v);
    for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) resolve_font_size(it->data, it->size, context);
    return context;
}

// ---- SVGLength ------------------------------------------------------------------------

bool SVGLength::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                                int kind)
{
    // Name phase: only resolves the DISPID, with no access to the length.
    if (name) return k_length_members.find(name, id);
    if (!k_length_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_length_members.index(id)) {
    case 0:
        // unitType is read-only; puts are accepted and ignored.
        if (c.is_get()) result.set_small_unsigned(unit_type());
        break;
    case 1:
        if (c.is_put()) set_value(c.arg(0).number);
        else if (c.is_get()) result.set_double(value());
        break;
    case 2:
        if (c.is_put()) set_value_in_specified_units(c.arg(0).number);
        else if (c.is_get()) result.set_double(value_in_specified_units());
        break;
    case 3:
        if (c.is_put()) set_value_as_string(c.arg(0).text);
        else if (c.is_get()) result.set_string(value_as_string());
        break;
    case 4:
        // newValueSpecifiedUnits(unitType, value): the unit code comes first, the number second.
        if (c.is_call()) new_value_specified_units(unit_argument(c.arg(0)), c.arg(1).number);
        break;
    case 5:
        if (c.is_call()) convert_to_specified_units(unit_argument(c.arg(0)));
        break;
    }
    // Any known member answers true even for a kind it does not handle, so such accesses are
    // silently ignored.
    return true;
}

void SVGLengthUnbound::check_writable() const
{
    if (m_read_only) fail(NO_MODIFICATION_ALLOWED_ERR);
}

// A free length has no element, so it converts with a default context.
double SVGLengthUnbound::value() { return convert_dom_length(m_value, m_unit, m_axis, length_context(), true); }

void SVGLengthUnbound::set_value(double v)
{
    check_writable();
    // A value set in user units switches the unit to a plain number, so the stored pair stays
    // consistent.
    m_unit = SVG_LENGTHTYPE_NUMBER;
    m_value = v;
}

void SVGLengthUnbound::set_value_in_specified_units(double v)
{
    check_writable();
    // Keeps the current unit; only the number changes.
    m_value = v;
}

void SVGLengthUnbound::set_value_as_string(const std::u16string& text)
{
    check_writable();
    double v;
    std::uint8_t unit;
    // Invalid text is ignored without an exception; the length keeps its old value and unit.
    if (!parse_length_text(text, v, unit)) return;
    m_value = v;
    m_unit = unit;
}

void SVGLengthUnbound::new_value_specified_units(std::uint8_t unit, double v)
{
    check_writable();
    // The unit code is not checked here; codes outside 0..10 are stored as given.
    m_unit = unit;
    m_value = v;
}

void SVGLengthUnbound::convert_to_specified_units(std::uint8_t unit)
{
    // Allowed on a read-only length: the length it stands for is the same.
    const double user = value();
    // Goes through user units: 2 cm converted to mm becomes 2 cm in user units divided by the user
    // size of 1 mm, which is 20.
    m_unit = unit;
    m_value = convert_dom_length(user, unit, m_axis, length_context(), false);
}

SVGLengthAttr::SVGLengthAttr(dom_implementation* dom, SVGAnimatedLength* owner, std::uint8_t mode)
    : dom_binding(dom), SVGLength(dom), m_animated(owner), m_mode(mode)
{
    set_owner(owner, mode, true);
}

bool SVGLengthAttr::read(length_value& out) const
{
    xml_node* element = m_animated->element()->storage_node();
    // Without a storage node or DOM, reads fail and the getters fall back to 0 in plain numbers.
    if (!element || !m_dom) return false;
    const storage_xml& storage = m_dom->storage();
    property_value v;
    // animVal prefers the animated layer and falls back to the attribute; baseVal reads only the
    // attribute layer.
    if (m_mode == 1) v = get_layer_value(storage, node_handle(element), layer_animated, m_animated->attribute());
    if (!v) v = get_layer_value(storage, node_handle(element), layer_attribute, m_animated->attribute());
    // A record too short to hold a length counts as absent.
    if (!v || v.size < k_length_size) return false;
    out = get_length(v.data);
    return true;
}

length_context SVGLengthAttr::context() const
{
    xml_node* element = m_animated->element()->storage_node();
    if (!element || !m_dom) return length_context();
    return element_length_context(m_dom->storage(), node_handle(element));
}

std::uint8_t SVGLengthAttr::unit_type()
{
    length_value v;
    return read(v) ? dom_unit(v.unit) : SVG_LENGTHTYPE_NUMBER;
}

double SVGLengthAttr::value()
{
    length_value v;
    if (!read(v)) return 0;
    return convert_length(v.value, v.unit, layout_axis(m_animated->axis()), context(), 0, 0);
}

double SVGLengthAttr::value_in_specified_units()
{
    length_value v;
    return read(v) ? v.value : 0;
}

std::u16string SVGLengthAttr::value_as_string()
{
    length_value v;
    // A missing attribute reads as the text of 0 without a unit.
    if (!read(v)) return length_text(0, SVG_LENGTHTYPE_NUMBER);
    return length_text(v.value, dom_unit(v.unit));
}

void SVGLengthAttr::write(double value, std::uint8_t unit)
{
    // The animated value is the document's own; scripts change only the base.
    if (m_mode == 1) return;
    SVGElement* element = m_animated->element();
    binding_value text;
    text.set_string(length_text(value, unit));
    // The change goes through set_attribute as attribute text, so later reads see whatever the
    // document parsed from it.
    element->set_attribute(std::u16string(attribute_name(m_animated->attribute())), text);
}

void SVGLengthAttr::set_value(double v) { write(v, SVG_LENGTHTYPE_NUMBER); }

void SVGLengthAttr::set_value_in_specified_units(double v)
{
    length_value current;
    // Keeps the attribute's current unit, or uses a plain number when the attribute is absent or
    // unreadable.
    write(v, read(current) ? dom_unit(current.unit) : SVG_LENGTHTYPE_NUMBER);
}

void SVGLengthAttr::set_value_as_string(const std::u16string& text)
{
    double v;
    std::uint8_t unit;
    // Text that is not a valid length leaves the attribute unchanged.
    if (parse_length_text(text, v, unit)) write(v, unit);
}

void SVGLengthAttr::new_value_specified_units(std::uint8_t unit, double v) { write(v, unit); }

void SVGLengthAttr::convert_to_specified_units(std::uint8_t unit)
{
    if (m_mode == 1) return;
    // The current user-unit value, re-expressed in the new unit, is written back as attribute
    // text.
    write(convert_dom_length(value(), unit, m_animated->axis(), context(), false), unit);
}

// ---- SVGAnimatedLength --------------------------------------------------------------------

SVGAnimatedLength::SVGAnimatedLength(dom_implementation* dom, SVGElement* element, std::uint16_t attribute,
                                     std::uint8_t axis)
    : dom_binding(dom), m_element(element), m_attribute(attribute), m_axis(axis)
{
    set_owner(element, attribute, true);
}

bool SVGAnimatedLength::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                        binding_value& result, int kind)
{
    if (name) return k_animated_length_members.find(name, id);
    if (!k_animated_length_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    // The member index is the mode: 0 for baseVal, 1 for animVal.
    if (c.is_get()) result.set_object(length(static_cast<std::uint8_t>(k_animated_length_members.index(id))));
    return true;
}

SVGLengthAttr* SVGAnimatedLength::length(std::uint8_t mode)
{
    // At most one wrapper per mode is cached. Its binding address is kept too, so forget_binding
    // can match the pointer it receives.
    if (!m_lengths[mode]) {
        m_lengths[mode] = new SVGLengthAttr(m_dom, this, mode);
        m_selves[mode] = static_cast<binding*>(m_lengths[mode]);
    }
    return m_lengths[mode];
}

void SVGAnimatedLength::forget_binding(binding* child)
{
    // Clears the cache entry of a wrapper going away, so the next access makes a new one instead
    // of using a dangling pointer.
    for (int mode = 0; mode < 2; ++mode)
        if (child == m_selves[mode]) {
            m_lengths[mode] = nullptr;
            m_selves[mode] = nullptr;
        }
}

// ---- SVGNumber, SVGRect -----------------------------------------------------------------

bool SVGNumber::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                                int kind)
{
    if (name) return k_number_members.find(name, id);
    if (!k_number_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    // SVGNumber has no read-only check: every put is stored.
    if (c.is_put()) m_value = c.arg(0).number;
    else if (c.is_get()) result.set_double(m_value);
    return true;
}

bool SVGRect::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                              int kind)
{
    if (name) return k_rect_members.find(name, id);
    if (!k_rect_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    // Index 0..3 selects x, y, width or height in m_values.
    const std::size_t i = k_rect_members.index(id);
    if (c.is_put()) {
        // A read-only rect throws on any put.
        if (m_read_only) fail(NO_MODIFICATION_ALLOWED_ERR);
        m_values[i] = c.arg(0).number;
    } else if (c.is_get()) {
        result.set_double(m_values[i]);
    }
    return true;
}

// ---- SVGPoint -----------------------------------------------------------------------------

bool SVGPoint::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                               int kind)
{
    if (name) return k_point_members.find(name, id);
    if (!k_point_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    switch (k_point_members.index(id)) {
    case 0:
    case 1: {
        // The member index doubles as the coordinate: 0 for x, 1 for y.
        const int coordinate = static_cast<int>(k_point_members.index(id));
        if (c.is_put()) set(coordinate, c.arg(0).number);
        else if (c.is_get()) result.set_double(coordinate == 0 ? x() : y());
        break;
    }
    case 2:
        if (c.is_call()) {
            // An argument that is not an SVGMatrix reaches matrix_transform as null.
            binding* made = matrix_transform(matrix_argument(c.arg(0)));
            result.set_object(made);
        }
        break;
    }
    return true;
}

void SVGPointUnbound::set(int coordinate, double v)
{
    if (m_read_only) fail(NO_MODIFICATION_ALLOWED_ERR);
    (coordinate == 0 ? m_x : m_y) = v;
}

binding* SVGPointUnbound::matrix_transform(SVGMatrix* m)
{
    double x = m_x, y = m_y;
    // With a null matrix the new point is an untransformed copy.
    if (m) map_point(m->matrix(), x, y);
    // The new point keeps the source's read-only flag.
    return new SVGPointUnbound(m_dom, x, y, m_read_only);
}

// ---- SVGMatrix ----------------------------------------------------------------------------

SVGMatrix* matrix_argument(const binding_value& value)
{
    // Values that are not objects, null objects and bindings of other types all give null.
    if (value.kind != binding_value::kind_object || !value.object) return nullptr;
    return dynamic_cast<SVGMatrix*>(value.object);
}

namespace {

constexpr double k_pi = 3.141592653589793;

affine_matrix rotation(double radians)
{
    const double c = std::cos(radians), s = std::sin(radians);
    // Fields in a..f order: cos, sin, -sin, cos, no translation.
    return {c, s, -s, c, 0, 0};
}

} // namespace

bool SVGMatrix::dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                                int kind)
{
    if (name) return k_matrix_members.find(name, id);
    if (!k_matrix_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    const std::size_t index = k_matrix_members.index(id);
    // Field puts change a copy and store the whole matrix through set_matrix.
    affine_matrix m = matrix();
    if (index < 6) {
        double* fields[] = {&m.a, &m.b, &m.c, &m.d, &m.e, &m.f};
        if (c.is_put()) {
            *fields[index] = c.arg(0).number;
            set_matrix(m);
        } else if (c.is_get()) {
            result.set_double(*fields[index]);
        }
        return true;
    }
    // For operations (index 6 and up), gets and puts are accepted and ignored.
    if (!c.is_call()) return true;
    // Every operation makes a new matrix; this one stays as it is.
    affine_matrix out = m;
    switch (index) {
    case 6: {
        // The determinant is checked before inverting: {a=2, b=0, c=0, d=0} has determinant 0 and
        // throws SVG_MATRIX_NOT_INVERTABLE.
        const double det = m.a * m.d - m.b * m.c;
        if (det == 0 || !std::isfinite(det)) throw SVGException(SVG_MATRIX_NOT_INVERTABLE);
        out = invert(m);
        break;
    }
    // flipX negates the a and b fields; flipY below negates c and d.
    case 7: out.a = -m.a; out.b = -m.b; break;
    case 8: out.c = -m.c; out.d = -m.d; break;
    case 9: {
        const SVGMatrix* second = matrix_argument(c.arg(0));
        // A non-matrix argument raises SVG_WRONG_TYPE_ERR instead of multiplying.
        if (!second) throw SVGException(SVG_WRONG_TYPE_ERR);
        out = multiply(second->matrix(), m);
        break;
    }
    case 10: out = multiply(affine_matrix::translation(c.arg(0).number, c.arg(1).number), m); break;
    // scale uses its single argument for both axes; scaleNonUniform takes two.
    case 11: out = multiply(affine_matrix::scaling(c.arg(0).number, c.arg(0).number), m); break;
    case 12: out = multiply(affine_matrix::scaling(c.arg(0).number, c.arg(1).number), m); break;
    // The angle is in degrees: 90 becomes k_pi / 2 radians.
    case 13: out = multiply(rotation(c.arg(0).number * k_pi / 180), m); break;
    case 14: {
        const double x = c.arg(0).number, y = c.arg(1).number;
        // The direction of the vector, over all four quadrants, as browsers
        // take it; a zero component gives an unchanged copy.
        if (x != 0 && y != 0) out = multiply(rotation(std::atan2(y, x)), m);
        break;
    }
    // skewX puts tan(angle) in c, skewY below puts it in b; 45 degrees gives about 1.
    case 15: out = multiply({1, 0, std::tan(c.arg(0).number * k_pi / 180), 1, 0, 0}, m); break;
    case 16: out = multiply({1, std::tan(c.arg(0).number * k_pi / 180), 0, 1, 0, 0}, m); break;
    }
    // Every operation returns a new free SVGMatrix; this object is left as it was.
    result.set_object(new SVGMatrix(m_dom, out));
    return true;
}

// ---- Inline style -------------------------------------------------------------------------

SVGInlineStyleDeclarationImpl::SVGInlineStyleDeclarationImpl(dom_implementation* dom, SVGElement* element,
                                                             morvane::svg::svg_storage* model)
    : dom_binding(dom), m_element(element), m_model(model)
{
    set_owner(element, 0, true);
}

node_handle SVGInlineStyleDeclarationImpl::element_node() const
{
    // The model belongs to the engine: usable only while the DOM is.
    if (!m_dom || !m_model) return node_handle();
    // The element's storage node may itself be null; callers check .node.
    return node_handle(m_element->storage_node());
}

namespace {

// The element's inline-style records, in record order.
template <class Visit>
void for_each_inline_record(const storage_xml& storage, node_handle element, Visit visit)
{
    // record_container is not const, hence the cast; an invalid container means the element has no
    // records.
    const node_handle container = const_cast<storage_xml&>(storage).record_container(element, false);
    if (!container.is_valid()) return;
    // Only inline-layer records of at least two bytes are visited; a visit returning true stops
    // the walk.
    for (xml_node* r = container.node->first_child; r; r = r->next_sibling)
        if (r->data.kind == layer_inline && r->data.size() >= 2)
            if (visit(r->data.bytes(), static_cast<std::size_t>(r->data.size()))) return;
}

} // namespace

std::u16string SVGInlineStyleDeclarationImpl::css_text() const
{
    // cssText is the attribute text as stored, not rebuilt from the inline records.
    if (!element_node().node) return u"";
    return m_element->get_attribute(u"style");
}

void SVGInlineStyleDeclarationImpl::set_css_text(const std::u16string& text)
{
    if (!element_node().node) return;
    binding_value v;
    // A null string is stored as empty text.
    v.set_string(is_null_string(text) ? std::u16string() : text);
    m_element->set_attribute(u"style", v);
}

std::uint32_t SVGInlineStyleDeclarationImpl::length() const
{
    const node_handle e = element_node();
    if (!e.node) return 0;
    std::uint32_t n = 0;
    // Counts every inline record; returning false keeps the walk going.
    for_each_inline_record(m_dom->storage(), e, [&n](const std::uint8_t*, std::size_t) {
        ++n;
        return false;
    });
    return n;
}

std::u16string SVGInlineStyleDeclarationImpl::property_value(const std::u16string& name) const
{
    const node_handle e = element_node();
    if (!e.node) return u"";
    const std::uint16_t id = m_model->property_id(name);
    // Unknown names, and identifiers that are not style properties, read as empty text.
    if (!id || !is_property(id)) return u"";
    const node_handle r = m_dom->storage().find_record(e, layer_inline, id);
    std::u16string text;
    if (!r.is_valid() || !m_model->property_text(r->data.bytes(), r->data.size(), text)) return u"";
    return text;
}

std::u16string SVGInlineStyleDeclarationImpl::remove_property(const std::u16string& name)
{
    const node_handle e = element_node();
    if (!e.node) return u"";
    const std::uint16_t id = m_model->property_id(name);
    if (!id || !is_property(id)) return u"";
    storage_xml& storage = m_dom->storage();
    // Nothing to remove returns empty text without rewriting the attribute.
    if (!storage.find_record(e, layer_inline, id).is_valid()) return u"";
    // The old text must be read before the record is removed.
    std::u16string old = property_value(name);
    storage.remove_record(e, layer_inline, id);
    rewrite_attribute();
    return old;
}

void SVGInlineStyleDeclarationImpl::set_property(const std::u16string& name, const std::u16string& value)
{
    // An empty or null value removes the property instead of setting it.
    if (value.empty() || is_null_string(value)) {
        remove_property(name);
        return;
    }
    const node_handle e = element_node();
    if (!e.node) return;
    // The attribute is rebuilt only when the model took the value.
    if (m_model->set_inline_property(e.node, name, value)) rewrite_attribute();
}

std::u16string SVGInlineStyleDeclarationImpl::item(std::int64_t index) const
{
    const node_handle e = element_node();
    if (!e.node || index < 0) return u"";
    std::u16string name;
    std::int64_t i = 0;
    for_each_inline_record(m_dom->storage(), e, [&](const std::uint8_t* bytes, std::size_t size) {
        // Stops at the record with the given position; an index past the last record leaves the
        // name empty.
        if (i++ != index) return false;
        if (!m_model->property_name(bytes, size, name)) name.clear();
        return true;
    });
    return name;
}

void SVGInlineStyleDeclarationImpl::rewrite_attribute()
{
    const node_handle e = element_node();
    if (!e.node) return;
    std::u16string text;
    for_each_inline_record(m_dom->storage(), e, [&](const std::uint8_t* bytes, std::size_t size) {
        std::u16string name, value;
        // Rebuilds the text as "name: value;" pairs with no space between them, such as "fill:
        // red;stroke: blue;". Records whose name or text cannot be read are left out.
        if (m_model->property_name(bytes, size, name) && m_model->property_text(bytes, size, value))
            text += name + u": " + value + u";";
        return false;
    });
    binding_value v;
    v.set_string(text);
    m_element->set_attribute(u"style", v);
}

namespace {

// Properties read and written by name (style.fill, style.fontSize or
// style["font-size"]), as scripts written for browsers do, take the DISPID
// k_first_property_dispid + the property's identifier.
constexpr DISPID k_first_property_dispid = 10000;

// "fontSize" -> "font-size"; names with a hyphen stay as they are.
std::u16string css_property_name(const char* name)
{
    std::u16string out;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        // Each capital becomes a hyphen and its lowercase letter (c + 32), so "strokeWidth"
        // becomes "stroke-width". Hyphenated names have no capitals and pass through unchanged.
        if (c >= 'A' && c <= 'Z') {
            out.push_back(u'-');
            out.push_back(static_cast<char16_t>(c + 32));
        } else {
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

} // namespace

bool SVGInlineStyleDeclarationImpl::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                                    binding_value& result, int kind)
{
    if (name) {
        // Declaration members win over property names. Any other name must convert to a known
        // style property, whose DISPID is 10000 plus its identifier.
        if (k_style_members.find(name, id)) return true;
        const svg_attribute_id property = attribute_id(css_property_name(name));
        if (!property || !is_property(property)) return false;
        id = k_first_property_dispid + property;
        return true;
    }
    member_call c{args, count, result, kind};
    // The lower bound is exclusive because identifier 0 is not a property.
    if (id > k_first_property_dispid && id <= k_first_property_dispid + k_attribute_count) {
        const std::u16string property(attribute_name(static_cast<svg_attribute_id>(id - k_first_property_dispid)));
        // Assigning null becomes empty text, which removes the property.
        if (c.is_put()) set_property(property, c.arg(0).is_null() ? std::u16string() : c.arg(0).text);
        else if (c.is_get()) result.set_string(property_value(property));
        return true;
    }
    if (!k_style_members.contains(id)) return false;
    switch (k_style_members.index(id)) {
    case 0:
        if (c.is_put()) set_css_text(c.arg(0).text);
        else if (c.is_get()) result.set_string(css_text());
        break;
    case 1:
        if (c.is_get()) result.set_unsigned(length());
        break;
    case 2:
        // parentRule always reads as null.
        if (c.is_get()) result.set_null();
        break;
    case 3:
        if (c.is_call()) set_property(c.arg(0).text, c.arg(1).text);
        break;
    case 4:
        if (c.is_call()) result.set_string(property_value(c.arg(0).text));
        break;
    case 5:
        // getPropertyCSSValue always returns null and getPropertyPriority below always returns
        // empty text.
        if (c.is_call()) result.set_null();
        break;
    case 6:
        if (c.is_call()) result.set_string(remove_property(c.arg(0).text));
        break;
    case 7:
        if (c.is_call()) result.set_string(u"");
        break;
    case 8:
        // A negative index returns empty text.
        if (c.is_call()) result.set_string(item(c.arg(0).integer));
        break;
    }
    return true;
}

} // namespace morvane::dom::svg
