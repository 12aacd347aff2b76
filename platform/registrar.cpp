/*
 * Turns a registrar script into a tree of script_key nodes, then replays that tree against a
 * registrar_key: it creates keys and values when registering and deletes them when unregistering.
 * script_parser tokenizes the UTF-16 text and substitutes %NAME% placeholders in every token. It
 * builds the whole tree before apply_register or apply_unregister touches any key, so a syntax
 * error or unknown placeholder changes nothing. tree_key adapts the in-memory registry_key tree to
 * the registrar_key interface that both apply functions drive.
 */
#include "platform/registrar.h"

#include <memory>

namespace morvane::platform {
namespace {

// none is a plain key; force_remove, no_remove and remove come from the ForceRemove, NoRemove and
// Delete words that may precede a key name.
enum class modifier { none, force_remove, no_remove, remove };

struct script_value {
    bool named = false; // `val name = s '...'`
    std::u16string name;
    std::u16string data;
};

struct script_key {
    modifier mod = modifier::none;
    std::u16string name;
    bool has_default = false;
    std::u16string default_value;
    // Named values from `val` lines inside this key's braces; the default value is held apart in
    // default_value and has_default.
    std::vector<script_value> values;
    std::vector<std::unique_ptr<script_key>> children;
};

struct token {
    enum kind_t { end, word, quoted, open, close, equals } kind = end;
    std::u16string text;
};

class script_parser {
public:
    script_parser(std::u16string_view text, const std::vector<registrar_replacement>& replacements)
        : m_text(text), m_replacements(replacements)
    {
    }

    // The keys under HKCR; m_result says why parsing stopped.
    bool parse(std::vector<std::unique_ptr<script_key>>& roots)
    {
        // Each pass reads one root block: a root name, '{', then its body. A clean end of text
        // between blocks ends the parse with success, so an empty script yields no roots.
        for (;;) {
            token t;
            if (!next(t)) return false;
            if (t.kind == token::end) return true;
            if (t.kind != token::word) return fail(DISP_E_EXCEPTION);
            if (!equal_key_names(t.text, u"HKCR") && !equal_key_names(t.text, u"HKEY_CLASSES_ROOT"))
                return fail(E_INVALIDARG); // only HKEY_CLASSES_ROOT is held
            if (!next(t) || t.kind != token::open) return fail(DISP_E_EXCEPTION);
            if (!parse_body(roots, nullptr, 1)) return false;
        }
    }

    // Holds the first failure only, because fail never overwrites it; an error raised while
    // reading a token survives the plain false returns that unwind through the callers.
    HRESULT m_result = S_OK;

private:
    // Nesting is bounded so a hostile script cannot exhaust the stack.
    static constexpr int k_max_depth = 32;

    bool fail(HRESULT hr)
    {
        if (m_result == S_OK) m_result = hr;
        return false;
    }

    // Reads entries up to and including the closing brace.
    // `values` receives the named values of the owning key (none for the root).
    bool parse_body(std::vector<std::unique_ptr<script_key>>& out, std::vector<script_value>* values, int depth)
    {
        // Depth 1 is the HKCR body, so a body at depth 33 fails before any of its tokens is read.
        if (depth > k_max_depth) return fail(DISP_E_EXCEPTION);
        for (;;) {
            token t;
            if (!next(t)) return false;
            if (t.kind == token::close) return true;
            if (t.kind == token::end) return fail(DISP_E_EXCEPTION);
            // A `val` entry stores its value on the owning key; the check for a missing owner
            // comes after the assignment is read, so the entry is consumed either way.
            if (t.kind == token::word && equal_key_names(t.text, u"val")) {
                script_value v;
                v.named = true;
                if (!next(t) || (t.kind != token::word && t.kind != token::quoted)) return fail(DISP_E_EXCEPTION);
                v.name = t.text;
                if (!read_assignment(v.data)) return false;
                if (!values) return fail(DISP_E_EXCEPTION); // a value needs a key
                values->push_back(std::move(v));
                continue;
            }
            auto key = std::make_unique<script_key>();
            if (t.kind == token::word) {
                // A modifier word is consumed and the following token becomes the key name; a word
                // that is none of the three is itself the name.
                if (equal_key_names(t.text, u"ForceRemove")) key->mod = modifier::force_remove;
                else if (equal_key_names(t.text, u"NoRemove")) key->mod = modifier::no_remove;
                else if (equal_key_names(t.text, u"Delete")) key->mod = modifier::remove;
                if (key->mod != modifier::none && !next(t)) return false;
            }
            if (t.kind != token::word && t.kind != token::quoted) return fail(DISP_E_EXCEPTION);
            // Names are checked after substitution, so a replacement value holding a backslash is
            // rejected here too, and an empty '' name fails the same way.
            if (t.text.empty() || t.text.find(u'\\') != std::u16string::npos) return fail(DISP_E_EXCEPTION);
            key->name = t.text;
            // Lookahead: '=' (default value), '{' (body) or the next entry.
            std::size_t save = m_at;
            token la;
            if (!next(la)) return false;
            if (la.kind == token::equals) {
                // read_assignment reads the '=' itself, so the position is rewound to just before
                // it; after the value, a second lookahead decides whether a body follows.
                m_at = save;
                key->has_default = true;
                if (!read_assignment(key->default_value)) return false;
                save = m_at;
                if (!next(la)) return false;
            }
            if (la.kind == token::open) {
                if (!parse_body(key->children, &key->values, depth + 1)) return false;
            } else {
                // The token is neither '{' nor '=', so it belongs to the next entry and is pushed
                // back by restoring the position; a '}' read here then closes the enclosing body
                // on the next pass.
                m_at = save;
            }
            out.push_back(std::move(key));
        }
    }

