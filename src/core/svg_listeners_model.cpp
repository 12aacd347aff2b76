// Creation of the SVG document model for the implementor: the model with the
// services it reaches the rest of the engine through, registered with the
// CSS engine as the consumer of the SVG namespace. Kept apart so that the
// listeners do not depend on the model's and the CSS parser's headers.
#include <memory>

#include "core/svg_listeners.h"
#include "core/uri.h"
#include "css/css_engine.h"
#include "fonts/font_manager.h"
#include "render/svg_resources.h"
#include "svg/svg_storage.h"

namespace morvane::svg {

namespace {

// Forwards the model's resource notifications to the render resources.
class resource_forwarder : public svg_resource_observer {
public:
    explicit resource_forwarder(render_resources* resources) : m_resources(resources) {}
    void element_removing(node_handle element, svg_element_id id) override
    {
        if (m_resources) m_resources->element_changed(element.node, id, k_change_removed);
    }
    void storage_cleared() override
    {
        if (m_resources) m_resources->release_all();
    }

private:
    render_resources* m_resources;
};

// The model as the CSS engine's consumer for the SVG namespace, for as long
// as it lives (the engine drops its layers and rules when it goes). It owns
// the forwarder to the render resources that it hands to itself.
class registered_svg_storage final : public svg_storage {
public:
    registered_svg_storage(storage_xml& storage, svg_storage_services services, css_engine* css,
                           render_resources* resources)
        : svg_storage(storage, services), m_css(css), m_forwarder(resources)
    {
        if (resources) {
            services.resources = &m_forwarder;
            set_services(std::move(services));
        }
        if (m_css) m_css->register_consumer(ns_svg, this);
    }
    ~registered_svg_storage() override
    {
        if (m_css && m_css->consumer(ns_svg) == this) m_css->register_consumer(ns_svg, nullptr);
    }

private:
    css_engine* m_css;
    resource_forwarder m_forwarder;
};

} // namespace

std::unique_ptr<xml_storage_consumer> make_document_model(storage_xml& storage, css_engine* css,
                                                          font_manager* fonts, render_resources* resources)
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
    return std::make_unique<registered_svg_storage>(storage, std::move(services), css, resources);
}

} // namespace morvane::svg
