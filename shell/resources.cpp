/*
 * Answers the module's resource lookups. On Windows, registry scripts are read from the DLL's own
 * REGISTRY resources; on other platforms they are compiled in as string literals. The string table
 * and the version block are constant tables on every platform. Each lookup is a linear scan by id
 * that returns an empty view for an unknown id.
 */
#include "shell/resources.h"

#include <iterator>

#include "platform/files.h"

namespace morvane::shell {
namespace {

#ifndef _WIN32
// The scripts are kept as text files beside this one; the build wraps each
// in a string literal.
constexpr std::string_view k_winshell_script =
#include "shell/winshell_appid.rgs.inc"
    ;
constexpr std::string_view k_ext_thumbnail_script =
#include "shell/ext_thumbnail.rgs.inc"
    ;

struct registry_resource {
    int id;
    std::string_view text;
};
constexpr registry_resource k_registry[] = {
    {IDR_WINSHELL, k_winshell_script},
    {IDR_EXTTHUMBNAIL, k_ext_thumbnail_script},
};
#endif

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
// 0x0407 equals 1031, the same language as k_resource_language. The count is taken from the array,
// so entries can be added without changing this line.
constexpr version_block k_version{k_version_entries, static_cast<int>(std::size(k_version_entries)), 0x0407, 1252};

} // namespace

std::string_view find_registry_script(int id)
{
#ifdef _WIN32
    // The DLL carries them as REGISTRY resources (shell/morvane_shell.rc).
    return platform::module_resource(reinterpret_cast<const void*>(&find_registry_script), L"REGISTRY", id,
                                     static_cast<WORD>(k_resource_language));
#else
    // The first entry whose id matches wins.
    for (const registry_resource& r : k_registry)
        if (r.id == id) return r.text;
    return {};
#endif
}

std::u16string_view load_string(int id)
{
    // Same scan as the registry lookup; an id missing from the table yields an empty view, never
    // an error.
    for (const string_resource& s : k_strings)
        if (s.id == id) return s.text;
    return {};
}

const version_block& module_version() { return k_version; }

} // namespace morvane::shell
