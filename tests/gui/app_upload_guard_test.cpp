// A running upload against the rest of the program: a close of the frame and the frame's
// commands that arrive while the upload's progress callback yields.
#include "support/app_fixture.h"
#include "support/guitest.h"
#include "ui/drovikframe.h"
#include "ui/progressdialog.h"

#include <gtest/gtest.h>

#include <wx/ffile.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <string>

using apptest::AppTest;
using apptest::Modals;

namespace {

// Runs an action once, in the yield of the upload's progress callback (state 6 with the
// progress dialog shown).
class DuringUpload
{
public:
    DuringUpload(Drovik* app, std::function<void()> action) : app(app), action(std::move(action))
    {
        app->Bind(wxEVT_IDLE, &DuringUpload::onIdle, this);
    }
    ~DuringUpload() { app->Unbind(wxEVT_IDLE, &DuringUpload::onIdle, this); }
    bool done = false;

private:
    void onIdle(wxIdleEvent& event)
    {
        event.Skip();
        // Once the requests have begun: the dialog is up from the start of the preparation,
        // and the engine writes its estimate before the first request.
        if (!done && app->state == AppState::Uploading && app->progressDialog &&
            app->progressDialog->IsShown() && app->uploadEstimate > 0) {
            done = true;
            action();
        }
    }
    Drovik* app;
    std::function<void()> action;
};

class UploadGuard : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startLoggedIn();
        // One request that the service reads slowly, so that the progress callback yields.
        const std::string path = files.file("photo.jpg");
        wxFFile out(path, "wb");
        const std::string data(300 * 1024, 'p');
        out.Write(data.data(), data.size());
        out.Close();
        local.Add(path);
        service.configure({{"faults", {{{"path", uploadPath}, {"index", nullptr}, {"mode", "slow_read"},
                                        {"bytes_per_second", 200000}}}}});
        service.clearLog();
    }

    // Requests of the upload script by kind: "listing", "Upload", "Overwrite", "notice".
    int scriptRequests(const std::string& kind) const
    {
        int n = 0;
        for (const auto& entry : service.log()) {
            if (entry.value("path", "") != uploadPath)
                continue;
            std::string funct, mode;
            for (const auto& part : entry.value("parts", nlohmann::json::array())) {
                if (part.value("name", "") == "funct")
                    funct = part.value("value", "");
                if (part.value("name", "") == "mode")
                    mode = part.value("value", "");
            }
            const std::string k = mode == "Pellory" ? "notice" : funct.empty() ? "listing" : funct;
            if (k == kind)
                ++n;
        }
        return n;
    }

    void queueFrameCommand(wxEventType type, const char* name)
    {
        auto* event = new wxCommandEvent(type, XRCID(name));
        event->SetEventObject(app->frame);
        app->frame->GetEventHandler()->QueueEvent(event);
    }

    testsupport::TempDir files;
    wxArrayString local;
    const wxString destination = "/home/x/files";
};

TEST_F(UploadGuard, CommandsAfterACancelInsideTheUploadSendNothing)
{
    DuringUpload abortAndCommand(app, [&] {
        wxCommandEvent abort(wxEVT_BUTTON, XRCID("UploadAbort"));
        abort.SetEventObject(app->progressDialog);
        app->progressDialog->GetEventHandler()->ProcessEvent(abort);
        // The transfer is aborted; the road goes on, and the window shows it until its end.
        ASSERT_EQ(app->state, AppState::Ready);
        EXPECT_FALSE(app->frame->FindWindow(XRCID("UploadButton"))->IsEnabled());
        queueFrameCommand(wxEVT_MENU, "Menu_View_Refresh");
        queueFrameCommand(wxEVT_BUTTON, "UploadButton");
        queueFrameCommand(wxEVT_MENU, "Menu_User_LogOut");
        app->keepAliveTimer.Notify();
    });
    Modals modals;
    EXPECT_EQ(app->uploadFiles(destination, local), 2);
    EXPECT_TRUE(abortAndCommand.done);
    // Only the upload-error dialog, which names the file that the abort kept back.
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_EQ(modals.seen[0].caption, "Upload Errors");
    EXPECT_LE(scriptRequests("Upload"), 1);  // the aborted request may not be logged
    EXPECT_EQ(scriptRequests("listing"), 0);
    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_TRUE(app->user.authenticated);  // the log-out did not run either

    // Back in the main loop the same command works.
    wxCommandEvent refresh(wxEVT_MENU, XRCID("Menu_View_Refresh"));
    app->frame->GetEventHandler()->ProcessEvent(refresh);
    EXPECT_EQ(scriptRequests("listing"), 1);
}

TEST_F(UploadGuard, CloseDuringTheUploadEndsItAndThenTheFrame)
{
    wxWeakRef<wxWindow> frame(app->frame);
    wxWeakRef<wxWindow> progress(app->progressDialog);
    DuringUpload close(app, [&] { app->frame->Close(); });
    Modals modals;
    EXPECT_EQ(app->uploadFiles(destination, local), 2);
    EXPECT_TRUE(close.done);
    EXPECT_TRUE(modals.seen.empty());
    EXPECT_TRUE(app->closing());
    EXPECT_EQ(app->frame, nullptr);
    ASSERT_TRUE(frame);  // still there until the toolkit's next idle time
    guitest::yieldFor(50);
    EXPECT_FALSE(frame);
    EXPECT_FALSE(progress);
}

} // namespace
