// The application's upload road with its progress callback and the engine's two dialogs.
#include "ui/drovik.h"

#include "ui/drovikframe.h"
#include "ui/existingfiledialog.h"
#include "ui/progressdialog.h"
#include "ui/uploaderrordialog.h"

#include <wx/log.h>
#include <wx/weakref.h>

#include <sys/types.h>

#include <chrono>

int uploadProgressCallback(void* data, double, double, double ulTotal, double ulNow)
{
    return static_cast<Drovik*>(data)->onUploadProgress(ulTotal, ulNow);
}

int prepareProgressCallback(void* data, double copied, double total)
{
    return static_cast<Drovik*>(data)->onPrepareProgress(copied, total);
}

int requestProgressCallback(void* data, double, double, double, double)
{
    return static_cast<Drovik*>(data)->onRequestProgress();
}

namespace {
using Clock = std::chrono::steady_clock;

// On a fast connection the library reports every few dozen kilobytes. Redrawing the
// progress dialog and yielding to the toolkit at each report costs a quarter of the
// upload's time, so the dialog is redrawn at most every 50 ms and the toolkit gets a
// yield at most every 10 ms: often enough that the abort button answers at once. The
// preparation of the files, and the copy of large ones into pieces, yields at the same
// rate.
const std::chrono::milliseconds redrawPeriod(50);
const std::chrono::milliseconds yieldPeriod(10);

// What the progress display keeps from one report to the next: one for the program.
struct ProgressState
{
    // The bytes sent of the current request at the last report. Each request counts
    // from 0, so a smaller count than the last means the next request has begun.
    double lastUlNow = 0;
    Clock::time_point lastRedraw, lastYield;
    // The dialog was shown while files were prepared: the first report of the transfers
    // still starts the count and the rate afresh.
    bool shownForPreparation = false;
    // The total of the copy into pieces that the dialog shows; 0 before the copy.
    double copyTotal = 0;
} progress;

// Yields to the toolkit when the last yield is yieldPeriod ago.
void yieldSometimes(Drovik& app, Clock::time_point now)
{
    if (now - progress.lastYield >= yieldPeriod) {
        app.yieldToToolkit();
        progress.lastYield = now;
    }
}

// The dialog with the figures as they stand, before anything opens over it: the redraw
// throttle may have skipped the last reports.
void showFinalFigures(Drovik& app)
{
    if (app.progressDialog && app.progressDialog->IsShown()) {
        app.progressDialog->update(app.bytesSent, app.uploadEstimate);
        progress.lastRedraw = Clock::now();
    }
}
}

// --- Upload road --------------------------------------------------------------------

int Drovik::uploadFiles(const wxString& remotePath, const wxArrayString& localFiles)
{
    RoadScope road(*this);
    // The destination as it stood when the upload started: a tick or a refresh inside
    // one of the upload's dialogs may rebuild the tree and move the selection.
    const wxString destination = remotePath;
    wxArrayString successful;
    // The control that has the keyboard (the Upload button, when the member pressed it)
    // loses it while the upload's state disables it; it gets it back at the end.
    const wxWeakRef<wxWindow> focused(wxWindow::FindFocus());

    uploadRunning = true;
    setState(AppState::Uploading);
    uploadContext.setPrepareCallback(prepareProgressCallback, this);
    bool refused = false;
    const int result = uploadContext.upload(client, user, destination, localFiles,
                                            &uploadEstimate, successful, &refused);
    uploadContext.clearPrepareCallback();
    wxLogDebug("Est size %.2f. Actual size %.2f. sizeof double = %ld, sizeof off_t = %ld",
               uploadEstimate, bytesSent, long(sizeof(double)), long(sizeof(off_t)));

    if (result >= ResultCode::FirstError) {
        showFinalFigures(*this);
        reportError(result);
    }
    // The names are those of the files that the service took in requests whose replies
    // were read: they are on the server whatever stopped the upload after them. Files left
    // out by the preparation do not stop the others. A failure that stored nothing leaves
    // the tree as it was.
    const bool added = result < ResultCode::FirstError || result == ResultCode::FilesUnreadable
        || result == ResultCode::TempFolderUnwritable || !successful.empty();
    // The service refused a request whole, as it does a session that it has forgotten:
    // the session is checked as Refresh does, once the upload has ended. An expired one
    // logs the member out and says so; the names then go nowhere.
    const bool checkSession = refused && !closing();
    if (added && frame && !checkSession)
        frame->addUploadedFiles(successful, destination);

    uploadRunning = false;
    setState(AppState::Ready);
    if (checkSession && retrieveRemoteDirs() != ResultCode::SessionExpired && added && frame)
        frame->addUploadedFiles(successful, destination);
    if (frame && !closing())
        frame->focusAfterUpload(focused);
    return result;
}

