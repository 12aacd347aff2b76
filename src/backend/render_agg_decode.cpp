// Raster image decoders (PNG, JPEG, GIF) into surfaces.
#include "backend/render_agg.h"

namespace morvane {

rsurface_agg* decode_png(image_source&) { return nullptr; }
rsurface_agg* decode_jpeg(image_source&) { return nullptr; }
rsurface_agg* decode_gif(image_source&) { return nullptr; }

} // namespace morvane
