// Creation of the SVG document model for the implementor. Kept apart from
// svg_listeners.cpp because the model's header and the property lookup
// header used by layout both declare svg::property_value.
#include <memory>

#include "core/svg_listeners.h"
#include "core/uri.h"
#include "css/css_engine.h"
#include "fonts/font_manager.h"
#include "svg/svg_storage.h"

namespace morvane::svg {

std::unique_ptr<xml_storage_consumer> make_document_model(storage_xml& storage, css_engine* css,
                                                          font_manager* fonts)
{
    svg_storage_services services;
    if (css) services.base_url = [css] { return css->base_url(); };
    services.resolve_uri = [](std::u16string_view base, std::u16string_view iri) {
        std::u16string out;
        return resolve_uri(base, iri, out) ? out : std::u16string();
    };
    if (fonts) {
        services.register_font_family = [fonts](std::u16string_view name) {
            return fonts->register_family(name, true, true);
        };
        services.font_family_name = [fonts](std::int32_t handle) { return fonts->family_name(handle); };
    }
    // The model registers itself with the storage in its constructor.
    return std::make_unique<svg_storage>(storage, std::move(services));
}

} // namespace morvane::svg
