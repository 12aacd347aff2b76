/*
 * Tests the platform layer's Windows-style COM and OLE Automation pieces: GUID text form, the
 * per-thread error-info slot, BSTR allocation, reference counting through the com_object template,
 * VARIANT copying, UTF-8 conversion, the thread locale and filled bitmaps. two_faced is a test
 * object that counts its live instances in g_live_objects, so the tests can check exactly when
 * Release destroys it. The Variant test reuses it to check that copies take and drop references.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include "platform/bitmap.h"
#include "platform/com_object.h"
#include "platform/oleauto.h"
#include "platform/locale.h"

namespace {

using namespace morvane::platform;

TEST(Guid, RegistryFormRoundTrip)
{
    // The parsed form below is the same value in lowercase, so parsing must not depend on case.
    constexpr GUID g{0x1B52685D, 0x4B16, 0x4B46, {0xA0, 0xD7, 0xD2, 0x2C, 0x38, 0x50, 0x2C, 0xA4}};
    EXPECT_EQ(format_guid(g), u"{1B52685D-4B16-4B46-A0D7-D22C38502CA4}");
    GUID parsed{};
    ASSERT_TRUE(parse_guid(u"{1b52685d-4b16-4b46-a0d7-d22c38502ca4}", parsed));
    EXPECT_EQ(parsed, g);
    // The rejected forms are missing braces, one digit short, a wrong separator, a non-hex digit,
    // and the empty string.
    const std::u16string_view bad[] = {
        u"1B52685D-4B16-4B46-A0D7-D22C38502CA4",   u"{1B52685D-4B16-4B46-A0D7-D22C38502CA}",
        u"{1B52685D-4B16-4B46-A0D7xD22C38502CA4}", u"{1B52685G-4B16-4B46-A0D7-D22C38502CA4}", u"",
    };
    for (auto text : bad) EXPECT_FALSE(parse_guid(text, parsed));
    // Failed parses leave the output GUID unchanged.
    EXPECT_EQ(parsed, g);
}

TEST(ErrorInfo, TakingClearsTheThreadSlot)
{
    // The slot starts empty, and taking from it gives an empty description.
    EXPECT_EQ(take_error_description(), u"");
    // set_error_info returns the HRESULT it was given, so it can be used directly in a return
    // statement.
    EXPECT_EQ(set_error_info(E_FAIL, IID_IExtractImage, u"src", u"why it failed"), E_FAIL);
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands the stored object to the caller and empties the slot, so the second call
    // below returns S_FALSE with a null pointer.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"src");
    SysFreeString(text);
    GUID g{};
    info->GetGUID(&g);
    EXPECT_EQ(g, IID_IExtractImage);
    info->Release();
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    EXPECT_EQ(info, nullptr);
    // A reserved argument other than zero is rejected.
    EXPECT_EQ(GetErrorInfo(1, &info), E_INVALIDARG);

    set_error_info(E_FAIL, GUID_NULL, u"", u"first");
    set_error_info(E_FAIL, GUID_NULL, u"", u"second"); // replaces and releases the first
    EXPECT_EQ(take_error_description(), u"second");
    set_error_info(E_FAIL, GUID_NULL, u"", u"dropped");
    // Passing null clears the slot, releasing the pending "dropped" entry.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(take_error_description(), u"");
}

TEST(Bstr, LengthPrefixAndEmbeddedNulls)
{
    const char16_t text[] = {u'a', 0, u'b'};
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    // The string still ends with a terminator after its stated length, even though it contains an
    // embedded null.
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);
    // Null input gives a null BSTR, a null BSTR has length 0, and freeing null does nothing.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

// An object on the shared IUnknown template, with two interfaces and a
// count of live instances.
int g_live_objects = 0;
// Construction and the private destructor adjust g_live_objects, so destruction can only come from
// the final Release.
class two_faced final : public com_object<two_faced, IErrorInfo, ISupportErrorInfo> {
public:
    two_faced() { ++g_live_objects; }
    static com_interface_map interface_map()
    {
        // IUnknown is mapped through IErrorInfo, so a query through either interface returns the
        // same IUnknown pointer, which is what COM identity requires.
        static constexpr com_interface_entry k_map[] = {
            {&IID_IUnknown, com_cast<two_faced, IErrorInfo>},
            {&IID_IErrorInfo, com_cast<two_faced, IErrorInfo>},
            {&IID_ISupportErrorInfo, com_cast<two_faced, ISupportErrorInfo>},
        };
        return make_interface_map(k_map);
    }
    HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }
    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

private:
    ~two_faced() override { --g_live_objects; }
};

TEST(ComObject, OneCountForEveryInterface)
{
    // The com_ptr holds the only reference. QueryInterface then adds one each for support, a and
    // b, so after releasing a, b and support exactly one remains.
    auto* made = new two_faced;
    com_ptr<IErrorInfo> info(made);
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(info->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    support->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a, b); // identity
    // none starts as a non-null value so that the test shows a failed query clears the
    // out-pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(info->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // A null out-pointer is refused with E_POINTER instead of being written through.
    EXPECT_EQ(info->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
    a->Release();
    b->Release();
    EXPECT_EQ(support->Release(), 1u);
    EXPECT_EQ(g_live_objects, 1);
    info.reset();
    EXPECT_EQ(g_live_objects, 0);
}

TEST(Variant, CopyOwnsStringsAndReferences)
{
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"abc");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"abc");
    // The byte length is 6 for the three UTF-16 characters, since each takes two bytes.
    EXPECT_EQ(SysStringByteLen(copy.bstrVal), 6u);
    VariantClear(&text);
    EXPECT_EQ(text.vt, VT_EMPTY);

    auto* made = new two_faced;
    // The AddRef gives the object variant its own reference, which its VariantClear later drops.
    made->AddRef();
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_UNKNOWN;
    object.punkVal = static_cast<IErrorInfo*>(made);
    // Copying over a string frees the string and takes a reference.
    ASSERT_EQ(VariantCopy(&copy, &object), S_OK);
    VariantClear(&object);
    EXPECT_EQ(g_live_objects, 1);
    VariantClear(&copy);
    EXPECT_EQ(g_live_objects, 0);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Utf8, RoundTripAndReplacement)
{
    // The last character lies outside the BMP, so the round trip also covers surrogate pairs.
    const std::u16string text = u"a\u00E9\u4E2D\U0001F600";
    EXPECT_EQ(from_utf8(to_utf8(text)), text);
    EXPECT_EQ(to_utf8(u"\u00E9"), "\xC3\xA9");
    struct item {
        std::string_view bytes;
        std::u16string_view expected;
    };
    // Each malformed sequence decodes to a single U+FFFD, and decoding then continues with the
    // following bytes.
    const item bad[] = {
        {"\xC3", u"\uFFFD"},            // truncated
        {"\xFF" "a", u"\uFFFDa"},       // not a lead byte
        {"\xC0\xAF", u"\uFFFD"},        // overlong
        {"\xED\xA0\x80", u"\uFFFD"},    // encoded surrogate
    };
    for (const item& c : bad) EXPECT_EQ(from_utf8(c.bytes), c.expected);
    // An unpaired high surrogate is encoded as the UTF-8 form of U+FFFD, followed by the x.
    const char16_t lone[] = {0xD800, u'x', 0};
    EXPECT_EQ(to_utf8(lone), "\xEF\xBF\xBDx");
}

TEST(ThreadLocale, RemembersPerThread)
{
    const LCID old = GetThreadLocale();
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    EXPECT_EQ(GetThreadLocale(), LOCALE_SYSTEM_DEFAULT);
    // Restoring the old value keeps the locale change from affecting other tests on the same
    // thread.
    SetThreadLocale(old);
}

TEST(Bitmap, FilledBitmapReadsBackTopDownAsRgba)
{
    const int before = live_bitmap_count();
    const std::uint8_t bgra[4] = {1, 2, 3, 4};
    // Every one of the 3 x 2 pixels gets the bytes 1, 2, 3, 4 in BGRA order.
    HBITMAP bitmap = create_filled_bitmap(3, 2, bgra);
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObject(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
    // Mark the bottom row in memory: it is the top row of the picture.
    static_cast<std::uint8_t*>(bm.bmBits)[0] = 9;
    bitmap_pixels pixels;
    ASSERT_TRUE(read_bitmap_rgba(bitmap, pixels));
    EXPECT_EQ(pixels.width, 3);
    EXPECT_EQ(pixels.height, 2);
    // The RGBA read-back swaps blue and red, so the first byte is 3 and alpha stays 4.
    EXPECT_EQ(pixels.rgba[0], 3);
    EXPECT_EQ(pixels.rgba[3], 4);
    // The first row is 3 pixels of 4 bytes, so offset 12 begins the second output row, and +2 is
    // its blue byte. The marked byte landing there shows the stored rows run bottom-up.
    EXPECT_EQ(pixels.rgba[3 * 4 + 2], 9); // first pixel of the bottom row
    DeleteObject(bitmap);
    // Deleting the bitmap returns the live count to its earlier value.
    EXPECT_EQ(live_bitmap_count(), before);
    EXPECT_EQ(create_filled_bitmap(0, 5, bgra), nullptr);
    EXPECT_FALSE(read_bitmap_rgba(nullptr, pixels));
}

} // namespace
