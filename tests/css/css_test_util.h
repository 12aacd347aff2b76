// Shared helpers for the CSS tests: an event recorder, a tiny element tree
// for selector matching, and UTF-8 to UTF-16 conversion for readable cases.
#pragma once

#include "css/css_parser.h"

#include <memory>
#include <string>
#include <vector>

namespace css_test {

// Widens each byte to one UTF-16 unit, so ASCII text round-trips with u8; for example "g.b"
// becomes u"g.b".
inline std::u16string u16(const std::string& s)
{
    std::u16string out;
    for (unsigned char c : s) out.push_back(c);
    return out;
}

// Any unit of 128 or above becomes '?', so a name with non-ASCII characters still yields a
// printable event line.
inline std::string u8(std::u16string_view s)
{
    std::string out;
    for (char16_t c : s) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

std::string describe_value(const morvane::css::lexical_unit* u);

// Records every event as a line of text.
class recorder : public morvane::css::css_handler, public morvane::css::css_error_handler {
public:
    // Event lines in the order the handler received them, so a test can compare the whole sequence
    // at once.
    std::vector<std::string> events;
    // The code of each css_parse_exception passed to error(), in arrival order.
    std::vector<int> errors;

    void start_document(std::u16string_view) override { events.push_back("start-doc"); }
    void end_document() override { events.push_back("end-doc"); }
    void ignorable_at_rule(std::u16string_view t) override { events.push_back("ignorable " + u8(t)); }
    // Yields "import <uri>" followed by one " <medium>" per medium; the third argument is not
    // recorded.
    void import_style(std::u16string_view uri, const morvane::css::media_list& m, std::u16string_view) override
    {
        events.push_back("import " + u8(uri) + media(m));
    }
    void start_media(const morvane::css::media_list& m) override { events.push_back("media" + media(m)); }
    void end_media(const morvane::css::media_list&) override { events.push_back("end-media"); }
    // Joins name and pseudo page with a colon even when either is empty; for example ("", "first")
    // gives "page :first".
    void start_page(std::u16string_view n, std::u16string_view p) override
    {
        events.push_back("page " + u8(n) + ":" + u8(p));
    }
    void end_page(std::u16string_view, std::u16string_view) override { events.push_back("end-page"); }
    void start_font_face() override { events.push_back("font-face"); }
    void end_font_face() override { events.push_back("end-font-face"); }
    // Each selector's text goes in brackets; two selectors a and b give "rule [a] [b]".
    void start_selector(const morvane::css::selector_list_ptr& list) override
    {
        std::string s = "rule";
        for (const auto& sel : *list) s += " [" + u8(sel->text()) + "]";
        events.push_back(s);
    }
    void end_selector(const morvane::css::selector_list_ptr&) override { events.push_back("end-rule"); }
    // Records "name=<value>", with " !" appended for an important declaration.
    void property(std::u16string_view name, const morvane::css::lexical_unit* v, bool important) override
    {
        events.push_back(u8(name) + "=" + describe_value(v) + (important ? " !" : ""));
    }
    void error(const morvane::css_parse_exception& e) override { errors.push_back(e.code); }

private:
    // Puts a space before each medium, so an empty list adds nothing and the event reads just
    // "media".
    static std::string media(const morvane::css::media_list& m)
    {
        std::string s;
        for (const auto& n : m) s += " " + u8(n);
        return s;
    }
};

// A minimal element tree for matching.
struct element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    // Null only for the root; add() sets it for every child.
    element* parent = nullptr;
    // Children are heap-allocated through unique_ptr, so pointers to them stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<element>> children;

    // Returns a raw pointer to the new child, which this element owns; it lives as long as this
    // element.
    element* add(std::string child_name, std::vector<std::pair<std::string, std::string>> attrs = {})
    {
        auto e = std::make_unique<element>();
        e->name = std::move(child_name);
        e->attributes = std::move(attrs);
        e->parent = this;
        children.push_back(std::move(e));
        return children.back().get();
    }
    // Linear search: with duplicate names the first pair wins; a missing name yields nullptr.
    const std::string* attribute(const std::string& n) const
    {
        for (const auto& a : attributes)
            if (a.first == n) return &a.second;
        return nullptr;
    }
};

// Every node handed to these overrides is cast to element, so callers must pass pointers to
// element objects.
class tree : public morvane::css::css_match_tree {
public:
    node parent_element(node n) const override { return static_cast<const element*>(n)->parent; }
    // Scans the parent's children until it reaches n and returns the one seen just before it; a
    // first child or the root yields nullptr.
    node previous_element_sibling(node n) const override
    {
        const element* e = static_cast<const element*>(n);
        if (!e->parent) return nullptr;
        const element* prev = nullptr;
        for (const auto& c : e->parent->children) {
            if (c.get() == e) return prev;
            prev = c.get();
        }
        return nullptr;
    }
    // Exact, case-sensitive comparison of the widened name.
    bool has_name(node n, std::u16string_view name) const override
    {
        return u16(static_cast<const element*>(n)->name) == name;
    }
    bool attribute_value(node n, std::u16string_view name, std::u16string& value) const override
    {
        // Leaves value untouched when the attribute is missing; the return value alone tells the
        // caller whether it was found.
        const std::string* v = static_cast<const element*>(n)->attribute(u8(name));
        if (v) value = u16(*v);
        return v != nullptr;
    }
    bool element_id(node n, std::u16string& id) const override { return attribute_value(n, u"id", id); }
    // Reads the attribute literally named "xml:lang"; no namespace lookup is involved.
    bool xml_lang(node n, std::u16string& lang) const override { return attribute_value(n, u"xml:lang", lang); }
};

} // namespace css_test
