// libFuzzer entry: the attribute value grammar. The first two bytes choose an
// element and an attribute of the vocabulary, so every grammar (numbers,
// lengths, angles, lists, transforms, path data, points, viewBox,
// preserveAspectRatio, keywords) is reached; the rest is the value as UTF-16.
#include "fuzz_common.h"
#include "svg/svg_values.h"
#include "svg/svg_vocabulary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace morvane;
    if (size < 2 || size > 0x40000) return 0;
    const auto element = static_cast<svg::svg_element_id>(1 + data[0] % 90);
    const auto attribute = static_cast<svg::svg_attribute_id>(1 + (data[1] * 7u + data[0] / 90u) % 261);
    const std::u16string value = fuzz::utf16_of(data + 2, size - 2);
    byte_buffer out;
    svg::parse_attribute(element, attribute, value, out);
    return 0;
}
