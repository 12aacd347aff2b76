/*
 * Drives the shell thumbnail object as a file manager would: Load a path through IPersistFile, fix
 * the size with GetLocation, then ask IExtractImage2::Extract for a bitmap. The thumbnail helper
 * creates the object and releases both interface pointers at scope end, and temp_file writes each
 * fixture into the test temporary directory. The tests cover COM identity and the dispatch type
 * info, argument checks and their result codes, the file size cap applied at Load, and decoding of
 * plain, gzipped and broken documents at Extract. After each failure they check the cause left for
 * platform::take_error_description. Leaks are caught by comparing platform::live_bitmap_count
 * before and after, and some tests read the object's fields m_size, m_loaded and m_path directly.
 */
#include "shell/ext_thumbnail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "dom/dom_core.h"
#include "dom/dom_svg.h"
#include "platform/bitmap.h"
#include "shell/module.h"

#include "support/gzip.h"

namespace morvane::shell {
namespace {

using morvane::test::gzip;

using platform::from_utf8;

// An empty 10 x 10 document paints nothing, so every pixel of its thumbnail keeps the background,
// which the corner checks below rely on.
constexpr char k_svg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";

// Writes the content byte for byte and replaces any earlier file of that name. The stream closes
// as the function returns, so the file is complete before a test loads it.
std::string temp_file(const std::string& name, const std::string& content)
{
    const std::string path = ::testing::TempDir() + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

// An object with its IExtractImage2 side, released at scope end.
struct thumbnail {
    IPersistFile* persist = nullptr;
    IExtractImage2* extract = nullptr;
    // Creates the object asking for IPersistFile and takes IExtractImage2 from it, so each test
    // holds exactly two references, both released in the destructor.
    thumbnail()
    {
        EXPECT_EQ(create_ext_thumbnail(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
        EXPECT_EQ(persist->QueryInterface(IID_IExtractImage2, reinterpret_cast<void**>(&extract)), S_OK);
    }
    ~thumbnail()
    {
        extract->Release();
        persist->Release();
    }
    // Reaches the implementation behind the IPersistFile pointer so tests can read its fields
    // m_size, m_loaded and m_path.
    CExtThumbnail& object() { return *static_cast<CExtThumbnail*>(persist); }
    // Converts the UTF-8 path to the UTF-16 string the interface takes, with 0 as the open mode.
    HRESULT load(const std::string& path) { return persist->Load(from_utf8(path).c_str(), 0); }
    // Records the thumbnail size through GetLocation with no path buffer, priority or flags; 32 is
    // the recommended colour depth argument.
    HRESULT size(LONG cx, LONG cy)
    {
        const SIZE s{cx, cy};
        return extract->GetLocation(nullptr, 0, nullptr, &s, 32, nullptr);
    }
};

TEST(ExtThumbnail, InterfacesAndIdentity)
{
    thumbnail t;
    // Every interface the object claims, each reached from the IExtractImage2 pointer.
    const IID iids[] = {IID_IUnknown,   IID_IDispatch,       IID_IPersist,       IID_IPersistFile,
                        IID_IExtractImage, IID_IExtractImage2, IID_ISupportErrorInfo, IID_IExtThumbnail};
    IUnknown* identity = nullptr;
    // COM identity: querying any of the interfaces for IUnknown must give back this same pointer,
    // which the loop compares against.
    ASSERT_EQ(t.persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (const IID& iid : iids) {
        IUnknown* p = nullptr;
        ASSERT_EQ(t.extract->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
        IUnknown* back = nullptr;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back));
        EXPECT_EQ(back, identity);
        back->Release();
        p->Release();
    }
    identity->Release();
    // Preset to a non-null value so the check below proves that a refused query clears the out
    // pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(t.persist->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    CLSID clsid{};
    EXPECT_EQ(t.persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ExtThumbnail);
    EXPECT_EQ(t.persist->GetClassID(nullptr), E_POINTER);
    // Of the IPersistFile methods tried here, only GetClassID does work; the saving and
    // dirty-state ones report E_NOTIMPL.
    EXPECT_EQ(t.persist->IsDirty(), E_NOTIMPL);
    EXPECT_EQ(t.persist->Save(u"x", 1), E_NOTIMPL);
    EXPECT_EQ(t.persist->SaveCompleted(u"x"), E_NOTIMPL);
    LPOLESTR name = nullptr;
    EXPECT_EQ(t.persist->GetCurFile(&name), E_NOTIMPL);
}

TEST(ExtThumbnail, DispatchDescribesTheDualInterface)
{
    thumbnail t;
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(t.persist->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &info), S_OK);
    GUID guid{};
    info->GetGuid(&guid);
    EXPECT_EQ(guid, IID_IExtThumbnail);
    BSTR name = nullptr, doc = nullptr;
    // Member id -1 asks for the documentation of the type itself rather than of one of its
    // members.
    ASSERT_EQ(info->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"IExtThumbnail");
    EXPECT_EQ(std::u16string(doc), u"IExtThumbnail-Interface");
    SysFreeString(name);
    SysFreeString(doc);
    info->Release();
    // Only index 0 exists, matching the count of 1 reported above.
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    char16_t member[] = u"Anything";
    LPOLESTR names[] = {member};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(dispatch->Invoke(1, IID_IUnknown, 0, 0, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    dispatch->Release();
}

TEST(ExtThumbnail, GetLocationChecksAndFlags)
{
    struct item {
        LONG cx, cy;
        DWORD flags_in;
        HRESULT expected;
        DWORD flags_out;
    };
    // A zero or negative width, or a zero height, fails before anything is written. An accepted
    // call ORs 0x402 into the caller's flags (0 gives 0x402, 0x10 gives 0x412), and the
    // asynchronous flag turns S_OK into E_PENDING.
    const item cases[] = {
        {96, 64, 0, S_OK, 0x402},
        {96, 64, IEIFLAG_ASYNC, E_PENDING, 0x403},
        {96, 64, 0x10, S_OK, 0x412},
        {0, 64, 0, E_FAIL, 0},
        {96, 0, 0, E_FAIL, 0},
        {-5, 64, 0, E_FAIL, 0},
        {96, -64, 0, S_OK, 0x402}, // passes here, fails in Extract
    };
    for (const item& c : cases) {
        thumbnail t;
        DWORD flags = c.flags_in, priority = 0;
        const SIZE s{c.cx, c.cy};
        EXPECT_EQ(t.extract->GetLocation(nullptr, 0, &priority, &s, 32, &flags), c.expected);
        // On failure m_size keeps its initial zero width and the flags come back unchanged.
        if (c.expected == E_FAIL) {
            EXPECT_EQ(flags, c.flags_in); // nothing touched
            EXPECT_EQ(t.object().m_size.cx, 0);
        } else {
            EXPECT_EQ(flags, c.flags_out);
            EXPECT_EQ(priority, IEIT_PRIORITY_NORMAL);
            EXPECT_EQ(t.object().m_size.cy, c.cy);
        }
    }
    thumbnail t;
    // A null size pointer is refused as well.
    EXPECT_EQ(t.extract->GetLocation(nullptr, 0, nullptr, nullptr, 32, nullptr), E_FAIL);
}

TEST(ExtThumbnail, GetLocationCopiesATruncatedPath)
{
    thumbnail t;
    const std::string path = temp_file("morvane_location.svg", k_svg);
    ASSERT_EQ(t.load(path), S_OK);
    // Eight characters of room hold seven of the path plus the terminating null, so the copy is
    // cut to the path's first seven characters.
    char16_t buffer[8];
    const SIZE s{10, 10};
    ASSERT_EQ(t.extract->GetLocation(buffer, 8, nullptr, &s, 32, nullptr), S_OK);
    EXPECT_EQ(std::u16string(buffer), from_utf8(path).substr(0, 7));
    char16_t full[512];
    t.extract->GetLocation(full, 512, nullptr, &s, 32, nullptr);
    EXPECT_EQ(std::u16string(full), from_utf8(path));
}

TEST(ExtThumbnail, LoadRefusesMissingDirectoriesAndLargeFiles)
{
    struct item {
        std::string path;
        HRESULT expected;
        const char16_t* cause;
    };
    // The cap lies between 0x3FFFFF and 0x400000 bytes: exactly 4194304 bytes is refused and one
    // byte less is accepted. A directory is not a readable file, while an empty file passes Load
    // and fails only when parsed.
    const item cases[] = {
        {temp_file("morvane_limit_ok.svg", std::string(0x3FFFFF, ' ')), S_OK, nullptr},
        {temp_file("morvane_limit_over.svg", std::string(0x400000, ' ')), E_FAIL, u"file too large: 4194304 bytes"},
        {::testing::TempDir() + "morvane_no_such_file.svg", E_FAIL, u"file not found"},
        {::testing::TempDir(), E_FAIL, u"not a readable file"},
        {temp_file("morvane_empty.svg", ""), S_OK, nullptr},
    };
    for (const item& c : cases) {
        thumbnail t;
        EXPECT_EQ(t.load(c.path), c.expected) << c.path;
        EXPECT_EQ(t.object().m_loaded, c.expected == S_OK);
        EXPECT_EQ(t.object().m_path, from_utf8(c.path)); // kept even when refused
        // The description is the cause set by the last failure. rfind from position 0 tests that
        // it starts with the expected text, so only that prefix must match.
        const std::u16string cause = platform::take_error_description();
        if (c.cause) {
            EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << platform::to_utf8(cause);
        }
        // After a refused Load the object stays unusable even with a valid size: Extract fails and
        // leaves the out pointer, preset to 1, as it was.
        if (c.expected == E_FAIL) {
            ASSERT_EQ(t.size(16, 16), S_OK);
            HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
            EXPECT_EQ(t.extract->Extract(&bitmap), E_FAIL);
            EXPECT_EQ(bitmap, reinterpret_cast<HBITMAP>(1)); // untouched
        }
    }
}

TEST(ExtThumbnail, ExtractNeedsLoadAndSize)
{
    // Extract needs a successful Load and then a GetLocation with positive width and height.
    // GetLocation lets a negative height through, and Extract rejects it.
    const std::string path = temp_file("morvane_pre.svg", k_svg);
    HBITMAP bitmap = nullptr;
    {
        thumbnail t;
        EXPECT_EQ(t.size(16, 16), S_OK);
        EXPECT_EQ(t.extract->Extract(&bitmap), E_FAIL); // before Load
    }
    {
        thumbnail t;
        EXPECT_EQ(t.load(path), S_OK);
        EXPECT_EQ(t.extract->Extract(&bitmap), E_FAIL); // before GetLocation
        EXPECT_EQ(t.size(16, -16), S_OK);
        EXPECT_EQ(t.extract->Extract(&bitmap), E_FAIL); // negative height
        EXPECT_EQ(t.extract->Extract(nullptr), E_POINTER);
    }
    // None of the failing calls wrote a bitmap.
    EXPECT_EQ(bitmap, nullptr);
}

// Pixels lie row by row at four bytes each. The four bytes of (x, y) are packed with the first in
// the top byte, so the white background of opacity 0 reads 0xFFFFFF00.
std::uint32_t rgba_at(const platform::bitmap_pixels& p, int x, int y)
{
    const std::uint8_t* q = p.rgba.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
    return static_cast<std::uint32_t>(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3];
}

TEST(ExtThumbnail, ExtractReturnsABitmapOfExactlyTheSize)
{
    const std::string gz = gzip(k_svg);
    struct item {
        std::string path;
        LONG cx, cy;
    };
    // The bitmap must match the requested size whatever the document's own size: 37 x 21 from a 10
    // x 10 document, 64 x 32 from the fixture.
    const item cases[] = {
        {temp_file("morvane_plain.svg", k_svg), 37, 21},
        {temp_file("morvane_packed.svgz", gz), 16, 16},
        {temp_file("morvane_gzip_named.svg", gz), 16, 16}, // the bytes decide, not the name
        {temp_file("morvane_bom.svg", "\xEF\xBB\xBF" + std::string(k_svg)), 9, 9},
        {temp_file("morvane_no_svg.svg", "<html/>"), 8, 8},   // no svg element: painted unfitted
        {temp_file("morvane_unknown.ext", k_svg), 8, 8},     // no MIME type
        {std::string(MORVANE_FIXTURES) + "/shell/wide.svg", 64, 32},
    };
    // Comparing the live bitmap count before and after proves each Extract, including the second
    // one per object, was matched by a DeleteObject.
    const int before = platform::live_bitmap_count();
    for (const item& c : cases) {
        thumbnail t;
        ASSERT_EQ(t.load(c.path), S_OK) << c.path;
        ASSERT_EQ(t.size(c.cx, c.cy), S_OK);
        HBITMAP bitmap = nullptr;
        ASSERT_EQ(t.extract->Extract(&bitmap), S_OK) << c.path << ": "
                                                      << platform::to_utf8(platform::take_error_description());
        platform::bitmap_pixels pixels;
        ASSERT_TRUE(platform::read_bitmap_rgba(bitmap, pixels));
        EXPECT_EQ(pixels.width, c.cx);
        EXPECT_EQ(pixels.height, c.cy);
        // Uncovered pixels keep the background: white, opacity 0.
        EXPECT_EQ(rgba_at(pixels, 0, 0), 0xFFFFFF00u);
        EXPECT_EQ(rgba_at(pixels, c.cx - 1, c.cy - 1), 0xFFFFFF00u);
        DeleteObject(bitmap);
        // A second Extract with another size works on the same object.
        ASSERT_EQ(t.size(5, 7), S_OK);
        ASSERT_EQ(t.extract->Extract(&bitmap), S_OK);
        ASSERT_TRUE(platform::read_bitmap_rgba(bitmap, pixels));
        EXPECT_EQ(pixels.height, 7);
        DeleteObject(bitmap);
    }
    EXPECT_EQ(platform::live_bitmap_count(), before);
}

TEST(ExtThumbnail, ExtractBuildsNoDom)
{
    // Scripts and event attributes included: the thumbnail engine has no DOM
    // for them to reach, so none is made.
    const std::string path = temp_file(
        "morvane_scripted.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10' onload='x()'>"
        "<script>x = function() {}</script><rect width='5' height='5' onclick='x()'/></svg>");
    // Both are static counters, so unchanged values mean Extract created no DOM implementation and
    // no SVG wrapper.
    const long before = dom::dom_implementation::instances_created();
    const long wrappers_before = dom::svg::svg_dom_factory::wrappers_created();
    thumbnail t;
    ASSERT_EQ(t.load(path), S_OK);
    ASSERT_EQ(t.size(16, 16), S_OK);
    HBITMAP bitmap = nullptr;
    ASSERT_EQ(t.extract->Extract(&bitmap), S_OK);
    DeleteObject(bitmap);
    EXPECT_EQ(dom::dom_implementation::instances_created(), before);
    EXPECT_EQ(dom::svg::svg_dom_factory::wrappers_created(), wrappers_before);
}

TEST(ExtThumbnail, BrokenDocumentsFailWithACause)
{
    // Half of a gzip stream with one byte flipped. The exact error depends on where inflation
    // breaks, so this case only checks that some cause is given.
    std::string corrupt = gzip(std::string(5000, 'x'));
    corrupt.resize(corrupt.size() / 2);
    corrupt[12] ^= 0x55;
    // A few kilobytes that expand past the inflate cap.
    const std::string bomb = gzip("<svg>" + std::string(17 << 20, ' ') + "</svg>");
    struct item {
        std::string path;
        const char16_t* cause;
    };
    const item cases[] = {
        {temp_file("morvane_broken.svg", "<svg><g></svg>"), u"not well-formed XML (mismatched tag) at line 1, column 10"},
        {temp_file("morvane_empty2.svg", ""), u"not well-formed XML (no element found) at line 1, column 0"},
        // Starts like gzip but is not: read from its first byte again.
        {temp_file("morvane_false_gzip.svg", "\x1F<svg xmlns='http://www.w3.org/2000/svg'/>"),
         u"not well-formed XML (not well-formed (invalid token)) at line 1, column 0"},
        {temp_file("morvane_corrupt.svgz", corrupt), nullptr},
        {temp_file("morvane_bomb.svgz", bomb), u"gzip data expand to more than 16 MiB"},
    };
    const int before = platform::live_bitmap_count();
    for (const item& c : cases) {
        thumbnail t;
        // Load only looks at the file itself. Parsing and inflation happen in Extract, which is
        // where each of these fails.
        ASSERT_EQ(t.load(c.path), S_OK);
        ASSERT_EQ(t.size(16, 16), S_OK);
        HBITMAP bitmap = nullptr;
        EXPECT_EQ(t.extract->Extract(&bitmap), E_FAIL) << c.path;
        EXPECT_EQ(bitmap, nullptr);
        const std::u16string cause = platform::take_error_description();
        EXPECT_FALSE(cause.empty());
        if (c.cause) {
            EXPECT_EQ(cause, c.cause);
        }
    }
    EXPECT_EQ(platform::live_bitmap_count(), before);
}

TEST(ExtThumbnail, DateStampIsTheLastWriteTime)
{
    const std::string path = temp_file("morvane_stamp.svg", k_svg);
    // Sets the access time to 1000 s and the modification time to 1600000000 s plus 250 ns after
    // the Unix epoch; only the modification time is expected back.
    struct timespec times[2] = {{1000, 0}, {1600000000, 250}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    thumbnail t;
    ASSERT_EQ(t.load(path), S_OK);
    FILETIME stamp{};
    ASSERT_EQ(t.extract->GetDateStamp(&stamp), S_OK);
    const unsigned long long ticks = (static_cast<unsigned long long>(stamp.dwHighDateTime) << 32) | stamp.dwLowDateTime;
    // FILETIME counts 100-ns ticks from 1601, which is 11644473600 s before the Unix epoch; the
    // 250 ns truncate to 2 ticks.
    EXPECT_EQ(ticks, (1600000000ULL + 11644473600ULL) * 10000000ULL + 2);
    // The stamp is read from the file on each call rather than kept from Load, so deleting the
    // file makes the next call fail.
    std::remove(path.c_str());
    EXPECT_EQ(t.extract->GetDateStamp(&stamp), E_FAIL);
    EXPECT_EQ(platform::take_error_description(), u"file not found");
}


TEST(ExtThumbnail, ASizeBeyondTheSurfaceLimitFailsCleanly)
{
    const std::string path = temp_file("morvane_huge.svg", k_svg);
    const int before = platform::live_bitmap_count();
    thumbnail t;
    ASSERT_EQ(t.load(path), S_OK);
    // GetLocation accepts the size. The surface limit is met only when Extract tries to make the
    // bitmap, and no bitmap is left behind.
    ASSERT_EQ(t.size(100000, 100000), S_OK);
    HBITMAP bitmap = nullptr;
    EXPECT_EQ(t.extract->Extract(&bitmap), E_FAIL);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(platform::take_error_description(), u"cannot make a bitmap of 100000 x 100000 pixels");
    EXPECT_EQ(platform::live_bitmap_count(), before);
}

// Several file-manager threads extracting at once share only the module.
TEST(ExtThumbnail, ConcurrentExtractionsAreIndependent)
{
    const std::string path = std::string(MORVANE_FIXTURES) + "/shell/wide.svg";
    const int before = platform::live_bitmap_count();
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    // Each of four threads runs five rounds with its own object, sized 16 + i by 16 + round, and
    // counts only bitmaps of the matching size. Each thread writes only its own element of ok, so
    // the counts need no lock.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                IExtractImage* extract = nullptr;
                IPersistFile* persist = nullptr;
                // A failed creation ends the thread early, leaving its count below 5 so the final
                // check fails.
                if (create_ext_thumbnail(IID_IPersistFile, reinterpret_cast<void**>(&persist)) != S_OK) return;
                persist->QueryInterface(IID_IExtractImage, reinterpret_cast<void**>(&extract));
                const SIZE s{16 + i, 16 + round};
                HBITMAP bitmap = nullptr;
                if (persist->Load(from_utf8(path).c_str(), 0) == S_OK &&
                    extract->GetLocation(nullptr, 0, nullptr, &s, 32, nullptr) == S_OK &&
                    extract->Extract(&bitmap) == S_OK) {
                    BITMAP bm{};
                    GetObject(bitmap, sizeof bm, &bm);
                    if (bm.bmWidth == s.cx && bm.bmHeight == s.cy) ++ok[i];
                    DeleteObject(bitmap);
                }
                extract->Release();
                persist->Release();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, std::vector<int>(4, 5));
    EXPECT_EQ(platform::live_bitmap_count(), before);
    // All objects have been released by now, so the module reports that it can be unloaded.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

} // namespace
} // namespace morvane::shell
