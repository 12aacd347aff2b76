/*
 * Turns style sheets and their rules back into CSS text and decides whether a media list applies.
 * A style rule prints its selectors joined by ", ", then the declarations of each namespace block.
 * Each block's consumer decodes the block's packed records into a name and a value. A media rule
 * prints its media names and then its nested rules through write_rules, which asks each owned rule
 * in turn to write itself.
 */
#include "css/css_rules.h"

namespace morvane {

void css_stylesheet::clear()
{
    m_rules.clear();
    m_parent_rule = nullptr;
}

void css_stylesheet::write_rules(std::u16string& out) const
{
    for (const auto& rule : m_rules) rule->write_text(out);
}

const css_declaration_block* css_style_rule::block(std::uint8_t ns) const
{
    // Linear search over the (namespace, block) pairs; the first pair with index ns wins, and null
    // means this rule has no declarations for that namespace.
    for (const auto& [index, b] : m_blocks)
        if (index == ns) return &b;
    return nullptr;
}

css_declaration_block* css_style_rule::block(std::uint8_t ns)
{
    // The non-const overload reuses the const search and removes const again, which is sound
    // because it is only reached through a non-const rule.
    return const_cast<css_declaration_block*>(static_cast<const css_style_rule*>(this)->block(ns));
}

void css_style_rule::write_text(std::u16string& out) const
{
    if (m_selectors) {
        bool first = true;
        for (const auto& s : *m_selectors) {
            if (!first) out += u", ";
            first = false;
            s->write_text(out);
        }
    }
    out += u" {\n";
    std::u16string name, value;
    for (const auto& [ns, b] : m_blocks) {
        // Without a consumer the packed records cannot be decoded, so the whole block is left out
        // of the text.
        if (!b.consumer) continue;
        for (std::size_t i = 0; i < b.size(); ++i) {
            const declaration_ref d = b.at(i);
            // Both strings are cleared every round so nothing from the previous declaration is
            // left in them before the consumer fills them.
            name.clear();
            value.clear();
            // A record whose name the consumer does not give is skipped, together with its value
            // and its !important flag.
            if (!b.consumer->property_name(d.data, d.size, name)) continue;
            b.consumer->property_text(d.data, d.size, value);
            out += name;
            out += u": ";
            out += value;
            if (b.important[i]) out += u" !important";
            out += u";\n";
        }
    }
    out += u"}\n";
}

void css_media_rule::write_text(std::u16string& out) const
{
    out += u"@media";
    for (const auto& m : m_media) {
        out += u' ';
        out += m;
    }
    out += u" {\n";
    write_rules(out);
    out += u"}\n";
}

void css_import_rule::write_text(std::u16string& out) const
{
    out += u"@import \"";
    out += m_iri;
    out += u'"';
    for (const auto& m : m_media) {
        out += u' ';
        out += m;
    }
    out += u";\n";
}

bool media_matches(const css::media_list& sheet, const css::media_list& engine)
{
    // An empty list on either side means no restriction, so a sheet list of [] and an engine list
    // of [print] match. Otherwise "all" on either side matches, and failing that some pair of
    // names must be equal under ASCII case folding: [Screen] matches [screen, print], but [print]
    // does not match [screen].
    if (sheet.empty() || engine.empty()) return true;
    for (const auto& a : sheet)
        if (css::equals_ignore_case(a, u"all")) return true;
    for (const auto& b : engine)
        if (css::equals_ignore_case(b, u"all")) return true;
    for (const auto& a : sheet)
        for (const auto& b : engine)
            if (css::equals_ignore_case(a, b)) return true;
    return false;
}

} // namespace morvane
