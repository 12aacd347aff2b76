/*
 * Supplies the byte streams the loader reads: a std::istream wrapper, a C FILE reader, a gzip
 * decoder that parses the header itself and inflates raw deflate data, a base64 decoder, and a
 * stream buffer that narrows UTF-16 text to bytes. open_input_stream picks plain or gzip by
 * peeking at the first bytes and rewinding. decode_text then drains an io_bin_istream into UTF-16,
 * decoding UTF-8 or widening single bytes. The gzip and base64 readers keep decoder state between
 * reads, so callers read until eof() without moving the underlying std::istream in between.
 */
#include "core/io_streams.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane {

// ---- io_bin_istream -----------------------------------------------------

std::int32_t io_bin_istream::read(void* buffer, std::int32_t n)
{
    // Returns what istream::read actually delivered (gcount), so a short final block yields fewer
    // than n, and 0 marks the end; n of zero or below reads nothing.
    if (n <= 0 || !m_in) return 0;
    m_in->read(static_cast<char*>(buffer), n);
    return static_cast<std::int32_t>(m_in->gcount());
}

bool io_bin_istream::eof()
{
    return !m_in || m_in->eof();
}

std::int32_t io_bin_istream::size()
{
    if (!m_in) return -1;
    // Measures by seeking to the end. A stream already failed is not measured but is still cleared
    // and rewound, so every call leaves the position at byte 0; -1 reports an unknown size or one
    // beyond INT32_MAX.
    std::int32_t result = -1;
    if (!m_in->fail()) {
        m_in->seekg(0, std::ios::end);
        const std::streamoff end = m_in->tellg();
        if (!m_in->fail() && end >= 0 && end <= INT32_MAX) result = static_cast<std::int32_t>(end);
    }
    // clear() comes first because seekg does nothing on a stream whose fail bit is set.
    m_in->clear();
    m_in->seekg(0, std::ios::beg);
    return result;
}

// ---- io_file_istream ---------------------------------------------------

io_file_istream::~io_file_istream()
{
    if (m_file) std::fclose(m_file);
}

std::int32_t io_file_istream::read(void* buffer, std::int32_t n)
{
    if (n <= 0 || !m_file) return 0;
    return static_cast<std::int32_t>(std::fread(buffer, 1, static_cast<std::size_t>(n), m_file));
}

bool io_file_istream::eof()
{
    // A read error counts as the end, so loops that read until eof() stop instead of spinning on
    // fread returning 0.
    return !m_file || std::feof(m_file) || std::ferror(m_file);
}

std::int32_t io_file_istream::size()
{
    if (!m_file || std::ferror(m_file)) return -1;
    std::int32_t result = -1;
    // Same contract as the istream version: -1 when unknown or too large, and the file is rewound
    // either way.
    if (std::fseek(m_file, 0, SEEK_END) == 0) {
        const long end = std::ftell(m_file);
        if (end >= 0 && end <= INT32_MAX) result = static_cast<std::int32_t>(end);
    }
    std::rewind(m_file);
    return result;
}

// ---- io_gzip_istream ----------------------------------------------------

namespace {

constexpr int gzip_flag_header_crc = 0x02;
constexpr int gzip_flag_extra = 0x04;
constexpr int gzip_flag_name = 0x08;
constexpr int gzip_flag_comment = 0x10;
constexpr int gzip_flags_reserved = 0xE0;

} // namespace

template <std::size_t BufferSize>
io_gzip_istream<BufferSize>::io_gzip_istream(std::istream& in) : io_bin_istream(in)
{
    // Negative window bits select raw deflate with a 32 KiB window, since read_header skips the
    // gzip header by hand. A failed init leaves m_status non-OK, so the first read throws.
    const int rc = inflateInit2(&m_zstream, -15);
    if (rc != Z_OK) {
        m_status = rc;
        return;
    }
    m_initialised = true;
    m_status = read_header();
}

template <std::size_t BufferSize>
io_gzip_istream<BufferSize>::~io_gzip_istream()
{
    if (m_initialised) inflateEnd(&m_zstream);
}

