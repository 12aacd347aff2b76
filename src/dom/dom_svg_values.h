// The value objects of the SVG DOM: numbers, lengths (free ones and ones
// tied to an element's attribute), rectangles, points, matrices, and the
// inline style declaration of an element. Free values never touch the
// document; bound values read the element's value records and write
// attribute text, which the document model parses like any other change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/geometry.h"
#include "dom/dom_core.h"
#include "layout/svg_layout.h"

namespace morvane::svg {
class svg_storage;
}

namespace morvane::dom::svg {

class SVGElement;

// ---- Lengths ------------------------------------------------------------------

// DOM unit codes of SVGLength.
constexpr std::uint8_t SVG_LENGTHTYPE_UNKNOWN = 0;
constexpr std::uint8_t SVG_LENGTHTYPE_NUMBER = 1;
constexpr std::uint8_t SVG_LENGTHTYPE_PERCENTAGE = 2;
constexpr std::uint8_t SVG_LENGTHTYPE_EMS = 3;
constexpr std::uint8_t SVG_LENGTHTYPE_EXS = 4;
constexpr std::uint8_t SVG_LENGTHTYPE_PX = 5;
constexpr std::uint8_t SVG_LENGTHTYPE_CM = 6;
constexpr std::uint8_t SVG_LENGTHTYPE_MM = 7;
constexpr std::uint8_t SVG_LENGTHTYPE_IN = 8;
constexpr std::uint8_t SVG_LENGTHTYPE_PT = 9;
constexpr std::uint8_t SVG_LENGTHTYPE_PC = 10;

// The axis of a DOM length decides what its percentages refer to.
constexpr std::uint8_t axis_horizontal = 1;
constexpr std::uint8_t axis_vertical = 2;
constexpr std::uint8_t axis_other = 3;

// DOM code <-> storage unit (length_unit of svg_values.h). DOM codes outside
// 2..10 store as 0; storage codes outside 1..9 read back as 1 (number).
std::uint8_t storage_unit(std::uint8_t dom_unit);
std::uint8_t dom_unit(std::uint8_t storage_unit);
morvane::svg::length_axis layout_axis(std::uint8_t dom_axis);

// "%f" of the value and the suffix of the DOM unit ("50.000000px").
std::u16string length_text(double value, std::uint8_t dom_unit);
// A whole length text (white space around it allowed); false when it does not parse.
bool parse_length_text(std::u16string_view text, double& value, std::uint8_t& dom_unit);

// Converts between a DOM unit and user units (into user units when `to_user`).
double convert_dom_length(double value, std::uint8_t dom_unit, std::uint8_t axis,
                          const morvane::svg::length_context& context, bool to_user);

// What a length bound to an attribute of `element` resolves against: the
// percent bases of the viewport record of the nearest ancestor viewport
// element (svg, symbol, marker, pattern, view) and the font size the element
// is in.
morvane::svg::length_context element_length_context(const storage_xml& storage, node_handle element);

class SVGLength : public virtual dom_binding {
public:
    explicit SVGLength(dom_implementation* dom) : dom_binding(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGLength"); }

    virtual std::uint8_t unit_type() = 0;
    virtual double value() = 0;
    virtual void set_value(double v) = 0;
    virtual double value_in_specified_units() = 0;
    virtual void set_value_in_specified_units(double v) = 0;
    virtual std::u16string value_as_string() = 0;
    virtual void set_value_as_string(const std::u16string& text) = 0;
    virtual void new_value_specified_units(std::uint8_t unit, double v) = 0;
    virtual void convert_to_specified_units(std::uint8_t unit) = 0;
};

// A length of its own (createSVGLength): default context, so its
// percentages are 0 user units.
class SVGLengthUnbound : public SVGLength {
public:
    SVGLengthUnbound(dom_implementation* dom, double value, std::uint8_t unit, bool read_only)
        : dom_binding(dom), SVGLength(dom), m_value(value), m_unit(unit), m_read_only(read_only)
    {
    }
    std::uint8_t unit_type() override { return m_unit; }
    double value() override;
    void set_value(double v) override;
    double value_in_specified_units() override { return m_value; }
    void set_value_in_specified_units(double v) override;
    std::u16string value_as_string() override { return length_text(m_value, m_unit); }
    void set_value_as_string(const std::u16string& text) override;
    void new_value_specified_units(std::uint8_t unit, double v) override;
    void convert_to_specified_units(std::uint8_t unit) override;

