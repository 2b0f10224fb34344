/*
 * Shows how far an upload, or the copy into pieces before it, has come: a gauge, a "done of total"
 * label and a rate label with the time left. The constructor loads the resource and looks up the
 * three controls, then reset takes the start time from the clock. update and updateCopy both go
 * through showFigures, which derives rate and time left from the seconds since that reset. The
 * Abort button, the close box and Escape all cancel the application's operation and hide the
 * dialog.
 */
#include "ui/progressdialog.h"

#include "ui/dialogplace.h"

#include <wx/app.h>
#include <wx/datetime.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <climits>
#include <cmath>

namespace {
// Shown whenever the rate is not above zero, including NaN.
const char* const ratePlaceholder = "---.-- B/sec ( --:--:-- remaining )";

time_t systemClock()
{
    return static_cast<time_t>(wxDateTime::Now().GetTicks());
}
}

const double ProgressDialog::KB = 1024.0;          // 2^10
const double ProgressDialog::MB = 1048576.0;       // 2^20
const double ProgressDialog::GB = 1073741824.0;    // 2^30

wxBEGIN_EVENT_TABLE(ProgressDialog, wxDialog)
    EVT_BUTTON(XRCID("UploadAbort"), ProgressDialog::onAbort)
    EVT_CLOSE(ProgressDialog::onClose)
    EVT_CHAR_HOOK(ProgressDialog::onCharHook)
wxEND_EVENT_TABLE()

ProgressDialog::ProgressDialog(AppCommands* app, wxWindow* parent) : app(app), now(systemClock)
{
    wxXmlResource::Get()->LoadDialog(this, parent, "ProgressDialog");
    // A missing or differently typed control gives null here, and every later use checks for that.
    gauge = dynamic_cast<wxGauge*>(FindWindow(XRCID("ProgressBar")));
    uploadedLabel = dynamic_cast<wxStaticText*>(FindWindow(XRCID("ProgressUploadedLabel")));
    rateLabel = dynamic_cast<wxStaticText*>(FindWindow(XRCID("ProgressRateLabel")));
    if (gauge)
        gauge->SetRange(100);
    // Needs now already set by the initializer, since reset reads the clock for startTime.
    reset();
}

void ProgressDialog::setClock(std::function<time_t()> clock)
{
    // An empty function falls back to the system clock, so now is never empty when called.
    now = clock ? std::move(clock) : std::function<time_t()>(systemClock);
}

void ProgressDialog::reset()
{
    if (gauge)
        gauge->SetValue(0);
    if (uploadedLabel)
        uploadedLabel->SetLabel(formatUploaded(0, 0));
    if (rateLabel)
        rateLabel->SetLabel(formatRate(-1, 0));
    startTime = now();
}

void ProgressDialog::update(double uploaded, double total)
{
    showFigures(uploaded, total, formatUploaded(uploaded, total));
}

void ProgressDialog::updateCopy(double copied, double total)
{
    showFigures(copied, total, formatCopied(copied, total));
}

void ProgressDialog::showFigures(double done, double total, const wxString& doneText)
{
    // Example: 10 s after reset with 5 MB of 20 MB done, the rate is 524288 B/s and the 15 MB left
    // take 30 s, giving "512.00 KB/sec ( 00:00:30 remaining )".
    const double rate = getRate(done);
    const int secondsLeft = getSecondsLeft(rate, total - done);
    const wxString rateText = formatRate(rate, secondsLeft);
    if (gauge)
        gauge->SetValue(percentOf(done, total));
    if (uploadedLabel)
        uploadedLabel->SetLabel(doneText);
    if (rateLabel)
        rateLabel->SetLabel(rateText);
}

int ProgressDialog::percentOf(double uploaded, double total)
{
    // Example: 2 of 3 gives 66, 0 of 0 gives 0, and 50 of 0 gives 5000, which is clamped to 100.
    const double percent = uploaded * 100 / (total == 0 ? 1 : total);
    if (!(percent > 0))  // also NaN
        return 0;
    if (percent >= 100)
        return 100;
    return static_cast<int>(percent);
}

