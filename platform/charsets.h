// Single-byte character sets by name, for documents that declare one the
// XML parser does not know itself (windows-1252, koi8-r, latin1, ...).
#pragma once

#include <cstdint>

namespace morvane::platform {

// Fills the Unicode scalar value of every byte of the named character set,
// -1 for bytes it leaves undefined. False when the system does not know the
// name or the set is not one byte per character.
bool single_byte_charset(const char* name, std::int32_t (&table)[256]);

} // namespace morvane::platform