template <std::size_t BufferSize>
std::int32_t io_gzip_istream<BufferSize>::read_header()
{
    std::istream& in = *m_in;
    in.clear();
    // Skips the two magic bytes, then reads the compression method (8 is deflate) and the flag
    // byte; any reserved flag bit rejects the stream.
    in.seekg(2, std::ios::beg);
    const int method = in.get();
    const int flags = in.get();
    if (!in) return Z_DATA_ERROR;
    if (method != 8 || (flags & gzip_flags_reserved)) return Z_DATA_ERROR;
    // Modification time, extra flags and operating system take these six bytes.
    in.ignore(6);
    if (flags & gzip_flag_extra) {
        const int lo = in.get();
        const int hi = in.get();
        // The extra field is prefixed by its little-endian length, e.g. bytes 0x10 0x01 skip
        // 0x0110 = 272 bytes.
        if (in) in.ignore((hi << 8) | lo);
    }
    // Name and comment are zero-terminated; ignore consumes through the terminator.
    if (flags & gzip_flag_name) in.ignore(std::numeric_limits<std::streamsize>::max(), '\0');
    if (flags & gzip_flag_comment) in.ignore(std::numeric_limits<std::streamsize>::max(), '\0');
    if (flags & gzip_flag_header_crc) in.ignore(2);
    // A header cut short leaves the stream at its end (ignore() sets eof when
    // it runs out before its count or delimiter).
    if (in.eof() || in.fail()) return Z_DATA_ERROR;
    return Z_OK;
}

template <std::size_t BufferSize>
std::int32_t io_gzip_istream<BufferSize>::read(void* buffer, std::int32_t n)
{
    // A failed header, an earlier inflate error and a finished stream all leave m_status other
    // than Z_OK, so callers stop at eof() before reading again.
    if (m_status != Z_OK) throw io_exception{io_error_decompress};
    if (n <= 0) return 0;
    m_zstream.next_out = static_cast<Bytef*>(buffer);
    m_zstream.avail_out = static_cast<uInt>(n);
    for (;;) {
        // Refills only once zlib has consumed all input; gcount may be short at the end of the
        // source.
        if (m_zstream.avail_in == 0 && !m_in->eof()) {
            m_in->read(reinterpret_cast<char*>(m_input), BufferSize);
            m_zstream.next_in = m_input;
            m_zstream.avail_in = static_cast<uInt>(m_in->gcount());
        }
        const bool had_input = m_zstream.avail_in != 0;
        const uInt room = m_zstream.avail_out;
        // Z_SYNC_FLUSH asks inflate for all output it can give now; Z_BUF_ERROR (no progress
        // possible) is thrown like any other failure.
        m_status = inflate(&m_zstream, Z_SYNC_FLUSH);
        if (m_status != Z_OK && m_status != Z_STREAM_END) throw io_exception{io_error_decompress};
        // room minus the space left is this pass's output, summed over the stream's life so a
        // small compressed file cannot expand past io_max_inflated; crossing the limit also leaves
        // m_status failed.
        m_inflated += room - m_zstream.avail_out;
        if (m_inflated > io_max_inflated) {
            m_status = Z_DATA_ERROR;
            throw io_exception{io_error_too_large};
        }
        // A truncated stream ends here with data still owed; the next call
        // has no input, which zlib answers with Z_BUF_ERROR.
        if (m_zstream.avail_out == 0 || !had_input || m_status == Z_STREAM_END || m_in->eof()) break;
    }
    // Bytes written into buffer, e.g. n = 4096 with 1000 left unfilled returns 3096.
    return n - static_cast<std::int32_t>(m_zstream.avail_out);
}

template <std::size_t BufferSize>
bool io_gzip_istream<BufferSize>::eof()
{
    // A failed header or inflate keeps eof false so that the next read throws.
    return m_status == Z_STREAM_END;
}

template class io_gzip_istream<0x2000>;

// ---- io_base64_istream --------------------------------------------------

