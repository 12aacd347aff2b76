// Thread locale: only remembered per thread; nothing here depends on it.
#pragma once

#include "platform/com.h"

#ifndef _WIN32

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);

#endif // _WIN32
