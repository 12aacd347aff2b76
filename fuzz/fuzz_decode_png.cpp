// libFuzzer entry: the PNG decoder over arbitrary bytes.
#include "fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return morvane::fuzz::decode_image<morvane::decode_png>(data, size);
}
