/*
 * Builds the style-sheet layers of a document's elements. Style elements and xml-stylesheet
 * instructions are read into sheets, which the handler parses into style, media and import rules;
 * imports are loaded through the resource loader. Enabled rules whose media match become the
 * active set, indexed by id, class, element name or universal. Each element then receives its
 * matching rules' declarations, winner first, through its namespace's css_consumer. The listener
 * rereads every sheet or restyles a subtree as the storage changes. Any change to rules drops
 * every layer first, because layers point into rule records.
 */
#include "css/css_engine.h"

#include "core/io_streams.h"
#include "core/resource_context.h"
#include "core/uri.h"
#include "core/work_budget.h"
#include "css/css_storage_tree.h"
#include "xml/storage_xml.h"

#include <algorithm>
#include <sstream>

namespace morvane {

namespace {

constexpr std::u16string_view k_text_css = u"text/css";
constexpr std::u16string_view k_stylesheet_target = u"xml-stylesheet";
// @media inside imported sheets nests one level per import; this bounds the
// walk over the active set whatever the sheet structure.
constexpr int k_max_rule_nesting = css_engine::k_max_import_depth * 2 + 2;

bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Next node in document order within `top`, not descending into `n` when
// `descend` is false.
xml_node* next_in(xml_node* n, const xml_node* top, bool descend)
{
    // Example: from a childless node the walk goes to its next sibling, and after a last child it
    // climbs back to the parent's sibling. It stops at top, so a call on top with descend false
    // returns null.
    if (descend && n->first_child) return n->first_child;
    while (n && n != top) {
        if (n->next_sibling) return n->next_sibling;
        n = n->parent;
    }
    return nullptr;
}

bool is_stylesheet_pi(const xml_node* n)
{
    return n->data.kind == xt_pi && n->data.text_equals(k_stylesheet_target);
}

struct sheet_request {
    std::u16string* text;
    bool loaded;
};

// Receives an external sheet from the resource loader.
void take_sheet(void*, const char16_t*, io_bin_istream* stream, void* user)
{
    auto* request = static_cast<sheet_request*>(user);
    // A null stream leaves request.loaded false, so load_sheet reports failure.
    if (!stream) return;
    std::u16string text;
    decode_text(stream, encoding_utf8, text);
    // A sheet longer than k_max_sheet_bytes, counted in UTF-16 units, is dropped as if it had not
    // loaded.
    if (static_cast<std::int64_t>(text.size()) > css_engine::k_max_sheet_bytes) return;
    *request->text = std::move(text);
    request->loaded = true;
}

} // namespace

// ---------------------------------------------------------------------------
// Parser events -> rules of one sheet.

class css_engine::handler final : public css::css_handler {
public:
    explicit handler(css_engine& engine) : m_engine(engine) {}

    void begin(css_stylesheet& sheet, std::u16string_view base)
    {
        // The stack starts with the sheet itself, and media rules are pushed above it.
        m_stack.assign(1, &sheet);
        m_base = base;
        m_rule.reset();
        m_ignored = 0;
    }
    void finish()
    {
        m_stack.clear();
        m_rule.reset();
    }

    void import_style(std::u16string_view uri, const css::media_list& media, std::u16string_view) override
    {
        // @import counts only at the top level of a sheet; inside @media it is dropped.
        if (m_stack.size() != 1) return;
        auto rule = std::make_unique<css_import_rule>();
        std::u16string absolute;
        // The reference is resolved against the sheet's base. If resolution fails or yields
        // nothing, it is kept as written.
        rule->m_iri = resolve_uri(m_base, uri, absolute) && !absolute.empty() ? absolute : std::u16string(uri);
        rule->m_media = media;
        append(std::move(rule));
    }
    void start_media(const css::media_list& media) override
    {
        auto rule = std::make_unique<css_media_rule>();
        rule->m_media = media;
        css_media_rule* nested = rule.get();
        append(std::move(rule));
        m_stack.push_back(nested);
    }
    void end_media(const css::media_list&) override
    {
        // The sheet at the bottom of the stack is never popped, even when begin and end events are
        // unbalanced.
        if (m_stack.size() > 1) m_stack.pop_back();
    }
    // Font-face and page declarations are read and dropped.
    void start_page(std::u16string_view, std::u16string_view) override { ++m_ignored; }
    void end_page(std::u16string_view, std::u16string_view) override { --m_ignored; }
    void start_font_face() override { ++m_ignored; }
    void end_font_face() override { --m_ignored; }

