// The CSS level 2 parser: one event-driven (SAC-style) parser for whole style
// sheets, declaration lists ("style" attributes) and single property values.
//
// Error codes reported to the error handler:
//   1 no input, 10 end of input inside a string, comment or block,
//   11/12 unexpected character, 13 unexpected token, 14 token after a value,
//   15 property name without ":", 16 missing ";" after @charset, 17 missing or
//   invalid term, 18 integer out of range, 20 bad hash colour, 21 missing "{",
//   30 bad rgb() arguments, 34 bad attr() argument, 45 @charset without a
//   string, 101 more than 128 units in a value.
//
// Recovery: an error inside a value drops that declaration; any other error in
// a declaration list ends the list (inside a rule, the rule ends and parsing
// resumes at the top level); an error in a selector drops the whole rule.
// Skipping steps over nested {} blocks and stops after the first ";" or "}" at
// the starting level. Nothing recurses per nesting level without a bound, and
// errors are returned internally rather than thrown, so hostile text with
// many faults costs no more than valid text of the same size.
#pragma once

#include "core/io_readers.h"
#include "css/css_objects.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::css {

using media_list = std::vector<std::u16string>;
using selector_list_ptr = std::shared_ptr<const selector_list>;

// Receiver of parse events. Every event does nothing by default.
class css_handler {
public:
    virtual ~css_handler() = default;
    virtual void start_document(std::u16string_view /*source*/) {}
    virtual void end_document() {}
    virtual void comment(std::u16string_view /*text*/) {}
    virtual void ignorable_at_rule(std::u16string_view /*text*/) {}
    virtual void namespace_declaration(std::u16string_view /*prefix*/, std::u16string_view /*uri*/) {}
    virtual void import_style(std::u16string_view /*uri*/, const media_list& /*media*/,
                              std::u16string_view /*default_namespace*/) {}
    virtual void start_media(const media_list& /*media*/) {}
    virtual void end_media(const media_list& /*media*/) {}
    virtual void start_page(std::u16string_view /*name*/, std::u16string_view /*pseudo_page*/) {}
    virtual void end_page(std::u16string_view /*name*/, std::u16string_view /*pseudo_page*/) {}
    virtual void start_font_face() {}
    virtual void end_font_face() {}
    // The handler may keep the selector list (shared ownership).
    virtual void start_selector(const selector_list_ptr& /*selectors*/) {}
    virtual void end_selector(const selector_list_ptr& /*selectors*/) {}
    // `value` is valid only during the call (it lives in the parser's pool).
    virtual void property(std::u16string_view /*name*/, const lexical_unit* /*value*/, bool /*important*/) {}
};

// Told of every parse error; without one errors are silent.
class css_error_handler {
public:
    virtual ~css_error_handler() = default;
    virtual void error(const css_parse_exception& e) = 0;
};

class css_parser {
public:
    css_parser();
    ~css_parser();
    css_parser(const css_parser&) = delete;
    css_parser& operator=(const css_parser&) = delete;

    // The current handler is a setting that callers swap in and restore.
    css_handler* handler() const { return m_handler; }
    css_handler* set_handler(css_handler* handler);  // returns the previous one
    void set_error_handler(css_error_handler* handler) { m_error_handler = handler; }

    // Whole style sheet: start_document, then the rules' events. Every error
    // is recovered from within the rule it occurs in, so the sheet is read to
    // its end and no end_document follows; the result has code 0 (1 for a
    // missing reader).
    css_parse_exception parse_style_sheet(std::u16string_view text, std::u16string_view source = {});
    // The same over a character reader (a sheet in memory or in a stream),
    // read to its end first; null is error 1.
    css_parse_exception parse_style_sheet(base_string_reader<char16_t>* input, std::u16string_view source = {});
    // Declaration list of a "style" attribute: property events only.
    void parse_style_declaration(std::u16string_view text);
    // One property value: its first unit, or null when it does not parse
    // (the error goes to the error handler). Valid until the next parse.
    const lexical_unit* parse_property_value(std::u16string_view text);
    // Comma-separated identifiers (the "media" attribute, @media).
    media_list parse_media(std::u16string_view text);
    // A selector list (for the DOM); null when it does not parse.
    selector_list_ptr parse_selectors(std::u16string_view text);

    // Longest chain of simple selectors and conditions accepted in one selector;
    // longer selectors are an error (13) and their rule is dropped.
    static constexpr std::size_t k_max_selector_parts = 256;

private:
    class impl;
    std::unique_ptr<impl> m_impl;
    css_handler* m_handler = nullptr;
    css_error_handler* m_error_handler = nullptr;
};

} // namespace morvane::css
