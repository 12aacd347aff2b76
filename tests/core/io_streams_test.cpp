/*
 * Tests the byte and text input layers. open_input_stream chooses plain or gzip decoding from the
 * leading bytes. The plain, C-file, gzip and base64 streams must all yield the same bytes whatever
 * the read size, and must fail with io_exception on bad input. The helpers build gzip members by
 * hand with zlib, so every header field, trailer choice and block alignment can be produced. drain
 * reads the way the parser does. Further checks cover UTF-16 to byte conversion, encoding-name
 * lookup, UTF-8 decoding, line counting readers and the inflate size cap.
 */
#include "core/io_readers.h"
#include "core/io_streams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>
#include <sstream>
#include <string>

using namespace morvane;

namespace {

std::string raw_deflate(const std::string& payload)
{
    z_stream z{};
    // Negative window bits give raw deflate with no zlib wrapper, so gzip() can add its own header
    // and trailer.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Sized from deflateBound plus slack, so the single Z_FINISH call completes in one pass.
    std::string out(deflateBound(&z, payload.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    z.avail_in = static_cast<uInt>(payload.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct gzip_options {
    int method = 8;
    int flags = 0;
    std::string extra, name, comment;
    bool trailer = true;
};

// A gzip member built by hand, so that every header field can be exercised.
std::string gzip(const std::string& payload, const gzip_options& o = {})
{
    // Ten-byte header: the two magic bytes, method and flags, then zeroed fields and a final byte.
    // Optional fields follow in flag order.
    std::string g = {'\x1f', '\x8b', static_cast<char>(o.method), static_cast<char>(o.flags), 0, 0, 0, 0, 0, 3};
    // The extra field carries a two-byte little-endian length; the name and comment fields end
    // with a zero byte.
    if (o.flags & 0x04) {
        g += static_cast<char>(o.extra.size() & 0xFF);
        g += static_cast<char>(o.extra.size() >> 8);
        g += o.extra;
    }
    if (o.flags & 0x08) g += o.name + '\0';
    if (o.flags & 0x10) g += o.comment + '\0';
    // The header CRC bytes are fixed rather than computed, so a successful read shows the reader
    // skips that field.
    if (o.flags & 0x02) g += "\x12\x34";
    g += raw_deflate(payload);
    // The trailer holds CRC-32 and then the payload length, both little-endian. Leaving it out
    // tests how the stream ends without one.
    if (o.trailer) {
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()));
        for (int i = 0; i < 4; ++i) g += static_cast<char>((crc >> (8 * i)) & 0xFF);
        for (int i = 0; i < 4; ++i) g += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    }
    return g;
}

// Reads a stream to its end the way the parser does.
std::string drain(io_bin_istream& s, int block = 0x2000)
{
    std::string out;
    std::string buf(static_cast<std::size_t>(block), '\0');
    int guard = 0;
    // The guard caps the loop at a million reads, so a stream that never reaches eof fails the
    // test instead of hanging. Only the got bytes are appended.
    while (!s.eof() && ++guard < 1000000) {
        const std::int32_t got = s.read(&buf[0], block);
        out.append(buf, 0, static_cast<std::size_t>(got));
    }
    return out;
}

std::string random_text(std::size_t n, unsigned seed)
{
    // A fixed seed makes each generated text, and so each failing case, reproducible.
    std::mt19937 rng(seed);
    std::string s(n, ' ');
    for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

} // namespace

// Only the two-byte gzip magic switches to decompression: a lone 0x1F, and empty input, come back
// as plain data.
TEST(InputStreams, FactoryGoesByTheBytes)
{
    struct case_ {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"<svg/>", "<svg/>"},
        {gzip("<svg/>"), "<svg/>"},
        {std::string("\x1f<svg/>"), std::string("\x1f<svg/>")}, // 0x1F alone is plain data
        {std::string("\x1f"), std::string("\x1f")},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::istringstream file(c.bytes);
        auto s = open_input_stream(file);
        ASSERT_TRUE(s);
        EXPECT_EQ(drain(*s), c.expected);
    }
}

TEST(InputStreams, PlainSizeRewinds)
{
    std::istringstream file("0123456789");
    io_bin_istream s(file);
    char b[4];
    // After a partial read, size() still reports 10, and the next drain starts from byte 0.
    EXPECT_EQ(s.read(b, 4), 4);
    EXPECT_EQ(s.size(), 10);
    EXPECT_EQ(drain(s), "0123456789");
}

// A C file gives what a standard file stream gives over the same bytes:
// every byte, in reads of any size, the end, and a size that rewinds.
TEST(InputStreams, FileStreamReadsAsTheStandardStream)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    // The process id in the file name keeps concurrent runs from sharing a file.
    const std::string path = std::string(dir ? dir : "/tmp") + "/io_file_istream_" + std::to_string(getpid());
    for (const std::string& bytes : {std::string(), std::string("<"), random_text(5000, 7), random_text(100000, 8)}) {
        {
            std::ofstream out(path, std::ios::binary);
            out << bytes;
        }
        // Reads of 1 and 3 bytes are far smaller than any internal buffering, and 65536 exceeds
        // every file but the largest.
        for (std::int32_t block : {1, 3, 4096, 65536}) {
            std::FILE* c_file = std::fopen(path.c_str(), "rb");
            ASSERT_NE(c_file, nullptr);
            io_file_istream from_file(c_file);
            std::ifstream standard(path, std::ios::binary);
            io_bin_istream from_standard(standard);
            EXPECT_EQ(from_file.size(), static_cast<std::int32_t>(bytes.size()));
            const std::string read = drain(from_file, block);
            EXPECT_EQ(read, drain(from_standard, block)) << bytes.size() << " by " << block;
            EXPECT_EQ(read, bytes);
            EXPECT_TRUE(from_file.eof());
            char b;
            // At the end a read returns 0 rather than throwing.
            EXPECT_EQ(from_file.read(&b, 1), 0);
            // The size rewinds: the bytes can be read again.
            EXPECT_EQ(from_file.size(), static_cast<std::int32_t>(bytes.size()));
            EXPECT_EQ(drain(from_file, block), bytes);
        }
    }
    std::remove(path.c_str());
}

TEST(InputStreams, GzipHeaderFieldsAreSkipped)
{
    const std::string text = "<svg xmlns='http://www.w3.org/2000/svg'/>";
    gzip_options all;
    all.flags = 0x02 | 0x04 | 0x08 | 0x10;
    all.extra = "xyz";
    all.name = "picture.svg";
    all.comment = "a comment";
    for (const auto& o : {gzip_options{}, all}) {
        std::istringstream file(gzip(text, o));
        auto s = open_input_stream(file);
        EXPECT_EQ(drain(*s), text);
        EXPECT_TRUE(s->eof());
    }
}

TEST(InputStreams, BadGzipThrowsOnFirstRead)
{
    gzip_options method7;
    method7.method = 7;
    gzip_options reserved;
    reserved.flags = 0x20;
    gzip_options cut_name;
    cut_name.flags = 0x08;
    std::string corrupt = gzip(random_text(5000, 1));
    // Overwrites bytes just after the ten-byte header, corrupting the start of the deflate data.
    for (std::size_t i = 12; i < 40; ++i) corrupt[i] = static_cast<char>(0xFF);
    const std::string header_only = gzip("abc", cut_name).substr(0, 12); // name never terminated
    const std::string truncated = gzip(random_text(50000, 2)).substr(0, 3000);
    for (const std::string& bytes : {gzip("abc", method7), gzip("abc", reserved), header_only, corrupt, truncated,
                                     std::string("\x1f\x8b")}) {
        std::istringstream file(bytes);
        auto s = open_input_stream(file);
        // Opening succeeds in every case; the error surfaces only when reading.
        EXPECT_THROW(drain(*s), io_exception);
    }
}

TEST(InputStreams, GzipEndsAtBlockBoundaries)
{
    // Make compressed members whose length (with and without trailer) is a
    // whole number of 8 192-byte blocks, and one whose trailer lies in a block
    // that is never read.
    const std::string payload = random_text(40000, 7); // incompressible enough
    for (bool trailer : {true, false}) {
        gzip_options o;
        o.trailer = trailer;
        std::string g = gzip(payload, o);
        // Pad the name field until the total is a multiple of 8 192.
        o.flags = 0x08;
        // The name adds its length plus a terminator. With g.size() of 30000, (30001) % 8192 is
        // 5425, so the name is 2767 long and the total is 30000 + 2768 = 32768 = 4 × 8192.
        o.name.assign(8192 - (g.size() + 1) % 8192, 'n');
        g = gzip(payload, o);
        ASSERT_EQ(g.size() % 8192, 0u);
        std::istringstream file(g);
        auto s = open_input_stream(file);
        EXPECT_EQ(drain(*s), payload);
        EXPECT_TRUE(s->eof());
        char b[16];
        // Unlike the plain file stream, which returns 0 at the end, the gzip stream throws when
        // read past it.
        EXPECT_THROW(s->read(b, sizeof b), io_exception); // reading after the end
    }
    // Deflate data ending exactly at a block boundary, trailer in the next block.
    gzip_options o;
    std::string g = gzip(payload, o);
    o.flags = 0x08;
    // Excluding the 8 trailer bytes from the count makes the deflate data, rather than the whole
    // member, end on the boundary.
    o.name.assign(8192 - (g.size() - 8 + 1) % 8192, 'n');
    g = gzip(payload, o);
    ASSERT_EQ((g.size() - 8) % 8192, 0u);
    std::istringstream file(g);
    auto s = open_input_stream(file);
    EXPECT_EQ(drain(*s), payload);
    EXPECT_TRUE(s->eof());
}

TEST(InputStreams, Base64IgnoresLineBreaksAndPadding)
{
    // The three appended bytes add a zero and bytes above 0x7F to the encoded data.
    const std::string data = random_text(3000, 3) + std::string("\0\xff\x80", 3);
    // Reference encoding.
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint8_t>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<std::uint8_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) v |= static_cast<std::uint8_t>(data[i + 2]);
        b64 += alphabet[(v >> 18) & 63];
        b64 += alphabet[(v >> 12) & 63];
        b64 += i + 1 < data.size() ? alphabet[(v >> 6) & 63] : '=';
        b64 += i + 2 < data.size() ? alphabet[v & 63] : '=';
    }
    std::string broken;
    // 76 is a multiple of 4, so CRLF breaks fall between quadruples. The 7-character pieces below
    // split them.
    for (std::size_t i = 0; i < b64.size(); i += 76) broken += b64.substr(i, 76) + "\r\n";
    // Breaks that fall inside quadruples.
    std::string ragged;
    for (std::size_t i = 0; i < b64.size(); i += 7) ragged += b64.substr(i, 7) + " ";
    // The 9000 leading spaces exceed a whole 0x2000 read block before any data appears.
    for (const std::string& text : {b64, broken, ragged, std::string(9000, ' ') + b64}) {
        for (int block : {1, 7, 4096, 0x2000}) {
            std::istringstream in(text);
            io_base64_stream s(in);
            EXPECT_EQ(drain(s, block), data) << "block " << block;
        }
    }
    // A trailing incomplete quadruple gives the whole bytes it completes.
    std::istringstream in("QUJD" "RA");
    io_base64_stream s(in);
    EXPECT_EQ(drain(s), "ABCD");
}