    void start_selector(const css::selector_list_ptr& selectors) override
    {
        m_rule = std::make_unique<css_style_rule>();
        m_rule->m_selectors = selectors;
        // One declaration block per registered namespace consumer, so each property can be encoded
        // by whichever namespace knows it.
        for (int ns = 0; ns < 256; ++ns) {
            if (css_consumer* c = m_engine.m_consumers[ns]) {
                css_declaration_block block;
                block.consumer = c;
                m_rule->m_blocks.emplace_back(static_cast<std::uint8_t>(ns), std::move(block));
            }
        }
    }
    void end_selector(const css::selector_list_ptr&) override
    {
        if (m_rule) append(std::move(m_rule));
    }
    void property(std::u16string_view name, const css::lexical_unit* value, bool important) override
    {
        // Properties outside a style rule, or inside @page or @font-face, are dropped.
        if (!m_rule || m_ignored > 0) return;
        for (auto& [ns, block] : m_rule->m_blocks) {
            m_record.clear();
            // The first consumer that builds a record keeps the property; later consumers never
            // see it.
            if (!block.consumer->build_declaration(name, value, m_record)) continue;
            // Records are stored as an offset and length into the block's byte buffer, with an
            // importance flag beside each one.
            block.records.emplace_back(static_cast<std::uint32_t>(block.data.size()),
                                       static_cast<std::uint32_t>(m_record.size()));
            block.data.insert(block.data.end(), m_record.begin(), m_record.end());
            block.important.push_back(important ? 1 : 0);
            return;
        }
    }

private:
    void append(std::unique_ptr<css_rule> rule)
    {
        css_stylesheet* current = m_stack.back();
        rule->m_parent_sheet = current;
        rule->m_parent_rule = current->m_parent_rule ? current->m_parent_rule : nullptr;
        // A rule inside @media gets that media rule as its parent.
        if (auto* nested = dynamic_cast<css_media_rule*>(current)) rule->m_parent_rule = nested;
        // Nested sheets, such as media and import rules, need the engine pointer.
        if (auto* sheet = dynamic_cast<css_stylesheet*>(rule.get())) sheet->m_engine = &m_engine;
        current->m_rules.push_back(std::move(rule));
    }

    css_engine& m_engine;
    std::vector<css_stylesheet*> m_stack;
    std::unique_ptr<css_style_rule> m_rule;
    std::u16string m_base;
    byte_buffer m_record;
    int m_ignored = 0;
};

// ---------------------------------------------------------------------------
// Storage changes that touch the sheets or the elements' matches.

class css_engine::listener final : public xml_storage_consumer {
public:
    explicit listener(css_engine& engine) : m_engine(engine)
    {
        m_type = consumer_current_document;
        // Inactive while parsing: the sheets are read and the document
        // styled once it is complete.
        m_parse_notifications = 0;
    }

    void storage_cleared() override { m_engine.forget_document(); }

    void node_inserted(const storage_event& e) override
    {
        if (!active()) return;
        xml_node* n = e.first.node;
        // Inserting a style element, an instruction or their text rereads every sheet. Any other
        // element is restyled together with its subtree.
        if (affects_sheets(n)) m_engine.sheets_changed(nullptr);
        else if (xml_is_element(n->data.kind)) m_engine.restyle(n);
    }
    void subtree_inserted(const storage_event& e) override
    {
        if (!active()) return;
        xml_node* n = e.first.node;
        // The subtree is searched for anything that owns or feeds a sheet before choosing between
        // rereading and restyling.
        if (holds_sheet_owner(n)) m_engine.sheets_changed(nullptr);
        else if (xml_is_element(n->data.kind)) m_engine.restyle(n);
    }
    void node_removing(const storage_event& e) override { removing(e.first.node); }
    void subtree_removing(const storage_event& e) override { removing(e.first.node); }

