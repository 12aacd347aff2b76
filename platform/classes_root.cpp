/*
 * Runs registry scripts and type-library registration against the key tree from
 * morvane_classes_root(). Each whole call holds the shared registry lock, so no other thread sees
 * a change half applied.
 */
#include "platform/classes_root.h"

#include <mutex>

#include "platform/registry.h"

namespace morvane::platform {

HRESULT run_classes_root_script(std::string_view script, bool register_mode,
                                const std::vector<registrar_replacement>& replacements)
{
    std::lock_guard<std::mutex> guard(morvane_registry_lock());
    return run_registry_script(script, register_mode, replacements, morvane_classes_root());
}

HRESULT register_module_type_library(const type_library& library, std::u16string_view module_path)
{
    std::lock_guard<std::mutex> guard(morvane_registry_lock());
    return register_type_library(library, module_path, morvane_classes_root());
}

HRESULT unregister_module_type_library(const type_library& library)
{
    std::lock_guard<std::mutex> guard(morvane_registry_lock());
    return unregister_type_library(library, morvane_classes_root());
}

} // namespace morvane::platform
