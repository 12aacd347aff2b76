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

#include <memory>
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

// A registry key as a script changes it: the key tree above, or on Windows a
// key of the real registry. Failures are HRESULTs (for the real registry,
// the Win32 error as HRESULT_FROM_WIN32).
class registrar_key {
public:
    virtual ~registrar_key() = default;
    // Null when the sub-key does not exist (or cannot be opened).
    virtual std::unique_ptr<registrar_key> open(std::u16string_view name) = 0;
    // Opens or creates a sub-key.
    virtual HRESULT create(std::u16string_view name, std::unique_ptr<registrar_key>& out) = 0;
    // Deletes a sub-key with its whole subtree; a missing one is no error.
    virtual HRESULT remove_child(std::u16string_view name) = 0;
    virtual bool has_children() = 0;
    // The name "" is the default value.
    virtual HRESULT set_value(std::u16string_view name, std::u16string_view data) = 0;
    virtual void remove_value(std::u16string_view name) = 0;
};

// Returns S_OK, DISP_E_EXCEPTION for a syntax error, E_INVALIDARG for an
// unknown root key or replacement, STRSAFE_E_INSUFFICIENT_BUFFER for a
// replacement value of 260 characters or more, or the first failure of the
// key operations. A script is checked completely before anything is changed.
HRESULT run_registry_script(std::string_view script, bool register_mode,
                            const std::vector<registrar_replacement>& replacements, registrar_key& classes_root);
HRESULT run_registry_script(std::string_view script, bool register_mode,
                            const std::vector<registrar_replacement>& replacements, registry_key& classes_root);

} // namespace morvane::platform