    // "= s 'text'"
    bool read_assignment(std::u16string& data)
    {
        token t;
        if (!next(t) || t.kind != token::equals) return fail(DISP_E_EXCEPTION);
        // The type word must be s in any case; any other value type is a syntax error.
        if (!next(t) || t.kind != token::word || !equal_key_names(t.text, u"s")) return fail(DISP_E_EXCEPTION);
        // The data may be a bare word as well as a quoted string, so = s 1 stores the text 1.
        if (!next(t) || (t.kind != token::quoted && t.kind != token::word)) return fail(DISP_E_EXCEPTION);
        data = std::move(t.text);
        return true;
    }

    static bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

    // At the end of text this yields a token of kind end and returns true; false means an
    // unterminated quote or a failed substitution, both already recorded in m_result.
    bool next(token& t)
    {
        while (m_at < m_text.size() && is_space(m_text[m_at])) ++m_at;
        t = token{};
        if (m_at >= m_text.size()) return true;
        const char16_t c = m_text[m_at];
        std::u16string raw;
        if (c == u'\'') {
            ++m_at;
            for (;;) {
                if (m_at >= m_text.size()) return fail(DISP_E_EXCEPTION);
                const char16_t d = m_text[m_at++];
                if (d == u'\'') {
                    // Inside quotes a doubled quote is one literal quote and does not end the
                    // string: 'it''s' reads as it's.
                    if (m_at < m_text.size() && m_text[m_at] == u'\'') {
                        raw.push_back(u'\'');
                        ++m_at;
                        continue;
                    }
                    break;
                }
                raw.push_back(d);
            }
            t.kind = token::quoted;
        } else {
            while (m_at < m_text.size() && !is_space(m_text[m_at])) raw.push_back(m_text[m_at++]);
            if (raw == u"{") t.kind = token::open;
            else if (raw == u"}") t.kind = token::close;
            else if (raw == u"=") t.kind = token::equals;
            else t.kind = token::word;
        }
        // Substitution runs on quoted and bare tokens alike, after quotes are unescaped.
        return substitute(raw, t.text);
    }

    bool substitute(const std::u16string& raw, std::u16string& out)
    {
        out.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'%') {
                out.push_back(raw[i]);
                continue;
            }
            // Each %...% span is replaced: with MODULE set to x.dll, a%MODULE%b becomes ax.dllb,
            // and %% yields one '%'. The inserted value is not rescanned, since scanning resumes
            // after the closing percent.
            const std::size_t close = raw.find(u'%', i + 1);
            if (close == std::u16string::npos) return fail(DISP_E_EXCEPTION);
            const std::u16string_view name(raw.data() + i + 1, close - i - 1);
            if (name.empty()) {
                out.push_back(u'%');
            } else {
                const registrar_replacement* found = nullptr;
                // Names match without regard to ASCII case; when the list holds a name twice the
                // later entry wins, because the loop does not stop at a match.
                for (const auto& r : m_replacements)
                    if (equal_key_names(r.name, name)) found = &r;
                if (!found) return fail(E_INVALIDARG);
                if (found->value.size() >= k_max_replacement) return fail(STRSAFE_E_INSUFFICIENT_BUFFER);
                out += found->value;
            }
            i = close;
        }
        return true;
    }

    std::u16string_view m_text;
    const std::vector<registrar_replacement>& m_replacements;
    std::size_t m_at = 0;
};

