// IID_IDispatchEx: the system header declares it, but no import library
// defines it.
#include "platform/dispex.h"

extern "C" const GUID IID_IDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};
