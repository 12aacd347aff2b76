/*
 * Embeds the Duktape engine as the document's script host. One js_state owns a heap whose
 * allocations are counted against a memory limit, and whose executor polls a shared deadline.
 * js_script_host creates that state lazily in ready(). It then runs inline scripts, compiles
 * attribute handlers into functions, calls listeners that are script objects, and runs window load
 * listeners. Each of these goes through duk_safe_call, so a thrown value comes back to
 * js_state::report_error. A bootstrap script builds the window globals and leaves exception
 * classes and runLoad in the global stash. Zero-delay timers, and scripts scheduled while a script
 * runs, wait in a task queue that run_tasks drains only at depth 0.
 */
#include "host/js_host.h"

#include "host/js_state.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <time.h>

#include "core/uri.h"
#include "dom/dom_core.h"
#include "dom/dom_events.h"

// Asked by Duktape's executor every so many instructions: true ends the
// running script with an error that no script can catch for good.
int morvane_script_out_of_time(void* udata)
{
    // udata is the js_state handed to duk_create_heap in open(), so the executor sees the same
    // stop state that the host reads after each call.
    return static_cast<morvane::host::js_state*>(udata)->out_of_time() ? 1 : 0;
}

namespace morvane::host {

namespace {

// Every block carries its size ahead of it, so the heap's bytes are counted
// exactly; the header keeps the block aligned for any type.
constexpr std::size_t k_header = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                   : sizeof(std::size_t);

// Refuses any request larger than the room left under limits.memory. Every grant passes this check
// first, so used stays at or below the limit and the subtraction cannot wrap. For example, with a
// 64 MB limit and 63 MB used, a 2 MB request is refused.
void* heap_alloc(void* udata, duk_size_t size)
{
    auto& s = *static_cast<js_state*>(udata);
    if (size > s.limits.memory - s.used) {
        // The refusal itself ends nothing: out_of_time turns this flag into a memory stop at the
        // executor's next poll.
        s.memory_refused = true;
        return nullptr;
    }
    // The size header sits in front of the block; Duktape gets the address k_header bytes in, and
    // heap_free and heap_realloc step back by the same amount.
    auto* block = static_cast<unsigned char*>(std::malloc(size + k_header));
    // A failed malloc leaves memory_refused unset, so Duktape sees an ordinary allocation failure
    // rather than a stop.
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    s.used += size;
    return block + k_header;
}

void heap_free(void* udata, void* pointer)
{
    // Duktape may pass null; nothing was counted for it.
    if (!pointer) return;
    auto& s = *static_cast<js_state*>(udata);
    auto* block = static_cast<unsigned char*>(pointer) - k_header;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    // Subtracting the size recorded at allocation keeps used equal to the bytes Duktape holds,
    // headers excluded.
    s.used -= size;
    std::free(block);
}

void* heap_realloc(void* udata, void* pointer, duk_size_t size)
{
    // A null pointer is a fresh allocation and goes through the same limit check.
    if (!pointer) return heap_alloc(udata, size);
    auto& s = *static_cast<js_state*>(udata);
    auto* block = static_cast<unsigned char*>(pointer) - k_header;
    std::size_t old;
    std::memcpy(&old, block, sizeof old);
    // Only growth is checked, and only by its increase. For example, old 1000 bytes, new 1500, and
    // 400 bytes of room left is refused; any shrink passes.
    if (size > old && size - old > s.limits.memory - s.used) {
        s.memory_refused = true;
        return nullptr;
    }
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + k_header));
    // On failure the old block, its header and used all stay as they were.
    if (!grown) return nullptr;
    std::memcpy(grown, &size, sizeof size);
    // used moves by the difference, so growing from 1000 to 1500 adds 500.
    s.used = s.used - old + size;
    return grown + k_header;
}

[[noreturn]] void heap_fatal(void*, const char* message)
{
    // Only an error outside every protected call gets here, which the host
    // never makes.
    std::fprintf(stderr, "morvane: script engine failure: %s\n", message ? message : "");
    std::abort();
}

// The executor asks for the time every 128 instructions: the coarse clock
// costs a memory read, and its few milliseconds of resolution are plenty.
std::int64_t coarse_now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    // The cast makes the multiplication 64-bit; the 1000000000 literal alone is an int.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Recovers the js_state from the udata registered with the memory functions, so native functions
// need no state stored in the heap.
js_state& state_of(duk_context* c)
{
    duk_memory_functions functions;
    duk_get_memory_functions(c, &functions);
    return *static_cast<js_state*>(functions.udata);
}

