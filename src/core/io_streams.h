// Byte input streams: every input of the engine (document files, referenced
// files, data: payloads, external style sheets) is read through
// io_bin_istream. Concrete streams wrap a standard stream, inflate gzip,
// decode base64 or turn a UTF-16 string into bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include <zlib.h>

namespace morvane {

// Thrown by the streams: corrupt compressed data, or compressed data that
// expand past io_max_inflated (a decompression bomb).
struct io_exception {
    std::uint8_t code;
};
constexpr std::uint8_t io_error_decompress = 111;
constexpr std::uint8_t io_error_too_large = 112;

template <class S>
class io_base_stream {
public:
    virtual ~io_base_stream() = default;
};

template <class S>
class io_base_istream : public io_base_stream<S> {};

// A plain stream over a standard input stream (not owned; must outlive it).
class io_bin_istream : public io_base_istream<std::istream> {
public:
    explicit io_bin_istream(std::istream& in) : m_in(&in) {}
    ~io_bin_istream() override = default;

    // Up to n bytes into buffer; returns the number delivered (0 at the end).
    virtual std::int32_t read(void* buffer, std::int32_t n);
    // True once the stream has no more bytes to deliver.
    virtual bool eof();
    // Size of the underlying data (for gzip: the compressed size), -1 when the
    // standard stream is failed; rewinds the standard stream to its start.
    virtual std::int32_t size();

protected:
    // For streams over something other than a standard stream.
    io_bin_istream() : m_in(nullptr) {}
    std::istream* m_in;
};

// A plain stream over an open C file, which it owns and closes. Unlike a
// standard file stream it needs no locale: the first standard stream of a
// process builds the C++ locale tables, a fifth of a millisecond, which a
// process drawing one thumbnail does not otherwise need.
class io_file_istream : public io_bin_istream {
public:
    explicit io_file_istream(std::FILE* file) : m_file(file) {}
    ~io_file_istream() override;
    io_file_istream(const io_file_istream&) = delete;
    io_file_istream& operator=(const io_file_istream&) = delete;

    std::int32_t read(void* buffer, std::int32_t n) override;
    // True at the end of the file, and after a read error.
    bool eof() override;
    std::int32_t size() override;

private:
    std::FILE* m_file;
};

// Gzip member (RFC 1952) over a standard stream: the header is read by hand,
// the deflate data is inflated raw; the trailer is never checked and only the
// first member is read. Corrupt data throw io_exception 111 from read();
// inflating past io_max_inflated bytes throws 112.
//
// A few megabytes of deflate data can expand a thousandfold; the cap keeps a
// compressed document within reach of the plain-file size limit (0x400000)
// instead of letting it fill memory.
constexpr std::int64_t io_max_inflated = 0x1000000; // 16 MiB: four times the plain-file limit

template <std::size_t BufferSize>
class io_gzip_istream : public io_bin_istream {
public:
    explicit io_gzip_istream(std::istream& in);
    ~io_gzip_istream() override;
    io_gzip_istream(const io_gzip_istream&) = delete;
    io_gzip_istream& operator=(const io_gzip_istream&) = delete;

    std::int32_t read(void* buffer, std::int32_t n) override;
    // True as soon as the deflate data has ended.
    bool eof() override;

    // zlib return code: 0 while inflating, 1 after the end, negative on failure.
    std::int32_t status() const { return m_status; }

private:
    std::int32_t read_header();

    z_stream m_zstream{};
    std::int32_t m_status = 0;
    std::int64_t m_inflated = 0;
    bool m_initialised = false;
    std::uint8_t m_input[BufferSize];
};
using io_gzip_stream = io_gzip_istream<0x2000>;
extern template class io_gzip_istream<0x2000>;

// Base64 text (RFC 4648 alphabet) from a standard stream, decoded to bytes.
// Every character outside the alphabet (padding, white space) is skipped; a
// quadruple may span reads. Never fails.
template <std::size_t BufferSize>
class io_base64_istream : public io_bin_istream {
public:
    explicit io_base64_istream(std::istream& in) : io_bin_istream(in) {}

    std::int32_t read(void* buffer, std::int32_t n) override;
    bool eof() override;

private:
    std::size_t decode(std::size_t count);

    char m_input[BufferSize];
    std::uint8_t m_output[BufferSize];
    std::size_t m_position = 0;   // read position in m_output
    std::size_t m_available = 0;  // decoded bytes left from m_position
    int m_phase = 0;              // 0..3: which 6-bit value of a quadruple comes next
    std::uint8_t m_partial = 0;   // bits of the byte being assembled
    std::size_t m_produced = 0;   // bytes produced by the last decode
};
using io_base64_stream = io_base64_istream<0x1000>;
extern template class io_base64_istream<0x1000>;

// Holds the byte buffer that io_convert_istreambuf exposes.
template <std::size_t BufferSize>
class io_convert_uchar_char_converter {
protected:
    char m_bytes[BufferSize];
};

// A standard stream buffer over a UTF-16 array (not owned): every unit up to
// U+00FF becomes the byte of the same value (data: payloads hold only such
// characters); others become '?'.
template <class Converter, std::size_t BufferSize>
class io_convert_istreambuf : public Converter, public std::streambuf {
public:
    io_convert_istreambuf(const char16_t* text, std::size_t count) : m_source(text), m_left(count) {}

protected:
    std::streambuf::int_type underflow() override;

private:
    const char16_t* m_source;
    std::size_t m_left;
};

template <class Buffer>
class io_convert_istream : public Buffer, public std::istream {
public:
    io_convert_istream(const char16_t* text, std::size_t count)
        : Buffer(text, count), std::istream(static_cast<std::streambuf*>(this))
    {
    }
};
using io_convert_stream =
    io_convert_istream<io_convert_istreambuf<io_convert_uchar_char_converter<0x1000>, 0x1000>>;

// Whether data starting with these two bytes are gzip data (RFC 1952).
constexpr bool gzip_magic(int first, int second) { return first == 0x1F && second == 0x8B; }

// Wraps `file` as a gzip stream when it starts with 0x1F 0x8B, else as a plain
// stream. The file must outlive the result; null only when allocation fails.
std::unique_ptr<io_bin_istream> open_input_stream(std::istream& file);

// Encoding kinds named by an XML declaration.
enum encoding_kind : int {
    encoding_iso_8859_1 = 0,
    encoding_us_ascii = 1,
    encoding_utf8 = 2,
    encoding_utf16 = 3,
    encoding_other = 6,
};
// Whole-name, ASCII case-insensitive: "utf-8" gives 2, "UTF8" gives 6.
int get_encoding_kind(std::u16string_view name);

// Appends the whole stream to out as UTF-16: kind 2 decodes UTF-8 (invalid
// lead bytes dropped), every other kind takes each byte as one unit.
void decode_text(io_bin_istream* stream, int kind, std::u16string& out);

} // namespace morvane