TEST(InputStreams, ConvertStreamFeedsBase64)
{
    const std::u16string uri_payload = u"PHN2Zy8+"; // "<svg/>"
    io_convert_stream text(uri_payload.data(), uri_payload.size());
    io_base64_stream s(text);
    EXPECT_EQ(drain(s), "<svg/>");

    std::u16string big(10003, u'x'); // 4096 units a block: the last ends in three units past sixteens
    big[5000] = u'\u00e9';
    big[7001] = u'\u0100'; // beyond one byte: '?', in a full block and in the tail
    big[10002] = u'\uffff';
    // Units up to 0xFF become their low byte and larger ones become '?'. The three marked units
    // fall in the second full block and in the short tail.
    io_convert_stream wide(big.data(), big.size());
    std::string bytes((std::istreambuf_iterator<char>(wide)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), big.size());
    EXPECT_EQ(static_cast<unsigned char>(bytes[5000]), 0xE9);
    EXPECT_EQ(bytes[7001], '?');
    EXPECT_EQ(bytes[10002], '?');
    EXPECT_EQ(bytes.find_first_not_of('x'), 5000u);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'x'), 10000);
}

TEST(InputStreams, EncodingKinds)
{
    struct case_ {
        std::u16string name;
        int kind;
    } cases[] = {{u"ISO-8859-1", 0}, {u"us-ascii", 1}, {u"utf-8", 2}, {u"UTF-8", 2}, {u"UTF8", 6},
                 {u"utf-16", 3},     {u"UTF-8 ", 6},   {u"", 6},      {u"latin1", 6}};
    // The match ignores case but not spelling: "UTF8", a trailing space, an empty name and
    // "latin1" all fall to the unrecognised kind 6.
    for (const auto& c : cases) EXPECT_EQ(get_encoding_kind(c.name), c.kind);
}

