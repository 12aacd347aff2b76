// Transform lists of the SVG DOM: an element's "transform" attribute seen as
// a live list of SVGTransform items. The list re-reads the attribute text
// whenever it changed behind its back; every change through the list or one
// of its items writes the whole list back as attribute text, which the
// document model parses like any other change. Also SVGAnimatedString, the
// className of styled elements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dom/dom_svg_values.h"

namespace morvane::dom::svg {

// SVGTransform type codes.
constexpr std::uint8_t SVG_TRANSFORM_UNKNOWN = 0;
constexpr std::uint8_t SVG_TRANSFORM_MATRIX = 1;
constexpr std::uint8_t SVG_TRANSFORM_TRANSLATE = 2;
constexpr std::uint8_t SVG_TRANSFORM_SCALE = 3;
constexpr std::uint8_t SVG_TRANSFORM_ROTATE = 4;
constexpr std::uint8_t SVG_TRANSFORM_SKEWX = 5;
constexpr std::uint8_t SVG_TRANSFORM_SKEWY = 6;

// One item as written: its type, its matrix, and for rotations and skews the
// angle in degrees (rotations also their centre).
struct transform_value {
    std::uint8_t type = SVG_TRANSFORM_MATRIX;
    affine_matrix matrix;
    double angle = 0;
    double cx = 0, cy = 0;

    static transform_value translate(double tx, double ty);
    static transform_value scale(double sx, double sy);
    static transform_value rotate(double angle, double cx, double cy);
    static transform_value skew_x(double angle);
    static transform_value skew_y(double angle);
    static transform_value from_matrix(const affine_matrix& m);
};

// The items of a transform attribute; false (and nothing) when the text is
// not a valid transform list. Empty text is an empty list.
bool parse_transform_items(std::u16string_view text, std::vector<transform_value>& out);
// The attribute text of a list ("translate(10 20) rotate(45)").
std::u16string transform_list_text(const std::vector<transform_value>& items);

class SVGTransformList;

class SVGTransform : public virtual dom_binding {
public:
    // A free transform (createSVGTransform...).
    SVGTransform(dom_implementation* dom, const transform_value& value);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGTransform"); }

    // Its value: the list's entry while it is an item of a list.
    transform_value value() const;
    // Replaces the value (NO_MODIFICATION_ALLOWED_ERR on a read-only list's
    // item) and writes the list back.
    void set_value(const transform_value& value);
    bool is_free() const { return m_list == nullptr; }

protected:
    void forget_binding(binding* child) override;

private:
    friend class SVGTransformList;

    transform_value m_own;            // the value while it is no list's item
    SVGTransformList* m_list = nullptr; // held through the owner reference while an item
    SVGMatrix* m_matrix = nullptr;    // the live matrix object; not counted
    binding* m_matrix_self = nullptr;
};

class SVGAnimatedTransformList;

// baseVal (mode 0) or animVal (mode 1, read-only) of an element's transform.
class SVGTransformList : public virtual dom_binding {
public:
    SVGTransformList(dom_implementation* dom, SVGAnimatedTransformList* owner, SVGElement* element,
                     std::uint8_t mode);
    ~SVGTransformList() override;
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGTransformList"); }

    std::uint32_t number_of_items();
    void clear();
    SVGTransform* initialize(SVGTransform* item);
    SVGTransform* get_item(std::uint32_t index);
    SVGTransform* insert_item_before(SVGTransform* item, std::uint32_t index);
    SVGTransform* replace_item(SVGTransform* item, std::uint32_t index);
    SVGTransform* remove_item(std::uint32_t index);
    SVGTransform* append_item(SVGTransform* item) { return insert_item_before(item, 0xFFFFFFFFu); }
    // Null for an empty list.
    SVGTransform* consolidate();

protected:
    void forget_binding(binding* child) override;

private:
    friend class SVGTransform;
    // Re-reads the attribute when its text is not the one the items came from.
    void sync();
    // Writes the items back as the attribute text.
    void write();
    void check_writable() const;
    void check_index(std::uint32_t index);
    // Detaches the wrapper of an entry (it keeps the value as its own).
    void release_entry(std::size_t index);
    // The value to insert, and the wrapper that stands for it (the item
    // itself when it is free, else a copy).
    SVGTransform* adopt(SVGTransform* item, std::size_t index);
    std::size_t index_of(const SVGTransform* item) const;

    SVGElement* m_element; // held through the owner chain
    std::uint8_t m_mode;
    std::vector<transform_value> m_values;
    // The wrapper of each entry, when one is alive: not counted (they hold
    // us), known by their binding address too.
    std::vector<SVGTransform*> m_items;
    std::vector<binding*> m_item_selves;
    std::u16string m_source = null_string(); // attribute text the entries came from
};

class SVGAnimatedTransformList : public virtual dom_binding {
public:
    SVGAnimatedTransformList(dom_implementation* dom, SVGElement* element);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGAnimatedTransformList"); }

protected:
    void forget_binding(binding* child) override;

private:
    SVGElement* m_element; // held through the owner reference
    SVGTransformList* m_lists[2] = {};
    binding* m_selves[2] = {};
};

// className: the "class" attribute (baseVal read and write, animVal read-only).
class SVGAnimatedString : public virtual dom_binding {
public:
    SVGAnimatedString(dom_implementation* dom, SVGElement* element, const char16_t* attribute);
    bool dispatch_member(DISPID& id, const char* name, binding_value* args, int count, binding_value& result,
                         int kind) override;
    std::u16string class_string() const override { return object_string(u"SVGAnimatedString"); }

private:
    SVGElement* m_element; // held through the owner reference
    const char16_t* m_attribute;
};

// The transform behind an argument (null when it is no SVGTransform).
SVGTransform* transform_argument(const binding_value& value);

} // namespace morvane::dom::svg
