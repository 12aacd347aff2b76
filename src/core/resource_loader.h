// Resource loading: the bytes of file: and data: references (never anything
// from a network), and resources stored in the XML storage: referenced SVG
// documents parsed into document nodes, raster images decoded into surfaces
// that the storage's resource nodes own until they are released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/storage_fwd.h"
#include "core/uri.h"

namespace morvane {

// Largest file or decoded data: payload read as a resource. Documents are
// limited to 4 MB; images and sheets they refer to may be larger, but not
// without bound.
constexpr std::size_t k_max_resource_bytes = 0x2000000; // 32 MiB
// Largest image decoded, in pixels (4 bytes each): a header may claim any size.
constexpr std::int64_t k_max_image_pixels = std::int64_t(1) << 25; // 32 Mpx, 128 MiB decoded

// Sub-kind of the xt_resource_data child that holds a decoded image.
constexpr std::uint8_t resource_data_image = 10;

// The bytes of a file: URL or a data: URI (base64 or percent-encoded) and
// the resource type they hold: from the extension or the MIME type, else
// from the content's first bytes. False (nothing read) for other schemes,
// missing or unreadable files, directories and devices, malformed data:
// URIs and anything above k_max_resource_bytes.
bool fetch_resource(std::u16string_view uri, std::string& bytes, resource_type& type);
// The resource type the bytes look like (PNG, JPEG, GIF or SVG), or none.
resource_type sniff_resource_type(std::string_view bytes);
// The width and height an image header claims; false when it cannot tell.
bool image_header_size(std::string_view bytes, resource_type type, std::int64_t& width, std::int64_t& height);

// Fills `node` from `bytes`: types svg and xml are parsed into it (elements
// without a namespace go into the SVG namespace for svg; gzip is inflated),
// images are decoded into a surface that a new xt_resource_data child owns.
// A document that is not well-formed stays as far as it was parsed; an
// image that cannot be decoded leaves the node empty.
void load_resource_content(storage_xml& storage, node_handle node, const std::string& bytes, resource_type type);
// The decoded image of a resource node; null when it has none.
rsurface_agg* resource_image(const xml_node* node);
// Deletes the decoded images held by every resource node of the storage;
// call before the storage is cleared.
void release_decoded_resources(storage_xml& storage);

} // namespace morvane
