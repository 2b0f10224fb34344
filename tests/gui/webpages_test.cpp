// Help, the web file manager, the online tools and the about page's links open in the
// member's browser through the launcher, with a recording browser on a private desktop.
#include "support/app_fixture.h"
#include "support/desktop.h"
#include "support/guitest.h"
#include "service/configmanager.h"
#include "ui/browserlauncher.h"
#include "ui/drovikframe.h"

#include <gtest/gtest.h>

#include <wx/msgdlg.h>

#include <functional>
#include <vector>

using apptest::AppTest;
using apptest::Modal;
using apptest::Modals;
using guitest::Desktop;

namespace {

const char* const memberId = "X123456";
const char* const password = "p&w=1 2";  // encoded in the web-login address

// The state and status text at every idle event (each state change yields once).
class StateWalk
{
public:
    explicit StateWalk(Drovik* app) : app(app) { app->Bind(wxEVT_IDLE, &StateWalk::onIdle, this); }
    ~StateWalk() { app->Unbind(wxEVT_IDLE, &StateWalk::onIdle, this); }
    std::vector<int> states;
    wxString lastStatus;

private:
    void onIdle(wxIdleEvent& event)
    {
        event.Skip();
        if (states.empty() || states.back() != app->state)
            states.push_back(app->state);
        if (app->frame)
            lastStatus = app->frame->GetStatusBar()->GetStatusText(0);
    }
    Drovik* app;
};

class WebPages : public AppTest
{
protected:
    // The member known to the service and stored; start-up opens no dialog.
    void startApp(bool loggedIn)
    {
        addMember(memberId, password);
        storeMember(memberId, password, loggedIn);
        start();
        ASSERT_EQ(app->state, loggedIn ? AppState::Ready : AppState::LoggedOut);
    }
    // The launcher reads the desktop's association when it is made.
    void newLauncher()
    {
        delete app->browserLauncher;
        app->browserLauncher = new BrowserLauncher;
    }
};

}  // namespace

// Help while logged out passes through state 2 and back to 1 with its welcome text; in
// state 5 it comes back to 5 with the keep-alive timer running. The help address of the
// service's configuration document goes to the browser.
TEST_F(WebPages, HelpReadsTheConfigurationAndReturnsToItsState)
{
    Desktop desktop(Desktop::Recorder);
    for (bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn ? "state 5" : "state 1");
        if (loggedIn)
            ASSERT_EQ(app->logIn(Drovik::requestedLogIn), 0);
        else
            startApp(false);
        const int from = app->state;
        // A period of its own, so that a restart of the keep-alive timer shows.
        if (loggedIn)
            app->keepAliveTimer.Start(Drovik::keepAlivePeriod + 1000, wxTIMER_CONTINUOUS);
        desktop.clear();
        StateWalk walk(app);
        app->showHelp();
        EXPECT_EQ(walk.states, (std::vector<int>{AppState::RetrievingConfig, from}));
        EXPECT_EQ(walk.lastStatus, loggedIn ? "" : "Welcome to Drovik!");
        EXPECT_EQ(app->keepAliveTimer.IsRunning(), loggedIn);
        if (loggedIn) {
            EXPECT_EQ(app->keepAliveTimer.GetInterval(), int(Drovik::keepAlivePeriod)) << "restarted";
        }
        EXPECT_EQ(requests(configPath), 1) << "the document is read once per run";

        const wxArrayString args = desktop.recorded();
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args.Last(), ConfigManager::get()->getHelpUrl());
        EXPECT_TRUE(args.Last().StartsWith("http://" + wxString(service.host())));
    }
}

// Without a browser the help page shows nothing at all.
TEST_F(WebPages, HelpReportsNoLauncherFailure)
{
    Desktop desktop(Desktop::None);
    startApp(false);
    app->showHelp();  // the fixture fails the test on any box
    EXPECT_EQ(app->state, AppState::LoggedOut);
}

// The file manager and the online tools open the web-login address (the file manager's
// with the tool number 11), as one argument, and no log line carries it.
TEST_F(WebPages, FileManagerAndOnlineToolsOpenTheWebLogin)
{
    Desktop desktop(Desktop::Recorder);
    startApp(true);
    const wxString login = app->user.getWebLoginUrl();
    ASSERT_FALSE(login.empty());
    EXPECT_EQ(ConfigManager::get()->getFileManagerToolId(), 11);

    struct Case {
        const char* name;
        void (Drovik::*open)();
        wxString address;
    } cases[] = {
        {"file manager", &Drovik::openFileManager, login + "&tool_redirect=11"},
        {"online tools", &Drovik::openOnlineTools, login},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.clear();
        guitest::LogCapture log;
        (app->*c.open)();
        const wxArrayString args = desktop.recorded();
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args.Last(), c.address);
        EXPECT_TRUE(args.Last().Contains(User::encodeQueryValue(password)));
        for (const wxString& line : log.messages) {
            EXPECT_FALSE(line.Contains(User::encodeQueryValue(password))) << line.utf8_str().data();
            EXPECT_FALSE(line.Contains(password)) << line.utf8_str().data();
        }
    }
    EXPECT_TRUE(cases[0].address.EndsWith("&tool_redirect=11"));
}

// An incomplete member gets the box of 326 and no browser; a launcher that fails gets
// its box over the frame, for every operation that reports it.
TEST_F(WebPages, FailuresShowTheirBoxOverTheFrame)
{
    startApp(true);
    const char* const incomplete = "Incomplete User Configuration (326)";
    struct Case {
        Desktop::Browser browser;
        bool completeMember;
        void (*open)(Drovik*);
        const char* caption;
    } cases[] = {
        {Desktop::Recorder, false, [](Drovik* a) { a->openFileManager(); }, incomplete},
        {Desktop::Recorder, false, [](Drovik* a) { a->openOnlineTools(); }, incomplete},
        {Desktop::None, true, [](Drovik* a) { a->openFileManager(); }, "Couldn't Open Browser (324)"},
        {Desktop::None, true, [](Drovik* a) { a->openOnlineTools(); }, "Couldn't Open Browser (324)"},
        {Desktop::None, true, [](Drovik* a) { a->openUrl("http://drovik.harnwell.example/"); },
         "Couldn't Open Browser (324)"},
        {Desktop::MissingProgram, true, [](Drovik* a) { a->openFileManager(); }, "Couldn't Open Browser (325)"},
        {Desktop::MissingProgram, true, [](Drovik* a) { a->openOnlineTools(); }, "Couldn't Open Browser (325)"},
        {Desktop::MissingProgram, true, [](Drovik* a) { a->openUrl("http://drovik.harnwell.example/"); },
         "Couldn't Open Browser (325)"},
    };
    const User member = app->user;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Desktop desktop(c.browser);
        newLauncher();
        app->user = member;
        if (!c.completeMember)
            app->user.password.clear();
        std::vector<wxString> captions;
        Modals boxes([&](wxDialog* box, const Modal& m) {
            captions.push_back(m.caption);
            EXPECT_EQ(box->GetParent(), app->frame);
            return int(wxID_OK);
        });
        c.open(app);
        EXPECT_EQ(captions, std::vector<wxString>{c.caption});
        EXPECT_TRUE(desktop.recorded(300).empty()) << "no browser started";
    }
}
