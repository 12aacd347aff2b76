// Registration against the process's HKEY_CLASSES_ROOT: on Windows the real
// registry and the system's type-library registration, elsewhere the shared
// key tree of the system library (registry.h) under its lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "platform/registrar.h"
#include "platform/typelib.h"

namespace morvane::platform {

HRESULT run_classes_root_script(std::string_view script, bool register_mode,
                                const std::vector<registrar_replacement>& replacements);
// Registers `library` as the type library of the module at `module_path`
// (on Windows it is loaded from that module's TYPELIB resource 1).
HRESULT register_module_type_library(const type_library& library, std::u16string_view module_path);
HRESULT unregister_module_type_library(const type_library& library);

} // namespace morvane::platform
