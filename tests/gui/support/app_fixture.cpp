/*
 * Gives whole-application GUI tests a fresh TestApp for each test, made the running application
 * object, plus a Modals watcher that fails the test on any modal dialog the test did not ask for.
 * Tests seed the fake service with members and directories and store user settings, then call
 * start or startLoggedIn after SetUp has run. They check results through requests, remoteTree,
 * statusText and the recorded modals. TearDown destroys the frame and lets pending deletions run
 * while the test object is still current. It calls OnExit only after a successful start, then
 * restores the previous application object.
 */
#include "support/app_fixture.h"

#include "support/guitest.h"
#include "service/configmanager.h"
#include "service/user.h"
#include "ui/changeuserdialog.h"
#include "ui/drovikframe.h"
#include "ui/remotefilebrowser.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filefn.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <functional>

#include <signal.h>
#include <unistd.h>

namespace apptest {

// Request paths that requests() counts in the service log.
const char* const AppTest::loginPath = "/cgi-bin/login.cgi";
const char* const AppTest::uploadPath = "/cgi-bin/Mossfield/FileUpload.cgi";
const char* const AppTest::configPath = "/DrovikInfo.xml";

// The hook is registered for exactly the lifetime of this object.
Modals::Modals(Answer answer) : answer(std::move(answer))
{
    Register();
}

Modals::~Modals()
{
    Unregister();
}

// Kinds in the order the dialogs were seen.
std::vector<wxString> Modals::kinds() const
{
    std::vector<wxString> out;
    for (const Modal& m : seen)
        out.push_back(m.kind);
    return out;
}

// Records the busy cursor, the parent and fields that depend on the kind. Message boxes give
// caption, message and style; the change-user dialog gives its field values at entry; any other
// dialog gives its class name and title. The answer gets a reference to the stored record. With no
// answer, a box gets wxID_OK and anything else wxID_CANCEL.
int Modals::Enter(wxDialog* dialog)
{
    Modal m;
    m.busyCursor = wxIsBusy();
    m.parent = dialog->GetParent();
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        m.kind = "box";
        m.caption = box->GetCaption();
        m.message = box->GetMessage();
        m.style = box->GetMessageDialogStyle();
    } else if (dynamic_cast<ChangeUserDialog*>(dialog)) {
        m.kind = "user";
        m.caption = dialog->GetTitle();
        if (auto* id = child<wxTextCtrl>(dialog, "UserID"))
            m.userId = id->GetValue();
        if (auto* password = child<wxTextCtrl>(dialog, "UserPassword"))
            m.password = password->GetValue();
        if (auto* host = child<wxChoice>(dialog, "UserHost"))
            m.host = host->GetStringSelection();
        if (auto* remember = child<wxCheckBox>(dialog, "UserRemember"))
            m.remember = remember->GetValue();
        if (auto* autoLogin = child<wxCheckBox>(dialog, "UserAutoLogin"))
            m.autoLogin = autoLogin->GetValue();
    } else {
        m.kind = dialog->GetClassInfo()->GetClassName();
        m.caption = dialog->GetTitle();
    }
    seen.push_back(m);
    if (answer)
        return answer(dialog, seen.back());
    return m.kind == "box" ? wxID_OK : wxID_CANCEL;
}

// An unknown host is appended first so that SetStringSelection can find it. ChangeValue sets the
// text without sending change events. The return code is reset to wxID_NONE, so the value returned
// shows what the login button's handler set while processing the click.
int fillChangeUser(wxDialog* dialog, const wxString& id, const wxString& password,
                   const wxString& host, bool remember, bool autoLogin)
{
    auto* hosts = child<wxChoice>(dialog, "UserHost");
    if (hosts->FindString(host) == wxNOT_FOUND)
        hosts->Append(host);
    hosts->SetStringSelection(host);
    child<wxTextCtrl>(dialog, "UserID")->ChangeValue(id);
    child<wxTextCtrl>(dialog, "UserPassword")->ChangeValue(password);
    child<wxCheckBox>(dialog, "UserRemember")->SetValue(remember);
    child<wxCheckBox>(dialog, "UserAutoLogin")->SetValue(autoLogin);
    dialog->SetReturnCode(wxID_NONE);
    wxCommandEvent click(wxEVT_BUTTON, XRCID("ChangeUserLogin"));
    click.SetEventObject(dialog);
    dialog->GetEventHandler()->ProcessEvent(click);
    return dialog->GetReturnCode();
}

