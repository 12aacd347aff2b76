// Style sheets and the cascade end to end: documents loaded through the
// engine with the SVG implementor, painted, and read back pixel by pixel.
#include "backend/render_agg.h"
#include "core/engine.h"
#include "core/io_streams.h"
#include "core/svg_listeners.h"
#include "core/work_budget.h"
#include "css/css_engine.h"
#include "svg/svg_properties.h"
#include "svg/svg_vocabulary.h"
#include "xml/storage_xml.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>

namespace morvane {
namespace {

// A pixel colour in r, g, b, a order, compared field by field; the stream operator lets gtest
// print both sides when an expectation fails.
struct rgba {
    int r, g, b, a;
    bool operator==(const rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream& operator<<(std::ostream& os, const rgba& c)
{
    return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// Opaque primary colours; red is the fill the test documents set, so reading red means no sheet
// rule won.
constexpr rgba k_red{255, 0, 0, 255};
constexpr rgba k_green{0, 255, 0, 255};
constexpr rgba k_blue{0, 0, 255, 255};

// A 20x20 document painted through the engine onto a transparent surface.
class styled_doc {
public:
    // Loads and paints at once, so at() can be read straight after construction; the surface
    // starts transparent and the background is zeroed, so undrawn areas read with alpha 0.
    explicit styled_doc(const std::string& text, std::u16string_view url = u"file:///test.svg")
        : m_surface(rsurface_agg_new(20, 20, true)), m_engine(std::make_unique<engine_base>(nullptr, 0))
    {
        m_engine->set_surface(m_surface.get());
        m_engine->add_implementor(new svg::svg_implementor);
        for (std::uint8_t& channel : m_engine->m_background) channel = 0;
        // Bounds here are counts; the clock would fail large cases on a busy
        // machine or under a sanitizer.
        work_limits limits = m_engine->budget().limits();
        // Only the time limit is raised; the other default counts stay in force, and the
        // hostile-input tests below rely on them.
        limits.seconds = 120;
        m_engine->budget().set_limits(limits);
        std::istringstream in(text);
        io_bin_istream stream(in);
        m_engine->load(stream, url, nullptr, false);
        paint();
    }
    // The engine goes before the surface it draws on.
    ~styled_doc() { m_engine.reset(); }

    void paint() { m_engine->paint(device_rect_list{}); }
    rgba at(int x, int y) const
    {
        // Each pixel is 4 bytes stored blue, green, red, alpha, reordered here into rgba.
        const std::uint8_t* p = m_surface->row(y) + 4 * x;
        return {p[2], p[1], p[0], p[3]};
    }
    engine_base& engine() { return *m_engine; }

private:
    std::unique_ptr<rsurface_agg> m_surface;
    std::unique_ptr<engine_base> m_engine;
};

// The prolog goes before the root element, which is where the xml-stylesheet processing
// instructions must sit.
std::string doc(const std::string& head, const std::string& body, const std::string& prolog = "")
{
    return prolog + "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>" + head + body + "</svg>";
}

// The sheet is wrapped in CDATA so characters such as > in selectors are not read as markup; an
// empty attribute string gives a style element with no type.
std::string style(const std::string& css, const std::string& attributes = " type='text/css'")
{
    return "<style" + attributes + "><![CDATA[" + css + "]]></style>";
}

// Carries id r, class c and a red presentation attribute, so every kind of selector has something
// to hit and a losing sheet leaves red.
const std::string k_rect = "<rect id='r' class='c' width='20' height='20' fill='red'/>";

struct cascade_case {
    const char* name;
    std::string document;
    rgba expected;
};

class Cascade : public ::testing::TestWithParam<cascade_case> {};

TEST_P(Cascade, PaintsTheWinningDeclaration)
{
    // The centre pixel is read, which k_rect and every full-size body cover.
    styled_doc d(GetParam().document);
    EXPECT_EQ(d.at(10, 10), GetParam().expected) << GetParam().name;
}

// Expected colours follow the cascade. 'selector list matches once' is green: p, rect matches
// through rect only, so it has rect's specificity, and the later plain rect rule wins the tie.
// 'important changes nothing' is blue because the id rule still outweighs the type rule. A style
// element placed after the rect still applies. xml-stylesheet instructions marked alternate or
// lacking a type are not applied, and neither is an import limited to print.
const cascade_case k_cascade_cases[] = {
    {"class", doc(style(".c { fill: #0000ff }"), k_rect), k_blue},
    {"sheet beats presentation attribute", doc(style("rect { fill: #0000ff }"), k_rect), k_blue},
    {"id beats type, id first", doc(style("#r { fill: #0000ff } rect { fill: #00ff00 }"), k_rect), k_blue},
    {"id beats type, id last", doc(style("rect { fill: #00ff00 } #r { fill: #0000ff }"), k_rect), k_blue},
    {"id beats class", doc(style("#r { fill: #0000ff } .c { fill: #00ff00 } rect { fill: red }"), k_rect), k_blue},
    {"later rule wins a tie", doc(style("rect { fill: #00ff00 } rect { fill: #0000ff }"), k_rect), k_blue},
    {"later declaration wins", doc(style("rect { fill: #00ff00; fill: #0000ff }"), k_rect), k_blue},
    {"important changes nothing", doc(style("rect { fill: #00ff00 !important } #r { fill: #0000ff }"), k_rect),
     k_blue},
    {"inline style beats sheets",
     doc(style("#r { fill: red }"), "<rect id='r' width='20' height='20' style='fill:#0000ff'/>"), k_blue},
    {"descendant", doc(style("svg rect { fill: #0000ff }"), "<g><g>" + k_rect + "</g></g>"), k_blue},
    {"child", doc(style("svg > g > rect { fill: #0000ff }"), "<g>" + k_rect + "</g>"), k_blue},
    {"child skips a grandchild", doc(style("svg > rect { fill: #0000ff }"), "<g>" + k_rect + "</g>"), k_red},
    {"attribute value", doc(style("[data-k=v] { fill: #0000ff }"),
                            "<rect data-k='v' width='20' height='20' fill='red'/>"), k_blue},
    {"attribute word", doc(style("[class~=b] { fill: #0000ff }"),
                           "<rect class='a b' width='20' height='20' fill='red'/>"), k_blue},
    {"first child", doc("", k_rect + style("rect:first-child { fill: #0000ff }")), k_blue},
    {"not first child", doc("", "<g/>" + k_rect + style("rect:first-child { fill: #0000ff }")), k_red},
    {"selector list matches once", doc(style("p, rect { fill: #0000ff } rect { fill: #00ff00 }"), k_rect), k_green},
    {"universal", doc(style("* { fill: #0000ff }"), k_rect), k_blue},
    {"inherited through a group", doc(style("g { fill: #0000ff }"), "<g><rect width='20' height='20'/></g>"),
     k_blue},
    {"type TEXT/CSS", doc(style("rect { fill: #0000ff }", " type='TEXT/CSS'"), k_rect), k_blue},
    {"no type means CSS", doc(style("rect { fill: #0000ff }", ""), k_rect), k_blue},
    {"type text/plain", doc(style("rect { fill: #0000ff }", " type='text/plain'"), k_rect), k_red},
    {"media print", doc(style("rect { fill: #0000ff }", " type='text/css' media='print'"), k_rect), k_red},
    {"media Screen", doc(style("rect { fill: #0000ff }", " type='text/css' media='Screen'"), k_rect), k_blue},
    {"media all, print", doc(style("rect { fill: #0000ff }", " media='all, print'"), k_rect), k_blue},
    {"at-media print", doc(style("@media print { rect { fill: #0000ff } }"), k_rect), k_red},
    {"at-media screen", doc(style("@media screen, print { rect { fill: #0000ff } }"), k_rect), k_blue},
    {"style after its use", doc("", k_rect + style("rect { fill: #0000ff }")), k_blue},
    {"unknown property dropped", doc(style("rect { frobnicate: 1; fill: #0000ff }"), k_rect), k_blue},
    {"@page and @font-face ignored",
     doc(style("@page { fill: #00ff00 } @font-face { font-family: x } rect { fill: #0000ff }"), k_rect), k_blue},
    {"xml-stylesheet data IRI",
     doc("", k_rect, "<?xml-stylesheet type='text/css' href='data:text/css,rect{fill:%230000ff}'?>"), k_blue},
    {"xml-stylesheet base64",
     doc("", k_rect, "<?xml-stylesheet type=\"text/css\" href=\"data:text/css;base64,cmVjdHtmaWxsOiMwMDAwZmZ9\"?>"),
     k_blue},
    {"xml-stylesheet alternate",
     doc("", k_rect,
         "<?xml-stylesheet alternate='yes' type='text/css' href='data:text/css;base64,cmVjdHtmaWxsOiMwMDAwZmZ9'?>"),
     k_red},
    {"xml-stylesheet without type",
     doc("", k_rect, "<?xml-stylesheet href='data:text/css;base64,cmVjdHtmaWxsOiMwMDAwZmZ9'?>"), k_red},
    {"@import data IRI", doc(style("@import url(data:text/css;base64,cmVjdHtmaWxsOiMwMDAwZmZ9);"), k_rect), k_blue},
    {"rules after an import win", doc(style("@import 'data:text/css;base64,cmVjdHtmaWxsOiMwMDAwZmZ9'; "
                                            "rect { fill: #00ff00 }"), k_rect), k_green},
    {"@import with media print",
     doc(style("@import 'data:text/css;base64,cmVjdHtmaWxsOiMwMDAwZmZ9' print;"), k_rect), k_red},
};

// gtest parameter names may hold only letters, digits and underscores, so each case name is cut
// down to its alphanumeric characters; 'id beats type, id first' becomes 'idbeatstypeidfirst'.
INSTANTIATE_TEST_SUITE_P(Sheets, Cascade, ::testing::ValuesIn(k_cascade_cases),
                         [](const ::testing::TestParamInfo<cascade_case>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
                             return name;
                         });

// at() is read straight after set_medium with no paint() call, so changing the medium must restyle
// and repaint on its own; switching back to screen brings red back.
TEST(CssEngine, MediumChangeRestylesTheDocument)
{
    styled_doc d(doc(style("rect { fill: #0000ff }", " type='text/css' media='print'"), k_rect));
    EXPECT_EQ(d.at(10, 10), k_red);
    d.engine().set_medium(u"print");
    EXPECT_EQ(d.at(10, 10), k_blue);
    d.engine().set_medium(u"screen");
    EXPECT_EQ(d.at(10, 10), k_red);
}

TEST(CssEngine, ExternalSheetsLoadFromFilesAndStopAtCycles)
{
    const std::string dir = MORVANE_FIXTURES "/css/";
    std::u16string url = u"file://";
    // Each byte of the fixture path is widened to one UTF-16 unit.
    for (char c : dir) url.push_back(static_cast<unsigned char>(c));
    url += u"doc.svg";
    {
        // The relative 'green.css' resolves against doc.svg in the fixture directory.
        styled_doc d(doc(style("@import 'green.css';"), k_rect), url);
        EXPECT_EQ(d.at(10, 10), k_green);
    }
    // cycle_a imports cycle_b, which imports cycle_a twice.
    styled_doc d(doc("", k_rect, "<?xml-stylesheet type='text/css' href='cycle_a.css'?>"), url);
    EXPECT_EQ(d.at(10, 10), k_blue);
    int sheets = 0;
    // Only non-null entries are counted.
    for (const css_style_rule* rule : d.engine().css().active_rules()) sheets += rule != nullptr;
    EXPECT_EQ(sheets, 2);  // one from each file, each read once
}

TEST(CssEngine, MissingExternalSheetStaysDisabled)
{
    // The import names a file that does not exist. The stroke rule after it still loads and is the
    // only active rule, and the fill stays red.
    styled_doc d(doc(style("@import 'file:///no/such/sheet.css'; rect { stroke: #00ff00 }"), k_rect));
    EXPECT_EQ(d.at(10, 10), k_red);
    EXPECT_EQ(d.engine().css().active_rules().size(), 1u);
}

// Returns storage.end() when the document has no rect, which callers check with is_valid.
node_handle first_rect(storage_xml& storage)
{
    std::vector<node_handle> found;
    storage.get_elements_by_name(storage.current_document(), u"rect", found, true);
    return found.empty() ? storage.end() : found.front();
}

TEST(CssEngine, AttributeChangesRestyleOnlyWhenASelectorTestsThem)
{
    styled_doc d(doc(style(".on { fill: #0000ff }"), "<rect class='off' width='20' height='20' fill='red'/>"));
    storage_xml& storage = d.engine().storage();
    const node_handle rect = first_rect(storage);
    ASSERT_TRUE(rect.is_valid());
    // With class off no rule matches, so the rect has no stylesheet layer record.
    EXPECT_FALSE(storage.find_record(rect, svg::layer_stylesheet, 0).is_valid());

    // Changing class to on is enough to restyle: the .on rule now matches and the layer appears
    // without a paint or reload.
    storage.set_attribute_value(storage.find_attribute(rect, u"class", false), u"on");
    EXPECT_TRUE(storage.find_record(rect, svg::layer_stylesheet, 0).is_valid());
    // "x" is tested by no selector: the layer stays as it is.
    storage.remove_records(rect, svg::layer_stylesheet);
    // The layer was cleared first, so its absence now shows that no restyle ran; had the attribute
    // triggered one, the .on rule would have put the record back.
    storage.set_attribute_value(storage.find_attribute(rect, u"x", true), u"1");
    EXPECT_FALSE(storage.find_record(rect, svg::layer_stylesheet, 0).is_valid());
}

TEST(CssEngine, RemovedStyleElementTakesItsRulesAlong)
{
    styled_doc d(doc(style("rect { fill: #0000ff }"), k_rect));
    storage_xml& storage = d.engine().storage();
    ASSERT_EQ(d.engine().css().active_rules().size(), 1u);
    std::vector<node_handle> styles;
    storage.get_elements_by_name(storage.current_document(), u"style", styles, true);
    ASSERT_EQ(styles.size(), 1u);
    // Removing the style element drops its one rule and strips the layer record it had put on the
    // rect.
    storage.remove(styles.front());
    EXPECT_TRUE(d.engine().css().active_rules().empty());
    EXPECT_FALSE(storage.find_record(first_rect(storage), svg::layer_stylesheet, 0).is_valid());
}

// --- hostile input ------------------------------------------------------------------

TEST(CssEngine, ManyRulesAndElementsStayBounded)
{
    // Each rule carries a two-selector list yet counts as one active rule, so 10 000 rules plus
    // .last give 10 001.
    std::string css;
    for (int i = 0; i < 10000; ++i)
        css += "g .c" + std::to_string(i) + ", #i" + std::to_string(i) + " { fill: #00ff00 }\n";
    css += ".last { fill: #0000ff }";
    std::string body;
    // Classes c0, c5, … c9995 on 2000 small rects; none of them sits in a g, so the 'g .cN'
    // selectors never match.
    for (int i = 0; i < 2000; ++i) body += "<rect class='c" + std::to_string(i * 5) + "' width='1' height='1'/>";
    // This last, full-size rect is painted over the rest, so the centre pixel shows the blue of
    // .last.
    body += "<rect class='last' width='20' height='20'/>";
    styled_doc d(doc(style(css), body));
    EXPECT_EQ(d.engine().css().active_rules().size(), 10001u);
    EXPECT_EQ(d.at(10, 10), k_blue);
}

TEST(CssEngine, RulesSharingOneKeyStopAtTheMatchBudget)
{
    // Every rule is keyed by "rect": 10 000 x 2 000 selector tests would be
    // 20 million; the pass stops at the budget instead.
    std::string css;
    for (int i = 0; i < 10000; ++i) css += "a" + std::to_string(i) + " g rect { fill: #00ff00 }\n";
    std::string body;
    for (int i = 0; i < 2000; ++i) body += "<rect width='1' height='1'/>";
    styled_doc d(doc(style(css), body));
    // Stopping at the budget leaves the sheet intact: all 10 000 rules stay active even though
    // matching was cut short.
    EXPECT_EQ(d.engine().css().active_rules().size(), 10000u);
}

TEST(CssEngine, HugeSelectorsAndDeepDocumentsStayBounded)
{
    std::string selector;
    for (int i = 0; i < 10000; ++i) selector += "g ";
    // Deeper than layout draws, so the layer is checked in the storage.
    std::string open, close;
    for (int i = 0; i < 5000; ++i) {
        open += "<g>";
        close += "</g>";
    }
    // 'a g rect' cannot match because no a is an ancestor, so 'g g rect' sets the fill.
    styled_doc d(doc(style(selector + "rect { fill: #00ff00 } a g rect { fill: #00ff00 } g g rect { fill: #0000ff }"),
                     open + "<rect width='20' height='20' fill='red'/>" + close));
    // The 10 000-part selector is too long to parse: its rule is dropped.
    EXPECT_EQ(d.engine().css().active_rules().size(), 2u);
    storage_xml& storage = d.engine().storage();
    const node_handle rect = first_rect(storage);
    ASSERT_TRUE(rect.is_valid());
    const svg::property_value fill = svg::get_property(storage, rect, svg::attr::fill);
    // The ASSERTs stop the test before indexing if the fill is missing or is not 4 bytes long.
    ASSERT_TRUE(fill);
    ASSERT_EQ(fill.size, 4u);
    EXPECT_EQ(fill.data[3], 0xFF);  // blue
    EXPECT_EQ(fill.data[1], 0x00);
}

// --- text helpers -------------------------------------------------------------------

TEST(CssEngine, PseudoAttributesAndMediaLists)
{
    std::u16string value;
    // Both quote styles are accepted, and a double-quoted value may contain spaces.
    EXPECT_TRUE(pseudo_attribute(u"type='text/css' href=\"a b.css\"", u"href", value));
    EXPECT_EQ(value, u"a b.css");
    // A bare word without = makes the whole scan fail, even though href follows it.
    EXPECT_FALSE(pseudo_attribute(u"type='text/css' broken href='x'", u"href", value));
    // An unterminated quote fails as well.
    EXPECT_FALSE(pseudo_attribute(u"href='unterminated", u"href", value));

    struct media_case {
        std::u16string_view sheet, engine;
        bool matches;
    };
    // An empty list on either side matches anything, and medium names compare without regard to
    // case, as 'tv, PRINT' against print shows.
    const media_case cases[] = {
        {u"print", u"screen", false}, {u"Screen", u"screen", true}, {u"all,print", u"screen", true},
        {u"", u"screen", true},       {u"print", u"", true},         {u"tv, PRINT", u"print", true},
        {u"scr#een", u"scr", true},  // the parse stops at '#'
    };
    for (const media_case& c : cases)
        EXPECT_EQ(media_matches(parse_media_list(c.sheet), parse_media_list(c.engine)), c.matches);
}

TEST(CssEngine, RuleTextForms)
{
    // write_text normalises the rule: the colour as upper-case hex, the length with six decimals
    // and its px unit, one declaration per line, and !important kept.
    styled_doc d(doc(style("rect, #r > g { fill: #00ff00 !important; stroke-width: 2px }"), k_rect));
    ASSERT_EQ(d.engine().css().active_rules().size(), 1u);
    std::u16string text;
    d.engine().css().active_rules().front()->write_text(text);
    EXPECT_EQ(text, u"rect, #r > g {\nfill: #00FF00 !important;\nstroke-width: 2.000000px;\n}\n");
}

} // namespace
} // namespace morvane
