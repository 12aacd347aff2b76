// Conditional processing: the three tests and the user language.
#include "svg/svg_conditions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/locale.h"

namespace morvane::svg {
namespace {

// SVG 1.1 feature strings used in the feature lists below.
const std::u16string k_shape = u"http://www.w3.org/TR/SVG11/feature#Shape";
const std::u16string k_filter = u"http://www.w3.org/TR/SVG11/feature#Filter";

TEST(svg_conditions, required_features)
{
    struct feature_case {
        std::u16string value;
        int expected;
    };
    // A list passes only if every entry is supported, so Shape passes and Shape with Filter fails.
    // DOM feature names take an optional version and a leading plus sign.
    const feature_case cases[] = {
        {k_shape, 1},
        {k_shape + u" " + k_filter, 0},
        {u"Core 2.0", 1},
        {u"XML 3.0", 0},
        {u"+Core", 1},
        {u"XML Core 3.0", 1},
        {k_shape + u" Core", 0}, // DOM and SVG features do not mix
        {k_shape + u" 1.1", 0},  // SVG feature strings carry no version
        {u"org.w3c.svg.static", 1},
        {u"http://www.w3.org/TR/SVG11/feature#Animation", 0},
    };
    for (const feature_case& c : cases)
        EXPECT_EQ(evaluate_required_features(c.value), c.expected) << std::string(c.value.begin(), c.value.end());
    // An unknown extension fails, while a list with only whitespace passes.
    EXPECT_EQ(evaluate_required_extensions(u"http://example.org/bogus"), 0);
    EXPECT_EQ(evaluate_required_extensions(u"  "), 1);
}

TEST(svg_conditions, system_language_matches_tags_and_primary_parts)
{
    struct language_case {
        std::u16string value, user;
        int expected;
    };
    // An entry matches the user tag ignoring case, or when the entry's primary part equals the
    // user tag: en-US matches en and de matches de-DE, but d, english and en-GB against en-US do
    // not. Blank entries never match.
    const language_case cases[] = {
        {u"fr, en", u"en", 1},      {u"fr,de", u"en", 0},     {u"en-US", u"en", 1},
        {u"english", u"en", 0},     {u"EN", u"en", 1},        {u"en-US", u"en-US", 1},
        {u"EN-us", u"en-US", 1},    {u"en-GB", u"en-US", 0},  {u"ru-RU", u"en", 0},
        {u"de", u"de-DE", 1},       {u"d", u"de-DE", 0},      {u" , ,", u"en", 0},
    };
    for (const language_case& c : cases)
        EXPECT_EQ(evaluate_system_language(c.value, c.user), c.expected)
            << std::string(c.value.begin(), c.value.end()) << " / " << std::string(c.user.begin(), c.user.end());
}

TEST(svg_conditions, user_language_from_locale_names)
{
    struct locale_case {
        const char* name;
        std::u16string expected;
    };
    // The territory separator becomes a hyphen and the codeset and @modifier are dropped; C,
    // POSIX, the empty name and a name with non-ASCII bytes all fall back to en.
    const locale_case cases[] = {
        {"de_DE.UTF-8", u"de-DE"}, {"de_AT", u"de-AT"},    {"C", u"en"},     {"C.UTF-8", u"en"},
        {"POSIX", u"en"},          {"", u"en"},            {"fr", u"fr"},    {"sr_RS@latin", u"sr-RS"},
        {"en_US", u"en-US"},       {"x\xc3\xa9", u"en"},
    };
    for (const locale_case& c : cases) EXPECT_EQ(user_language_from_locale(c.name), c.expected) << c.name;
}

#ifdef _WIN32
// Windows shims: _putenv_s with an empty value removes the variable.
void setenv(const char* name, const char* value, int) { _putenv_s(name, value); }
void unsetenv(const char* name) { _putenv_s(name, ""); }
#endif

// Restores the environment variables a test changed.
class scoped_environment {
public:
    // Saves and then unsets all four variables, so each test starts with none of them set.
    scoped_environment()
    {
        for (const char* name : k_names)
            if (const char* v = std::getenv(name)) m_saved.emplace_back(name, v);
        for (const char* name : k_names) unsetenv(name);
    }
    ~scoped_environment()
    {
        for (const char* name : k_names) unsetenv(name);
        // Unsetting first keeps variables that were absent before the test absent after it.
        for (const auto& [name, value] : m_saved) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr const char* k_names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST(svg_conditions, process_language_follows_the_environment_in_order)
{
    scoped_environment env;
    // Precedence runs LANGUAGE, then LC_ALL, then LC_MESSAGES, then LANG; LANGUAGE uses the first
    // entry of its colon-separated list.
    EXPECT_EQ(process_user_language(), u"en");
    setenv("LANG", "de_AT.UTF-8", 1);
    EXPECT_EQ(process_user_language(), u"de-AT");
    setenv("LC_MESSAGES", "fr_FR", 1);
    EXPECT_EQ(process_user_language(), u"fr-FR");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(process_user_language(), u"en");
    setenv("LANGUAGE", "pt_BR:pt", 1);
    EXPECT_EQ(process_user_language(), u"pt-BR");
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    // With all four unset, the thread locale is used; the test expects this locale id to give
    // de-CH.
    SetThreadLocale(0x0807);
    EXPECT_EQ(process_user_language(), u"de-CH");
    // Puts the user default back for later tests.
    SetThreadLocale(LOCALE_USER_DEFAULT);
}

} // namespace
} // namespace morvane::svg