TEST(InputStreams, DecodeText)
{
    struct case_ {
        std::string bytes;
        int kind;
        std::u16string expected;
    } cases[] = {
        {"abc", 2, u"abc"},
        {"\xc3\xa9\xe2\x82\xac", 2, u"\u00e9\u20ac"},
        {"\xf0\x9f\x98\x80", 2, u"\U0001F600"},
        {"a\x80\xff" "b", 2, u"ab"},            // stray and invalid lead bytes dropped
        {"a\xe2\x82", 2, u"a"},                 // cut short by the end
        {"\xc3\xa9", 0, u"\u00c3\u00a9"},       // other kinds: byte = unit
        {"", 2, u""},
    };
    // A four-byte UTF-8 sequence becomes a surrogate pair. Bytes that cannot start a sequence, and
    // a sequence cut off by the end, are dropped.
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        io_bin_istream s(in);
        std::u16string out;
        decode_text(&s, c.kind, out);
        EXPECT_EQ(out, c.expected);
    }
    std::u16string out = u"x";
    // A null stream leaves the output string unchanged.
    decode_text(nullptr, 2, out);
    EXPECT_EQ(out, u"x");
}

TEST(StringReaders, LineAndColumnCounting)
{
    struct case_ {
        std::string text;
        int line_of_last;
        int column_of_last;
    } cases[] = {
        {"a\r\nb", 2, 1},
        {"a\n\rb", 3, 1},
        {"a\rb", 2, 1},
        {"ab\n\ncd", 3, 2},
    };
    // CR LF counts as one break, LF CR as two, and a lone CR as one. column is the 1-based
    // position of the last character read.
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        io_bin_istream s(in);
        string_reader_bin_stream<char> r(&s);
        char ch = 0;
        std::string seen;
        while (r.next_char(ch)) seen += ch;
        EXPECT_EQ(seen, c.text);
        EXPECT_TRUE(r.at_end);
        EXPECT_EQ(r.line, c.line_of_last) << c.text;
        EXPECT_EQ(r.column, c.column_of_last) << c.text;
    }
}

