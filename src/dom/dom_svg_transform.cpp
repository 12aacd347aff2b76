/*
 * Gives script access to an element's transform attribute through transform, transform-list and
 * animated-wrapper objects, and to a string attribute through an animated string. A list parses
 * the attribute text into m_values, with parallel slots m_items and m_item_selves for item
 * wrappers made on demand. Every change is written back as a whole new attribute text. Each read
 * or write first calls sync, which compares the attribute with m_source, the last text read or
 * written, and reparses only when someone else changed it. An item attached to a list reads and
 * writes its list's slot, while a free item keeps its value in m_own. Child wrappers name their
 * parent as owner, and the parent clears its cached pointer in forget_binding when a child goes.
 */
#include "dom/dom_svg_transform.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "dom/dom_svg.h"
#include "svg/svg_values.h"

namespace morvane::dom::svg {

namespace {

// DOM error codes go through here as DOMException, while SVG-specific errors throw SVGException
// directly at their sites.
[[noreturn]] void fail(std::uint16_t code) { throw DOMException(code); }

// A name's position is the member index that dispatch_member switches on. Positions 9 to 15 are
// the type constants, and each reports its position minus 9, so "SVG_TRANSFORM_ROTATE" at 13 reads
// as 4.
constexpr const char* k_transform_names[] = {
    "type",     "matrix",     "angle",    "setMatrix",  "setTranslate", "setScale", "setRotate", "setSkewX",
    "setSkewY", "SVG_TRANSFORM_UNKNOWN", "SVG_TRANSFORM_MATRIX", "SVG_TRANSFORM_TRANSLATE", "SVG_TRANSFORM_SCALE",
    "SVG_TRANSFORM_ROTATE", "SVG_TRANSFORM_SKEWX", "SVG_TRANSFORM_SKEWY"};
constexpr member_table k_transform_members = make_member_table(1401, k_transform_names);

// Positions 0 ("numberOfItems") and 10 ("length") both report the count, and positions 1 to 9 are
// methods.
constexpr const char* k_list_names[] = {"numberOfItems", "clear",        "initialize",  "getItem",
                                        "insertItemBefore", "replaceItem", "removeItem", "appendItem",
                                        "createSVGTransformFromMatrix", "consolidate", "length"};
constexpr member_table k_list_members = make_member_table(2401, k_list_names);

// Position 0 is baseVal and 1 is animVal; the position is passed to the list as its mode, and mode
// 1 refuses writes.
constexpr const char* k_animated_list_names[] = {"baseVal", "animVal"};
constexpr member_table k_animated_list_members = make_member_table(1014, k_animated_list_names);

constexpr const char* k_animated_string_names[] = {"baseVal", "animVal"};
constexpr member_table k_animated_string_members = make_member_table(1012, k_animated_string_names);

constexpr double k_pi = 3.141592653589793;

// sin and cos of an angle in degrees, exact at multiples of 90 so that
// rotate(90) writes and reads back without rounding noise.
void sin_cos_degrees(double degrees, double& s, double& c)
{
    // fmod keeps the sign of degrees, so r lies strictly between -360 and 360, and each quarter
    // turn is matched in both signs. For example, 450 gives r = 90, so s = 1 and c = 0, and -90
    // gives s = -1 and c = 0.
    const double r = std::fmod(degrees, 360.0);
    if (r == 0) { s = 0; c = 1; return; }
    if (r == 90 || r == -270) { s = 1; c = 0; return; }
    if (r == 180 || r == -180) { s = 0; c = -1; return; }
    if (r == 270 || r == -90) { s = -1; c = 0; return; }
    s = std::sin(r * k_pi / 180);
    c = std::cos(r * k_pi / 180);
}

double tan_degrees(double degrees)
{
    // Tangent repeats every 180 degrees, so for example 225 folds to 45 and returns exactly 1, and
    // -45 or 135 return exactly -1.
    const double r = std::fmod(degrees, 180.0);
    if (r == 0) return 0;
    if (r == 45 || r == -135) return 1;
    if (r == -45 || r == 135) return -1;
    return std::tan(r * k_pi / 180);
}

bool finite(double v) { return std::isfinite(v); }

// True only when all six entries are finite; consolidate uses it to refuse a product that
// overflowed.
bool finite(const affine_matrix& m)
{
    return finite(m.a) && finite(m.b) && finite(m.c) && finite(m.d) && finite(m.e) && finite(m.f);
}

// Non-finite numbers have no text form the attribute grammar takes.
void check_finite(std::initializer_list<double> values)
{
    // Callers run this before changing any state, so a refused value leaves the transform and the
    // attribute as they were.
    for (double v : values)
        if (!finite(v)) throw SVGException(SVG_INVALID_VALUE_ERR);
}

// The shortest text that reads back as the same double.
void append_number(std::u16string& out, double v)
{
    // Negative zero compares equal to 0, so this assignment turns -0.0 into +0.0 and it prints as
    // "0".
    if (v == 0) v = 0; // no "-0"
    char buffer[64];
    // to_chars with no format gives the shortest round-trip text, for example 0.1 becomes "0.1".
    // Its ASCII output is widened one char at a time.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    for (const char* p = buffer; p < r.ptr; ++p) out.push_back(static_cast<char16_t>(*p));
}

// Writes the name followed by its arguments in parentheses, separated by single spaces, for
// example translate(10 20).
void append_call(std::u16string& out, const char16_t* name, std::initializer_list<double> args)
{
    out += name;
    out.push_back(u'(');
    bool first = true;
    for (double v : args) {
        if (!first) out.push_back(u' ');
        first = false;
        append_number(out, v);
    }
    out.push_back(u')');
}

bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }
bool is_separator(char16_t c) { return c == u',' || is_space(c); }
// Only ASCII capitals are folded, which is enough for the keywords, so "ROTATE" and "skewX" match
// the lower-case table names.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool starts_with_folded(const char16_t* p, const char16_t* end, std::u16string_view word)
{
    // The length check comes first so the loop never reads past end.
    if (static_cast<std::size_t>(end - p) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (fold(p[i]) != word[i]) return false;
    return true;
}

struct transform_keyword {
    std::u16string_view name; // lower case
    std::uint8_t type;
    // The inclusive range of argument counts the keyword accepts.
    int min_args, max_args;
};

// The keywords as the document model reads them, in the order it tries them.
constexpr transform_keyword k_keywords[] = {
    {u"matrix", SVG_TRANSFORM_MATRIX, 6, 6}, {u"translate", SVG_TRANSFORM_TRANSLATE, 1, 2},
    {u"rotate", SVG_TRANSFORM_ROTATE, 1, 3}, {u"scale", SVG_TRANSFORM_SCALE, 1, 2},
    {u"skewx", SVG_TRANSFORM_SKEWX, 1, 1},   {u"skewy", SVG_TRANSFORM_SKEWY, 1, 1},
};

// A matrix whose e and f (or a and d) stand for a translation (or scale).
class transform_matrix : public SVGMatrix {
public:
    // No matrix of its own is kept; the identity given to the base is replaced by reads and writes
    // that go to the owning transform.
    transform_matrix(dom_implementation* dom, SVGTransform* transform)
        : dom_binding(dom), SVGMatrix(dom, affine_matrix::identity()), m_transform(transform)
    {
        set_owner(transform, 0, true);
    }
    // The matrix is read anew on each call, so it follows later changes to the transform or to the
    // attribute.
    affine_matrix matrix() const override { return m_transform->value().matrix; }
    // A write turns the transform into a matrix type, so a translate edited here reads back as
    // matrix(...).
    void set_matrix(const affine_matrix& m) override
    {
        check_finite({m.a, m.b, m.c, m.d, m.e, m.f});
        m_transform->set_value(transform_value::from_matrix(m));
    }

private:
    SVGTransform* m_transform; // held through the owner reference
};

} // namespace

// ---- Values and text -------------------------------------------------------------------

transform_value transform_value::translate(double tx, double ty)
{
    transform_value v;
    v.type = SVG_TRANSFORM_TRANSLATE;
    v.matrix = affine_matrix::translation(tx, ty);
    return v;
}

transform_value transform_value::scale(double sx, double sy)
{
    transform_value v;
    v.type = SVG_TRANSFORM_SCALE;
    v.matrix = affine_matrix::scaling(sx, sy);
    return v;
}

transform_value transform_value::rotate(double angle, double cx, double cy)
{
    double s, c;
    // The exact sine and cosine keep the matrix of rotate(90) free of rounding noise. The angle
    // and the center are stored as well, so the text form can write them back unchanged.
    sin_cos_degrees(angle, s, c);
    transform_value v;
    v.type = SVG_TRANSFORM_ROTATE;
    v.angle = angle;
    v.cx = cx;
    v.cy = cy;
    // translate(cx, cy) rotate(angle) translate(-cx, -cy)
    v.matrix = multiply(multiply(affine_matrix::translation(-cx, -cy), affine_matrix{c, s, -s, c, 0, 0}),
                        affine_matrix::translation(cx, cy));
    return v;
}

transform_value transform_value::skew_x(double angle)
{
    transform_value v;
    v.type = SVG_TRANSFORM_SKEWX;
    v.angle = angle;
    // For skewX(45), c becomes exactly 1, giving {1, 0, 1, 1, 0, 0}.
    v.matrix = {1, 0, tan_degrees(angle), 1, 0, 0};
    return v;
}

transform_value transform_value::skew_y(double angle)
{
    transform_value v;
    v.type = SVG_TRANSFORM_SKEWY;
    v.angle = angle;
    v.matrix = {1, tan_degrees(angle), 0, 1, 0, 0};
    return v;
}

transform_value transform_value::from_matrix(const affine_matrix& m)
{
    transform_value v;
    v.type = SVG_TRANSFORM_MATRIX;
    v.matrix = m;
    return v;
}

// Items are collected in a local vector, so out is replaced only on success; on failure it keeps
// what it held. An empty or all-separator text succeeds with no items.
bool parse_transform_items(std::u16string_view text, std::vector<transform_value>& out)
{
    std::vector<transform_value> items;
    const char16_t* p = text.data();
    const char16_t* end = p + text.size();
    try {
        for (;;) {
            while (p < end && is_separator(*p)) ++p;
            if (p >= end) break;
            const transform_keyword* kw = nullptr;
            // The keyword is a prefix match tried in table order, with case folded.
            for (const transform_keyword& k : k_keywords)
                if (starts_with_folded(p, end, k.name)) {
                    kw = &k;
                    break;
                }
            if (!kw) return false;
            // Any characters between the keyword and '(' are skipped, and the arguments end at the
            // first ')'; if either bracket is missing, the whole text fails.
            const char16_t* open = p + kw->name.size();
            while (open < end && *open != u'(') ++open;
            const char16_t* close = open;
            while (close < end && *close != u')') ++close;
            if (open >= end || close >= end) return false;
            // Arguments that are not given stay 0. A one-argument rotate therefore gets its center
            // at (0, 0).
            double v[6] = {};
            int n = 0;
            // Arguments are separated by commas or white space. A type_exception raised while
            // reading a number is caught below and fails the whole text.
            for (const char16_t* a = open + 1;;) {
                while (a < close && is_separator(*a)) ++a;
                if (a >= close) break;
                // One argument beyond the maximum fails, for example translate(1 2 3).
                if (n == kw->max_args) return false;
                v[n++] = morvane::svg::parse_number(a, close);
            }
            // Rotate takes one or three arguments, so rotate(30 5) fails, and so does a matrix
            // with five numbers.
            if (n < kw->min_args || (kw->type == SVG_TRANSFORM_ROTATE && n == 2)) return false;
            switch (kw->type) {
            case SVG_TRANSFORM_MATRIX:
                items.push_back(transform_value::from_matrix({v[0], v[1], v[2], v[3], v[4], v[5]}));
                break;
            // A missing ty is 0 and a missing sy equals sx, so scale(2) reads as scale(2 2).
            case SVG_TRANSFORM_TRANSLATE: items.push_back(transform_value::translate(v[0], n > 1 ? v[1] : 0)); break;
            case SVG_TRANSFORM_SCALE: items.push_back(transform_value::scale(v[0], n > 1 ? v[1] : v[0])); break;
            case SVG_TRANSFORM_ROTATE: items.push_back(transform_value::rotate(v[0], v[1], v[2])); break;
            case SVG_TRANSFORM_SKEWX: items.push_back(transform_value::skew_x(v[0])); break;
            case SVG_TRANSFORM_SKEWY: items.push_back(transform_value::skew_y(v[0])); break;
            }
            // Parsing resumes after ')', and the separator skip above allows commas or spaces
            // between items.
            p = close + 1;
        }
    } catch (const type_exception&) {
        return false;
    }
    out = std::move(items);
    return true;
}

// Translate and scale are written from the matrix, while rotate and skew are written from their
// stored angle and center. Items are joined by one space, and "skewX" reads back because the
// parser folds case.
std::u16string transform_list_text(const std::vector<transform_value>& items)
{
    std::u16string out;
    for (const transform_value& t : items) {
        if (!out.empty()) out.push_back(u' ');
        const affine_matrix& m = t.matrix;
        switch (t.type) {
        case SVG_TRANSFORM_TRANSLATE: append_call(out, u"translate", {m.e, m.f}); break;
        case SVG_TRANSFORM_SCALE: append_call(out, u"scale", {m.a, m.d}); break;
        case SVG_TRANSFORM_ROTATE:
            // A center at the origin is left out, giving rotate(30) instead of rotate(30 0 0).
            if (t.cx == 0 && t.cy == 0) append_call(out, u"rotate", {t.angle});
            else append_call(out, u"rotate", {t.angle, t.cx, t.cy});
            break;
        case SVG_TRANSFORM_SKEWX: append_call(out, u"skewX", {t.angle}); break;
        case SVG_TRANSFORM_SKEWY: append_call(out, u"skewY", {t.angle}); break;
        // Matrix and every other type, unknown included, are written as all six entries.
        default: append_call(out, u"matrix", {m.a, m.b, m.c, m.d, m.e, m.f}); break;
        }
    }
    return out;
}

SVGTransform* transform_argument(const binding_value& value)
{
    // A value that is not an object, is a null object or is not a transform gives nullptr. The
    // list methods then throw SVG_WRONG_TYPE_ERR through adopt.
    if (value.kind != binding_value::kind_object || !value.object) return nullptr;
    return dynamic_cast<SVGTransform*>(value.object);
}

// ---- SVGTransform ------------------------------------------------------------------------

SVGTransform::SVGTransform(dom_implementation* dom, const transform_value& value) : dom_binding(dom), m_own(value) {}

// A free transform answers from m_own. An attached one answers from its list's slot at its current
// position.
transform_value SVGTransform::value() const
{
    if (!m_list) return m_own;
    // An attribute changed behind the list's back detaches its old items.
    m_list->sync();
    // sync may have released this item (release_entry copies its value into m_own and clears
    // m_list), so attachment is checked again.
    if (!m_list) return m_own;
    return m_list->m_values[m_list->index_of(this)];
}

// Syncing first lets a stale list release this item, so the write goes to m_own instead of to an
// attribute that has changed since.
void SVGTransform::set_value(const transform_value& value)
{
    if (m_list) {
        m_list->sync();
    }
    if (!m_list) {
        m_own = value;
        return;
    }
    // An item of an animVal list throws NO_MODIFICATION_ALLOWED_ERR here, before its slot changes.
    m_list->check_writable();
    m_list->m_values[m_list->index_of(this)] = value;
    // The whole list is written back as new attribute text, not just this item.
    m_list->write();
}

// Once the matrix wrapper goes, the next read of the matrix member makes a new one.
void SVGTransform::forget_binding(binding* child)
{
    if (child == m_matrix_self) {
        m_matrix = nullptr;
        m_matrix_self = nullptr;
    }
}

bool SVGTransform::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                   binding_value& result, int kind)
{
    // A name lookup only resolves the id; a later call with that id does the work.
    if (name) return k_transform_members.find(name, id);
    if (!k_transform_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    const std::size_t index = k_transform_members.index(id);
    if (index >= 9) { // the type constants
        if (c.is_get()) result.set_small_unsigned(static_cast<std::uint16_t>(index - 9));
        return true;
    }
    switch (index) {
    case 0:
        if (c.is_get()) result.set_small_unsigned(value().type);
        return true;
    // One matrix wrapper is made on first read and returned again until it goes.
    case 1:
        if (c.is_get()) {
            if (!m_matrix) {
                m_matrix = new transform_matrix(m_dom, this);
                m_matrix_self = static_cast<binding*>(m_matrix);
            }
            result.set_object(m_matrix);
        }
        return true;
    case 2:
        if (c.is_get()) result.set_double(value().angle);
        return true;
    default: break;
    }
    // Members 3 to 8 are methods, so a get or put of them does nothing.
    if (!c.is_call()) return true;
    const double a = c.arg(0).number, b = c.arg(1).number, d = c.arg(2).number;
    switch (index) {
    case 3: {
        const SVGMatrix* m = matrix_argument(c.arg(0));
        if (!m) throw SVGException(SVG_WRONG_TYPE_ERR);
        const affine_matrix mm = m->matrix();
        check_finite({mm.a, mm.b, mm.c, mm.d, mm.e, mm.f});
        set_value(transform_value::from_matrix(mm));
        break;
    }
    // Each setter checks its numbers before set_value, so a non-finite argument changes nothing.
    // setScale gets no default for its second factor.
    case 4: check_finite({a, b}); set_value(transform_value::translate(a, b)); break;
    case 5: check_finite({a, b}); set_value(transform_value::scale(a, b)); break;
    case 6: check_finite({a, b, d}); set_value(transform_value::rotate(a, b, d)); break;
    case 7: check_finite({a}); set_value(transform_value::skew_x(a)); break;
    case 8: check_finite({a}); set_value(transform_value::skew_y(a)); break;
    }
    return true;
}

// ---- SVGTransformList ----------------------------------------------------------------------

SVGTransformList::SVGTransformList(dom_implementation* dom, SVGAnimatedTransformList* owner, SVGElement* element,
                                   std::uint8_t mode)
    : dom_binding(dom), m_element(element), m_mode(mode)
{
    // Mode 0 is baseVal and mode 1 is animVal. Both read the same attribute, but mode 1 refuses
    // writes.
    set_owner(owner, mode, true);
}

// Items that outlive the list stop pointing at it, and from then on answer from their m_own.
SVGTransformList::~SVGTransformList()
{
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]) m_items[i]->m_list = nullptr;
}

