// The application's log-in, log-out and user roads, its states and its guards, driven
// through the real application object and windows against the local member service.
#include "support/guitest.h"
#include "service/configmanager.h"
#include "service/user.h"
#include "support/app_fixture.h"
#include "support/other_user.h"
#include "ui/changeuserdialog.h"
#include "ui/drovikframe.h"
#include "ui/progressdialog.h"
#include "ui/remotefilebrowser.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <string>
#include <vector>

using apptest::AppTest;
using apptest::child;
using apptest::Modal;
using apptest::Modals;

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* const welcome = "Welcome to Drovik!";
const char* const retrievingConfig = "Retrieving remote configuration ...";
const char* const loggingIn = "Logging in ...";
const char* const retrievingDirs = "Retrieving remote directories ...";

// What the member sees at one state change.
struct Step
{
    int state;
    wxString status;
    bool busy;
    bool timer;
    bool logInItem;   // "Menu_User_LogIn" enabled
    bool logOutItem;  // "Menu_User_LogOut" enabled
    bool tree;        // the remote tree enabled

    bool operator==(const Step& o) const
    {
        return state == o.state && status == o.status && busy == o.busy && timer == o.timer &&
               logInItem == o.logInItem && logOutItem == o.logOutItem && tree == o.tree;
    }
};

std::ostream& operator<<(std::ostream& os, const Step& s)
{
    return os << "{" << s.state << " '" << s.status.utf8_str().data() << "' busy=" << s.busy
              << " timer=" << s.timer << " login=" << s.logInItem << " logout=" << s.logOutItem
              << " tree=" << s.tree << "}";
}

// Records a step at every idle event, which each state change's yield delivers.
class StepRecorder
{
public:
    explicit StepRecorder(apptest::TestApp* app) : app(app)
    {
        app->Bind(wxEVT_IDLE, &StepRecorder::onIdle, this);
    }
    ~StepRecorder() { app->Unbind(wxEVT_IDLE, &StepRecorder::onIdle, this); }

    std::vector<Step> steps;

private:
    void onIdle(wxIdleEvent& event)
    {
        event.Skip();
        if (!app->frame)
            return;
        wxMenuBar* bar = app->frame->GetMenuBar();
        const Step s{app->state,
                     app->frame->GetStatusBar()->GetStatusText(0),
                     wxIsBusy(),
                     app->keepAliveTimer.IsRunning(),
                     bar->IsEnabled(XRCID("Menu_User_LogIn")),
                     bar->IsEnabled(XRCID("Menu_User_LogOut")),
                     app->frame->FindWindow(XRCID("RemoteFileBrowser"))->IsEnabled()};
        if (steps.empty() || !(steps.back() == s))
            steps.push_back(s);
    }
    apptest::TestApp* app;
};

// A real click in the middle of the window.
void clickMiddle(wxWindow* window)
{
    wxUIActionSimulator mouse;
    mouse.MouseMove(window->ClientToScreen(wxPoint(window->GetClientSize().x / 2, window->GetClientSize().y / 2)));
    guitest::yieldFor(50);
    mouse.MouseClick();
    guitest::yieldFor(100);
}

// The member types the ID and the password into the change-user dialog, ticks "Remember
// me" when asked to, and clicks Login. With asOtherUser, the program takes the click as
// the user "nobody" (when the test runs as root); the input itself goes to the display as
// the test's own user, whose display it is.
void typeMemberAndLogIn(wxDialog& dialog, const char* id, const char* password, bool remember,
                        bool asOtherUser = false)
{
    dialog.Raise();  // no window manager gives it the keyboard
    guitest::yieldFor(200);
    wxUIActionSimulator keyboard;
    clickMiddle(dialog.FindWindow(XRCID("UserID")));
    keyboard.Char('a', wxMOD_CONTROL);  // what the field holds is typed over
    keyboard.Text(id);
    clickMiddle(dialog.FindWindow(XRCID("UserPassword")));
    keyboard.Char('a', wxMOD_CONTROL);
    keyboard.Text(password);
    auto* passwordText = child<wxTextCtrl>(&dialog, "UserPassword");
    EXPECT_TRUE(guitest::waitUntil([&] { return passwordText->GetValue() == password; }, 3000));
    EXPECT_EQ(child<wxTextCtrl>(&dialog, "UserID")->GetValue(), id);
    auto* rememberCheck = child<wxCheckBox>(&dialog, "UserRemember");
    if (rememberCheck->GetValue() != remember)
        clickMiddle(rememberCheck);
    EXPECT_EQ(rememberCheck->GetValue(), remember);
    wxWindow* login = dialog.FindWindow(XRCID("ChangeUserLogin"));
    wxUIActionSimulator mouse;
    mouse.MouseMove(login->ClientToScreen(wxPoint(login->GetClientSize().x / 2, login->GetClientSize().y / 2)));
    guitest::yieldFor(50);
    mouse.MouseClick();
    testsupport::AsOtherUser user(asOtherUser);
    guitest::yieldFor(100);
}

