// The progress dialog's figures and texts, on a clock the test sets.
#include <gtest/gtest.h>

#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <climits>

#include "support/framefixture.h"
#include "support/guitest.h"
#include "ui/progressdialog.h"

namespace {

// Binary multiples held as doubles, so products such as 5000 * GB fit without integer overflow.
const double KB = 1024, MB = 1024 * KB, GB = 1024 * MB;
// The texts the dialog shows when it has no figures to report; expectReset compares against both.
const char* const uploadedPlaceholder = "---.-- B of ---.-- B uploaded";
const char* const ratePlaceholder = "---.-- B/sec ( --:--:-- remaining )";

// Builds a ProgressDialog on the fixture's frame and feeds it a clock the test sets by hand, so
// that rates and times left come out exact.
class Progress : public FrameFixture {
protected:
    void SetUp() override
    {
        FrameFixture::SetUp();
        // Created after the fixture's own SetUp, because the frame must exist to be the parent.
        dialog = new ProgressDialog(&app, frame);
        // The lambda reads the member at each call, so a test moves time on by changing clock
        // alone.
        dialog->setClock([this] { return clock; });
    }
    void TearDown() override
    {
        // The dialog goes first, before the fixture's own teardown runs.
        dialog->Destroy();
        FrameFixture::TearDown();
    }
    int gauge() const { return static_cast<wxGauge*>(dialog->FindWindow(XRCID("ProgressBar")))->GetValue(); }
    wxString uploadedText() const { return label("ProgressUploadedLabel"); }
    wxString rateText() const { return label("ProgressRateLabel"); }
    wxString label(const char* name) const
    {
        return static_cast<wxStaticText*>(dialog->FindWindow(XRCID(name)))->GetLabel();
    }
    // The state after construction, and after a show from hidden.
    void expectReset() const
    {
        EXPECT_EQ(gauge(), 0);
        EXPECT_EQ(uploadedText(), uploadedPlaceholder);
        EXPECT_EQ(rateText(), ratePlaceholder);
    }

    time_t clock = 1000000;
    ProgressDialog* dialog = nullptr;
};

}

// The unit changes at each 1024, and GB is the largest: MB - 1 is 1048575 B, 1023.999 KB, which
// prints as "1024.00 KB" while staying in KB.
TEST(ProgressFormats, BytesInTheirLargestUnit)
{
    struct Case {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0.00 B"},      {1023, "1023.00 B"}, {1024, "1.00 KB"},  {1536, "1.50 KB"},
        {MB - 1, "1024.00 KB"}, {MB, "1.00 MB"}, {GB, "1.00 GB"}, {5000 * GB, "5000.00 GB"},
    };
    for (const Case& c : cases) {
        wxString unit;
        const double value = ProgressDialog::scaleBytes(c.bytes, unit);
        EXPECT_EQ(wxString::Format("%.2f %s", value, unit), c.text) << c.bytes;
    }
}

// A total of zero or less, or a rate of zero or less, gives a placeholder; hours do not wrap at
// 24, and seconds below zero print as zero.
TEST(ProgressFormats, UploadedAndRateTexts)
{
    struct Uploaded {
        double uploaded, total;
        const char* text;
    } uploaded[] = {
        {0, 0, uploadedPlaceholder},
        {100, -1, uploadedPlaceholder},
        {0, 3 * MB, "0.00 B of 3.00 MB uploaded"},
        {2 * KB, 3 * MB, "2.00 KB of 3.00 MB uploaded"},
        {1023, 1024, "1023.00 B of 1.00 KB uploaded"},
    };
    for (const Uploaded& c : uploaded)
        EXPECT_EQ(ProgressDialog::formatUploaded(c.uploaded, c.total), c.text);

    struct Rate {
        double rate;
        int seconds;
        const char* text;
    } rates[] = {
        {-1, 0, ratePlaceholder},
        {0, 100, ratePlaceholder},
        {2 * KB, 25 * 60 + 35, "2.00 KB/sec ( 00:25:35 remaining )"},
        {1, 100 * 3600, "1.00 B/sec ( 100:00:00 remaining )"},
        {MB, 0, "1.00 MB/sec ( 00:00:00 remaining )"},
        // More sent than estimated: no time is left.
        {100, -5, "100.00 B/sec ( 00:00:00 remaining )"},
        {100, INT_MIN, "100.00 B/sec ( 00:00:00 remaining )"},
    };
    for (const Rate& c : rates)
        EXPECT_EQ(ProgressDialog::formatRate(c.rate, c.seconds), c.text);
}

TEST(ProgressFormats, SecondsLeftAndPercent)
{
    struct Left {
        double rate, remaining;
        int seconds;
    } left[] = {
        {2 * KB, 3 * MB - 2 * KB, 1535},
        {2, 3, 2},            // rounded up
        {0, 100, -100},       // no rate: divided by -1
        {100, -250, -2},
        {1e-300, 1e300, INT_MAX},
        {1e-300, -1e300, INT_MIN},
    };
    for (const Left& c : left)
        EXPECT_EQ(ProgressDialog::getSecondsLeft(c.rate, c.remaining), c.seconds) << c.rate << " " << c.remaining;

    struct Percent {
        double uploaded, total;
        int percent;
    } percents[] = {
        {2 * KB, 3 * MB, 0}, {1.5 * MB, 3 * MB, 50}, {3 * MB - 1, 3 * MB, 99}, {4 * MB, 3 * MB, 100},
        {5, 0, 100},         {0, 0, 0},              {1e300, 1, 100},          {1, 1e-300, 100},
    };
    for (const Percent& c : percents)
        EXPECT_EQ(ProgressDialog::percentOf(c.uploaded, c.total), c.percent) << c.uploaded << " " << c.total;
}

