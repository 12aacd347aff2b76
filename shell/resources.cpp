#include "shell/resources.h"

#include <iterator>

namespace morvane::shell {
namespace {

// The scripts are kept as text files beside this one.
constexpr std::string_view k_winshell_script =
#include "shell/winshell_appid.rgs"
    ;
constexpr std::string_view k_ext_thumbnail_script =
#include "shell/ext_thumbnail.rgs"
    ;

struct registry_resource {
    int id;
    std::string_view text;
};
constexpr registry_resource k_registry[] = {
    {IDR_WINSHELL, k_winshell_script},
    {IDR_EXTTHUMBNAIL, k_ext_thumbnail_script},
};

struct string_resource {
    int id;
    std::u16string_view text;
};
constexpr string_resource k_strings[] = {
    {IDS_PROJNAME, u"MorvaneWS"},
};

constexpr version_entry k_version_entries[] = {
    {u"FileDescription", u"Morvane\u00AE Player Shell Extension"},
    {u"FileVersion", u"2.0.0.0"},
    {u"InternalName", u"MorvaneWS.dll"},
    {u"OriginalFilename", u"MorvaneWS.dll"},
    {u"ProductName", u"Morvane\u00AE Player Shell Extension"},
    {u"ProductVersion", u"1.1.1.0"},
    {u"OLESelfRegister", u""},
};
constexpr version_block k_version{k_version_entries, static_cast<int>(std::size(k_version_entries)), 0x0407, 1252};

} // namespace

std::string_view find_registry_script(int id)
{
    for (const registry_resource& r : k_registry)
        if (r.id == id) return r.text;
    return {};
}

std::u16string_view load_string(int id)
{
    for (const string_resource& s : k_strings)
        if (s.id == id) return s.text;
    return {};
}

const version_block& module_version() { return k_version; }

} // namespace morvane::shell
