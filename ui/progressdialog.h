// The modeless window that shows how far an upload has come, with an abort button.
#pragma once

#include <wx/dialog.h>

#include <ctime>
#include <functional>

#include "ui/appcommands.h"

class wxGauge;
class wxStaticText;

class ProgressDialog : public wxDialog {
public:
    // Loads the resource "ProgressDialog" with the given parent; stays hidden.
    ProgressDialog(AppCommands* app, wxWindow* parent);

    // Showing from hidden resets the figures first and centres the dialog on the main
    // window.
    bool Show(bool show = true) override;
    // The title becomes "<application name>: <title>".
    void SetTitle(const wxString& title) override;
    // Hides the dialog while another window of the upload asks the member, and shows it
    // again afterwards as it was: figures, rate and place kept.
    void stepAside(bool aside);

    void update(double uploaded, double total);
    // The same figures while large files are copied into pieces, before anything is sent:
    // the bytes copied of the bytes to be copied, and the rate of the copy.
    void updateCopy(double copied, double total);
    void reset();

    static const double KB;
    static const double MB;
    static const double GB;

    // The value of bytes in its largest unit (B, KB, MB or GB) and that unit.
    static double scaleBytes(double bytes, wxString& unit);
    // Bytes per second since the last reset.
    double getRate(double uploaded) const;
    // Whole seconds to send the remaining bytes at the rate, rounded up; clamped to
    // the range of int.
    static int getSecondsLeft(double rate, double remaining);
    static wxString formatRate(double rate, int secondsLeft);
    static wxString formatUploaded(double uploaded, double total);
    static wxString formatCopied(double copied, double total);
    // Percent of total sent, truncated, within 0..100 (a total of 0 divides by 1).
    static int percentOf(double uploaded, double total);

    // The clock in whole seconds since 1970; tests put their own in.
    void setClock(std::function<time_t()> clock);

private:
    // Gauge and both labels for done bytes of total, with the given text of the two.
    void showFigures(double done, double total, const wxString& doneText);
    // "<done> of <total> <what>" with both numbers in their largest units.
    static wxString formatOf(double done, double total, const char* what);
    void onAbort(wxCommandEvent& event);
    // The close box, and Escape, which acts as the close box: the same as Abort.
    void onClose(wxCloseEvent& event);
    void onCharHook(wxKeyEvent& event);
    // Cancels the application's operation and hides the dialog.
    void abortOperation();

    time_t startTime = 0;
    AppCommands* app;
    wxGauge* gauge = nullptr;
    wxStaticText* uploadedLabel = nullptr;
    wxStaticText* rateLabel = nullptr;
    std::function<time_t()> now;

    wxDECLARE_EVENT_TABLE();
};
