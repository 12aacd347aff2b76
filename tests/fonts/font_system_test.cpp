// The system's font library (fontconfig, FreeType, HarfBuzz and what they
// bring) is a shared object of its own that only documents with text load.
#include <gtest/gtest.h>

#include <link.h>

#include <cstring>

#include "fonts/font_system.h"
#include "render/render_test_util.h"

namespace morvane::test {
namespace {

// Whether the process has the font library mapped: looked up among the
// loaded objects by file name (a look-up through dlopen would search by
// name from the caller's run path, which a sanitizer runtime wrapping
// dlopen replaces with its own).
bool font_library_loaded()
{
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const char* name = info->dlpi_name ? info->dlpi_name : "";
            const char* slash = std::strrchr(name, '/');
            if (std::strcmp(slash ? slash + 1 : name, "libmorvane-fonts.so") == 0) *static_cast<bool*>(data) = true;
            return 0;
        },
        &found);
    return found;
}

// Every step runs in a fresh process (the other tests of this program load
// the library for their own text): the exit code names the first step whose
// expectation failed.
TEST(FontSystemDeathTest, OnlyDocumentsWithTextLoadTheLibrary)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (font_library_loaded()) _exit(1);
            {
                engine_rendered shapes(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">
                    <rect width="20" height="20" fill="red" style="font-family: Arial"/></svg>)",
                                       20, 20);
                if (shapes.at(10, 10).r != 255) _exit(2);
            }
            if (font_library_loaded()) _exit(3);
            {
                engine_rendered text(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">
                    <text x="0" y="30" font-family="sans-serif" font-size="40">M</text></svg>)",
                                     40, 40);
                bool inked = false;
                for (int y = 0; y < 40; ++y)
                    for (int x = 0; x < 40; ++x) inked = inked || text.at(x, y).a != 0;
                if (!inked) _exit(4);
            }
            if (!font_library_loaded()) _exit(5);
            _exit(system_font_families().empty() ? 6 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace morvane::test