// Only the wrapper slot is cleared and its value stays in m_values, so get_item makes a new
// wrapper for that position later.
void SVGTransformList::forget_binding(binding* child)
{
    for (std::size_t i = 0; i < m_item_selves.size(); ++i)
        if (m_item_selves[i] == child) {
            m_items[i] = nullptr;
            m_item_selves[i] = nullptr;
        }
}

std::size_t SVGTransformList::index_of(const SVGTransform* item) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i] == item) return i;
    return 0; // never reached: an attached item is always in the list
}

// The current value is copied into the item before it is detached, so a script still holding it
// keeps that value.
void SVGTransformList::release_entry(std::size_t index)
{
    SVGTransform* item = m_items[index];
    if (!item) return;
    item->m_own = m_values[index];
    item->m_list = nullptr;
    m_items[index] = nullptr;
    m_item_selves[index] = nullptr;
}

// A missing attribute counts as empty text. For example, if "translate(5)" becomes "scale(2)"
// while item 0 is held, the held item keeps translate(5) as a free item and the list becomes one
// scale item.
void SVGTransformList::sync()
{
    std::u16string text = m_element->get_attribute(u"transform");
    if (is_null_string(text)) text.clear();
    if (text == m_source) return;
    for (std::size_t i = 0; i < m_items.size(); ++i) release_entry(i);
    m_values.clear();
    // An attribute the grammar refuses is an empty list.
    if (!parse_transform_items(text, m_values)) m_values.clear();
    m_items.assign(m_values.size(), nullptr);
    m_item_selves.assign(m_values.size(), nullptr);
    m_source = std::move(text);
}

