#include "fonts/font_manager.h"

namespace morvane {

font_manager::font_manager() { reset(); }

font_manager::~font_manager() { reset(); }

std::int32_t font_manager::register_family(std::u16string_view name, bool create, bool aliases)
{
    const std::u16string key(name);
    if (const auto it = m_exact.find(key); it != m_exact.end()) return it->second;
    if (aliases)
        if (const auto it = m_aliases.find(key); it != m_aliases.end()) return it->second;
    if (!create) return 0;
    const std::int32_t handle = ++m_counter;
    m_exact.emplace(key, handle);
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
    m_resolvers.emplace(handle, resolver);
}

std::u16string font_manager::family_name(std::int32_t handle) const
{
    for (const auto& entry : m_exact)
        if (entry.second == handle) return entry.first;
    return {};
}

base_font_face* font_manager::face_for_handle(std::int32_t handle)
{
    if (handle == 0) return m_default_face;
    if (const auto it = m_faces.find(handle); it != m_faces.end()) return it->second.get();
    const auto r = m_resolvers.find(handle);
    if (r == m_resolvers.end() || !r->second) return m_default_face;
    base_font_face* face = r->second->create_face(*this, handle);
    if (!face) return m_default_face;
    m_faces[handle].reset(face);
    return face;
}

base_font_face* font_manager::face_for_name(std::u16string_view name)
{
    const std::u16string key(name);
    if (const auto it = m_exact.find(key); it != m_exact.end()) return face_for_handle(it->second);
    if (const auto it = m_aliases.find(key); it != m_aliases.end()) return face_for_handle(it->second);
    return face_for_handle(0);
}

void font_manager::reset()
{
    m_exact.clear();
    m_aliases.clear();
    m_counter = 1;
    m_default_face = nullptr;
    m_faces.clear();
    m_resolvers.clear();
    m_default_request = font_request{};
}

namespace {

// Until system fonts are served, "Arial" stands for the family every
// engine can count on, so that a default face exists.
class placeholder_resolver : public base_font_resolver {
public:
    base_font_face* create_face(font_manager& manager, std::int32_t handle) override
    {
        return new base_font_face(manager, this, handle);
    }
};

} // namespace

void register_system_families(font_manager& manager)
{
    static placeholder_resolver resolver;
    manager.associate_resolver(manager.register_family(u"Arial", true, true), &resolver);
}

} // namespace morvane
