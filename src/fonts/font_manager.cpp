/*
 * Implements the font cache chain. The manager maps family names to integer handles, and handles
 * to resolvers and to the faces those resolvers create. Faces cache fonts by size, and fonts cache
 * glyphs by code and keep a sorted kerning table. Lookups run the deferred setup first, but
 * creating a name does not. Claiming or releasing a family swaps its resolver and retires its
 * cached face; retired faces live until reset, so pointers already handed out stay usable.
 */
#include "fonts/font_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane {

// ---------------------------------------------------------------- faces

base_font_face::~base_font_face() = default;

// Size is left out because callers have already narrowed the candidates by size.
bool font_request::same_instance(const font_request& o) const
{
    // Equal counts are checked first, so the loop below compares the same number of axes on both
    // sides, capped at the array's capacity.
    if (size2 != o.size2 || italic != o.italic || weight != o.weight || stretch != o.stretch ||
        oblique != o.oblique || small_caps != o.small_caps || variation_count != o.variation_count)
        return false;
    for (std::size_t i = 0; i < variation_count && i < k_max_variations; ++i)
        if (variations[i].tag != o.variations[i].tag || variations[i].value != o.variations[i].value) return false;
    return true;
}

base_font* base_font_face::get_font(const font_request& request)
{
    // Matches on the exact double only: a request for 12.0 never finds a font cached at 12.000001.
    const auto range = m_fonts.equal_range(request.size);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->m_request.same_instance(request)) return it->second.get();
    return nullptr;
}

base_font* base_font_face::add_font(std::unique_ptr<base_font> font)
{
    // The pointer and the size are read before the move, which leaves `font` empty.
    base_font* result = font.get();
    const double size = font->m_request.size;
    m_fonts.emplace(size, std::move(font));
    return result;
}

// ---------------------------------------------------------------- fonts

base_font::base_font(font_manager& manager, base_font_face* face, const font_request& request)
    : m_manager(manager), m_face(face), m_request(request), m_resolution_x(manager.resolution_x()),
      m_resolution_y(manager.resolution_y())
{
}

base_font::~base_font() = default;

