/*
 * Tokenizes and parses CSS text (whole style sheets, style-attribute declaration lists, single
 * values, media lists and selector lists) and reports what it finds through handler callbacks. One
 * token of look-ahead lives in m_tok: each grammar routine inspects it, calls advance() to move
 * on, and leaves the first token it does not own for its caller. Grammar errors go to m_error and
 * are signalled by a null or false return; the level that can recover reports them and skips
 * input. Values are lexical_unit chains in m_pool, cleared before each value.
 */
#include "css/css_parser.h"

#include "svg/svg_values.h"

#include <algorithm>
#include <array>

namespace morvane::css {

namespace {

// t_invalid carries in its error field the code the grammar reports when it meets the token.
enum token_type : std::uint8_t {
    t_eof, t_space, t_string, t_number, t_percentage, t_dimension, t_ident, t_function, t_uri,
    t_unicode_range, t_hash, t_at_keyword, t_important, t_cdo, t_cdc, t_includes, t_dashmatch,
    t_lbrace, t_rbrace, t_lparen, t_rparen, t_lbracket, t_rbracket, t_comma, t_semicolon, t_colon,
    t_dot, t_equals, t_plus, t_minus, t_greater, t_star, t_slash, t_invalid,
};

struct token {
    token_type type = t_eof;
    // Offsets into the source, used for error positions and for the text of ignored at-rules.
    std::size_t start = 0, end = 0;
    // Name, string, address, unit or at-keyword: a view of the source, or of
    // `decoded` when escapes had to be decoded. Valid until the next scan.
    std::u16string_view text;
    std::u16string decoded;
    // Tells parse_declaration whether text points into the source or into decoded.
    bool text_decoded = false;
    double number = 0;
    // True when the number had neither a fraction nor an exponent: "5" is an integer, while "5.0"
    // and "5e0" are not.
    bool integer = false;
    int error = 0;        // for t_invalid
};

constexpr bool is_space(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}
constexpr bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool is_hex(char16_t c)
{
    return is_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// Meaningful only after is_hex has accepted c.
constexpr int hex_value(char16_t c)
{
    return is_digit(c) ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10 : c - u'A' + 10;
}
// Name characters of the ASCII range, as a table: names are scanned a
// character at a time and make up most of every style attribute.
enum : std::uint8_t { k_name_start = 1, k_name_char = 2 };
// Letters and '_' are both name starts and name characters; digits and '-' may continue a name but
// do not start one.
constexpr std::array<std::uint8_t, 128> name_classes()
{
    std::array<std::uint8_t, 128> classes{};
    for (char16_t c = 0; c < 128; ++c) {
        const bool start = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool other = is_digit(c) || c == u'-';
        classes[c] = static_cast<std::uint8_t>((start ? k_name_start | k_name_char : 0) | (other ? k_name_char : 0));
    }
    return classes;
}
constexpr auto k_name_classes = name_classes();

// Every unit above 127, surrogates included, counts as both, so any non-ASCII text forms names.
constexpr bool is_name_start(char16_t c) { return c > 127 || (k_name_classes[c] & k_name_start); }
constexpr bool is_name_char(char16_t c) { return c > 127 || (k_name_classes[c] & k_name_char); }
constexpr bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

struct unit_name {
    const char16_t* name;
    lexical_type type;
};

// Compared case-insensitively with a dimension's unit, so "12PX" is lu_pixel. An unlisted unit,
// such as "12foo", becomes lu_dimension with "foo" kept as text.
constexpr unit_name k_units[] = {
    {u"em", lu_em},     {u"ex", lu_ex},           {u"px", lu_pixel},        {u"in", lu_inch},
    {u"cm", lu_centimeter}, {u"mm", lu_millimeter}, {u"pt", lu_point},      {u"pc", lu_pica},
    {u"deg", lu_degree}, {u"grad", lu_gradian},   {u"rad", lu_radian},      {u"ms", lu_millisecond},
    {u"s", lu_second},  {u"hz", lu_hertz},        {u"khz", lu_kilohertz},
};

// After ':', these names make a pseudo-element; any other identifier there becomes a pseudo-class.
constexpr const char16_t* k_pseudo_elements[] = {u"first-line", u"first-letter", u"before", u"after"};

// Longest token text copied into an error record.
constexpr std::size_t k_error_token_chars = 64;

// Receives the callbacks when no handler is set, so the grammar calls handler() without null
// checks.
css_handler g_null_handler;

} // namespace

class css_parser::impl {
public:
    explicit impl(css_parser& owner) : m_owner(owner) {}

    css_parse_exception parse_style_sheet(std::u16string_view text, std::u16string_view source);
    void parse_style_declaration(std::u16string_view text);
    const lexical_unit* parse_property_value(std::u16string_view text);
    media_list parse_media(std::u16string_view text);
    selector_list_ptr parse_selectors(std::u16string_view text);

private:
    // The handler is read on every callback, so set_handler takes effect at the next callback,
    // even within a parse.
    css_handler& handler() { return m_owner.m_handler ? *m_owner.m_handler : g_null_handler; }
    void reset(std::u16string_view text);

    // --- scanner
    void advance()
    {
        // The punctuation of declarations, the commonest tokens of all, skips
        // the full scanner.
        if (m_pos < m_text.size() && (m_text[m_pos] == u':' || m_text[m_pos] == u';')) {
            // This path bypasses scan(), so the token fields that scan() would reset are cleared
            // here.
            clear(m_tok);
            m_tok.type = m_text[m_pos] == u':' ? t_colon : t_semicolon;
            m_tok.start = m_pos++;
            m_tok.end = m_pos;
            return;
        }
        scan(m_tok);
    }
    // type, start and end are left for the caller to set.
    static void clear(token& t)
    {
        t.text = {};
        t.decoded.clear();
        t.text_decoded = false;
        t.number = 0;
        t.integer = false;
        t.error = 0;
    }
    void scan(token& t);
    bool starts_escape(std::size_t p) const;
    bool starts_ident(std::size_t p) const;
    bool starts_number(std::size_t p) const;
    void read_escape(std::u16string& out);
    void read_name(token& t)
    {
        // Inline for the common name without escapes; the rest out of line.
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && is_name_char(m_text[m_pos])) ++m_pos;
        // A name that runs into an escape moves to the slow path, which carries over the part
        // already read; otherwise the text stays a view of the source.
        if (at(m_pos) == u'\\' && starts_escape(m_pos))
            read_escaped_name(t, start);
        else
            t.text = m_text.substr(start, m_pos - start);
    }
    void read_escaped_name(token& t, std::size_t start);
    void set_decoded(token& t, std::size_t start);
    bool read_string(token& t);
    void read_number(token& t);
    void read_url(token& t);
    void read_ident_like(token& t);
    // Reads past the end yield NUL, which no character test accepts, so look-ahead never goes out
    // of range.
    char16_t at(std::size_t p) const { return p < m_text.size() ? m_text[p] : u'\0'; }

