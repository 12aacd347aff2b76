// The SVG DOM driven from JavaScript: values with their units and
// conversions, matrices, geometry queries and inline style, read back by
// script and by the pixels they change.
#include "host/host_test_util.h"

namespace morvane::test {
namespace {

// The script marks the rectangle 'ok' blue when every check passed, else
// writes what failed into its data-failed attribute.
std::string checked(const std::string& checks, const std::string& extra = "")
{
    // extra goes between the ok rectangle and the script, so the checks can find its elements and
    // those elements draw over ok. The leading newline puts the checks on their own lines, and
    // near() allows an error below 1e-6.
    return "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
           "<rect id='ok' width='40' height='40' fill='red'/>" +
           extra +
           "<script><![CDATA[\n"
           "var svg = document.documentElement, failed = [];\n"
           "function near(a, b) { return Math.abs(a - b) < 1e-6; }\n"
           "function check(name, value) { if (!value) failed.push(name); }\n" +
           checks +
           "\nvar ok = document.getElementById('ok');\n"
           "if (failed.length == 0) ok.setAttribute('fill', 'blue'); else ok.setAttribute('data-failed', "
           "failed.join());\n"
           "]]></script></svg>";
}

std::string failures(scripted_fixture& f)
{
    return f.all_reports();
}

// 1in is 96 px. Converting to millimetres keeps 96 px and gives 25.4 with unit code 7, the
// SVGLength millimetre constant. 36 pt is 36 × 96 / 72 = 48 px. Writing x.baseVal.value must also
// update the x attribute.
TEST(JsSvgDom, LengthUnitsAndConversions)
{
    scripted_fixture f(checked(R"js(
        var r = document.getElementById('r');
        var w = r.width.baseVal;
        check('unit in', w.unitType == SVGLength.SVG_LENGTHTYPE_IN);
        check('value in px', near(w.value, 96));
        check('specified', near(w.valueInSpecifiedUnits, 1));
        w.convertToSpecifiedUnits(SVGLength.SVG_LENGTHTYPE_MM);
        check('converted', w.unitType == 7 && near(w.valueInSpecifiedUnits, 25.4) && near(w.value, 96));
        w.newValueSpecifiedUnits(SVGLength.SVG_LENGTHTYPE_PT, 36);
        check('points', near(w.value, 48));
        var l = svg.createSVGLength();
        l.value = 12;
        check('free length', near(l.value, 12));
        r.x.baseVal.value = 8;
        check('x', near(r.x.baseVal.value, 8) && parseFloat(r.getAttribute('x')) == 8);
    )js",
                               "<rect id='r' width='1in' height='5' fill='none'/>"));
    EXPECT_EQ(f.at(20, 20), k_blue) << failures(f);
}

// rotate(90) gives a = 0, b = 1, c = -1, d = 0. translate(10, 20).scale(2) gives a = 2, e = 10, f
// = 20. t × r gives b = 2 and c = -2, so (1, 0) maps to (0 + 10, 2 + 20) = (10, 22). scale(0) has
// no inverse, so inverse() must throw the not-invertable SVGException.
TEST(JsSvgDom, MatrixProductsInversesAndRotation)
{
    scripted_fixture f(checked(R"js(
        var m = svg.createSVGMatrix();
        check('identity', m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0);
        var r = svg.createSVGMatrix().rotate(90);
        check('rotate', near(r.a, 0) && near(r.b, 1) && near(r.c, -1) && near(r.d, 0));
        var t = svg.createSVGMatrix().translate(10, 20).scale(2);
        check('translate scale', near(t.a, 2) && near(t.e, 10) && near(t.f, 20));
        var p = t.multiply(t.inverse());
        check('product with inverse', near(p.a, 1) && near(p.b, 0) && near(p.c, 0) && near(p.d, 1) &&
              near(p.e, 0) && near(p.f, 0));
        var q = t.multiply(r);
        check('product', near(q.a, 0) && near(q.b, 2) && near(q.c, -2) && near(q.e, 10));
        var pt = svg.createSVGPoint();
        pt.x = 1; pt.y = 0;
        var moved = pt.matrixTransform(q);
        check('point', near(moved.x, 10) && near(moved.y, 22));
        var code = -1;
        try { svg.createSVGMatrix().scale(0).inverse(); } catch (e) {
            code = (e instanceof SVGException) ? e.code : -2;
        }
        check('singular', code == SVGException.SVG_MATRIX_NOT_INVERTABLE);
    )js"));
    EXPECT_EQ(f.at(20, 20), k_blue) << failures(f);
}

// r moves to (20, 20) and doubles to 20 wide, covering x 20..40 and y 20..30. So (5, 5) is empty,
// while (25, 25) and (38, 25) are blue.
TEST(JsSvgDom, ScriptEditsGeometryThroughBaseVal)
{
    scripted_fixture f(R"(<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>
        <rect id='r' width='10' height='10' fill='blue'/>
        <script>
            var r = document.getElementById('r');
            r.x.baseVal.value = 20;
            r.y.baseVal.value = 20;
            r.width.baseVal.value = r.width.baseVal.value * 2;
        </script></svg>)");
    EXPECT_EQ(f.at(5, 5), k_clear) << f.all_reports();
    EXPECT_EQ(f.at(25, 25), k_blue) << f.all_reports();
    EXPECT_EQ(f.at(38, 25), k_blue);
}

TEST(JsSvgDom, ScriptPlacesALabelFromGetBBox)
{
    // The marker goes just right of the shape, wherever the shape is.
    scripted_fixture f(R"(<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>
        <g transform='translate(3, 4)'><path id='p' d='M 2 2 h 10 v 6 h -10 z' fill='green'/></g>
        <rect id='label' width='6' height='6' fill='blue'/>
        <script>
            var b = document.getElementById('p').getBBox();
            var label = document.getElementById('label');
            label.setAttribute('x', 3 + b.x + b.width + 2);
            label.setAttribute('y', 4 + b.y);
        </script></svg>)");
    // The path's box is (2, 2, 10, 6): the label covers x 17..23, y 6..12.
    EXPECT_EQ(f.at(20, 9), k_blue) << f.all_reports();
    // The path, shifted by the group's translate, covers x 5..15 and y 6..12.
    EXPECT_EQ(f.at(10, 9), k_green);
    EXPECT_EQ(f.at(2, 2), k_clear);
}

// Whatever form getPropertyValue returns, only the three accepted spellings of blue avoid the
// green fallback.
TEST(JsSvgDom, ScriptChangesInlineStyle)
{
    scripted_fixture f(R"(<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>
        <rect id='r' width='40' height='40' fill='red' style='fill: red'/>
        <script><![CDATA[
            var r = document.getElementById('r');
            r.style.setProperty('fill', 'blue', '');
            // The value as written or as the declaration normalises colours.
            var v = r.style.getPropertyValue('fill').toLowerCase();
            if (v != 'blue' && v != '#0000ff' && v != 'rgb(0, 0, 255)') r.style.setProperty('fill', 'green', '');
        ]]></script></svg>)");
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

// The appended scale follows the translate, and setTranslate through getItem(0) changes the first
// item in place. The fill turns red only if the list did not start as a single translate.
TEST(JsSvgDom, ScriptEditsTransformBaseVal)
{
    scripted_fixture f(R"(<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>
        <rect id='r' width='10' height='10' fill='blue' transform='translate(2, 2)'/>
        <script><![CDATA[
            var r = document.getElementById('r'), list = r.transform.baseVal;
            var failed = list.numberOfItems != 1 || list.getItem(0).type != SVGTransform.SVG_TRANSFORM_TRANSLATE;
            var t = document.documentElement.createSVGTransform();
            t.setScale(2, 2);
            list.appendItem(t);
            list.getItem(0).setTranslate(10, 10);
            if (failed) r.setAttribute('fill', 'red');
        ]]></script></svg>)");
    // translate(10, 10) scale(2): the square covers 10..30.
    EXPECT_EQ(f.at(12, 12), k_blue) << f.all_reports();
    EXPECT_EQ(f.at(28, 28), k_blue);
    EXPECT_EQ(f.at(5, 5), k_clear);
    // (32, 32) lies past the square's far edge at 30.
    EXPECT_EQ(f.at(32, 32), k_clear);
}

// Writing className.baseVal swaps the class, so the .on rule paints the rectangle blue.
TEST(JsSvgDom, ScriptChangesClassName)
{
    scripted_fixture f(R"(<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>
        <style>.on { fill: blue } .off { fill: red }</style>
        <rect id='r' class='off' width='40' height='40'/>
        <script>
            var r = document.getElementById('r');
            if (r.className.baseVal == 'off') r.className.baseVal = 'on';
        </script></svg>)");
    EXPECT_EQ(f.at(20, 20), k_blue) << f.all_reports();
}

// inner's translate(10 0) puts the first rect at x 11..13, y 1..3. Adding (5, -3, 1, 1) and the
// outer (20, 20, 4, 4) gives x 11..24, y -3..24, that is 13 by 27. Removing the last rect gives 5
// by 6. Removing the first rect leaves 15..16 by -3..-2. Moving m to 30 stretches x to 12..31;
// moving it to 15.5 gives 12..16.5. inner's translate(0 10) then puts its rect at 5..6, 7..8, so
// the box becomes x 5..16.5 and y -2..8.
TEST(JsSvgDom, AppendedElementsGrowTheirAncestorsBoxes)
{
    // Inserting only adds to the ancestors' boxes; an empty group gets its
    // first box, and removing then measures the rest again.
    scripted_fixture f(checked(R"(
        var ns = 'http://www.w3.org/2000/svg';
        var outer = document.getElementById('outer'), inner = document.getElementById('inner');
        function rect(parent, x, y, w, h) {
            var r = document.createElementNS(ns, 'rect');
            r.setAttribute('x', x); r.setAttribute('y', y);
            r.setAttribute('width', w); r.setAttribute('height', h);
            return parent.appendChild(r);
        }
        rect(inner, 1, 1, 2, 2);
        var b = outer.getBBox();
        check('first', near(b.x, 11) && near(b.y, 1) && near(b.width, 2) && near(b.height, 2));
        rect(inner, 5, -3, 1, 1);
        var last = rect(outer, 20, 20, 4, 4);
        b = outer.getBBox();
        check('grown', near(b.x, 11) && near(b.y, -3) && near(b.width, 13) && near(b.height, 27));
        outer.removeChild(last);
        b = outer.getBBox();
        check('removed', near(b.x, 11) && near(b.y, -3) && near(b.width, 5) && near(b.height, 6));
        inner.removeChild(rect(inner, 3, 0, 0.5, 0.5));
        b = outer.getBBox();
        check('inside', near(b.x, 11) && near(b.y, -3) && near(b.width, 5) && near(b.height, 6));
        inner.removeChild(inner.firstChild);
        b = outer.getBBox();
        check('edge', near(b.x, 15) && near(b.y, -3) && near(b.width, 1) && near(b.height, 1));
        // Moved by attribute: out past the edge, then back inside another's box.
        var a = rect(outer, 12, -2, 1, 1), m = rect(outer, 13, -2, 1, 1);
        m.setAttribute('x', 30);
        b = outer.getBBox();
        check('moved out', near(b.x, 12) && near(b.width, 19));
        m.x.baseVal.value = 15.5;
        b = outer.getBBox();
        check('moved in', near(b.x, 12) && near(b.width, 4.5) && near(b.height, 2));
        inner.setAttribute('transform', 'translate(0 10)');
        b = outer.getBBox();
        check('transformed', near(b.x, 5) && near(b.y, -2) && near(b.width, 11.5) && near(b.height, 10));
    )",
                               "<g id='outer'><g id='inner' transform='translate(10 0)'/></g>"));
    EXPECT_EQ(f.at(20, 20), k_blue) << failures(f);
}

} // namespace
} // namespace morvane::test
