// Conditional processing: the tests of requiredFeatures, requiredExtensions
// and systemLanguage, stored as one-byte results when the attribute is set,
// and the user language they compare against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/storage_xml.h"

namespace morvane::svg {

// 1 when every feature of the list is supported (DOM "XML" / "Core" with a
// known version, or SVG 1.1 feature strings without version), else 0.
std::uint8_t evaluate_required_features(std::u16string_view value);
// No extension is supported: 0 for every non-empty value.
std::uint8_t evaluate_required_extensions(std::u16string_view value);
// 1 when a tag of the comma / space separated list matches the user
// language: equal without regard to case, or one is the other's primary
// part ("en" and "en-GB" match both ways).
std::uint8_t evaluate_system_language(std::u16string_view value, std::u16string_view user_language);

// A POSIX or Windows locale name as the user language: codeset and modifier
// dropped, '_' turned into '-' ("de_DE.UTF-8" gives "de-DE"); "C", "POSIX"
// and an empty name give "en".
std::u16string user_language_from_locale(std::string_view locale_name);
// The user language of this process (from the platform's locale name).
std::u16string process_user_language();

// True when the element's own test records (no inheritance) all hold 1.
bool passes_conditions(const storage_xml& storage, const xml_node* element);

} // namespace morvane::svg
