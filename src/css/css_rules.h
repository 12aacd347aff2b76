// Style sheets and their rules as the cascade keeps them: style rules with one
// declaration block per namespace, media rules with nested rules, import rules
// with the imported sheet's rules, and the sheets that own them.
#pragma once

#include "core/types_data.h"
#include "css/css_consumer.h"
#include "css/css_parser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

class css_engine;
class css_stylesheet;

// The declarations of one rule for one namespace, in source order: value
// records (identifier first) built by that namespace's consumer, packed in one
// buffer. The buffer is never touched once the rule is complete, because
// style-sheet layers point into it.
struct css_declaration_block {
    css_consumer* consumer = nullptr;
    byte_buffer data;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> records;  // (offset, size) in data
    std::vector<std::uint8_t> important;                            // one flag per record

    std::size_t size() const { return records.size(); }
    declaration_ref at(std::size_t i) const
    {
        return {data.data() + records[i].first, records[i].second};
    }
};

class css_rule {
public:
    enum : int { style_rule = 1, import_rule = 2, media_rule = 3 };

    virtual ~css_rule() = default;
    int type() const { return m_type; }
    // The rule as CSS text (the CSS DOM's cssText).
    virtual void write_text(std::u16string& out) const = 0;

    css_stylesheet* m_parent_sheet = nullptr;
    css_rule* m_parent_rule = nullptr;

protected:
    explicit css_rule(int type) : m_type(type) {}

private:
    int m_type;
};

class css_stylesheet {
public:
    virtual ~css_stylesheet() = default;
    // Deletes the rules and the parent link.
    void clear();
    // Every rule as text, in order.
    void write_rules(std::u16string& out) const;

    std::vector<std::unique_ptr<css_rule>> m_rules;  // source order
    css_rule* m_parent_rule = nullptr;
    bool m_alternate = false;
    bool m_enabled = true;
    std::u16string m_title;
    std::u16string m_type;
    std::u16string m_href;
    css::media_list m_media;
    xml_node* m_owner = nullptr;  // the style element or the processing instruction
    css_engine* m_engine = nullptr;
};

class css_style_rule final : public css_rule {
public:
    css_style_rule() : css_rule(style_rule) {}
    void write_text(std::u16string& out) const override;
    // The block for namespace `ns`; null when the rule has none.
    const css_declaration_block* block(std::uint8_t ns) const;
    css_declaration_block* block(std::uint8_t ns);

    css::selector_list_ptr m_selectors;
    std::vector<std::pair<std::uint8_t, css_declaration_block>> m_blocks;  // (namespace index, block)
};

// A media rule is a nested sheet that applies only for its media list.
class css_media_rule : public css_stylesheet, public css_rule {
public:
    css_media_rule() : css_rule(media_rule) {}
    void write_text(std::u16string& out) const override;

protected:
    explicit css_media_rule(int type) : css_rule(type) {}
};

// An @import: the imported sheet's rules; disabled until they have loaded.
class css_import_rule final : public css_media_rule {
public:
    css_import_rule() : css_media_rule(import_rule) { m_enabled = false; }
    void write_text(std::u16string& out) const override;

    std::u16string m_iri;  // absolute
};

// Whether a sheet's media list applies for the engine's: either list empty or
// holding "all", or a name in common (ASCII case folded).
bool media_matches(const css::media_list& sheet, const css::media_list& engine);

} // namespace morvane