    void attribute_changed(const storage_event& e) override
    {
        if (!active()) return;
        xml_node* element = e.first.node;
        const xml_node* attribute = e.second.node;
        if (!element || !attribute) return;
        // Any attribute change on a style element rereads the sheets, because type, media and
        // title decide how the element is read.
        if (m_engine.is_style_element(element)) {
            m_engine.sheets_changed(nullptr);
            return;
        }
        // Only attributes that some active selector tests trigger a restyle.
        if (m_engine.tests_attribute(element, attribute)) m_engine.restyle(element);
    }
    void character_data_changed(const storage_event& e) override
    {
        if (!active()) return;
        if (affects_sheets(e.first.node)) m_engine.sheets_changed(nullptr);
    }

private:
    bool active() const
    {
        return m_engine.m_root && m_storage && !m_storage->is_parsing() && !m_engine.m_loading;
    }
    // Text of a style element, a stylesheet instruction or its data, or a style element.
    bool affects_sheets(const xml_node* n) const
    {
        if (!n) return false;
        const std::uint8_t kind = n->data.kind;
        // Text and instruction data count only through their parent.
        if (xml_is_text(kind) || kind == xt_pi_data) {
            const xml_node* p = n->parent;
            return p && (m_engine.is_style_element(p) || is_stylesheet_pi(p));
        }
        return is_stylesheet_pi(n) || m_engine.is_style_element(n);
    }
    bool holds_sheet_owner(xml_node* top) const
    {
        // The walk descends into elements and into top itself, but into no other node.
        for (xml_node* n = top; n; n = next_in(n, top, xml_is_element(n->data.kind) || n == top))
            if (affects_sheets(n) || m_engine.m_sheet_of.count(n)) return true;
        return false;
    }
    void removing(xml_node* n)
    {
        if (!active() || !n) return;
        // A detached subtree keeps no layers: the rules they point into may
        // be freed while it waits for the storage to be cleared.
        if (xml_is_element(n->data.kind)) m_engine.remove_layers(n, nullptr);
        // The removed node is passed as excluded, so the reread skips it while it is still in the
        // tree.
        if (holds_sheet_owner(n)) m_engine.sheets_changed(n);
    }

