// Start-up and shut-down of the application object: the resource search, the automatic
// log-in, the launch failure and a close during the start-up's log-in.
#include "service/codes.h"
#include "service/configmanager.h"
#include "support/app_fixture.h"
#include "support/guitest.h"
#include "ui/drovikframe.h"
#include "ui/progressdialog.h"
#include "ui/remotefilebrowser.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <signal.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using apptest::AppTest;
using apptest::Modal;
using apptest::Modals;

namespace {

void writeFile(const wxString& path, const std::string& text)
{
    wxFileName::Mkdir(wxFileName(path).GetPath(), 0755, wxPATH_MKDIR_FULL);
    wxFFile file(path, "w");
    ASSERT_TRUE(file.IsOpened()) << path;
    file.Write(text.data(), text.size());
}

TEST(ResourceSearch, FindsTheNearestDirectoryUpToTheRoot)
{
    testsupport::TempDir top;
    const wxString root = wxString(top.path()) + "/";
    writeFile(root + "app/xrc/upload_proto.xrc", "<resource/>");
    wxFileName::Mkdir(root + "app/bin/deep", 0755, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(root + "elsewhere/bin", 0755, wxPATH_MKDIR_FULL);

    struct Case
    {
        wxString start;
        wxString found;
    } cases[] = {
        {root + "app/", root + "app/"},             // in the directory itself
        {root + "app", root + "app/"},              // a separator is added
        {root + "app/bin/deep/", root + "app/"},    // two steps up
        {root + "app/bin/deep//", root + "app/"},   // doubled separators
        {root + "elsewhere/bin/", ""},              // none up to and including "/"
        {"/", ""},                                  // the root alone, searched once
        {"relative/dir/", ""},                      // no separator left to cut at
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.utf8_str().data());
        EXPECT_EQ(Drovik::findResourceDir(c.start), c.found);
    }
}

class StartUp : public AppTest
{
};

TEST_F(StartUp, StoredMemberDecidesWhatStartUpDoes)
{
    struct Case
    {
        const char* name;
        bool store;      // a complete member is stored
        bool autoLogin;
        int state;
        std::vector<wxString> modals;
        int sent;        // requests that reach the service
        bool tree;
    } cases[] = {
        {"complete, auto-login", true, true, AppState::Ready, {}, 3, true},
        {"complete, no auto-login", true, false, AppState::LoggedOut, {}, 0, false},
        {"nothing stored", false, true, AppState::LoggedOut, {"user"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        removeSettings();
        SetUp();
        addMember("X123456", "pw12");
        if (c.store)
            storeMember("X123456", "pw12", c.autoLogin);

        Modals modals;
        start();
        EXPECT_EQ(modals.kinds(), c.modals);
        EXPECT_EQ(app->state, c.state);
        EXPECT_EQ(int(service.log().size()), c.sent);
        EXPECT_EQ(!remoteTree().empty(), c.tree);
        EXPECT_EQ(statusText(), c.state == AppState::Ready ? "" : "Welcome to Drovik!");
        EXPECT_EQ(app->keepAliveTimer.IsRunning(), c.state == AppState::Ready);
        EXPECT_FALSE(wxIsBusy());
        ASSERT_NE(app->frame, nullptr);
        EXPECT_TRUE(app->frame->IsShown());
        EXPECT_EQ(app->GetTopWindow(), app->frame);
        ASSERT_NE(app->progressDialog, nullptr);
        EXPECT_FALSE(app->progressDialog->IsShown());
        EXPECT_EQ(app->progressDialog->GetParent(), app->frame);
        EXPECT_EQ(app->appPath, guitest::sourceDir() + "/");
    }
    EXPECT_EQ(remoteTree(), (std::vector<wxString>{}));  // the last case logged nobody in
}

TEST_F(StartUp, LoggedInFrameWithTheRemoteTree)
{
    addMember("X123456", "pw12");
    storeMember("X123456", "pw12", true);
    start();
    ASSERT_EQ(app->state, AppState::Ready);
    EXPECT_EQ(remoteTree(), (std::vector<wxString>{"/", "  files", "    docs", "  albums", "    trip"}));
    app->frame->SetSize(900, 600);
    app->frame->getRemoteBrowser()->ExpandAll();
    screenshot(app->frame, "app_logged_in");
}

TEST_F(StartUp, IdleTimeKeepsTheApplicationDirectory)
{
    Modals modals;
    start();
    ASSERT_TRUE(wxSetWorkingDirectory(home.home()));
    guitest::yieldFor(50);
    EXPECT_EQ(wxGetCwd() + "/", app->appPath);
}

TEST_F(StartUp, MissingOrBrokenResourceFileEndsStartUp)
{
    testsupport::TempDir top;
    writeFile(wxString(top.path()) + "/broken/xrc/upload_proto.xrc", "<resource><object class=");
    wxFileName::Mkdir(wxString(top.path()) + "/empty/bin", 0755, wxPATH_MKDIR_FULL);

    const wxString failure =
        "Application Launch Failure|Missing required resources. Could not start Drovik.\n"
        "The application may need to be reinstalled.";
    for (const char* dir : {"/empty/bin", "/broken"}) {
        SCOPED_TRACE(dir);
        TearDown();
        SetUp();
        app->startDir = wxString(top.path()) + dir;
        const size_t windows = wxTopLevelWindows.size();
        EXPECT_FALSE(start(true));
        EXPECT_EQ(app->launchFailures, std::vector<wxString>{failure});
        EXPECT_EQ(app->frame, nullptr);
        EXPECT_EQ(app->browserLauncher, nullptr);
        EXPECT_EQ(wxTopLevelWindows.size(), windows);
        EXPECT_TRUE(service.log().empty());
    }
}

// Closes the frame (as its close box does) in the yield of the first entry into a state.
class CloseAtState
{
public:
    CloseAtState(Drovik* app, int state) : app(app), state(state)
    {
        app->Bind(wxEVT_IDLE, &CloseAtState::onIdle, this);
    }
    ~CloseAtState() { app->Unbind(wxEVT_IDLE, &CloseAtState::onIdle, this); }

    bool closed = false;
    wxWeakRef<wxWindow> frame;

private:
    void onIdle(wxIdleEvent& event)
    {
        event.Skip();
        if (!closed && app->state == state && app->frame) {
            closed = true;
            frame = app->frame;
            app->frame->Close();
        }
    }
    Drovik* app;
    int state;
};

TEST_F(StartUp, CloseDuringTheStartUpLogInEndsTheProgram)
{
    struct Case
    {
        const char* name;
        nlohmann::json member;
    } cases[] = {
        {"accepted", {{"password", "pw12"}}},
        {"refused", {{"password", "pw12"}, {"login_code", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        removeSettings();
        SetUp();
        service.configure({{"members", {{"X123456", c.member}}},
                           {"faults", {{{"path", loginPath}, {"index", nullptr}, {"mode", "slow_read"},
                                        {"bytes_per_second", 2000}}}}});
        storeMember("X123456", "pw12", true);

        // Neither a box nor a dialog may open: the fixture fails the test on any.
        CloseAtState close(app, AppState::LoggingIn);
        EXPECT_TRUE(start());
        ASSERT_TRUE(close.closed) << "the close did not arrive during start-up";
        EXPECT_TRUE(app->closing());
        EXPECT_EQ(app->frame, nullptr);
        // The log-in that was about to start never went out.
        EXPECT_EQ(app->state, AppState::LoggedOut);
        EXPECT_EQ(requests(loginPath), 0);
        // The frame goes at the next idle time, and with it the last window of the program.
        EXPECT_TRUE(close.frame);
        guitest::yieldFor(50);
        EXPECT_FALSE(close.frame);
    }
}

std::string fileBytes(const wxString& path)
{
    std::string bytes;
    wxFFile file(path, "rb");
    char buffer[65536];
    size_t n;
    while (file.IsOpened() && (n = file.Read(buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    return bytes;
}

// A settings file that could be read only in part still logs the remembered member in;
// a save then fails with "Configuration Error", and the close leaves the file as it was.
TEST_F(StartUp, ASettingsFileReadInPartLogsInAndIsNeverWritten)
{
    using namespace std::string_literals;
    const auto utf16 = [](const std::string& text, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text)
            out += bigEndian ? "\0"s + c : c + "\0"s;
        return out;
    };
    struct Case
    {
        const char* name;
        std::function<std::string(const std::string&)> make;  // from the stored member's file
    } cases[] = {
        {"a NUL in the middle", [](const std::string& text) { return text + "\0"s + "[More]\nNote=after\n"; }},
        {"UTF-16 LE with its byte-order mark", [&](const std::string& text) { return utf16(text, false); }},
        {"UTF-16 BE with its byte-order mark", [&](const std::string& text) { return utf16(text, true); }},
        {"larger than the bound",
         [](const std::string& text) {
             std::string out = text + "[Notes]\n";
             while (out.size() <= 1024 * 1024)
                 out += "; " + std::string(98, 'n') + "\n";
             return out + "Last=1\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        removeSettings();
        SetUp();
        addMember("X123456", "pw12");
        storeMember("X123456", "pw12", true);
        const wxString path = ConfigManager::settingsPath();
        const std::string bytes = c.make(fileBytes(path));
        {
            wxFFile file(path, "wb");
            ASSERT_TRUE(file.Write(bytes.data(), bytes.size()) == bytes.size());
        }

        start();
        EXPECT_EQ(app->state, AppState::Ready) << "the remembered member was not logged in";
        EXPECT_EQ(requests(loginPath), 1);
        {
            Modals modals;
            EXPECT_EQ(app->setUser("X123456", "pw12", service.host(), true, false, app->frame),
                      ResultCode::SettingsNotSaved);
            ASSERT_EQ(modals.kinds(), std::vector<wxString>{"box"});
            EXPECT_EQ(modals.seen[0].caption, "Configuration Error");
        }
        TearDown();  // the close: the program ends and its settings are written if need be
        EXPECT_TRUE(fileBytes(path) == bytes) << "the settings file was written";
        SetUp();
    }
}

// The signals that end a session are caught from start-up until the settings have been
// written at exit (their close is tested with the real program), and then get back the
// action they had before. A signal that was ignored at start stays ignored throughout.
extern "C" void callersOwnHandler(int) {}

using SignalActions = std::vector<void (*)(int)>;
const int sessionSignals[] = {SIGTERM, SIGHUP, SIGINT};

SignalActions currentActions()
{
    SignalActions actions;
    for (int number : sessionSignals) {
        struct sigaction current {};
        sigaction(number, nullptr, &current);
        actions.push_back(current.sa_handler);
    }
    return actions;
}

SignalActions actionsDuringTheWrite;

TEST_F(StartUp, SessionSignalsAreCaughtUntilTheSettingsAreWrittenAndThenGetTheirOwnActionBack)
{
    struct Case
    {
        const char* name;
        void (*before)(int);  // what every signal does when the program starts
    } cases[] = {
        {"default action", SIG_DFL},
        {"ignored", SIG_IGN},
        {"a handler of the caller's", callersOwnHandler},
    };
    const SignalActions testsOwn = currentActions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        removeSettings();
        SetUp();
        for (int number : sessionSignals)
            signal(number, c.before);

        storeMember("X123456", "pw12", false);  // nothing to do at start-up
        ASSERT_TRUE(start());
        const SignalActions running = currentActions();
        for (auto action : running) {
            if (c.before == SIG_IGN) {
                EXPECT_EQ(action, SIG_IGN);
            } else {
                EXPECT_NE(action, c.before);
                EXPECT_NE(action, SIG_DFL);
                EXPECT_NE(action, SIG_IGN);
            }
        }

        // A recorded default gives the exit something to write.
        ConfigManager::get()->wantMultipleHost();
        actionsDuringTheWrite.clear();
        ConfigManager::beforeReplace = [] { actionsDuringTheWrite = currentActions(); };
        app->OnExit();
        ConfigManager::beforeReplace = nullptr;
        ASSERT_EQ(actionsDuringTheWrite.size(), 3u) << "nothing was written at exit";
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(strsignal(sessionSignals[i]));
            EXPECT_EQ(actionsDuringTheWrite[i], running[i]);
            EXPECT_EQ(currentActions()[i], c.before);
        }
    }
    for (size_t i = 0; i < 3; ++i)
        signal(sessionSignals[i], testsOwn[i]);
}

} // namespace