// Recording the written text in m_source makes the next sync treat it as unchanged, which keeps
// the item wrappers attached.
void SVGTransformList::write()
{
    std::u16string text = transform_list_text(m_values);
    binding_value v;
    v.set_string(text);
    m_element->set_attribute(u"transform", v);
    m_source = std::move(text);
}

void SVGTransformList::check_writable() const
{
    if (m_mode == 1) fail(NO_MODIFICATION_ALLOWED_ERR);
}

// Valid positions run from 0 to size minus 1, so an empty list refuses every index.
void SVGTransformList::check_index(std::uint32_t index)
{
    if (index >= m_values.size()) fail(INDEX_SIZE_ERR);
}

// A free item is taken as it is, and an attached one is copied through value(), so one transform
// is never in two slots.
SVGTransform* SVGTransformList::adopt(SVGTransform* item, std::size_t)
{
    if (!item) throw SVGException(SVG_WRONG_TYPE_ERR);
    // An item of a list (this one included) goes in as a copy; a free one
    // itself.
    SVGTransform* made = item->is_free() ? item : new SVGTransform(m_dom, item->value());
    made->set_owner(this, 0, true);
    return made;
}

// The count is taken after sync, so it reflects the attribute as it is now.
std::uint32_t SVGTransformList::number_of_items()
{
    sync();
    return static_cast<std::uint32_t>(m_values.size());
}

