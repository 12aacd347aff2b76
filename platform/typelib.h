// Type libraries: a description held as data in the module, and its
// registration under HKEY_CLASSES_ROOT\TypeLib and \Interface.
#pragma once

#include <string>

#include "platform/com.h"
#include "platform/registry.h"

namespace morvane::platform {

struct typelib_interface {
    const char16_t* name;
    IID iid;
    const char16_t* help_string;
    bool dual;
};

struct typelib_coclass {
    const char16_t* name;
    CLSID clsid;
    const char16_t* help_string;
    const typelib_interface* default_interface;
};

struct type_library {
    const char16_t* name;
    GUID libid;
    WORD major;
    WORD minor;
    LCID lcid;
    const char16_t* help_string;
    const typelib_interface* interfaces;
    int interface_count;
    const typelib_coclass* coclasses;
    int coclass_count;
};

// "2.0"
std::u16string typelib_version(const type_library& library);
// Writes TypeLib\{LIBID}\<version> (help string, FLAGS, HELPDIR, <lcid>\win32
// with the module path) and Interface\{IID} for every interface (dual ones get
// the automation marshaler as proxy/stub).
HRESULT register_type_library(const type_library& library, std::u16string_view module_path,
                              registry_key& classes_root);
// Removes what register_type_library wrote; the TypeLib\{LIBID} key goes when
// no other version is left. Missing keys are not an error.
HRESULT unregister_type_library(const type_library& library, registry_key& classes_root);

// An ITypeInfo describing one interface of a library (reference count 1).
ITypeInfo* create_type_info(const type_library& library, const typelib_interface& item);

} // namespace morvane::platform