TEST_F(Progress, ReportsOnTheClockFromTheLastShow)
{
    expectReset();
    EXPECT_FALSE(dialog->IsShown());

    // Time passes before the show, so the rate is measured from the show and not from
    // construction.
    clock += 50;
    dialog->Show(true);
    expectReset();

    // A first report with nothing sent yet.
    dialog->update(0, 3 * MB);
    EXPECT_EQ(gauge(), 0);
    EXPECT_EQ(uploadedText(), "0.00 B of 3.00 MB uploaded");
    EXPECT_EQ(rateText(), ratePlaceholder);

    // Within the first second: counted as one second.
    dialog->update(2 * KB, 3 * MB);
    EXPECT_EQ(gauge(), 0);
    EXPECT_EQ(uploadedText(), "2.00 KB of 3.00 MB uploaded");
    EXPECT_EQ(rateText(), "2.00 KB/sec ( 00:25:35 remaining )");

    // Ten seconds on: 1.5 MB / 10 s is 157286.4 B/sec, 153.60 KB/sec, and the 1.5 MB left takes 10
    // s.
    clock += 10;
    dialog->update(1.5 * MB, 3 * MB);
    EXPECT_EQ(gauge(), 50);
    EXPECT_EQ(rateText(), "153.60 KB/sec ( 00:00:10 remaining )");

    // Showing again while shown, and hiding, keep everything, the start time included.
    dialog->Show(true);
    dialog->Show(false);
    EXPECT_EQ(gauge(), 50);
    EXPECT_EQ(uploadedText(), "1.50 MB of 3.00 MB uploaded");

    // Twenty seconds since the show: 4 MB / 20 s is 204.80 KB/sec; more than the total, so the
    // gauge stops at 100 and no time is left.
    clock += 10;
    dialog->update(4 * MB, 3 * MB);
    EXPECT_EQ(gauge(), 100);
    EXPECT_EQ(uploadedText(), "4.00 MB of 3.00 MB uploaded");
    EXPECT_EQ(rateText(), "204.80 KB/sec ( 00:00:00 remaining )");

    // Shown from hidden: reset, and the rate is measured from now.
    clock += 100;
    dialog->Show(true);
    expectReset();
    // 4 KB over the 2 s since the new show is 2 KB/sec, and the 4 KB left take 2 s.
    clock += 2;
    dialog->update(4 * KB, 8 * KB);
    EXPECT_EQ(rateText(), "2.00 KB/sec ( 00:00:02 remaining )");
}

TEST_F(Progress, AbortCancelsAndHides)
{
    dialog->Show(true);
    wxWindow* abort = dialog->FindWindow(XRCID("UploadAbort"));
    wxCommandEvent click(wxEVT_BUTTON, abort->GetId());
    click.SetEventObject(abort);
    // The click event goes straight to the button, without a real mouse.
    abort->ProcessWindowEvent(click);
    EXPECT_EQ(app.calls, std::vector<std::string>{"cancelOperation"});
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
}

// The close box acts as the abort button: it cancels and hides, and the dialog stays.
TEST_F(Progress, CloseBoxCancelsAndHides)
{
    dialog->Show(true);
    dialog->update(KB, 4 * KB);
    // Close must not schedule the dialog's deletion, which the pending-delete list would show.
    EXPECT_TRUE(dialog->Close());
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_FALSE(wxPendingDelete.Member(dialog)) << "the application keeps using the dialog";
    EXPECT_EQ(app.calls, std::vector<std::string>{"cancelOperation"});
}

// While files are copied into pieces: the bytes copied of the bytes to be copied, the
// copy's rate and time left, and the gauge, on the clock from the last show.
TEST_F(Progress, CopyIntoPiecesFigures)
{
    dialog->Show(true);
    // 512 MB in 4 s is 128 MB/sec; the 1536 MB left take 12 s, and 512 of 2048 MB puts the gauge
    // at 25.
    clock += 4;
    dialog->updateCopy(512 * MB, 2 * GB);
    EXPECT_EQ(gauge(), 25);
    EXPECT_EQ(uploadedText(), "512.00 MB of 2.00 GB copied into pieces");
    EXPECT_EQ(rateText(), "128.00 MB/sec ( 00:00:12 remaining )");
    EXPECT_EQ(ProgressDialog::formatCopied(0, 0), "---.-- B of ---.-- B copied into pieces");
    EXPECT_EQ(ProgressDialog::formatCopied(1023, 1024), "1023.00 B of 1.00 KB copied into pieces");
}

TEST_F(Progress, TitleNamesTheApplication)
{
    // Loading shows the resource's own title, without the application's name.
    wxDialog* plain = wxXmlResource::Get()->LoadDialog(frame, "ProgressDialog");
    ASSERT_NE(plain, nullptr);
    const wxString resourceTitle = plain->GetTitle();
    plain->Destroy();
    EXPECT_FALSE(resourceTitle.empty());
    EXPECT_EQ(dialog->GetTitle(), resourceTitle);
    dialog->SetTitle("Sending");
    EXPECT_EQ(dialog->GetTitle(), wxTheApp->GetAppName() + ": Sending");
}

TEST_F(Progress, Screenshot)
{
    dialog->Show(true);
    clock += 3;
    dialog->update(1.3 * MB, 3.2 * MB);
    EXPECT_FALSE(guitest::saveScreenshot(dialog, "progress_dialog").empty());
}
