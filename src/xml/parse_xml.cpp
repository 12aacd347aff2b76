#include "xml/parse_xml.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/check.h"
#include "core/types_data.h"
#include "platform/charsets.h"
#include "platform/random.h"

namespace morvane {

namespace {

// Writes UTF-8 (as Expat delivers it: already validated) as UTF-16 at o,
// which has room for n units; returns the end. Invalid sequences, which Expat
// never passes on, become U+FFFD.
char16_t* utf8_to_utf16(const char* s, std::size_t n, char16_t* o)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + n;
    while (p < end) {
#if defined(__SSE2__)
        // Names and values are mostly ASCII: widen sixteen bytes at a time,
        // then eight.
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(bytes) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, _mm_setzero_si128()));
            p += 16;
            o += 16;
        }
#endif
        // Eight bytes at a time: the rest of a run, or without SSE2.
        while (end - p >= 8) {
            std::uint64_t block;
            std::memcpy(&block, p, 8);
            if (block & 0x8080808080808080ull) break;
            if (k_host_little_endian) {
                // Spread each half's four bytes into four 16-bit units in a register.
                std::uint64_t units[2] = {block & 0xFFFFFFFFu, block >> 32};
                for (std::uint64_t& u : units) {
                    u = (u | (u << 16)) & 0x0000FFFF0000FFFFull;
                    u = (u | (u << 8)) & 0x00FF00FF00FF00FFull;
                }
                std::memcpy(o, units, 16);
            } else {
                for (int i = 0; i < 8; ++i) o[i] = p[i];
            }
            p += 8;
            o += 8;
        }
        if (p == end) break;
        const unsigned char b = *p;
        if (b < 0x80) {
            *o++ = b;
            ++p;
            continue;
        }
        std::uint32_t cp;
        int extra;
        if (b >= 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else if (b >= 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if (b >= 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else {
            *o++ = 0xFFFD;
            ++p;
            continue;
        }
        if (end - p <= extra) {
            *o++ = 0xFFFD;
            break;
        }
        ++p;
        for (int i = 0; i < extra; ++i) cp = (cp << 6) | (*p++ & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 | (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(cp);
        }
    }
    return o;
}

void append_utf16(std::u16string& out, const char* s, std::size_t n)
{
    const std::size_t at = out.size();
    out.resize(at + n); // UTF-16 never needs more units than UTF-8 has bytes
    char16_t* end = utf8_to_utf16(s, n, &out[at]);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// Expat's messages as static UTF-16 strings, converted once per process.
const char16_t* error_message(int code)
{
    static std::mutex lock;
    static std::array<std::u16string, 128> messages;
    static std::array<bool, 128> ready{};
    static const std::u16string unknown = u"unknown error";
    if (code < 0 || code >= static_cast<int>(messages.size())) return unknown.c_str();
    std::lock_guard<std::mutex> guard(lock);
    if (!ready[code]) {
        const XML_LChar* text = XML_ErrorString(static_cast<XML_Error>(code));
        if (text) append_utf16(messages[code], text, std::strlen(text));
        ready[code] = true;
    }
    return messages[code].c_str();
}

// Exceptions must not unwind through Expat's C frames: a callback that
// throws stops the parser, and parse() rethrows once Expat has returned.
template <class F>
void guarded(void* user, F&& f)
{
    auto* parser = static_cast<xml_parser_expat*>(user);
    try {
        f(parser);
    } catch (...) {
        parser->abort_with(std::current_exception());
    }
}

void XMLCALL start_element_cb(void* user, const XML_Char* name, const XML_Char** attributes)
{
    guarded(user, [&](xml_parser_expat* p) { p->on_start_element(name, attributes); });
}
void XMLCALL end_element_cb(void* user, const XML_Char*)
{
    guarded(user, [&](xml_parser_expat* p) { p->on_end_element(); });
}
void XMLCALL characters_cb(void* user, const XML_Char* s, int len)
{
    guarded(user, [&](xml_parser_expat* p) { p->on_characters(s, len); });
}
void XMLCALL cdata_start_cb(void* user)
{
    guarded(user, [&](xml_parser_expat* p) { p->on_cdata_start(); });
}
void XMLCALL cdata_end_cb(void* user)
{
    guarded(user, [&](xml_parser_expat* p) { p->on_cdata_end(); });
}
void XMLCALL pi_cb(void* user, const XML_Char* target, const XML_Char* data)
{
    guarded(user, [&](xml_parser_expat* p) { p->on_processing_instruction(target, data); });
}
void XMLCALL comment_cb(void* user, const XML_Char* data)
{
    guarded(user, [&](xml_parser_expat* p) { p->on_comment(data); });
}
void XMLCALL xml_decl_cb(void* user, const XML_Char* version, const XML_Char* encoding, int standalone)
{
    guarded(user, [&](xml_parser_expat* p) { p->on_xml_declaration(version, encoding, standalone); });
}

} // namespace

std::string xml_error_text(const xml_exception& e)
{
    std::string out;
    if (!e.message) return out;
    for (const char16_t* p = e.message; *p; ++p) {
        const char32_t c = *p;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- xml_parser_expat ---------------------------------------------------

void xml_parser_expat::text_buffer::clear()
{
    length = 0;
    units[0] = 0;
}

void xml_parser_expat::text_buffer::append_utf8(const char* s, std::size_t n)
{
    if (units.size() < length + n + 1) units.resize(std::max(length + n + 1, units.size() * 2));
    char16_t* end = utf8_to_utf16(s, n, units.data() + length);
    length = static_cast<std::size_t>(end - units.data());
    *end = 0;
}

xml_parser_expat::xml_parser_expat(xml_parser_handler_interface* handler) : m_handler(handler)
{
    m_parser = XML_ParserCreateNS(nullptr, '|');
    if (!m_parser) throw xml_exception{-1, u"Unable to initialize the EXPAT XML handler.", 0, 0, 0};
    m_chars.units.resize(2048);
}

xml_parser_expat::~xml_parser_expat()
{
    if (m_parser) XML_ParserFree(m_parser);
}

namespace {
thread_local XML_ParserStruct* t_running_parser = nullptr;

// Expat salts its name hashes against collision floods; left to itself it
// draws a new salt from the system for every document. One secret salt per
// process protects as well and costs one draw.
unsigned long hash_salt()
{
    static const unsigned long salt = []() -> unsigned long {
        unsigned long value = 0;
        // 0 asks Expat to draw its own, as it does where the system gives
        // nothing.
        for (int tries = 0; value == 0 && tries < 4; ++tries)
            if (!platform::random_bytes(&value, sizeof value)) return 0;
        return value;
    }();
    return salt;
}

// Expat reads UTF-8, UTF-16, ISO-8859-1 and US-ASCII itself; any other
// declared encoding asks here. Single-byte sets come from the system's
// tables; anything else stays unknown (Expat's "unknown encoding" error).
int XMLCALL unknown_encoding_cb(void*, const XML_Char* name, XML_Encoding* info)
{
    std::int32_t table[256];
    if (!platform::single_byte_charset(name, table)) return XML_STATUS_ERROR;
    for (int i = 0; i < 256; ++i) info->map[i] = table[i];
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the XML declaration at the start of `data` names UTF-8 by another
// spelling ("utf8", "UTF_8"): Expat knows only "UTF-8", and such documents
// are common enough (editors and exporters write them) to be read as what
// they say they are.
bool declares_utf8_alias(const char* data, std::size_t size)
{
    std::string_view text(data, size);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (text.substr(0, 5) != "<?xml") return false;
    text = text.substr(0, text.find("?>"));
    const std::size_t at = text.find("encoding");
    if (at == std::string_view::npos) return false;
    std::size_t p = at + 8;
    while (p < text.size() && is_space(text[p])) ++p;
    if (p >= text.size() || text[p] != '=') return false;
    ++p;
    while (p < text.size() && is_space(text[p])) ++p;
    if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) return false;
    const std::size_t end = text.find(text[p], p + 1);
    if (end == std::string_view::npos) return false;
    std::string name, folded;
    for (const char c : text.substr(p + 1, end - p - 1)) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        name += lower;
        if (c != '-' && c != '_') folded += lower;
    }
    // "UTF-8" itself, in any case, Expat takes as it stands.
    return folded == "utf8" && name != "utf-8";
}

} // namespace

std::int32_t current_parse_line()
{
    return t_running_parser ? static_cast<std::int32_t>(XML_GetCurrentLineNumber(t_running_parser)) : 0;
}

int xml_parser_expat::parse(io_bin_istream& stream)
{
    // Parses nest (a referenced document loaded from a callback): the outer
    // one is running again once this returns.
    struct running {
        XML_ParserStruct* outer;
        explicit running(XML_ParserStruct* p) : outer(std::exchange(t_running_parser, p)) {}
        ~running() { t_running_parser = outer; }
    } mark(m_parser);
    m_chars.clear();
    m_pending = false;
    m_in_cdata = false;
    m_error = nullptr;
    m_uri_valid = false;
    XML_ParserReset(m_parser, nullptr);
    XML_SetUserData(m_parser, this);
    XML_SetReturnNSTriplet(m_parser, 1);
    XML_SetXmlDeclHandler(m_parser, xml_decl_cb);
    XML_SetElementHandler(m_parser, start_element_cb, end_element_cb);
    XML_SetProcessingInstructionHandler(m_parser, pi_cb);
    XML_SetCommentHandler(m_parser, comment_cb);
    XML_SetCdataSectionHandler(m_parser, cdata_start_cb, cdata_end_cb);
    XML_SetCharacterDataHandler(m_parser, characters_cb);
    XML_SetUnknownEncodingHandler(m_parser, unknown_encoding_cb, nullptr);

    XML_SetHashSalt(m_parser, hash_salt());

    m_handler->start_document();
    std::int32_t block_size = k_first_block_size;
    bool first = true;
    while (!stream.eof()) {
        // Expat's own buffer: no copy between the stream and the parser.
        void* block = XML_GetBuffer(m_parser, block_size);
        if (!block) throw xml_exception{-1, error_message(XML_ERROR_NO_MEMORY), 0, 0, 0};
        std::int32_t got = stream.read(block, block_size);
        if (got < 0) got = 0;
        const bool last = stream.eof();
        if (first && declares_utf8_alias(static_cast<const char*>(block), static_cast<std::size_t>(got)))
            XML_SetEncoding(m_parser, "UTF-8");
        first = false;
        if (XML_ParseBuffer(m_parser, got, last) == XML_STATUS_ERROR) {
            if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
            const XML_Error code = XML_GetErrorCode(m_parser);
            throw xml_exception{static_cast<std::int32_t>(code), error_message(code),
                                static_cast<std::int32_t>(XML_GetCurrentLineNumber(m_parser)),
                                static_cast<std::int32_t>(XML_GetCurrentColumnNumber(m_parser)),
                                static_cast<std::int32_t>(XML_GetCurrentByteIndex(m_parser))};
        }
        // Each block doubles the next, up to a megabyte. Expat re-scans an
        // unfinished token from its start on every call, so a huge attribute
        // value or comment fed in fixed blocks would cost time quadratic in
        // its length; and every call that is not the last costs it a pass
        // over its bytes to count lines: a large document goes in a few calls.
        block_size = std::min(block_size * 2, k_max_block_size);
    }
    return m_handler->end_document();
}

void xml_parser_expat::abort_with(std::exception_ptr error)
{
    if (!m_error) m_error = std::move(error);
    XML_StopParser(m_parser, XML_FALSE);
}

void xml_parser_expat::flush()
{
    if (!m_pending) return;
    m_handler->characters(m_chars.c_str(), m_chars.length, m_in_cdata);
    m_chars.clear();
    m_pending = false;
    m_in_cdata = false;
}

const char16_t* xml_parser_expat::convert(const char* s, text_buffer& into)
{
    into.clear();
    if (!s) return nullptr;
    into.append_utf8(s, std::strlen(s));
    return into.c_str();
}

xml_parser_expat::split_name xml_parser_expat::split(const char* name)
{
    // Expat gives "uri|local|prefix", "uri|local" or "local".
    split_name parts;
    const char* first = std::strchr(name, '|');
    if (!first) {
        convert(name, m_local);
        parts.local = m_local.view();
        return parts;
    }
    // Names of a document share very few namespaces: convert a URI only when
    // it differs from the previous one.
    const std::string_view uri(name, static_cast<std::size_t>(first - name));
    if (!m_uri_valid || uri != m_uri_utf8) {
        m_uri.clear();
        m_uri.append_utf8(uri.data(), uri.size());
        m_uri_utf8.assign(uri);
        m_uri_valid = true;
    }
    parts.uri = m_uri.view();
    const char* local = first + 1;
    const char* second = std::strchr(local, '|');
    m_local.clear();
    m_local.append_utf8(local, second ? static_cast<std::size_t>(second - local) : std::strlen(local));
    if (m_local.length != 0) parts.local = m_local.view();
    if (second) {
        convert(second + 1, m_prefix);
        parts.prefix = m_prefix.view();
    }
    return parts;
}

void xml_parser_expat::on_start_element(const char* name, const char** attributes)
{
    flush();
    const split_name element = split(name);
    if (element.local.data()) m_handler->start_element_sized(element.uri, element.prefix, element.local);
    for (const char** a = attributes; a && a[0]; a += 2) {
        const split_name attr = split(a[0]);
        if (!attr.local.data()) continue;
        convert(a[1], m_value);
        m_handler->attribute_sized(attr.uri, attr.prefix, attr.local, a[1] ? m_value.view() : std::u16string_view());
    }
}

void xml_parser_expat::on_end_element()
{
    flush();
    m_handler->end_element();
}

void xml_parser_expat::on_characters(const char* text, int length)
{
    if (length > 0) m_chars.append_utf8(text, static_cast<std::size_t>(length));
    m_pending = true;
}

void xml_parser_expat::on_cdata_start()
{
    flush();
    m_in_cdata = true;
}

void xml_parser_expat::on_cdata_end()
{
    flush();
    m_in_cdata = false;
}

void xml_parser_expat::on_processing_instruction(const char* target, const char* data)
{
    flush();
    m_handler->processing_instruction(convert(target, m_local), convert(data, m_value));
}

void xml_parser_expat::on_comment(const char* text)
{
    flush();
    m_handler->comment(convert(text, m_value));
}

void xml_parser_expat::on_xml_declaration(const char* version, const char* encoding, int standalone)
{
    const char16_t* sa = standalone == 1 ? u"yes" : standalone == 0 ? u"no" : nullptr;
    m_handler->xml_declaration(convert(version, m_local), convert(encoding, m_value), sa);
}

// ---- xml_parser_handler_storage -----------------------------------------

xml_parser_handler_storage::xml_parser_handler_storage(storage_xml& storage, node_handle root, bool announce_at_end)
    : m_announce_at_end(announce_at_end), m_storage(&storage), m_root(root)
{
    m_stack.reserve(128);
}

xml_parser_handler_storage::xml_parser_handler_storage(storage_xml& storage, bool announce_at_end)
    : xml_parser_handler_storage(storage, storage.end(), announce_at_end)
{
}

xml_parser_handler_storage::~xml_parser_handler_storage()
{
    // A parse that threw never reached end_document; unless the caller has
    // already left the state, this handler's parse must not outlive it.
    if (m_in_document && m_storage->is_parsing() && m_storage->parsed_document() == m_root) m_storage->end_parsing();
}

void xml_parser_handler_storage::start_document()
{
    m_stack.clear();
    if (!m_root.is_valid()) m_root = m_storage->create_document(u"");
    m_stack.push_back(m_root);
    m_storage->begin_parsing(m_root);
    m_in_document = true;
}

int xml_parser_handler_storage::end_document()
{
    m_in_document = false;
    m_storage->end_parsing();
    return 0;
}

namespace {
std::u16string_view measured(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }
// The storage takes absent parts as empty strings (never a null pointer).
std::u16string_view or_empty(std::u16string_view s) { return s.data() ? s : std::u16string_view(u""); }
} // namespace

void xml_parser_handler_storage::start_element(const char16_t* namespace_uri, const char16_t* prefix,
                                               const char16_t* local_name)
{
    start_element_sized(measured(namespace_uri), measured(prefix), measured(local_name));
}

void xml_parser_handler_storage::attribute(const char16_t* namespace_uri, const char16_t* prefix,
                                           const char16_t* local_name, const char16_t* value)
{
    attribute_sized(measured(namespace_uri), measured(prefix), measured(local_name), measured(value));
}

void xml_parser_handler_storage::start_element_sized(std::u16string_view namespace_uri, std::u16string_view prefix,
                                                     std::u16string_view local_name)
{
    if (!MORVANE_CHECK(m_stack.size(), "parse_xml")) return;
    if (!m_stack.back().is_valid()) {
        // Below a refused element nothing is created (an invalid parent would
        // mean the top level); keep the stack balanced for end_element.
        m_stack.push_back(m_storage->end());
        return;
    }
    std::u16string_view uri = or_empty(namespace_uri);
    if (uri.empty() && !m_default_namespace.empty()) uri = m_default_namespace;
    node_handle element_it =
        m_storage->create_element(m_stack.back(), or_empty(local_name), or_empty(prefix), uri, !m_announce_at_end);
    // Pushed even when refused, so that end_element stays balanced.
    MORVANE_CHECK(m_storage->is_valid(element_it), "parse_xml");
    m_stack.push_back(element_it);
}

void xml_parser_handler_storage::attribute_sized(std::u16string_view namespace_uri, std::u16string_view prefix,
                                                 std::u16string_view local_name, std::u16string_view value)
{
    if (m_stack.empty() || !m_stack.back().is_valid()) return;
    if (!MORVANE_CHECK(xml_is_element(m_stack.back()->data.kind), "parse_xml")) return;
    node_handle attr_it = m_storage->create_attribute(m_stack.back(), or_empty(local_name), or_empty(prefix),
                                                      or_empty(namespace_uri));
    if (!MORVANE_CHECK(m_storage->is_valid(attr_it), "parse_xml")) return;
    if (!value.empty()) m_storage->set_attribute_value(attr_it, value);
}

void xml_parser_handler_storage::end_element()
{
    if (m_stack.size() <= 1) return;
    if (m_announce_at_end) m_storage->announce_inserted(m_stack.back(), false);
    m_stack.pop_back();
}

void xml_parser_handler_storage::characters(const char16_t* text, std::size_t length, bool is_cdata)
{
    if (m_stack.empty()) return;
    if (is_cdata)
        m_storage->create_cdata(m_stack.back(), text, length);
    else
        m_storage->create_text(m_stack.back(), text, length);
}

void xml_parser_handler_storage::processing_instruction(const char16_t* target, const char16_t* data)
{
    if (m_stack.empty() || !data || !*data) return;
    m_storage->create_pi(m_stack.back(), target ? target : u"", data);
}

void xml_parser_handler_storage::comment(const char16_t* text)
{
    if (m_stack.empty()) return;
    m_storage->create_comment(m_stack.back(), text ? text : u"");
}

void xml_parser_handler_storage::document_type(const char16_t*, const char16_t*, const char16_t*)
{
    MORVANE_CHECK(m_storage->is_valid(m_root), "parse_xml");
}

void xml_parser_handler_storage::xml_declaration(const char16_t*, const char16_t* encoding, const char16_t*)
{
    if (!MORVANE_CHECK(m_storage->is_valid(m_root), "parse_xml")) return;
    if (!encoding || !*encoding) return;
    m_encoding = encoding;
    if (m_root->data.kind == xt_document) m_storage->set_document_encoding(m_root, m_encoding);
}

} // namespace morvane