// Released items keep their values, and the attribute is written as empty text.
void SVGTransformList::clear()
{
    sync();
    check_writable();
    for (std::size_t i = 0; i < m_items.size(); ++i) release_entry(i);
    m_values.clear();
    m_items.clear();
    m_item_selves.clear();
    write();
}

// adopt runs before the release loop, so an item of this same list is copied while it still reads
// its slot.
SVGTransform* SVGTransformList::initialize(SVGTransform* item)
{
    sync();
    check_writable();
    SVGTransform* made = adopt(item, 0);
    const transform_value v = made->m_own;
    for (std::size_t i = 0; i < m_items.size(); ++i) release_entry(i);
    m_values.assign(1, v);
    m_items.assign(1, made);
    m_item_selves.assign(1, static_cast<binding*>(made));
    made->m_list = this;
    write();
    return made;
}

// A wrapper is made once for each position, and the same object is returned until it goes.
SVGTransform* SVGTransformList::get_item(std::uint32_t index)
{
    sync();
    check_index(index);
    if (!m_items[index]) {
        auto* made = new SVGTransform(m_dom, m_values[index]);
        made->set_owner(this, 0, true);
        made->m_list = this;
        m_items[index] = made;
        m_item_selves[index] = static_cast<binding*>(made);
    }
    return m_items[index];
}

