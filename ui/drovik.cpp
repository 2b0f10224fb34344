#include "ui/drovik.h"

#include "service/configmanager.h"
#include "service/environment.h"
#include "ui/browserlauncher.h"
#include "ui/changeuserdialog.h"
#include "ui/drovikframe.h"
#include "ui/errorbox.h"
#include "ui/errortable.h"
#include "ui/progressdialog.h"
#include "upload/directory.h"

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

wxBEGIN_EVENT_TABLE(Drovik, wxApp)
    EVT_TIMER(Drovik::keepAliveTimerId, Drovik::onTimer)
    EVT_IDLE(Drovik::onIdle)
wxEND_EVENT_TABLE()

const char* const Drovik::resourceFile = "xrc/upload_proto.xrc";

namespace {

const char* const launchFailureTitle = "Application Launch Failure";
const char* const launchFailureMessage =
    "Missing required resources. Could not start Drovik.\nThe application may need to be reinstalled.";

bool isBusyState(int state)
{
    return state == AppState::RetrievingConfig || state == AppState::LoggingIn ||
           state == AppState::RetrievingDirs || state == AppState::Uploading;
}

// Ends the busy cursor for its lifetime and shows it again afterwards, as often as it
// was begun: a box raised in a busy state must not show the hourglass.
class BusyCursorPause
{
public:
    BusyCursorPause()
    {
        while (wxIsBusy()) {
            wxEndBusyCursor();
            ++count;
        }
    }
    ~BusyCursorPause()
    {
        for (int i = 0; i < count; ++i)
            wxBeginBusyCursor();
    }
    BusyCursorPause(const BusyCursorPause&) = delete;
    BusyCursorPause& operator=(const BusyCursorPause&) = delete;

private:
    int count = 0;
};

} // namespace

Drovik::Drovik()
    : keepAliveTimer(this, keepAliveTimerId),
      user(wxEmptyString, wxEmptyString, wxEmptyString, false),
      uploadContext(this)
{
    state = AppState::Initial;
    idle = 1;
    uploadEstimate = 0;
    bytesSent = 0;
    frame = nullptr;
    progressDialog = nullptr;
    browserLauncher = nullptr;
}

Drovik::~Drovik() = default;

// --- Start-up and shut-down -------------------------------------------------------------

wxString Drovik::applicationDirectory()
{
    // Where the running program really is (links resolved); else what its own path and
    // PATH say.
    wxString executable = environment::executablePath();
    if (executable.empty())
        executable = wxStandardPaths::Get().GetExecutablePath();
    if (!executable.empty() && wxFileExists(executable))
        return wxFileName(executable).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    const wxString program = argc > 0 ? wxString(argv[0]) : wxString();
    return ConfigManager::findAppPath(program, wxGetCwd());
}

wxString Drovik::findResourceDir(const wxString& startDir)
{
    wxString dir = startDir;
    if (dir.empty())
        return wxString();
    if (!wxIsPathSeparator(dir.Last()))
        dir += wxFILE_SEP_PATH;
    for (;;) {
        if (wxFileExists(dir + resourceFile))
            return dir;
        wxLogDebug("Failed app path = %s", dir);

        wxString trimmed = dir;
        while (trimmed.length() > 1 && wxIsPathSeparator(trimmed.Last()))
            trimmed.RemoveLast();
        if (trimmed.length() == 1 && wxIsPathSeparator(trimmed[0]))
            return wxString();  // the root has been searched
        const size_t cut = trimmed.find_last_of("/\\");
        if (cut == wxString::npos)
            return wxString();  // nothing left to cut at
        dir = cut == 0 ? trimmed.substr(0, 1) : trimmed.substr(0, cut) + wxFILE_SEP_PATH;
    }
}

