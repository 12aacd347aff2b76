// The process's HKEY_CLASSES_ROOT, one copy shared by every binary.
#include "platform/registry.h"

morvane::platform::registry_key& morvane_classes_root()
{
    static morvane::platform::registry_key root(u"HKEY_CLASSES_ROOT");
    return root;
}

std::mutex& morvane_registry_lock()
{
    static std::mutex lock;
    return lock;
}
