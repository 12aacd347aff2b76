/*
 * Registers and unregisters a type library described by static data under a classes-root registry
 * key, and builds a minimal ITypeInfo for one of its interfaces. register_type_library writes
 * TypeLib\{libid}\<major.minor> with its description, FLAGS, HELPDIR and the locale's win32 path,
 * then one Interface\{iid} key for each listed interface that points back to the library.
 * unregister_type_library removes the version key, the library key once no version remains under
 * it, and each interface key. type_info_object keeps references to the library and interface data,
 * so both must outlive it.
 */
#include "platform/typelib.h"

#include <new>

#include "platform/com_object.h"

namespace morvane::platform {
namespace {

// Example: 0x409 gives u"409". Zero gives u"0", because the do-while runs once.
std::u16string hex_lcid(LCID lcid)
{
    // Registry form of a locale id: lower-case hex without leading zeros.
    static constexpr char16_t k_digits[] = u"0123456789abcdef";
    std::u16string out;
    do {
        out.insert(out.begin(), k_digits[lcid & 0xF]);
        lcid >>= 4;
    } while (lcid);
    return out;
}

// Decimal digits are prepended one at a time, so 12 gives u"12" and 0 gives u"0".
std::u16string number(unsigned v)
{
    std::u16string out;
    do {
        out.insert(out.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v);
    return out;
}

class type_info_object final : public com_object<type_info_object, ITypeInfo> {
public:
    type_info_object(const type_library& library, const typelib_interface& item) : m_library(library), m_item(item) {}

    static com_interface_map interface_map()
    {
        static constexpr com_interface_entry k_map[] = {
            {&IID_IUnknown, com_cast<type_info_object, ITypeInfo>},
            {&IID_ITypeInfo, com_cast<type_info_object, ITypeInfo>},
        };
        return make_interface_map(k_map);
    }

    HRESULT GetGuid(GUID* guid) override
    {
        if (!guid) return E_POINTER;
        *guid = m_item.iid;
        return S_OK;
    }
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc_string, DWORD* help_context,
                             BSTR* help_file) override
    {
        // The interface has no members of its own.
        if (memid != -1) return TYPE_E_ELEMENTNOTFOUND;
        if (name) *name = SysAllocString(m_item.name);
        if (doc_string) *doc_string = SysAllocString(m_item.help_string);
        if (help_context) *help_context = 0;
        if (help_file) *help_file = nullptr;
        return S_OK;
    }

private:
    ~type_info_object() override = default;

    const type_library& m_library;
    const typelib_interface& m_item;
};

} // namespace

std::u16string typelib_version(const type_library& library)
{
    // Major 2 and minor 0 give u"2.0", the subkey name that both registration and removal build.
    return number(library.major) + u"." + number(library.minor);
}

HRESULT register_type_library(const type_library& library, std::u16string_view module_path,
                              registry_key& classes_root)
{
    // An empty module path is refused before any key is written.
    if (module_path.empty()) return TYPE_E_REGISTRYACCESS;
    const std::u16string libid = format_guid(library.libid);
    const std::u16string version = typelib_version(library);
    registry_key& key = classes_root.create(u"TypeLib\\" + libid + u"\\" + version);
    // The version key's default value is the help string, or the library name when there is none.
    key.set_value(u"", library.help_string ? library.help_string : library.name);
    key.create(u"FLAGS").set_value(u"", u"0");
    const std::size_t slash = module_path.find_last_of(u"/\\");
    // HELPDIR is the module path up to its last slash or backslash, e.g. "/opt/x/mod.so" gives
    // "/opt/x"; a path with neither gives an empty value.
    key.create(u"HELPDIR").set_value(u"", slash == std::u16string_view::npos ? std::u16string_view()
                                                                            : module_path.substr(0, slash));
    key.create(hex_lcid(library.lcid) + u"\\win32").set_value(u"", module_path);
    for (int i = 0; i < library.interface_count; ++i) {
        const typelib_interface& item = library.interfaces[i];
        registry_key& iface = classes_root.create(u"Interface\\" + format_guid(item.iid));
        iface.set_value(u"", item.name);
        // Only dual interfaces get the automation marshaler, written under both proxy/stub key
        // names.
        if (item.dual) {
            const std::u16string marshaler = format_guid(CLSID_PSOAInterface);
            iface.create(u"ProxyStubClsid").set_value(u"", marshaler);
            iface.create(u"ProxyStubClsid32").set_value(u"", marshaler);
        }
        registry_key& lib = iface.create(u"TypeLib");
        lib.set_value(u"", libid);
        lib.set_value(u"Version", version);
    }
    return S_OK;
}

HRESULT unregister_type_library(const type_library& library, registry_key& classes_root)
{
    const std::u16string libid = format_guid(library.libid);
    if (registry_key* lib = classes_root.find(u"TypeLib\\" + libid)) {
        lib->remove_child(typelib_version(library));
        // The library key is removed only when no version subkey is left under it.
        if (lib->children().empty()) {
            if (registry_key* all = classes_root.find(u"TypeLib")) all->remove_child(libid);
        }
    }
    // Without an Interface key there is nothing to remove for any of the library's interfaces.
    if (registry_key* interfaces = classes_root.find(u"Interface"))
        for (int i = 0; i < library.interface_count; ++i) interfaces->remove_child(format_guid(library.interfaces[i].iid));
    return S_OK;
}

ITypeInfo* create_type_info(const type_library& library, const typelib_interface& item)
{
    auto* made = new (std::nothrow) type_info_object(library, item);
    // The caller receives the single reference added here; null means the allocation failed.
    if (made) made->AddRef();
    return made;
}

} // namespace morvane::platform