namespace {

// 6-bit value of a base64 character, 0xFF for every character that is skipped.
constexpr auto make_base64_table()
{
    struct table {
        std::uint8_t v[256];
    } t{};
    // Every byte starts as skipped; then A-Z get 0-25, a-z 26-51, 0-9 52-61, '+' 62 and '/' 63,
    // while '=' and white space stay skipped.
    for (int i = 0; i < 256; ++i) t.v[i] = 0xFF;
    for (int i = 0; i < 26; ++i) {
        t.v['A' + i] = static_cast<std::uint8_t>(i);
        t.v['a' + i] = static_cast<std::uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t.v['0' + i] = static_cast<std::uint8_t>(52 + i);
    t.v[static_cast<unsigned char>('+')] = 62;
    t.v[static_cast<unsigned char>('/')] = 63;
    return t;
}
constexpr auto k_base64 = make_base64_table();

} // namespace

template <std::size_t BufferSize>
std::size_t io_base64_istream<BufferSize>::decode(std::size_t count)
{
    std::size_t out = 0;
    const auto value = [this](std::size_t i) -> std::uint32_t {
        return k_base64.v[static_cast<unsigned char>(m_input[i])];
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (m_phase == 0) {
            // Whole quadruples of alphabet characters, the bulk of any data
            // IRI, three bytes at a time; anything else (a line break, the
            // padding) goes one character at a time below.
            for (; i + 4 <= count; i += 4) {
                const std::uint32_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
                // A skipped character among the four makes its value 0xFF, so the OR exceeds 63
                // and the whole quadruple goes to the slow path, starting at its first character.
                if ((a | b | c | d) > 63) break;
                // E.g. values 19, 22, 5, 46 give bits 5071214 and the bytes 77, 97, 110.
                const std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
                m_output[out] = static_cast<std::uint8_t>(bits >> 16);
                m_output[out + 1] = static_cast<std::uint8_t>(bits >> 8);
                m_output[out + 2] = static_cast<std::uint8_t>(bits);
                out += 3;
            }
            // All input was consumed by whole quadruples; the slow path must not index m_input at
            // count.
            if (i == count) break;
        }
        const std::uint8_t v = k_base64.v[static_cast<unsigned char>(m_input[i])];
        if (v == 0xFF) continue;
        // Each character adds 6 bits: phase 0 keeps them in the top of m_partial, phases 1 and 2
        // complete a byte and carry the low 4 or 2 bits, phase 3 completes the third byte. m_phase
        // and m_partial persist across calls, so a quadruple split between two source reads still
        // decodes.
        switch (m_phase) {
        case 0:
            m_partial = static_cast<std::uint8_t>(v << 2);
            break;
        case 1:
            m_output[out++] = static_cast<std::uint8_t>(m_partial | (v >> 4));
            m_partial = static_cast<std::uint8_t>(v << 4);
            break;
        case 2:
            m_output[out++] = static_cast<std::uint8_t>(m_partial | (v >> 2));
            m_partial = static_cast<std::uint8_t>(v << 6);
            break;
        default:
            m_output[out++] = static_cast<std::uint8_t>(m_partial | v);
            break;
        }
        m_phase = (m_phase + 1) & 3;
    }
    return out;
}

template <std::size_t BufferSize>
std::int32_t io_base64_istream<BufferSize>::read(void* buffer, std::int32_t n)
{
    auto* dst = static_cast<std::uint8_t*>(buffer);
    std::int32_t copied = 0;
    for (;;) {
        // Hands out decoded bytes left from the previous refill first, and refills only while the
        // request is unmet.
        const std::size_t take = std::min<std::size_t>(m_available, static_cast<std::size_t>(n - copied));
        std::memcpy(dst + copied, m_output + m_position, take);
        m_position += take;
        m_available -= take;
        copied += static_cast<std::int32_t>(take);
        if (copied == n) break;
        if (m_in->eof()) break;
        // Reaching here means m_available is 0, which matters because decode overwrites m_output
        // from index 0.
        m_in->read(m_input, BufferSize);
        // Decoding never produces more bytes than characters read.
        m_produced = decode(static_cast<std::size_t>(m_in->gcount()));
        m_position = 0;
        m_available = m_produced;
        // Skipped characters only (line breaks, padding): read on while the
        // source lasts, so a long run of white space does not end the stream.
        if (m_produced == 0 && m_in->eof()) break;
    }
    return copied;
}

template <std::size_t BufferSize>
bool io_base64_istream<BufferSize>::eof()
{
    // Over only when the source is exhausted and no decoded bytes wait in m_output.
    return m_in->eof() && m_available == 0;
}

template class io_base64_istream<0x1000>;

// ---- io_convert_istreambuf ----------------------------------------------

template <class Converter, std::size_t BufferSize>
std::streambuf::int_type io_convert_istreambuf<Converter, BufferSize>::underflow()
{
    // Serves from the current get area; otherwise converts the next block of up to BufferSize
    // UTF-16 units, with eof once none remain.
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (m_left == 0 || !m_source) return traits_type::eof();
    const std::size_t count = std::min(m_left, BufferSize);
    char* bytes = this->m_bytes;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen units at a time (a data IRI runs to megabytes): units above
    // U+00FF are masked to '?', the rest narrowed by a pack.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00)), question = _mm_set1_epi16('?');
    for (; i + 16 <= count; i += 16) {
        __m128i halves[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_source + i + 8 * h));
            // fits is all ones in lanes whose high byte is zero. The blend keeps those units and
            // puts '?' in the rest, so the saturating pack only sees values up to 0xFF and narrows
            // them unchanged: 0x00E9 becomes 0xE9, 0x20AC becomes '?'.
            const __m128i fits = _mm_cmpeq_epi16(_mm_and_si128(u, high), _mm_setzero_si128());
            halves[h] = _mm_or_si128(_mm_and_si128(fits, u), _mm_andnot_si128(fits, question));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(halves[0], halves[1]));
    }
