// The application object: start-up and shut-down, the application state with its
// status texts, busy cursor and keep-alive timer, the log-in, log-out, user and upload
// roads, the web pages, and the one place where result codes become message boxes.
#pragma once

#include "service/user.h"
#include "service/webclient.h"
#include "ui/appcommands.h"
#include "upload/uploadapp.h"
#include "upload/uploadcontext.h"

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/timer.h>

class BrowserLauncher;
class DrovikFrame;
class ProgressDialog;
class wxDialog;
class wxEventLoopSource;
class wxIdleEvent;
class wxWindow;

// The web client's progress function while an upload runs: data is the Drovik object.
// Returns Drovik::onUploadProgress of the upload values; the download values are unused.
int uploadProgressCallback(void* data, double dlTotal, double dlNow, double ulTotal, double ulNow);
// The web client's progress function outside uploads: data is the Drovik object. Returns
// Drovik::onRequestProgress.
int requestProgressCallback(void* data, double dlTotal, double dlNow, double ulTotal, double ulNow);
// The upload engine's preparation function while an upload splits files: data is the
// Drovik object. Returns Drovik::onPrepareProgress.
int prepareProgressCallback(void* data, double copied, double total);

class Drovik : public wxApp, public AppCommands, public UploadApp
{
public:
    // Log-in modes.
    static const int autoLogIn = 0;       // start-up: only when auto-login is set
    static const int requestedLogIn = 1;  // menu and change-user dialog

    static const int keepAliveTimerId = 6499;
    static const int keepAlivePeriod = 900000;  // ms

    Drovik();
    ~Drovik() override;

    // Start-up: finds and loads the resource file, creates the frame and the hidden
    // progress dialog, logs out and logs in automatically when that is allowed. False
    // after the launch failure (its clean-up has run by then).
    bool OnInit() override;
    // Deletes the browser launcher and the settings manager.
    int OnExit() override;

    // --- States and timer ------------------------------------------------------------
    // The only writer of state: status text, busy cursor, keep-alive timer, progress
    // callback, control enablement, a yield, and hiding the progress dialog when idle.
    void setState(int newState);
    // The progress dialog's abort: Uploading -> Ready, LoggingIn or RetrievingDirs ->
    // LoggedOut, otherwise nothing.
    void cancelOperation() override;
    // At least one local file, a non-empty remote path and the ready state, with no
    // upload road still running.
    bool canUpload(const wxString& remotePath, const wxArrayString& localFiles) override;

    // --- Log-in, log-out and user roads -----------------------------------------------
    // 0 (nothing done, or logged in), 1 (already logged in) or the failing code.
    int logIn(int mode) override;
    void logOut() override;
    void retrieveRemoteConfig();
    // Refresh and the keep-alive tick: the listing's result code. An expired session
    // (323) logs the member out and is reported; other failures report nothing.
    int retrieveRemoteDirs() override;
    void changeUser() override;
    // Validates and stores what the change-user dialog holds: 0, 320, 321 or 300. A
    // refusal is shown in a box over parent first.
    int setUser(const wxString& id, const wxString& password, const wxString& host,
                bool remember, bool autoLogin, wxWindow* parent);

    // --- Upload road and progress (ui/drovik_upload.cpp) -------------------------------
    int uploadFiles(const wxString& remotePath, const wxArrayString& localFiles) override;
    int onUploadProgress(double ulTotal, double ulNow);
    int onPrepareProgress(double copied, double total);
    // During every other request: the toolkit gets a yield at the rate of the upload's,
    // so the window is drawn and a close is seen. Returns 0; a close stops the client.
    int onRequestProgress();
    void showExistingFiles(const wxArrayString& existing, wxArrayString& selected) override;
    void showUploadErrors(const UploadErrorHash& errors) override;

    // --- Web pages and help (ui/drovik_upload.cpp) ------------------------------------
    void showAbout() override;
    void showHelp() override;
    void openFileManager() override;
    void openOnlineTools() override;
    void openUrl(const wxString& url) override;

    // --- Error reporting --------------------------------------------------------------
    // The titled box of a code from 300 to 326 over the frame, naming the current
    // member; any other code shows nothing.
    void reportError(int code);
    // The same, naming the given member ID and host (the log-in road names the attempt).
    void reportError(int code, const wxString& memberId, const wxString& memberHost);