bool base_font::get_kerning(std::uint32_t first, std::uint32_t second, double& kx, double& /*ky*/)
{
    if (!m_has_kerning) return false;
    const kerning_pair key{first, second, 0.0};
    // Binary search relies on the order set_kerning sorted by, first code then second; the key's
    // amount plays no part in it.
    const auto it = std::lower_bound(m_kerning.begin(), m_kerning.end(), key, [](const kerning_pair& a, const kerning_pair& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    if (it == m_kerning.end() || it->first != first || it->second != second) return false;
    // Adds rather than assigns, so a caller can total several adjustments; ky is left untouched.
    kx += it->amount;
    return true;
}

// The base makes no glyphs, so get_glyph on a plain base_font always answers none.
glyph_record* base_font::create_glyph(std::uint32_t /*code*/) { return nullptr; }

const glyph_record* base_font::get_glyph(std::uint32_t code)
{
    if (const auto it = m_glyphs.find(code); it != m_glyphs.end()) return it->second.get();
    std::unique_ptr<glyph_record> glyph(create_glyph(code));
    // A failure is not cached, so the next call for this code asks create_glyph again.
    if (!glyph) return nullptr;
    const glyph_record* result = glyph.get();
    m_glyphs.emplace(code, std::move(glyph));
    return result;
}

void base_font::set_kerning(std::vector<kerning_pair> pairs)
{
    // A stable sort keeps duplicate pairs in input order, so the lookup's lower_bound finds the
    // one given first.
    std::stable_sort(pairs.begin(), pairs.end(), [](const kerning_pair& a, const kerning_pair& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    m_kerning = std::move(pairs);
    m_has_kerning = !m_kerning.empty();
}

// ---------------------------------------------------------------- manager

font_manager::font_manager() { reset(); }

font_manager::~font_manager() { reset(); }

std::int32_t font_manager::register_family(std::u16string_view name, bool create, bool aliases)
{
    // Creation skips setup, so the setup itself can register families without recursing into
    // itself.
    if (!create) run_setup(); // a lookup: the installed families must be there
    const std::u16string key(name);
    if (const auto it = m_exact.find(key); it != m_exact.end()) return it->second;
    if (aliases)
        if (const auto it = m_aliases.find(key); it != m_aliases.end()) return it->second;
    if (!create) return 0;
    // Once the counter reaches its maximum, new names get 0, the unknown handle.
    if (m_counter == std::numeric_limits<std::int32_t>::max()) return 0;
    // The counter starts at 1, so the first handle issued is 2.
    const std::int32_t handle = ++m_counter;
    m_exact.emplace(key, handle);
    m_names.emplace(handle, key);
    // For example, "Times New Roman" also answers as "TimesNewRoman" and "Times-New-Roman".
    if (aliases && key.find(u' ') != std::u16string::npos) {
        std::u16string joined, dashed;
        for (char16_t c : key) {
            if (c != u' ') joined.push_back(c);
            dashed.push_back(c == u' ' ? u'-' : c);
        }
        m_aliases.emplace(joined, handle); // an alias already present keeps its handle
        m_aliases.emplace(dashed, handle);
    }
    return handle;
}

void font_manager::associate_resolver(std::int32_t handle, base_font_resolver* resolver)
{
    // Only a first association succeeds; it drops any remembered "no face" so that find_face asks
    // the resolver.
    if (m_resolvers.emplace(handle, resolver).second) m_no_face.erase(handle);
}

void font_manager::claim_family(std::int32_t handle, base_font_resolver* resolver)
{
    // The installed resolver is associated first, so that a release restores it.
    run_setup();
    const auto it = m_resolvers.find(handle);
    // Claiming again with the serving resolver changes nothing and keeps the cached face.
    if (it != m_resolvers.end() && it->second == resolver) return;
    if (it != m_resolvers.end()) {
        // emplace leaves an existing entry alone, so after two claims a release restores the
        // installed resolver, not the first claimant.
        m_claimed_over.emplace(handle, it->second); // the first claim remembers the original
        it->second = resolver;
    } else {
        m_resolvers.emplace(handle, resolver);
    }
    m_no_face.erase(handle);
    retire_face(handle);
}

void font_manager::release_family(std::int32_t handle, base_font_resolver* resolver)
{
    run_setup();
    const auto it = m_resolvers.find(handle);
    // Only the resolver that currently serves the handle can release it.
    if (it == m_resolvers.end() || it->second != resolver) return;
    if (const auto before = m_claimed_over.find(handle); before != m_claimed_over.end()) {
        it->second = before->second;
        m_claimed_over.erase(before);
    } else {
        // With no earlier resolver, the handle falls back to m_fallback in find_face.
        m_resolvers.erase(it);
    }
    m_no_face.erase(handle);
    retire_face(handle);
}

void font_manager::retire_face(std::int32_t handle)
{
    const auto face = m_faces.find(handle);
    if (face == m_faces.end()) return;
    // A retired default face stays the default: it lives until reset.
    m_retired.push_back(std::move(face->second));
    m_faces.erase(face);
}

base_font_resolver* font_manager::resolver_for(std::int32_t handle) const
{
    const auto it = m_resolvers.find(handle);
    return it == m_resolvers.end() ? nullptr : it->second;
}

std::u16string font_manager::family_name(std::int32_t handle) const
{
    const auto it = m_names.find(handle);
    return it == m_names.end() ? std::u16string() : it->second;
}

base_font_face* font_manager::find_face(std::int32_t handle)
{
    run_setup();
    // Handle 0 means "unknown" and never resolves, so callers get the default face instead.
    if (handle == 0) return nullptr;
    if (const auto it = m_faces.find(handle); it != m_faces.end()) return it->second.get();
    if (m_no_face.count(handle)) return nullptr;
    const auto r = m_resolvers.find(handle);
    base_font_resolver* resolver = r != m_resolvers.end() ? r->second : m_fallback;
    base_font_face* face = resolver ? resolver->create_face(*this, handle) : nullptr;
    if (!face) {
        // Only the fallback's answer is kept: it asks the system's font
        // configuration, which does not change while the engine lives.
        if (r == m_resolvers.end()) m_no_face.emplace(handle, true);
        return nullptr;
    }
    // The manager takes ownership of the face the resolver returned.
    m_faces[handle].reset(face);
    return face;
}

base_font_face* font_manager::face_for_handle(std::int32_t handle)
{
    run_setup();
    if (base_font_face* face = find_face(handle)) return face;
    return m_default_face;
}

base_font_face* font_manager::face_for_name(std::u16string_view name)
{
    run_setup();
    const std::u16string key(name);
    if (const auto it = m_exact.find(key); it != m_exact.end()) return face_for_handle(it->second);
    if (const auto it = m_aliases.find(key); it != m_aliases.end()) return face_for_handle(it->second);
    // An unknown name goes through handle 0 and ends at the default face.
    return face_for_handle(0);
}

void font_manager::reset()
{
    m_resolution_x = 72.0;
    m_resolution_y = 72.0;
    m_exact.clear();
    m_aliases.clear();
    m_names.clear();
    // Handles start over at 2 after a reset.
    m_counter = 1;
    // The default face is a non-owning pointer and is cleared together with the faces that own it;
    // m_setup is not touched, so a pending setup still runs at the next lookup.
    m_default_face = nullptr;
    m_faces.clear();
    m_retired.clear();
    m_no_face.clear();
    m_resolvers.clear();
    m_claimed_over.clear();
    m_fallback = nullptr;
    m_default_request = font_request{};
}

} // namespace morvane
