// resource_loader: the engine's role of loading resources that documents
// refer to, with the pending-load counter that decides when a document is
// complete. resource_context: what components receive to reach the storage
// and the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/storage_fwd.h"

namespace morvane {

class resource_loader;

// Called with the stream of a requested URI, or null when it could not be
// fetched. The stream lives only during the call.
using resource_callback = void (*)(void* consumer, const char16_t* uri, io_bin_istream* stream, void* user);

class resource_loader {
public:
    virtual ~resource_loader() = default;
    // The storage node of a resource (an image or a referenced document),
    // loading it if needed; null when it cannot be had.
    virtual xml_node* load_resource(const char16_t* /*uri*/, std::size_t /*length*/) { return nullptr; }
    // Fetches a URI as a stream and hands it to the callback.
    virtual void request_resource(void* /*consumer*/, const char16_t* /*uri*/, std::size_t /*length*/,
                                  resource_callback /*callback*/, void* /*user*/)
    {
    }
    // Called when the pending-load counter falls to zero.
    virtual void loading_complete() {}

    void add_pending();
    // Calls loading_complete() when the count before the decrement was 1.
    void release_pending();

    std::int32_t m_pending = 0;
    // When true add_pending and release_pending do nothing.
    bool m_not_counting = false;
};

class resource_context {
public:
    resource_context(storage_xml* storage, resource_loader* loader) : m_storage(storage), m_loader(loader) {}

    storage_xml* storage() const { return m_storage; }
    resource_loader* loader() const { return m_loader; }

    // Scratch space of 64 wide characters for short-lived formatting.
    char16_t m_buffer[64] = {};

private:
    storage_xml* m_storage;
    resource_loader* m_loader;
};

} // namespace morvane