// Registers one key and its subtree under parent. Delete only removes the key and creates nothing,
// while ForceRemove first removes it so the key is rebuilt from the script alone. The default
// value is written first, then the named values, then the children; the first failure skips the
// rest but leaves what was already written.
HRESULT apply_register(const script_key& item, registrar_key& parent)
{
    if (item.mod == modifier::remove) return parent.remove_child(item.name);
    if (item.mod == modifier::force_remove) {
        const HRESULT hr = parent.remove_child(item.name);
        if (FAILED(hr)) return hr;
    }
    std::unique_ptr<registrar_key> key;
    HRESULT hr = parent.create(item.name, key);
    if (FAILED(hr)) return hr;
    if (item.has_default) hr = key->set_value(u"", item.default_value);
    for (const script_value& v : item.values)
        if (SUCCEEDED(hr)) hr = key->set_value(v.name, v.data);
    for (const auto& child : item.children)
        if (SUCCEEDED(hr)) hr = apply_register(*child, *key);
    return hr;
}

// Undoes one key; a Delete key, or one that does not exist, is skipped with success. A ForceRemove
// key goes with its whole subtree. Otherwise the listed values are removed and the children
// processed first. The key itself is removed only when it has no sub-keys left and is not
// NoRemove; values the script never named do not keep it, because remove_child deletes them with
// the key.
HRESULT apply_unregister(const script_key& item, registrar_key& parent)
{
    if (item.mod == modifier::remove) return S_OK;
    std::unique_ptr<registrar_key> key = parent.open(item.name);
    if (!key) return S_OK;
    if (item.mod == modifier::force_remove) {
        key.reset();
        return parent.remove_child(item.name);
    }
    for (const script_value& v : item.values) key->remove_value(v.name);
    for (const auto& child : item.children) {
        const HRESULT hr = apply_unregister(*child, *key);
        if (FAILED(hr)) return hr;
    }
    const bool empty = !key->has_children();
    key.reset(); // closed before it is deleted
    if (item.mod != modifier::no_remove && empty) return parent.remove_child(item.name);
    return S_OK;
}

// The key tree as a script's target.
class tree_key final : public registrar_key {
public:
    // Holds a reference, so the registry_key must outlive this adapter and every tree_key opened
    // or created from it.
    explicit tree_key(registry_key& key) : m_key(key) {}

    std::unique_ptr<registrar_key> open(std::u16string_view name) override
    {
        registry_key* child = m_key.find(name);
        return child ? std::make_unique<tree_key>(*child) : nullptr;
    }
    HRESULT create(std::u16string_view name, std::unique_ptr<registrar_key>& out) override
    {
        // registry_key::create opens an existing child or adds one, so this path always reports
        // S_OK.
        out = std::make_unique<tree_key>(m_key.create(name));
        return S_OK;
    }
    HRESULT remove_child(std::u16string_view name) override
    {
        // The bool from registry_key is dropped, so a missing child counts as success as the
        // interface requires.
        m_key.remove_child(name);
        return S_OK;
    }
    bool has_children() override { return !m_key.children().empty(); }
    HRESULT set_value(std::u16string_view name, std::u16string_view data) override
    {
        m_key.set_value(name, data);
        return S_OK;
    }
    void remove_value(std::u16string_view name) override { m_key.remove_value(name); }

private:
    registry_key& m_key;
};

} // namespace

// Converts the UTF-8 script to UTF-16, parses it whole, then applies each root block in order. A
// failed parse falls back to DISP_E_EXCEPTION when no failure code was recorded. A failed apply
// stops at once and leaves the changes of earlier roots in place.
HRESULT run_registry_script(std::string_view script, bool register_mode,
                            const std::vector<registrar_replacement>& replacements, registrar_key& classes_root)
{
    const std::u16string text = from_utf8(script);
    script_parser parser(text, replacements);
    std::vector<std::unique_ptr<script_key>> roots;
    if (!parser.parse(roots)) return FAILED(parser.m_result) ? parser.m_result : DISP_E_EXCEPTION;
    for (const auto& key : roots) {
        const HRESULT hr = register_mode ? apply_register(*key, classes_root) : apply_unregister(*key, classes_root);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT run_registry_script(std::string_view script, bool register_mode,
                            const std::vector<registrar_replacement>& replacements, registry_key& classes_root)
{
    // The adapter lives on the stack only for the duration of this call.
    tree_key root(classes_root);
    return run_registry_script(script, register_mode, replacements, root);
}

} // namespace morvane::platform
