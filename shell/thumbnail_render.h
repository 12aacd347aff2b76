// The drawing half of Extract (its steps 2 to 10): opens the file, builds an
// engine for it and returns the picture as a new bitmap of exactly
// width x height, or null with `why` saying what failed.
#pragma once

#include <string>

#include "platform/com.h"

namespace morvane::shell {

// Files of this size or more are refused before any parsing.
constexpr DWORD k_max_file_size = 0x400000;

// The file opened for reading, sharing reads, or INVALID_HANDLE_VALUE.
HANDLE open_for_reading(const std::u16string& path);

// What IPersistFile::Load checks before a file is drawn: it opens for
// reading and is smaller than k_max_file_size. False with `why` saying which
// check failed.
bool accept_thumbnail_file(const std::u16string& path, std::u16string& why);

HBITMAP render_thumbnail(const std::u16string& path, LONG width, LONG height, std::u16string& why);

} // namespace morvane::shell