TEST(StringReaders, WideReadersOverBytesAndMemory)
{
    std::istringstream in(std::string("\xe9x", 2));
    io_bin_istream s(in);
    string_reader_bin_stream<char16_t> r(&s);
    char16_t c = 0;
    ASSERT_TRUE(r.next_char(c));
    // The wide reader widens each byte to one unit, so 0xE9 becomes U+00E9.
    EXPECT_EQ(c, u'\u00e9'); // bytes are ISO-8859-1

    const std::u16string text = u"a\r\nb\0c";
    string_reader_memory m(text.data(), 6);
    std::u16string seen;
    while (m.next_char(c)) seen += c;
    // Reading stops at the zero unit even though the given length is 6. A null pointer yields no
    // characters at all.
    EXPECT_EQ(seen, u"a\r\nb"); // a zero unit ends the string
    EXPECT_EQ(m.line, 2);
    string_reader_memory none(nullptr, 5);
    EXPECT_FALSE(none.next_char(c));
}

TEST(InputStreams, GzipBombStopsAtTheInflateCap)
{
    // Some 25 KB of deflate data that would expand to 24 MB.
    const std::string bomb = gzip(std::string(static_cast<std::size_t>(io_max_inflated) + 8 * 1024 * 1024, 'a'));
    // This bound makes sure the input stays small while its inflated size exceeds io_max_inflated.
    ASSERT_LT(bomb.size(), 200000u);
    std::istringstream file(bomb);
    auto s = open_input_stream(file);
    std::string buf(0x2000, '\0');
    std::int64_t total = 0;
    std::uint8_t code = 0;
    try {
        while (!s->eof()) total += s->read(&buf[0], 0x2000);
    } catch (const io_exception& e) {
        code = e.code;
    }
    // Reading must fail with io_error_too_large, and no more than the cap may be delivered before
    // the failure.
    EXPECT_EQ(code, io_error_too_large);
    EXPECT_LE(total, io_max_inflated);
}
