// morvane-win-client: drives the registered thumbnail module the way a file
// manager does, through the system's COM runtime, and checks what the
// registration left in the registry.
//
//   morvane-win-client registered                  keys and values present
//   morvane-win-client unregistered                class keys gone, shared parents kept
//   morvane-win-client thumbs W H OUT_DIR IN...    OUT_DIR\<file name of IN>.png per input
//
// Every failed check prints one line naming what failed; the exit status is 0
// when all passed, 1 otherwise, 2 for a usage error.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <shobjidl.h>

#include <png.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Binary forms of the k_clsid and k_iid strings below; CoCreateInstance uses the first, and
// check_dispatch compares the type info's GUID with the second.
const CLSID k_clsid_ext_thumbnail{0x1B52685D, 0x4B16, 0x4B46, {0xA0, 0xD7, 0xD2, 0x2C, 0x38, 0x50, 0x2C, 0xA4}};
const IID k_iid_ext_thumbnail{0x0C03DB9F, 0xD57D, 0x42F7, {0x91, 0x25, 0x21, 0x23, 0xD6, 0x16, 0x93, 0xF9}};
// Used twice: as the required tail of the InprocServer32 path, and by GetModuleHandleW to find the
// module once COM has loaded it into this process.
constexpr wchar_t k_module_name[] = L"MorvaneWS.dll";
constexpr wchar_t k_clsid[] = L"{1B52685D-4B16-4B46-A0D7-D22C38502CA4}";
constexpr wchar_t k_appid[] = L"{8FC0658B-BB07-4D07-929B-E8119D8BD60A}";
constexpr wchar_t k_libid[] = L"{8F6FABD5-B387-4586-AA26-9D47A3F037E6}";
constexpr wchar_t k_iid[] = L"{0C03DB9F-D57D-42F7-9125-2123D61693F9}";
// Appears only as the shellex subkey name under .svg and .svgz, whose default value must be
// k_clsid.
constexpr wchar_t k_handler[] = L"{BB2E617C-0920-11D1-9A0B-00C04FC2D6C1}";

// Shared by every check; a command returns 1 when this is nonzero, and only one command runs per
// process, so the count covers only that command.
int g_failures = 0;

void fail(const std::wstring& what)
{
    // Each failure prints exactly one line, and the count is bumped even when printing fails.
    std::fwprintf(stderr, L"morvane-win-client: %ls\n", what.c_str());
    ++g_failures;
}