    // --- One road at a time -----------------------------------------------------------
    // A road is an operation that changes the state, from its start until it returns.
    // Every road opens a RoadScope for its whole run. While a road runs, frame commands
    // and keep-alive ticks that arrive through one of its yields or modal dialogs are
    // dropped, and a close of the frame is held until the outermost road has returned.
    class RoadScope
    {
    public:
        explicit RoadScope(Drovik& app);
        ~RoadScope();
        RoadScope(const RoadScope&) = delete;
        RoadScope& operator=(const RoadScope&) = delete;
    private:
        Drovik& app;
    };
    // Yields to the toolkit (only if needed) from inside a road.
    void yieldToToolkit();
    // Runs a modal dialog of a road; a busy cursor is suspended while it is open.
    int showModalInRoad(wxDialog& dialog);
    // The same for the upload's questions: the progress dialog steps aside while one is
    // open, so that a window manager can neither put it over the question nor give it the
    // keyboard, where its Abort could not act. It comes back for the rest of the upload.
    int showModalInUpload(wxDialog& dialog);
    // A modal error box (OK button, error icon) of a road over parent.
    void messageBox(const wxString& message, const wxString& caption, wxWindow* parent);
    // True while a road runs or one of its yields or dialogs is open.
    bool roadBusy() const;
    // True once the member closed the frame during a road: the roads unwind without
    // opening further boxes or dialogs, and the frame goes when the outermost road has
    // returned.
    bool closing() const { return closePending; }

    // What SIGTERM, SIGHUP and SIGINT do (from the event loop, never inside the signal):
    // a close is registered with the running road, the open modal dialogs are closed as
    // through their close boxes, then the frame goes.
    void closeOnSignal();

    // The frame's close box or "Exit": true (the close is remembered and a running upload
    // cancelled) while a road runs, false when the frame may go at once.
    bool postponeClose() override;

    // The status text of a state.
    static wxString statusText(int state);
    // The directory that holds the resource file: startDir or the nearest directory above
    // it, up to and including the root; empty when there is none.
    static wxString findResourceDir(const wxString& startDir);

    // Fields. Only the application's own operations write them.
    DrovikFrame* frame;               // not owned: the toolkit's window tree owns it
    ProgressDialog* progressDialog;   // not owned: a child of the frame
    wxTimer keepAliveTimer;           // owner: this object, id keepAliveTimerId
    wxString appPath;                 // where the resource file was found, ending in '/'
    double bytesSent;                 // bytes sent in the running upload, over its requests
    double uploadEstimate;            // estimated size of all requests of the running upload
    int state;                        // an AppState value
    int idle;                         // 1 while logged out or ready, 0 in the busy states
    WebClient client;
    User user;
    UploadContext uploadContext;
    BrowserLauncher* browserLauncher; // owned; made by OnInit, deleted by OnExit

    // The resource file, relative to the application directory.
    static const char* const resourceFile;

protected:
    // Where the search for the resource file starts: the directory of the running
    // program, else what ConfigManager::findAppPath makes of its path.
    virtual wxString applicationDirectory();
    // The launch-failure box, which needs no window.
    virtual void showLaunchFailure(const wxString& title, const wxString& message);
    // Drops the frame's commands that arrive while a road runs.
    int FilterEvent(wxEvent& event) override;

private:
    void onTimer(wxTimerEvent& event);
    // Reads the listing into the remote tree (filled only on success) and ends in the
    // ready state; the listing's result code, reported nowhere.
    int readRemoteDirs();
    void onIdle(wxIdleEvent& event);
    bool launchFailure();
    void cleanUp();
    void finishClose();
    // Installs (or removes) the handling of SIGTERM, SIGHUP and SIGINT: closeOnSignal. A
    // signal that was ignored when the program started stays ignored; removing gives each
    // signal back the action it had before.
    void catchSignals(bool on);
    static bool isFrameCommand(int id);

    int roadDepth = 0;      // RoadScopes open
    int dispatchDepth = 0;  // yields and modal dialogs opened by roads
    bool closePending = false;
    // From the start of the upload road to its end, a cancel in between included: after a
    // cancel the road still asks about existing files, replaces them, shows the error
    // report and sends the album notice, and the window goes on showing the upload.
    bool uploadRunning = false;
    wxEventLoopSource* signalSource = nullptr;  // watches the signal pipe while signals are caught

    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(Drovik);
