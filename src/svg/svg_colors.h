// Colours, paints and IRI references: their text syntax (through the CSS
// value parser), their stored byte layouts inside value records, the colour
// keyword tables (HTML 4, system colours, SVG 1.1) and the resolution of a
// stored reference to an element or a document.
//
// Faults are thrown as morvane::type_exception codes: 104 unknown colour
// keyword, 105 keyword not allowed here, 106 value of the wrong type, 107
// unknown colour function, 174 empty fragment, 175 malformed xpointer
// fragment, 181 fragment not starting with a name-start character.
#pragma once

#include "core/types_data.h"

#include "svg/svg_values.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace morvane::css {
struct lexical_unit;
}

namespace morvane::svg {

struct rgb_color {
    std::uint8_t red = 0, green = 0, blue = 0;
    friend constexpr bool operator==(rgb_color a, rgb_color b)
    {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    }
    friend constexpr bool operator!=(rgb_color a, rgb_color b) { return !(a == b); }
};

// `paint_value` layout: one kind byte, then the kind's data.
enum paint_kind : std::uint8_t {
    paint_none = 0,
    paint_current_color = 1,
    paint_iri = 2,    // iri_reference, then optionally a fallback paint of kind 0, 1, 3 or 4
    paint_color = 3,  // red, green, blue
    paint_inherit = 4,
};

// `iri_reference` layout: one kind byte, then the kind's data.
enum iri_kind : std::uint8_t {
    iri_external = 0,  // u32 count, absolute IRI in UTF-16 (fragment included)
    iri_fragment = 1,  // u32 document slot (0: current document), u32 count, fragment in UTF-16
    iri_invalid = 10,  // nothing
};

// Colour keywords (case-insensitive): HTML 4 basics, then the system
// colours, then the SVG 1.1 table. False when the name is unknown.
bool lookup_color_keyword(std::u16string_view name, rgb_color& color);

// Colour of a parsed CSS value (a hash or rgb() unit, or a keyword):
// appends a paint_value of kind 3, or kind 1 for "currentColor" when allowed
// (else 105). "inherit" appends kind 4. Throws type_exception.
void parse_color(const css::lexical_unit* value, bool allow_current_color, byte_buffer& out);

// Turns a relative IRI into an absolute one against the document's base URL.
// Empty result: the IRI could not be made absolute and is kept as written.
using uri_resolver = std::function<std::u16string(std::u16string_view base, std::u16string_view iri)>;

// Paint ("fill", "stroke"): a URI gives kind 2 with its reference and an
// optional fallback (a second URI is 106); "none" kind 0; otherwise a colour.
void parse_paint(const css::lexical_unit* value, std::u16string_view base_url, const uri_resolver& resolve,
                 byte_buffer& out);
// The document's base URL on demand: asked only when a relative IRI is resolved.
using base_url_source = std::function<std::u16string()>;
void parse_paint(const css::lexical_unit* value, const base_url_source& base_url, const uri_resolver& resolve,
                 byte_buffer& out);

// IRI reference from text. `allow_whole_resource`: a value without "#" names
// a whole resource (the "xlink:href" of "image"); otherwise it is invalid
// (kind 10). Appends the record; throws type_exception for bad fragments.
void parse_iri_reference(std::u16string_view text, bool allow_whole_resource, std::u16string_view base_url,
                         const uri_resolver& resolve, byte_buffer& out);
void parse_iri_reference(std::u16string_view text, bool allow_whole_resource, const base_url_source& base_url,
                         const uri_resolver& resolve, byte_buffer& out);

// Reading stored records. `size` bytes are available from `p`; each returns
// the number of bytes the item occupies (0 when the record is malformed).
std::size_t iri_reference_size(const std::uint8_t* p, std::size_t size);
std::size_t paint_value_size(const std::uint8_t* p, std::size_t size);
// The text of a kind 0 or kind 1 reference (IRI, or fragment identifier).
std::u16string iri_reference_text(const std::uint8_t* p, std::size_t size);
// Colour of a paint_value of kind 3; false for any other kind.
bool stored_paint_color(const std::uint8_t* p, std::size_t size, rgb_color& color);

// What reference resolution needs from the engine. Nodes are opaque document
// or element handles; null means nothing.
class reference_context {
public:
    using node = const void*;
    virtual ~reference_context() = default;
    virtual node current_document() const = 0;
    virtual node document_in_slot(std::uint32_t slot) const = 0;
    virtual node element_by_id(node document, std::u16string_view id) const = 0;
    // A loaded document for an absolute IRI (without fragment); 0 when it is
    // not available (yet). Until resource loading exists this gives 0.
    virtual std::uint32_t request_document(std::u16string_view /*iri*/) { return 0; }
};

// Resolves the reference that starts at `offset` of `record`. A kind 0
// reference whose document is available is rewritten in place as kind 1
// naming that document's slot (bytes after it, such as a paint fallback, are
// kept). Returns the element, the document (no fragment), or null.
reference_context::node resolve_iri_reference(byte_buffer& record, std::size_t offset, reference_context& context);

} // namespace morvane::svg
