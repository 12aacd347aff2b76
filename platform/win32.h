// The Windows SDK headers, included the same way everywhere on Windows: the
// min and max macros would break the standard library's, and the rarely used
// parts stay out. COM and the shell's interfaces come through platform/com.h.
#pragma once

#ifndef _WIN32
#error "platform/win32.h is for Windows builds only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
