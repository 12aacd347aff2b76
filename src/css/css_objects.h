// CSS value and selector objects produced by the CSS parser: chains of typed
// lexical units (one property value), selectors and conditions with their
// matching rules, specificity and text form, and the parse error record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// A CSS syntax error. Thrown inside the parser only; the parser reports it to
// the error handler and recovers, so it never reaches the document model.
struct css_parse_exception {
    int code = 0;          // see the table in css_parser.h
    int line = -1;         // 1-based, -1 when unknown
    int column = -1;       // 1-based, -1 when unknown
    std::u16string token;  // text of the token at the error
};

namespace css {

// Lexical unit types (the SAC codes plus 43 for an unknown dimension).
enum lexical_type : std::uint8_t {
    lu_operator_comma = 1,
    lu_operator_slash = 5,
    lu_inherit = 13,
    lu_integer = 14,
    lu_real = 15,
    lu_em = 16,
    lu_ex = 17,
    lu_pixel = 18,
    lu_inch = 19,
    lu_centimeter = 20,
    lu_millimeter = 21,
    lu_point = 22,
    lu_pica = 23,
    lu_percentage = 24,
    lu_uri = 25,
    lu_counter_function = 26,
    lu_counters_function = 27,
    lu_rgbcolor = 28,  // params: three integer or percentage units separated by comma units
    lu_degree = 29,
    lu_gradian = 30,
    lu_radian = 31,
    lu_millisecond = 32,
    lu_second = 33,
    lu_hertz = 34,
    lu_kilohertz = 35,
    lu_ident = 36,
    lu_string_value = 37,
    lu_attr = 38,
    lu_rect_function = 39,
    lu_function = 42,
    lu_dimension = 43,  // real value plus the unit name as text
};

// One value may hold at most this many units, parameters included (error 101).
constexpr std::size_t k_max_value_units = 128;

class lexical_unit_pool;

// One term of a property value. Units live in the parser's pool and stay
// valid until the parser parses its next value.
struct lexical_unit {
    std::uint8_t type = 0;
    const lexical_unit_pool* pool = nullptr;
    const lexical_unit* prev = nullptr;
    const lexical_unit* next = nullptr;
    std::int32_t text_index = -1;  // into the pool's text; -1 when absent
    std::int32_t text_length = 0;
    std::int32_t int_value = 0;    // integers (type 14)
    double real_value = 0;         // reals, percentages, dimensions
    const lexical_unit* params = nullptr;  // function parameters (first unit)

