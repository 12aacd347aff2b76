// Type information from the module's own TYPELIB resource, through the
// system's type-library loader.
#include "platform/typelib.h"

#include "platform/files.h"

namespace morvane::platform {

std::u16string typelib_version(const type_library& library)
{
    return std::u16string(from_ole(std::to_wstring(library.major).c_str())) + u"." +
           from_ole(std::to_wstring(library.minor).c_str());
}

ITypeInfo* create_type_info(const type_library&, const typelib_interface& item)
{
    // This code is linked into the module that carries the library.
    const std::u16string path = module_file_path(reinterpret_cast<const void*>(&create_type_info));
    if (path.empty()) return nullptr;
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(to_ole(path.c_str()), REGKIND_NONE, &library)) || !library) return nullptr;
    ITypeInfo* info = nullptr;
    if (FAILED(library->GetTypeInfoOfGuid(item.iid, &info))) info = nullptr;
    library->Release();
    return info;
}

} // namespace morvane::platform