SVGTransform* SVGTransformList::insert_item_before(SVGTransform* item, std::uint32_t index)
{
    sync();
    check_writable();
    SVGTransform* made = adopt(item, index);
    // An index past the end appends, for example index 7 in a two-item list inserts at 2. No
    // check_index is done here.
    const std::size_t at = std::min<std::size_t>(index, m_values.size());
    m_values.insert(m_values.begin() + static_cast<std::ptrdiff_t>(at), made->m_own);
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(at), made);
    m_item_selves.insert(m_item_selves.begin() + static_cast<std::ptrdiff_t>(at), static_cast<binding*>(made));
    made->m_list = this;
    write();
    return made;
}

SVGTransform* SVGTransformList::replace_item(SVGTransform* item, std::uint32_t index)
{
    sync();
    check_writable();
    // The index is checked before adopt, so a bad index leaves the argument item untouched.
    check_index(index);
    SVGTransform* made = adopt(item, index);
    // The replaced wrapper is released with the old value, then the slot takes the new item.
    release_entry(index);
    m_values[index] = made->m_own;
    m_items[index] = made;
    m_item_selves[index] = static_cast<binding*>(made);
    made->m_list = this;
    write();
    return made;
}

SVGTransform* SVGTransformList::remove_item(std::uint32_t index)
{
    sync();
    check_writable();
    check_index(index);
    // get_item makes sure a wrapper exists to return. release_entry then frees it holding the
    // removed value.
    SVGTransform* item = get_item(index);
    release_entry(index);
    const auto at = static_cast<std::ptrdiff_t>(index);
    m_values.erase(m_values.begin() + at);
    m_items.erase(m_items.begin() + at);
    m_item_selves.erase(m_item_selves.begin() + at);
    write();
    return item;
}