class Roads : public AppTest
{
protected:
    // Starts logged out with the member stored (auto-login off) and known to the service.
    void startLoggedOut(const wxString& id = "X123456", const wxString& password = "pw12")
    {
        addMember(std::string(id.utf8_str()), std::string(password.utf8_str()));
        storeMember(id, password, false);
        start();
        ASSERT_EQ(app->state, AppState::LoggedOut);
    }
    void startAndLogIn()
    {
        startLoggedOut();
        ASSERT_EQ(app->logIn(Drovik::requestedLogIn), 0);
        ASSERT_EQ(app->state, AppState::Ready);
    }
};

TEST_F(Roads, StateWalkOfTheLogInRoads)
{
    startLoggedOut();
    const bool busy = true, idle = false, on = true, off = false, en = true, dis = false;

    struct Case
    {
        const char* name;
        int expectedResult;
        std::vector<Step> walk;
        int listings;  // listing requests that the road sends
    } cases[] = {
        {"log-in from state 1", 0,
         {{2, retrievingConfig, busy, off, en, dis, en},
          {1, welcome, idle, off, en, dis, en},
          {3, loggingIn, busy, off, dis, dis, dis},
          {4, retrievingDirs, busy, off, dis, dis, dis},
          {5, "", idle, on, dis, en, en}},
         1},
        {"already logged in", 1,
         {{2, retrievingConfig, busy, on, dis, en, en},
          {5, "", idle, on, dis, en, en},
          {3, loggingIn, busy, on, dis, dis, dis},
          {5, "", idle, on, dis, en, en}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = requests(uploadPath);
        StepRecorder recorder(app);
        EXPECT_EQ(app->logIn(Drovik::requestedLogIn), c.expectedResult);
        EXPECT_EQ(recorder.steps, c.walk);
        EXPECT_EQ(requests(uploadPath) - before, c.listings);
        EXPECT_FALSE(wxIsBusy());
    }
    EXPECT_FALSE(remoteTree().empty());

    // Log-out: state 1, timer stopped, tree empty, the member kept for the next log-in.
    {
        StepRecorder recorder(app);
        app->logOut();
        EXPECT_EQ(recorder.steps, (std::vector<Step>{{1, welcome, idle, off, en, dis, en}}));
    }
    EXPECT_TRUE(remoteTree().empty());
    EXPECT_EQ(app->user.id, "X123456");
    EXPECT_FALSE(app->user.authenticated);
}

TEST_F(Roads, LogInRefusedReportsTheAttemptThenOpensTheStoredMember)
{
    // The member types x222222 (lower case) in the change-user dialog; each refusal of the
    // service reaches its titled box naming the ID as stored, and the dialog that follows
    // shows the stored member: what was typed when remembered, else nothing.
    addMember("X111111", "right");
    storeMember("X111111", "right", false, true);
    start();

    struct Case
    {
        int loginCode;  // the login script's refusal code
        bool remember;
        const char* caption;
        const char* messageStart;
    } cases[] = {
        {2, false, "Login Failure (317)", "Account X222222 is not active.\n\nTo activate your account, go to http://"},
        {3, false, "Login Failure (320)", "Password for X222222 was not accepted.\n\nPlease make sure"},
        {3, true, "Login Failure (320)", "Password for X222222 was not accepted."},
        {4, false, "Login Failure (321)", "Harnwell ID 'X222222' does not exist."},
        {5, false, "Login Failure (322)", "Too many failed login attempts. Account X222222 has been locked."},
        {6, false, "Login Failure (318)", "Account X222222 has been deactivated."},
        {7, false, "Login Failure (319)", "Account X222222 has been locked."},
        {8, false, "Session Expired (323)", "Harnwell login session has expired."},
        {1, false, "Unexpected Failure (306)", "An unexpected error occurred."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        service.configure({{"members", {{"X222222", {{"password", "other"}, {"login_code", c.loginCode}}}}}});

        int dialogs = 0;
        Modals modals([&](wxDialog* dialog, const Modal& m) {
            if (m.kind != "user")
                return int(wxID_OK);
            if (++dialogs == 1)  // the member's entry
                return answerChangeUser(dialog, "x222222", "wrong", c.remember);
            return int(wxID_CANCEL);  // the dialog that follows the refusal
        });
        app->changeUser();

        ASSERT_EQ(modals.kinds(), (std::vector<wxString>{"user", "box", "user"}));
        const Modal& box = modals.seen[1];
        EXPECT_EQ(box.caption, c.caption);
        EXPECT_TRUE(box.message.StartsWith(c.messageStart)) << box.message;
        if (c.loginCode == 2) {
            EXPECT_TRUE(box.message.Contains("http://" + service.host() + "\n")) << box.message;
        }
        const Modal& again = modals.seen[2];
        EXPECT_EQ(again.userId, c.remember ? "X222222" : "");
        EXPECT_EQ(again.password, c.remember ? "wrong" : "");
        EXPECT_EQ(again.remember, c.remember);
        EXPECT_EQ(app->state, AppState::LoggedOut);
        EXPECT_TRUE(remoteTree().empty());
    }
}

TEST_F(Roads, FailuresOfTheLogInRoadNameTheAttemptedMember)
{
    // A member who is not remembered reloads with an empty ID (and the stored host) after
    // the log-out; the boxes still name what was tried.
    addMember("X123456", "pw12");
    {
        Modals startup;  // nothing stored: the change-user dialog opens; cancelled
        start();
        ASSERT_EQ(startup.kinds(), std::vector<wxString>{"user"});
    }
    ASSERT_EQ(app->user.id, "");

    struct Case
    {
        const char* name;
        nlohmann::json config;
        const char* caption;
        wxString message;
        bool keepsMember;  // the login was accepted, so the log-out keeps the member
    } cases[] = {
        {"listing not XML", {{"listing_document", "this is not XML"}}, "Unrecognized Response (316)",
         "Server " + service.host() + " returned an unrecognized response.", true},
        {"server error at login",
         {{"faults", {{{"path", loginPath}, {"index", nullptr}, {"mode", "status"}, {"status", 503}}}}},
         "Server Failure (310)", "Server " + service.host() + " returned an error.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        addMember("X123456", "pw12");
        service.configure(c.config);

        int dialogs = 0;
        Modals modals([&](wxDialog* dialog, const Modal& m) {
            if (m.kind != "user")
                return int(wxID_OK);
            if (++dialogs == 1)
                return answerChangeUser(dialog, "X123456", "pw12");
            return int(wxID_CANCEL);
        });
        app->changeUser();

        ASSERT_EQ(modals.kinds(), (std::vector<wxString>{"user", "box", "user"}));
        EXPECT_EQ(modals.seen[1].caption, c.caption);
        EXPECT_TRUE(modals.seen[1].message.StartsWith(c.message)) << modals.seen[1].message;
        EXPECT_EQ(modals.seen[2].userId, c.keepsMember ? "X123456" : "");
        EXPECT_EQ(app->user.id, c.keepsMember ? "X123456" : "");
        EXPECT_EQ(app->state, AppState::LoggedOut);
        app->logOut();  // forget the kept member before the next case
    }
}

TEST_F(Roads, ChangeUserDialogValidatesStoresAndMovesTheFocus)
{
    {
        Modals startup;
        start();
    }
    ChangeUserDialog* open = nullptr;

    struct Case
    {
        const char* name;
        wxString id, password;
        bool unwritable;  // the settings file cannot be written
        int result;
        const char* caption;
        wxString message;
        const char* focus;  // XRC name of the control with the focus
    } cases[] = {
        {"member ID refused", "Y123456", "pw12", false, 321, "Validation Failure",
         "Harnwell ID 'Y123456' is not a member account ID.\nFiles can only be uploaded into member accounts.\n\n"
         "Please enter a valid Harnwell Member ID (one that\nbegins with an 'X').",
         "UserID"},
        {"empty password", "X123456", "", false, 320, "Validation Failure",
         "Password cannot be empty. Please enter a password.", "UserPassword"},
        {"settings not written", "X123456", "pw12", true, 300, "Configuration Error",
         "Your settings could not be saved. Please try again.\n\n"
         "If this problem persists please contact Harnwell Customer Support.",
         "ChangeUserLogin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unwritable) {
            // A folder where the settings file should be: the store cannot be written.
            removeSettings();
            ASSERT_TRUE(wxMkdir(ConfigManager::settingsPath()));
        }
        ChangeUserDialog dialog(app, app->user, false);
        dialog.Show();
        Modals modals;
        EXPECT_EQ(app->setUser(c.id, c.password, "h", true, true, &dialog), c.result);
        ASSERT_EQ(modals.seen.size(), 1u);
        EXPECT_EQ(modals.seen[0].caption, c.caption);  // no code in the caption
        EXPECT_EQ(modals.seen[0].message, c.message);

        // The dialog's own Login: the same box, then the focus rule.
        child<wxTextCtrl>(&dialog, "UserID")->ChangeValue(c.id);
        child<wxTextCtrl>(&dialog, "UserPassword")->ChangeValue(c.password);
        child<wxCheckBox>(&dialog, "UserRemember")->SetValue(true);
        dialog.SetReturnCode(wxID_NONE);
        wxCommandEvent click(wxEVT_BUTTON, XRCID("ChangeUserLogin"));
        dialog.GetEventHandler()->ProcessEvent(click);
        guitest::yieldFor(50);
        EXPECT_EQ(modals.seen.size(), 2u);
        EXPECT_EQ(dialog.GetReturnCode(), wxID_NONE);  // stays open
        EXPECT_TRUE(dialog.IsShown());
        wxWindow* focus = wxWindow::FindFocus();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->GetId(), XRCID(c.focus));
        if (auto* text = dynamic_cast<wxTextCtrl*>(focus)) {
            long from = 0, to = 0;
            text->GetSelection(&from, &to);
            EXPECT_EQ(from, 0);
            EXPECT_EQ(to, text->GetLastPosition());
        }
        (void)open;
    }
}

TEST_F(Roads, ChangeUserDialogShowsTheMember)
{
    {
        Modals startup;
        start();
    }
    const wxString first = "members.harnwell.example";  // the resource's first host
    struct Case
    {
        const char* name;
        wxString id, password, host;
        bool remember, autoLogin;
        wxString shownHost;
        bool rememberShown;
    } cases[] = {
        {"complete and remembered", "X123456", "pw12", "MEMBERS.HARNWELL.EXAMPLE", true, true, first, true},
        {"host not listed", "X123456", "pw12", "elsewhere.example", true, false, "elsewhere.example", true},
        {"not complete", "", "", "", true, true, first, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        User member(c.id, c.password, c.host, c.autoLogin);
        member.remember = c.remember;
        for (bool showHost : {false, true}) {
            ChangeUserDialog dialog(app, member, showHost);
            EXPECT_EQ(child<wxTextCtrl>(&dialog, "UserID")->GetValue(), c.id);
            EXPECT_EQ(child<wxTextCtrl>(&dialog, "UserPassword")->GetValue(), c.password);
            EXPECT_EQ(child<wxChoice>(&dialog, "UserHost")->GetStringSelection(), c.shownHost);
            EXPECT_EQ(child<wxCheckBox>(&dialog, "UserRemember")->GetValue(), c.rememberShown);
            EXPECT_EQ(child<wxCheckBox>(&dialog, "UserAutoLogin")->GetValue(), c.autoLogin);
            EXPECT_EQ(child<wxChoice>(&dialog, "UserHost")->IsShown(), showHost);
            EXPECT_EQ(dialog.FindWindow(XRCID("UserHostLabel"))->IsShown(), showHost);
        }
    }

    // Typing stops at seven characters of member ID and eight of password.
    ChangeUserDialog dialog(app, app->user, false);
    dialog.Show();
    auto* id = child<wxTextCtrl>(&dialog, "UserID");
    auto* password = child<wxTextCtrl>(&dialog, "UserPassword");
    wxUIActionSimulator keyboard;
    dialog.Raise();
    id->SetFocus();
    guitest::yieldFor(100);
    keyboard.Text("X1234567890");
    guitest::yieldFor(100);
    password->SetFocus();
    guitest::yieldFor(100);
    keyboard.Text("abcdefghijk");
    guitest::yieldFor(100);
    EXPECT_EQ(id->GetValue(), "X123456");
    EXPECT_EQ(password->GetValue(), "abcdefgh");
    screenshot(&dialog, "app_change_user");

    // A second change-user request while one is shown focuses it and opens nothing.
    Modals modals;
    app->changeUser();
    EXPECT_TRUE(modals.seen.empty());
}

// A click on Login keeps the member's host, whether the host choice shows or not, and
// also when the resource does not list it.
TEST_F(Roads, ChangeUserLoginKeepsTheMembersHost)
{
    startAndLogIn();
    const std::string host = service.host();
    for (bool showHost : {false, true}) {
        SCOPED_TRACE(showHost ? "host shown" : "host hidden");
        ChangeUserDialog dialog(app, app->user, showHost);
        wxString shown;
        const int result = runModal(dialog, [&] {
            dialog.Raise();
            guitest::yieldFor(200);
            shown = child<wxChoice>(&dialog, "UserHost")->GetStringSelection();
            wxWindow* login = dialog.FindWindow(XRCID("ChangeUserLogin"));
            wxUIActionSimulator mouse;
            mouse.MouseMove(login->ClientToScreen(wxPoint(login->GetClientSize().x / 2, login->GetClientSize().y / 2)));
            mouse.MouseClick();
        });
        EXPECT_EQ(result, wxID_OK);
        EXPECT_EQ(shown.utf8_string(), host);
        EXPECT_EQ(app->user.host.utf8_string(), host);
        EXPECT_TRUE(app->user.authenticated) << "nothing changed, the member stays logged in";
        ConfigManager::destroy();
        EXPECT_EQ(ConfigManager::get()->loadUser()->host.utf8_string(), host);
    }
}

// A member who is not remembered leaves the host in the settings and no member ID. The
// next start's change-user dialog shows that host, also where the resource does not list
// it and the host choice is hidden, and its Login goes there and keeps it stored.
TEST_F(Roads, AStoredHostWithoutAMemberIsTheHostOfTheNextLogIn)
{
    addMember("X123456", "pw12");
    storeMember("X123456", "pw12", false, /*remember*/ false);
    const wxString host = service.host();
    Modals modals([](wxDialog*, const Modal& m) { return m.kind == "user" ? int(wxID_NONE) : int(wxID_OK); });
    wxString shownHost;
    workChangeUser([&](wxDialog& dialog) {
        shownHost = child<wxChoice>(&dialog, "UserHost")->GetStringSelection();
        if (shownHost != host) {
            dialog.EndModal(wxID_CANCEL);  // a Login would go to another host
            return;
        }
        screenshot(&dialog, "app_change_user_stored_host");
        typeMemberAndLogIn(dialog, "X123456", "pw12", false);
    });
    start();  // the stored member is incomplete: start-up opens the change-user dialog

    EXPECT_EQ(modals.kinds(), std::vector<wxString>{"user"});
    EXPECT_EQ(shownHost, host);
    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_EQ(app->user.host, host);
    EXPECT_EQ(requests(loginPath), 1);
    ConfigManager::destroy();
    const std::unique_ptr<User> stored = ConfigManager::get()->loadUser();
    EXPECT_EQ(stored->host, host);
    EXPECT_EQ(stored->id, "");
}

// Settings that this run cannot read (a run with root's rights left them root's alone):
// the save fails and says so, and a member who did not ask to be remembered is logged in
// all the same; one who asked stays in the dialog. The file is never written over.
TEST_F(Roads, UnreadableSettingsStopOnlyAMemberWhoIsToBeRemembered)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can hand the settings to another user";
    addMember("X123456", "pw12");
    storeMember("X123456", "pw12", false, /*remember*/ false);
    {
        Modals startup;  // the stored member is incomplete: the dialog opens; cancelled
        start();
    }
    const std::string path = ConfigManager::settingsPath().ToStdString();
    testsupport::giveToOtherUser(home.home());
    ASSERT_EQ(lchown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const std::string before = fileText(path);

    struct Case
    {
        const char* name;
        bool remember;
        bool loggedIn;  // the dialog closed and the log-in went ahead
    } cases[] = {
        {"Remember me ticked: the dialog stays open", true, false},
        {"Remember me unticked: the log-in goes ahead", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int logins = requests(loginPath);
        bool openAfterLogin = false;
        bool focusOnLogin = false;
        workChangeUser([&](wxDialog& dialog) {
            if (child<wxChoice>(&dialog, "UserHost")->GetStringSelection() != service.host()) {
                ADD_FAILURE() << "the dialog shows another host";
                dialog.EndModal(wxID_CANCEL);
                return;
            }
            typeMemberAndLogIn(dialog, "X123456", "pw12", c.remember, /*asOtherUser*/ true);
            openAfterLogin = dialog.IsModal();
            wxWindow* focus = wxWindow::FindFocus();
            focusOnLogin = focus && focus->GetId() == XRCID("ChangeUserLogin");
            if (openAfterLogin)
                wxUIActionSimulator().Char(WXK_ESCAPE);
        });
        Modals modals([](wxDialog*, const Modal& m) { return m.kind == "user" ? int(wxID_NONE) : int(wxID_OK); });
        app->changeUser();
        ASSERT_EQ(modals.kinds(), (std::vector<wxString>{"user", "box"}));
        EXPECT_EQ(modals.seen[1].caption, "Configuration Error");
        EXPECT_EQ(modals.seen[1].message,
                  "Your settings could not be saved. Please try again.\n\n"
                  "If this problem persists please contact Harnwell Customer Support.");
        EXPECT_EQ(openAfterLogin, !c.loggedIn);
        if (!c.loggedIn) {
            EXPECT_TRUE(focusOnLogin);
        }
        EXPECT_EQ(app->state, c.loggedIn ? AppState::Ready : AppState::LoggedOut);
        EXPECT_EQ(requests(loginPath), logins + (c.loggedIn ? 1 : 0));
        EXPECT_EQ(fileText(path), before);
    }
}

TEST_F(Roads, LogInWithAnIncompleteMemberOpensTheChangeUserDialogOnly)
{
    addMember("X123456", "pw12");
    {
        Modals startup;  // nothing stored: the change-user dialog opens; cancelled
        start();
    }
    service.clearLog();
    for (int mode : {Drovik::autoLogIn, Drovik::requestedLogIn}) {
        SCOPED_TRACE(mode);
        Modals modals;  // the dialog is cancelled
        EXPECT_EQ(app->logIn(mode), 0);
        EXPECT_EQ(modals.kinds(), std::vector<wxString>{"user"});
        EXPECT_EQ(app->state, AppState::LoggedOut);
    }
    EXPECT_TRUE(service.log().empty());
}

TEST_F(Roads, ChangeUserShowsTheHostFieldOnlyWhenMultipleHostsAreWanted)
{
    {
        Modals startup;  // nothing stored: the change-user dialog opens; cancelled
        start();
    }
    struct Case
    {
        const char* name;
        const char* setting;  // "General/WantMultipleHost"; null: not in the settings
        bool shown;
    } cases[] = {
        {"not set", nullptr, false},
        {"off", "0", false},
        {"on", "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigManager::destroy();
        const wxString path = ConfigManager::settingsPath();
        wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL);
        {
            wxFileConfig settings(wxEmptyString, wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
            if (c.setting)
                settings.Write("General/WantMultipleHost", wxString(c.setting));
            else
                settings.DeleteEntry("General/WantMultipleHost");
            ASSERT_TRUE(settings.Flush());
        }
        bool choiceShown = !c.shown, labelShown = !c.shown;
        Modals modals([&](wxDialog* dialog, const Modal&) {
            choiceShown = child<wxChoice>(dialog, "UserHost")->IsShown();
            labelShown = dialog->FindWindow(XRCID("UserHostLabel"))->IsShown();
            return int(wxID_CANCEL);
        });
        app->changeUser();
        ASSERT_EQ(modals.kinds(), std::vector<wxString>{"user"});
        EXPECT_EQ(choiceShown, c.shown);
        EXPECT_EQ(labelShown, c.shown);
    }
}

TEST_F(Roads, EachStateHasItsTextCursorTimerCancelAndUploadPermission)
{
    startLoggedOut();
    struct Case
    {
        int state;  // entered from state 1
        const char* status;
        bool busy;
        bool timer;
        int afterCancel;
        bool canUpload;  // with a file and a path
    } cases[] = {
        {AppState::LoggedOut, welcome, false, false, AppState::LoggedOut, false},
        {AppState::RetrievingConfig, retrievingConfig, true, false, AppState::RetrievingConfig, false},
        {AppState::LoggingIn, loggingIn, true, false, AppState::LoggedOut, false},
        {AppState::RetrievingDirs, retrievingDirs, true, false, AppState::LoggedOut, false},
        {AppState::Ready, "", false, true, AppState::Ready, true},
        {AppState::Uploading, "Uploading files ...", true, false, AppState::Ready, false},
    };
    const wxArrayString none;
    wxArrayString files;
    files.Add("/tmp/a.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        app->setState(c.state);
        EXPECT_EQ(statusText(), wxString(c.status));
        EXPECT_EQ(wxIsBusy(), c.busy);
        EXPECT_EQ(app->idle, c.busy ? 0 : 1);
        EXPECT_EQ(app->keepAliveTimer.IsRunning(), c.timer);
        if (c.timer) {
            // Every quarter of an hour, again and again.
            EXPECT_EQ(app->keepAliveTimer.GetInterval(), 900000);
            EXPECT_FALSE(app->keepAliveTimer.IsOneShot());
        }
        EXPECT_EQ(app->canUpload("/home/x/files", files), c.canUpload);
        EXPECT_FALSE(app->canUpload("", files));
        EXPECT_FALSE(app->canUpload("/home/x/files", none));
        app->cancelOperation();
        EXPECT_EQ(app->state, c.afterCancel);
        app->setState(AppState::LoggedOut);
    }
}

TEST_F(Roads, LowerCaseMemberIdIsStoredUpperCased)
{
    addMember("X123456", "pw12");
    // Nothing stored: start-up opens the change-user dialog, where the member types a
    // lower-case "x".
    Modals modals([&](wxDialog* dialog, const Modal& m) {
        return m.kind == "user" ? answerChangeUser(dialog, "x123456", "pw12", true, true)
                                : int(wxID_OK);
    });
    start();
    EXPECT_EQ(modals.kinds(), std::vector<wxString>{"user"});
    EXPECT_EQ(app->user.id, "X123456");
    EXPECT_EQ(app->state, AppState::Ready);

    ConfigManager::destroy();
    const std::unique_ptr<User> stored = ConfigManager::get()->loadUser();
    EXPECT_EQ(stored->id, "X123456");
    EXPECT_EQ(stored->password, "pw12");
    EXPECT_TRUE(stored->autoLogin);

    // The log-in sent the ID as stored.
    bool sent = false;
    for (const auto& entry : service.log())
        for (const auto& part : entry.value("parts", nlohmann::json::array()))
            if (part.value("name", "") == "Username")
                sent = part.value("value", "") == "X123456";
    EXPECT_TRUE(sent);
}

TEST_F(Roads, KeepAliveTickWithAFailingListingShowsNothing)
{
    startAndLogIn();
    const std::vector<wxString> tree = remoteTree();
    ASSERT_FALSE(tree.empty());
    const int before = requests(uploadPath);

    service.configure({{"faults", {{{"path", uploadPath}, {"index", nullptr}, {"mode", "status"}, {"status", 500}}}}});
    Modals modals;
    app->keepAliveTimer.Notify();
    EXPECT_EQ(requests(uploadPath), before + 1);
    EXPECT_TRUE(modals.seen.empty());
    EXPECT_EQ(remoteTree(), tree);
    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_TRUE(app->keepAliveTimer.IsRunning());

    // A tick while the member is logged out does nothing.
    app->logOut();
    app->keepAliveTimer.Notify();
    EXPECT_EQ(requests(uploadPath), before + 1);
}

// A session that the service has forgotten (it restarted) is no empty account: Refresh
// and the keep-alive tick show the expiry and the logged-out state, from which Log In
// works again. The log-in road reports it as any failure of its listing.
TEST_F(Roads, ExpiredSessionLogsOutAndSaysSo)
{
    startAndLogIn();
    const std::vector<wxString> tree = remoteTree();
    ASSERT_FALSE(tree.empty());
    const char* const caption = "Session Expired (323)";
    const char* const message =
        "Harnwell login session has expired. Please login again.\n\n"
        "If this problem persists please contact Harnwell Customer Support.";
    const auto expectLoggedOut = [&](const Modals& modals) {
        ASSERT_EQ(modals.kinds(), std::vector<wxString>{"box"});
        EXPECT_EQ(modals.seen[0].caption, caption);
        EXPECT_EQ(modals.seen[0].message, message);
        EXPECT_EQ(modals.seen[0].style & wxICON_MASK, wxICON_ERROR);
        EXPECT_EQ(app->state, AppState::LoggedOut);
        EXPECT_EQ(statusText(), welcome);
        EXPECT_TRUE(remoteTree().empty());
        EXPECT_TRUE(app->frame->GetMenuBar()->IsEnabled(XRCID("Menu_User_LogIn")));
        EXPECT_FALSE(app->keepAliveTimer.IsRunning());
        EXPECT_EQ(app->user.id, "X123456");  // Log In sends the same member again
    };

    // Refresh, by its key in the frame.
    service.expireSessions();
    {
        Modals modals;
        RemoteFileBrowser* remote = app->frame->getRemoteBrowser();
        wxUIActionSimulator input;
        app->frame->Raise();
        input.MouseMove(remote->GetScreenRect().GetBottomRight() - wxPoint(20, 20));
        input.MouseClick();
        guitest::yieldFor(200);
        input.Char(WXK_F5);
        ASSERT_TRUE(guitest::waitUntil([&] { return !modals.seen.empty(); }, 10000)) << "no box";
        expectLoggedOut(modals);
    }
    ASSERT_EQ(app->logIn(Drovik::requestedLogIn), 0);
    EXPECT_EQ(remoteTree(), tree);

    // The keep-alive tick.
    service.expireSessions();
    {
        Modals modals;
        app->keepAliveTimer.Notify();
        expectLoggedOut(modals);
    }
    ASSERT_EQ(app->logIn(Drovik::requestedLogIn), 0);
    EXPECT_EQ(remoteTree(), tree);

    // The listing of the log-in road refused the same way: the box, then the change-user
    // dialog with the member as entered.
    service.configure({{"listing_document", "<drovik_report><error><file></file><message>Your login session has "
                                            "expired. Please log in again.</message></error></drovik_report>"}});
    app->logOut();
    {
        Modals modals;
        EXPECT_EQ(app->logIn(Drovik::requestedLogIn), ResultCode::SessionExpired);
        ASSERT_EQ(modals.kinds(), (std::vector<wxString>{"box", "user"}));
        EXPECT_EQ(modals.seen[0].caption, caption);
        EXPECT_EQ(modals.seen[1].userId, "X123456");
        EXPECT_EQ(app->state, AppState::LoggedOut);
        EXPECT_TRUE(remoteTree().empty());
    }
}

// A command of the frame that arrives through a yield of a running road does nothing.
TEST_F(Roads, FrameCommandsInsideARoadAreDropped)
{
    startAndLogIn();
    const int before = requests(uploadPath);
    const int logins = requests(loginPath);

    {
        // An upload whose transfer the member cancelled: state 5 again while it runs.
        Drovik::RoadScope road(*app);
        app->setState(AppState::Uploading);
        app->cancelOperation();
        ASSERT_EQ(app->state, AppState::Ready);
        for (const char* name : {"Menu_View_Refresh", "Menu_User_LogIn", "Menu_User_LogOut"}) {
            auto* menu = new wxCommandEvent(wxEVT_MENU, XRCID(name));
            app->frame->GetEventHandler()->QueueEvent(menu);
        }
        auto* upload = new wxCommandEvent(wxEVT_BUTTON, XRCID("UploadButton"));
        upload->SetEventObject(app->frame->FindWindow(XRCID("UploadButton")));
        app->frame->GetEventHandler()->QueueEvent(upload);
        app->keepAliveTimer.Notify();
        app->yieldToToolkit();
    }
    EXPECT_EQ(requests(uploadPath), before);
    EXPECT_EQ(requests(loginPath), logins);
    EXPECT_EQ(app->state, AppState::Ready);

    // Outside a road the same command goes through.
    wxCommandEvent refresh(wxEVT_MENU, XRCID("Menu_View_Refresh"));
    app->frame->GetEventHandler()->ProcessEvent(refresh);
    EXPECT_EQ(requests(uploadPath), before + 1);
}

TEST_F(Roads, CloseDuringARoadWaitsForTheOutermostRoad)
{
    startAndLogIn();
    wxWeakRef<wxWindow> frame(app->frame);
    wxWeakRef<wxWindow> progress(app->progressDialog);

    {
        Drovik::RoadScope road(*app);
        app->setState(AppState::Uploading);
        ASSERT_TRUE(app->frame->Close());
        // The upload was cancelled and the windows are still there for the road.
        EXPECT_EQ(app->state, AppState::Ready);
        EXPECT_TRUE(app->closing());
        app->yieldToToolkit();
        ASSERT_TRUE(frame);
        // Nothing goes out any more.
        const int listings = requests(uploadPath);
        EXPECT_EQ(app->retrieveRemoteDirs(), ResultCode::Aborted);
        EXPECT_EQ(requests(uploadPath), listings);
        app->reportError(316);  // the program is closing: no box
        app->changeUser();      // nor a dialog
    }
    // The outermost road has returned: the frame goes with the next idle time.
    EXPECT_EQ(app->frame, nullptr);
    guitest::yieldFor(20);
    EXPECT_FALSE(frame);
    EXPECT_FALSE(progress);
}

TEST_F(Roads, CloseOutsideARoadDestroysTheFrameAtOnce)
{
    startAndLogIn();
    wxWeakRef<wxWindow> frame(app->frame);
    wxCommandEvent exit(wxEVT_MENU, XRCID("Menu_User_Exit"));
    app->frame->GetEventHandler()->ProcessEvent(exit);
    guitest::yieldFor(20);
    EXPECT_FALSE(frame);
    app->frame = nullptr;
}

} // namespace
