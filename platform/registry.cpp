/*
 * Holds an HKEY_CLASSES_ROOT tree in memory and converts it to and from REGEDIT4 text for storage
 * on disk. registry_key owns its children through unique_ptr and keeps named values in insertion
 * order; every name lookup goes through equal_key_names, which folds only ASCII letters.
 * to_regedit4 writes keys depth-first with names sorted by less_key_name. from_regedit4 builds a
 * fresh tree and moves it over the caller's only when the whole text is valid, and save_hive and
 * load_hive wrap the two with file handling.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/com.h"

namespace morvane::platform {
namespace {

// Only ASCII A to Z are folded, by adding 32; every other code unit, accented letters included,
// compares as is.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Orders by folded code units and puts a shorter name first when it is a prefix of the other: ab
// sorts before ABC, and abc before ABD because c is below d.
bool less_key_name(std::u16string_view a, std::u16string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
    return a.size() < b.size();
}

// Splits "a\b\c" into its first name and the rest.
std::u16string_view first_name(std::u16string_view path, std::u16string_view& rest)
{
    // For a\b\c this returns a with rest b\c; with no separator the whole path is the name and
    // rest is empty, which ends the callers' loops.
    const std::size_t slash = path.find(u'\\');
    if (slash == std::u16string_view::npos) {
        rest = {};
        return path;
    }
    rest = path.substr(slash + 1);
    return path.substr(0, slash);
}

constexpr std::string_view k_header = "REGEDIT4";
constexpr std::string_view k_root_long = "HKEY_CLASSES_ROOT";
constexpr std::string_view k_root_short = "HKCR";

std::string quote(std::u16string_view text)
{
    std::string out = "\"";
    // Works on UTF-8 bytes and escapes only backslash and the double quote, each with a preceding
    // backslash, which read_quoted undoes.
    for (char c : to_utf8(text)) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

void write_key(const registry_key& key, const std::string& path, std::string& out)
{
    out += "[" + path + "]\n";
    if (const std::u16string* d = key.value(u"")) out += "@=" + quote(*d) + "\n";
    // values() returns a reference, but auto deduces a vector, so the sort orders a copy and the
    // key's stored order is untouched.
    auto values = key.values();
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return less_key_name(a.first, b.first); });
    for (const auto& v : values) out += quote(v.first) + "=" + quote(v.second) + "\n";
    out += "\n";
    std::vector<const registry_key*> children;
    for (const auto& c : key.children()) children.push_back(c.get());
    std::sort(children.begin(), children.end(),
              [](const registry_key* a, const registry_key* b) { return less_key_name(a->name(), b->name()); });
    // Child sections follow the parent's section, each under its full path, so the output is
    // depth-first with siblings sorted by folded name.
    for (const registry_key* c : children) write_key(*c, path + "\\" + to_utf8(c->name()), out);
}

// Reads a "quoted" string with \\ and \" escapes starting at text[at];
// `at` ends after the closing quote.
bool read_quoted(std::string_view text, std::size_t& at, std::string& out)
{
    // A backslash takes the next character literally, so a backslash before a quote keeps that
    // quote in the data; text that ends before the closing quote, or right after a backslash,
    // fails.
    if (at >= text.size() || text[at] != '"') return false;
    ++at;
    out.clear();
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"') return true;
        if (c == '\\') {
            if (at >= text.size()) return false;
            out.push_back(text[at++]);
        } else {
            out.push_back(c);
        }
    }
    return false;
}

} // namespace

bool equal_key_names(std::u16string_view a, std::u16string_view b)
{
    // Folding never changes length, so names of different sizes can never match and are refused at
    // once.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

registry_key* registry_key::find(std::u16string_view path)
{
    // Delegates to the const version and strips const from the result, so both overloads share one
    // lookup.
    return const_cast<registry_key*>(static_cast<const registry_key*>(this)->find(path));
}

const registry_key* registry_key::find(std::u16string_view path) const
{
    // An empty path returns this key itself; each step takes the first child whose name matches,
    // and a step with no match makes the result null.
    const registry_key* key = this;
    while (!path.empty()) {
        std::u16string_view rest;
        const std::u16string_view name = first_name(path, rest);
        const registry_key* next = nullptr;
        for (const auto& c : key->m_children)
            if (equal_key_names(c->m_name, name)) {
                next = c.get();
                break;
            }
        if (!next) return nullptr;
        key = next;
        path = rest;
    }
    return key;
}

registry_key& registry_key::create(std::u16string_view path)
{
    registry_key* key = this;
    while (!path.empty()) {
        std::u16string_view rest;
        const std::u16string_view name = first_name(path, rest);
        // name holds no separator here, so find checks one level; an empty segment, from a doubled
        // or trailing separator, resolves to the current key and creates nothing.
        registry_key* next = key->find(name);
        if (!next) {
            key->m_children.push_back(std::make_unique<registry_key>(std::u16string(name)));
            next = key->m_children.back().get();
        }
        key = next;
        path = rest;
    }
    return *key;
}

bool registry_key::remove_child(std::u16string_view name)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it)
        if (equal_key_names((*it)->m_name, name)) {
            // Erasing the unique_ptr destroys the child and its whole subtree; only the first
            // matching child is removed.
            m_children.erase(it);
            return true;
        }
    return false;
}

void registry_key::clear()
{
    m_default.reset();
    m_values.clear();
    m_children.clear();
}

const std::u16string* registry_key::value(std::u16string_view name) const
{
    // The default value lives in an optional apart from the named values, so null means it was
    // never set, while an empty string is a set value.
    if (name.empty()) return m_default ? &*m_default : nullptr;
    for (const auto& v : m_values)
        if (equal_key_names(v.first, name)) return &v.second;
    return nullptr;
}

void registry_key::set_value(std::u16string_view name, std::u16string_view data)
{
    if (name.empty()) {
        m_default = std::u16string(data);
        return;
    }
    for (auto& v : m_values)
        if (equal_key_names(v.first, name)) {
            v.second = data;
            return;
        }
    m_values.emplace_back(std::u16string(name), std::u16string(data));
}

bool registry_key::remove_value(std::u16string_view name)
{
    if (name.empty()) {
        const bool had = m_default.has_value();
        m_default.reset();
        return had;
    }
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        if (equal_key_names(it->first, name)) {
            m_values.erase(it);
            return true;
        }
    return false;
}

std::string to_regedit4(const registry_key& root)
{
    // Only the root's sub-keys get sections, each under HKEY_CLASSES_ROOT; values held on the root
    // itself are not written.
    std::string out = std::string(k_header) + "\n\n";
    std::vector<const registry_key*> children;
    for (const auto& c : root.children()) children.push_back(c.get());
    std::sort(children.begin(), children.end(),
              [](const registry_key* a, const registry_key* b) { return less_key_name(a->name(), b->name()); });
    for (const registry_key* c : children) write_key(*c, std::string(k_root_long) + "\\" + to_utf8(c->name()), out);
    return out;
}

bool from_regedit4(std::string_view text, registry_key& root, std::string& error)
{
    // Parsing fills this fresh tree, so the caller's root is untouched until the final move; it
    // takes root's name so the move keeps that name.
    registry_key fresh(root.name());
    registry_key* current = nullptr;
    std::size_t line_start = 0;
    int line_number = 0;
    bool header_seen = false;
    // Lines end at '\n' with a trailing '\r' dropped; the <= bound lets a last line without a
    // newline be read, and the checks for line_end == text.size() stop the loop after it.
    while (line_start <= text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        std::string_view line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A UTF-8 byte order mark is stripped from the first line only.
        if (line_number == 1 && line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        // Blank lines and lines starting with ';' are skipped anywhere, including before the
        // header.
        if (line.empty() || line[0] == ';') {
            if (line_end == text.size()) break;
            continue;
        }
        auto fail = [&](const char* why) {
            error = "line " + std::to_string(line_number) + ": " + why;
            return false;
        };
        if (!header_seen) {
            // The first line that is neither blank nor a comment must be exactly REGEDIT4, case
            // included.
            if (line != k_header) return fail("not a REGEDIT4 file");
            header_seen = true;
        } else if (line[0] == '[') {
            if (line.back() != ']') return fail("unterminated key name");
            std::string_view path = line.substr(1, line.size() - 2);
            // A leading '-' turns the section into a deletion: [-HKCR\A\B] removes B from A.
            const bool remove = !path.empty() && path[0] == '-';
            if (remove) path.remove_prefix(1);
            // The root name ends at the first backslash, or is the whole path when there is none,
            // and it is compared exactly, so hkcr is refused. [HKCR\A\B] gives sub A\B, and [HKCR]
            // alone gives an empty sub, which selects the root itself.
            const std::string_view root_name = path.substr(0, path.find('\\'));
            if (root_name != k_root_long && root_name != k_root_short) return fail("only HKEY_CLASSES_ROOT keys");
            const std::u16string sub =
                root_name.size() < path.size() ? from_utf8(path.substr(root_name.size() + 1)) : std::u16string();
            if (remove) {
                std::u16string parent = sub;
                const std::size_t slash = parent.rfind(u'\\');
                const std::u16string leaf = slash == std::u16string::npos ? parent : parent.substr(slash + 1);
                parent = slash == std::u16string::npos ? std::u16string() : parent.substr(0, slash);
                // Deletion only reaches keys built from earlier lines of this text, since fresh
                // started empty; a missing parent or leaf is ignored. Values after a deletion
                // section fail because current is cleared.
                if (registry_key* p = fresh.find(parent)) p->remove_child(leaf);
                current = nullptr;
            } else {
                current = &fresh.create(sub);
            }
        } else {
            if (!current) return fail("value outside a key");
            std::size_t at = 0;
            std::string name;
            // A value line is @ for the default value or a quoted name, then '=' with no spaces
            // around it, then a quoted string that must end the line, as in "Name"="x".
            if (line[0] == '@') {
                at = 1;
            } else if (!read_quoted(line, at, name)) {
                return fail("bad value name");
            }
            if (at >= line.size() || line[at] != '=') return fail("expected '='");
            ++at;
            std::string data;
            if (!read_quoted(line, at, data) || at != line.size()) return fail("only string values are supported");
            current->set_value(from_utf8(name), from_utf8(data));
        }
        if (line_end == text.size()) break;
    }
    // Text holding only blank and comment lines never reaches the header check in the loop, so it
    // is refused here.
    if (!header_seen) {
        error = "not a REGEDIT4 file";
        return false;
    }
    root = std::move(fresh);
    return true;
}

bool save_hive(const registry_key& root, const std::string& path, std::string& error)
{
    // Written beside the target and renamed, so a failed write never leaves
    // half a hive.
    const std::string temp = path + ".tmp";
    {
        // binary keeps the '\n' line ends unchanged, and trunc discards any temp file already at
        // that path.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write " + temp;
            return false;
        }
        const std::string text = to_regedit4(root);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Stream errors are sticky, so a failed write also shows up as a failed flush.
        if (!out.flush()) {
            error = "cannot write " + temp;
            return false;
        }
    }
    // The stream was closed at the end of the block above, before the rename.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        error = "cannot replace " + path;
        return false;
    }
    return true;
}

bool load_hive(registry_key& root, const std::string& path, std::string& error)
{
    // Any file that fails to open, not only a missing one, takes the empty-tree path below.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing hive is an empty one (created when saved).
        root.clear();
        return true;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    const std::string content = text.str();
    // A file holding only whitespace also loads as an empty tree instead of failing the header
    // check.
    if (content.find_first_not_of(" \t\r\n") == std::string::npos) {
        root.clear();
        return true;
    }
    return from_regedit4(content, root, error);
}

} // namespace morvane::platform