namespace {

// Written only by the holding handler; volatile sig_atomic_t makes that write visible after the
// handler returns.
volatile sig_atomic_t childSignalHeld = 0;

extern "C" void holdChildSignal(int)
{
    childSignalHeld = 1;
}

// The toolkit's SIGCHLD handler wakes whichever application object is current, through
// that object's own wake-up pipe, which the object's first child process sets up. A
// child that ends while the current object has no pipe yet (a browser started under an
// earlier test's object) crashes the program. So makeCurrent, which makes an object
// current, runs with the signal held back; a first child process then sets up that
// object's pipe, and a signal held meanwhile is passed on to it.
bool withChildSignalsReady(const std::function<void()>& makeCurrent)
{
    // toolkit receives the handler in place before the hold; it is put back only if starting the
    // child fails.
    struct sigaction hold = {}, toolkit = {};
    hold.sa_handler = holdChildSignal;
    hold.sa_flags = SA_RESTART;
    sigemptyset(&hold.sa_mask);
    childSignalHeld = 0;
    sigaction(SIGCHLD, &hold, &toolkit);
    makeCurrent();
    // Starting a child installs the toolkit's handler again, for the current object.
    const char* const argv[] = {"/bin/true", nullptr};
    const bool ready = wxExecute(argv, wxEXEC_SYNC | wxEXEC_NOEVENTS) == 0;
    if (!ready)
        sigaction(SIGCHLD, &toolkit, nullptr);
    // A signal that arrived while it was held is raised again for the handler now installed.
    if (childSignalHeld)
        kill(getpid(), SIGCHLD);
    return ready;
}

}  // namespace

void AppTest::SetUp()
{
    // A child started under a test's application object may also end after that
    // object is gone, under the test program's own one.
    static const bool programReady = withChildSignalsReady([] {});
    EXPECT_TRUE(programReady);
    service.reset();
    // Dialogs the test runs itself or shows deliberately are left to run (wxID_NONE). The
    // change-user dialog runs the test's work inside its modal loop when work is set. Anything
    // else fails the test and is dismissed with the default answer.
    unexpected.reset(new Modals([this](wxDialog* dialog, const Modal& m) {
        if (dialog == ownModal || shownByTest.count(dialog))
            return int(wxID_NONE);
        if (changeUserWork && dynamic_cast<ChangeUserDialog*>(dialog)) {
            workInModalLoop(dialog);
            return int(wxID_NONE);
        }
        ADD_FAILURE() << "unexpected modal window: " << m.kind.utf8_str().data() << " '"
                      << m.caption.utf8_str().data() << "' " << m.message.utf8_str().data();
        return m.kind == "box" ? int(wxID_OK) : int(wxID_CANCEL);
    }));
    previous = wxApp::GetInstance();
    // The toolkit makes the new object the running application object.
    EXPECT_TRUE(withChildSignalsReady([this] { app = new TestApp; }));
    // Destroying the frame in TearDown must not end the application object.
    app->SetExitOnFrameDelete(false);
    app->startDir = guitest::sourceDir();
}

// A weak reference guards against the dialog being destroyed before the timer or the queued call
// runs. After 10 s a still-modal dialog is ended with wxID_ABORT. The work itself runs once the
// modal loop handles pending calls.
void AppTest::workInModalLoop(wxDialog* dialog)
{
    wxWeakRef<wxDialog> open(dialog);
    workGuard = std::make_unique<wxTimer>();
    workGuard->Bind(wxEVT_TIMER, [open](wxTimerEvent&) {
        if (open && open->IsModal())
            open->EndModal(wxID_ABORT);
    });
    workGuard->StartOnce(10000);
    dialog->CallAfter([this, open] {
        if (open)
            changeUserWork(*open);
    });
}

