// The browser launcher against a desktop association of its own: a .desktop file whose
// Exec line is a script that records the arguments it gets.
#include <gtest/gtest.h>

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/mimetype.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/desktop.h"
#include "support/guitest.h"
#include "support/member_service.h"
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

// Captures what this process, and every program it starts meanwhile, writes on standard
// output and standard error.
class StreamCapture {
public:
    StreamCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut = dup(1);
        savedErr = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    ~StreamCapture()
    {
        restore();
        unlink(path.c_str());
    }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // What was written so far; a program started meanwhile may still add to it.
    std::string text() const
    {
        std::string all;
        if (FILE* in = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
                all.append(buffer, n);
            std::fclose(in);
        }
        return all;
    }
    // Ends the capture: this process writes to its own streams again.
    void restore()
    {
        if (savedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut, 1);
        dup2(savedErr, 2);
        close(savedOut);
        close(savedErr);
        savedOut = savedErr = -1;
    }

private:
    const std::string path = "/tmp/drovik-streams-" + std::to_string(getpid());
    int savedOut = -1, savedErr = -1;
};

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

// PATH is read in the encoding of file names, whatever the character locale: a folder on
// it named with letters outside ASCII, in UTF-8 or in Latin-1 bytes, is searched like any
// other.
TEST(BrowserCommand, FindsAProgramInAFolderOnPathNamedOutsideAscii)
{
    testsupport::TempDir top;
    const char* const oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    for (const std::string letter : {"\xc3\xbc", "\xfc"}) {
        const std::string folder = top.path() + "/Programme-" + letter;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string program = folder + "/opener";
        const int fd = open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0700);
        ASSERT_GE(fd, 0);
        close(fd);
        setenv("PATH", (top.path() + "/missing:" + folder).c_str(), 1);
        EXPECT_EQ(std::string(browserlaunch::findExecutable("opener").fn_str()), program);
    }
    setenv("PATH", savedPath.c_str(), 1);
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

// The program that runs is detached from this one and writes nothing where this
// program's output goes; an opener that cannot be executed counts as not started.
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
        // A script whose interpreter is missing: found, but its exec fails.
        {Desktop::BrokenInterpreter, true, 0, "/xdg-open"},
        {Desktop::BrokenInterpreter, false, 325, nullptr},
        // A browser that starts is preferred to the opener.
        {Desktop::Recorder, true, 0, "/record.sh"},
        {Desktop::Recorder, false, 0, "/record.sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "browser " << c.browser << ", opener " << c.withXdgOpen);
        Desktop desktop(c.browser, c.withXdgOpen);
        BrowserLauncher launcher;
        StreamCapture streams;
        const int code = launcher.openUrl(nastyUrl);
        const wxArrayString args = desktop.recorded(c.startedProgram ? 5000 : 300);
        // The browser prints right before it records; a failed start prints at once.
        guitest::waitUntil([&] { return !streams.text().empty(); }, 300);
        streams.restore();
        EXPECT_EQ(code, c.code);
        const std::string written = streams.text();
        // The query, which holds the password, shows nowhere (traces show the address
        // without it).
        EXPECT_EQ(written.find("pw="), std::string::npos) << written;
        EXPECT_EQ(written.find("tool_redirect"), std::string::npos) << written;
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

        // A session of its own, and so a process group of its own: the signals of this
        // program's terminal do not reach it.
        const Desktop::Process started = desktop.recordedProcess();
        EXPECT_GT(started.pid, 0);
        EXPECT_EQ(started.session, started.pid);
        EXPECT_EQ(started.group, started.pid);
        EXPECT_NE(started.session, static_cast<long>(getsid(0)));
    }
}
