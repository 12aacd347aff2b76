// One image decoder over fuzz bytes: the decoders never throw and return null
// or a safely decoded prefix; the surface is freed at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "backend/render_agg.h"
#include "core/work_budget.h"

namespace morvane::fuzz {

class bytes_source : public image_source {
public:
    bytes_source(const std::uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}
    std::int32_t read(void* buffer, std::int32_t n) override
    {
        const std::size_t count = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), m_left);
        std::memcpy(buffer, m_data, count);
        m_data += count;
        m_left -= count;
        return static_cast<std::int32_t>(count);
    }
    bool eof() override { return m_left == 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_left;
};

// Images are only ever decoded for a document, under its budget: a header
// may claim a screen of hundreds of megapixels for a few bytes of data.
template <rsurface_agg* (*Decode)(image_source&)>
int decode_image(const std::uint8_t* data, std::size_t size)
{
    work_budget budget;
    work_budget::scope scope(budget);
    bytes_source source(data, size);
    std::unique_ptr<rsurface_agg> surface(Decode(source));
    return 0;
}

} // namespace morvane::fuzz