void AppTest::TearDown()
{
    workGuard.reset();
    wxTopLevelWindow* frame = app->frame;
    if (frame)
        frame->Destroy();
    // Let the toolkit delete the windows while this application object still runs.
    guitest::yieldFor(20);
    // OnExit only pairs with a successful OnInit.
    if (started)
        app->OnExit();
    ConfigManager::destroy();
    delete app;
    app = nullptr;
    wxApp::SetInstance(previous);
    wxSetWorkingDirectory(guitest::sourceDir());
    unexpected.reset();
}

// An empty host falls back to the fake service's host; the manager is destroyed right after
// saving.
void AppTest::storeMember(const wxString& id, const wxString& password, bool autoLogin,
                          bool remember, const wxString& host)
{
    User member(id, password, host.empty() ? wxString(service.host()) : host, autoLogin);
    member.remember = remember;
    ASSERT_TRUE(ConfigManager::get()->saveUser(member));
    ConfigManager::destroy();
}

void AppTest::removeSettings()
{
    ConfigManager::destroy();
    const wxString path = ConfigManager::settingsPath();
    if (wxFileExists(path))
        wxRemoveFile(path);
}

// Two roots with titles, each with one child whose path nests under the root's path.
nlohmann::json AppTest::defaultDirs()
{
    return nlohmann::json::array({
        {{"path", "files"}, {"type", "dir_root"}, {"upload_prefix", "/home/x/"}, {"title", "My files"}},
        {{"path", "files/docs"}, {"type", "dir"}, {"upload_prefix", "/home/x/"}},
        {{"path", "albums"}, {"type", "album_root"}, {"upload_prefix", "/albums/x/"}, {"title", "My albums"}},
        {{"path", "albums/trip"}, {"type", "album"}, {"upload_prefix", "/albums/x/"}},
    });
}

void AppTest::addMember(const std::string& id, const std::string& password, const nlohmann::json& dirs)
{
    service.addMember(id, password, "1048576", dirs);
}

bool AppTest::start(bool expectFailure)
{
    const bool ok = app->OnInit();
    started = ok;
    if (!expectFailure) {
        EXPECT_TRUE(ok) << "start-up failed";
    }
    return ok;
}

// The member exists on the service and is stored with automatic login, so start must reach Ready.
void AppTest::startLoggedIn()
{
    addMember("X123456", "pw12");
    storeMember("X123456", "pw12", true);
    start();
    ASSERT_EQ(app->state, AppState::Ready);
}

// Entries without a path count as an empty path and never match a real one.
int AppTest::requests(const std::string& path) const
{
    int n = 0;
    for (const auto& entry : service.log()) {
        if (entry.value("path", "") == path)
            ++n;
    }
    return n;
}

// Pre-order, two spaces of indent per depth; empty when there is no frame, tree or root.
std::vector<wxString> AppTest::remoteTree() const
{
    std::vector<wxString> out;
    if (!app->frame)
        return out;
    RemoteFileBrowser* tree = app->frame->getRemoteBrowser();
    if (!tree || !tree->GetRootItem().IsOk())
        return out;
    std::function<void(const wxTreeItemId&, int)> walk = [&](const wxTreeItemId& item, int depth) {
        out.push_back(wxString(' ', 2 * depth) + tree->GetItemText(item));
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
            walk(c, depth + 1);
    };
    walk(tree->GetRootItem(), 0);
    return out;
}

// Marking the dialog lets the unexpected-modal watcher pass it through; the mark is cleared
// afterwards.
int AppTest::runModal(wxDialog& dialog, std::function<void()> act)
{
    ownModal = &dialog;
    const int result = guitest::runModal(dialog, std::move(act));
    ownModal = nullptr;
    return result;
}

wxString AppTest::screenshot(wxWindow* window, const wxString& name)
{
    // The capture runs with the previous application object current, and the test's object is
    // restored afterwards.
    wxApp::SetInstance(previous);
    const wxString path = guitest::saveScreenshot(window, name);
    wxApp::SetInstance(app);
    return path;
}

wxString AppTest::screenshot(const wxRect& area, const wxString& name)
{
    wxApp::SetInstance(previous);
    const wxString path = guitest::saveScreenshot(area, name);
    wxApp::SetInstance(app);
    return path;
}

wxString AppTest::statusText() const
{
    // Status field 0, or empty when there is no frame.
    return app->frame ? app->frame->GetStatusBar()->GetStatusText(0) : wxString();
}

} // namespace apptest