std::wstring hex(HRESULT hr)
{
    wchar_t text[16];
    // Zero-padded to eight hex digits, so E_UNEXPECTED prints as 0x8000FFFF; the longest result is
    // 11 characters, which fits the 16-character buffer.
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// ---- registry ---------------------------------------------------------------

bool key_exists(const std::wstring& path)
{
    HKEY key = nullptr;
    // Any open failure counts as absence, including access being denied.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The string value `name` ("" the default value) of a key; false when absent.
bool read_value(const std::wstring& path, const std::wstring& name, std::wstring& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // Values longer than about 1023 characters make the query fail with ERROR_MORE_DATA, so
    // read_value reports them as absent.
    wchar_t data[1024] = {};
    // `bytes` is the buffer size going in and the stored size coming out; one character is held
    // back, so the buffer's last slot stays zero.
    DWORD type = 0, bytes = sizeof data - sizeof(wchar_t);
    // An empty name becomes nullptr, which the registry API takes as the key's default value.
    const LONG error = RegQueryValueExW(key, name.empty() ? nullptr : name.c_str(), nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(key);
    // Only REG_SZ counts; a REG_EXPAND_SZ value with the right text is reported as missing.
    if (error != ERROR_SUCCESS || type != REG_SZ) return false;
    // The stored size usually includes the terminating null, so "2.0" comes back as 8 bytes (four
    // characters); the loop below strips the trailing null to leave three.
    out.assign(data, bytes / sizeof(wchar_t));
    while (!out.empty() && out.back() == L'\0') out.pop_back();
    return true;
}

// _wcsicmp ignores case, so GUIDs in lower and upper case compare equal.
bool same_text(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

struct expected_value {
    std::wstring key;
    std::wstring name; // "" for the default value
    std::wstring data; // compared without regard to case (GUID spellings vary)
};

int check_registered()
{
    const std::wstring clsid_key = std::wstring(L"CLSID\\") + k_clsid;
    const std::wstring lib_key = std::wstring(L"TypeLib\\") + k_libid + L"\\2.0";
    // Each entry requires a REG_SZ value under HKCR whose text matches, ignoring case; a missing
    // value and a wrong value produce different messages.
    const expected_value values[] = {
        {L"MWinShell.ExtThumbnail.1", L"", L"Morvane Player Shell Class"},
        {L"MWinShell.ExtThumbnail.1\\CLSID", L"", k_clsid},
        {L"MWinShell.ExtThumbnail", L"", L"Morvane Player Shell Class"},
        {L"MWinShell.ExtThumbnail\\CLSID", L"", k_clsid},
        {L"MWinShell.ExtThumbnail\\CurVer", L"", L"MWinShell.ExtThumbnail.1"},
        {clsid_key, L"", L"Morvane Player Shell Class"},
        {clsid_key, L"AppID", k_appid},
        {clsid_key + L"\\ProgID", L"", L"MWinShell.ExtThumbnail.1"},
        {clsid_key + L"\\VersionIndependentProgID", L"", L"MWinShell.ExtThumbnail"},
        {clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {clsid_key + L"\\TypeLib", L"", k_libid},
        {clsid_key + L"\\Version", L"", L"2.0"},
        {std::wstring(L".svg\\shellex\\") + k_handler, L"", k_clsid},
        {std::wstring(L".svgz\\shellex\\") + k_handler, L"", k_clsid},
        {std::wstring(L"AppID\\") + k_appid, L"", L"WinShell"},
        {L"AppID\\WinShell.DLL", L"AppID", k_appid},
        {lib_key, L"", L"Morvane Shell 2.0-Type Library"},
        {std::wstring(L"Interface\\") + k_iid, L"", L"IExtThumbnail"},
    };
    // All entries are checked even after one fails, so a single run lists every discrepancy.
    for (const expected_value& v : values) {
        std::wstring data;
        if (!read_value(v.key, v.name, data))
            fail(L"HKCR\\" + v.key + L" [" + v.name + L"] is missing");
        else if (!same_text(data, v.data))
            fail(L"HKCR\\" + v.key + L" [" + v.name + L"] is '" + data + L"', expected '" + v.data + L"'");
    }
    // Only the key's presence is required; it has no value to compare.
    if (!key_exists(clsid_key + L"\\Programmable")) fail(L"HKCR\\" + clsid_key + L"\\Programmable is missing");
    // The server path names this module; the type library points at it too.
    std::wstring server;
    if (!read_value(clsid_key + L"\\InprocServer32", L"", server) || server.size() < wcslen(k_module_name) ||
        !same_text(server.substr(server.size() - wcslen(k_module_name)), k_module_name))
        fail(L"InprocServer32 does not name " + std::wstring(k_module_name) + L": '" + server + L"'");
    std::wstring library_file;
    // The 0x409 locale and win64 subkeys must hold the same path as the server, compared whole and
    // ignoring case.
    if (!read_value(lib_key + L"\\409\\win64", L"", library_file) || !same_text(library_file, server))
        fail(L"TypeLib win64 path '" + library_file + L"' differs from the server '" + server + L"'");
    return g_failures ? 1 : 0;
}

int check_unregistered()
{
    // The whole TypeLib\{libid} key must be gone, not only its 2.0 version subkey.
    const std::wstring gone[] = {
        L"MWinShell.ExtThumbnail.1",
        L"MWinShell.ExtThumbnail",
        std::wstring(L"CLSID\\") + k_clsid,
        std::wstring(L"TypeLib\\") + k_libid,
        std::wstring(L"Interface\\") + k_iid,
        std::wstring(L"AppID\\") + k_appid,
        L"AppID\\WinShell.DLL",
        std::wstring(L".svg\\shellex\\") + k_handler,
        std::wstring(L".svgz\\shellex\\") + k_handler,
    };
    // Presence is tested with key_exists, so an empty key left behind still counts as a failure.
    for (const std::wstring& key : gone)
        if (key_exists(key)) fail(L"HKCR\\" + key + L" is still there after unregistration");
    // NoRemove keys stay.
    for (const wchar_t* key : {L".svg", L".svgz", L"AppID", L"CLSID"})
        if (!key_exists(key)) fail(std::wstring(L"HKCR\\") + key + L" was removed; it must stay");
    return g_failures ? 1 : 0;
}

// ---- thumbnails -------------------------------------------------------------

bool write_png(const std::wstring& path, int width, int height, const std::vector<unsigned char>& rgba)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    // When either create call fails, `info` stays null, nothing is written, and the function still
    // closes the file and returns false.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports errors by longjmp back to this setjmp, which then returns nonzero; `ok` stays
    // false and cleanup below still runs.
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // Success needs both a complete write and a clean close, since buffered data is flushed on
    // close.
    return std::fclose(file) == 0 && ok;
}

using can_unload_fn = HRESULT(STDAPICALLTYPE*)();

HRESULT module_can_unload()
{
    // GetModuleHandleW finds the module only if it is already loaded, and adds no reference, so
    // probing leaves the load state unchanged.
    HMODULE module = GetModuleHandleW(k_module_name);
    if (!module) return E_UNEXPECTED;
    auto fn = reinterpret_cast<can_unload_fn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    // A module that isn't loaded, or that lacks the export, yields E_UNEXPECTED, which fails both
    // the S_FALSE and S_OK checks in thumbnail.
    return fn ? fn() : E_UNEXPECTED;
}

// The dual interface's type information comes from the module's TYPELIB.
void check_dispatch(IUnknown* object, const std::wstring& input)
{
    IDispatch* dispatch = nullptr;
    if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch) {
        fail(input + L": no IDispatch");
        return;
    }
    UINT count = 0;
    ITypeInfo* info = nullptr;
    // A failed count is reported, but the GetTypeInfo check still runs.
    if (FAILED(dispatch->GetTypeInfoCount(&count)) || count != 1) fail(input + L": GetTypeInfoCount is not 1");
    // Locale 0x409 matches the 409 subkey that check_registered reads.
    const HRESULT hr = dispatch->GetTypeInfo(0, 0x409, &info);
    if (FAILED(hr) || !info) {
        fail(input + L": GetTypeInfo failed, " + hex(hr));
    } else {
        TYPEATTR* attributes = nullptr;
        if (FAILED(info->GetTypeAttr(&attributes)) || !attributes) {
            fail(input + L": no type attributes");
        } else {
            // The type info must describe the interface itself (k_iid_ext_thumbnail), not the
            // class.
            if (!IsEqualGUID(attributes->guid, k_iid_ext_thumbnail)) fail(input + L": type info is not IExtThumbnail's");
            // The attributes must be released through the same ITypeInfo before that interface is
            // released.
            info->ReleaseTypeAttr(attributes);
        }
        info->Release();
    }
    dispatch->Release();
}

// One file through CoCreateInstance, Load, GetLocation and Extract.
bool thumbnail(const std::wstring& input, LONG width, LONG height, const std::wstring& output)
{
    IPersistFile* persist = nullptr;
    // The in-process context loads the module into this process, which is what lets
    // module_can_unload find it with GetModuleHandleW.
    HRESULT hr = CoCreateInstance(k_clsid_ext_thumbnail, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                  reinterpret_cast<void**>(&persist));
    if (FAILED(hr) || !persist) {
        fail(input + L": CoCreateInstance failed, " + hex(hr));
        return false;
    }
    // A live object keeps the module locked.
    if (module_can_unload() != S_FALSE) fail(input + L": DllCanUnloadNow does not answer S_FALSE while an object lives");
    // The IDispatch reference taken inside check_dispatch is released before it returns, so the
    // unload check after persist->Release can expect S_OK.
    check_dispatch(persist, input);

    bool ok = false;
    IExtractImage2* extract = nullptr;
    // The object has to be loaded with a path before GetLocation can report it back and before
    // Extract.
    hr = persist->Load(input.c_str(), STGM_READ);
    if (FAILED(hr)) {
        fail(input + L": Load failed, " + hex(hr));
    } else if (FAILED(hr = persist->QueryInterface(IID_IExtractImage2, reinterpret_cast<void**>(&extract))) ||
               !extract) {
        fail(input + L": no IExtractImage2, " + hex(hr));
    } else {
        wchar_t location[MAX_PATH] = {};
        DWORD priority = 0, flags = 0;
        const SIZE size{width, height};
        // Asks for a 32-bit thumbnail of width x height. The answer must be exactly S_OK with
        // normal priority and the cache and refresh flags set, and the path must come back
        // identical to `input`, compared with case.
        hr = extract->GetLocation(location, MAX_PATH, &priority, &size, 32, &flags);
        if (hr != S_OK || priority != IEIT_PRIORITY_NORMAL || flags != (IEIFLAG_CACHE | IEIFLAG_REFRESH) ||
            input != location) {
            fail(input + L": GetLocation gave " + hex(hr) + L", location '" + location + L"'");
        }
        FILETIME stamp{};
        // An all-zero FILETIME is treated as a failure, even when the call succeeds.
        if (FAILED(hr = extract->GetDateStamp(&stamp)) || (stamp.dwLowDateTime == 0 && stamp.dwHighDateTime == 0))
            fail(input + L": GetDateStamp failed, " + hex(hr));

        HBITMAP bitmap = nullptr;
        const auto start = std::chrono::steady_clock::now();
        // Only Extract itself is timed; creation, Load and GetLocation are excluded.
        hr = extract->Extract(&bitmap);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        DIBSECTION section{};
        if (FAILED(hr) || !bitmap) {
            fail(input + L": Extract failed, " + hex(hr));
        } else if (GetObjectW(bitmap, sizeof section, &section) != sizeof section || !section.dsBm.bmBits) {
            fail(input + L": Extract did not return a DIB section");
        } else if (section.dsBm.bmBitsPixel != 32 || section.dsBmih.biWidth != width ||
                   section.dsBmih.biHeight != height) {
            // A positive height is a bottom-up section, as the thumbnail must be.
            fail(input + L": the DIB section is " + std::to_wstring(section.dsBmih.biWidth) + L" x " +
                 std::to_wstring(section.dsBmih.biHeight) + L" at " + std::to_wstring(section.dsBm.bmBitsPixel) +
                 L" bits");
        } else {
            // Bottom-up B G R A rows to top-down R G B A.
            const auto* bits = static_cast<const unsigned char*>(section.dsBm.bmBits);
            // At 32 bits per pixel each DIB row is already DWORD-aligned, so width * 4 is both the
            // source stride and the PNG row length.
            std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4);
            for (LONG y = 0; y < height; ++y) {
                // Output row y comes from source row height - 1 - y: with height 3, output row 0
                // reads source row 2.
                const unsigned char* src = bits + static_cast<size_t>(height - 1 - y) * width * 4;
                unsigned char* dst = rgba.data() + static_cast<size_t>(y) * width * 4;
                for (LONG x = 0; x < width; ++x) {
                    // Channels 0 and 2 swap (blue and red); green and alpha keep their places.
                    dst[4 * x + 0] = src[4 * x + 2];
                    dst[4 * x + 1] = src[4 * x + 1];
                    dst[4 * x + 2] = src[4 * x + 0];
                    dst[4 * x + 3] = src[4 * x + 3];
                }
            }
            if (!write_png(output, width, height, rgba)) fail(output + L": cannot write the PNG file");
            else ok = true;
            // The timing line is printed even when the PNG could not be written.
            std::wprintf(L"%ls: %ld x %ld in %.1f ms\n", input.c_str(), static_cast<long>(width),
                         static_cast<long>(height), ms);
        }
        // The caller owns the returned bitmap and deletes it on every path, including the failed
        // size checks.
        if (bitmap) DeleteObject(bitmap);
        extract->Release();
    }
    persist->Release();
    // Checked even when Load or Extract failed, because the only object is released by this point.
    if (module_can_unload() != S_OK) fail(input + L": DllCanUnloadNow does not answer S_OK once the object is gone");
    return ok;
}

std::wstring file_name(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    // Both separators count, so C:\in/a.svg gives a.svg.
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

int run_thumbs(int argc, wchar_t** argv)
{
    // Six arguments are the minimum: the program, the command, W, H, OUT_DIR and at least one
    // input.
    if (argc < 6) return 2;
    const LONG width = std::wcstol(argv[2], nullptr, 10);
    const LONG height = std::wcstol(argv[3], nullptr, 10);
    // wcstol returns 0 for non-numeric text, so a bad size also becomes a usage error.
    if (width <= 0 || height <= 0) return 2;
    const std::wstring out_dir = argv[4];
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        fail(L"CoInitializeEx failed");
        return 1;
    }
    // C:\in\a.svg becomes OUT_DIR\a.svg.png. The result is ignored because failures are counted in
    // g_failures, and later inputs still run.
    for (int i = 5; i < argc; ++i) thumbnail(argv[i], width, height, out_dir + L"\\" + file_name(argv[i]) + L".png");
    // Lets COM ask the module whether it can unload, while the apartment is still initialised.
    CoFreeUnusedLibraries();
    CoUninitialize();
    return g_failures ? 1 : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // A missing command becomes empty, which matches nothing and leaves status at 2.
    const std::wstring command = argc > 1 ? argv[1] : L"";
    int status = 2;
    if (command == L"registered") status = check_registered();
    else if (command == L"unregistered") status = check_unregistered();
    else if (command == L"thumbs") status = run_thumbs(argc, argv);
    // Only run_thumbs can return 2 itself, for bad arguments; the check commands return 0 or 1, so
    // the usage text never follows a check.
    if (status == 2)
        std::fwprintf(stderr, L"usage: morvane-win-client registered | unregistered | thumbs W H OUT_DIR IN...\n");
    return status;
}
