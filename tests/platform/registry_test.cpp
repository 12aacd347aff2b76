/*
 * Tests an in-memory registry tree through each way it is changed. Keys and value names are
 * matched without regard to case. The tree is written to REGEDIT4 text and hive files and read
 * back from them. Registrar scripts with replacements add and remove keys, and type library
 * registration writes and removes its keys. Each test builds its own root registry_key, changes it
 * through the function under test, then checks the result with find and value. The failure cases
 * also check that a refused input leaves the tree as it was.
 */
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/typelib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

using namespace morvane::platform;

// Gives null when the key path is missing or the key has no such value; the empty name is the
// value that REGEDIT4 text writes as @.
const std::u16string* value_at(const registry_key& root, std::u16string_view path, std::u16string_view name = u"")
{
    const registry_key* key = root.find(path);
    return key ? key->value(name) : nullptr;
}

TEST(Registry, KeysCompareWithoutCase)
{
    registry_key root;
    // Creates each missing key along the backslash path and returns the deepest one, so "CLSID"
    // can be found later on its own.
    registry_key& k = root.create(u"CLSID\\{ABC}\\InprocServer32");
    k.set_value(u"", u"path");
    k.set_value(u"ThreadingModel", u"Apartment");
    EXPECT_EQ(root.find(u"clsid\\{abc}\\inprocserver32"), &k);
    EXPECT_EQ(*k.value(u"threadingmodel"), u"Apartment");
    // A name that differs only in case replaces the existing value instead of adding a second one,
    // so the count stays at one.
    k.set_value(u"THREADINGMODEL", u"Both");
    EXPECT_EQ(k.values().size(), 1u);
    EXPECT_TRUE(k.remove_value(u"ThreadingModel"));
    EXPECT_FALSE(k.remove_value(u"ThreadingModel"));
    // Creating a path that already exists, in any case, returns the key already there.
    EXPECT_EQ(&root.create(u"CLSID\\{ABC}\\INPROCSERVER32"), &k);
    // remove_child takes one child name, not a path, and matches it without case.
    EXPECT_TRUE(root.find(u"CLSID")->remove_child(u"{abc}"));
    EXPECT_EQ(root.find(u"CLSID\\{ABC}"), nullptr);
}

TEST(Registry, Regedit4RoundTripWithEscapes)
{
    // The root's name is the prefix of every section header the text gets.
    registry_key root(u"HKEY_CLASSES_ROOT");
    root.create(u"b\\child").set_value(u"", u"quote \" and back\\slash");
    root.create(u"a").set_value(u"named", u"\u00E9");
    root.create(u"empty");
    const std::string text = to_regedit4(root);
    EXPECT_EQ(text.rfind("REGEDIT4\n\n", 0), 0u);
    // The é held in UTF-16 is written as its two UTF-8 bytes.
    EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\a]\n\"named\"=\"\xC3\xA9\"\n"), std::string::npos);
    // Quote and backslash are each escaped with a backslash, and the empty-named value is written
    // as @.
    EXPECT_NE(text.find("@=\"quote \\\" and back\\\\slash\""), std::string::npos);
    // Sections come out sorted by name: a before b, though b was created first.
    EXPECT_LT(text.find("[HKEY_CLASSES_ROOT\\a]"), text.find("[HKEY_CLASSES_ROOT\\b]"));
    registry_key loaded;
    std::string error;
    // The loaded root has no name, yet it accepts HKEY_CLASSES_ROOT headers, as it also accepts
    // HKCR below.
    ASSERT_TRUE(from_regedit4(text, loaded, error)) << error;
    // Writing the loaded tree gives the same text, so the format survives a full round trip.
    EXPECT_EQ(to_regedit4(loaded), text);
    // A key with no values is kept as a bare section.
    ASSERT_NE(loaded.find(u"empty"), nullptr);
}

