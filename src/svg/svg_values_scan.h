// Character classes and scanning helpers shared by the value grammar files.
// Internal to svg_values*.cpp.
#pragma once

#include "svg/svg_values.h"

namespace morvane::svg::scan {

// Exactly TAB, LF, FF, CR and SPACE: never the locale's idea of white space.
constexpr bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }
constexpr bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool is_separator(char16_t c) { return c == u',' || is_space(c); }
constexpr char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

inline void skip_spaces(const char16_t*& p, const char16_t* end)
{
    while (p < end && is_space(*p)) ++p;
}

// Commas and white space between list items.
inline void skip_separators(const char16_t*& p, const char16_t* end)
{
    while (p < end && is_separator(*p)) ++p;
}

// True when [p, end) starts with `word` (lower-case), ignoring ASCII case.
inline bool starts_with_folded(const char16_t* p, const char16_t* end, std::u16string_view word)
{
    if (static_cast<std::size_t>(end - p) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (fold(p[i]) != word[i]) return false;
    return true;
}

[[noreturn]] inline void fail(int code) { throw type_exception(code); }

} // namespace morvane::svg::scan
