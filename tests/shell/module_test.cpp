/*
 * Tests the shell module's COM-style entry points: registration writes and removes keys in an
 * in-memory classes root, the class factory hands out thumbnail objects and keeps the unload lock
 * count, and the built shared object is loaded with dlopen to check its exported symbols. The
 * registry tests run in registry_fixture, which swaps in an empty tree and a fixed module path
 * before each test and puts both back afterwards. Registration is expected to leave the thread
 * locale as it found it, whether it succeeds or fails.
 */
#include "shell/module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>

#include "platform/locale.h"
#include "platform/registry.h"
#include "shell/ext_thumbnail.h"

namespace morvane::shell {
namespace {

using platform::registry_key;

// Runs a test against an empty classes root and restores what was there.
class registry_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Moving the live root out keeps the tree other tests rely on, and clearing afterwards
        // makes the start state empty whatever the move left behind.
        m_saved = std::move(morvane_classes_root());
        morvane_classes_root().clear();
        // A fixed override makes the InprocServer32 value predictable, whatever directory the test
        // binary runs from.
        module().SetModulePathOverride(u"/opt/morvane/morvane-shell.so");
    }
    void TearDown() override
    {
        module().SetModulePathOverride(u"");
        // Putting the saved tree back also drops everything the test wrote.
        morvane_classes_root() = std::move(m_saved);
    }
    // Returns null when the key is absent; an empty name, the default, selects the key's default
    // value.
    static const std::u16string* value(std::u16string_view path, std::u16string_view name = u"")
    {
        const registry_key* key = morvane_classes_root().find(path);
        return key ? key->value(name) : nullptr;
    }
    // Checks only that the key exists, for keys that carry no value, such as Programmable.
    static bool has(std::u16string_view path) { return morvane_classes_root().find(path) != nullptr; }

private:
    registry_key m_saved;
};

// The same class id appears twice: as a key path under CLSID and as the braced text stored in
// values.
constexpr std::u16string_view k_clsid_key = u"CLSID\\{1B52685D-4B16-4b46-A0D7-D22C38502CA4}";
constexpr std::u16string_view k_clsid_text = u"{1B52685D-4B16-4b46-A0D7-D22C38502CA4}";