// What scripts find besides the DOM, in script form: window as the global
// object, timers, the DOM exception classes, a silent console, and window
// load listeners. `natives` is seen by this code only.
constexpr const char* k_bootstrap = R"js((function (global, natives) {
    function exceptionClass(name, codes, names) {
        function E(message, code) {
            this.message = String(message);
            this.code = code;
            if (names && names[code]) this.name = names[code];
        }
        E.prototype = Object.create(Error.prototype);
        E.prototype.constructor = E;
        E.prototype.name = name;
        for (var k in codes) { E[k] = codes[k]; E.prototype[k] = codes[k]; }
        return E;
    }
    var DOMException = exceptionClass('DOMException', {
        INDEX_SIZE_ERR: 1, DOMSTRING_SIZE_ERR: 2, HIERARCHY_REQUEST_ERR: 3, WRONG_DOCUMENT_ERR: 4,
        INVALID_CHARACTER_ERR: 5, NO_DATA_ALLOWED_ERR: 6, NO_MODIFICATION_ALLOWED_ERR: 7, NOT_FOUND_ERR: 8,
        NOT_SUPPORTED_ERR: 9, INUSE_ATTRIBUTE_ERR: 10, INVALID_STATE_ERR: 11, SYNTAX_ERR: 12,
        INVALID_MODIFICATION_ERR: 13, NAMESPACE_ERR: 14, INVALID_ACCESS_ERR: 15, VALIDATION_ERR: 16
    }, [null, 'IndexSizeError', 'DOMStringSizeError', 'HierarchyRequestError', 'WrongDocumentError',
        'InvalidCharacterError', 'NoDataAllowedError', 'NoModificationAllowedError', 'NotFoundError',
        'NotSupportedError', 'InUseAttributeError', 'InvalidStateError', 'SyntaxError',
        'InvalidModificationError', 'NamespaceError', 'InvalidAccessError', 'ValidationError']);
    var EventException = exceptionClass('EventException',
        { UNSPECIFIED_EVENT_TYPE_ERR: 0, DISPATCH_REQUEST_ERR: 1 });
    var SVGException = exceptionClass('SVGException',
        { SVG_WRONG_TYPE_ERR: 0, SVG_INVALID_VALUE_ERR: 1, SVG_MATRIX_NOT_INVERTABLE: 2 });
    global.DOMException = DOMException;
    global.EventException = EventException;
    global.SVGException = SVGException;

    // The constants browsers give on their interface objects
    // (SVGLength.SVG_LENGTHTYPE_MM...), which scripts pass to DOM members.
    function constants(name, table) {
        var o = global[name] || (global[name] = {});
        for (var k in table) o[k] = table[k];
    }
    constants('Node', { ELEMENT_NODE: 1, ATTRIBUTE_NODE: 2, TEXT_NODE: 3, CDATA_SECTION_NODE: 4,
        ENTITY_REFERENCE_NODE: 5, ENTITY_NODE: 6, PROCESSING_INSTRUCTION_NODE: 7, COMMENT_NODE: 8,
        DOCUMENT_NODE: 9, DOCUMENT_TYPE_NODE: 10, DOCUMENT_FRAGMENT_NODE: 11, NOTATION_NODE: 12 });
    constants('Event', { CAPTURING_PHASE: 1, AT_TARGET: 2, BUBBLING_PHASE: 3 });
    constants('MutationEvent', { MODIFICATION: 1, ADDITION: 2, REMOVAL: 3 });
    constants('SVGLength', { SVG_LENGTHTYPE_UNKNOWN: 0, SVG_LENGTHTYPE_NUMBER: 1, SVG_LENGTHTYPE_PERCENTAGE: 2,
        SVG_LENGTHTYPE_EMS: 3, SVG_LENGTHTYPE_EXS: 4, SVG_LENGTHTYPE_PX: 5, SVG_LENGTHTYPE_CM: 6,
        SVG_LENGTHTYPE_MM: 7, SVG_LENGTHTYPE_IN: 8, SVG_LENGTHTYPE_PT: 9, SVG_LENGTHTYPE_PC: 10 });
    constants('SVGAngle', { SVG_ANGLETYPE_UNKNOWN: 0, SVG_ANGLETYPE_UNSPECIFIED: 1, SVG_ANGLETYPE_DEG: 2,
        SVG_ANGLETYPE_RAD: 3, SVG_ANGLETYPE_GRAD: 4 });
    constants('SVGTransform', { SVG_TRANSFORM_UNKNOWN: 0, SVG_TRANSFORM_MATRIX: 1, SVG_TRANSFORM_TRANSLATE: 2,
        SVG_TRANSFORM_SCALE: 3, SVG_TRANSFORM_ROTATE: 4, SVG_TRANSFORM_SKEWX: 5, SVG_TRANSFORM_SKEWY: 6 });
    constants('SVGUnitTypes', { SVG_UNIT_TYPE_UNKNOWN: 0, SVG_UNIT_TYPE_USERSPACEONUSE: 1,
        SVG_UNIT_TYPE_OBJECTBOUNDINGBOX: 2 });
    constants('SVGPreserveAspectRatio', { SVG_PRESERVEASPECTRATIO_UNKNOWN: 0, SVG_PRESERVEASPECTRATIO_NONE: 1,
        SVG_PRESERVEASPECTRATIO_XMINYMIN: 2, SVG_PRESERVEASPECTRATIO_XMIDYMIN: 3,
        SVG_PRESERVEASPECTRATIO_XMAXYMIN: 4, SVG_PRESERVEASPECTRATIO_XMINYMID: 5,
        SVG_PRESERVEASPECTRATIO_XMIDYMID: 6, SVG_PRESERVEASPECTRATIO_XMAXYMID: 7,
        SVG_PRESERVEASPECTRATIO_XMINYMAX: 8, SVG_PRESERVEASPECTRATIO_XMIDYMAX: 9,
        SVG_PRESERVEASPECTRATIO_XMAXYMAX: 10, SVG_MEETORSLICE_UNKNOWN: 0, SVG_MEETORSLICE_MEET: 1,
        SVG_MEETORSLICE_SLICE: 2 });
    constants('SVGZoomAndPan', { SVG_ZOOMANDPAN_UNKNOWN: 0, SVG_ZOOMANDPAN_DISABLE: 1, SVG_ZOOMANDPAN_MAGNIFY: 2 });
    constants('SVGMarkerElement', { SVG_MARKERUNITS_UNKNOWN: 0, SVG_MARKERUNITS_USERSPACEONUSE: 1,
        SVG_MARKERUNITS_STROKEWIDTH: 2, SVG_MARKER_ORIENT_UNKNOWN: 0, SVG_MARKER_ORIENT_AUTO: 1,
        SVG_MARKER_ORIENT_ANGLE: 2 });
    constants('SVGGradientElement', { SVG_SPREADMETHOD_UNKNOWN: 0, SVG_SPREADMETHOD_PAD: 1,
        SVG_SPREADMETHOD_REFLECT: 2, SVG_SPREADMETHOD_REPEAT: 3 });
    constants('SVGTextContentElement', { LENGTHADJUST_UNKNOWN: 0, LENGTHADJUST_SPACING: 1,
        LENGTHADJUST_SPACINGANDGLYPHS: 2 });
    constants('SVGTextPathElement', { TEXTPATH_METHODTYPE_UNKNOWN: 0, TEXTPATH_METHODTYPE_ALIGN: 1,
        TEXTPATH_METHODTYPE_STRETCH: 2, TEXTPATH_SPACINGTYPE_UNKNOWN: 0, TEXTPATH_SPACINGTYPE_AUTO: 1,
        TEXTPATH_SPACINGTYPE_EXACT: 2 });
    constants('SVGPathSeg', { PATHSEG_UNKNOWN: 0, PATHSEG_CLOSEPATH: 1, PATHSEG_MOVETO_ABS: 2,
        PATHSEG_MOVETO_REL: 3, PATHSEG_LINETO_ABS: 4, PATHSEG_LINETO_REL: 5, PATHSEG_CURVETO_CUBIC_ABS: 6,
        PATHSEG_CURVETO_CUBIC_REL: 7, PATHSEG_CURVETO_QUADRATIC_ABS: 8, PATHSEG_CURVETO_QUADRATIC_REL: 9,
        PATHSEG_ARC_ABS: 10, PATHSEG_ARC_REL: 11, PATHSEG_LINETO_HORIZONTAL_ABS: 12,
        PATHSEG_LINETO_HORIZONTAL_REL: 13, PATHSEG_LINETO_VERTICAL_ABS: 14, PATHSEG_LINETO_VERTICAL_REL: 15,
        PATHSEG_CURVETO_CUBIC_SMOOTH_ABS: 16, PATHSEG_CURVETO_CUBIC_SMOOTH_REL: 17,
        PATHSEG_CURVETO_QUADRATIC_SMOOTH_ABS: 18, PATHSEG_CURVETO_QUADRATIC_SMOOTH_REL: 19 });

    var loadListeners = [];
    function noop() {}
    global.window = global;
    global.self = global;
    global.top = global;
    global.parent = global;
    global.setTimeout = natives.setTimeout;
    global.clearTimeout = natives.clearTimeout;
    global.setInterval = natives.never;
    global.clearInterval = noop;
    global.requestAnimationFrame = natives.never;
    global.cancelAnimationFrame = noop;
    global.console = { log: noop, info: noop, warn: noop, error: noop, debug: noop, trace: noop };
    global.alert = noop;
    global.confirm = function () { return false; };
    global.prompt = function () { return null; };
    global.navigator = { userAgent: 'Mozilla/5.0 (compatible; Morvane)', appName: 'Netscape', language: 'en' };
    global.addEventListener = function (type, listener) {
        if ((type === 'load' || type === 'SVGLoad') && listener && loadListeners.indexOf(listener) < 0)
            loadListeners.push(listener);
    };
    global.removeEventListener = function (type, listener) {
        var i = loadListeners.indexOf(listener);
        if (i >= 0) loadListeners.splice(i, 1);
    };
    delete global.Duktape;
    return {
        exceptions: [DOMException, EventException, null, null, SVGException],
        runLoad: function () {
            var list = [];
            if (typeof global.onload === 'function') list.push(global.onload);
            list = list.concat(loadListeners);
            var evt = { type: 'load', target: global.document, currentTarget: global };
            for (var i = 0; i < list.length; ++i) {
                try {
                    var f = list[i];
                    if (typeof f === 'function') f.call(global, evt);
                    else if (f && typeof f.handleEvent === 'function') f.handleEvent(evt);
                } catch (e) {
                    natives.report(e);
                }
            }
        }
    };
}))js";

