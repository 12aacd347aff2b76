// The layouter's conventions the renderer reads: length contexts, length
// resolution, viewport transforms and the cached geometry records. They come
// from the layouter's header; until it is part of the build, minimal stand-ins
// with the same names and meanings are declared here.
#pragma once

#if __has_include("layout/svg_layout.h")
#include "layout/svg_layout.h"
#else
#include <cmath>
#include <cstdint>

#include "core/geometry.h"
#include "svg/svg_values.h"
#include "xml/storage_xml.h"

namespace morvane::svg {

// Deepest element nesting that walks and box computations follow.
constexpr unsigned k_max_nesting_depth = 1000;

constexpr std::uint16_t k_record_fill_box = 262;
constexpr std::uint16_t k_record_device_box = 263;
constexpr std::uint16_t k_record_matrix = 264;
constexpr std::uint16_t k_record_viewport = 265;

enum class length_axis : std::uint8_t { horizontal, vertical, diagonal };

struct length_context {
    double resolution_diagonal = 96;
    double resolution_x = 96;
    double resolution_y = 96;
    double percent_diagonal = 0;
    double percent_x = 0;
    double percent_y = 0;
    double font_size = 12;
    double x_height = 6;
    double enclosing_font_size = 12;
    double enclosing_x_height = 6;
};

double resolve_length(const length_value* value, double default_value, std::uint8_t default_unit, length_axis axis,
                      const length_context& context, double percent_override = 0);
void set_font_size(length_context& context, double size);
// `value` is a font-size payload (kind byte [+ length]) or null.
double resolve_font_size(const std::uint8_t* value, std::uint32_t size, length_context& context);
affine_matrix viewport_transform(const view_box* box, const aspect_ratio* ratio, const rect& viewport,
                                 double align_x, double align_y, std::uint8_t mode);
bool get_box(const storage_xml& storage, node_handle element, bool device, rect& out);
affine_matrix get_content_matrix(const storage_xml& storage, node_handle element);

} // namespace morvane::svg
#endif