    double m_value;
    std::uint8_t m_unit;
    std::uint8_t m_axis = axis_other;
    bool m_read_only;

private:
    void check_writable() const;
};

class SVGAnimatedLength;

// The baseVal (mode 0) or animVal (mode 1) of an animated length: every read
// consults the element's current record, every base write sets attribute text.
class SVGLengthAttr : public SVGLength {
public:
    SVGLengthAttr(dom_implementation* dom, SVGAnimatedLength* owner, std::uint8_t mode);
    std::uint8_t unit_type() override;
    double value() override;
    void set_value(double v) override;
    double value_in_specified_units() override;
    void set_value_in_specified_units(double v) override;
    std::u16string value_as_string() override;
    void set_value_as_string(const std::u16string& text) override;
    void new_value_specified_units(std::uint8_t unit, double v) override;
    void convert_to_specified_units(std::uint8_t unit) override;

private:
    // The stored length; false without a record.
    bool read(length_value& out) const;
    morvane::svg::length_context context() const;
    void write(double value, std::uint8_t dom_unit);

    SVGAnimatedLength* m_animated; // held through the owner reference
    std::uint8_t m_mode;
};

class SVGAnimatedLength : public virtual dom_binding {
public:
    SVGAnimatedLength(dom_implementation* dom, SVGElement* element, std::uint16_t attribute, std::uint8_t axis);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGAnimatedLength"); }

    SVGElement* element() const { return m_element; }
    std::uint16_t attribute() const { return m_attribute; }
    std::uint8_t axis() const { return m_axis; }

protected:
    void forget_binding(binding* child) override;

private:
    SVGLengthAttr* length(std::uint8_t mode);

    SVGElement* m_element; // held through the owner reference
    std::uint16_t m_attribute;
    std::uint8_t m_axis;
    // Not counted: they hold us, and tell us when they go.
    SVGLengthAttr* m_lengths[2] = {};
    binding* m_selves[2] = {};
};

// ---- Numbers, rectangles, points, matrices ---------------------------------------

class SVGNumber : public virtual dom_binding {
public:
    explicit SVGNumber(dom_implementation* dom, double value = 0) : dom_binding(dom), m_value(value) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGNumber"); }

    double m_value;
};

class SVGRect : public virtual dom_binding {
public:
    SVGRect(dom_implementation* dom, double x, double y, double width, double height, bool read_only)
        : dom_binding(dom), m_values{x, y, width, height}, m_read_only(read_only)
    {
    }
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGRect"); }

    double m_values[4]; // x, y, width, height
    bool m_read_only;
};

class SVGMatrix;

class SVGPoint : public virtual dom_binding {
public:
    explicit SVGPoint(dom_implementation* dom) : dom_binding(dom) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGPoint"); }

    virtual double x() = 0;
    virtual double y() = 0;
    // Throws NO_MODIFICATION_ALLOWED_ERR on a read-only point.
    virtual void set(int coordinate, double v) = 0;
    // A new point: this one mapped through the matrix (untransformed for none).
    virtual binding* matrix_transform(SVGMatrix* m) = 0;
};

class SVGPointUnbound : public SVGPoint {
public:
    SVGPointUnbound(dom_implementation* dom, double x, double y, bool read_only)
        : dom_binding(dom), SVGPoint(dom), m_x(x), m_y(y), m_read_only(read_only)
    {
    }
    double x() override { return m_x; }
    double y() override { return m_y; }
    void set(int coordinate, double v) override;
    binding* matrix_transform(SVGMatrix* m) override;

    double m_x, m_y;
    bool m_read_only;
};

class SVGMatrix : public virtual dom_binding {
public:
    SVGMatrix(dom_implementation* dom, const affine_matrix& m) : dom_binding(dom), m_matrix(m) {}
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGMatrix"); }

    virtual affine_matrix matrix() const { return m_matrix; }
    virtual void set_matrix(const affine_matrix& m) { m_matrix = m; }

private:
    affine_matrix m_matrix;
};

// The matrix behind an argument (null when it is no SVGMatrix).
SVGMatrix* matrix_argument(const binding_value& value);

// ---- Inline style -------------------------------------------------------------

// The element's "style" attribute seen as a declaration: every member reads
// or writes the element's inline-style records and the attribute text.
class SVGInlineStyleDeclarationImpl : public virtual dom_binding {
public:
    SVGInlineStyleDeclarationImpl(dom_implementation* dom, SVGElement* element, morvane::svg::svg_storage* model);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"CSSStyleDeclaration"); }

    std::u16string css_text() const;
    void set_css_text(const std::u16string& text);
    std::uint32_t length() const;
    std::u16string property_value(const std::u16string& name) const;
    std::u16string remove_property(const std::u16string& name);
    void set_property(const std::u16string& name, const std::u16string& value);
    std::u16string item(std::int64_t index) const;

private:
    node_handle element_node() const;
    // Writes the records back as the attribute text ("name: value;").
    void rewrite_attribute();

    SVGElement* m_element; // held through the owner reference
    morvane::svg::svg_storage* m_model;
};

} // namespace morvane::dom::svg
