/*
 * Implements the CSS value and selector objects. A fixed pool hands out lexical units for one
 * value, and selector and condition trees answer matching, specificity, text and attribute-name
 * queries by recursing into their parts. Matching runs right to left: a combinator first tests its
 * second part on the element itself, then tests its first part on the parent, the previous sibling
 * or the ancestors. Only the rightmost part sees the pseudo-element name. The three-valued
 * match_result lets a descendant search stop once no higher ancestor can succeed.
 */
#include "css/css_objects.h"

namespace morvane::css {

namespace {

// Lower-cases ASCII letters only, by adding 32: 'Q' (0x51) becomes 'q' (0x71). Every other code
// unit, non-ASCII letters included, compares as is.
constexpr char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

constexpr bool is_space(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// An empty prefix always matches. Otherwise only the first prefix.size() units are compared, so
// "en-GB" starts with "EN".
bool starts_with_ignore_case(std::u16string_view s, std::u16string_view prefix)
{
    return s.size() >= prefix.size() && equals_ignore_case(s.substr(0, prefix.size()), prefix);
}

// v occurs in `value` as a whole word delimited by white space or the ends.
bool contains_word(std::u16string_view value, std::u16string_view word)
{
    // An empty word never matches, so [a~=""] fails instead of matching every value.
    if (word.empty()) return false;
    // Every occurrence is tried, restarting one unit later, because a hit may be glued to other
    // text. For "ab" in "xab ab", the hit at 1 fails because 'x' precedes it, and the hit at 4
    // succeeds.
    for (std::size_t pos = value.find(word); pos != std::u16string_view::npos; pos = value.find(word, pos + 1)) {
        const bool start_ok = pos == 0 || is_space(value[pos - 1]);
        const std::size_t end = pos + word.size();
        const bool end_ok = end == value.size() || is_space(value[end]);
        if (start_ok && end_ok) return true;
    }
    return false;
}

// Widens each byte to a char16_t, so only ASCII literals come out right.
void append_ascii(std::u16string& out, const char* s)
{
    while (*s) out.push_back(static_cast<char16_t>(*s++));
}

} // namespace

bool equals_ignore_case(std::u16string_view a, std::u16string_view b)
{
    // Lengths must be equal before the units are folded and compared one by one.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// --- lexical units ----------------------------------------------------------

std::u16string_view lexical_unit::text() const
{
    // A unit that was not handed out by a pool, or that has no text, yields an empty view. The
    // view points into the pool's buffer and is invalidated when that buffer changes.
    if (!pool || text_index < 0) return {};
    return pool->text(text_index, text_length);
}

void lexical_unit_pool::clear()
{
    // Units keep their old contents here; allocate() resets each one as it hands it out.
    m_count = 0;
    m_text.clear();
}

lexical_unit* lexical_unit_pool::allocate()
{
    // When the pool is full, error 101 is thrown as a css_parse_exception rather than returned.
    if (m_count >= m_units.size()) {
        css_parse_exception e;
        e.code = 101;
        throw e;
    }
    lexical_unit* u = &m_units[m_count++];
    *u = lexical_unit{};
    // The back pointer lets text() resolve text_index without the parser.
    u->pool = this;
    return u;
}

std::int32_t lexical_unit_pool::add_text(std::u16string_view text)
{
    // Units record an offset and a length instead of a view, so a later append that moves the
    // buffer leaves them valid.
    const auto index = static_cast<std::int32_t>(m_text.size());
    m_text.append(text);
    return index;
}

std::u16string_view lexical_unit_pool::text(std::int32_t index, std::int32_t length) const
{
    return std::u16string_view(m_text).substr(static_cast<std::size_t>(index), static_cast<std::size_t>(length));
}

// --- conditions -------------------------------------------------------------

css_condition_combinator::css_condition_combinator(std::unique_ptr<css_condition> first,
                                                   std::unique_ptr<css_condition> second)
    : css_condition(combinator), m_first(std::move(first)), m_second(std::move(second))
{
}

std::uint32_t css_condition_combinator::specificity() const
{
    // Specificities add. With weights 0x10000, 0x100 and 1, ".a#b" gives 0x100 + 0x10000 =
    // 0x10100. Each count stays in its own byte while it is below 256.
    return m_first->specificity() + m_second->specificity();
}

bool css_condition_combinator::match(const css_match_tree& tree, css_match_tree::node n) const
{
    // Both conditions must hold on the same element; the second is not evaluated once the first
    // fails.
    return m_first->match(tree, n) && m_second->match(tree, n);
}

void css_condition_combinator::write_text(std::u16string& out) const
{
    // Parts are written back to back with no separator, so ".a" then "#b" gives ".a#b".
    m_first->write_text(out);
    m_second->write_text(out);
}

void css_condition_combinator::collect_attributes(std::vector<std::u16string>& names) const
{
    m_first->collect_attributes(names);
    m_second->collect_attributes(names);
}

css_condition_attribute::css_condition_attribute(int type, std::u16string name, std::u16string value,
                                                 bool specified)
    : css_condition(type), m_name(std::move(name)), m_value(std::move(value)), m_specified(specified)
{
}

bool css_condition_attribute::match(const css_match_tree& tree, css_match_tree::node n) const
{
    std::u16string value;
    // An absent attribute fails every form, bare [a] included.
    if (!tree.attribute_value(n, m_name, value)) return false;
    // Bare [a] only needs the attribute to exist.
    if (!m_specified) return true;
    switch (type()) {
    case one_of_attribute: return contains_word(value, m_value);
    // True when the value begins with m_value, e.g. "en-US" with "en". A value shorter than
    // m_value fails.
    case begin_hyphen_attribute: return value.compare(0, m_value.size(), m_value) == 0;
    // [a=v] compares exactly, case included.
    default: return value == m_value;
    }
}

void css_condition_attribute::write_text(std::u16string& out) const
{
    out += u'[';
    out += m_name;
    if (m_specified) {
        append_ascii(out, type() == one_of_attribute ? "~=" : type() == begin_hyphen_attribute ? "|=" : "=");
        out += u'"';
        out += m_value;
        out += u'"';
    }
    out += u']';
}

void css_condition_attribute::collect_attributes(std::vector<std::u16string>& names) const
{
    names.push_back(m_name);
}

bool css_condition_id::match(const css_match_tree& tree, css_match_tree::node n) const
{
    std::u16string value;
    // Compared exactly with the ID as the tree stores it.
    return tree.element_id(n, value) && value == m_value;
}

void css_condition_id::write_text(std::u16string& out) const
{
    out += u'#';
    out += m_value;
}

// The collected names tell the caller which attributes this selector reads; an id condition reads
// "id".
void css_condition_id::collect_attributes(std::vector<std::u16string>& names) const { names.push_back(u"id"); }

bool css_condition_class::match(const css_match_tree& tree, css_match_tree::node n) const
{
    std::u16string value;
    // The class must be a whole word: .b matches class="a b" but not class="ab".
    return tree.attribute_value(n, u"class", value) && contains_word(value, m_value);
}

void css_condition_class::write_text(std::u16string& out) const
{
    out += u'.';
    out += m_value;
}

void css_condition_class::collect_attributes(std::vector<std::u16string>& names) const
{
    names.push_back(u"class");
}

bool css_condition_pseudo_class::match(const css_match_tree& tree, css_match_tree::node n) const
{
    // The name is ASCII case folded, so ":First-Child" also works.
    if (!equals_ignore_case(m_name, u"first-child")) return false;
    // A root element has no parent and never matches; otherwise no element may precede it among
    // its siblings.
    return tree.parent_element(n) != nullptr && tree.previous_element_sibling(n) == nullptr;
}

void css_condition_pseudo_class::write_text(std::u16string& out) const
{
    out += u':';
    out += m_name;
}

bool css_condition_lang::match(const css_match_tree& tree, css_match_tree::node n) const
{
    std::u16string value;
    // Only the element's own xml:lang counts: "en-GB" matches :lang(EN), while an element without
    // its own attribute fails.
    return tree.xml_lang(n, value) && starts_with_ignore_case(value, m_prefix);
}

void css_condition_lang::write_text(std::u16string& out) const
{
    append_ascii(out, ":lang(");
    out += m_prefix;
    out += u')';
}

void css_condition_lang::collect_attributes(std::vector<std::u16string>& names) const
{
    names.push_back(u"xml:lang");
}

// --- selectors --------------------------------------------------------------

void css_selector_element::write_text(std::u16string& out) const
{
    if (m_name.empty())
        out += u'*';
    else
        out += m_name;
}

match_result css_selector_element::match_detail(const css_match_tree& tree, css_match_tree::node n,
                                                std::u16string_view) const
{
    // An empty name (the universal selector) matches any element; otherwise the tree compares the
    // qualified name. The requested pseudo-element is ignored here.
    if (m_name.empty() || tree.has_name(n, m_name)) return match_result::matched;
    return match_result::failed;
}

void css_selector_pseudo_element::write_text(std::u16string& out) const
{
    out += u':';
    out += m_name;
}

match_result css_selector_pseudo_element::match_detail(const css_match_tree&, css_match_tree::node,
                                                       std::u16string_view pseudo) const
{
    // Matches only when the caller asks for a pseudo-element of this name, ASCII case folded. A
    // request with an empty name always fails.
    return !pseudo.empty() && equals_ignore_case(pseudo, m_name) ? match_result::matched : match_result::failed;
}

css_selector_conditional::css_selector_conditional(std::unique_ptr<css_selector> simple,
                                                   std::unique_ptr<css_condition> condition)
    : css_selector(conditional), m_simple(std::move(simple)), m_condition(std::move(condition))
{
}

std::uint32_t css_selector_conditional::specificity() const
{
    // For example, "p.x" gives 1 + 0x100 = 0x101.
    return m_simple->specificity() + m_condition->specificity();
}

void css_selector_conditional::write_text(std::u16string& out) const
{
    // "*" is implied before conditions, as in ".a" or "#b".
    const bool universal = m_simple->type() == element &&
                           static_cast<const css_selector_element&>(*m_simple).name().empty();
    // A universal simple part with ".a" is written ".a"; a named one gives "p.a".
    if (!universal) m_simple->write_text(out);
    m_condition->write_text(out);
}

void css_selector_conditional::collect_attributes(std::vector<std::u16string>& names) const
{
    m_simple->collect_attributes(names);
    m_condition->collect_attributes(names);
}

match_result css_selector_conditional::match_detail(const css_match_tree& tree, css_match_tree::node n,
                                                    std::u16string_view pseudo) const
{
    // Both failed and failed_all from the simple part pass through unchanged.
    const match_result r = m_simple->match_detail(tree, n, pseudo);
    if (r != match_result::matched) return r;
    // A failing condition gives only "failed", so an enclosing descendant search goes on to higher
    // ancestors.
    return m_condition->match(tree, n) ? match_result::matched : match_result::failed;
}

css_selector_combinator::css_selector_combinator(int type, std::unique_ptr<css_selector> first,
                                                 std::unique_ptr<css_selector> second)
    : css_selector(type), m_first(std::move(first)), m_second(std::move(second))
{
}

std::uint32_t css_selector_combinator::specificity() const
{
    // For example, "div > p" gives 1 + 1 = 2.
    return m_first->specificity() + m_second->specificity();
}

void css_selector_combinator::write_text(std::u16string& out) const
{
    m_first->write_text(out);
    // A pseudo-element is held as a child of its element part but written attached.
    if (m_second->type() == pseudo_element) {
    } else if (type() == child) {
        append_ascii(out, " > ");
    } else if (type() == direct_adjacent) {
        append_ascii(out, " + ");
    } else {
        // The descendant combinator is written as a single space.
        out += u' ';
    }
    m_second->write_text(out);
}

void css_selector_combinator::collect_attributes(std::vector<std::u16string>& names) const
{
    m_first->collect_attributes(names);
    m_second->collect_attributes(names);
}

// Recursion follows the selector's own chain, whose length the parser bounds.
match_result css_selector_combinator::match_detail(const css_match_tree& tree, css_match_tree::node n,
                                                   std::u16string_view pseudo) const
{
    // The right part must match n itself. Failing here is plain "failed", because an enclosing
    // descendant search may still succeed from a higher ancestor.
    if (m_second->match_detail(tree, n, pseudo) != match_result::matched) return match_result::failed;
    switch (type()) {
    case child: {
        const css_match_tree::node parent = tree.parent_element(n);
        // With no parent, n is the root, so no higher starting point can have a parent either;
        // hence failed_all.
        if (!parent) return match_result::failed_all;
        // The parent is tested without the pseudo-element name, which applies only to the
        // rightmost part. Its result, failed_all included, passes up unchanged.
        return m_first->match_detail(tree, parent, {});
    }
    case direct_adjacent: {
        const css_match_tree::node sibling = tree.previous_element_sibling(n);
        // A missing sibling fails only this starting point, since a higher ancestor may have one.
        if (!sibling) return match_result::failed;
        const match_result r = m_first->match_detail(tree, sibling, {});
        return r == match_result::failed_all ? match_result::failed_all
               : r == match_result::matched  ? match_result::matched
                                             : match_result::failed;
    }
    default:
        // Walks the ancestors from the parent upward. Matched or failed_all stops the walk; failed
        // moves on to the next ancestor.
        for (css_match_tree::node a = tree.parent_element(n); a; a = tree.parent_element(a)) {
            const match_result r = m_first->match_detail(tree, a, {});
            if (r != match_result::failed) return r;
        }
        // After every ancestor has failed, failed_all is returned. Any higher starting point of an
        // enclosing descendant search has a subset of these ancestors, so it would fail too.
        return match_result::failed_all;
    }
}

} // namespace morvane::css
