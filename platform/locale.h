// Thread locale, and the locale name the user's language comes from. On
// Windows the thread locale is the system's own.
#pragma once

#include <string>

#include "platform/com.h"

#ifndef _WIN32

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);

#endif // _WIN32

namespace morvane::platform {

// The first non-empty of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES
// and LANG, verbatim; without one, the thread locale as a POSIX-style name
// ("en_US", "de_CH"); "C" when neither names a language.
std::string user_locale_name();

} // namespace morvane::platform
