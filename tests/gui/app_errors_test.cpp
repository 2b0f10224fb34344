// The application's error boxes: one titled box per result code from 300 to 326, nothing
// for any other code.
#include "support/app_fixture.h"
#include "support/guitest.h"
#include "ui/drovikframe.h"
#include "ui/progressdialog.h"

#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <memory>
#include <vector>

using apptest::AppTest;
using apptest::Modals;

namespace {

// A fixture of its own over AppTest that adds nothing, so that these tests are grouped under one
// name.
class Errors : public AppTest
{
};

TEST_F(Errors, EveryCodeHasItsBoxAndOthersShowNothing)
{
    {
        // The start-up's own dialogs are caught by a Modals that ends with this block, before any
        // case opens its boxes.
        Modals startup;
        start();
    }
    // The texts of 317 to 322 name this member ID, and those of 308, 310, 313, 315 and 316 name
    // this host, as the expected messages below show; both are set once start-up is done.
    app->user.id = "X123456";
    app->user.host = "members.test:81";

    // Shared by 302, 303, 306 and 311.
    const wxString unexpected =
        "An unexpected error occurred. Please try again.\n\nIf this problem persists please notify Harnwell\nCustomer Support";
    // The program's own texts, letter for letter, typos included: do not correct them.
    struct Case
    {
        // The codes below 300 (-1, 0, 1, 2, 299) and from 328 up (328, 100000) bound the range on
        // both sides, and each expects no box at all.
        int code;
        wxString caption;  // empty: no box
        wxString message;
    } cases[] = {
        {-1, "", ""},
        {0, "", ""},
        {1, "", ""},
        {2, "", ""},
        {299, "", ""},
        {300, "Configuration Error (300)",
         "Settings could not be saved.\n\nPlease try again. If this problem persists please\ncontact Harnwell Customer Support."},
        {301, "Configuration Error (301)",
         "Settings could not be retrieved.\n\nPlease close and resetart Drovik. If this problem persists\n"
         "please contact Harnwell Customer Support."},
        {302, "Unexpected Failure (302)", unexpected},
        {303, "Unexpected Failure (303)", unexpected},
        {304, "Application Failure (304)",
         "Initialization of Drovik failed. Cannot continue.\n\nPlease close and restart Drovik. If this problem persists\n"
         "please contact Harnwell Customer Support."},
        {305, "Application Failure (305)",
         "Out of memory.\n\nPlease close Drovik and any other running applications\nand then restart Drovik."},
        {306, "Unexpected Failure (306)", unexpected},
        {307, "Unknown Failure (307)",
         "An unknown error occurred. Please try again.\n\nIf this problem persists please notify Harnwell\nCustomer Support"},
        {308, "Connect Failure (308)",
         "Unknown host 'members.test:81'. Could not connect to the server.\n\nPlease ensure you are connected to the "
         "internet and try\nagain. If this problem persists please contact your\nInternet Service Provider."},
        {309, "Connect Failure (309)",
         "Could not connect to the server.\n\nPlease ensure you are connected to the internet and try\n"
         "again. If this problem persists please contact\nHarnwell Customer Support."},
        {310, "Server Failure (310)",
         "Server members.test:81 returned an error.\n\nPlease try again in a few minutes. If this problem\n"
         "persists please contact Harnwell Customer Support."},
        {311, "Unexpected Failure (311)", unexpected},
        {312, "Network Failure (312)",
         "Transmission was interrupted. Cannot complete the operation.\n\nPlease check your internet connection and try again."},
        {313, "Server Failure (313)",
         "Server members.test:81 returned an unrecognizable response.\n\nPlease ensure you are using the latest "
         "version of Drovik.\nIf you are, please notify Harnwell Customer Support\nofthe problem."},
        {314, "Upload Failure (314)",
         "Could not read one or more of the selected files.\n\nPlease check the file permissions and try again."},
        {315, "Server Timeout (315)",
         "Server members.test:81 is not responding. Cannot complete the operation.\n\nPlease try again in a few "
         "minutes. If this problem\npersists please notify Harnwell Customer Support."},
        {316, "Unrecognized Response (316)",
         "Server members.test:81 returned an unrecognized response.\n\nPlease log out and log in again. If this "
         "doesn't fix\nthe problem please contact Harnwell Customer Support."},
        {317, "Login Failure (317)",
         "Account X123456 is not active.\n\nTo activate your account, go to http://members.test:81\nand enter your "
         "Harnwell ID and password. Follow\nthe steps from there as prompted."},
        {318, "Login Failure (318)",
         "Account X123456 has been deactivated.\n\nPlease contact your Reseller or Harnwell Customer\nSupport to "
         "resolve this issue."},
        {319, "Login Failure (319)",
         "Account X123456 has been locked.\n\nPlease contact your Reseller or Harnwell Customer\nSupport to resolve "
         "this issue."},
        {320, "Login Failure (320)",
         "Password for X123456 was not accepted.\n\nPlease make sure your Caps Lock is off and\nretype your password."},
        {321, "Login Failure (321)",
         "Harnwell ID 'X123456' does not exist.\n\nPlease make sure you are using a valid Harnwell\nMember ID (one "
         "that begins with an 'X')."},
        {322, "Login Failure (322)",
         "Too many failed login attempts. Account X123456 has been locked.\n\nPlease contact Harnwell Customer "
         "Support\nto have your account unlocked."},
        {323, "Session Expired (323)",
         "Harnwell login session has expired. Please login again.\n\nIf this problem persists please contact "
         "Harnwell Customer Support."},
        {324, "Couldn't Open Browser (324)",
         "Could not find your default web browser.\n\nThis may occur if the html file type is not associated\nwith "
         "a web browser on your system."},
        {325, "Couldn't Open Browser (325)",
         "Could not open your web browser.\n\nThis may occur if your your default web browser has been\nuninstalled. "
         "Please make sure your default web browser\nis installed or choose another default."},
        {326, "Incomplete User Configuration (326)",
         "User configuration is missing some information. Could not\ncomplete the requested action.\n\nPlease ensure "
         "that you have entered your Harnwell UserID\nand password."},
        // TMPDIR is the test's own folder.
        {327, "Upload Failure (327)",
         "Could not write temporary files in the folder " + wxString::FromUTF8(home.tmpDir())
             + ".\n\nThe folder is full or cannot be written. Please free\nsome space there or check its "
               "permissions and try again."},
        {328, "", ""},
        {100000, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A fresh Modals for each code, so seen holds only the boxes that this one reportError
        // call opened.
        Modals modals;
        app->reportError(c.code);
        // An empty caption means the code must open nothing, not even a box without text.
        if (c.caption.empty()) {
            EXPECT_TRUE(modals.seen.empty());
            continue;
        }
        // Exactly one box per code, never a second one after it.
        ASSERT_EQ(modals.seen.size(), 1u);
        EXPECT_EQ(modals.seen[0].kind, "box");
        EXPECT_EQ(modals.seen[0].caption, c.caption);
        EXPECT_EQ(modals.seen[0].message, c.message);
        EXPECT_EQ(modals.seen[0].parent, app->frame);
        // Only the button and icon bits are compared, so other style bits may vary; the box must
        // have just an OK button and the error icon, and wxOK | wxCANCEL | wxICON_ERROR, for
        // example, fails.
        EXPECT_EQ(modals.seen[0].style & (wxOK | wxCANCEL | wxYES_NO | wxICON_MASK), wxOK | wxICON_ERROR);
    }
}

TEST_F(Errors, AMemberIdOrHostWithPercentSignsIsShownAsItIs)
{
    {
        Modals startup;
        start();
    }
    Modals modals;
    // The ID "X%s%d12" and the host "h%s%n" hold printf directives; if either were used as a
    // format string, %s, %d or %n would be expanded or would read arguments, so the message is
    // checked to hold them letter for letter.
    app->reportError(317, "X%s%d12", "h%s%n");
    ASSERT_EQ(modals.seen.size(), 1u);
    EXPECT_TRUE(modals.seen[0].message.StartsWith("Account X%s%d12 is not active.\n\nTo activate your account, go to http://h%s%n\n"))
        << modals.seen[0].message;
}

TEST_F(Errors, ABoxInABusyStateShowsTheNormalCursor)
{
    {
        Modals startup;
        start();
    }
    // A busy state, in which the busy cursor is on (the next assertion requires it) before the box
    // opens.
    app->setState(AppState::RetrievingDirs);
    ASSERT_TRUE(wxIsBusy());
    Modals modals;
    app->reportError(312);
    ASSERT_EQ(modals.seen.size(), 1u);
    // Modals records whether the busy cursor was showing while the box was up; it must not have
    // been.
    EXPECT_FALSE(modals.seen[0].busyCursor);
    // The busy cursor comes back after the box because the state is still RetrievingDirs; only
    // leaving that state clears it.
    EXPECT_TRUE(wxIsBusy());  // back once the box is closed
    app->setState(AppState::LoggedOut);
    EXPECT_FALSE(wxIsBusy());
}

// Error boxes open centred on the main window wherever the member has moved it, over
// the progress dialog or over the window itself. Under a window manager also when the
// program is minimised: the box then opens alone where the window was, wholly on the
// screen. Without one, the place given to the box is checked.
TEST_F(Errors, ErrorBoxesOpenCentredOnTheMainWindow)
{
    {
        Modals startup;
        start();
    }
    // The text of the 310 box names this host.
    app->user.host = "members.test:81";
    struct Case {
        const char* name;
        bool windowManager;
        wxPoint moveTo;      // where the main window is moved first
        bool minimised;      // the member minimises the program before the box opens
        bool progressShown;  // the box opens over the progress dialog of an upload
    } cases[] = {
        {"moved, no window manager", false, {420, 300}, false, false},
        {"moved, over the progress dialog, no window manager", false, {30, 380}, false, true},
        {"moved", true, {380, 320}, false, false},
        {"moved, over the progress dialog", true, {40, 60}, false, true},
        {"minimised", true, {300, 200}, true, false},
        {"minimised during an upload", true, {420, 360}, true, true},
    };
    // The first display's area, which every box must lie wholly inside.
    const wxRect screen = wxDisplay(0u).GetGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A window manager is made only for the cases that want one and is released when this
        // pointer goes out of scope at the end of each iteration.
        std::unique_ptr<guitest::WindowManager> manager;
        if (c.windowManager) {
            manager = std::make_unique<guitest::WindowManager>();
            ASSERT_TRUE(manager->running()) << "openbox did not start";
        }
        app->frame->Move(c.moveTo);
        if (c.progressShown)
            app->progressDialog->Show(true);
        ASSERT_TRUE(guitest::waitUntil([&] { return guitest::onScreen(app->frame); }, 5000));
        // With a window manager, the frame counts as placed once its position on screen has left
        // the origin; without one, this wait passes at once.
        ASSERT_TRUE(guitest::waitUntil(
            [&] { return !c.windowManager || guitest::placeOnScreen(app->frame).GetTopLeft() != wxPoint(); }, 5000));
        // A moment for the move and the progress dialog to settle before the main window's area is
        // read.
        guitest::yieldFor(300);
        // The window's own area as the display shows it (with a window manager, its frame
        // is around it).
        const wxRect main = c.windowManager ? guitest::placeOnScreen(app->frame) : app->frame->GetScreenRect();
        // The main area is read before minimising, because a minimised frame has no place on the
        // screen to centre on.
        if (c.minimised) {
            ASSERT_TRUE(guitest::minimise(app->frame));
            ASSERT_TRUE(guitest::waitUntil([&] { return !guitest::onScreen(app->frame); }, 5000));
        }

        wxRect box;
        wxString shot;
        std::unique_ptr<wxTimer> watch;
        // Without a window manager, the box is measured as soon as it is handed over and is
        // answered with wxID_OK, so only the place given to it is checked; with one, it is shown
        // and the timer below answers it.
        Modals modals([&](wxDialog* dialog, const apptest::Modal&) {
            if (!c.windowManager) {
                box = dialog->GetScreenRect();
                return int(wxID_OK);
            }
            letShow(dialog);
            // The timer is held outside the callback so that it keeps firing after the callback
            // returns; it polls every 50 ms until the box is on screen, then reads its placement
            // and answers it with Return.
            watch = std::make_unique<wxTimer>();
            // The dialog is captured by value; the other names are the test's locals, which
            // outlive the modal box.
            watch->Bind(wxEVT_TIMER, [&, dialog](wxTimerEvent&) {
                if (!guitest::onScreen(dialog))
                    return;
                // The timer is stopped first, so the box is measured and answered only once even
                // if the timer fires again while the keys are sent.
                watch->Stop();
                box = guitest::placeOnScreen(dialog);
                shot = screenshot(screen, wxString("error_box_") + (c.minimised ? "minimised" : "moved") +
                                              (c.progressShown ? "_upload" : ""));
                // The member answers the box, which has the keyboard.
                EXPECT_TRUE(guitest::hasKeyboard(dialog)) << shot;
                EXPECT_TRUE(guitest::pressKeys("Return"));
            });
            watch->Start(50);
            return int(wxID_NONE);
        });
        app->reportError(310);
        ASSERT_EQ(modals.seen.size(), 1u);
        EXPECT_EQ(modals.seen[0].caption, "Server Failure (310)");
        // An empty rectangle means that neither branch ever measured the box.
        ASSERT_FALSE(box.IsEmpty()) << "the box never showed";
        // Centres come from integer halves: a box at 300,250 that is 200 by 100 has its centre at
        // 400,300.
        const wxPoint centre(box.x + box.width / 2, box.y + box.height / 2);
        const wxPoint mainCentre(main.x + main.width / 2, main.y + main.height / 2);
        // A window manager may shift it by the height of its title bar.
        EXPECT_LE(std::abs(centre.x - mainCentre.x), c.windowManager ? 12 : 1) << shot;
        EXPECT_LE(std::abs(centre.y - mainCentre.y), c.windowManager ? 30 : 1) << shot;
        // This also covers the minimised cases, in which the box must open wholly on the screen
        // where the window was.
        EXPECT_TRUE(screen.Contains(box)) << box.x << "," << box.y << " " << box.width << "x" << box.height << " "
                                          << shot;

        // Each case undoes what it changed, hiding the progress dialog and bringing back a
        // minimised frame, so the next case starts from a visible frame.
        if (c.progressShown)
            app->progressDialog->Show(false);
        if (c.minimised) {
            app->frame->Restore();
            app->frame->Raise();
            ASSERT_TRUE(guitest::waitUntil([&] { return guitest::onScreen(app->frame); }, 5000));
        }
    }
}

} // namespace