    // --- errors and recovery
    css_parse_exception make_error(int code) { return make_error_at(m_tok.start, m_tok.end, code); }
    css_parse_exception make_error_at(std::size_t start, std::size_t end, int code);
    // Grammar errors are returned, not thrown (hostile input may hold
    // hundreds of thousands of them): the error goes to m_error and the
    // caller gets null or false.
    std::nullptr_t fail(int code)
    {
        // Returning std::nullptr_t lets "return fail(code)" serve functions that return raw
        // pointers, unique_ptr or shared_ptr alike.
        m_error = make_error(code);
        return nullptr;
    }
    bool failed(int code)
    {
        fail(code);
        return false;
    }
    void report(const css_parse_exception& e);
    bool skip_space();
    void skip_declaration();
    void skip_rule(bool consume_unmatched_close);
    void skip_rest_of_block();

    // --- grammar
    bool parse_charset();
    bool parse_import();
    bool parse_top_item(bool in_media);
    bool parse_media_rule();
    bool parse_page_rule();
    bool parse_font_face_rule();
    bool parse_rule();
    void declaration_block();
    bool parse_declaration_list(bool in_block);
    bool parse_declaration(bool in_block);
    bool parse_declaration_value(std::u16string_view name, bool in_block);
    media_list parse_media_list();

    selector_list_ptr parse_selector_list();
    std::unique_ptr<css_selector> parse_selector();
    std::unique_ptr<css_selector> parse_simple_selector(std::size_t& parts, bool& pseudo_seen);
    bool count_part(std::size_t& parts);

    const lexical_unit* parse_expression(std::size_t depth);
    lexical_unit* parse_term(std::size_t depth);
    lexical_unit* new_unit(lexical_type type);
    void set_text(lexical_unit* u, std::u16string_view text);
    lexical_unit* parse_function(std::size_t depth);
    bool parse_rgb_arguments(lexical_unit* rgb);
    lexical_unit* make_hash_color();

