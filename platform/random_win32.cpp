// Random bytes from the system's generator (advapi32).
#include "platform/random.h"

#include <windows.h>
#include <ntsecapi.h>

namespace morvane::platform {

bool random_bytes(void* out, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ULONG n = size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(size);
        if (!RtlGenRandom(p, n)) return false;
        p += n;
        size -= n;
    }
    return true;
}

} // namespace morvane::platform
