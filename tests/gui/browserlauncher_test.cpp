// The browser launcher against a desktop association of its own: a .desktop file whose
// Exec line is a script that records the arguments it gets.
#include <gtest/gtest.h>

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/mimetype.h>
#include <wx/utils.h>

#include <unistd.h>

#include <map>

#include "support/desktop.h"
#include "support/guitest.h"
#include "ui/browserlauncher.h"

namespace {

using browserlaunch::addressMark;
using guitest::Desktop;

wxArrayString strings(std::initializer_list<wxString> list)
{
    wxArrayString a;
    for (const wxString& s : list)
        a.Add(s);
    return a;
}

// An address with everything a shell or an argument splitter would act on.
const wxString nastyUrl =
    "http://members.example/cgi-bin/login.cgi?id=X123456&pw=se cr\"e't;$(touch x)&tool_redirect=11";

}

TEST(BrowserCommand, AddressGoesInAsOneArgument)
{
    const wxString url = nastyUrl;
    struct Case {
        wxString command;
        wxArrayString args;
    } cases[] = {
        {wxString("prog ") + addressMark, strings({"prog", url})},
        {wxString("/usr/bin/prog --new-window ") + addressMark, strings({"/usr/bin/prog", "--new-window", url})},
        {wxString("'/opt/my browser/run' \"") + addressMark + "\"", strings({"/opt/my browser/run", url})},
        {wxString("prog --url=") + addressMark, strings({"prog", "--url=" + url})},
        {wxString("prog file://") + addressMark, strings({"prog", url})},
        {"file:///usr/bin/prog -x", strings({"/usr/bin/prog", "-x", url})},
        {"prog", strings({"prog", url})},
        {"", wxArrayString()},
        {addressMark, wxArrayString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browserlaunch::commandArguments(c.command, url), c.args) << c.command;

    // The address's own "file://" stays.
    const wxString withFile = "http://h.example/?next=file://x";
    EXPECT_EQ(browserlaunch::commandArguments(wxString("prog ") + addressMark, withFile),
              strings({"prog", withFile}));
}

TEST(BrowserCommand, OnlyWebAddressesAndTracesWithoutQuery)
{
    struct Case {
        const char* url;
        bool web;
    } cases[] = {
        {"http://h.example/", true},   {"https://h.example/x", true}, {"HTTP://h.example/", true},
        {"file:///etc/passwd", false}, {"ftp://h.example/", false},   {"javascript:alert(1)", false},
        {" http://h.example/", false}, {"-http://h.example/", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browserlaunch::isWebAddress(c.url), c.web) << c.url;

    EXPECT_EQ(browserlaunch::withoutQuery("http://h/cgi-bin/login.cgi?id=X1&pw=secret"), "http://h/cgi-bin/login.cgi");
    EXPECT_EQ(browserlaunch::withoutQuery("http://h/help.html"), "http://h/help.html");
}

TEST(BrowserLauncher, StartsTheAssociatedBrowserWithTheAddressAsOneArgument)
{
    Desktop desktop(Desktop::Recorder);
    guitest::LogCapture log;
    BrowserLauncher launcher;
    EXPECT_EQ(launcher.openUrl(nastyUrl), 0);
    const wxArrayString args = desktop.recorded();
    ASSERT_EQ(args.size(), 3u) << "the script, --new-window and the address";
    EXPECT_EQ(args[1], "--new-window");
    EXPECT_EQ(args[2], nastyUrl);
    EXPECT_FALSE(wxFileExists("x")) << "nothing in the address ran";

    // No trace line carries the query, which holds the password.
    EXPECT_TRUE(log.contains("Executing command"));
    for (const wxString& line : log.messages) {
        EXPECT_FALSE(line.Contains("se cr")) << line;
        EXPECT_FALSE(line.Contains("pw=")) << line;
    }
}

TEST(BrowserLauncher, RefusesWhatIsNotAWebAddress)
{
    Desktop desktop(Desktop::Recorder);
    BrowserLauncher launcher;
    for (const char* url : {"file:///etc/passwd", "--help", "javascript:alert(1)"})
        EXPECT_EQ(launcher.openUrl(url), 325) << url;
    guitest::yieldFor(300);
    EXPECT_FALSE(wxFileExists(desktop.record())) << "nothing was started";
}

TEST(BrowserLauncher, FailureCodes)
{
    {
        // The association names a program that is not there.
        Desktop desktop(Desktop::MissingProgram);
        BrowserLauncher launcher;
        EXPECT_EQ(launcher.openUrl("http://h.example/"), 325);
    }
    {
        // Neither an association nor the desktop's opener.
        Desktop desktop(Desktop::None);
        BrowserLauncher launcher;
        EXPECT_EQ(launcher.openUrl("http://h.example/"), 324);
        EXPECT_EQ(launcher.openUrl("https://h.example/"), 324);
    }
}

TEST(BrowserLauncher, FallsBackToTheDesktopOpener)
{
    Desktop desktop(Desktop::None, true);
    BrowserLauncher launcher;
    EXPECT_EQ(launcher.openUrl(nastyUrl), 0);
    const wxArrayString args = desktop.recorded();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_TRUE(args[0].EndsWith("/xdg-open"));
    EXPECT_EQ(args[1], nastyUrl);
}

TEST(BrowserLauncher, DesktopOpenerWhenTheAssociatedBrowserCannotStart)
{
    struct Case {
        Desktop::Browser browser;
        bool withXdgOpen;
        int code;
        const char* startedProgram;  // ends the path of the program that ran; null: none ran
    } cases[] = {
        // The toolkit reads the association's path in lower case: the program is not found.
        {Desktop::RecorderUnderCapitals, true, 0, "/xdg-open"},
        {Desktop::RecorderUnderCapitals, false, 325, nullptr},
        {Desktop::MissingProgram, true, 0, "/xdg-open"},
        // A browser that starts is preferred to the opener.
        {Desktop::Recorder, true, 0, "/record.sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "browser " << c.browser << ", opener " << c.withXdgOpen);
        Desktop desktop(c.browser, c.withXdgOpen);
        BrowserLauncher launcher;
        EXPECT_EQ(launcher.openUrl(nastyUrl), c.code);
        const wxArrayString args = desktop.recorded(c.startedProgram ? 5000 : 300);
        if (!c.startedProgram) {
            EXPECT_TRUE(args.empty());
            continue;
        }
        if (args.empty()) {
            ADD_FAILURE() << "nothing was started";
            continue;
        }
        EXPECT_TRUE(args[0].EndsWith(c.startedProgram)) << args[0];
        EXPECT_EQ(args.back(), nastyUrl);
        EXPECT_FALSE(wxFileExists("x")) << "nothing in the address ran";
    }
}