// An empty list returns null and writes nothing.
SVGTransform* SVGTransformList::consolidate()
{
    sync();
    check_writable();
    if (m_values.empty()) return nullptr;
    // The first item applies last.
    affine_matrix m;
    // The loop starts from a default-constructed matrix and multiplies in the items from last to
    // first.
    for (std::size_t i = m_values.size(); i-- > 0;) m = multiply(m, m_values[i].matrix);
    // A product that overflowed is refused before any slot changes.
    if (!finite(m)) throw SVGException(SVG_INVALID_VALUE_ERR);
    for (std::size_t i = 0; i < m_items.size(); ++i) release_entry(i);
    m_values.assign(1, transform_value::from_matrix(m));
    m_items.assign(1, nullptr);
    m_item_selves.assign(1, nullptr);
    write();
    // The single matrix item is returned through a new wrapper.
    return get_item(0);
}

bool SVGTransformList::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                       binding_value& result, int kind)
{
    if (name) return k_list_members.find(name, id);
    if (!k_list_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    const std::size_t index = k_list_members.index(id);
    if (index == 0 || index == 10) {
        if (c.is_get()) result.set_unsigned(number_of_items());
        return true;
    }
    if (!c.is_call()) return true;
    switch (index) {
    case 1: clear(); break;
    case 2: result.set_object(initialize(transform_argument(c.arg(0)))); break;
    case 3: result.set_object(get_item(c.arg(0).unsigned_value)); break;
    case 4: result.set_object(insert_item_before(transform_argument(c.arg(0)), c.arg(1).unsigned_value)); break;
    case 5: result.set_object(replace_item(transform_argument(c.arg(0)), c.arg(1).unsigned_value)); break;
    case 6: result.set_object(remove_item(c.arg(0).unsigned_value)); break;
    case 7: result.set_object(append_item(transform_argument(c.arg(0)))); break;
    case 8: {
        const SVGMatrix* m = matrix_argument(c.arg(0));
        if (!m) throw SVGException(SVG_WRONG_TYPE_ERR);
        // The new transform is free: the list is not synced and does not change.
        result.set_object(new SVGTransform(m_dom, transform_value::from_matrix(m->matrix())));
        break;
    }
    case 9: result.set_object(consolidate()); break;
    }
    return true;
}

// ---- SVGAnimatedTransformList, SVGAnimatedString ---------------------------------------------

SVGAnimatedTransformList::SVGAnimatedTransformList(dom_implementation* dom, SVGElement* element)
    : dom_binding(dom), m_element(element)
{
    // The element becomes the owner of this object.
    set_owner(element, 0, true);
}

void SVGAnimatedTransformList::forget_binding(binding* child)
{
    // Either list mode can go separately, and its slot is remade on the next read.
    for (int mode = 0; mode < 2; ++mode)
        if (child == m_selves[mode]) {
            m_lists[mode] = nullptr;
            m_selves[mode] = nullptr;
        }
}

bool SVGAnimatedTransformList::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                               binding_value& result, int kind)
{
    if (name) return k_animated_list_members.find(name, id);
    if (!k_animated_list_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    // Both members are read-only, so puts and calls do nothing.
    if (!c.is_get()) return true;
    const std::size_t mode = k_animated_list_members.index(id);
    // Each mode's list is made on first read and kept until it goes.
    if (!m_lists[mode]) {
        m_lists[mode] = new SVGTransformList(m_dom, this, m_element, static_cast<std::uint8_t>(mode));
        m_selves[mode] = static_cast<binding*>(m_lists[mode]);
    }
    result.set_object(m_lists[mode]);
    return true;
}

SVGAnimatedString::SVGAnimatedString(dom_implementation* dom, SVGElement* element, const char16_t* attribute)
    : dom_binding(dom), m_element(element), m_attribute(attribute)
{
    // Only the attribute name pointer is kept, so the string must outlive this object.
    set_owner(element, 0, true);
}

bool SVGAnimatedString::dispatch_member(DISPID& id, const char* name, binding_value* args, int count,
                                        binding_value& result, int kind)
{
    if (name) return k_animated_string_members.find(name, id);
    if (!k_animated_string_members.contains(id)) return false;
    member_call c{args, count, result, kind};
    const bool base = k_animated_string_members.index(id) == 0;
    // A put on animVal is ignored without an error. A get of either member returns the attribute
    // text, and a missing attribute reads as empty.
    if (c.is_put()) {
        if (base) m_element->set_attribute(m_attribute, c.arg(0));
    } else if (c.is_get()) {
        std::u16string text = m_element->get_attribute(m_attribute);
        result.set_string(is_null_string(text) ? std::u16string() : std::move(text));
    }
    return true;
}

} // namespace morvane::dom::svg