#endif
    // The scalar tail, and the whole block without SSE2, apply the same rule unit by unit.
    for (; i < count; ++i) {
        const char16_t c = m_source[i];
        bytes[i] = c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : '?';
    }
    m_source += count;
    m_left -= count;
    // The get area spans the converted bytes; the first is returned without advancing, as
    // underflow requires.
    setg(bytes, bytes, bytes + count);
    return traits_type::to_int_type(*gptr());
}

template class io_convert_istreambuf<io_convert_uchar_char_converter<0x1000>, 0x1000>;

// ---- Factory and text decoding ------------------------------------------

std::unique_ptr<io_bin_istream> open_input_stream(std::istream& file)
{
    file.clear();
    file.seekg(0, std::ios::beg);
    // The second byte is read only when the first is 0x1F; gzip_magic decides on the pair.
    const int first = file.get();
    const bool gzip = first == 0x1F && gzip_magic(first, file.get());
    // Put back what was read: rewinding is the same for a seekable file.
    file.clear();
    file.seekg(0, std::ios::beg);
    // With nothrow allocation, a failed allocation returns an empty pointer instead of throwing.
    if (gzip) return std::unique_ptr<io_bin_istream>(new (std::nothrow) io_gzip_stream(file));
    return std::unique_ptr<io_bin_istream>(new (std::nothrow) io_bin_istream(file));
}

int get_encoding_kind(std::u16string_view name)
{
    struct entry {
        std::u16string_view name;
        int kind;
    };
    static constexpr entry k_names[] = {
        {u"ISO-8859-1", encoding_iso_8859_1},
        {u"US-ASCII", encoding_us_ascii},
        {u"UTF-8", encoding_utf8},
        {u"UTF-16", encoding_utf16},
    };
    // Upper-cases ASCII letters only, then compares length and units exactly: "utf-8" matches
    // UTF-8, while "UTF8" (four units against five) yields encoding_other.
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    for (const entry& e : k_names) {
        if (e.name.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = fold(name[i]) == e.name[i];
        if (same) return e.kind;
    }
    return encoding_other;
}

void decode_text(io_bin_istream* stream, int kind, std::u16string& out)
{
    // No reservation by size(): size() rewinds the file below the stream,
    // which would corrupt a gzip stream that has already read its header.
    if (!stream) return;
    // Appends to out without clearing it first.
    std::uint8_t buffer[0x1000];
    // Pending UTF-8 sequence: lead byte's code bits and bytes still needed.
    std::uint32_t code = 0;
    int needed = 0;
    while (!stream->eof()) {
        const std::int32_t got = stream->read(buffer, sizeof buffer);
        if (got <= 0) break;
        // code and needed live outside the read loop, so a sequence split between two 4 KiB reads
        // is completed by the next buffer; one still pending when the stream ends is dropped.
        for (std::int32_t i = 0; i < got; ++i) {
            const std::uint8_t b = buffer[i];
            // Every kind but UTF-8, UTF-16 included, widens each byte to the unit of the same
            // value.
            if (kind != encoding_utf8) {
                out.push_back(b);
                continue;
            }
            if (needed > 0) {
                // Continuation bytes are taken as they come (not checked).
                code = (code << 6) | (b & 0x3F);
                if (--needed > 0) continue;
                // Values from U+10000 become a surrogate pair: F0 9F 98 80 builds 0x1F600, v =
                // 0xF600, giving 0xD83D then 0xDE00.
                if (code >= 0x10000) {
                    const std::uint32_t v = code - 0x10000;
                    out.push_back(static_cast<char16_t>(0xD800 | (v >> 10)));
                    out.push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
                } else {
                    out.push_back(static_cast<char16_t>(code));
                }
                continue;
            }
            if (b < 0x80) {
                out.push_back(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                // Lead-byte masks keep 5, 4 or 3 code bits; e.g. E2 82 AC builds 2, then 130, then
                // 0x20AC, one unit.
                code = b & 0x1F;
                needed = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                code = b & 0x0F;
                needed = 2;
            } else if (b >= 0xF0 && b <= 0xF4) {
                code = b & 0x07;
                needed = 3;
            }
            // Other lead bytes (stray continuations, 0xC0, 0xC1, 0xF5-0xFF) are dropped.
        }
    }
}

} // namespace morvane
