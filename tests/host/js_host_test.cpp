// The JavaScript host: scripts of a document run as a browser runs them
// after loading, through the DOM's automation objects, within their limits.
#include "host/host_test_util.h"

#include "host/js_host.h"

#include <ctime>

namespace morvane::test {
namespace {

// The root is 40 by 40 like the fixture's default surface, and it binds the xlink prefix for
// external scripts. Attributes such as onload land on the root element.
std::string doc(const std::string& body, const std::string& attributes = "")
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='40' "
           "height='40' " +
           attributes + ">" + body + "</svg>";
}

// ---- Scripted documents draw what their scripts made ----------------------------

TEST(JsHost, ScriptBuildsContentWithCreateElementNS)
{
    // The script runs while the document loads. Reports staying empty shows it raised no error.
    scripted_fixture f(doc(R"js(<script><![CDATA[
        var ns = 'http://www.w3.org/2000/svg';
        var r = document.createElementNS(ns, 'rect');
        r.setAttribute('x', 10); r.setAttribute('y', 10);
        r.setAttribute('width', 20); r.setAttribute('height', 20);
        r.setAttribute('fill', 'blue');
        document.documentElement.appendChild(r);
    ]]></script>)js"));
    // The new rectangle covers 10..30 on each axis, so (20, 20) is inside it and (5, 5) shows the
    // cleared background.
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
    EXPECT_EQ(f.at(5, 5), k_clear);
    EXPECT_TRUE(f.reports.empty()) << f.all_reports();
}

