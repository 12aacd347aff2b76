// Where a picture comes from and where it goes: an input is a path, a file:
// URI (as desktop thumbnail services pass it) or "-" for standard input; an
// output is a PNG file or "-" for standard output.
#pragma once

#include <string>

#include "cli/png_writer.h"

namespace morvane::cli {

// Documents read from standard input are held to the module's own file
// limit, so that an endless stream cannot fill the temporary folder.
constexpr long k_max_input_bytes = 0x400000 - 1;

// True when the argument starts with a URI scheme ("name:"), the way the
// desktop's command-line tools tell URIs from relative paths.
bool has_uri_scheme(const std::string& argument);
// The local path a file: URI names (file:///p, file://localhost/p, file:/p),
// percent escapes decoded. False with `error` for another scheme or host, a
// relative URI, a query or fragment, or a bad escape.
bool file_uri_path(const std::string& uri, std::string& path, std::string& error);

// The file a picture is made from. For "-" it is a private copy of standard
// input, removed with this object; its name ends in ".svg" so that a
// document without namespace declarations still reads as SVG.
class input_file {
public:
    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file();

    // False with `error` when the argument cannot name a readable input;
    // missing and unreadable files are left to the reader, which names them.
    bool open(const std::string& argument, std::string& error);
    const std::string& path() const { return m_path; }
    // How one-line reports name the input.
    const std::string& subject() const { return m_subject; }

private:
    bool copy_standard_input(std::string& error);

    std::string m_path;
    std::string m_subject;
    std::string m_temp_dir;
};

// Checks an output argument before any work is done: "-", or a file that is
// not a folder and whose folder exists. False with `error` otherwise.
bool check_output(const std::string& argument, std::string& error);
// Writes the picture as a PNG to the file, or to standard output for "-".
// A file is written in place (a desktop thumbnail service may hold the file
// it named open); on failure `error` says why and no partial file is left.
bool deliver_png(const std::string& argument, const png_pixels& pixels, std::string& error);

} // namespace morvane::cli
