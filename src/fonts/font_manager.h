// The engine's font manager: family names to handles, handles to resolvers
// and cached faces, and the default face chosen by the engine. Resolvers
// (system fonts, SVG fonts) create the faces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace morvane {

class font_manager;
class base_font_face;

// Size in user units, a second real that takes part only in cache
// comparisons, italic flag and weight 100..900.
struct font_request {
    double size = 12.0;
    double size2 = 0.0;
    std::uint8_t italic = 0;
    std::uint16_t weight = 400;
};

class base_font_resolver {
public:
    virtual ~base_font_resolver() = default;
    // A new face for the family, or none.
    virtual base_font_face* create_face(font_manager& /*manager*/, std::int32_t /*handle*/) { return nullptr; }
};

class base_font_face {
public:
    base_font_face(font_manager& manager, base_font_resolver* resolver, std::int32_t handle)
        : m_manager(manager), m_resolver(resolver), m_handle(handle)
    {
    }
    virtual ~base_font_face() = default;

    font_manager& m_manager;
    base_font_resolver* m_resolver;
    std::int32_t m_handle;
};

class font_manager {
public:
    font_manager();
    ~font_manager();
    font_manager(const font_manager&) = delete;
    font_manager& operator=(const font_manager&) = delete;

    // The handle of a family (issued from 2 up), or 0 when unknown and
    // `create` is false. With `aliases`, names with spaces also answer
    // without them and with '-' instead.
    std::int32_t register_family(std::u16string_view name, bool create, bool aliases);
    // The first association of a handle stays.
    void associate_resolver(std::int32_t handle, base_font_resolver* resolver);
    std::u16string family_name(std::int32_t handle) const;
    // Handle 0, an unknown handle or a failed creation give the default face.
    base_font_face* face_for_handle(std::int32_t handle);
    base_font_face* face_for_name(std::u16string_view name);

    base_font_face* default_face() const { return m_default_face; }
    void set_default_face(base_font_face* face) { m_default_face = face; }
    const font_request& default_request() const { return m_default_request; }
    void reset();

private:
    std::map<std::u16string, std::int32_t> m_exact;
    std::map<std::u16string, std::int32_t> m_aliases;
    std::int32_t m_counter = 1;
    std::map<std::int32_t, base_font_resolver*> m_resolvers;
    std::map<std::int32_t, std::unique_ptr<base_font_face>> m_faces;
    base_font_face* m_default_face = nullptr;
    font_request m_default_request;
};

// The system font source (installed families, the font engine, its outline
// buffer) is one per process while engines run on several threads: every use
// of it holds this lock.
std::mutex& system_font_lock();

// Registers every family installed on the system with the manager.
void register_system_families(font_manager& manager);

} // namespace morvane