// setTimeout(f, delay, args...): only a zero delay ever runs (nothing is
// animated); the id is returned either way.
duk_ret_t set_timeout(duk_context* c)
{
    js_state& s = state_of(c);
    const duk_idx_t count = duk_get_top(c);
    // Ids count up from next_timer and stay at INT32_MAX once they reach it, so ids from then on
    // repeat that value.
    const std::int32_t id = s.next_timer < INT32_MAX ? s.next_timer++ : INT32_MAX;
    // A missing delay counts as zero. A NaN delay also fails `delay > 0` below and so runs.
    const double delay = count >= 2 ? duk_to_number(c, 1) : 0;
    // A script queuing without end only fills the queue so far.
    constexpr std::size_t k_max_tasks = 100000;
    // A callback is required, and zero, negative and NaN delays all queue. With 100000 tasks
    // waiting, the id is still returned but nothing runs.
    if (count >= 1 && !(delay > 0) && s.tasks.size() < k_max_tasks) {
        // Builds timers[id] = [callback, extra args...] in the stash, where the garbage collector
        // still reaches the callback while the task waits.
        duk_push_global_stash(c);
        duk_get_prop_string(c, -1, "timers");
        duk_push_array(c);
        duk_dup(c, 0);
        duk_put_prop_index(c, -2, 0);
        for (duk_idx_t i = 2; i < count; ++i) {
            duk_dup(c, i);
            duk_put_prop_index(c, -2, static_cast<duk_uarridx_t>(i - 1));
        }
        // Keyed by id, so clear_timeout can delete the entry and run_timer_inner can find it.
        duk_put_prop_index(c, -2, static_cast<duk_uarridx_t>(id));
        duk_pop_2(c);
        js_task task;
        task.kind = js_task::timer;
        task.timer_id = id;
        // The task carries only the id; the function and its arguments stay in the stash.
        s.tasks.push_back(std::move(task));
    }
    duk_push_int(c, id);
    return 1;
}