double ProgressDialog::getRate(double uploaded) const
{
    double elapsed = static_cast<double>(now() - startTime);
    // A reading in the same second as the reset counts as one second, so there is no division by
    // zero.
    if (elapsed == 0)
        elapsed = 1;
    return uploaded / elapsed;
}

int ProgressDialog::getSecondsLeft(double rate, double remaining)
{
    // Without a positive rate this divides by -1, which formatRate never shows since it prints the
    // placeholder for such a rate; NaN becomes 0.
    const double seconds = std::ceil(remaining / (rate > 0 ? rate : -1));
    if (std::isnan(seconds))
        return 0;
    if (seconds >= INT_MAX)
        return INT_MAX;
    if (seconds <= INT_MIN)
        return INT_MIN;
    return static_cast<int>(seconds);
}

double ProgressDialog::scaleBytes(double bytes, wxString& unit)
{
    static const struct {
        double size;
        const char* unit;
    } units[] = {{GB, "GB"}, {MB, "MB"}, {KB, "KB"}};
    for (const auto& u : units) {
        // Units go largest first, so 1536 bytes gives 1.5 KB and 1023 bytes stays in B.
        if (bytes >= u.size) {
            unit = u.unit;
            return bytes / u.size;
        }
    }
    unit = "B";
    return bytes;
}

wxString ProgressDialog::formatRate(double rate, int secondsLeft)
{
    if (!(rate > 0))
        return ratePlaceholder;
    wxString unit;
    const double value = scaleBytes(rate, unit);
    // Past the estimate the time left goes below zero: show it as done.
    const wxTimeSpan left(0, 0, secondsLeft > 0 ? secondsLeft : 0, 0);
    return wxString::Format("%.2f %s/sec ( %s remaining )", value, unit, left.Format("%H:%M:%S"));
}

wxString ProgressDialog::formatUploaded(double uploaded, double total)
{
    return formatOf(uploaded, total, "uploaded");
}

wxString ProgressDialog::formatCopied(double copied, double total)
{
    return formatOf(copied, total, "copied into pieces");
}

wxString ProgressDialog::formatOf(double done, double total, const char* what)
{
    // A total of zero, below zero or NaN shows dashes for both figures.
    if (!(total > 0))
        return wxString::Format("---.-- B of ---.-- B %s", what);
    wxString doneUnit, totalUnit;
    const double doneValue = scaleBytes(done, doneUnit);
    const double totalValue = scaleBytes(total, totalUnit);
    return wxString::Format("%.2f %s of %.2f %s %s", doneValue, doneUnit, totalValue, totalUnit, what);
}

bool ProgressDialog::Show(bool show)
{
    // Only going from hidden to shown resets the figures, so Show(true) on a visible dialog keeps
    // them.
    if (show && !IsShown()) {
        reset();
        // Over the main window where the member has put it since the last upload.
        centreOnMainWindow(this);
    }
    return wxDialog::Show(show);
}

void ProgressDialog::stepAside(bool aside)
{
    // Calls the base Show directly to skip the reset and centring of the override.
    wxDialog::Show(!aside);
}

void ProgressDialog::SetTitle(const wxString& title)
{
    wxDialog::SetTitle(wxTheApp->GetAppName() + ": " + title);
}

void ProgressDialog::onAbort(wxCommandEvent&)
{
    abortOperation();
}

// Hiding the dialog while the upload went on would only hide the upload: the close box
// aborts it, as the button does.
void ProgressDialog::onClose(wxCloseEvent&)
{
    abortOperation();
}

void ProgressDialog::onCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE)
        Close();
    else
        event.Skip();
}

void ProgressDialog::abortOperation()
{
    // With no app, only the dialog ends.
    if (app)
        app->cancelOperation();
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        SetReturnCode(wxID_OK);
        // Passes through the override, which with false neither resets nor centres.
        Show(false);
    }
}