int Drovik::onUploadProgress(double ulTotal, double ulNow)
{
    double& lastUlNow = progress.lastUlNow;
    const Clock::time_point now = Clock::now();
    bool redraw = now - progress.lastRedraw >= redrawPeriod;
    if (idle == 0 && progressDialog && (!progressDialog->IsShown() || progress.shownForPreparation)) {
        lastUlNow = 0;
        bytesSent = 0;
        if (progressDialog->IsShown())
            progressDialog->reset();
        else
            progressDialog->Show(true);
        progress.shownForPreparation = false;
        redraw = true;
        yieldToToolkit();
    }
    if (lastUlNow > ulNow)
        lastUlNow = 0;
    // The report that completes the request's body draws its final count.
    if (ulTotal > 0 && ulNow >= ulTotal && lastUlNow < ulTotal)
        redraw = true;
    bytesSent += ulNow - lastUlNow;
    if (progressDialog && redraw) {
        progressDialog->update(bytesSent, uploadEstimate);
        progress.lastRedraw = now;
    }
    // The abort button is handled in this yield or in the one above.
    yieldSometimes(*this, now);
    lastUlNow = ulNow;
    // 1 once the member has cancelled in one of the yields: the transfer aborts.
    return idle;
}

int Drovik::onPrepareProgress(double copied, double total)
{
    const Clock::time_point now = Clock::now();
    // The figures of the copy, once a file is split (the total is 0 before); the last
    // stretch of the copy draws its final count.
    // The first figures of a copy are drawn and shown at once.
    const bool copying = total > 0;
    const bool copyBegins = copying && total != progress.copyTotal;
    bool redraw = copying && (now - progress.lastRedraw >= redrawPeriod || copied >= total || copyBegins);
    if (idle == 0 && progressDialog && !progressDialog->IsShown()) {
        // Up from the start of the preparation, so that it can be aborted. Nothing is sent
        // yet: the dialog shows how far a copy into pieces has come, until the first
        // report of the transfers starts the upload's own figures.
        progress.lastUlNow = 0;
        bytesSent = 0;
        progressDialog->Show(true);
        progress.shownForPreparation = true;
        progress.copyTotal = total;
        if (copying)
            progressDialog->updateCopy(copied, total);
        progress.lastRedraw = now;
        redraw = false;
        yieldToToolkit();
        progress.lastYield = now;
    }
    if (idle == 0 && progressDialog && progress.shownForPreparation && redraw) {
        progressDialog->updateCopy(copied, total);
        progress.copyTotal = total;
        progress.lastRedraw = now;
        if (copyBegins)
            progress.lastYield = Clock::time_point();
    }
    // The abort button, the close box and the signals are handled in this yield or in the
    // one above.
    yieldSometimes(*this, now);
    // 1 once the member has cancelled in one of the yields: the preparation stops.
    return idle;
}

int Drovik::onRequestProgress()
{
    // The close box and the signals are handled in this yield: they stop the client, and
    // the request ends at its next turn.
    yieldSometimes(*this, Clock::now());
    return 0;
}

void Drovik::showExistingFiles(const wxArrayString& existing, wxArrayString& selected)
{
    if (existing.empty() || closing())
        return;
    showFinalFigures(*this);
    ExistingFileDialog dialog(existing);
    showModalInUpload(dialog);
    wxArrayString chosen;
    dialog.getSelected(chosen);
    for (const wxString& name : chosen)
        selected.Add(name);
}

void Drovik::showUploadErrors(const UploadErrorHash& errors)
{
    if (errors.empty() || closing())
        return;
    showFinalFigures(*this);
    UploadErrorDialog dialog(errors);
    showModalInUpload(dialog);
}
