// libFuzzer entry: any bytes, as a .svg or .svgz file would hold them, go
// through the whole thumbnail path (stream, parser, model, layout, renderer)
// onto a small surface. Crashes, hangs and sanitizer reports are the findings;
// load failures are expected.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    morvane::fuzz::warm_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    morvane::fuzz::render_document(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