    css_engine& m_engine;
};

// ---------------------------------------------------------------------------

css_engine::css_engine(storage_xml* storage, resource_context* resources, font_manager* fonts)
    : m_storage(storage), m_resources(resources), m_fonts(fonts), m_parser(std::make_unique<css::css_parser>()),
      m_handler(std::make_unique<handler>(*this))
{
    // Without storage there is no tree, listener or document to style, so the engine only parses.
    if (m_storage) {
        m_tree = std::make_unique<css::css_storage_tree>(*m_storage);
        m_listener = std::make_unique<listener>(*this);
        m_listener->m_storage = m_storage;
        m_storage->add_consumer(m_listener.get());
    }
    // The default medium is screen.
    m_media = {u"screen"};
}

css_engine::~css_engine()
{
    drop_all_layers();
    if (m_storage && m_listener) m_storage->remove_consumer(m_listener.get());
}

void css_engine::set_media(std::u16string_view media)
{
    m_media = parse_media_list(media);
    // The rules stay; only the active set and the layers change.
    if (!can_style()) return;
    rebuild_active_set();
    restyle_document();
}

void css_engine::set_document_root(xml_node* root)
{
    // The layers belong to the old root, so they are dropped before the root is replaced.
    drop_all_layers();
    m_root = root;
    compute_styles();
}

void css_engine::compute_styles()
{
    // Styling waits until the document is complete; the listener is inactive until then.
    if (!m_root || m_loading || !m_storage || m_storage->is_parsing()) return;
    sheets_changed(nullptr);
}

void css_engine::reset()
{
    drop_all_layers();
    forget_document();
    m_base_url.clear();
    m_loading = false;
}

void css_engine::forget_document()
{
    // The nodes are gone (or about to be), and with them every layer.
    m_root = nullptr;
    // Layers are not dropped here, because their nodes go away with the storage.
    m_has_layers = false;
    m_active.clear();
    clear_keys();
    m_sheet_of.clear();
    m_sheets.clear();
}

void css_engine::drop_all_layers()
{
    // After storage_xml::clear() the root is gone without notice; an empty
    // storage has no layers left to drop.
    if (!m_root || !m_has_layers || !m_storage || m_storage->begin() == m_storage->end()) return;
    remove_layers(document_of(m_root), nullptr);
    m_has_layers = false;
}

xml_node* css_engine::document_of(xml_node* n)
{
    // Up to the document node (or the top element of a detached tree).
    while (n->parent && (xml_is_element(n->parent->data.kind) || n->parent->data.kind == xt_document)) n = n->parent;
    return n;
}

// --- namespaces -----------------------------------------------------------------

void css_engine::register_consumer(std::uint8_t ns, css_consumer* consumer)
{
    css_consumer* old = m_consumers[ns];
    // Setting the same consumer again keeps every sheet.
    if (old == consumer) return;
    if (old) {
        // Rules built with the old consumer hold its pointer: drop them too.
        drop_all_layers();
        m_active.clear();
        clear_keys();
        m_sheet_of.clear();
        m_sheets.clear();
    }
    // Sheets are not reread here. The next sheets_changed or compute_styles builds them with the
    // new consumer.
    m_consumers[ns] = consumer;
}

// --- style sheets ---------------------------------------------------------------

css_stylesheet& css_engine::add_style_sheet(xml_node* owner)
{
    // There is at most one sheet per owner. A null owner is never mapped, so each call with null
    // adds a new sheet.
    if (css_stylesheet* s = style_sheet(owner)) return *s;
    m_sheets.push_back(std::make_unique<css_stylesheet>());
    css_stylesheet& sheet = *m_sheets.back();
    sheet.m_owner = owner;
    sheet.m_engine = this;
    if (owner) m_sheet_of[owner] = &sheet;
    return sheet;
}

css_stylesheet* css_engine::style_sheet(xml_node* owner) const
{
    const auto it = m_sheet_of.find(owner);
    return it == m_sheet_of.end() ? nullptr : it->second;
}

void css_engine::remove_style_sheet(xml_node* owner)
{
    css_stylesheet* sheet = style_sheet(owner);
    if (!sheet) return;
    // Layers and index keys may refer to the removed sheet's rules, so both go before the sheet is
    // freed.
    drop_all_layers();
    m_active.clear();
    clear_keys();
    m_sheet_of.erase(owner);
    m_sheets.erase(std::find_if(m_sheets.begin(), m_sheets.end(), [&](const auto& s) { return s.get() == sheet; }));
    if (can_style()) {
        rebuild_active_set();
        restyle_document();
    }
}

void css_engine::enable_style_sheet(css_stylesheet& sheet, bool enabled)
{
    // No change means no restyle.
    if (sheet.m_enabled == enabled) return;
    sheet.m_enabled = enabled;
    if (!can_style()) return;
    rebuild_active_set();
    restyle_document();
}

void css_engine::parse_style_sheet(css_stylesheet& sheet, std::u16string_view text, std::u16string_view base)
{
    parse_into(sheet, text, base, 0);
}

void css_engine::parse_into(css_stylesheet& sheet, std::u16string_view text, std::u16string_view base, int depth)
{
    // Layers may point into the old rules.
    drop_all_layers();
    m_active.clear();
    clear_keys();
    // Rules built earlier are freed here. Layers and the active set were cleared first because
    // they point into those rules.
    sheet.clear();
    m_handler->begin(sheet, base);
    // Whatever handler the parser had before is put back after the parse.
    css::css_handler* previous = m_parser->set_handler(m_handler.get());
    m_parser->parse_style_sheet(text, base);
    m_parser->set_handler(previous);
    m_handler->finish();
    // Imports are loaded after the parse, once the previous handler has been restored.
    load_imports(sheet, depth);
}

void css_engine::load_imports(css_stylesheet& sheet, int depth)
{
    for (auto& rule : sheet.m_rules) {
        if (rule->type() != css_rule::import_rule) break;  // imports only lead a sheet
        auto& import = static_cast<css_import_rule&>(*rule);
        import.m_enabled = false;
        // Import depth and the number of loads per reread are both bounded. m_imports_loaded
        // counts attempts, failed loads included.
        if (depth + 1 > k_max_import_depth || m_imports_loaded >= k_max_imports) continue;
        // A sheet that imports itself, directly or through others, stops here.
        bool cycle = false;
        // Walks from this sheet up through the import rules that contain it, comparing each href
        // and IRI with the new one.
        for (const css_stylesheet* s = &sheet; s && !cycle;) {
            if (!s->m_href.empty() && s->m_href == import.m_iri) cycle = true;
            const auto* parent = dynamic_cast<const css_import_rule*>(s);
            if (parent && parent->m_iri == import.m_iri) cycle = true;
            s = parent ? parent->m_parent_sheet : nullptr;
        }
        if (cycle) continue;
        ++m_imports_loaded;
        std::u16string text;
        if (!load_sheet(import.m_iri, text)) continue;
        import.m_href = import.m_iri;
        // Recursion through load_imports is bounded by k_max_import_depth.
        parse_into(import, text, import.m_iri, depth + 1);
        import.m_enabled = true;
    }
}

// --- reading the document's sheets -------------------------------------------------

bool css_engine::is_style_element(const xml_node* n) const
{
    if (!n || n->data.kind != xt_element_known) return false;
    const css_consumer* c = m_consumers[n->data.namespace_index()];
    // Only known elements qualify, and only when their namespace's consumer declares a style
    // element.
    return c && (c->m_flags & css_consumer::has_style_element) && n->data.name_id() == c->m_style_element;
}

void css_engine::sheets_changed(const xml_node* excluded)
{
    drop_all_layers();
    m_active.clear();
    clear_keys();
    m_sheet_of.clear();
    m_sheets.clear();
    // Every sheet is rebuilt from scratch, so the imports counter starts again.
    m_imports_loaded = 0;
    if (!m_root) return;
    xml_node* top = document_of(m_root);
    for (xml_node* n = top; n;) {
        // The excluded node's subtree is skipped because it is being removed.
        if (n == excluded) {
            n = next_in(n, top, false);
            continue;
        }
        const std::uint8_t kind = n->data.kind;
        if (is_style_element(n)) read_style_element(n, excluded);
        else if (is_stylesheet_pi(n)) read_stylesheet_instruction(n, excluded);
        // Sheets live in elements and instructions only: records, attributes
        // and text are never entered.
        const bool descend = n == top || xml_is_element(kind);
        n = next_in(n, top, descend);
    }
    if (!can_style()) return;
    rebuild_active_set();
    restyle_document();
}

void css_engine::read_style_element(xml_node* element, const xml_node* excluded)
{
    const node_handle e(element);
    std::u16string value;
    // A missing or empty "type" means CSS, as in SVG 2 and every browser:
    // most files in the wild leave it out.
    const node_handle type = m_storage->find_attribute(e, u"type", false);
    if (type.is_valid()) m_storage->get_attribute_value(type, value);
    // Example: type="text/css" or no type at all is read, while type="text/xsl" leaves the element
    // without a sheet.
    if (value.empty()) value = k_text_css;
    if (!css::equals_ignore_case(value, k_text_css)) return;

    css_stylesheet& sheet = add_style_sheet(element);
    sheet.m_type = value;
    const node_handle media = m_storage->find_attribute(e, u"media", false);
    value.clear();
    if (media.is_valid()) m_storage->get_attribute_value(media, value);
    // No media attribute means all media. A media attribute that is present but empty parses to an
    // empty list.
    sheet.m_media = media.is_valid() ? parse_media_list(value) : css::media_list{u"all"};
    const node_handle title = m_storage->find_attribute(e, u"title", false);
    sheet.m_title.clear();
    if (title.is_valid()) m_storage->get_attribute_value(title, sheet.m_title);

    m_text.clear();
    for (const xml_node* c = element->first_child; c; c = c->next_sibling)
        if (c != excluded && xml_is_text(c->data.kind)) m_text += c->data.text();
    const std::u16string base = get_base_uri(*m_storage, e);
    const std::u16string text = std::move(m_text);
    // The element's xml:base wins; without one, the document URL is used.
    parse_into(sheet, text, base.empty() ? std::u16string_view(m_base_url) : std::u16string_view(base), 0);
}

void css_engine::read_stylesheet_instruction(xml_node* pi, const xml_node* excluded)
{
    std::u16string data;
    for (const xml_node* c = pi->first_child; c; c = c->next_sibling)
        if (c != excluded && c->data.kind == xt_pi_data) data = c->data.text();
    std::u16string type, href, value;
    // Both type and href are required.
    if (!pseudo_attribute(data, u"type", type) || !pseudo_attribute(data, u"href", href)) return;
    if (!css::equals_ignore_case(type, k_text_css)) return;

    css_stylesheet& sheet = add_style_sheet(pi);
    sheet.m_type = type;
    std::u16string absolute;
    // href is resolved against the document URL, not against xml:base.
    sheet.m_href = resolve_uri(m_base_url, href, absolute) && !absolute.empty() ? absolute : href;
    sheet.m_media = pseudo_attribute(data, u"media", value) ? parse_media_list(value) : css::media_list{u"all"};
    sheet.m_title.clear();
    pseudo_attribute(data, u"title", sheet.m_title);
    // Only the value yes, in any case, makes the sheet alternate. Alternate sheets are kept but
    // never made active.
    sheet.m_alternate = pseudo_attribute(data, u"alternate", value) && css::equals_ignore_case(value, u"yes");

    sheet.m_enabled = false;
    // Instructions count against the same limit as imports.
    if (m_imports_loaded >= k_max_imports) return;
    ++m_imports_loaded;
    std::u16string text;
    if (!load_sheet(sheet.m_href, text)) return;  // a failed load leaves it disabled
    const std::u16string base = sheet.m_href;
    // The sheet's own URL is the base for its relative references.
    parse_into(sheet, text, base, 0);
    sheet.m_enabled = true;
}

bool css_engine::load_sheet(std::u16string_view iri, std::u16string& text)
{
    resource_loader* loader = m_resources ? m_resources->loader() : nullptr;
    if (!loader) return false;
    sheet_request request{&text, false};
    const std::u16string uri(iri);
    loader->request_resource(this, uri.c_str(), uri.size(), &take_sheet, &request);
    // request.loaded is read as soon as request_resource returns, so only a sheet delivered during
    // that call counts.
    return request.loaded;
}

// --- active set -----------------------------------------------------------------

void css_engine::clear_keys()
{
    m_by_id.clear();
    m_by_class.clear();
    m_by_name.clear();
    m_universal.clear();
}

void css_engine::rebuild_active_set()
{
    m_active.clear();
    clear_keys();
    // Sheets are added in m_sheets order and their rules in order, so a later rule gets a higher
    // index, which the cascade uses to break ties.
    for (const auto& sheet : m_sheets)
        if (sheet->m_enabled && !sheet->m_alternate && media_matches(sheet->m_media, m_media))
            add_active_rules(*sheet, 0);

    std::vector<std::u16string> names;
    for (std::uint32_t r = 0; r < m_active.size(); ++r) {
        const auto& selectors = *m_active[r]->m_selectors;
        for (std::uint32_t s = 0; s < selectors.size(); ++s) {
            selectors[s]->collect_attributes(names);
            // Each selector is keyed by its rule index and its index within that rule.
            add_key(*selectors[s], {r, s});
        }
    }
    // Sorted and made unique so that tests_attribute can binary-search the list.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    m_tested_names = names;
    for (int ns = 0; ns < 256; ++ns) {
        css_consumer* c = m_consumers[ns];
        if (!c) continue;
        c->m_tested_attributes.clear();
        const name_table* table = m_storage ? m_storage->attribute_names(static_cast<std::uint8_t>(ns)) : nullptr;
        if (!table) continue;
        for (const auto& name : names)
            if (const std::uint16_t id = table->find(name)) c->m_tested_attributes.push_back(id);
        std::sort(c->m_tested_attributes.begin(), c->m_tested_attributes.end());
        c->m_tested_attributes.erase(std::unique(c->m_tested_attributes.begin(), c->m_tested_attributes.end()),
                                     c->m_tested_attributes.end());
    }
}

void css_engine::add_active_rules(const css_stylesheet& sheet, int depth)
{
    // k_max_rule_nesting bounds the recursion whatever the sheet's structure.
    if (depth > k_max_rule_nesting) return;
    for (const auto& rule : sheet.m_rules) {
        if (rule->type() == css_rule::style_rule) {
            const auto& style = static_cast<const css_style_rule&>(*rule);
            // Rules without selectors never enter the active set.
            if (style.m_selectors && !style.m_selectors->empty()) m_active.push_back(&style);
            continue;
        }
        const auto& nested = static_cast<const css_media_rule&>(*rule);
        // Only nested rules whose media match are added. A disabled or alternate nested rule drops
        // everything under it.
        if (nested.m_enabled && !nested.m_alternate && media_matches(nested.m_media, m_media))
            add_active_rules(nested, depth + 1);
    }
}

void css_engine::add_key(const css::css_selector& selector, keyed_selector entry)
{
    // The part that must match the element itself.
    const css::css_selector* s = &selector;
    // For a combinator only the right-hand part is indexed; the rest is checked later by match.
    if (s->type() >= css::css_selector::descendant)
        s = &static_cast<const css::css_selector_combinator*>(s)->second();
    if (s->type() == css::css_selector::pseudo_element) return;  // the cascade asks for none

    const css::css_condition* condition = nullptr;
    if (s->type() == css::css_selector::conditional) {
        const auto* c = static_cast<const css::css_selector_conditional*>(s);
        condition = &c->condition();
        s = &c->simple();
    }
    const css::css_condition* class_condition = nullptr;
    // Conditions pair up to the right; walk the chain without recursion.
    while (condition) {
        // An id anywhere in the chain becomes the key and ends the search, so a selector with both
        // a class and an id is filed under the id only.
        if (condition->type() == css::css_condition::id) {
            m_by_id[static_cast<const css::css_condition_id*>(condition)->value()].push_back(entry);
            return;
        }
        // The first class seen is kept in case no id follows it.
        if (condition->type() == css::css_condition::class_name && !class_condition) class_condition = condition;
        if (condition->type() != css::css_condition::combinator) break;
        const auto* pair = static_cast<const css::css_condition_combinator*>(condition);
        const css::css_condition* first = &pair->first();
        if (first->type() == css::css_condition::id) {
            m_by_id[static_cast<const css::css_condition_id*>(first)->value()].push_back(entry);
            return;
        }
        if (first->type() == css::css_condition::class_name && !class_condition) class_condition = first;
        condition = &pair->second();
    }
    if (class_condition) {
        m_by_class[static_cast<const css::css_condition_class*>(class_condition)->value()].push_back(entry);
        return;
    }
    // Without an id or class, the element name is the key. An empty name falls through to the
    // universal list.
    if (s->type() == css::css_selector::element) {
        const auto& name = static_cast<const css::css_selector_element*>(s)->name();
        if (!name.empty()) {
            m_by_name[name].push_back(entry);
            return;
        }
    }
    m_universal.push_back(entry);
}

// --- matching -----------------------------------------------------------------------

bool css_engine::can_style() const
{
    return m_root && !m_loading && !m_suspended && m_storage && !m_storage->is_parsing();
}

void css_engine::set_suspended(bool suspended)
{
    if (m_suspended == suspended) return;
    m_suspended = suspended;
    // Resuming rereads every sheet, because styling was skipped while suspended.
    if (!suspended && m_root) compute_styles();
}

void css_engine::restyle_document()
{
    if (m_root) restyle(document_of(m_root));
}

void css_engine::restyle(xml_node* subtree)
{
    if (!subtree || !can_style()) return;
    // The match budget is per call of restyle and is shared by every element of the subtree.
    m_work = 0;
    for (xml_node* n = subtree; n;) {
        const bool element = xml_is_element(n->data.kind);
        if (element) style_element(n);
        n = next_in(n, subtree, element || n->data.kind == xt_document);
    }
}

void css_engine::remove_layers(xml_node* subtree, css_consumer* only)
{
    for (xml_node* n = subtree; n;) {
        const bool element = xml_is_element(n->data.kind);
        if (element) {
            css_consumer* c = m_consumers[n->data.namespace_index()];
            if (c && (!only || c == only)) c->remove_style_sheet_layer(n);
        }
        n = next_in(n, subtree, element || n->data.kind == xt_document);
    }
}

void css_engine::collect(const std::vector<keyed_selector>& entries, xml_node* element, std::uint8_t ns)
{
    for (const keyed_selector& k : entries) {
        // Once the limit or the thread's work budget is exceeded, this and every later collect
        // call stop at their first entry, leaving a partial layer.
        if (++m_work > k_max_match_work || !work_spend()) return;
        const css_style_rule* rule = m_active[k.rule];
        const css_declaration_block* block = rule->block(ns);
        // Rules with nothing for this namespace are skipped before their selector is tested.
        if (!block || block->size() == 0) continue;
        const css::css_selector& selector = *(*rule->m_selectors)[k.selector];
        if (!selector.match(*m_tree, element)) continue;
        // One hit per matching selector, so a rule may appear several times, for instance through
        // duplicate class names.
        m_hits.push_back({k.rule, selector.specificity()});
    }
}

void css_engine::style_element(xml_node* element)
{
    const std::uint8_t ns = element->data.namespace_index();
    css_consumer* consumer = m_consumers[ns];
    if (!consumer) return;
    // The old layer goes first, so an element that no longer matches ends up with none.
    consumer->remove_style_sheet_layer(element);
    if (m_active.empty()) return;

    m_hits.clear();
    std::u16string& value = m_text;
    if (!m_by_id.empty() && m_tree->element_id(element, value)) {
        const auto it = m_by_id.find(value);
        if (it != m_by_id.end()) collect(it->second, element, ns);
    }
    if (!m_by_class.empty() && m_tree->attribute_value(element, u"class", value)) {
        std::size_t i = 0;
        // The class attribute is split on whitespace: "a  b" looks up a and then b.
        while (i < value.size()) {
            while (i < value.size() && is_space(value[i])) ++i;
            std::size_t end = i;
            while (end < value.size() && !is_space(value[end])) ++end;
            if (end > i) {
                const auto it = m_by_class.find(value.substr(i, end - i));
                if (it != m_by_class.end()) collect(it->second, element, ns);
            }
            i = end;
        }
    }
    if (!m_by_name.empty()) {
        const auto it = m_by_name.find(m_storage->get_qualified_name(node_handle(element)));
        if (it != m_by_name.end()) collect(it->second, element, ns);
    }
    collect(m_universal, element, ns);
    if (m_hits.empty()) return;

    // One entry per rule, weighted by its most specific matching selector;
    // then the winner first: higher weight, then later rule.
    std::sort(m_hits.begin(), m_hits.end(), [](const hit& a, const hit& b) {
        // Example: hits rule 3 weight 10, rule 1 weight 100 and rule 3 weight 1 sort to 1/100,
        // 3/10, 3/1, and unique keeps 1/100 and 3/10.
        return a.rule != b.rule ? a.rule < b.rule : a.weight > b.weight;
    });
    m_hits.erase(std::unique(m_hits.begin(), m_hits.end(), [](const hit& a, const hit& b) { return a.rule == b.rule; }),
                 m_hits.end());
    std::sort(m_hits.begin(), m_hits.end(), [](const hit& a, const hit& b) {
        // Equal weights put the later rule first: rules 2 and 5, both of weight 10, give 5 and
        // then 2.
        return a.weight != b.weight ? a.weight > b.weight : a.rule > b.rule;
    });
    m_layer.clear();
    for (const hit& h : m_hits) {
        const css_declaration_block& block = *m_active[h.rule]->block(ns);
        // A rule's records are added last first, so a later declaration in the same rule precedes
        // an earlier one.
        for (std::size_t i = block.size(); i-- > 0;) m_layer.push_back(block.at(i));
    }
    consumer->set_style_sheet_layer(element, m_layer);
    // Tells drop_all_layers that there are layers to remove.
    m_has_layers = true;
}

bool css_engine::tests_attribute(const xml_node* element, const xml_node* attribute) const
{
    const css_consumer* c = m_consumers[element->data.namespace_index()];
    if (!c) return false;
    // A known attribute of the element's own namespace is looked up by its id.
    if (attribute->data.kind == xt_attr_known && attribute->data.namespace_index() == element->data.namespace_index())
        return std::binary_search(c->m_tested_attributes.begin(), c->m_tested_attributes.end(),
                                  attribute->data.name_id());
    // Unknown attributes are matched by their qualified name.
    if (xml_is_attribute(attribute->data.kind) && attribute->data.kind != xt_attr_known) {
        const std::u16string name = m_storage->get_qualified_name(node_handle(const_cast<xml_node*>(attribute)));
        return std::binary_search(m_tested_names.begin(), m_tested_names.end(), name);
    }
    // A known attribute of another namespace (xml:lang and the like).
    const std::u16string name = m_storage->get_qualified_name(node_handle(const_cast<xml_node*>(attribute)));
    return std::binary_search(m_tested_names.begin(), m_tested_names.end(), name);
}

// --- text helpers -------------------------------------------------------------------

std::vector<std::u16string> parse_media_list(std::u16string_view text)
{
    std::vector<std::u16string> names;
    std::u16string name;
    for (char16_t c : text) {
        // Whitespace is skipped anywhere and commas split names, so "print, screen" gives print
        // and screen.
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == u' ') continue;
        if (c == u',') {
            if (!name.empty()) names.push_back(std::move(name));
            name.clear();
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            name.push_back(c);
        } else {
            // Any other character ends the list, and the names gathered so far are kept.
            break;
        }
    }
    if (!name.empty()) names.push_back(std::move(name));
    return names;
}

bool pseudo_attribute(std::u16string_view data, std::u16string_view name, std::u16string& value)
{
    std::size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && is_space(data[i])) ++i;
        const std::size_t start = i;
        while (i < data.size() && data[i] != u'=' && !is_space(data[i])) ++i;
        const std::u16string_view key = data.substr(start, i - start);
        while (i < data.size() && is_space(data[i])) ++i;
        // Data not in the name=quoted-value form ends the search with false.
        if (i >= data.size() || data[i] != u'=') return false;  // not a pseudo-attribute: stop
        ++i;
        while (i < data.size() && is_space(data[i])) ++i;
        if (i >= data.size() || (data[i] != u'"' && data[i] != u'\'')) return false;
        const char16_t quote = data[i++];
        const std::size_t value_start = i;
        while (i < data.size() && data[i] != quote) ++i;
        // An unclosed quote gives false.
        if (i >= data.size()) return false;
        // The first pair with the name wins. Example: for type="text/css" href="a.css", asking for
        // href skips type and returns a.css.
        if (key == name) {
            value.assign(data.substr(value_start, i - value_start));
            return true;
        }
        ++i;
    }
    return false;
}

} // namespace morvane