bool Drovik::OnInit()
{
    wxLogDebug("Application Launch");

    ConfigManager::get();
    // The pieces of earlier runs that ended without removing them (killed, display lost).
    // This first look at the temporary folder comes before the program moves to its
    // resource folder: a relative TMPDIR means the folder it was started in.
    PieceFolder::removeAbandoned(PieceFolder::temporaryFolder());
    const wxString found = findResourceDir(applicationDirectory());
    if (found.empty())
        return launchFailure();

    appPath = found;
    {
        wxLogNull quiet;
        wxSetWorkingDirectory(appPath);
    }
    wxLogDebug("App path = %s", appPath);

    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);

    wxXmlResource* resources = wxXmlResource::Get();
    resources->InitAllHandlers();
    bool loaded;
    {
        wxLogNull quiet;
        resources->Unload(resourceFile);
        loaded = resources->Load(resourceFile);
    }
    if (!loaded)
        return launchFailure();

    browserLauncher = new BrowserLauncher;

    frame = new DrovikFrame(this);
    frame->Show(true);
    SetTopWindow(frame);
    catchSignals(true);

    progressDialog = new ProgressDialog(this, frame);

    logOut();
    logIn(autoLogIn);
    return true;
}

bool Drovik::launchFailure()
{
    showLaunchFailure(launchFailureTitle, launchFailureMessage);
    cleanUp();
    return false;
}

void Drovik::showLaunchFailure(const wxString& title, const wxString& message)
{
    wxSafeShowMessage(title, message);
}

int Drovik::OnExit()
{
    cleanUp();
    return 0;
}

void Drovik::cleanUp()
{
    keepAliveTimer.Stop();
    delete browserLauncher;
    browserLauncher = nullptr;
    // The settings are written here. The signals keep their handlers until then, so that
    // a second one cannot end the program ahead of the write, and only then get back the
    // actions they had.
    ConfigManager::destroy();
    catchSignals(false);
}

