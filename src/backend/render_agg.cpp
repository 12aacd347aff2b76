// Drawing context (work in progress): the contract is in place, the bodies
// arrive with the rasteriser pipeline.
#include "backend/render_agg.h"

#include <new>

namespace morvane {

struct rcontext_agg::state {};
struct rclip_path_agg::coverage {};

rclip_path_agg::rclip_path_agg() : m_cover(new coverage) {}
rclip_path_agg::~rclip_path_agg() = default;
bool rclip_path_agg::is_reset() const { return m_reset; }
void rclip_path_agg::reset_coverage() { m_reset = true; }
void rclip_path_agg::add_path(rcontext_agg*, std::int32_t) { m_reset = false; }

rcontext_agg::rcontext_agg(rsurface_agg* surface) : m_surface(surface), m_state(new state) {}
rcontext_agg::~rcontext_agg() = default;
void rcontext_agg::reset_state() {}
void rcontext_agg::set_antialias(bool) {}
void rcontext_agg::set_no_paint() {}
void rcontext_agg::set_color(std::uint8_t, std::uint8_t, std::uint8_t) {}
void rcontext_agg::set_pattern(rpattern_base*) {}
void rcontext_agg::set_opacity(std::uint8_t) {}
void rcontext_agg::set_comp_op(std::int32_t) {}
void rcontext_agg::set_raster_op(std::int32_t) {}
void rcontext_agg::set_stroke_width(double) {}
void rcontext_agg::set_dash(const double*, std::int32_t, double) {}
void rcontext_agg::set_line_cap(std::int32_t) {}
void rcontext_agg::set_line_join(std::int32_t) {}
void rcontext_agg::set_miter_limit(double) {}
void rcontext_agg::set_fill_rule(std::int32_t) {}
void rcontext_agg::set_stroke_opacity(std::uint8_t) {}
void rcontext_agg::set_stroke_comp_op(std::int32_t) {}
void rcontext_agg::clear(bool) {}
void rcontext_agg::fill(std::int32_t) {}
void rcontext_agg::stroke(std::int32_t) {}
void rcontext_agg::draw_surface(rsurface_agg*, std::int32_t) {}
void rcontext_agg::translate(double, double) {}
void rcontext_agg::scale(double, double) {}
void rcontext_agg::rotate(double) {}
void rcontext_agg::transform(const double*) {}
void rcontext_agg::set_transform(const double*) {}
void rcontext_agg::get_transform(double*) {}
void rcontext_agg::reset_transform() {}
void rcontext_agg::transform_point(double*, double*) {}
void rcontext_agg::inverse_transform_point(double*, double*) {}
void rcontext_agg::new_path(std::int32_t) {}
void rcontext_agg::move_to(double, double, bool, std::int32_t) {}
void rcontext_agg::line_to(double, double, bool, std::int32_t) {}
void rcontext_agg::close_path(std::int32_t) {}
void rcontext_agg::transform_path_by(const double*, std::uint32_t) {}
void rcontext_agg::transform_path(std::uint32_t) {}
void rcontext_agg::add_polyline(point_reader&, std::int32_t) {}
bool rcontext_agg::add_path_data(path_data_reader&) { return true; }
void rcontext_agg::add_circle(double, double, double, std::int32_t) {}
void rcontext_agg::add_ellipse(double, double, double, double, std::int32_t) {}
void rcontext_agg::add_rect(double, double, double, double, double, double, std::int32_t) {}
void rcontext_agg::add_line(double, double, double, double, std::int32_t) {}
void rcontext_agg::set_update_rects(const update_rect_list*) {}
void rcontext_agg::set_clip_box(double, double, double, double) {}
void rcontext_agg::reset_clip_box() {}
bool rcontext_agg::push_clip(rclip_path_agg*) { return false; }
bool rcontext_agg::push_clip_path(std::int32_t) { return false; }
bool rcontext_agg::pop_clip() { return false; }
void rcontext_agg::set_mask(rmask_agg*) {}
double rcontext_agg::device_scale() const { return 1.0; }
double rcontext_agg::device_stroke_width() const { return 1.0; }
std::size_t rcontext_agg::path_vertex_count() const { return 0; }
std::size_t rcontext_agg::clip_depth() const { return 0; }

rcontext_agg* rcontext_agg_new(rsurface_agg* surface)
{
    if (!surface) return nullptr;
    return new (std::nothrow) rcontext_agg(surface);
}

points_record_reader::points_record_reader(const std::uint8_t* payload, std::size_t size, bool closed)
    : m_pos(payload), m_end(payload + size), m_closed(closed)
{
}
bool points_record_reader::next(double&, double&) { return false; }
path_stream_reader::path_stream_reader(const std::uint8_t* payload, std::size_t size)
    : m_pos(payload), m_end(payload + size)
{
}
bool path_stream_reader::next(path_segment&) { return false; }

rsurface_agg* decode_png(image_source&) { return nullptr; }
rsurface_agg* decode_jpeg(image_source&) { return nullptr; }
rsurface_agg* decode_gif(image_source&) { return nullptr; }

} // namespace morvane
