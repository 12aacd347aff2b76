#include "cli/viewport.h"

#include "cli/cli_common.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <sys/stat.h>
#include <fstream>
#include <memory>

#include "backend/render_agg.h"
#include "core/engine.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "core/uri.h"
#include "core/view.h"
#include "host/scripted_document.h"
#include "platform/com.h"
#include "layout/svg_layout.h"
#include "svg/svg_values.h"
#include "xml/parse_xml.h"
#include "xml/storage_xml.h"

namespace morvane::cli {
namespace {

constexpr std::uint8_t k_layer_attribute = 'x';

// A length record of the element, or false.
bool stored_length(const storage_xml& storage, node_handle element, svg::svg_attribute_id id, length_value& out)
{
    const node_handle r = storage.find_record(element, k_layer_attribute, id);
    if (!r.is_valid() || r->data.size() < 2 + k_length_size) return false;
    out = get_length(r->data.bytes() + 2);
    return true;
}

// The size of the document's own viewport in user units: the outermost
// svg's width and height, one of them from the view box's aspect ratio when
// it is a percentage or absent. False when both are: the output is then the
// viewport, as a window is, and the view box is fitted into it by the
// document's own preserveAspectRatio. A size taken from the view box is
// written onto the element, so that the renderer does not resolve it as
// 100% of the output and put the picture off-centre.
bool document_size(storage_xml& storage, double& width, double& height)
{
    const node_handle document = storage.current_document();
    if (!document.is_valid()) return false;
    const node_handle root = storage.document_element(document);
    if (!root.is_valid() || root->data.kind != xt_element_known || root->data.namespace_index() != ns_svg ||
        root->data.name_id() != svg::elem::svg)
        return false;
    const svg::length_context lengths;
    double w = 0, h = 0;
    length_value v;
    const bool has_w = stored_length(storage, root, svg::attr::width, v) && v.unit != unit_percent;
    if (has_w) w = svg::resolve_length(&v, 0, unit_px, svg::axis_horizontal, lengths);
    const bool has_h = stored_length(storage, root, svg::attr::height, v) && v.unit != unit_percent;
    if (has_h) h = svg::resolve_length(&v, 0, unit_px, svg::axis_vertical, lengths);
    double bw = 0, bh = 0;
    const node_handle box = storage.find_record(root, k_layer_attribute, svg::attr::view_box);
    const bool has_box = box.is_valid() && box->data.size() >= 2 + 32;
    if (has_box) {
        bw = get_double(box->data.bytes() + 2 + 16);
        bh = get_double(box->data.bytes() + 2 + 24);
    }
    // Percentages of the outermost svg resolve against the output itself,
    // where its view box is fitted and centred: the view stays as it is.
    if (!has_w && !has_h) return false;
    if (!has_w) {
        w = has_box && bh > 0 ? h * bw / bh : 0;
    } else if (!has_h) {
        h = has_box && bw > 0 ? w * bh / bw : 0;
    }
    width = w;
    height = h;
    if (!(w > 0 && h > 0)) return false;
    if (!has_w || !has_h) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, has_w ? h : w).ptr;
        const std::u16string value(text, end);
        storage.set_attribute_value(storage.find_attribute(root, has_w ? u"height" : u"width", true), value);
    }
    return true;
}

} // namespace

bool render_direct(const std::string& path, LONG width, LONG height, const direct_options& options,
                   platform::bitmap_pixels& out, std::string& error)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = errno == ENOENT ? "file not found" : "not a readable file";
        return false;
    }
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!S_ISREG(info.st_mode) || !file.is_open()) {
        error = "not a readable file";
        return false;
    }
    std::unique_ptr<io_bin_istream> stream = open_input_stream(file);
    if (!stream) {
        error = "cannot read the file";
        return false;
    }
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(width, height, true));
    if (!surface) {
        error = "cannot make a surface of that size";
        return false;
    }
    std::u16string url;
    // Relative references (style sheets, images) resolve against the file itself.
    make_file_url(platform::from_utf8(absolute_path(path)), url);
    try {
        // With scripts the engine has a DOM and a script host; they go after
        // the engine (the scripted document orders that).
        std::unique_ptr<host::scripted_document> scripted;
        std::unique_ptr<engine_base> plain;
        if (options.scripts) {
            host::script_limits limits;
            scripted = std::make_unique<host::scripted_document>(options.report, limits);
        } else {
            plain = std::make_unique<engine_base>(nullptr, 0);
        }
        engine_base& engine = scripted ? static_cast<engine_base&>(scripted->engine()) : *plain;
        // One deadline for the whole conversion, the view changes below
        // included. Scripts run inside the load and have a clock of their
        // own: the load may take that much longer, and the drawing then
        // starts with the whole budget.
        engine.budget().m_one_deadline = true;
        const work_limits drawing_limits = engine.budget().limits();
        if (scripted) {
            work_limits loading = drawing_limits;
            loading.seconds += scripted->scripts().limits().seconds;
            engine.budget().set_limits(loading);
            engine.budget().restart();
        }
        work_budget::scope budget_scope(engine.budget());
        engine.set_surface(surface.get());
        engine.set_medium(u"screen");
        engine.m_external_resources = true;
        engine.m_remote_resources = false;
        // Transparent black, the pixel a PNG reader takes for "nothing":
        // edges blend toward no colour of their own. The thumbnail's fit
        // keeps Extract's transparent white.
        if (options.viewport)
            for (std::uint8_t& channel : engine.m_background) channel = 0;
        engine.add_implementor(new svg::svg_implementor);
        if (!engine.load(*stream, url, get_mime_type(get_resource_type(url)), false)) {
            error = "the document could not be loaded";
            return false;
        }
        if (scripted && !engine.budget().exhausted()) {
            engine.budget().set_limits(drawing_limits);
            engine.budget().restart();
        }
        view_context& view = engine.view();
        if (options.viewport) {
            view.m_clip_root_viewport = true;
            double w = 0, h = 0;
            if (document_size(engine.storage(), w, h)) {
                const double scale = std::min(width / w, height / h);
                view.m_scale_x = view.m_scale_y = scale;
                view.m_translate_x = (width - w * scale) / 2;
                view.m_translate_y = (height - h * scale) / 2;
                view.update_view(2);
            }
        } else {
            view.m_clip_root_viewport = false;
            engine.zoom_to_document(true, 2.0);
        }
        // Drawn once more whatever the view change repainted: the picture
        // must not depend on how the listeners schedule repaints.
        engine.paint(device_rect_list{});
        if (engine.budget().exhausted()) {
            error = platform::to_utf8(describe_overrun(engine.budget().overrun()));
            return false;
        }
    } catch (const xml_exception& e) {
        error = "not well-formed XML";
        if (e.message) error += " (" + platform::to_utf8(e.message) + ")";
        error += " at line " + std::to_string(e.line) + ", column " + std::to_string(e.column);
        return false;
    } catch (const io_exception& e) {
        error = e.code == io_error_decompress  ? "corrupt gzip data"
                : e.code == io_error_too_large ? "gzip data expand to more than 16 MiB"
                                               : "cannot read the file";
        return false;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (LONG y = 0; y < height; ++y) {
        const std::uint8_t* row = surface->row(y);
        std::uint8_t* dst = out.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        for (LONG x = 0; x < width; ++x, row += 4, dst += 4) {
            dst[0] = row[2];
            dst[1] = row[1];
            dst[2] = row[0];
            dst[3] = row[3];
        }
    }
    return true;
}

} // namespace morvane::cli
