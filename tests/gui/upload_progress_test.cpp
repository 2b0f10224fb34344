// The upload progress callback on the real application object: the byte count over the
// requests of an upload, the progress dialog it shows, and the abort it answers.
#include "support/app_fixture.h"
#include "support/guitest.h"
#include "ui/progressdialog.h"

#include <gtest/gtest.h>

#include <wx/gauge.h>
#include <wx/xrc/xmlres.h>

#include <vector>

using apptest::AppTest;

namespace {

class Progress : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        addMember("X123456", "pw12");
        storeMember("X123456", "pw12", true);
        start();
        ASSERT_EQ(app->state, AppState::Ready);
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
        auto* gauge = wxDynamicCast(app->progressDialog->FindWindow(XRCID("ProgressBar")), wxGauge);
        ASSERT_NE(gauge, nullptr);
        EXPECT_EQ(gauge->GetValue(), int(c.bytesSent.back() * 100 / 2000));
        app->setState(AppState::Ready);
        EXPECT_FALSE(app->progressDialog->IsShown());
    }
}

// The member closes the progress dialog: the next report shows it anew and counts from
// that report, as the first report of an upload does.
TEST_F(Progress, ClosedDialogCountsAsTheFirstReportAgain)
{
    app->setState(AppState::Uploading);
    app->uploadEstimate = 5000;
    report(0);
    report(800);
    report(1500);
    app->progressDialog->Close();
    guitest::yieldFor(20);
    ASSERT_FALSE(app->progressDialog->IsShown());
    report(1700);
    EXPECT_TRUE(app->progressDialog->IsShown());
    EXPECT_EQ(app->bytesSent, 1700);  // "lastUlNow" started again at 0
    report(1900);
    EXPECT_EQ(app->bytesSent, 1900);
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
    EXPECT_EQ(report(100), 1);
    EXPECT_EQ(app->state, AppState::Ready);
    EXPECT_EQ(app->idle, 1);
    EXPECT_FALSE(app->progressDialog->IsShown());
}
