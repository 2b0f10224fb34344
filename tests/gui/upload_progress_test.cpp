// The upload progress callback on the real application object: the byte count over the
// requests of an upload, the progress dialog it shows, and the abort it answers.
#include "support/app_fixture.h"
#include "support/guitest.h"
#include "ui/progressdialog.h"

#include <gtest/gtest.h>

#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <set>
#include <vector>

using apptest::AppTest;

namespace {

class Progress : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startLoggedIn();
    }
    // The library's call, as the web client makes it while the callback is installed.
    int report(double ulNow) { return uploadProgressCallback(app, 0, 0, 1e6, ulNow); }
};

}  // namespace

// One upload's reports, from its first: the bytes sent grow by each report's increase
// and start again from 0 at a report below the last one (the next request).
TEST_F(Progress, BytesSentAddUpOverTheRequests)
{
    struct Case {
        const char* name;
        std::vector<double> reports;
        std::vector<double> bytesSent;  // after each report
    } cases[] = {
        {"one request", {0, 100, 300, 300, 1000}, {0, 100, 300, 300, 1000}},
        {"two requests", {0, 400, 1000, 50, 700}, {0, 400, 1000, 1050, 1700}},
        {"a new request at or above the last count is not seen as new", {0, 400, 400, 500}, {0, 400, 400, 500}},
        {"first report mid-request", {250, 600}, {250, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->setState(AppState::Uploading);
        app->uploadEstimate = 2000;
        app->bytesSent = 12345;  // left from an earlier upload
        std::vector<double> sent;
        for (double r : c.reports) {
            EXPECT_EQ(report(r), 0);
            sent.push_back(app->bytesSent);
            EXPECT_TRUE(app->progressDialog->IsShown());
        }
        EXPECT_EQ(sent, c.bytesSent);
        app->setState(AppState::Ready);
        EXPECT_FALSE(app->progressDialog->IsShown());
    }
}

// The member closes the progress dialog: that aborts the upload as the abort button does.
// The next report returns 1, the dialog stays hidden and the count goes on from where it
// stood: it is not set back.
TEST_F(Progress, ClosingTheDialogAbortsTheUpload)
{
    app->setState(AppState::Uploading);
    app->uploadEstimate = 5000;
    report(0);
    report(800);
    report(1500);
    EXPECT_TRUE(app->progressDialog->Close());
    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_FALSE(app->progressDialog->IsShown());
    EXPECT_EQ(report(1700), 1);
    EXPECT_FALSE(app->progressDialog->IsShown());
    EXPECT_EQ(app->bytesSent, 1700);
}

// The dialog shows the count at the first report, and after that it is redrawn at most
// once every 50 ms however fast the reports come; the count itself follows every report.
TEST_F(Progress, DialogRedrawnAtABoundedRate)
{
    auto* gauge = wxDynamicCast(app->progressDialog->FindWindow(XRCID("ProgressBar")), wxGauge);
    ASSERT_NE(gauge, nullptr);
    app->setState(AppState::Uploading);
    app->uploadEstimate = 100000;
    report(1000);
    EXPECT_EQ(gauge->GetValue(), 1);

    const auto start = std::chrono::steady_clock::now();
    std::set<int> shown;
    for (double now = 1000; now < 100000; now += 100) {
        report(now);
        shown.insert(gauge->GetValue());
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LE(shown.size(), size_t(ms.count() / 50 + 2)) << "within " << ms.count() << " ms";
    EXPECT_EQ(app->bytesSent, 99900);

    wxMilliSleep(60);
    report(100000);
    EXPECT_EQ(gauge->GetValue(), 100) << "redrawn once the period has passed";
    app->setState(AppState::Ready);
}

// The report that completes a request's body draws the final count at once, inside the
// redraw period; reports while the reply is awaited change nothing.
TEST_F(Progress, FinalCountOfEachRequestDrawnAtOnce)
{
    auto* gauge = wxDynamicCast(app->progressDialog->FindWindow(XRCID("ProgressBar")), wxGauge);
    auto* uploaded = wxDynamicCast(app->progressDialog->FindWindow(XRCID("ProgressUploadedLabel")), wxStaticText);
    ASSERT_TRUE(gauge && uploaded);
    app->setState(AppState::Uploading);
    app->uploadEstimate = 10000;
    const auto request = [&](double total, std::vector<double> reports) {
        for (double now : reports)
            uploadProgressCallback(app, 0, 0, total, now);
    };
    request(4000, {0, 1000, 2500, 4000, 4000, 4000});
    EXPECT_EQ(gauge->GetValue(), 40);
    EXPECT_EQ(uploaded->GetLabel(), ProgressDialog::formatUploaded(4000, 10000));
    request(5000, {0, 2000, 5000, 5000});
    EXPECT_EQ(gauge->GetValue(), 90);
    EXPECT_EQ(uploaded->GetLabel(), ProgressDialog::formatUploaded(9000, 10000));
    app->setState(AppState::Ready);
}

// In the idle states the callback shows nothing and returns 1, so a transfer aborts; the
// abort button, delivered in the callback's yield, returns the upload to state 5 and
// makes that very call return 1.
TEST_F(Progress, AbortButtonAnsweredInTheYield)
{
    EXPECT_EQ(report(10), 1);
    EXPECT_FALSE(app->progressDialog->IsShown());

    app->setState(AppState::Uploading);
    EXPECT_EQ(report(0), 0);
    ASSERT_TRUE(app->progressDialog->IsShown());
    wxWindow* abort = app->progressDialog->FindWindow(XRCID("UploadAbort"));
    ASSERT_NE(abort, nullptr);
    auto* click = new wxCommandEvent(wxEVT_BUTTON, abort->GetId());
    click->SetEventObject(abort);
    abort->GetEventHandler()->QueueEvent(click);
    // The next report that yields handles it (the library reports again and again while a
    // request is on its way); that report returns 1.
    int result = 0;
    for (int i = 0; i < 200 && result == 0; ++i) {
        result = report(100 + i);
        if (result == 0)
            wxMilliSleep(5);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_EQ(app->idle, 1);
    EXPECT_FALSE(app->progressDialog->IsShown());
}
