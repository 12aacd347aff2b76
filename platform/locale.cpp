#include "platform/locale.h"

namespace {
thread_local LCID t_locale = LOCALE_USER_DEFAULT;
}

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID locale)
{
    t_locale = locale;
    return 1;
}
