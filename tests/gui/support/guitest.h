// Helpers for the window tests. The test program's main (guitest_main.cpp) starts the
// toolkit, loads the resource file from the source tree, turns toolkit assertions into
// test failures, sends the toolkit's log to stderr and runs the tests inside the event
// loop.
#pragma once

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/gdicmn.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/string.h>

class wxWindow;

#include <functional>
#include <vector>

// The application object the test program runs with. A test program may define its
// own (a strong definition replaces the default, which makes a plain wxApp).
wxApp* guiTestCreateApp();

namespace guitest {

// The source tree's top folder and the resource file in it.
wxString sourceDir();
wxString resourceFile();

// Lets the toolkit handle events for about ms milliseconds.
void yieldFor(int ms);
// Handles events until cond() holds or timeoutMs passes; returns cond().
bool waitUntil(const std::function<bool()>& cond, int timeoutMs);

// Runs the dialog modally and calls act from inside its modal loop. A dialog still open
// after guardMs ends with wxID_ABORT, so a fault fails the test instead of hanging the run.
int runModal(wxDialog& dialog, std::function<void()> act, int guardMs = 10000);

// Shows the window's area of the screen as a PNG in $DROVIK_SHOT_DIR (or the working
// folder) under name (".png" is added); returns the file's path, empty on failure.
wxString saveScreenshot(wxWindow* window, const wxString& name);
// The same for an area of the screen, as it is: nothing is raised or redrawn first
// (raising a window hides a tooltip that is up).
wxString saveScreenshot(const wxRect& area, const wxString& name);

// What the close box of a window manager sends (Xvfb runs none): WM_DELETE_WINDOW to the
// X window with this id, or to the window of this program. False when it was not sent.
bool sendCloseBox(unsigned long xWindow);
bool sendCloseBox(wxWindow* window);
// What a window manager does when the member clicks a top-level window of this program
// (Xvfb runs none): raises it and gives it the keyboard.
bool giveKeyboard(wxWindow* window);
// Whether the display shows the top-level window: it has been mapped, and so can be given
// the keyboard.
bool onScreen(wxWindow* window);

// A window manager (openbox) on the test's display while it lives, as on a member's
// desktop: it decorates, places, stacks, minimises and focuses the top-level windows.
// running() is false when it could not be started or did not take the display.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool running() const { return pid > 0; }

private:
    long pid = 0;
};

// What the member does through a window manager, by xdotool: minimises the top-level
// window, or presses keys as the window manager sees them ("alt+Tab", "Escape"). False
// when xdotool failed.
bool minimise(wxWindow* window);
bool pressKeys(const char* keys);
// Where the display shows the top-level window's own area (without the window manager's
// frame); empty when it has no X window.
wxRect placeOnScreen(wxWindow* window);
// Whether the display gives the keyboard to the top-level window.
bool hasKeyboard(wxWindow* window);

// Collects the toolkit's log messages (debug traces included) while it lives.
class LogCapture : public wxLog {
public:
    LogCapture();
    ~LogCapture() override;
    std::vector<wxString> messages;
    bool contains(const wxString& text) const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxLog* previous;
};

// Answers every modal dialog and message box opened while it lives: answer gets the
// dialog (already created, not shown) and returns the code ShowModal returns.
class ModalResponder : public wxModalDialogHook {
public:
    explicit ModalResponder(std::function<int(wxDialog*)> answer);
    ~ModalResponder() override;
    int count = 0;
    std::vector<wxString> titles;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::function<int(wxDialog*)> answer;
};

}
