// The CSS engine: collects the style sheets of a document ("style" elements,
// "xml-stylesheet" instructions, @import), keeps them as rules, picks the
// ones active for the medium, matches them against every element and hands
// each element's matching declarations, winner first, to the consumer of the
// element's namespace as its style-sheet layer.
//
// Lifetime of declarations: a style-sheet layer points into the declaration
// blocks of the rules, so every layer that may refer to a rule is removed
// before the rule is freed (sheets are only replaced or deleted after the
// layers of the whole document have been dropped).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/storage_fwd.h"
#include "css/css_objects.h"
#include "css/css_rules.h"

namespace morvane {

class resource_context;
class font_manager;
class storage_xml;
namespace css {
class css_parser;
class css_storage_tree;
}

class css_engine {
public:
    css_engine(storage_xml* storage, resource_context* resources, font_manager* fonts);
    virtual ~css_engine();
    css_engine(const css_engine&) = delete;
    css_engine& operator=(const css_engine&) = delete;

    // Replaces the medium list (comma-separated names; empty text: empty
    // list) and restyles when a document is present and not loading.
    void set_media(std::u16string_view media);
    const std::vector<std::u16string>& media() const { return m_media; }
    // The document's base URL (the URL handed to the engine's load); IRI
    // references in values are made absolute against it.
    void set_base_url(std::u16string_view url) { m_base_url = url; }
    const std::u16string& base_url() const { return m_base_url; }
    // While loading no style is computed.
    void set_loading(bool loading) { m_loading = loading; }
    bool is_loading() const { return m_loading; }
    // Hands over the document element (null: none), reads the document's
    // style sheets and styles the whole document.
    void set_document_root(xml_node* root);
    xml_node* document_root() const { return m_root; }
    // Re-reads the document's style sheets and styles the whole document.
    void compute_styles();
    // Drops style sheets, root and base URL; keeps the medium list.
    void reset();

    // --- namespaces
    // The consumer of a namespace index (null unregisters; the layers it
    // holds are removed first).
    void register_consumer(std::uint8_t ns, css_consumer* consumer);
    css_consumer* consumer(std::uint8_t ns) const { return m_consumers[ns]; }

    // --- style sheets
    // The sheet of an owner node (created empty and enabled when missing).
    css_stylesheet& add_style_sheet(xml_node* owner);
    css_stylesheet* style_sheet(xml_node* owner) const;
    void remove_style_sheet(xml_node* owner);
    void enable_style_sheet(css_stylesheet& sheet, bool enabled);
    // Replaces the sheet's rules by those of `text`; IRIs (imports) resolve
    // against `base`. Imports are loaded at once through the resource loader.
    void parse_style_sheet(css_stylesheet& sheet, std::u16string_view text, std::u16string_view base);

    // --- styling
    // While suspended nothing is restyled; resuming restyles the document.
    void set_suspended(bool suspended);
    bool is_suspended() const { return m_suspended; }
    // Recomputes the style-sheet layer of every element under `subtree`.
    void restyle(xml_node* subtree);
    // Style rules of the active set, in cascade order (later wins ties).
    const std::vector<const css_style_rule*>& active_rules() const { return m_active; }

    // Guards against hostile sheets: nesting of @import, and the number of
    // sheets imported for one document (fan-out would otherwise grow
    // exponentially with depth).
    static constexpr int k_max_import_depth = 16;
    static constexpr int k_max_imports = 256;
    // Selector tests in one restyling pass. Rules are keyed by the part that
    // must match the element itself, but many rules with the same key (say
    // 10 000 "x y rect" rules on 10 000 rects) still multiply; past this
    // budget the remaining elements keep no style-sheet layer.
    static constexpr std::uint64_t k_max_match_work = 8'000'000;
    // Largest external sheet read, in bytes.
    static constexpr std::int64_t k_max_sheet_bytes = 0x400000;

private:
    class handler;
    class listener;
    friend class handler;
    friend class listener;
    struct keyed_selector {
        std::uint32_t rule;      // index into m_active
        std::uint32_t selector;  // index into its selector list
    };
    struct hit {
        std::uint32_t rule;
        std::uint32_t weight;
    };

    void parse_into(css_stylesheet& sheet, std::u16string_view text, std::u16string_view base, int depth);
    void load_imports(css_stylesheet& sheet, int depth);
    // An external sheet's text through the resource loader (file: and data:
    // IRIs); false when it cannot be had.
    bool load_sheet(std::u16string_view iri, std::u16string& text);
    // A change of the sheets: drops every layer (they point into the rules
    // about to go), re-reads the document's sheets, skipping `excluded` (a
    // node on its way out), and restyles.
    void sheets_changed(const xml_node* excluded);
    void read_style_element(xml_node* element, const xml_node* excluded);
    void read_stylesheet_instruction(xml_node* pi, const xml_node* excluded);
    bool is_style_element(const xml_node* n) const;
    void rebuild_active_set();
    void add_active_rules(const css_stylesheet& sheet, int depth);
    void add_key(const css::css_selector& selector, keyed_selector entry);
    void clear_keys();
    bool can_style() const;
    void restyle_document();
    void style_element(xml_node* element);
    void collect(const std::vector<keyed_selector>& entries, xml_node* element, std::uint8_t ns);
    void remove_layers(xml_node* subtree, css_consumer* only);
    void drop_all_layers();
    void forget_document();
    bool tests_attribute(const xml_node* element, const xml_node* attribute) const;
    static xml_node* document_of(xml_node* n);

    storage_xml* m_storage;
    resource_context* m_resources;
    font_manager* m_fonts;
    std::unique_ptr<css::css_parser> m_parser;
    std::unique_ptr<handler> m_handler;
    std::unique_ptr<listener> m_listener;
    std::unique_ptr<css::css_storage_tree> m_tree;
    css_consumer* m_consumers[256] = {};
    std::vector<std::unique_ptr<css_stylesheet>> m_sheets;  // document order of their owners
    std::unordered_map<const xml_node*, css_stylesheet*> m_sheet_of;
    std::vector<const css_style_rule*> m_active;
    // Rules keyed by the rightmost part of their selectors, so that an
    // element only tests rules that can match it.
    std::unordered_map<std::u16string, std::vector<keyed_selector>> m_by_id, m_by_class, m_by_name;
    std::vector<keyed_selector> m_universal;
    std::vector<std::u16string> m_tested_names;  // sorted attribute names some selector tests
    std::vector<std::u16string> m_media;
    std::u16string m_base_url;
    xml_node* m_root = nullptr;
    bool m_loading = false;
    bool m_suspended = false;
    bool m_has_layers = false;
    int m_imports_loaded = 0;
    std::uint64_t m_work = 0;  // selector tests in the current pass
    // Scratch reused for every element.
    std::vector<hit> m_hits;
    std::vector<declaration_ref> m_layer;
    std::u16string m_text;
};

// Names of a media list: letters make names, ',' ends one, white space is
// skipped; any other character ends the parse.
std::vector<std::u16string> parse_media_list(std::u16string_view text);

// Pseudo-attributes of an "xml-stylesheet" instruction's data (name="value"
// or name='value'); the value of `name`, false when absent.
bool pseudo_attribute(std::u16string_view data, std::u16string_view name, std::u16string& value);

} // namespace morvane