TEST(JsHost, OnloadHandlerChangesColours)
{
    // The root's onload attribute runs after loading and before the fixture paints, so the red
    // fill never reaches the pixels.
    scripted_fixture f(doc("<rect id='r' width='40' height='40' fill='red'/>",
                           "onload=\"document.getElementById('r').setAttribute('fill', 'blue')\""));
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

TEST(JsHost, OnloadHandlerGetsTheEventAsEvt)
{
    // The handler text sees the load event as evt and the root as this. Only if the type, the
    // target and this all match does the fill turn blue.
    scripted_fixture f(doc("<script><![CDATA[function init(e, self) { if (e.type == 'SVGLoad' && e.target == "
                           "document.documentElement && self == document.documentElement) "
                           "document.getElementById('r').setAttribute('fill', 'blue'); }]]></script>"
                           "<rect id='r' width='40' height='40' fill='red'/>",
                           "onload=\"init(evt, this)\""));
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

TEST(JsHost, LoadListenersRunAfterScripts)
{
    // Registered while the document is parsed, they run once it has loaded.
    scripted_fixture f(doc(R"js(<script><![CDATA[
        var order = [];
        document.documentElement.addEventListener('SVGLoad', function (e) { order.push('svgload'); }, false);
        document.documentElement.addEventListener('load', function (e) { order.push('load'); }, false);
        window.addEventListener('load', function () {
            order.push('window');
            if (order.join() == 'svgload,load,window')
                document.getElementById('r').setAttribute('fill', 'blue');
        });
    ]]></script><rect id='r' width='40' height='40' fill='red'/>)js"));
    // Blue needs the exact order svgload, load, window: both root listeners run before the
    // window's, and SVGLoad runs first.
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

TEST(JsHost, ScriptsSeeTheWholeDocumentInDocumentOrder)
{
    // The second script uses a from the first and finds r, which lies between them. So globals are
    // shared across scripts, and r exists by the time the second script runs.
    scripted_fixture f(doc(R"js(<script><![CDATA[var a = 1;]]></script>
        <rect id='r' width='40' height='40' fill='red'/>
        <script><![CDATA[if (a == 1 && document.getElementById('r')) document.getElementById('r').setAttribute('fill', 'blue');]]></script>)js"));
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

TEST(JsHost, ZeroDelayTimersRunBeforeDrawingLaterOnesNever)
{
    // Only two timers may take effect: the zero-delay timeout given 'blue' as an extra argument,
    // and the string timeout for s. The 10 ms timer, the cleared timer and the interval would each
    // leave their rectangle red.
    scripted_fixture f(doc(R"js(<script><![CDATA[
        var r = document.getElementById('r');
        setTimeout(function (colour) { r.setAttribute('fill', colour); }, 0, 'blue');
        setTimeout(function () { r.setAttribute('fill', 'red'); }, 10);
        var cleared = setTimeout(function () { r.setAttribute('fill', 'red'); }, 0);
        clearTimeout(cleared);
        setTimeout("document.getElementById('s').setAttribute('fill', 'green')", 0);
        setInterval(function () { r.setAttribute('fill', 'red'); }, 0);
    ]]></script><rect id='r' width='20' height='40' fill='red'/><rect id='s' x='20' width='20' height='40' fill='red'/>)js"));
    // r spans x 0..20 and s spans x 20..40.
    EXPECT_EQ(f.at(10, 20), k_blue) << f.all_reports();
    EXPECT_EQ(f.at(30, 20), k_green) << f.all_reports();
}

TEST(JsHost, StyleAndClassNameThroughAttributes)
{
    // Both the style attribute and the class rule must beat the fill presentation attribute, as
    // CSS gives author styles precedence over presentation attributes.
    scripted_fixture f(doc(R"js(<style>.on { fill: blue }</style><rect id='r' width='20' height='40' fill='red'/>
        <rect id='s' x='20' width='20' height='40' fill='red'/>
        <script><![CDATA[
            document.getElementById('r').setAttribute('style', 'fill: green');
            document.getElementById('s').setAttribute('class', 'on');
        ]]></script>)js"));
    EXPECT_EQ(f.at(10, 20), k_green) << f.all_reports();
    EXPECT_EQ(f.at(30, 20), k_blue) << f.all_reports();
}

TEST(JsHost, ExternalScriptFromDataUri)
{
    // ZG9jdW1lbnQuZ2V0RWxlbWVudEJ5SWQoJ3InKS5zZXRBdHRyaWJ1dGUoJ2ZpbGwnLCdibHVlJyk7 is
    // document.getElementById('r').setAttribute('fill','blue');
    scripted_fixture f(doc("<rect id='r' width='40' height='40' fill='red'/><script xlink:href='data:text/"
                           "javascript;base64,"
                           "ZG9jdW1lbnQuZ2V0RWxlbWVudEJ5SWQoJ3InKS5zZXRBdHRyaWJ1dGUoJ2ZpbGwnLCdibHVlJyk7'/>"));
    // Blue shows that the data: URI script, referenced through xlink:href, ran like inline code.
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

TEST(JsHost, ScriptsOfOtherTypesDoNotRun)
{
    // text/python is skipped, so red is never set. A type with a charset parameter still counts as
    // JavaScript, and the empty reports mean neither script produced an error.
    scripted_fixture f(doc("<rect id='r' width='40' height='40' fill='blue'/><script type='text/python'>"
                           "document.getElementById('r').setAttribute('fill', 'red')</script>"
                           "<script type='text/javascript; charset=utf-8'>var ok = 1;</script>"));
    EXPECT_EQ(f.at(20, 20), k_blue);
    EXPECT_TRUE(f.reports.empty()) << f.all_reports();
}

TEST(JsHost, ScriptInsertedByScriptRuns)
{
    // A script element built and appended by another script runs its text content when it is
    // inserted.
    scripted_fixture f(doc(R"js(<rect id='r' width='40' height='40' fill='red'/><script><![CDATA[
        var s = document.createElementNS('http://www.w3.org/2000/svg', 'script');
        s.appendChild(document.createTextNode("document.getElementById('r').setAttribute('fill', 'blue')"));
        document.documentElement.appendChild(s);
    ]]></script>)js"));
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

// ---- Script values and the DOM -------------------------------------------------

TEST(JsHost, DomObjectsKeepTheirIdentity)
{
    // The expando set through one lookup is read through another, so each lookup must return the
    // same wrapper object. A missing attribute must read as an empty string.
    scripted_fixture f(doc(R"js(<g id='g'><rect id='r' width='40' height='40' fill='red'/></g><script><![CDATA[
        var r = document.getElementById('r');
        var ok = r.parentNode === document.getElementById('g') && r === document.getElementById('g').firstChild
            && String(r) == '[object Element]' || String(r).indexOf('[object SVG') == 0;
        ok = ok && r.parentNode.childNodes.length == 1 && r.parentNode.childNodes[0] === r;
        ok = ok && typeof r.setAttribute == 'function' && r.getAttribute('fill') == 'red';
        ok = ok && r.getAttribute('missing') === '' && r.nodeType === 1;
        r.myExpando = {n: 5};
        ok = ok && r.myExpando.n == 5 && document.getElementById('r').myExpando.n == 5;
        if (ok) r.setAttribute('fill', 'blue');
    ]]></script>)js"));
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

TEST(JsHost, NumbersAndStringsCrossAsTheDomWantsThem)
{
    // A number and a boolean are stored as their JavaScript string forms, and a surrogate pair
    // survives the round trip. Width 20 leaves (30, 20) clear.
    scripted_fixture f(doc(R"js(<rect id='r' width='40' height='40' fill='red'/><script><![CDATA[
        var r = document.getElementById('r');
        r.setAttribute('width', 20);
        var ok = r.getAttribute('width') === '20';
        r.setAttribute('data-u', '\u00e9\ud83d\ude00');
        ok = ok && r.getAttribute('data-u') === '\u00e9\ud83d\ude00';
        r.setAttribute('data-b', true);
        ok = ok && r.getAttribute('data-b') === 'true';
        if (ok) r.setAttribute('fill', 'blue');
    ]]></script>)js"));
    EXPECT_EQ(f.at(10, 20), k_blue) << f.all_reports();
    EXPECT_EQ(f.at(30, 20), k_clear);
}

TEST(JsHost, DomExceptionsAreCatchableWithTheirCode)
{
    // The expected codes are 3, 8, 5, 9 and 0, in the order of the calls. removeChild fails
    // because r is a child of g, not of the root. The second appendChild must also give the name
    // HierarchyRequestError.
    scripted_fixture f(doc(R"js(<g id='g'><rect id='r' width='40' height='40' fill='red'/></g><script><![CDATA[
        var g = document.getElementById('g'), r = document.getElementById('r');
        function code(f) { try { f(); return 'none'; } catch (e) { return e.code + ':' + (e instanceof DOMException || e instanceof EventException); } }
        var results = [
            code(function () { g.appendChild(g); }),                          // HIERARCHY_REQUEST_ERR
            code(function () { document.documentElement.removeChild(r); }),   // NOT_FOUND_ERR
            code(function () { r.setAttribute('1a', 'v'); }),                 // INVALID_CHARACTER_ERR
            code(function () { document.createEvent('Nonsense'); }),          // NOT_SUPPORTED_ERR
            code(function () { r.dispatchEvent(document.createEvent('Events')); }) // UNSPECIFIED_EVENT_TYPE_ERR
        ];
        var ok = results.join() == '3:true,8:true,5:true,9:true,0:true';
        try { g.appendChild(g); } catch (e) { ok = ok && e.code == DOMException.HIERARCHY_REQUEST_ERR && e.name == 'HierarchyRequestError'; }
        if (ok) r.setAttribute('fill', 'blue'); else r.setAttribute('data-results', results.join());
    ]]></script>)js"));
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

TEST(JsHost, ListenersAreFunctionsOrHandleEventObjects)
{
    // Adding f twice registers it only once. So the first dispatch gives one f call and one o
    // call, and the second dispatch, after f is removed, gives only o. this is r for a plain
    // function and the object itself for handleEvent.
    scripted_fixture f(doc(R"js(<rect id='r' width='40' height='40' fill='red'/><script><![CDATA[
        var r = document.getElementById('r'), calls = [];
        function f(e) { calls.push('f:' + e.type + ':' + (this === r)); }
        var o = { handleEvent: function (e) { calls.push('o:' + (this === o)); } };
        r.addEventListener('click', f, false);
        r.addEventListener('click', f, false);
        r.addEventListener('click', o, false);
        var e = document.createEvent('MouseEvents');
        e.initEvent('click', true, true);
        r.dispatchEvent(e);
        r.removeEventListener('click', f, false);
        r.dispatchEvent(e);
        if (calls.join() == 'f:click:true,o:true,o:true') r.setAttribute('fill', 'blue');
        else r.setAttribute('data-calls', calls.join());
    ]]></script>)js"));
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

// ---- Errors and limits ---------------------------------------------------------------

TEST(JsHost, ErrorsAreReportedWithTheirLineAndTheConversionGoesOn)
{
    scripted_fixture f(doc("<rect id='r' width='40' height='40' fill='red'/>\n<script><![CDATA[\n"
                           "document.getElementById('r').setAttribute('fill', 'blue');\n"
                           "undefinedFunction();\n]]></script>\n<script><![CDATA[var x = ;]]></script>"));
    EXPECT_EQ(f.at(20, 20), k_blue);
    ASSERT_EQ(f.reports.size(), 2u) << f.all_reports();
    // rfind with position 0 is a starts-with test on the report.
    EXPECT_EQ(f.reports[0].rfind("script error at line 4: ReferenceError", 0), 0u) << f.reports[0];
    EXPECT_EQ(f.reports[1].rfind("script error at line 6: SyntaxError", 0), 0u) << f.reports[1];
}

TEST(JsHost, HandlerErrorsNameTheirAttribute)
{
    // An error in a handler attribute is named by its attribute instead of by a line.
    scripted_fixture f(doc("<rect width='40' height='40' fill='blue'/>", "onload='nothing.here()'"));
    ASSERT_EQ(f.reports.size(), 1u) << f.all_reports();
    EXPECT_EQ(f.reports[0].rfind("script error in the onload attribute: ReferenceError", 0), 0u) << f.reports[0];
}

TEST(JsHost, HostileScriptsEndWithinTheirLimits)
{
    struct hostile {
        const char* name;
        const char* script;
        const char* report;
    };
    // Recursion ends as a RangeError reported as a script error, not as a stop. The reading-files
    // case throws an Error, which becomes a report, if require, Duktape, print or XMLHttpRequest
    // is defined.
    const hostile cases[] = {
        {"endless loop", "for (;;) {}", "scripts stopped: they ran for more than"},
        {"endless loop catching its error", "for (;;) { try { for (;;) {} } catch (e) {} }",
         "scripts stopped: they ran for more than"},
        {"endless allocation", "var a = [], s = 'x'; for (;;) { a.push(s); s = s + s + a.length; }",
         "scripts stopped: they needed more than"},
        {"endless recursion", "function f() { return f() + 1; } f();", "script error at line 1: RangeError"},
        {"endless timers", "function t() { setTimeout(t, 0); } t();", "scripts stopped: they ran for more than"},
        {"slow built-ins in a loop", "for (;;) new Array(100000).join('x');", "scripts stopped: they ran for more than"},
        {"backtracking pattern", "/(a+)+b/.test(new Array(40).join('a'));", ""},
        {"recursive dispatch",
         "var r = document.getElementById('r');"
         "r.addEventListener('click', function (e) { var f = document.createEvent('Events');"
         " f.initEvent('click', true, true); r.dispatchEvent(f); }, false);"
         "var e = document.createEvent('Events'); e.initEvent('click', true, true); r.dispatchEvent(e);",
         ""},
        {"script removing itself", "var s = document.getElementsByTagName('script')[0]; s.parentNode.removeChild(s);",
         ""},
        {"wrong types", "var r = document.getElementById('r'); r.appendChild(42); r.setAttribute(); "
                        "r.insertBefore({}, 'x'); document.createElementNS(null, null); r.getAttribute(r);",
         ""},
        {"reading files", "var f = typeof require + typeof Duktape + typeof print + typeof XMLHttpRequest;"
                          " if (f != 'undefinedundefinedundefinedundefined') throw new Error(f);",
         ""},
    };
    host::script_limits limits;
    // Each case gets 0.3 s of script time and 32 << 20 = 33,554,432 bytes of heap.
    limits.seconds = 0.3;
    limits.memory = std::size_t(32) << 20;
    for (const hostile& c : cases) {
        SCOPED_TRACE(c.name);
        // CPU time, not the clock: a busy machine stretches the clock, and the
        // bound is about the work scripts may cause (a pattern's backtracking
        // steps run outside the clock's checks).
        const std::clock_t start = std::clock();
        scripted_fixture f(doc(std::string("<rect id='r' width='40' height='40' fill='blue'/><script><![CDATA[") + c.script +
                               "]]></script>"),
                           40, limits);
        const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
        // Ten seconds of CPU leaves wide slack over the 0.3 s limit for parsing, painting and work
        // that the limit's checks do not see.
        EXPECT_LT(seconds, 10.0);
        // Drawn as it stands.
        EXPECT_EQ(f.at(20, 20), k_blue);
        // Cases with an empty report are not held to any particular message. They only have to
        // end, draw, and stay within three reports and the memory limit.
        if (*c.report) {
            ASSERT_FALSE(f.reports.empty());
            EXPECT_EQ(f.reports[0].rfind(c.report, 0), 0u) << f.all_reports();
        }
        EXPECT_LE(f.reports.size(), 3u) << f.all_reports();
        // The heap size after the run must not exceed the memory limit.
        EXPECT_LE(f.scripts().heap_bytes(), limits.memory);
    }
}

TEST(JsHost, NothingRunsAfterALimit)
{
    host::script_limits limits;
    limits.seconds = 0.2;
    // Both the second script and the onload handler would turn the rectangle red. So blue proves
    // that nothing ran after the endless loop hit its 0.2 s limit.
    scripted_fixture f(doc("<rect id='r' width='40' height='40' fill='blue'/><script><![CDATA[for (;;) {}]]></script>"
                           "<script><![CDATA[document.getElementById('r').setAttribute('fill', 'red')]]></script>",
                           "onload=\"document.getElementById('r').setAttribute('fill', 'red')\""),
                       40, limits);
    EXPECT_EQ(f.at(20, 20), k_blue);
    EXPECT_EQ(f.scripts().stopped(), host::script_stop::time);
    // Only the stop itself is reported.
    ASSERT_EQ(f.reports.size(), 1u) << f.all_reports();
}

TEST(JsHost, JavaScriptTypes)
{
    struct type_case {
        const char16_t* type;
        bool javascript;
    };
    // Empty and '*' types count as JavaScript. Matching ignores case, surrounding spaces and
    // parameters after ';'. Other languages and 'module' do not count.
    const type_case cases[] = {
        {u"", true},
        {u"*", true},
        {u"text/javascript", true},
        {u"Application/ECMAScript", true},
        {u" text/ecmascript ; version=3", true},
        {u"text/vbscript", false},
        {u"module", false},
    };
    for (const type_case& c : cases) EXPECT_EQ(host::is_javascript_type(c.type), c.javascript);
}

} // namespace
} // namespace morvane::test
