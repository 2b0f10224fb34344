// A fresh application object per test: the real Drovik with its real windows, against the
// local member service, with its settings in a temporary HOME.
#pragma once

#include "support/member_service.h"
#include "ui/drovik.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <wx/modalhook.h>
#include <wx/string.h>
#include <wx/timer.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class wxDialog;

namespace apptest {

// Drovik with two seams: where the resource search starts, and the launch-failure box
// (the toolkit's box blocks a test).
class TestApp : public Drovik
{
public:
    wxString startDir;
    std::vector<wxString> launchFailures;  // "title|message"

protected:
    wxString applicationDirectory() override { return startDir; }
    void showLaunchFailure(const wxString& title, const wxString& message) override
    {
        launchFailures.push_back(title + "|" + message);
    }
};

// One modal window seen by a Modals hook.
struct Modal
{
    wxString kind;     // "box" (a message box), "user" (the change-user dialog), or the class
    wxString caption;  // the box's caption, or the dialog's title
    wxString message;  // the box's text
    wxString userId;   // the change-user dialog's fields when it opened
    wxString password;
    wxString host;
    bool remember = false;
    bool autoLogin = false;
    bool busyCursor = false;  // whether the busy cursor showed while it was open
    long style = 0;           // the box's style (buttons and icon)
    wxWindow* parent = nullptr;
};

// Answers every modal dialog and message box while it lives. answer gets the dialog
// (created, not shown) and its record, and returns the code that ShowModal returns; the
// default answer closes boxes with OK and other dialogs with Cancel.
class Modals : public wxModalDialogHook
{
public:
    typedef std::function<int(wxDialog*, const Modal&)> Answer;
    explicit Modals(Answer answer = Answer());
    ~Modals() override;

    std::vector<Modal> seen;
    std::vector<wxString> kinds() const;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override {}

private:
    Answer answer;
};

// The child window with the given XRC name, of the given class; null when there is none.
template <typename T>
T* child(wxWindow* parent, const char* name)
{
    return dynamic_cast<T*>(parent->FindWindow(wxXmlResource::GetXRCID(name)));
}

// Fills the change-user dialog's fields, selects host in its host choice (adding it when
// the resource does not list it) and presses its Login button; returns the code with
// which the dialog ends (wxID_OK when accepted, else wxID_NONE: it stays open).
int fillChangeUser(wxDialog* dialog, const wxString& id, const wxString& password,
                   const wxString& host, bool remember, bool autoLogin);

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores a member in the settings, as the change-user dialog would, for the next start.
    void storeMember(const wxString& id, const wxString& password, bool autoLogin,
                     bool remember = true, const wxString& host = wxString());
    // Removes the settings file, so that the next start-up finds nothing stored.
    void removeSettings();
    // Adds a member with the given listing entries to the service.
    void addMember(const std::string& id, const std::string& password,
                   const nlohmann::json& dirs = defaultDirs());
    static nlohmann::json defaultDirs();

    // Runs start-up; fails the test when it returns false unless expectFailure.
    bool start(bool expectFailure = false);
    // The member X123456 (password "pw12") stored with auto-login and known to the
    // service; start-up logs in.
    void startLoggedIn();

    // Requests seen by the service, by path.
    int requests(const std::string& path) const;
    static const char* const loginPath;
    static const char* const uploadPath;
    static const char* const configPath;

    // The labels of the remote tree in pre-order, indented by depth.
    std::vector<wxString> remoteTree() const;
    wxString statusText() const;
    // A screenshot of the window (see guitest::saveScreenshot), taken with the test
    // program's own application object running: the child process that takes it must
    // not be reaped by an application object that a test deletes.
    wxString screenshot(wxWindow* window, const wxString& name);
    // The same for an area of the screen, as it is (nothing raised).
    wxString screenshot(const wxRect& area, const wxString& name);

    // Runs the dialog's own modal loop as guitest::runModal does; that dialog does not
    // count as an unexpected modal window.
    int runModal(wxDialog& dialog, std::function<void()> act);
    // From now on, a change-user dialog that a road opens runs for real when the test's
    // own Modals answers it with wxID_NONE: work is called from inside its modal loop, to
    // work it as the member does. One still open 10 s later ends with wxID_ABORT, so that
    // a fault fails the test instead of hanging it.
    void workChangeUser(std::function<void(wxDialog&)> work) { changeUserWork = std::move(work); }

    // Lets a modal dialog of the program show, for the test to answer it by keys or clicks
    // while it is on the screen (a Modals hook whose answer is wxID_NONE): it does not
    // count as an unexpected modal window.
    void letShow(wxDialog* dialog) { shownByTest.insert(dialog); }

    // Answers a change-user dialog with the given values and the service's host.
    int answerChangeUser(wxDialog* dialog, const wxString& id, const wxString& password,
                         bool remember = false, bool autoLogin = false)
    {
        return fillChangeUser(dialog, id, password, service.host(), remember, autoLogin);
    }

    testsupport::TempHome home;
    testsupport::MemberService service;
    TestApp* app = nullptr;

private:
    void workInModalLoop(wxDialog* dialog);

    // Fails the test on a modal window that the test itself does not answer.
    std::unique_ptr<Modals> unexpected;
    wxAppConsole* previous = nullptr;
    bool started = false;
    wxDialog* ownModal = nullptr;  // the dialog whose own modal loop a test runs
    std::function<void(wxDialog&)> changeUserWork;
    std::unique_ptr<wxTimer> workGuard;
    std::set<wxDialog*> shownByTest;
};

} // namespace apptest
