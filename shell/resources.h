// The module's resources: registry scripts (type "REGISTRY", language 1031),
// the string table and the version block. The type library (TYPELIB 1) is
// winshell_type_library() in module.h.
#pragma once

#include <string_view>

namespace morvane::shell {

constexpr int IDR_WINSHELL = 101;     // the AppID script
constexpr int IDR_EXTTHUMBNAIL = 102; // the class script
constexpr int IDS_PROJNAME = 100;
constexpr int k_resource_language = 1031;

// The text of a REGISTRY resource; empty when there is none with that id.
std::string_view find_registry_script(int id);
// A string of the string table; empty when there is none.
std::u16string_view load_string(int id);

struct version_entry {
    std::u16string_view key;
    std::u16string_view value;
};
struct version_block {
    const version_entry* entries;
    int count;
    unsigned short language;  // 0x0407
    unsigned short code_page; // 1252
};
const version_block& module_version();

} // namespace morvane::shell
