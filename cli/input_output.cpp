/*
 * Turns the program's input argument into a file path the drawing code can read, and sends the
 * finished PNG where it was asked to go. open sorts the argument into standard input, a URI or a
 * plain path. For "-" it copies standard input into a private temporary folder that the destructor
 * removes; for a URI, file_uri_path gives the decoded local path. check_output runs before any
 * drawing, and deliver_png afterwards writes the encoded bytes to a file through write_png or to
 * standard output as one buffer.
 */
#include "cli/input_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/cli_common.h"

namespace morvane::cli {
namespace {

constexpr const char* k_stdin_subject = "standard input";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c)
{
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only the letters of a are lowercased, so b must already be lowercase: "FiLe" matches "file", but
// nothing matches "File".
bool equal_folded(const std::string& a, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

std::string temp_folder()
{
    // An unset or empty TMPDIR falls back to /tmp.
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

bool write_all(int fd, const char* data, std::size_t size)
{
    // Loops because write may take fewer bytes than asked. An interrupted call is retried; any
    // other error returns false with errno left for the caller's message.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The PNG is made in memory and written out whole.
bool write_png_to_stdout(const png_pixels& pixels, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    if (!encode_png(pixels, bytes, error)) {
        error = "cannot write: " + error;
        return false;
    }
    if (!write_all(STDOUT_FILENO, reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool has_uri_scheme(const std::string& argument)
{
    // The first character must be a letter, and every later one before the colon a letter, digit,
    // '+', '-' or '.'. So "a:b" counts, while "1:x" and "./a:b" do not, and text with no colon is
    // false.
    if (argument.empty() || !is_alpha(argument[0])) return false;
    for (std::size_t i = 1; i < argument.size(); ++i) {
        const char c = argument[i];
        if (c == ':') return true;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

bool file_uri_path(const std::string& uri, std::string& path, std::string& error)
{
    const std::size_t colon = uri.find(':');
    const std::string scheme = uri.substr(0, colon);
    if (!equal_folded(scheme, "file")) {
        error = "unsupported URI scheme '" + scheme + ":' (only file: URIs are read)";
        return false;
    }
    std::string rest = uri.substr(colon + 1);
    if (rest.compare(0, 2, "//") == 0) {
        const std::size_t slash = rest.find('/', 2);
        const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && !equal_folded(host, "localhost")) {
            error = "the file: URI names another host ('" + host + "')";
            return false;
        }
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/') {
        error = "not an absolute file: URI";
        return false;
    }
    if (rest.find_first_of("?#") != std::string::npos) {
        error = "a file: URI with a query or a fragment";
        return false;
    }
    std::string decoded;
    decoded.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded.push_back(rest[i]);
            continue;
        }
        // hi is read only when two characters follow the '%', and lo only when hi is a hex digit.
        // For example, "%2F" gives 2*16+15 = 47, which is '/', and i then skips both digits; a
        // trailing "%4" fails.
        const int hi = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_value(rest[i + 2]) : -1;
        // A NUL byte would cut the path short and name another file.
        if (lo < 0 || (hi == 0 && lo == 0)) {
            error = "a bad percent escape in the file: URI";
            return false;
        }
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    path = std::move(decoded);
    return true;
}

input_file::~input_file()
{
    // Only a copy of standard input sets m_temp_dir, so a path or URI input removes nothing here.
    if (m_temp_dir.empty()) return;
    std::remove(m_path.c_str());
    ::rmdir(m_temp_dir.c_str());
}

bool input_file::open(const std::string& argument, std::string& error)
{
    if (argument == "-") {
        m_subject = k_stdin_subject;
        return copy_standard_input(error);
    }
    m_subject = argument;
    // An absolute path is a path even when it holds a colon.
    if (!argument.empty() && argument[0] != '/' && has_uri_scheme(argument)) {
        return file_uri_path(argument, m_path, error);
    }
    m_path = argument;
    return true;
}

bool input_file::copy_standard_input(std::string& error)
{
    // A folder of its own: relative references in the document find nothing
    // rather than whatever else lies in the temporary folder.
    std::string dir = temp_folder() + "/morvane-thumb-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so dir then holds the real folder name.
    if (!mkdtemp(dir.data())) {
        error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return false;
    }
    // Set before any write can fail, so an early return still leaves the folder and partial file
    // for the destructor to remove.
    m_temp_dir = dir;
    m_path = dir + "/stdin.svg";
    std::FILE* file = std::fopen(m_path.c_str(), "wb");
    if (!file) {
        error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    long total = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            std::fclose(file);
            return false;
        }
        if (n == 0) break;
        total += n;
        // The total is checked after each read and before that chunk is written, so the file never
        // grows past the limit.
        if (total > k_max_input_bytes) {
            error = "file too large: more than " + std::to_string(k_max_input_bytes) + " bytes (the limit is " +
                    std::to_string(k_max_input_bytes) + ")";
            std::fclose(file);
            return false;
        }
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), file) != static_cast<std::size_t>(n)) {
            error = std::string("cannot make a temporary file: ") + std::strerror(errno);
            std::fclose(file);
            return false;
        }
    }
    // fclose flushes buffered data, so a full disk may first show up here.
    if (std::fclose(file) != 0) {
        error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool check_output(const std::string& argument, std::string& error)
{
    if (argument == "-") return true;
    struct stat info {};
    // An empty argument, one ending in '/', or an existing folder is refused before its parent
    // folder is examined.
    if (argument.empty() || argument.back() == '/' || (stat(argument.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        error = "cannot write: is a folder";
        return false;
    }
    const std::size_t slash = argument.rfind('/');
    // For example, "out.png" gives ".", "/out.png" gives "/", and "a/b.png" gives "a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : argument.substr(0, slash);
    if (stat(folder.c_str(), &info) != 0) {
        error = "cannot write: the folder " + folder + " does not exist";
        // ENOENT keeps the "does not exist" text; any other stat failure reports the system's own
        // message.
        if (errno != ENOENT) error = "cannot write: " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = "cannot write: " + folder + " is not a folder";
        return false;
    }
    return true;
}

bool deliver_png(const std::string& argument, const png_pixels& pixels, std::string& error)
{
    if (argument == "-") return write_png_to_stdout(pixels, error);
    return write_png(argument, pixels, error);
}

} // namespace morvane::cli
