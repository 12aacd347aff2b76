// Executes registry scripts in the registrar language against a key tree:
//
//   HKCR { [ForceRemove|NoRemove|Delete] name [= s 'value'] [{ ... }]
//          val name = s 'value' }
//
// Names are bare words, '{GUID}' forms or 'quoted' ('' stands for one quote);
// %NAME% is replaced from the replacement list (%% is one '%').
// Registration creates keys and values (ForceRemove first deletes the key's
// subtree, Delete deletes the key); unregistration deletes named values,
// ForceRemove keys with their subtree and plain keys left without sub-keys,
// and keeps NoRemove keys.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"

namespace morvane::platform {

struct registrar_replacement {
    std::u16string name; // without the percent signs
    std::u16string value;
};

// Longest replacement value accepted, in characters (MAX_PATH).
constexpr std::size_t k_max_replacement = 260;

// Returns S_OK, DISP_E_EXCEPTION for a syntax error, E_INVALIDARG for an
// unknown root key or replacement, STRSAFE_E_INSUFFICIENT_BUFFER for a
// replacement value of 260 characters or more. A script is checked completely
// before the tree is changed.
HRESULT run_registry_script(std::string_view script, bool register_mode,
                            const std::vector<registrar_replacement>& replacements, registry_key& classes_root);

} // namespace morvane::platform