duk_ret_t clear_timeout(duk_context* c)
{
    // Non-number ids are ignored, and NaN or out-of-range ids fail the range test.
    if (!duk_is_number(c, 0)) return 0;
    const double id = duk_get_number(c, 0);
    if (!(id >= 0 && id <= INT32_MAX)) return 0;
    duk_push_global_stash(c);
    duk_get_prop_string(c, -1, "timers");
    // Deleting the stash entry is what cancels the timer: its queued task still runs but finds
    // nothing. A fractional id truncates, so 3.7 clears 3.
    duk_del_prop_index(c, -1, static_cast<duk_uarridx_t>(id));
    return 0;
}

// setInterval and requestAnimationFrame: an id, and nothing ever runs.
duk_ret_t never(duk_context* c)
{
    js_state& s = state_of(c);
    // Shares setTimeout's counter, so the two kinds of id do not collide until the counter
    // saturates.
    duk_push_int(c, s.next_timer < INT32_MAX ? s.next_timer++ : INT32_MAX);
    return 1;
}

// An error a window load listener threw: reported, the next one runs.
duk_ret_t report_caught(duk_context* c)
{
    js_state& s = state_of(c);
    // report_error consumes the value on top of the stack, so the thrown value is copied there.
    duk_dup(c, 0);
    s.report_error(c, u"");
    return 0;
}

// Runs under duk_safe_call from open(); anything thrown here makes open() fail.
duk_ret_t open_inner(duk_context* c, void*)
{
    js_state& s = state_of(c);
    s.install_bridge(c);
    duk_push_global_stash(c);
    duk_push_object(c);
    // An empty timers object shared by set_timeout, clear_timeout and run_timer_inner.
    duk_put_prop_string(c, -2, "timers");
    duk_pop(c);

    duk_push_string(c, "bootstrap");
    // Compiling gives a program whose value is the bootstrap's function expression; calling it
    // leaves that function on the stack.
    duk_compile_string_filename(c, 0, k_bootstrap);
    duk_call(c, 0); // the function expression
    duk_push_global_object(c);
    duk_push_object(c);
    duk_push_c_function(c, set_timeout, DUK_VARARGS);
    duk_put_prop_string(c, -2, "setTimeout");
    duk_push_c_function(c, clear_timeout, 1);
    duk_put_prop_string(c, -2, "clearTimeout");
    duk_push_c_function(c, never, DUK_VARARGS);
    duk_put_prop_string(c, -2, "never");
    duk_push_c_function(c, report_caught, 1);
    duk_put_prop_string(c, -2, "report");
    // Calls the bootstrap with the global object and the natives. The natives object itself is
    // then held only by the bootstrap's closures.
    duk_call(c, 2);
    duk_push_global_stash(c);
    // Moves exceptions and runLoad from the bootstrap's result into the stash, then pops the stash
    // and the result.
    duk_get_prop_string(c, -2, "exceptions");
    duk_put_prop_string(c, -2, "exceptions");
    duk_get_prop_string(c, -2, "runLoad");
    duk_put_prop_string(c, -2, "runLoad");
    duk_pop_2(c);

    dom::dom_implementation* dom = s.host.dom();
    if (dom) {
        dom::node_ptr document = dom->current_document();
        duk_push_global_object(c);
        // With no current document, push_object receives a null pointer.
        s.push_object(c, document ? static_cast<IDispatch*>(document->dispatch()) : nullptr);
        duk_put_prop_string(c, -2, "document");
        duk_pop(c);
    }
    return 0;
}

// The JavaScript and ECMAScript types of script elements, compared without
// case and without parameters.
constexpr std::u16string_view k_javascript_types[] = {
    u"",
    u"*",
    u"text/javascript",
    u"text/ecmascript",
    u"application/javascript",
    u"application/ecmascript",
    u"application/x-javascript",
    u"application/x-ecmascript",
    u"text/x-javascript",
    u"text/x-ecmascript",
    u"text/jscript",
    u"text/livescript",
};