    css_parser& m_owner;
    std::u16string_view m_text;
    std::size_t m_pos = 0;
    token m_tok;
    lexical_unit_pool m_pool;
    css_parse_exception m_error;
    std::u16string m_name; // buffer of the declaration being parsed
    // Line counting up to m_counted (lazy, monotonic in practice).
    std::size_t m_counted = 0, m_line_start = 0;
    // 1-based number of the line that starts at m_line_start.
    int m_line = 1;
};

// ---------------------------------------------------------------------------
// Scanner

void css_parser::impl::reset(std::u16string_view text)
{
    m_text = text;
    m_pos = 0;
    m_counted = 0;
    m_line_start = 0;
    m_line = 1;
    // The token is cleared but not read; every entry point calls advance() next. m_pool and
    // m_error are left as they are.
    m_tok = token{};
}


bool css_parser::impl::starts_escape(std::size_t p) const
{
    // A backslash before a line break, or at the very end of the input, starts no escape.
    return at(p) == u'\\' && p + 1 < m_text.size() && m_text[p + 1] != u'\n' && m_text[p + 1] != u'\r' &&
           m_text[p + 1] != u'\f';
}

bool css_parser::impl::starts_ident(std::size_t p) const
{
    // "-moz" and "_x" start identifiers; "-5" and "--x" do not, because neither '-' nor a digit is
    // a name start.
    if (at(p) == u'-') ++p;
    return p < m_text.size() && (is_name_start(m_text[p]) || starts_escape(p));
}

bool css_parser::impl::starts_number(std::size_t p) const
{
    if (at(p) == u'+' || at(p) == u'-') ++p;
    // "+.5" and "-3" start numbers; "." alone and "-.x" do not.
    return is_digit(at(p)) || (at(p) == u'.' && is_digit(at(p + 1)));
}

// At a backslash that starts an escape: hexadecimal code point or literal.
void css_parser::impl::read_escape(std::u16string& out)
{
    ++m_pos;
    // A non-hex character is taken literally, so "\:" gives ':'.
    if (!is_hex(at(m_pos))) {
        out.push_back(m_text[m_pos++]);
        return;
    }
    std::uint32_t cp = 0;
    // At most six hex digits are read; a seventh stays as ordinary text.
    for (int i = 0; i < 6 && is_hex(at(m_pos)); ++i) cp = cp * 16 + static_cast<std::uint32_t>(hex_value(m_text[m_pos++]));
    // One white-space character that ends the escape is dropped, with CRLF counting as one.
    if (at(m_pos) == u'\r' && at(m_pos + 1) == u'\n')
        m_pos += 2;
    else if (m_pos < m_text.size() && is_space(m_text[m_pos]))
        ++m_pos;
    // Zero, values above U+10FFFF and surrogate code points become U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    // Supplementary code points become a surrogate pair: "\1F600" leaves 0xF600 after the
    // subtraction, giving 0xD800 + 0x3D = 0xD83D and then 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Most token text has no escapes and is a view of the source; the first
// escape moves the text read so far into the token's buffer.
void css_parser::impl::set_decoded(token& t, std::size_t start)
{
    // Copies the undecoded text from start up to m_pos.
    t.decoded.assign(m_text.substr(start, m_pos - start));
    t.text_decoded = true;
}

// At an escape inside a name that started at `start`.
void css_parser::impl::read_escaped_name(token& t, std::size_t start)
{
    set_decoded(t, start);
    // Stops at the first character that is neither a name character nor the start of an escape.
    while (m_pos < m_text.size()) {
        // Runs of plain name characters are appended whole.
        std::size_t run = m_pos;
        while (run < m_text.size() && is_name_char(m_text[run])) ++run;
        if (run > m_pos) {
            t.decoded.append(m_text.data() + m_pos, run - m_pos);
            m_pos = run;
        } else if (starts_escape(m_pos)) {
            read_escape(t.decoded);
        } else {
            break;
        }
    }
    // The view points into t.decoded, so it lasts until the token is cleared or rescanned.
    t.text = t.decoded;
}

// At the opening quote. False (with t.error) for a raw control character or
// an unterminated string; m_pos then stops before the offending character.
bool css_parser::impl::read_string(token& t)
{
    // m_pos moves past the opening quote first, so even a failed string consumes at least that
    // character.
    const char16_t quote = m_text[m_pos++];
    const std::size_t start = m_pos;
    for (; m_pos < m_text.size(); ++m_pos) {
        const char16_t c = m_text[m_pos];
        if (c == quote) {
            // A plain string is a view of the source between the quotes.
            t.text = m_text.substr(start, m_pos++ - start);
            return true;
        }
        // A backslash, or a control character other than tab, needs decoding or an error, so the
        // text read so far moves into the buffer.
        if (c == u'\\' || (c < 0x20 && c != u'\t')) break;
    }
    set_decoded(t, start);
    for (;;) {
        if (m_pos >= m_text.size()) {
            // The input ended inside the string.
            t.error = 10;
            return false;
        }
        const char16_t c = m_text[m_pos];
        if (c == quote) {
            ++m_pos;
            t.text = t.decoded;
            return true;
        }
        if (c == u'\\') {
            const char16_t n = at(m_pos + 1);
            // A backslash before a line break is a line continuation; both characters are dropped.
            if (n == u'\n' || n == u'\f') {
                m_pos += 2;
            } else if (n == u'\r') {
                // A lone CR and a CRLF each count as one break.
                m_pos += at(m_pos + 2) == u'\n' ? 3 : 2;
            } else if (m_pos + 1 >= m_text.size()) {
                ++m_pos;
            } else {
                read_escape(t.decoded);
            }
            continue;
        }
        if (c < 0x20 && c != u'\t') {
            // A raw line break or other control character inside the string gives error 11.
            t.error = 11;
            return false;
        }
        t.decoded.push_back(c);
        ++m_pos;
    }
}

// Digits with an optional fraction and, as in attribute values, an exponent
// ("1e+2", "1e5"; "1em" is 1 with the unit "em"). A sign directly before the
// digits belongs to the number. The value comes from the attribute number
// grammar, which is locale-independent.
void css_parser::impl::read_number(token& t)
{
    const std::size_t start = m_pos;
    if (m_text[m_pos] == u'+' || m_text[m_pos] == u'-') ++m_pos;
    while (is_digit(at(m_pos))) ++m_pos;
    // The number is assumed to be an integer until a fraction or an exponent appears.
    t.integer = true;
    // The dot counts only when a digit follows it, so "5." is 5 followed by a '.' token.
    if (at(m_pos) == u'.' && is_digit(at(m_pos + 1))) {
        t.integer = false;
        ++m_pos;
        while (is_digit(at(m_pos))) ++m_pos;
    }
    if (at(m_pos) == u'e' || at(m_pos) == u'E') {
        const bool sign = at(m_pos + 1) == u'+' || at(m_pos + 1) == u'-';
        // The exponent is taken only when a digit follows the 'e' and its optional sign. So "1em"
        // keeps "em" as a unit, and "1e3px" is 1000 with the unit "px".
        if (is_digit(at(m_pos + (sign ? 2 : 1)))) {
            t.integer = false;
            m_pos += sign ? 2 : 1;
            while (is_digit(at(m_pos))) ++m_pos;
        }
    }
    const char16_t* p = m_text.data() + start;
    try {
        // Only the characters just scanned are handed to the number grammar.
        t.number = svg::parse_number(p, m_text.data() + m_pos, svg::k_number_all);
    } catch (const type_exception&) {
        t.type = t_invalid;  // out of the range of a double
        // m_pos is already past the digits, so scanning resumes after them.
        t.error = 17;
        return;
    }
    if (at(m_pos) == u'%') {
        ++m_pos;
        t.type = t_percentage;
    } else if (starts_ident(m_pos)) {
        // The identifier that follows is the unit: "12px" is the dimension 12 with text "px".
        read_name(t);
        t.type = t_dimension;
    } else {
        t.type = t_number;
    }
}

// After "url(": a quoted or unquoted address, optional white space, ")".
void css_parser::impl::read_url(token& t)
{
    while (m_pos < m_text.size() && is_space(m_text[m_pos])) ++m_pos;
    if (at(m_pos) == u'"' || at(m_pos) == u'\'') {
        // A quoted address reuses read_string and keeps its error code.
        if (!read_string(t)) {
            t.type = t_invalid;
            return;
        }
    } else {
        const std::size_t start = m_pos;
        bool escaped = false;
        while (m_pos < m_text.size()) {
            const char16_t c = m_text[m_pos];
            if (is_space(c) || c == u')') break;
            if (c == u'\\' && starts_escape(m_pos)) {
                // The first escape moves the text read so far into the buffer; from then on, plain
                // characters are copied as well.
                if (!escaped) set_decoded(t, start);
                escaped = true;
                read_escape(t.decoded);
                continue;
            }
            // A bracket, quote or control character ends the address early; the ')' test below
            // then makes the token invalid.
            if (c == u'(' || c == u'"' || c == u'\'' || c < 0x20) break;
            if (escaped) t.decoded.push_back(c);
            ++m_pos;
        }
        t.text = escaped ? std::u16string_view(t.decoded) : m_text.substr(start, m_pos - start);
    }
    while (m_pos < m_text.size() && is_space(m_text[m_pos])) ++m_pos;
    if (at(m_pos) != u')') {
        t.type = t_invalid;
        // Error 10 at the end of the input, 11 at any other character.
        t.error = m_pos >= m_text.size() ? 10 : 11;
        return;
    }
    ++m_pos;
    t.type = t_uri;
}

// At the start of an identifier: an identifier, a function name or a url().
void css_parser::impl::read_ident_like(token& t)
{
    read_name(t);
    if (at(m_pos) == u'(') {
        ++m_pos;
        // "url(" is recognised in any case, and also when the name was written with escapes, since
        // the comparison uses the decoded text.
        if (equals_ignore_case(t.text, u"url")) {
            clear(t);  // the address replaces the name
            read_url(t);
        } else {
            // The '(' is consumed; the arguments are read as later tokens.
            t.type = t_function;
        }
    } else {
        t.type = t_ident;
    }
}

void css_parser::impl::scan(token& t)
{
    // Cleared once, before any comments are skipped.
    clear(t);
    for (;;) {
        // Set on each pass, so a token preceded by comments starts after them.
        t.start = m_pos;
        if (m_pos >= m_text.size()) {
            t.type = t_eof;
            t.end = m_pos;
            return;
        }
        const char16_t c = m_text[m_pos];
        if (c == u'/' && at(m_pos + 1) == u'*') {
            const std::size_t close = m_text.find(u"*/", m_pos + 2);
            if (close == std::u16string_view::npos) {
                // Reported, then taken as the end of the input it swallowed.
                report(make_error_at(m_pos, m_text.size(), 10));
                m_pos = m_text.size();
                continue;
            }
            // The handler receives the comment body without its delimiters; comments never become
            // tokens.
            handler().comment(m_text.substr(m_pos + 2, close - m_pos - 2));
            m_pos = close + 2;
            continue;
        }
        if (c == u':' || c == u';' || c == u',') {
            // The punctuation of declarations, the commonest tokens of all.
            ++m_pos;
            t.type = c == u':' ? t_colon : c == u';' ? t_semicolon : t_comma;
        } else if (is_space(c)) {
            while (m_pos < m_text.size() && is_space(m_text[m_pos])) ++m_pos;
            t.type = t_space;
        } else if (is_ascii_letter(c) && !((c == u'u' || c == u'U') && at(m_pos + 1) == u'+')) {
            // A letter starts no number: straight to the identifier (u+ may
            // start a unicode range, below).
            read_ident_like(t);
        } else if (c == u'"' || c == u'\'') {
            t.type = read_string(t) ? t_string : t_invalid;
            if (t.type == t_invalid && m_pos == t.start) ++m_pos;
        } else if (starts_number(m_pos)) {
            read_number(t);
        } else if ((c == u'u' || c == u'U') && at(m_pos + 1) == u'+' &&
                   (is_hex(at(m_pos + 2)) || at(m_pos + 2) == u'?')) {
            // The range text keeps its "u+" prefix, e.g. "U+0-7F".
            m_pos += 2;
            while (is_hex(at(m_pos)) || at(m_pos) == u'?' || at(m_pos) == u'-') ++m_pos;
            t.text = m_text.substr(t.start, m_pos - t.start);
            t.type = t_unicode_range;
        } else if (starts_ident(m_pos)) {
            // Also reached by "u+" when no hex digit or '?' follows; that input scans as the
            // identifier "u" followed by a '+' token.
            read_ident_like(t);
        } else if (c == u'#' && (is_name_char(at(m_pos + 1)) || starts_escape(m_pos + 1))) {
            ++m_pos;
            read_name(t);
            t.type = t_hash;
        } else if (c == u'@' && starts_ident(m_pos + 1)) {
            ++m_pos;
            read_name(t);
            t.type = t_at_keyword;
        } else if (c == u'!') {
            std::size_t p = m_pos + 1;
            while (p < m_text.size() && is_space(m_text[p])) ++p;
            // White space may separate '!' from "important", which is compared ASCII case folded.
            // With fewer than nine characters left, the comparison simply fails.
            if (equals_ignore_case(m_text.substr(p, 9), u"important")) {
                m_pos = p + 9;
                t.type = t_important;
            } else {
                // Any other '!' consumes only itself and becomes invalid with error 11.
                ++m_pos;
                t.type = t_invalid;
                t.error = 11;
            }
        } else if (c == u'<' && m_text.substr(m_pos, 4) == u"<!--") {
            // "<!--" and "-->" become tokens that the sheet level skips as filler.
            m_pos += 4;
            t.type = t_cdo;
        } else if (c == u'-' && m_text.substr(m_pos, 3) == u"-->") {
            m_pos += 3;
            t.type = t_cdc;
        } else if ((c == u'~' || c == u'|') && at(m_pos + 1) == u'=') {
            m_pos += 2;
            t.type = c == u'~' ? t_includes : t_dashmatch;
        } else {
            ++m_pos;
            switch (c) {
            case u'{': t.type = t_lbrace; break;
            case u'}': t.type = t_rbrace; break;
            case u'(': t.type = t_lparen; break;
            case u')': t.type = t_rparen; break;
            case u'[': t.type = t_lbracket; break;
            case u']': t.type = t_rbracket; break;
            case u',': t.type = t_comma; break;
            case u';': t.type = t_semicolon; break;
            case u':': t.type = t_colon; break;
            case u'.': t.type = t_dot; break;
            case u'=': t.type = t_equals; break;
            case u'+': t.type = t_plus; break;
            case u'-': t.type = t_minus; break;
            case u'>': t.type = t_greater; break;
            case u'*': t.type = t_star; break;
            case u'/': t.type = t_slash; break;
            default:
                t.type = t_invalid;
                // Control characters get error 12; other unknown characters get 11.
                t.error = c < 0x20 ? 12 : 11;
                break;
            }
        }
        t.end = m_pos;
        return;
    }
}

// ---------------------------------------------------------------------------
// Errors and recovery

css_parse_exception css_parser::impl::make_error_at(std::size_t start, std::size_t end, int code)
{
    css_parse_exception e;
    e.code = code;
    // Offsets past the end are clamped, so an error at the end of the input points just after the
    // last character.
    const std::size_t offset = std::min(start, m_text.size());
    // Counting normally moves forward only; an earlier offset restarts it from the beginning.
    if (offset < m_counted) {
        m_counted = 0;
        m_line_start = 0;
        m_line = 1;
    }
    for (; m_counted < offset; ++m_counted) {
        const char16_t c = m_text[m_counted];
        // An LF, or a CR not followed by an LF, ends a line, so CRLF counts once.
        if (c == u'\n' || (c == u'\r' && at(m_counted + 1) != u'\n')) {
            ++m_line;
            m_line_start = m_counted + 1;
        }
    }
    e.line = m_line;
    e.column = static_cast<int>(offset - m_line_start) + 1;
    // At most k_error_token_chars units of the token are copied.
    e.token.assign(m_text.substr(offset, std::min(end - offset, k_error_token_chars)));
    return e;
}

void css_parser::impl::report(const css_parse_exception& e)
{
    // With no error handler set, the error is dropped.
    if (m_owner.m_error_handler) m_owner.m_error_handler->error(e);
}

bool css_parser::impl::skip_space()
{
    // Reports whether any white space was skipped; parse_selector uses this to recognise a
    // descendant combinator.
    bool any = false;
    while (m_tok.type == t_space) {
        any = true;
        advance();
    }
    return any;
}

// After a bad value: to just after the next ";" of this level, or before the
// "}" that closes the enclosing block. Nested blocks are skipped whole.
void css_parser::impl::skip_declaration()
{
    std::size_t depth = 0;
    for (;;) {
        switch (m_tok.type) {
        case t_eof: return;
        case t_lbrace: ++depth; break;
        case t_rbrace:
            // The '}' of the enclosing block is left for the declaration list to consume.
            if (depth == 0) return;
            --depth;
            break;
        case t_semicolon:
            // Only a ';' outside nested blocks ends the declaration: in "x {;} ; b: 1", skipping
            // stops just after the second ';'.
            if (depth == 0) {
                advance();
                return;
            }
            break;
        default: break;
        }
        advance();
    }
}

// After a bad rule: through the end of its block, or just after a ";" of this
// level. An unmatched "}" belongs to an enclosing block unless told otherwise.
void css_parser::impl::skip_rule(bool consume_unmatched_close)
{
    std::size_t depth = 0;
    for (;;) {
        switch (m_tok.type) {
        case t_eof: return;
        case t_lbrace: ++depth; break;
        case t_rbrace:
            if (depth == 0) {
                // At sheet level, the stray '}' is consumed; otherwise the top-level loop would
                // meet it again forever. Inside @media it is left to close the @media block.
                if (consume_unmatched_close) advance();
                return;
            }
            // Closing the outermost block ends the rule, and its '}' is consumed.
            if (--depth == 0) {
                advance();
                return;
            }
            break;
        case t_semicolon:
            // A ';' outside any block ends a rule that has no block, such as an unknown at-rule.
            if (depth == 0) {
                advance();
                return;
            }
            break;
        default: break;
        }
        advance();
    }
}

void css_parser::impl::skip_rest_of_block()
{
    std::size_t depth = 0;
    for (;;) {
        switch (m_tok.type) {
        case t_eof: return;
        case t_lbrace: ++depth; break;
        case t_rbrace:
            // Consumes the '}' that closes the current block, so the enclosing rule's end callback
            // follows cleanly.
            if (depth == 0) {
                advance();
                return;
            }
            --depth;
            break;
        default: break;
        }
        advance();
    }
}

// ---------------------------------------------------------------------------
// Style sheets

css_parse_exception css_parser::impl::parse_style_sheet(std::u16string_view text, std::u16string_view source)
{
    reset(text);
    handler().start_document(source);
    advance();
    // White space, "<!--" and "-->" may stand between any top-level statements.
    auto skip_filler = [this] {
        while (m_tok.type == t_space || m_tok.type == t_cdo || m_tok.type == t_cdc) advance();
    };
    // Every error is recovered from at the level of the rule it occurs in;
    // none escapes to end the sheet.
    auto recover = [this](bool ok) {
        if (ok) return;
        report(m_error);
        skip_rule(true);
    };
    skip_filler();
    // @charset is recognised only as the very first statement; a later one reaches parse_top_item
    // and fails with 13.
    if (m_tok.type == t_at_keyword && equals_ignore_case(m_tok.text, u"charset")) recover(parse_charset());
    for (;;) {
        skip_filler();
        // Imports are accepted only before any other rule; later ones fail the same way.
        if (m_tok.type != t_at_keyword || !equals_ignore_case(m_tok.text, u"import")) break;
        recover(parse_import());
    }
    for (;;) {
        skip_filler();
        if (m_tok.type == t_eof) break;
        recover(parse_top_item(false));
    }
    // The returned record always has code 0; errors reach the caller only through the error
    // handler.
    return {};
}

bool css_parser::impl::parse_charset()
{
    advance();
    skip_space();
    // Error 45 when no string follows; the charset text itself is not passed on.
    if (m_tok.type != t_string) return failed(45);
    advance();
    skip_space();
    if (m_tok.type != t_semicolon) return failed(16);
    advance();
    return true;
}

bool css_parser::impl::parse_import()
{
    advance();
    skip_space();
    // An invalid token passes on its own scanner code; any other token that is neither an address
    // nor a string gives 13.
    if (m_tok.type != t_uri && m_tok.type != t_string) return failed(m_tok.type == t_invalid ? m_tok.error : 13);
    // Copied because the next advance() invalidates the token text.
    const std::u16string uri(m_tok.text);
    advance();
    skip_space();
    media_list media = parse_media_list();
    skip_space();
    // The statement may end at ';' or at the end of the input.
    if (m_tok.type != t_semicolon && m_tok.type != t_eof) return failed(13);
    if (m_tok.type == t_semicolon) advance();
    // An import with no media given applies to "all".
    if (media.empty()) media.push_back(u"all");
    handler().import_style(uri, media, {});
    return true;
}

bool css_parser::impl::parse_top_item(bool in_media)
{
    // A token the scanner rejected fails with its own code.
    if (m_tok.type == t_invalid) return failed(m_tok.error);
    if (m_tok.type != t_at_keyword) return parse_rule();
    const std::u16string_view name = m_tok.text;
    // A nested @media is not recognised here and falls through to the error below.
    if (equals_ignore_case(name, u"media") && !in_media) return parse_media_rule();
    if (equals_ignore_case(name, u"page")) return parse_page_rule();
    if (equals_ignore_case(name, u"font-face")) return parse_font_face_rule();
    if (equals_ignore_case(name, u"charset") || equals_ignore_case(name, u"import") ||
        equals_ignore_case(name, u"media"))
        return failed(13);  // only valid at the start of a sheet (or, for @media, at the top)
    // An unknown at-rule is skipped whole, its block or ';' included. The handler receives its
    // source text, from '@' to the start of the next token.
    const std::size_t start = m_tok.start;
    advance();
    // Inside @media, an unmatched '}' is left to close the @media block.
    skip_rule(!in_media);
    handler().ignorable_at_rule(m_text.substr(start, m_tok.start - start));
    return true;
}

media_list css_parser::impl::parse_media_list()
{
    media_list media;
    // Identifiers separated by commas. The list ends at the first token that is not an identifier,
    // and may be empty.
    while (m_tok.type == t_ident) {
        media.emplace_back(m_tok.text);
        advance();
        skip_space();
        if (m_tok.type != t_comma) break;
        advance();
        skip_space();
    }
    return media;
}

bool css_parser::impl::parse_media_rule()
{
    advance();
    skip_space();
    const media_list media = parse_media_list();
    skip_space();
    // Error 21 when no '{' follows the media list.
    if (m_tok.type != t_lbrace) return failed(21);
    advance();
    handler().start_media(media);
    for (;;) {
        while (m_tok.type == t_space || m_tok.type == t_cdo || m_tok.type == t_cdc) advance();
        if (m_tok.type == t_rbrace) {
            advance();
            break;
        }
        if (m_tok.type == t_eof) {
            // A missing '}' at the end of the input is reported, but end_media is still called, so
            // start and end callbacks stay paired.
            report(make_error(10));
            break;
        }
        // Errors inside @media are reported and skipped here without ending the @media block.
        if (!parse_top_item(true)) {
            report(m_error);
            skip_rule(false);
        }
    }
    handler().end_media(media);
    return true;
}

bool css_parser::impl::parse_page_rule()
{
    advance();
    skip_space();
    std::u16string name, pseudo;
    if (m_tok.type == t_ident) {
        name = m_tok.text;
        advance();
    }
    // The pseudo-page name must follow ':' directly, with no white space between them.
    if (m_tok.type == t_colon) {
        advance();
        if (m_tok.type != t_ident) return failed(13);
        pseudo = m_tok.text;
        advance();
    }
    skip_space();
    // Error 21 when the block does not open.
    if (m_tok.type != t_lbrace) return failed(21);
    advance();
    // start_page and end_page receive the same name and pseudo, either of which may be empty.
    handler().start_page(name, pseudo);
    declaration_block();
    handler().end_page(name, pseudo);
    return true;
}

bool css_parser::impl::parse_font_face_rule()
{
    advance();
    skip_space();
    if (m_tok.type != t_lbrace) return failed(21);
    advance();
    handler().start_font_face();
    declaration_block();
    handler().end_font_face();
    return true;
}

// A declaration list error ends the block: the rest of it is dropped.
void css_parser::impl::declaration_block()
{
    // parse_declaration_list fails only where it cannot continue: a missing colon or a token that
    // cannot start a declaration. Bad values are dropped inside it.
    if (!parse_declaration_list(true)) {
        report(m_error);
        skip_rest_of_block();
    }
}

bool css_parser::impl::parse_rule()
{
    const selector_list_ptr selectors = parse_selector_list();
    // On failure, m_error has been set by the selector parser, and the caller reports it.
    if (!selectors) return false;
    skip_space();
    // Error 21, or the invalid token's code, when no '{' follows the selectors.
    if (m_tok.type != t_lbrace) return failed(m_tok.type == t_invalid ? m_tok.error : 21);
    advance();
    // The same shared list goes to start_selector and end_selector.
    handler().start_selector(selectors);
    declaration_block();
    handler().end_selector(selectors);
    return true;
}

// ---------------------------------------------------------------------------
// Declarations

bool css_parser::impl::parse_declaration_list(bool in_block)
{
    for (;;) {
        skip_space();
        switch (m_tok.type) {
        // Empty declarations such as ";;" are allowed.
        case t_semicolon: advance(); continue;
        case t_eof:
            // Inside a block, the missing '}' is reported at the end of the input, but the
            // declarations already read stand.
            if (in_block) report(make_error(10));
            return true;
        case t_rbrace:
            // A style attribute has no braces, so a '}' there is error 13.
            if (!in_block) return failed(13);
            advance();
            return true;
        case t_ident:
            // False only when a declaration lacks its colon; value errors are recovered from
            // inside the call.
            if (!parse_declaration(in_block)) return false;
            continue;
        case t_invalid: return failed(m_tok.error);
        default: return failed(13);
        }
    }
}

bool css_parser::impl::parse_declaration(bool in_block)
{
    // A name read straight from the source stays valid while its value is
    // parsed. A decoded one outlives the tokens read after it only as a copy,
    // whose buffer the next declaration reuses (taken, in case a handler
    // parses again).
    if (!m_tok.text_decoded) return parse_declaration_value(m_tok.text, in_block);
    std::u16string name = std::move(m_name);
    name.assign(m_tok.text);
    const bool result = parse_declaration_value(name, in_block);
    m_name = std::move(name);
    return result;
}

bool css_parser::impl::parse_declaration_value(std::u16string_view name, bool in_block)
{
    // Moves past the property name.
    advance();
    skip_space();
    // A missing colon (15) ends the whole declaration list, not just this declaration.
    if (m_tok.type != t_colon) return failed(15);
    advance();
    skip_space();
    // Errors from here on drop this declaration only.
    m_pool.clear();
    const lexical_unit* value = parse_expression(0);
    if (value) {
        skip_space();
        bool important = false;
        if (m_tok.type == t_important) {
            important = true;
            advance();
            skip_space();
        }
        // The terminator is left in place for the list loop; a '}' ends a declaration only inside
        // a block.
        if (m_tok.type == t_semicolon || m_tok.type == t_eof || (in_block && m_tok.type == t_rbrace)) {
            handler().property(name, value, important);
            return true;
        }
        // Any other token after the value fails with 14: "color: red )" stops at ')'.
        fail(m_tok.type == t_invalid ? m_tok.error : 14);
    }
    // The error, from either the value or the trailing token, is reported and the declaration
    // skipped. The list goes on, hence the return of true.
    report(m_error);
    skip_declaration();
    return true;
}

// ---------------------------------------------------------------------------
// Values

lexical_unit* css_parser::impl::new_unit(lexical_type type)
{
    // Checking before allocate() means the pool's exception is not thrown on this path; error 101
    // is returned instead.
    if (m_pool.size() >= k_max_value_units) return fail(101);
    lexical_unit* u = m_pool.allocate();
    u->type = type;
    return u;
}

void css_parser::impl::set_text(lexical_unit* u, std::u16string_view text)
{
    // The text is copied into the pool, so the unit outlives the token.
    u->text_index = m_pool.add_text(text);
    u->text_length = static_cast<std::int32_t>(text.size());
}

const lexical_unit* css_parser::impl::parse_expression(std::size_t depth)
{
    // An empty value fails here, since parse_term rejects the terminating token with 17.
    lexical_unit* first = parse_term(depth);
    if (!first) return nullptr;
    lexical_unit* last = first;
    // link accepts a null unit, so an allocation or term failure propagates as nullptr.
    auto link = [&last](lexical_unit* u) {
        if (!u) return false;
        u->prev = last;
        last->next = u;
        last = u;
        return true;
    };
    for (;;) {
        skip_space();
        // Comma and slash become operator units between terms, while white space alone links terms
        // directly: "1px, 2px / 3" is five units.
        if (m_tok.type == t_comma || m_tok.type == t_slash) {
            if (!link(new_unit(m_tok.type == t_comma ? lu_operator_comma : lu_operator_slash))) return nullptr;
            advance();
            skip_space();
            // An operator must be followed by a term, so a trailing "," fails in parse_term.
            if (!link(parse_term(depth))) return nullptr;
            continue;
        }
        switch (m_tok.type) {
        case t_number: case t_percentage: case t_dimension: case t_string: case t_ident:
        case t_uri: case t_hash: case t_function:
            if (!link(parse_term(depth))) return nullptr;
            continue;
        // Any other token ends the value and is left for the caller: ')', ';', '}', "!important",
        // end of input, or a unicode range.
        default: return first;
        }
    }
}

lexical_unit* css_parser::impl::parse_term(std::size_t depth)
{
    lexical_unit* u = nullptr;
    switch (m_tok.type) {
    case t_number:
        if (m_tok.integer) {
            // Integers outside the int32 range fail with 18, e.g. "3000000000".
            if (m_tok.number > 2147483647.0 || m_tok.number < -2147483648.0) return fail(18);
            if (!(u = new_unit(lu_integer))) return nullptr;
            u->int_value = static_cast<std::int32_t>(m_tok.number);
        } else if (!(u = new_unit(lu_real))) {
            return nullptr;
        }
        // real_value is filled for integers too.
        u->real_value = m_tok.number;
        break;
    case t_percentage:
        if (!(u = new_unit(lu_percentage))) return nullptr;
        u->real_value = m_tok.number;
        break;
    case t_dimension: {
        lexical_type type = lu_dimension;
        for (const unit_name& n : k_units)
            if (equals_ignore_case(m_tok.text, n.name)) {
                type = n.type;
                break;
            }
        if (!(u = new_unit(type))) return nullptr;
        u->real_value = m_tok.number;
        // Known units keep no text, since their type names the unit.
        if (type == lu_dimension) set_text(u, m_tok.text);
        break;
    }
    case t_string:
        if (!(u = new_unit(lu_string_value))) return nullptr;
        set_text(u, m_tok.text);
        break;
    case t_ident:
        // "inherit" in any case becomes lu_inherit and still keeps its text.
        if (!(u = new_unit(equals_ignore_case(m_tok.text, u"inherit") ? lu_inherit : lu_ident))) return nullptr;
        set_text(u, m_tok.text);
        break;
    case t_uri:
        if (!(u = new_unit(lu_uri))) return nullptr;
        set_text(u, m_tok.text);
        break;
    // The hash and function paths consume their own tokens.
    case t_hash: return make_hash_color();
    case t_function: return parse_function(depth);
    case t_invalid: return fail(m_tok.error);
    default: return fail(17);
    }
    // Consumes the single token used by the simple cases above.
    advance();
    return u;
}

// Links `u` after `last` in a parameter chain that starts at owner->params.
static void append_param(lexical_unit* owner, lexical_unit*& last, lexical_unit* u)
{
    // The first parameter becomes owner->params; each later one links after last.
    if (last) {
        u->prev = last;
        last->next = u;
    } else {
        owner->params = u;
    }
    last = u;
}

lexical_unit* css_parser::impl::make_hash_color()
{
    const std::u16string_view h = m_tok.text;
    const bool hex = std::all_of(h.begin(), h.end(), [](char16_t c) { return is_hex(c); });
    // Error 20 unless the text is exactly 3 or 6 hex digits, so "#abcd" and "#xyz" fail.
    if (!hex || (h.size() != 3 && h.size() != 6)) return fail(20);
    lexical_unit* rgb = new_unit(lu_rgbcolor);
    if (!rgb) return nullptr;
    lexical_unit* last = nullptr;
    // Builds the same shape rgb() produces: three integers separated by comma units, six units
    // counting the colour itself.
    for (int i = 0; i < 3; ++i) {
        // Each of three digits is doubled by multiplying by 17, so "#abc" gives 170, 187, 204. Six
        // digits are read in pairs, so "#1a2b3c" gives 26, 43, 60.
        const int v = h.size() == 3 ? hex_value(h[i]) * 17 : hex_value(h[2 * i]) * 16 + hex_value(h[2 * i + 1]);
        if (last) {
            lexical_unit* comma = new_unit(lu_operator_comma);
            if (!comma) return nullptr;
            append_param(rgb, last, comma);
        }
        lexical_unit* c = new_unit(lu_integer);
        if (!c) return nullptr;
        c->int_value = v;
        c->real_value = v;
        append_param(rgb, last, c);
    }
    advance();
    return rgb;
}

// Each nesting level allocates its unit first, so the 128-unit limit also
// bounds the recursion depth.
lexical_unit* css_parser::impl::parse_function(std::size_t depth)
{
    // Used only before the next token is read.
    const std::u16string_view name = m_tok.text;
    lexical_type type = lu_function;
    // Names are compared case-insensitively; any other name stays a generic lu_function.
    if (equals_ignore_case(name, u"rgb")) type = lu_rgbcolor;
    else if (equals_ignore_case(name, u"rect")) type = lu_rect_function;
    else if (equals_ignore_case(name, u"attr")) type = lu_attr;
    else if (equals_ignore_case(name, u"counter")) type = lu_counter_function;
    else if (equals_ignore_case(name, u"counters")) type = lu_counters_function;
    lexical_unit* f = new_unit(type);
    if (!f) return nullptr;
    // Copied into the pool before advance() invalidates the name view.
    set_text(f, name);
    // Nesting deeper than the pool size also fails with 101.
    if (depth >= k_max_value_units) return fail(101);
    advance();
    skip_space();
    if (type == lu_rgbcolor) {
        if (!parse_rgb_arguments(f)) return nullptr;
    } else if (type == lu_attr) {
        // attr() takes exactly one identifier, else error 34.
        if (m_tok.type != t_ident) return fail(34);
        lexical_unit* a = new_unit(lu_ident);
        if (!a) return nullptr;
        set_text(a, m_tok.text);
        f->params = a;
        advance();
        skip_space();
        if (m_tok.type != t_rparen) return fail(34);
    } else if (m_tok.type != t_rparen) {
        f->params = parse_expression(depth + 1);
        if (!f->params) return nullptr;
        skip_space();
        if (m_tok.type != t_rparen)
            return fail(m_tok.type == t_eof ? 10 : m_tok.type == t_invalid ? m_tok.error : 17);
    }
    // Consumes the ')' for every kind of function.
    advance();
    return f;
}

// Exactly three integers or three percentages separated by commas.
bool css_parser::impl::parse_rgb_arguments(lexical_unit* rgb)
{
    lexical_unit* last = nullptr;
    token_type kind = t_eof;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            skip_space();
            // Every malformed rgb() fails with 30.
            if (m_tok.type != t_comma) return fail(30) != nullptr;
            lexical_unit* comma = new_unit(lu_operator_comma);
            if (!comma) return false;
            append_param(rgb, last, comma);
            advance();
            skip_space();
        }
        // A real such as "1.5" is neither an integer nor a percentage and fails.
        const bool integer = m_tok.type == t_number && m_tok.integer;
        if (!integer && m_tok.type != t_percentage) return fail(30) != nullptr;
        // All three components must be of one kind, so "rgb(255, 50%, 0)" fails.
        if (i > 0 && m_tok.type != kind) return fail(30) != nullptr;
        kind = m_tok.type;
        lexical_unit* u = new_unit(integer ? lu_integer : lu_percentage);
        if (!u) return false;
        if (integer) {
            // Out-of-range integers are clamped: "rgb(300, -5, 0)" stores 255, 0, 0.
            u->int_value = static_cast<std::int32_t>(std::clamp(m_tok.number, 0.0, 255.0));
            u->real_value = u->int_value;
        } else {
            // Percentages are clamped to 0 through 100.
            u->real_value = std::clamp(m_tok.number, 0.0, 100.0);
        }
        append_param(rgb, last, u);
        advance();
    }
    skip_space();
    // The ')' is left for parse_function to consume.
    if (m_tok.type != t_rparen) return fail(30) != nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// Selectors

selector_list_ptr css_parser::impl::parse_selector_list()
{
    // Selectors are separated by commas; one bad selector fails the whole list, and with it the
    // rule.
    auto list = std::make_shared<selector_list>();
    for (;;) {
        skip_space();
        std::unique_ptr<css_selector> selector = parse_selector();
        if (!selector) return nullptr;
        list->push_back(std::move(selector));
        skip_space();
        if (m_tok.type != t_comma) break;
        advance();
    }
    return list;
}

bool css_parser::impl::count_part(std::size_t& parts)
{
    // Element names, conditions and pseudo-elements each count as a part. Going beyond
    // k_max_selector_parts fails the selector with 13.
    return ++parts <= k_max_selector_parts || failed(13);
}

std::unique_ptr<css_selector> css_parser::impl::parse_selector()
{
    std::size_t parts = 0;
    bool pseudo_seen = false;
    std::unique_ptr<css_selector> selector = parse_simple_selector(parts, pseudo_seen);
    while (selector) {
        // Whether white space came first decides whether a following simple selector is a
        // descendant.
        const bool space = skip_space();
        int type;
        if (m_tok.type == t_greater) {
            type = css_selector::child;
        } else if (m_tok.type == t_plus) {
            type = css_selector::direct_adjacent;
        } else if (space && (m_tok.type == t_ident || m_tok.type == t_star || m_tok.type == t_hash ||
                             m_tok.type == t_dot || m_tok.type == t_lbracket || m_tok.type == t_colon)) {
            type = css_selector::descendant;
        } else {
            // Any other token, such as ',' or '{', ends the selector and is left for the caller.
            return selector;
        }
        if (pseudo_seen) return fail(13);  // a pseudo-element ends a selector
        // For '>' and '+', the combinator token is consumed. For a descendant, the current token
        // already starts the next simple selector.
        if (type != css_selector::descendant) {
            advance();
            skip_space();
        }
        std::unique_ptr<css_selector> simple = parse_simple_selector(parts, pseudo_seen);
        if (!simple) return nullptr;
        // Chains nest to the left: "a b > c" becomes child(descendant(a, b), c), so the rightmost
        // part is always the second.
        selector = std::make_unique<css_selector_combinator>(type, std::move(selector), std::move(simple));
    }
    // Reached only when the first simple selector failed, with m_error already set.
    return nullptr;
}

std::unique_ptr<css_selector> css_parser::impl::parse_simple_selector(std::size_t& parts, bool& pseudo_seen)
{
    std::unique_ptr<css_selector> simple;
    if (m_tok.type == t_ident) {
        simple = std::make_unique<css_selector_element>(std::u16string(), std::u16string(m_tok.text));
        advance();
    } else if (m_tok.type == t_star) {
        simple = std::make_unique<css_selector_element>(std::u16string(), std::u16string());
        advance();
    } else if (m_tok.type == t_hash || m_tok.type == t_dot || m_tok.type == t_lbracket || m_tok.type == t_colon) {
        // Conditions without an element name get an implicit universal element; the current token
        // is left for the condition loop.
        simple = std::make_unique<css_selector_element>(std::u16string(), std::u16string());
    } else {
        return fail(m_tok.type == t_invalid ? m_tok.error : 13);
    }
    // The element part counts as one part.
    if (!count_part(parts)) return nullptr;

    std::unique_ptr<css_condition> condition;
    std::u16string pseudo_element;
    for (;;) {
        std::unique_ptr<css_condition> c;
        if (m_tok.type == t_hash) {
            // Any hash is taken as an id, "#123" included.
            c = std::make_unique<css_condition_id>(std::u16string(m_tok.text));
            advance();
        } else if (m_tok.type == t_dot) {
            advance();
            // The class name must follow '.' directly.
            if (m_tok.type != t_ident) return fail(13);
            c = std::make_unique<css_condition_class>(std::u16string(m_tok.text));
            advance();
        } else if (m_tok.type == t_lbracket) {
            advance();
            // White space is allowed inside the brackets.
            skip_space();
            if (m_tok.type != t_ident) return fail(13);
            std::u16string name(m_tok.text);
            advance();
            skip_space();
            int type = css_condition::attribute;
            std::u16string value;
            bool specified = false;
            if (m_tok.type == t_equals || m_tok.type == t_includes || m_tok.type == t_dashmatch) {
                type = m_tok.type == t_includes    ? css_condition::one_of_attribute
                       : m_tok.type == t_dashmatch ? css_condition::begin_hyphen_attribute
                                                   : css_condition::attribute;
                advance();
                skip_space();
                // Values may be identifiers or strings, as in [a=b] and [a="b c"].
                if (m_tok.type != t_ident && m_tok.type != t_string) return fail(13);
                value = m_tok.text;
                specified = true;
                advance();
                skip_space();
            }
            if (m_tok.type != t_rbracket) return fail(13);
            advance();
            c = std::make_unique<css_condition_attribute>(type, std::move(name), std::move(value), specified);
        } else if (m_tok.type == t_colon) {
            advance();
            // The pseudo name must follow ':' directly.
            if (m_tok.type == t_ident) {
                const bool is_pseudo_element =
                    std::any_of(std::begin(k_pseudo_elements), std::end(k_pseudo_elements),
                                [this](const char16_t* n) { return equals_ignore_case(m_tok.text, n); });
                if (is_pseudo_element) {
                    pseudo_element = m_tok.text;
                    advance();
                    if (!count_part(parts)) return nullptr;
                    // A pseudo-element ends the compound selector: it adds no condition, and the
                    // loop stops.
                    break;
                }
                // Any other identifier, known or not, becomes a pseudo-class.
                c = std::make_unique<css_condition_pseudo_class>(std::u16string(m_tok.text));
                advance();
            } else if (m_tok.type == t_function && equals_ignore_case(m_tok.text, u"lang")) {
                advance();
                skip_space();
                if (m_tok.type != t_ident) return fail(13);
                c = std::make_unique<css_condition_lang>(std::u16string(m_tok.text));
                advance();
                skip_space();
                if (m_tok.type != t_rparen) return fail(13);
                advance();
            } else {
                return fail(13);
            }
        } else {
            break;
        }
        // Each condition counts as a part.
        if (!count_part(parts)) return nullptr;
        // Conditions chain to the left: ".a.b#c" becomes combinator(combinator(.a, .b), #c).
        condition = condition ? std::make_unique<css_condition_combinator>(std::move(condition), std::move(c))
                              : std::move(c);
    }
    if (condition) simple = std::make_unique<css_selector_conditional>(std::move(simple), std::move(condition));
    if (!pseudo_element.empty()) {
        // Held as a child combination, so its element part tests the parent.
        simple = std::make_unique<css_selector_combinator>(
            css_selector::child, std::move(simple), std::make_unique<css_selector_pseudo_element>(pseudo_element));
        // Tells parse_selector that no combinator may follow.
        pseudo_seen = true;
    }
    return simple;
}

// ---------------------------------------------------------------------------
// Entry points

void css_parser::impl::parse_style_declaration(std::u16string_view text)
{
    reset(text);
    advance();
    if (!parse_declaration_list(false)) report(m_error);  // the remaining declarations are not read
}

const lexical_unit* css_parser::impl::parse_property_value(std::u16string_view text)
{
    reset(text);
    // Clearing first makes the returned chain the pool's only content; it lasts until this parser
    // parses its next value.
    m_pool.clear();
    advance();
    skip_space();
    const lexical_unit* value = parse_expression(0);
    if (value) {
        skip_space();
        // The whole text must be one value; any trailing token fails with 14 or its own code.
        if (m_tok.type == t_eof) return value;
        fail(m_tok.type == t_invalid ? m_tok.error : 14);
    }
    report(m_error);
    // A failed parse leaves no units behind.
    m_pool.clear();
    return nullptr;
}

media_list css_parser::impl::parse_media(std::u16string_view text)
{
    reset(text);
    advance();
    skip_space();
    // Nothing is reported here, and any text after the list is ignored.
    return parse_media_list();
}

selector_list_ptr css_parser::impl::parse_selectors(std::u16string_view text)
{
    reset(text);
    advance();
    selector_list_ptr list = parse_selector_list();
    if (list) {
        skip_space();
        // The selectors must use up the whole text; anything left over fails with 13 or the
        // invalid token's code.
        if (m_tok.type == t_eof) return list;
        fail(m_tok.type == t_invalid ? m_tok.error : 13);
    }
    report(m_error);
    return nullptr;
}

// impl keeps a reference to its parser so that it reads the current handlers at each call.
css_parser::css_parser() : m_impl(std::make_unique<impl>(*this)) {}
css_parser::~css_parser() = default;

css_handler* css_parser::set_handler(css_handler* handler)
{
    // Returns the previous handler so that a caller can restore it.
    css_handler* previous = m_handler;
    m_handler = handler;
    return previous;
}

css_parse_exception css_parser::parse_style_sheet(std::u16string_view text, std::u16string_view source)
{
    return m_impl->parse_style_sheet(text, source);
}

css_parse_exception css_parser::parse_style_sheet(base_string_reader<char16_t>* input, std::u16string_view source)
{
    // A null reader gives error code 1, which is reported and returned.
    if (!input) {
        css_parse_exception e;
        e.code = 1;
        if (m_error_handler) m_error_handler->error(e);
        return e;
    }
    std::u16string text;
    // The whole input is first read into a local buffer; views handed to the handler during the
    // parse point into it and die when this call returns.
    for (char16_t c; input->next_char(c);) text.push_back(c);
    return parse_style_sheet(text, source);
}

void css_parser::parse_style_declaration(std::u16string_view text) { m_impl->parse_style_declaration(text); }

const lexical_unit* css_parser::parse_property_value(std::u16string_view text)
{
    return m_impl->parse_property_value(text);
}

media_list css_parser::parse_media(std::u16string_view text) { return m_impl->parse_media(text); }

selector_list_ptr css_parser::parse_selectors(std::u16string_view text) { return m_impl->parse_selectors(text); }

} // namespace morvane::css
