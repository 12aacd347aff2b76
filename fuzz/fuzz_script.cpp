// libFuzzer entry: any bytes as the script of a small document, run by the
// script host of morvane-thumb --scripts over the DOM and the SVG DOM, then
// drawn. Script errors and limits are expected outcomes; crashes, hangs,
// leaks and sanitizer reports in the bridge, the DOM or the engine are the
// findings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_common.h"
#include "host/scripted_document.h"

namespace {

// Elements of every kind the scripts are likely to reach for by id.
constexpr const char* k_head =
    "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' id='s' width='40' "
    "height='40' viewBox='0 0 40 40' onload='if (typeof onl == \"function\") onl(evt)'>"
    "<defs><linearGradient id='lg'><stop offset='0' stop-color='red'/><stop offset='1'/></linearGradient>"
    "<clipPath id='cp'><rect width='30' height='30'/></clipPath><path id='p' d='M0 0L30 30'/></defs>"
    "<style>.c { fill: blue }</style>"
    "<g id='g' transform='translate(1 2)' clip-path='url(#cp)'>"
    "<rect id='r' x='1' y='1' width='10' height='8' fill='url(#lg)'/><circle id='c' cx='20' cy='20' r='5'/>"
    "<text id='t' x='2' y='30'>ab<tspan id='ts' dy='2'>c</tspan></text>"
    "<text><textPath xlink:href='#p'>de</textPath></text><use id='u' xlink:href='#r' x='5'/>"
    "<line id='l' x2='9' y2='9' stroke='black'/><polyline id='pl' points='0 0 5 5 9 0'/></g>"
    "<script><![CDATA[\n";
constexpr const char* k_tail = "\n]]></script></svg>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace morvane;
    if (size > 16384) return 0;
    std::string script(reinterpret_cast<const char*>(data), size);
    // The script stays inside its CDATA section.
    for (std::size_t at; (at = script.find("]]>")) != std::string::npos;) script.erase(at, 3);
    std::istringstream file(k_head + script + k_tail);
    std::unique_ptr<io_bin_istream> stream = open_input_stream(file);
    std::unique_ptr<rsurface_agg> surface(rsurface_agg_new(40, 40, true));
    if (!stream || !surface) return 0;
    try {
        // Short limits: a fuzzer's loops end quickly and cost little memory.
        host::script_limits limits;
        limits.seconds = 0.05;
        limits.memory = std::size_t(32) << 20;
        host::scripted_document document([](const std::string&) {}, limits);
        engine_base& engine = document.engine();
        engine.budget().m_one_deadline = true;
        work_budget::scope budget_scope(engine.budget());
        fuzz::paint_document(engine, *stream, surface.get());
    } catch (const xml_exception&) {
    } catch (const io_exception&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
