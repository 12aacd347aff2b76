#include "shell/thumbnail_render.h"

#include <fstream>

#include "core/uri.h"
#include "platform/bitmap.h"

namespace morvane::shell {

HBITMAP render_thumbnail(const std::u16string& path, LONG width, LONG height, std::u16string& why)
{
    std::u16string url;
    make_file_url(path, url);
    // The file is opened by its UTF-8 name, so every path can be opened.
    std::ifstream file(platform::to_utf8(path), std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        why = u"cannot open the file";
        return nullptr;
    }
    // Until the drawing pipeline is wired, the picture is the background.
    static constexpr std::uint8_t k_background[4] = {0xFF, 0xFF, 0xFF, 0x00};
    HBITMAP bitmap = platform::create_filled_bitmap(width, height, k_background);
    if (!bitmap) why = u"cannot make a bitmap of that size";
    return bitmap;
}

} // namespace morvane::shell
