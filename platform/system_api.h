// Functions of the shared system library (platform/system): the stand-ins for
// the Windows system DLLs. They stay visible even from code compiled with
// hidden visibility, because every binary of the process must reach the one
// shared copy.
#pragma once

#define MORVANE_SYSTEM_API __attribute__((visibility("default")))