// Drops parameters after the first ';', trims whitespace at both ends, and lowers ASCII letters
// only. For example, " Text/JavaScript; charset=utf-8" becomes "text/javascript".
std::u16string trimmed_lower(std::u16string_view text)
{
    const std::size_t semicolon = text.find(u';');
    if (semicolon != std::u16string_view::npos) text = text.substr(0, semicolon);
    auto space = [](char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\n' || ch == u'\r' || ch == u'\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    std::u16string out(text);
    for (char16_t& ch : out)
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    return out;
}

// " (line 3)" at the end of Duktape's syntax error messages.
bool strip_line_suffix(std::string& message, long& line)
{
    // Takes the last " (line " and requires the message to end in ')'.
    const std::size_t open = message.rfind(" (line ");
    if (open == std::string::npos || message.empty() || message.back() != ')') return false;
    char* end = nullptr;
    // 7 is the length of " (line ".
    const long n = std::strtol(message.c_str() + open + 7, &end, 10);
    if (!end || *end != ')') return false;
    message.erase(open);
    // A line already read from the error object wins; the parsed number only fills in when none
    // was found.
    if (line <= 0) line = n;
    return true;
}

std::string utf8(std::u16string_view text) { return platform::to_utf8(std::u16string(text)); }

// A file: URL as its path; other URLs as they are.
std::string display_url(std::u16string_view url)
{
    std::u16string path;
    // If the file: URL cannot be turned into a path, the URL itself is shown.
    if (url.substr(0, 5) == u"file:" && file_url_to_path(url, path)) return utf8(path);
    return utf8(url);
}

// CESU-8 source and file name for run_inner; they live on the caller's stack for the length of the
// safe call.
struct run_request {
    std::string source;
    std::string file_name;
};

duk_ret_t run_inner(duk_context* c, void* udata)
{
    auto& request = *static_cast<run_request*>(udata);
    duk_push_lstring(c, request.file_name.data(), request.file_name.size());
    // Flags 0 compile a global program, and the file name is taken from the top of the stack. The
    // program's result stays on the stack until the caller's duk_set_top removes it.
    duk_compile_lstring_filename(c, 0, request.source.data(), request.source.size());
    duk_call(c, 0);
    return 0;
}

struct handler_request {
    std::string source;
    std::string file_name;
    // Receives the compiled function; compile_handler owns the VARIANT and clears it.
    VARIANT function;
};

duk_ret_t compile_handler_inner(duk_context* c, void* udata)
{
    auto& request = *static_cast<handler_request*>(udata);
    duk_push_lstring(c, request.file_name.data(), request.file_name.size());
    // DUK_COMPILE_FUNCTION compiles one function expression, which is why compile_handler wraps
    // the attribute code in `function (evt) {...}`.
    duk_compile_lstring_filename(c, DUK_COMPILE_FUNCTION, request.source.data(), request.source.size());
    // compile_handler accepts the result only as a non-null VT_DISPATCH.
    state_of(c).to_variant(c, -1, request.function);
    return 0;
}

struct listener_request {
    // A Duktape heap pointer taken from a js_object. kind 0 calls the function itself, and kind 1
    // calls its handleEvent.
    void* function;
    int kind;
    IDispatch* event;
};

duk_ret_t call_listener_inner(duk_context* c, void* udata)
{
    auto& request = *static_cast<listener_request*>(udata);
    js_state& s = state_of(c);
    duk_push_heapptr(c, request.function);
    const duk_idx_t listener = duk_get_top_index(c);
    // Both branches push function and `this`, then the event is pushed for duk_call_method. The
    // copy at `listener` stays below and goes with the caller's duk_set_top.
    if (request.kind == 0) {
        // `this` is the node the listener is registered on.
        duk_dup(c, listener);
        xml_node* current = nullptr;
        // If the IDispatch is not a native Event, current stays null and `this` is pushed from a
        // null pointer.
        if (auto* event = dynamic_cast<dom::events::Event*>(binding::from_dispatch(request.event)))
            current = event->m_current_target;
        dom::dom_implementation* dom = s.host.dom();
        // Maps the xml_node back to its DOM wrapper, whose dispatch object is what scripts see.
        const dom::node_ptr target = dom && current ? dom->wrapper_of(current) : dom::node_ptr();
        s.push_object(c, target ? static_cast<IDispatch*>(target->dispatch()) : nullptr);
    } else {
        duk_get_prop_string(c, listener, "handleEvent");
        // Looked up at call time, so a handleEvent added after registration is found.
        if (!duk_is_callable(c, -1)) return duk_error(c, DUK_ERR_TYPE_ERROR, "handleEvent is not a function");
        // The listener object itself is `this` for handleEvent.
        duk_dup(c, listener);
    }
    s.push_object(c, request.event);
    duk_call_method(c, 1);
    return 0;
}

struct timer_request {
    std::int32_t id;
};

duk_ret_t run_timer_inner(duk_context* c, void* udata)
{
    const std::int32_t id = static_cast<timer_request*>(udata)->id;
    duk_push_global_stash(c);
    duk_get_prop_string(c, -1, "timers");
    const duk_idx_t timers = duk_get_top_index(c);
    // A missing entry means clearTimeout removed it; the undefined pushed here goes with the
    // caller's duk_set_top.
    if (!duk_get_prop_index(c, timers, static_cast<duk_uarridx_t>(id))) return 0; // cleared
    // Removed before running, so each timer runs at most once and clearing it from its own
    // callback does nothing.
    duk_del_prop_index(c, timers, static_cast<duk_uarridx_t>(id));
    const duk_idx_t entry = duk_get_top_index(c);
    // The entry always holds the callback at 0, so count is 1 plus the number of extra arguments.
    const auto count = static_cast<duk_idx_t>(duk_get_length(c, entry));
    duk_get_prop_index(c, entry, 0);
    if (duk_is_string(c, -1)) {
        // setTimeout("code", 0): the text runs as a script.
        duk_push_string(c, "timer");
        // duk_compile takes the source below the "timer" file name and compiles it as a global
        // program.
        duk_compile(c, 0);
        duk_call(c, 0);
        return 0;
    }
    // A first item that is neither text nor callable, as in setTimeout(42), is dropped silently.
    if (!duk_is_callable(c, -1)) return 0;
    // `this` is undefined for timer callbacks.
    duk_push_undefined(c);
    for (duk_idx_t i = 1; i < count; ++i) duk_get_prop_index(c, entry, static_cast<duk_uarridx_t>(i));
    // setTimeout(f, 0, 'a', 'b') stored [f, 'a', 'b']: count is 3, and f is called with two
    // arguments.
    duk_call_method(c, count > 0 ? count - 1 : 0);
    return 0;
}

duk_ret_t run_load_inner(duk_context* c, void*)
{
    duk_push_global_stash(c);
    // runLoad catches each listener's error and reports it through natives.report, so a failure
    // here comes from outside those calls.
    duk_get_prop_string(c, -1, "runLoad");
    duk_call(c, 0);
    return 0;
}

} // namespace