TEST(Registry, Regedit4RejectsWhatItCannotHold)
{
    struct item {
        const char* text;
        const char* error;
    };
    // Each error must begin with the number of the line it failed on: a wrong header, a root other
    // than HKCR, a value before any section, a dword value, an unclosed bracket and an
    // unterminated string.
    const item cases[] = {
        {"REGEDIT5\n", "line 1"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\x]\n", "line 2"},
        {"REGEDIT4\n\"a\"=\"b\"\n", "line 2"},
        {"REGEDIT4\n[HKCR\\x]\n\"a\"=dword:00000001\n", "line 3"},
        {"REGEDIT4\n[HKCR\\x\n", "line 2"},
        {"REGEDIT4\n[HKCR\\x]\n\"a\"=\"unterminated\n", "line 3"},
    };
    for (const item& c : cases) {
        registry_key root;
        root.create(u"kept");
        std::string error;
        EXPECT_FALSE(from_regedit4(c.text, root, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_NE(root.find(u"kept"), nullptr); // untouched on failure
    }
    registry_key root;
    std::string error;
    // CRLF line ends are accepted, lines starting with ';' are skipped, and a [-...] section
    // deletes the key written just above it.
    ASSERT_TRUE(from_regedit4("REGEDIT4\r\n; comment\r\n[HKCR\\x]\r\n@=\"v\"\r\n[-HKCR\\x]\r\n", root, error));
    EXPECT_EQ(root.find(u"x"), nullptr);
}

TEST(Registry, HiveFiles)
{
    const std::string path = ::testing::TempDir() + "morvane_hive.reg";
    // Removed first so that the load below finds no file.
    std::remove(path.c_str());
    registry_key root;
    root.create(u"stale");
    std::string error;
    // A missing file counts as success and clears what the tree held.
    ASSERT_TRUE(load_hive(root, path, error)); // missing: empty
    EXPECT_TRUE(root.children().empty());
    root.create(u".svg").set_value(u"", u"x");
    ASSERT_TRUE(save_hive(root, path, error)) << error;
    registry_key again;
    ASSERT_TRUE(load_hive(again, path, error)) << error;
    EXPECT_EQ(*value_at(again, u".svg"), u"x");
    std::remove(path.c_str());
    // Saving into a directory that does not exist fails.
    EXPECT_FALSE(save_hive(root, ::testing::TempDir() + "no_such_dir/h.reg", error));
}

TEST(Registrar, RegistersAndUnregistersAsScripted)
{
    const char* script = R"(HKCR
{
	NoRemove Parent
	{
		ForceRemove Forced = s 'v1'
		{
			Inner = s 'i'
		}
		Plain = s 'it''s'
		{
			val Named = s '%NAME%'
		}
		'Quoted Key'
		Delete Gone
	}
})";
    registry_key root;
    // ForceRemove drops Forced's existing sub-keys before writing; Delete removes Gone outright;
    // NoRemove keeps Parent on unregistration.
    root.create(u"Parent\\Forced\\Old"); // dropped by ForceRemove on registration
    root.create(u"Parent\\Gone\\x");
    root.create(u"Parent\\Plain\\Foreign"); // keeps Plain alive on unregistration
    // The replacement's own % is written as it stands and not scanned again, giving "value%".
    const std::vector<registrar_replacement> repl{{u"NAME", u"value%"}};
    ASSERT_EQ(run_registry_script(script, true, repl, root), S_OK);
    EXPECT_EQ(*value_at(root, u"Parent\\Forced"), u"v1");
    EXPECT_EQ(root.find(u"Parent\\Forced\\Old"), nullptr);
    EXPECT_EQ(*value_at(root, u"Parent\\Forced\\Inner"), u"i");
    // Two quotes inside a quoted string stand for one.
    EXPECT_EQ(*value_at(root, u"Parent\\Plain"), u"it's");
    EXPECT_EQ(*value_at(root, u"Parent\\Plain", u"Named"), u"value%");
    EXPECT_NE(root.find(u"Parent\\Quoted Key"), nullptr);
    EXPECT_EQ(root.find(u"Parent\\Gone"), nullptr);

    // Unregistration removes what the script wrote. Parent stays because of NoRemove, and Plain
    // stays because it still holds the Foreign sub-key the script never wrote. Plain's named value
    // goes all the same.
    ASSERT_EQ(run_registry_script(script, false, repl, root), S_OK);
    EXPECT_NE(root.find(u"Parent"), nullptr);
    EXPECT_EQ(root.find(u"Parent\\Forced"), nullptr);
    EXPECT_EQ(root.find(u"Parent\\Quoted Key"), nullptr);
    ASSERT_NE(root.find(u"Parent\\Plain"), nullptr); // it still has a sub-key
    EXPECT_EQ(value_at(root, u"Parent\\Plain", u"Named"), nullptr);
}

TEST(Registrar, BadScriptsChangeNothing)
{
    struct item {
        const char* script;
        HRESULT expected;
    };
    const item cases[] = {
        {"HKCR { a = s 'x' ", DISP_E_EXCEPTION},          // unterminated
        {"HKLM { a }", E_INVALIDARG},                     // a root we do not hold
        {"HKCR { a = d '1' }", DISP_E_EXCEPTION},         // only strings
        {"HKCR { val x = s 'y' }", DISP_E_EXCEPTION},     // a value needs a key
        {"HKCR { a = s '%UNKNOWN%' }", E_INVALIDARG},
        {"HKCR { a = s '%OPEN }", DISP_E_EXCEPTION},
        {"HKCR { 'a\\b' }", DISP_E_EXCEPTION},
        {"HKCR { a { b } } }", DISP_E_EXCEPTION},
        {"HKCR { a = s 'unterminated }", DISP_E_EXCEPTION},
    };
    // Every bad script returns its error code and leaves the root empty, so nothing from the part
    // before the error is written.
    for (const item& c : cases) {
        registry_key root;
        EXPECT_EQ(run_registry_script(c.script, true, {}, root), c.expected) << c.script;
        EXPECT_TRUE(root.children().empty()) << c.script;
    }
    // Deep nesting is refused, not recursed into.
    std::string deep = "HKCR {";
    for (int i = 0; i < 10000; ++i) deep += " k {";
    registry_key root;
    EXPECT_EQ(run_registry_script(deep, true, {}, root), DISP_E_EXCEPTION);
}

TEST(Registrar, LongReplacementIsRefused)
{
    registry_key root;
    // A replacement of 260 characters is refused and writes nothing; one of 259 characters fits.
    const std::vector<registrar_replacement> repl{{u"MODULE", std::u16string(260, u'x')}};
    EXPECT_EQ(run_registry_script("HKCR { a = s '%MODULE%' }", true, repl, root), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(root.children().empty());
    const std::vector<registrar_replacement> fits{{u"MODULE", std::u16string(259, u'x')}};
    EXPECT_EQ(run_registry_script("HKCR { a = s '%MODULE%' }", true, fits, root), S_OK);
}

TEST(TypeLibrary, RegistrationWritesAndRemovesItsKeys)
{
    static const typelib_interface iface{u"IThing", {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}},
                                         u"IThing-Interface", true};
    // Version 2.0 and locale 0x409 give the key path below; one interface is listed, and the last
    // pair is a null pointer with a count of zero.
    const type_library lib{u"ThingLib", {0xAAAAAAAA, 0xBBBB, 0xCCCC, {1, 1, 1, 1, 1, 1, 1, 1}}, 2, 0, 0x409,
                           u"Thing Library", &iface, 1, nullptr, 0};
    registry_key root;
    ASSERT_EQ(register_type_library(lib, u"/opt/lib/thing.so", root), S_OK);
    // The GUID is written in upper-case hex, with its eight trailing bytes split two and six:
    // {1,1,1,1,1,1,1,1} becomes 0101-010101010101.
    const std::u16string base = u"TypeLib\\{AAAAAAAA-BBBB-CCCC-0101-010101010101}\\2.0";
    EXPECT_EQ(*value_at(root, base), u"Thing Library");
    EXPECT_EQ(*value_at(root, base + u"\\409\\win32"), u"/opt/lib/thing.so");
    // HELPDIR is the library path without its file name: /opt/lib/thing.so gives /opt/lib.
    EXPECT_EQ(*value_at(root, base + u"\\HELPDIR"), u"/opt/lib");
    // Each listed interface gets this fixed proxy stub class id under its own GUID key.
    EXPECT_EQ(*value_at(root, u"Interface\\{11111111-2222-3333-0102-030405060708}\\ProxyStubClsid32"),
              u"{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(*value_at(root, u"Interface\\{11111111-2222-3333-0102-030405060708}\\TypeLib", u"Version"), u"2.0");
    ASSERT_EQ(unregister_type_library(lib, root), S_OK);
    EXPECT_EQ(root.find(u"TypeLib\\{AAAAAAAA-BBBB-CCCC-0101-010101010101}"), nullptr);
    EXPECT_EQ(root.find(u"Interface\\{11111111-2222-3333-0102-030405060708}"), nullptr);
    // A second unregistration finds nothing to remove and still succeeds.
    EXPECT_EQ(unregister_type_library(lib, root), S_OK); // twice is harmless
}

} // namespace
