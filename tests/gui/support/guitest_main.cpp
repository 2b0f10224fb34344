/*
 * Provides the test program's main and the helpers declared in guitest.h. main builds the
 * application object from guiTestCreateApp, starts the toolkit, turns its assertions into gtest
 * failures and loads the XRC file. It then queues runTests, so RUN_ALL_TESTS runs inside OnRun's
 * event loop and ends it. The waiting helpers pump events through wxTheApp->Yield with 5 ms
 * sleeps, so events keep flowing while a test waits.
 */
#include "guitest.h"

#include <gtest/gtest.h>

#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

#ifndef DROVIK_SOURCE_DIR
#error "DROVIK_SOURCE_DIR must name the source tree"
#endif

// Declared weak, so a test program's own definition wins at link time.
__attribute__((weak)) wxApp* guiTestCreateApp()
{
    return new wxApp;
}

namespace {

// Stays 1 when the tests never run, so a failed start still exits non-zero.
int testResult = 1;

// A toolkit assertion fails the running test instead of opening a dialog.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "toolkit assertion in " << func.utf8_str().data() << ": "
        << cond.utf8_str().data() << " " << msg.utf8_str().data();
}

void runTests()
{
    testResult = RUN_ALL_TESTS();
    // Ends OnRun in main, which then destroys the remaining windows and returns this result.
    wxTheApp->ExitMainLoop();
}

}

namespace guitest {

wxString sourceDir()
{
    return DROVIK_SOURCE_DIR;
}

wxString resourceFile()
{
    return sourceDir() + "/xrc/upload_proto.xrc";
}

void yieldFor(int ms)
{
    wxStopWatch watch;
    do {
        // The loop always runs at least once, even when ms is 0.
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    } while (watch.Time() < ms);
}

bool waitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    wxStopWatch watch;
    while (!cond()) {
        // One last check at the deadline, so a condition met during the final sleep still counts.
        if (watch.Time() >= timeoutMs)
            return cond();
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return true;
}

int runModal(wxDialog& dialog, std::function<void()> act, int guardMs)
{
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&dialog](wxTimerEvent&) {
        if (dialog.IsModal())
            dialog.EndModal(wxID_ABORT);
    });
    guard.StartOnce(guardMs);
    // Queued before ShowModal, so act runs from the dialog's own modal loop; the guard ends the
    // dialog only if it is still modal when the timer fires.
    dialog.CallAfter([act = std::move(act)] { act(); });
    const int result = dialog.ShowModal();
    guard.Stop();
    return result;
}

wxString saveScreenshot(wxWindow* window, const wxString& name)
{
    window->Raise();
    window->Refresh();
    window->Update();
    yieldFor(300);
    return saveScreenshot(window->GetScreenRect(), name);
}

wxString saveScreenshot(const wxRect& area, const wxString& name)
{
    wxString dir;
    if (!wxGetEnv("DROVIK_SHOT_DIR", &dir) || dir.empty())
        dir = wxGetCwd();
    wxFileName::Mkdir(dir, 0755, wxPATH_MKDIR_FULL);
    const wxString path = dir + "/" + name + ".png";

    // ImageMagick's import crops the root window to WxH+X+Y, for example 300x200+40+40.
    const wxString geometry = wxString::Format("%dx%d+%d+%d", area.width, area.height, area.x, area.y);
    const wxScopedCharBuffer g = geometry.utf8_str(), p = path.utf8_str();
    const char* argv[] = {"import", "-window", "root", "-crop", g.data(), p.data(), nullptr};
    // Not through the toolkit: its process start installs a SIGCHLD handler that wakes the
    // current application object, which the tests replace, and a browser a test started
    // may end at any moment.
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    // A failed spawn leaves status at -1, which is not a normal exit, so rc becomes -1 and the
    // test fails.
    const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (rc != 0) {
        ADD_FAILURE() << "screenshot " << path.utf8_str().data() << " failed (" << rc << ")";
        return wxString();
    }
    std::fprintf(stderr, "screenshot: %s\n", path.utf8_str().data());
    return path;
}

LogCapture::LogCapture() : previous(wxLog::SetActiveTarget(this)) {}

LogCapture::~LogCapture()
{
    wxLog::SetActiveTarget(previous);
}

bool LogCapture::contains(const wxString& text) const
{
    for (const wxString& m : messages) {
        if (m.Contains(text))
            return true;
    }
    return false;
}

void LogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info)
{
    messages.push_back(msg);
    // Passes each record on, so captured messages still reach stderr.
    if (previous)
        previous->LogRecord(level, msg, info);
}

ModalResponder::ModalResponder(std::function<int(wxDialog*)> answer) : answer(std::move(answer))
{
    Register();
}

ModalResponder::~ModalResponder()
{
    Unregister();
}

int ModalResponder::Enter(wxDialog* dialog)
{
    ++count;
    titles.push_back(dialog->GetTitle());
    return answer(dialog);
}

void ModalResponder::Exit(wxDialog*) {}

}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    wxApp::SetInstance(guiTestCreateApp());
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 1;
    }
    wxSetAssertHandler(failOnAssert);
    // Replaces the toolkit's default log target and deletes it.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetVerbose(true);
    // Closing a test's last frame must not end the event loop that the tests run inside.
    wxTheApp->SetExitOnFrameDelete(false);

    wxImage::AddHandler(new wxPNGHandler);
    wxXmlResource::Get()->InitAllHandlers();
    if (!wxXmlResource::Get()->Load(guitest::resourceFile())) {
        std::fprintf(stderr, "cannot load %s\n", guitest::resourceFile().utf8_str().data());
        wxEntryCleanup();
        return 1;
    }

    // Run inside the event loop, as the program's handlers do.
    wxTheApp->CallAfter([] { runTests(); });
    wxTheApp->OnRun();

    // Destroys any windows a test left open, before the toolkit is cleaned up.
    for (wxWindow* w : wxTopLevelWindows)
        w->Destroy();
    wxEntryCleanup();
    return testResult;
}