// Compares the trimmed, lowered type against the table, so an empty or all-blank type counts as
// JavaScript.
bool is_javascript_type(std::u16string_view type)
{
    const std::u16string t = trimmed_lower(type);
    for (std::u16string_view known : k_javascript_types)
        if (t == known) return true;
    return false;
}

// ---- js_state -------------------------------------------------------------------

js_state::js_state(js_script_host& owner, const script_limits& l) : host(owner), limits(l) {}

// Order matters. Script objects are detached before the heap goes, so DOM-held listeners stop
// pointing into it. The heap is destroyed next, so its finalizers run. Only then are by_target
// entries forgotten. The loop relies on forget removing the entry it is given.
js_state::~js_state()
{
    // Script objects the DOM still holds (listeners) outlive the heap inert.
    for (auto& [pointer, object] : script_objects) object->detach();
    script_objects.clear();
    if (ctx) {
        // Finalizers let go of the DOM objects scripts held.
        duk_destroy_heap(ctx);
        ctx = nullptr;
    }
    while (!by_target.empty()) forget(by_target.begin()->second);
}

bool js_state::open()
{
    // this is the udata that the allocators, state_of and the timeout hook read back.
    ctx = duk_create_heap(heap_alloc, heap_realloc, heap_free, this, heap_fatal);
    if (!ctx) return false;
    // On failure only the error value is popped; ctx stays set, and ready() destroys it.
    if (duk_safe_call(ctx, open_inner, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
        duk_pop(ctx);
        return false;
    }
    duk_pop(ctx);
    return true;
}

bool js_state::out_of_time()
{
    // A stop, once set, stays: every later poll and enter() fails.
    if (stop != script_stop::none) return true;
    // Turns a refused allocation into a memory stop, so the executor ends the running script.
    if (memory_refused) {
        stop = script_stop::memory;
        return true;
    }
    // There is no deadline until start_clock, so compiling handlers before any script runs spends
    // no time.
    if (clock_started && coarse_now_ns() >= deadline_ns) {
        stop = script_stop::time;
        return true;
    }
    return false;
}

void js_state::start_clock()
{
    // The clock starts once and never resets, so limits.seconds is one budget for all scripts,
    // listeners and timers of this state together.
    if (clock_started) return;
    clock_started = true;
    // 2.5 seconds becomes a deadline 2.5e9 ns after the first start.
    deadline_ns = coarse_now_ns() + static_cast<std::int64_t>(limits.seconds * 1e9);
}

bool js_state::enter()
{
    if (!ctx) return false;
    if (out_of_time()) {
        // The limit may have been reached outside script code.
        if (!stop_reported) {
            // report_error pops one value, so a placeholder is pushed; with stop set, it takes the
            // stop branch.
            duk_push_undefined(ctx);
            report_error(ctx, u"");
        }
        return false;
    }
    // Nested calls, as when a script dispatches an event whose listener is a script, stop at
    // k_max_depth without any report.
    if (depth >= k_max_depth) return false;
    // Each successful enter() must be paired with leave().
    ++depth;
    return true;
}

void js_state::report_error(duk_context* c, std::u16string_view)
{
    // memory_refused may be set before any poll turned it into a stop.
    if (memory_refused && stop == script_stop::none) stop = script_stop::memory;
    if (stop != script_stop::none) {
        duk_pop(c);
        // The stop is reported once; errors it causes afterward are dropped silently.
        if (stop_reported) return;
        stop_reported = true;
        char text[128];
        if (stop == script_stop::time)
            std::snprintf(text, sizeof text, "scripts stopped: they ran for more than %g s", limits.seconds);
        else
            std::snprintf(text, sizeof text, "scripts stopped: they needed more than %zu MB of memory",
                          limits.memory >> 20);
        host.report(text);
        return;
    }
    long line = 0;
    std::u16string file;
    // Each property read pushes a value, which is popped straight away so the error stays on top.
    if (duk_is_object(c, -1)) {
        if (duk_get_prop_string(c, -1, "lineNumber") && duk_is_number(c, -1)) line = duk_get_int(c, -1);
        duk_pop(c);
        if (duk_get_prop_string(c, -1, "fileName") && duk_is_string(c, -1)) file = string_at(c, -1);
        duk_pop(c);
    }
    duk_size_t length = 0;
    // duk_safe_to_lstring does not throw even if the value's toString does; its CESU-8 text is
    // converted to UTF-8 through UTF-16.
    const char* text = duk_safe_to_lstring(c, -1, &length);
    std::string message = platform::to_utf8(from_cesu8(text, length));
    duk_pop(c);
    strip_line_suffix(message, line);
    // One line per report, whatever the script's text holds.
    for (char& ch : message)
        if (ch == '\n' || ch == '\r') ch = ' ';
    constexpr std::size_t k_max_message = 300;
    // A 500-byte message keeps its first 300 bytes plus "...".
    if (message.size() > k_max_message) message = message.substr(0, k_max_message) + "...";

    std::string where = "script error";
    const std::u16string_view attribute_prefix = u"attribute ";
    // Handler file names begin with "attribute " (see compile_handler), giving, for example,
    // "script error in the onclick attribute: ...".
    if (file.compare(0, attribute_prefix.size(), attribute_prefix) == 0) {
        where += " in the " + utf8(std::u16string_view(file).substr(attribute_prefix.size())) + " attribute";
    } else {
        // The document's own URL and the bootstrap's name add nothing, so they are left out.
        if (!file.empty() && file != document_url && file != u"bootstrap") where += " in " + display_url(file);
        if (line > 0) where += " at line " + std::to_string(line);
    }
    // Only lines beginning "script error" count in m_errors, so stop messages do not count as
    // errors.
    host.report(where + ": " + message);
}

// ---- js_script_host --------------------------------------------------------------

js_script_host::js_script_host(report_fn report, const script_limits& limits)
    : m_report(std::move(report)), m_limits(limits)
{
}

js_script_host::~js_script_host() = default;

void js_script_host::report(const std::string& line)
{
    // Stop and start-failure messages do not begin with "script error", so they are not counted.
    if (line.compare(0, 12, "script error") == 0) ++m_errors;
    // m_report may be empty; the count is kept either way.
    if (m_report) m_report(line);
}

bool js_script_host::ready()
{
    // The state is created once. After a failed open ctx is null, and every later call returns
    // false without retrying or reporting again.
    if (m_state) return m_state->ctx != nullptr;
    m_state = std::make_unique<js_state>(*this, m_limits);
    if (m_dom) {
        const node_handle document = m_dom->storage().current_document();
        // run() uses this URL as the file name of inline scripts with none of their own, and
        // report_error leaves it out of messages.
        if (document.is_valid()) m_state->document_url = m_dom->storage().document_url(document);
    }
    if (!m_state->open()) {
        // exchange clears ctx so that ~js_state does not destroy the heap a second time.
        if (m_state->ctx) duk_destroy_heap(std::exchange(m_state->ctx, nullptr));
        report("scripts cannot run: the script engine could not start");
        return false;
    }
    return true;
}

script_stop js_script_host::stopped() const { return m_state ? m_state->stop : script_stop::none; }

std::size_t js_script_host::heap_bytes() const { return m_state ? m_state->used : 0; }

script_engine* js_script_host::engine_for(std::u16string_view type)
{
    return is_javascript_type(type) ? this : nullptr;
}

void js_script_host::run(std::u16string_view text, std::u16string_view url, std::int32_t line)
{
    if (!ready()) return;
    js_state& s = *m_state;
    // After a stop, or at the depth limit, nothing runs.
    if (!s.enter()) return;
    s.start_clock();
    run_request request;
    // Blank lines ahead of the text make the script's line numbers those of
    // its file.
    if (line > 1) request.source.assign(static_cast<std::size_t>(line - 1), '\n');
    request.source += to_cesu8(text);
    // Scripts without a URL get the document's URL, which report_error omits from messages.
    const std::u16string_view file = url.empty() ? std::u16string_view(s.document_url) : url;
    request.file_name = to_cesu8(file);
    // Restoring the saved top drops the result or error value that the safe call leaves behind.
    const duk_idx_t top = duk_get_top(s.ctx);
    if (duk_safe_call(s.ctx, run_inner, &request, 0, 1) != DUK_EXEC_SUCCESS) s.report_error(s.ctx, u"");
    duk_set_top(s.ctx, top);
    s.leave();
}

void js_script_host::run_script(const script_source& source)
{
    // Zero or negative lines become 1, which adds no padding.
    run(source.text, source.url, source.line > 0 ? source.line : 1);
}

void js_script_host::schedule_script(const script_source& source)
{
    // Inside a running script it waits until that has returned.
    if (m_state && m_state->depth > 0) {
        js_task task;
        task.kind = js_task::script;
        task.source = source;
        m_state->tasks.push_back(std::move(task));
        return;
    }
    // At top level the script runs now, then the tasks it queued (zero-delay timers, nested
    // scripts) are drained.
    run_script(source);
    run_tasks();
}

bool js_script_host::compile_handler(xml_node*, std::u16string_view attribute, std::u16string_view code,
                                     event_callable& out)
{
    if (!ready()) return false;
    js_state& s = *m_state;
    // Compiling runs no script code: the clock does not start here.
    if (!s.enter()) return false;
    handler_request request;
    // `evt` is SVG's name for the event, `event` the browsers'.
    request.source = "function (evt) { var event = evt; " + to_cesu8(code) + "\n}";
    // report_error recognizes this prefix and names the attribute in messages.
    request.file_name = "attribute " + to_cesu8(attribute);
    // Initialized so that VariantClear below is valid even when compiling failed.
    VariantInit(&request.function);
    const duk_idx_t top = duk_get_top(s.ctx);
    bool made = false;
    if (duk_safe_call(s.ctx, compile_handler_inner, &request, 0, 1) != DUK_EXEC_SUCCESS) {
        s.report_error(s.ctx, u"");
    } else if (request.function.vt == VT_DISPATCH && request.function.pdispVal) {
        out.object = request.function.pdispVal;
        // DISPID_VALUE calls the object as itself.
        out.member = DISPID_VALUE;
        made = true;
    }
    // Releases the VARIANT's own reference.
    VariantClear(&request.function);
    duk_set_top(s.ctx, top);
    s.leave();
    return made;
}

bool js_script_host::find_listener(IDispatch* listener, event_callable& out, int& kind)
{
    // Only objects from this heap are handled here; any other listener goes to the base
    // script_host.
    js_object* object = m_state ? m_state->script_object_of(listener) : nullptr;
    if (!object) return script_host::find_listener(listener, out, kind);
    out.object = listener;
    out.member = DISPID_VALUE;
    duk_push_heapptr(m_state->ctx, object->m_heap_pointer);
    // Functions are called themselves; other objects through handleEvent,
    // looked up when the event comes.
    kind = duk_is_callable(m_state->ctx, -1) ? 0 : 1;
    // Restores the stack after the callability test.
    duk_pop(m_state->ctx);
    return true;
}

void js_script_host::call_listener(const event_callable& callable, int kind, IDispatch* event)
{
    js_object* object = m_state ? m_state->script_object_of(callable.object.get()) : nullptr;
    if (!object) {
        script_host::call_listener(callable, kind, event);
        return;
    }
    js_state& s = *m_state;
    if (!s.enter()) return;
    s.start_clock();
    // Holds a reference to the listener for the length of the call.
    const platform::com_ptr<IDispatch> keep(callable.object);
    listener_request request{object->m_heap_pointer, kind, event};
    const duk_idx_t top = duk_get_top(s.ctx);
    if (duk_safe_call(s.ctx, call_listener_inner, &request, 0, 1) != DUK_EXEC_SUCCESS) s.report_error(s.ctx, u"");
    duk_set_top(s.ctx, top);
    s.leave();
}

void js_script_host::document_loaded()
{
    if (!m_state || !m_state->ctx) return; // no script ever ran: nothing waits
    js_state& s = *m_state;
    // If enter() fails the load listeners are skipped, but run_tasks still runs and makes its own
    // checks.
    if (s.enter()) {
        s.start_clock();
        const duk_idx_t top = duk_get_top(s.ctx);
        if (duk_safe_call(s.ctx, run_load_inner, nullptr, 0, 1) != DUK_EXEC_SUCCESS) s.report_error(s.ctx, u"");
        duk_set_top(s.ctx, top);
        s.leave();
    }
    run_tasks();
}

void js_script_host::run_tasks()
{
    if (!m_state || !m_state->ctx) return;
    js_state& s = *m_state;
    if (s.depth > 0) return; // the outermost caller runs them
    // Tasks queued while draining join this same loop; a timer that calls setTimeout(g, 0) gets g
    // run here.
    while (!s.tasks.empty()) {
        if (s.out_of_time()) {
            // Time ran out between scripts: say so once.
            if (!s.stop_reported) {
                duk_push_undefined(s.ctx);
                s.report_error(s.ctx, u"");
            }
            // Every remaining task is dropped, scripts included.
            s.tasks.clear();
            return;
        }
        js_task task = std::move(s.tasks.front());
        s.tasks.pop_front();
        if (task.kind == js_task::script) {
            // run_script enters and leaves on its own; the tasks it queues are picked up by this
            // loop.
            run_script(task.source);
            continue;
        }
        // The task is already popped, so a refused enter() skips it for good; the next round's
        // out_of_time check handles a stop.
        if (!s.enter()) continue;
        s.start_clock();
        timer_request request{task.timer_id};
        const duk_idx_t top = duk_get_top(s.ctx);
        if (duk_safe_call(s.ctx, run_timer_inner, &request, 0, 1) != DUK_EXEC_SUCCESS) s.report_error(s.ctx, u"");
        duk_set_top(s.ctx, top);
        s.leave();
    }
}

} // namespace morvane::host
