// The character locale taken from the environment at start, and the folders that the
// environment names, read in the member's encoding.
#include "service/environment.h"

#include "support/member_service.h"

#include <gtest/gtest.h>

#include <wx/string.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets variables for its lifetime (nullptr unsets one) and puts back what was there, the
// process's locale included.
using Values = std::vector<std::pair<const char*, const char*>>;

class Variables
{
public:
    explicit Variables(const Values& values)
        : locale(std::setlocale(LC_ALL, nullptr))
    {
        for (const auto& v : values) {
            const char* old = std::getenv(v.first);
            saved.push_back({v.first, old != nullptr, old ? old : ""});
            if (v.second)
                setenv(v.first, v.second, 1);
            else
                unsetenv(v.first);
        }
    }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;
    ~Variables()
    {
        for (const Saved& s : saved) {
            if (s.wasSet)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
        std::setlocale(LC_ALL, locale.c_str());
    }

private:
    struct Saved
    {
        const char* name;
        bool wasSet;
        std::string value;
    };
    std::vector<Saved> saved;
    std::string locale;
};

std::string bytes(const wxString& text)
{
    return std::string(static_cast<const char*>(text.fn_str()));
}

// The character locale comes from the environment, by the usual order of LC_ALL,
// LC_CTYPE and LANG; numbers keep the "C" form even where the environment asks for
// another, so that settings and the numbers shown read as always. A locale that is not
// installed leaves everything "C".
TEST(CharacterLocale, ComesFromTheEnvironmentAndNumbersStayC)
{
    struct Case
    {
        const char* name;
        Values variables;
        bool taken;
        const char* ctype;
    } cases[] = {
        {"LC_ALL, UTF-8", {{"LC_ALL", "de_DE.UTF-8"}}, true, "de_DE.UTF-8"},
        {"LC_ALL, Latin-1", {{"LC_ALL", "de_DE.ISO-8859-1"}}, true, "de_DE.ISO-8859-1"},
        {"LC_ALL, Turkish", {{"LC_ALL", "tr_TR.UTF-8"}}, true, "tr_TR.UTF-8"},
        {"LC_ALL, C.UTF-8", {{"LC_ALL", "C.UTF-8"}}, true, "C.UTF-8"},
        {"LANG, with LC_NUMERIC of its own",
         {{"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", "de_DE.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}},
         true, "de_DE.UTF-8"},
        {"not installed", {{"LC_ALL", "xx_YY.UTF-8"}}, false, "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variables variables(c.variables);
        std::setlocale(LC_ALL, "C");
        EXPECT_EQ(environment::useCharacterLocale(), c.taken);
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), c.ctype);
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", 2.5);
        EXPECT_STREQ(text, "2.50");
        EXPECT_EQ(wxString::Format("%.2f", 2.5), "2.50");
        double value = 0;
        EXPECT_TRUE(wxString("2.25").ToDouble(&value));
        EXPECT_EQ(value, 2.25);
    }
}

// Variables that name folders are read in the character locale's encoding, byte for
// byte; one that is set but cannot be read so gives an empty text, never the name of
// another folder.
TEST(EnvironmentFolders, AreReadInTheMembersEncoding)
{
    testsupport::TempDir top;
    const std::string utf8 = top.path() + "/Ordner-\xc3\xbc\xc3\x9f";
    const std::string latin1 = top.path() + "/Ordner-\xfc\xdf";
    ASSERT_EQ(0, mkdir(utf8.c_str(), 0700));
    ASSERT_EQ(0, mkdir(latin1.c_str(), 0700));
    struct Case
    {
        const char* locale;
        std::string value;
        bool decodes;  // false: either read byte for byte or not at all
    } cases[] = {
        {"C.UTF-8", utf8, true},
        {"de_DE.UTF-8", utf8, true},
        {"de_DE.ISO-8859-1", latin1, true},
        {"de_DE.ISO-8859-1", utf8, false},
        {"C.UTF-8", latin1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.value);
        Variables variables(Values{{"LC_ALL", c.locale}, {"DROVIK_TEST_FOLDER", c.value.c_str()},
                             {"HOME", c.value.c_str()}, {"TMPDIR", c.value.c_str()}});
        ASSERT_TRUE(environment::useCharacterLocale()) << "the locale is not installed (scripts/deps makes it)";
        wxString value;
        EXPECT_TRUE(environment::pathVariable("DROVIK_TEST_FOLDER", &value));
        for (const wxString& read : {value, environment::homeFolder(), environment::temporaryFolder()}) {
            if (c.decodes || !read.empty()) {
                EXPECT_EQ(bytes(read), c.value);
            }
        }
    }
}

// Unset and empty variables fall back as they always did: HOME to the account's home,
// TMPDIR to TMP, TEMP and /tmp; a temporary folder that does not exist is passed over,
// and trailing separators go.
TEST(EnvironmentFolders, UnsetOrEmptyFallBack)
{
    testsupport::TempDir top;
    const std::string made = top.path() + "/t";
    ASSERT_EQ(0, mkdir(made.c_str(), 0700));
    const std::string missing = top.path() + "/missing";
    const std::string slashes = made + "//";
    struct passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    const std::string accountHome = account->pw_dir;

    Variables locale(Values{{"LC_ALL", "C.UTF-8"}});
    ASSERT_TRUE(environment::useCharacterLocale());
    wxString value = "untouched";
    {
        Variables unset(Values{{"DROVIK_TEST_FOLDER", nullptr}});
        EXPECT_FALSE(environment::pathVariable("DROVIK_TEST_FOLDER", &value));
    }
    {
        Variables empty(Values{{"DROVIK_TEST_FOLDER", ""}});
        EXPECT_FALSE(environment::pathVariable("DROVIK_TEST_FOLDER", &value));
    }
    EXPECT_EQ(value, "untouched");
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        Variables variables(Values{{"HOME", home}});
        EXPECT_EQ(bytes(environment::homeFolder()), accountHome);
    }

    struct Case
    {
        const char* tmpdir;
        const char* tmp;
        const char* temp;
        std::string found;
    } cases[] = {
        {slashes.c_str(), nullptr, nullptr, made},
        {"/", nullptr, nullptr, "/"},
        {missing.c_str(), made.c_str(), nullptr, made},
        {"", nullptr, made.c_str(), made},
        {missing.c_str(), missing.c_str(), missing.c_str(), "/tmp"},
        {nullptr, nullptr, nullptr, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        Variables variables(Values{{"TMPDIR", c.tmpdir}, {"TMP", c.tmp}, {"TEMP", c.temp}});
        EXPECT_EQ(bytes(environment::temporaryFolder()), c.found);
    }
}

TEST(EnvironmentFolders, TheRunningProgramsOwnFile)
{
    char target[4096];
    const ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
    ASSERT_GT(length, 0);
    EXPECT_EQ(bytes(environment::executablePath()), std::string(target, static_cast<size_t>(length)));
}

} // namespace
