// An HKEY_CLASSES_ROOT tree: keys with a default value and named string
// values, saved to and loaded from REGEDIT4 text. Key and value names compare
// without regard to ASCII case, as in the Windows registry.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system_api.h"

namespace morvane::platform {

class registry_key {
public:
    explicit registry_key(std::u16string name = {}) : m_name(std::move(name)) {}

    const std::u16string& name() const { return m_name; }
    const std::vector<std::unique_ptr<registry_key>>& children() const { return m_children; }

    // Sub-key lookup by a single name, or by a path of names joined by '\'.
    registry_key* find(std::u16string_view path);
    const registry_key* find(std::u16string_view path) const;
    // Opens or creates every key along a path.
    registry_key& create(std::u16string_view path);
    // Removes a direct child with its whole subtree; false when absent.
    bool remove_child(std::u16string_view name);
    void clear();

    // The name "" is the default value.
    const std::u16string* value(std::u16string_view name) const;
    void set_value(std::u16string_view name, std::u16string_view data);
    bool remove_value(std::u16string_view name);
    const std::vector<std::pair<std::u16string, std::u16string>>& values() const { return m_values; }

private:
    std::u16string m_name;
    std::optional<std::u16string> m_default;
    std::vector<std::pair<std::u16string, std::u16string>> m_values;
    std::vector<std::unique_ptr<registry_key>> m_children;
};

bool equal_key_names(std::u16string_view a, std::u16string_view b);

// REGEDIT4 text of a tree whose root is HKEY_CLASSES_ROOT: every key in
// depth-first order, children sorted by name, strings escaped with '\'.
std::string to_regedit4(const registry_key& root);
// Replaces the tree with the keys of a REGEDIT4 text; only HKEY_CLASSES_ROOT
// (or HKCR) keys are accepted. On failure the tree is untouched and `error`
// says which line was wrong.
bool from_regedit4(std::string_view text, registry_key& root, std::string& error);
bool save_hive(const registry_key& root, const std::string& path, std::string& error);
// A missing file loads as an empty tree.
bool load_hive(registry_key& root, const std::string& path, std::string& error);

} // namespace morvane::platform

// The process's HKEY_CLASSES_ROOT, shared by every binary, and the lock that
// guards it.
MORVANE_SYSTEM_API morvane::platform::registry_key& morvane_classes_root();
MORVANE_SYSTEM_API std::mutex& morvane_registry_lock();