    // Identifier, string, URI address, function name or unknown unit name.
    std::u16string_view text() const;
    bool has_text() const { return text_index >= 0; }
    // Integer or real value as a double.
    double number() const { return type == lu_integer ? int_value : real_value; }
};

// Fixed storage for the units of one value plus their text.
class lexical_unit_pool {
public:
    void clear();
    // Throws css_parse_exception 101 when the value would exceed k_max_value_units.
    lexical_unit* allocate();
    std::int32_t add_text(std::u16string_view text);
    std::u16string_view text(std::int32_t index, std::int32_t length) const;
    std::size_t size() const { return m_count; }

private:
    std::array<lexical_unit, k_max_value_units> m_units{};
    std::size_t m_count = 0;
    std::u16string m_text;
};

// ---------------------------------------------------------------------------
// Selector matching works on any element tree through this narrow view; the
// cascade supplies one over the XML storage. Nodes are opaque element handles;
// a null handle means "none".
class css_match_tree {
public:
    using node = const void*;
    virtual ~css_match_tree() = default;
    virtual node parent_element(node n) const = 0;
    virtual node previous_element_sibling(node n) const = 0;
    // The element's qualified name as the document spelled it (prefix included).
    virtual bool has_name(node n, std::u16string_view qualified_name) const = 0;
    // Value of the attribute with that qualified name; false when absent.
    virtual bool attribute_value(node n, std::u16string_view qualified_name, std::u16string& value) const = 0;
    // The element's ID as the storage keeps it; false when it has none.
    virtual bool element_id(node n, std::u16string& id) const = 0;
    // The element's own "xml:lang"; false when absent.
    virtual bool xml_lang(node n, std::u16string& lang) const = 0;
};

// Result of matching one selector part: besides "matched", a descendant
// search may stop early when no higher ancestor can help (keeps chains of
// descendant combinators linear instead of exponential).
enum class match_result { matched, failed, failed_all };

// Specificity weights.
constexpr std::uint32_t k_specificity_id = 0x10000;
constexpr std::uint32_t k_specificity_class = 0x100;
constexpr std::uint32_t k_specificity_element = 1;

// Conditions: type codes as in SAC.
class css_condition {
public:
    enum : int { combinator = 0, attribute = 4, id = 5, lang = 6, one_of_attribute = 7,
                 begin_hyphen_attribute = 8, class_name = 9, pseudo_class = 10 };
    virtual ~css_condition() = default;
    virtual std::uint32_t specificity() const = 0;
    virtual bool match(const css_match_tree& tree, css_match_tree::node n) const = 0;
    virtual void write_text(std::u16string& out) const = 0;
    virtual void collect_attributes(std::vector<std::u16string>& names) const = 0;
    int type() const { return m_type; }

protected:
    explicit css_condition(int type) : m_type(type) {}

private:
    int m_type;
};

class css_condition_combinator final : public css_condition {
public:
    css_condition_combinator(std::unique_ptr<css_condition> first, std::unique_ptr<css_condition> second);
    std::uint32_t specificity() const override;
    bool match(const css_match_tree& tree, css_match_tree::node n) const override;
    void write_text(std::u16string& out) const override;
    void collect_attributes(std::vector<std::u16string>& names) const override;
    const css_condition& first() const { return *m_first; }
    const css_condition& second() const { return *m_second; }

private:
    std::unique_ptr<css_condition> m_first, m_second;
};

// [a], [a=v] (type 4), [a~=v] (7), [a|=v] (8).
class css_condition_attribute final : public css_condition {
public:
    css_condition_attribute(int type, std::u16string name, std::u16string value, bool specified);
    std::uint32_t specificity() const override { return k_specificity_class; }
    bool match(const css_match_tree& tree, css_match_tree::node n) const override;
    void write_text(std::u16string& out) const override;
    void collect_attributes(std::vector<std::u16string>& names) const override;
    const std::u16string& name() const { return m_name; }
    const std::u16string& value() const { return m_value; }
    bool specified() const { return m_specified; }

private:
    std::u16string m_name, m_value;
    bool m_specified;
};

class css_condition_id final : public css_condition {
public:
    explicit css_condition_id(std::u16string value) : css_condition(id), m_value(std::move(value)) {}
    std::uint32_t specificity() const override { return k_specificity_id; }
    bool match(const css_match_tree& tree, css_match_tree::node n) const override;
    void write_text(std::u16string& out) const override;
    void collect_attributes(std::vector<std::u16string>& names) const override;
    const std::u16string& value() const { return m_value; }

private:
    std::u16string m_value;
};

class css_condition_class final : public css_condition {
public:
    explicit css_condition_class(std::u16string value) : css_condition(class_name), m_value(std::move(value)) {}
    std::uint32_t specificity() const override { return k_specificity_class; }
    bool match(const css_match_tree& tree, css_match_tree::node n) const override;
    void write_text(std::u16string& out) const override;
    void collect_attributes(std::vector<std::u16string>& names) const override;
    const std::u16string& value() const { return m_value; }

private:
    std::u16string m_value;
};

// Only "first-child" can ever match; other pseudo-classes never do.
class css_condition_pseudo_class final : public css_condition {
public:
    explicit css_condition_pseudo_class(std::u16string name) : css_condition(pseudo_class), m_name(std::move(name)) {}
    std::uint32_t specificity() const override { return k_specificity_class; }
    bool match(const css_match_tree& tree, css_match_tree::node n) const override;
    void write_text(std::u16string& out) const override;
    void collect_attributes(std::vector<std::u16string>&) const override {}
    const std::u16string& name() const { return m_name; }

private:
    std::u16string m_name;
};

// :lang(prefix): the element's own xml:lang begins with the prefix (ASCII case folded).
class css_condition_lang final : public css_condition {
public:
    explicit css_condition_lang(std::u16string prefix) : css_condition(lang), m_prefix(std::move(prefix)) {}
    std::uint32_t specificity() const override { return k_specificity_class; }
    bool match(const css_match_tree& tree, css_match_tree::node n) const override;
    void write_text(std::u16string& out) const override;
    void collect_attributes(std::vector<std::u16string>& names) const override;
    const std::u16string& prefix() const { return m_prefix; }

private:
    std::u16string m_prefix;
};

// Selectors: type codes as in SAC. `pseudo_element` names the pseudo-element
// the caller asks for; empty (as the cascade asks) never matches one.
class css_selector {
public:
    enum : int { conditional = 0, element = 4, pseudo_element = 9, descendant = 10, child = 11,
                 direct_adjacent = 12 };
    virtual ~css_selector() = default;
    virtual std::uint32_t specificity() const = 0;
    bool match(const css_match_tree& tree, css_match_tree::node n, std::u16string_view pseudo = {}) const
    {
        return n && match_detail(tree, n, pseudo) == match_result::matched;
    }
    virtual void write_text(std::u16string& out) const = 0;
    virtual void collect_attributes(std::vector<std::u16string>& names) const = 0;
    virtual match_result match_detail(const css_match_tree& tree, css_match_tree::node n,
                                      std::u16string_view pseudo) const = 0;
    int type() const { return m_type; }
    std::u16string text() const
    {
        std::u16string s;
        write_text(s);
        return s;
    }

protected:
    explicit css_selector(int type) : m_type(type) {}

private:
    int m_type;
};

using selector_list = std::vector<std::unique_ptr<css_selector>>;

class css_selector_element final : public css_selector {
public:
    // An empty name is the universal selector "*".
    css_selector_element(std::u16string ns, std::u16string name)
        : css_selector(element), m_namespace(std::move(ns)), m_name(std::move(name)) {}
    std::uint32_t specificity() const override { return m_name.empty() ? 0 : k_specificity_element; }
    void write_text(std::u16string& out) const override;
    void collect_attributes(std::vector<std::u16string>&) const override {}
    match_result match_detail(const css_match_tree& tree, css_match_tree::node n,
                              std::u16string_view pseudo) const override;
    const std::u16string& name() const { return m_name; }

private:
    std::u16string m_namespace, m_name;
};

class css_selector_pseudo_element final : public css_selector {
public:
    explicit css_selector_pseudo_element(std::u16string name) : css_selector(pseudo_element), m_name(std::move(name)) {}
    std::uint32_t specificity() const override { return 0; }
    void write_text(std::u16string& out) const override;
    void collect_attributes(std::vector<std::u16string>&) const override {}
    match_result match_detail(const css_match_tree& tree, css_match_tree::node n,
                              std::u16string_view pseudo) const override;
    const std::u16string& name() const { return m_name; }

private:
    std::u16string m_name;
};

class css_selector_conditional final : public css_selector {
public:
    css_selector_conditional(std::unique_ptr<css_selector> simple, std::unique_ptr<css_condition> condition);
    std::uint32_t specificity() const override;
    void write_text(std::u16string& out) const override;
    void collect_attributes(std::vector<std::u16string>& names) const override;
    match_result match_detail(const css_match_tree& tree, css_match_tree::node n,
                              std::u16string_view pseudo) const override;
    const css_selector& simple() const { return *m_simple; }
    const css_condition& condition() const { return *m_condition; }

private:
    std::unique_ptr<css_selector> m_simple;
    std::unique_ptr<css_condition> m_condition;
};

// Descendant (10), child (11) and direct adjacent (12): `first` is the
// ancestor / parent / preceding sibling selector, `second` the simple selector
// that must match the element itself.
class css_selector_combinator final : public css_selector {
public:
    css_selector_combinator(int type, std::unique_ptr<css_selector> first, std::unique_ptr<css_selector> second);
    std::uint32_t specificity() const override;
    void write_text(std::u16string& out) const override;
    void collect_attributes(std::vector<std::u16string>& names) const override;
    match_result match_detail(const css_match_tree& tree, css_match_tree::node n,
                              std::u16string_view pseudo) const override;
    const css_selector& first() const { return *m_first; }
    const css_selector& second() const { return *m_second; }

private:
    std::unique_ptr<css_selector> m_first, m_second;
};

// The names the Part's text uses for the three combinators.
using css_selector_descendant = css_selector_combinator;
using css_selector_child = css_selector_combinator;
using css_selector_direct_adjacent = css_selector_combinator;

// ASCII-only case-insensitive comparison (CSS keywords, units, pseudo names).
bool equals_ignore_case(std::u16string_view a, std::u16string_view b);

} // namespace css
} // namespace morvane
