// Functions of the shared system library (platform/system): the stand-ins for
// the Windows system DLLs. They stay visible even from code compiled with
// hidden visibility, because every binary of the process must reach the one
// shared copy.
#pragma once

#ifdef _WIN32
// Windows has the real system DLLs; the module's exports are named by its .def file.
#define MORVANE_SYSTEM_API
#define MORVANE_MODULE_EXPORT
#else
#define MORVANE_SYSTEM_API __attribute__((visibility("default")))
// The entry points of a module, kept visible under hidden visibility.
#define MORVANE_MODULE_EXPORT __attribute__((visibility("default")))
#endif