TEST_F(registry_fixture, RegistrationWritesTheScriptsAndTheTypeLibrary)
{
    // Saved so the test can check that registration restores the thread locale.
    const LCID locale = GetThreadLocale();
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), locale);
    // Each extension gets a shellex handler subkey whose default value is the class id.
    for (std::u16string_view ext : {u".svg", u".svgz"})
        EXPECT_EQ(*value(std::u16string(ext) + u"\\shellex\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}"), k_clsid_text);
    EXPECT_EQ(*value(k_clsid_key), u"Morvane Player Shell Class");
    EXPECT_EQ(*value(std::u16string(k_clsid_key) + u"\\InprocServer32"), u"/opt/morvane/morvane-shell.so");
    EXPECT_EQ(*value(std::u16string(k_clsid_key) + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(*value(k_clsid_key, u"AppID"), u"{8FC0658B-BB07-4D07-929B-E8119D8BD60A}");
    EXPECT_EQ(*value(std::u16string(k_clsid_key) + u"\\ProgID"), u"MWinShell.ExtThumbnail.1");
    EXPECT_TRUE(has(std::u16string(k_clsid_key) + u"\\Programmable"));
    EXPECT_EQ(*value(u"MWinShell.ExtThumbnail\\CurVer"), u"MWinShell.ExtThumbnail.1");
    EXPECT_EQ(*value(u"MWinShell.ExtThumbnail.1\\CLSID"), k_clsid_text);
    EXPECT_EQ(*value(u"AppID\\{8FC0658B-BB07-4D07-929B-E8119D8BD60A}"), u"WinShell");
    EXPECT_EQ(*value(u"AppID\\WinShell.DLL", u"AppID"), u"{8FC0658B-BB07-4D07-929B-E8119D8BD60A}");
    EXPECT_EQ(*value(u"TypeLib\\{8F6FABD5-B387-4586-AA26-9D47A3F037E6}\\2.0"), u"Morvane Shell 2.0-Type Library");
    EXPECT_EQ(*value(u"Interface\\{0C03DB9F-D57D-42F7-9125-2123D61693F9}"), u"IExtThumbnail");
    // Registering twice gives the same tree.
    const std::string once = platform::to_regedit4(morvane_classes_root());
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(platform::to_regedit4(morvane_classes_root()), once);
}

TEST_F(registry_fixture, UnregistrationKeepsTheSharedParents)
{
    // Entries set up beforehand under the same parents: unregistration must delete only its own
    // subkeys and keep these and the parents.
    morvane_classes_root().create(u".svg\\OpenWithProgids").set_value(u"Other.Program", u"");
    morvane_classes_root().create(u"CLSID\\{00000000-0000-0000-0000-000000000001}");
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(has(u"MWinShell.ExtThumbnail"));
    EXPECT_FALSE(has(u"MWinShell.ExtThumbnail.1"));
    EXPECT_FALSE(has(k_clsid_key));
    EXPECT_FALSE(has(u"AppID\\{8FC0658B-BB07-4D07-929B-E8119D8BD60A}"));
    EXPECT_FALSE(has(u"AppID\\WinShell.DLL"));
    EXPECT_FALSE(has(u"TypeLib\\{8F6FABD5-B387-4586-AA26-9D47A3F037E6}"));
    // The shellex subkey goes even though .svgz itself stays.
    EXPECT_FALSE(has(u".svgz\\shellex"));
    for (std::u16string_view kept : {u".svg", u".svgz", u"AppID", u"CLSID", u".svg\\OpenWithProgids",
                                     u"CLSID\\{00000000-0000-0000-0000-000000000001}"})
        EXPECT_TRUE(has(kept)) << platform::to_utf8(kept);
    // A second unregistration on an already clean tree still reports success.
    EXPECT_EQ(DllUnregisterServer(), S_OK); // nothing left to remove
}

TEST_F(registry_fixture, LongModulePathFailsRegistration)
{
    const LCID locale = GetThreadLocale();
    // One slash plus 259 characters gives a 260-character path, which registration is expected to
    // reject with the insufficient-buffer code.
    module().SetModulePathOverride(u"/" + std::u16string(259, u'm'));
    EXPECT_EQ(DllRegisterServer(), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetThreadLocale(), locale);
    // The AppID script ran before the failing step; nothing after it did.
    EXPECT_TRUE(has(u"AppID\\WinShell.DLL"));
    EXPECT_FALSE(has(k_clsid_key));
    EXPECT_FALSE(has(u"TypeLib"));
}

TEST(Module, ClassObjectAndLockCount)
{
    // A non-null sentinel lets the test see that an unknown class clears the out pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(CLSID_ExtThumbnail, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // The class object answers only the factory and IUnknown interfaces.
    EXPECT_EQ(DllGetClassObject(CLSID_ExtThumbnail, IID_IPersistFile, &object), E_NOINTERFACE);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_ExtThumbnail, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IClassFactory* again = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_ExtThumbnail, IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    // Both requests return the same pointer, so one factory instance is shared.
    EXPECT_EQ(again, factory); // made once
    again->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK); // factory references do not lock

    IExtractImage* extract = nullptr;
    // A non-null outer object asks for aggregation, which the factory refuses.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IExtractImage,
                                      reinterpret_cast<void**>(&extract)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&extract)), E_NOINTERFACE);
    // The object made for the refused interface has already been released, so no lock is left.
    EXPECT_EQ(DllCanUnloadNow(), S_OK); // the refused object is gone
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IExtractImage, reinterpret_cast<void**>(&extract)), S_OK);
    // A live object holds the module loaded until its last Release.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    extract->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    // LockServer(1) holds the module independently of any object; LockServer(0) undoes it.
    factory->LockServer(1);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory->LockServer(0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    factory->Release();
}

// The built module, loaded the way a file manager loads it.
TEST(Module, BuiltModuleExportsOnlyTheEntryPoints)
{
    const std::string path = std::string(MORVANE_BINARY_DIR) + "/morvane-shell.so";
    // RTLD_LOCAL keeps the module's symbols out of the global scope, so the lookups below see only
    // what it exports itself.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    // Internal C++ symbols and DllMain must not be visible from outside.
    for (const char* name : {"_ZN7morvane5shell6moduleEv", "_ZN7morvane11engine_baseD2Ev", "DllMain"})
        EXPECT_EQ(dlsym(handle, name), nullptr) << name;

    using get_class_object_fn = HRESULT (*)(REFCLSID, REFIID, void**);
    using plain_fn = HRESULT (*)();
    // Calls go through the dlsym pointers, so they use the loaded copy rather than the code linked
    // into the test binary.
    auto get_class_object = reinterpret_cast<get_class_object_fn>(dlsym(handle, "DllGetClassObject"));
    auto can_unload = reinterpret_cast<plain_fn>(dlsym(handle, "DllCanUnloadNow"));
    IClassFactory* factory = nullptr;
    ASSERT_EQ(get_class_object(CLSID_ExtThumbnail, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IPersistFile* persist = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(can_unload(), S_FALSE);
    // The error object crosses from the module to its client.
    EXPECT_EQ(persist->Load(u"/nonexistent/morvane.svg", 0), E_FAIL);
    EXPECT_EQ(platform::take_error_description(), u"file not found");
    persist->Release();
    factory->Release();
    EXPECT_EQ(can_unload(), S_OK);
    // Closed only after every object is released and can_unload reports S_OK.
    dlclose(handle);
}

} // namespace
} // namespace morvane::shell