namespace {

// The signals that end a session: the desktop logging out, a closed terminal, Ctrl+C.
const int closingSignals[] = {SIGTERM, SIGHUP, SIGINT};
const size_t closingSignalCount = sizeof closingSignals / sizeof closingSignals[0];

// The action each of them had when it was caught, given back at exit; false for one that
// is not caught, because it was ignored when the program started (under nohup, or
// started in the background) and so stays ignored.
struct sigaction inheritedActions[closingSignalCount];
bool signalCaught[closingSignalCount];

bool isIgnored(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// The signal handler only writes a byte into this pipe; the event loop watches its other
// end and runs the close from whichever loop dispatches next (the main loop, a yield or
// a modal dialog).
int signalPipe[2] = {-1, -1};

extern "C" void noteClosingSignal(int)
{
    const int saved = errno;
    const char byte = 0;
    if (write(signalPipe[1], &byte, 1) < 0) {
        // A full pipe has a wake-up pending already.
    }
    errno = saved;
}

class SignalReader : public wxEventLoopSourceHandler
{
public:
    void OnReadWaiting() override
    {
        char bytes[64];
        while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (app)
            app->closeOnSignal();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

    Drovik* app = nullptr;
};

SignalReader signalReader;

} // namespace

void Drovik::catchSignals(bool on)
{
    if (on == (signalSource != nullptr))
        return;
    if (on) {
        if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        signalReader.app = this;
        signalSource = wxEventLoopBase::AddSourceForFD(signalPipe[0], &signalReader, wxEVENT_SOURCE_INPUT);
        if (signalSource) {
            struct sigaction action {};
            action.sa_handler = noteClosingSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            for (size_t i = 0; i < closingSignalCount; ++i) {
                signalCaught[i] = sigaction(closingSignals[i], nullptr, &inheritedActions[i]) == 0
                                  && !isIgnored(inheritedActions[i])
                                  && sigaction(closingSignals[i], &action, nullptr) == 0;
            }
            return;
        }
    } else {
        for (size_t i = 0; i < closingSignalCount; ++i) {
            if (signalCaught[i])
                sigaction(closingSignals[i], &inheritedActions[i], nullptr);
            signalCaught[i] = false;
        }
    }
    delete signalSource;
    signalSource = nullptr;
    signalReader.app = nullptr;
    for (int& end : signalPipe) {
        close(end);
        end = -1;
    }
}

void Drovik::closeOnSignal()
{
    if (!frame)
        return;
    // Nothing more goes out, and a request on its way is abandoned.
    client.stop();
    // The close is registered before any box is answered, so that the road which opened
    // the box unwinds without opening another one.
    if (roadBusy())
        postponeClose();
    // Open modal dialogs are closed as through their close boxes, and the frame follows
    // once they have returned: a frame destroyed under a running dialog would take the
    // dialog with it.
    std::vector<wxDialog*> modal;
    for (wxWindow* window : wxTopLevelWindows) {
        wxDialog* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal())
            modal.push_back(dialog);
    }
    for (wxDialog* dialog : modal)
        dialog->Close();
    if (!modal.empty()) {
        CallAfter(&Drovik::closeOnSignal);
        return;
    }
    // The close box's way: a running upload is cancelled and its pieces deleted, and the
    // settings are written at exit. A close registered above goes when the road returns.
    if (!closePending)
        frame->Close();
    wxWakeUpIdle();
}

void Drovik::onIdle(wxIdleEvent& event)
{
    if (!appPath.empty()) {
        // A failure (the program's folder is gone) is ignored, and says nothing.
        wxLogNull quiet;
        wxSetWorkingDirectory(appPath);
    }

    // A close held during a road goes at the latest here, once the main loop itself is
    // idle again (not inside a yield or a modal dialog).
    wxEventLoopBase* const loop = wxEventLoopBase::GetActive();
    if (closePending && frame && roadDepth == 0 && dispatchDepth == 0 && loop &&
        loop == GetMainLoop() && !loop->IsYielding())
        finishClose();
    event.Skip();
}

// --- States and the keep-alive timer ----------------------------------------------------

wxString Drovik::statusText(int state)
{
    switch (state) {
    case AppState::LoggedOut: return "Welcome to Drovik!";
    case AppState::RetrievingConfig: return "Retrieving remote configuration ...";
    case AppState::LoggingIn: return "Logging in ...";
    case AppState::RetrievingDirs: return "Retrieving remote directories ...";
    case AppState::Uploading: return "Uploading files ...";
    default: return wxString();
    }
}

void Drovik::setState(int newState)
{
    switch (newState) {
    case AppState::LoggedOut:
    case AppState::Ready:
        idle = 1;
        if (wxIsBusy())
            wxEndBusyCursor();
        if (newState == AppState::Ready)
            keepAliveTimer.Start(keepAlivePeriod, wxTIMER_CONTINUOUS);
        else
            keepAliveTimer.Stop();
        break;
    case AppState::Uploading:
        idle = 0;
        client.setProgressCallback(uploadProgressCallback, this);
        if (!wxIsBusy())
            wxBeginBusyCursor();
        break;
    case AppState::RetrievingConfig:
    case AppState::LoggingIn:
    case AppState::RetrievingDirs:
        idle = 0;
        if (!wxIsBusy())
            wxBeginBusyCursor();
        break;
    default:
        break;
    }
    // Every other request yields to the toolkit too, through a function of its own.
    if (newState != AppState::Uploading)
        client.setProgressCallback(requestProgressCallback, this);

    state = newState;
    if (frame) {
        // A cancelled upload's road goes on to its end: what it still does is part of the
        // upload, and no command of the frame could run meanwhile.
        const int shown = uploadRunning ? int(AppState::Uploading) : newState;
        frame->SetStatusText(statusText(shown), 0);
        frame->updateControls(shown);
    }
    yieldToToolkit();

    if (idle == 1 && progressDialog && progressDialog->IsShown())
        progressDialog->Show(false);
}

void Drovik::onTimer(wxTimerEvent&)
{
    // A tick that arrives while a road runs (through one of its yields or dialogs) is
    // dropped: there is never a second road, and so never a nested request.
    if (state == AppState::Ready && !roadBusy() && !closePending)
        retrieveRemoteDirs();
}

void Drovik::cancelOperation()
{
    if (state == AppState::Uploading)
        setState(AppState::Ready);
    else if (state == AppState::LoggingIn || state == AppState::RetrievingDirs)
        setState(AppState::LoggedOut);
}

bool Drovik::canUpload(const wxString& remotePath, const wxArrayString& localFiles)
{
    return !localFiles.empty() && !remotePath.empty() && state == AppState::Ready && !uploadRunning;
}

// --- One road at a time -----------------------------------------------------------------

Drovik::RoadScope::RoadScope(Drovik& app) : app(app)
{
    ++app.roadDepth;
}

Drovik::RoadScope::~RoadScope()
{
    if (--app.roadDepth == 0 && app.closePending && app.dispatchDepth == 0)
        app.finishClose();
}

bool Drovik::roadBusy() const
{
    return roadDepth > 0 || dispatchDepth > 0 || isBusyState(state);
}

void Drovik::yieldToToolkit()
{
    ++dispatchDepth;
    Yield(true);
    --dispatchDepth;
}

int Drovik::showModalInRoad(wxDialog& dialog)
{
    BusyCursorPause pause;
    ++dispatchDepth;
    const int result = dialog.ShowModal();
    --dispatchDepth;
    return result;
}

int Drovik::showModalInUpload(wxDialog& dialog)
{
    const bool aside = progressDialog && progressDialog->IsShown();
    if (aside)
        progressDialog->stepAside(true);
    const int result = showModalInRoad(dialog);
    if (aside && progressDialog && idle == 0 && !closing())
        progressDialog->stepAside(false);
    return result;
}

bool Drovik::postponeClose()
{
    // No request starts after a close, and the one on its way is abandoned.
    client.stop();
    if (closePending)
        return true;
    if (!roadBusy()) {
        // The frame goes now, and the progress dialog with it.
        frame = nullptr;
        progressDialog = nullptr;
        keepAliveTimer.Stop();
        return false;
    }
    closePending = true;
    if (state == AppState::Uploading)
        cancelOperation();
    return true;
}

void Drovik::finishClose()
{
    // The frame goes through the toolkit's delayed destruction, after the handlers on
    // the stack have returned; nothing here touches it again.
    DrovikFrame* closing = frame;
    frame = nullptr;
    progressDialog = nullptr;
    keepAliveTimer.Stop();
    if (closing)
        closing->Destroy();
    // The main loop deletes the frame, and ends, at its next idle time; a road's yields
    // may have used up the pending idle call, and without one the loop would sleep
    // until the next input event.
    wxWakeUpIdle();
}

int Drovik::FilterEvent(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if ((type == wxEVT_MENU || type == wxEVT_BUTTON) && roadBusy() && isFrameCommand(event.GetId())) {
        // "Exit" closes like the close box; every other command of the frame is dropped.
        if (event.GetId() == XRCID("Menu_User_Exit"))
            postponeClose();
        return Event_Processed;
    }
    return wxApp::FilterEvent(event);
}

bool Drovik::isFrameCommand(int id)
{
    static const char* const names[] = {
        "Menu_User_LogIn", "Menu_User_LogOut", "Menu_User_Change", "Menu_User_Pref",
        "Menu_User_Exit", "Menu_Tools_FileManager", "Menu_Tools_Online", "Menu_View_Refresh",
        "Menu_Help_Topics", "Menu_Help_About", "UploadButton",
    };
    for (const char* name : names)
        if (id == XRCID(name))
            return true;
    return false;
}

// --- Log-in, log-out and user roads -----------------------------------------------------

int Drovik::logIn(int mode)
{
    RoadScope road(*this);
    if (closePending)
        return 0;
    const bool allowed = user.isComplete() &&
                         (mode == requestedLogIn || (mode == autoLogIn && user.autoLogin));
    if (!allowed) {
        if (!user.isComplete())
            changeUser();
        return 0;
    }

    retrieveRemoteConfig();
    setState(AppState::LoggingIn);

    // The failure report names the attempt, whatever the log-out below loads.
    const wxString attemptId = user.id;
    const wxString attemptHost = user.host;

    int result = user.login(client);
    if (result == ResultCode::Success) {
        result = readRemoteDirs();
        if (result == ResultCode::Success)
            return ResultCode::Success;
    } else if (result == ResultCode::AlreadyLoggedIn) {
        setState(AppState::Ready);
        return ResultCode::AlreadyLoggedIn;
    }

    logOut();
    reportError(result, attemptId, attemptHost);
    changeUser();
    return result;
}

void Drovik::logOut()
{
    RoadScope road(*this);
    setState(AppState::LoggedOut);
    if (user.authenticated) {
        user.authenticated = false;
    } else {
        std::unique_ptr<User> stored = ConfigManager::get()->loadUser();
        user = *stored;
    }
    if (frame)
        frame->clearRemoteDirs();
}

void Drovik::retrieveRemoteConfig()
{
    RoadScope road(*this);
    const int previous = state;
    setState(AppState::RetrievingConfig);
    ConfigManager::get()->loadRemoteConfig(client);
    setState(previous);
}

int Drovik::retrieveRemoteDirs()
{
    RoadScope road(*this);
    const int result = readRemoteDirs();
    if (result == ResultCode::SessionExpired) {
        // The service has forgotten the session: the member has to log in again, and is
        // told so instead of being shown an empty account.
        logOut();
        reportError(result);
    }
    return result;
}

int Drovik::readRemoteDirs()
{
    RoadScope road(*this);
    Directory root("/", DirectoryType::Root, wxEmptyString, nullptr);
    setState(AppState::RetrievingDirs);
    const int result = uploadContext.getRemoteDirectories(client, user, root);
    if (result < ResultCode::FirstError && frame) {
        frame->clearRemoteDirs();
        frame->setRemoteDirs(root);
    }
    setState(AppState::Ready);
    return result;
}

void Drovik::changeUser()
{
    RoadScope road(*this);
    if (closePending)
        return;  // the program is closing: no new window
    wxWindow* open = wxWindow::FindWindowById(XRCID("ChangeUserDialog"));
    if (open && open->IsShown()) {
        open->SetFocus();
        return;
    }
    ChangeUserDialog dialog(this, user, ConfigManager::get()->wantMultipleHost());
    if (showModalInRoad(dialog) == wxID_OK)
        logIn(requestedLogIn);
}

int Drovik::setUser(const wxString& id, const wxString& password, const wxString& host,
                    bool remember, bool autoLogin, wxWindow* parent)
{
    wxString title = "Validation Failure";
    wxString message;
    int result = 0;

    if (!User::isValidId(id)) {
        message = wxString::Format(
            "Harnwell ID '%s' is not a member account ID.\nFiles can only be uploaded into member accounts.\n\n"
            "Please enter a valid Harnwell Member ID (one that\nbegins with an 'X').",
            id);
        result = ResultCode::NoSuchMember;
    } else if (!User::isValidPassword(password)) {
        message = "Password cannot be empty. Please enter a password.";
        result = ResultCode::PasswordRejected;
    } else {
        user.setCredentials(id, password, host);
        user.remember = remember;
        user.autoLogin = autoLogin;
        if (!ConfigManager::get()->saveUser(user)) {
            title = "Configuration Error";
            message = "Your settings could not be saved. Please try again.\n\n"
                      "If this problem persists please contact Harnwell Customer Support.";
            result = ResultCode::SettingsNotSaved;
        }
    }

    if (result != 0)
        messageBox(message, title, parent);
    return result;
}

// --- Error reporting --------------------------------------------------------------------

void Drovik::reportError(int code)
{
    reportError(code, user.id, user.host);
}

void Drovik::reportError(int code, const wxString& memberId, const wxString& memberHost)
{
    wxString caption;
    wxString message;
    if (!ErrorTable::format(code, memberId, memberHost, caption, message))
        return;
    if (closePending)
        return;  // the member has closed the program meanwhile
    // While an upload's progress dialog is up, the box goes over it, where it can be seen.
    wxWindow* parent = frame;
    if (progressDialog && progressDialog->IsShown())
        parent = progressDialog;
    messageBox(message, caption, parent);
}

void Drovik::messageBox(const wxString& message, const wxString& caption, wxWindow* parent)
{
    ErrorBox box(parent, message, caption);
    showModalInRoad(box);
}
