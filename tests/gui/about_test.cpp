// The about box: its page, and links that go to the browser while the page stays put.
#include "support/app_fixture.h"
#include "support/desktop.h"
#include "support/guitest.h"
#include "ui/aboutdialog.h"
#include "ui/browserlauncher.h"
#include "ui/drovikframe.h"

#include <gtest/gtest.h>

#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <functional>

using apptest::AppTest;
using apptest::Modal;
using apptest::Modals;
using guitest::Desktop;

namespace {

const char* const makerUrl = "http://www.harnwell.example/";
const char* const productUrl = "http://drovik.harnwell.example/";

// The page as the member's about box must hold it, character for character.
const wxString expectedPage =
    "<html><body><img src='icons/help_head.png' width='355' height='55'><br><div align='center'> "
    "<b><font size='5'>Welcome to Drovik</font></b><br> <font size='3'>A product of "
    "<a href='http://www.harnwell.example/'>Harnwell</a></font></div><font size='4'>"
    "<br><br><br><br><br><table cellpadding='2' cellspacing='0'> <tr>  "
    "<td width='0%' align='left'><b>Version:</b></td>  <td width='70%' align='left'>0.9</td> </tr> <tr>  "
    "<td width='0%' align='left'><b>Website:</b></td>  <td width='70%' align='left'>"
    "<a href='http://drovik.harnwell.example/'>http://drovik.harnwell.example</a>  </td> </tr></table>"
    "</font></body></html>";

wxHtmlWindow* viewOf(wxDialog* dialog)
{
    return wxDynamicCast(dialog->FindWindow(XRCID("AboutHtml")), wxHtmlWindow);
}

// The first word of the page that links to href, found by walking the cell tree.
const wxHtmlCell* linkCell(const wxHtmlCell* cell, const wxString& href)
{
    for (; cell; cell = cell->GetNext()) {
        if (const wxHtmlCell* inner = cell->GetFirstChild()) {
            if (const wxHtmlCell* found = linkCell(inner, href))
                return found;
        } else if (const wxHtmlLinkInfo* link = cell->GetLink(); link && link->GetHref() == href) {
            return cell;
        }
    }
    return nullptr;
}

// A real mouse click on the middle of the link to href.
void clickLink(wxHtmlWindow* view, const wxString& href)
{
    const wxHtmlCell* cell = linkCell(view->GetInternalRepresentation(), href);
    ASSERT_NE(cell, nullptr) << href;
    const wxPoint middle = cell->GetAbsPos() + wxPoint(cell->GetWidth() / 2, cell->GetHeight() / 2);
    wxUIActionSimulator sim;
    sim.MouseMove(view->ClientToScreen(view->CalcScrolledPosition(middle)));
    guitest::yieldFor(50);
    sim.MouseClick();
    guitest::yieldFor(150);
}

class About : public AppTest
{
protected:
    // Logged out with a complete member stored: start-up opens no dialog.
    void startLoggedOut()
    {
        addMember("X123456", "pw12");
        storeMember("X123456", "pw12", false);
        start();
        ASSERT_EQ(app->state, AppState::LoggedOut);
    }

    // Runs the about box through the menu's operation; inside shows it, is called with
    // the dialog shown, and the box then closes with its close button.
    void withAboutBox(const std::function<void(wxDialog*)>& inside,
                      const std::function<int(wxDialog*, const Modal&)>& onBox = {})
    {
        Modals modals([&](wxDialog* dialog, const Modal& m) -> int {
            if (m.kind == "box") {
                EXPECT_TRUE(onBox) << "unexpected box: " << m.caption.utf8_str().data();
                return onBox ? onBox(dialog, m) : int(wxID_OK);
            }
            EXPECT_EQ(m.kind, "AboutDialog");
            dialog->Show();
            guitest::yieldFor(200);
            inside(dialog);
            // The close button ends it the way the cancel command does.
            wxCommandEvent click(wxEVT_BUTTON, XRCID("AboutClose"));
            click.SetEventObject(dialog->FindWindow(XRCID("AboutClose")));
            dialog->GetEventHandler()->ProcessEvent(click);
            EXPECT_FALSE(dialog->IsShown());
            EXPECT_EQ(dialog->GetReturnCode(), wxID_CANCEL);
            return dialog->GetReturnCode();
        });
        app->showAbout();
        EXPECT_EQ(modals.kinds().front(), "AboutDialog");
    }
};

}  // namespace

TEST(AboutPage, ReadsAsWrittenWithBothAddresses)
{
    EXPECT_EQ(AboutDialog::buildPage(), expectedPage);
    EXPECT_EQ(wxString(AboutDialog::makerUrl), makerUrl);
    EXPECT_EQ(wxString(AboutDialog::productUrl), productUrl);
}

TEST_F(About, ShowsItsPageInTheHtmlView)
{
    startLoggedOut();
    withAboutBox([&](wxDialog* dialog) {
        wxHtmlWindow* view = viewOf(dialog);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->IsKindOf(wxCLASSINFO(AboutHtmlWindow)));
        EXPECT_EQ(view->GetParent(), dialog);
        const wxString text = view->ToText();
        size_t at = 0;
        for (const char* words : {"Welcome to Drovik", "A product of Harnwell", "Version:", "0.9",
                                  "Website:", "http://drovik.harnwell.example"}) {
            const size_t found = text.find(words, at);
            ASSERT_NE(found, wxString::npos) << words << " after " << at << " in\n" << text.utf8_str().data();
            at = found;
        }
        EXPECT_FALSE(text.Contains("http://drovik.harnwell.example/"));
        screenshot(dialog, "about_box");
    });
}

// Either link opens its full address in the browser, as one argument; the view keeps
// showing the about page.
TEST_F(About, LinkClickOpensTheBrowserAndThePageStays)
{
    Desktop desktop(Desktop::Recorder);  // before start-up, which makes the launcher
    startLoggedOut();
    withAboutBox([&](wxDialog* dialog) {
        wxHtmlWindow* view = viewOf(dialog);
        ASSERT_NE(view, nullptr);
        const wxString before = view->ToText();
        for (const char* href : {makerUrl, productUrl}) {
            SCOPED_TRACE(href);
            desktop.clear();
            clickLink(view, href);
            const wxArrayString args = desktop.recorded();
            ASSERT_FALSE(args.empty()) << "no browser started";
            EXPECT_EQ(args.Last(), href);
            EXPECT_EQ(view->ToText(), before);
            EXPECT_TRUE(view->GetOpenedPage().empty());
            EXPECT_TRUE(dialog->IsShown());
        }
    });
}

// A link that the launcher cannot open: the box of 324 or 325 over the main frame, and
// the about box stays open.
TEST_F(About, LauncherFailureShowsItsBoxOverTheFrame)
{
    struct Case {
        Desktop::Browser browser;
        const char* caption;
    } cases[] = {{Desktop::None, "Couldn't Open Browser (324)"},
                 {Desktop::MissingProgram, "Couldn't Open Browser (325)"}};
    startLoggedOut();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Desktop desktop(c.browser);
        // The launcher reads the desktop's association when it is made.
        delete app->browserLauncher;
        app->browserLauncher = new BrowserLauncher;
        std::vector<wxString> boxes;
        wxDialog* about = nullptr;
        withAboutBox(
            [&](wxDialog* dialog) {
                about = dialog;
                clickLink(viewOf(dialog), productUrl);
                EXPECT_TRUE(dialog->IsShown()) << "the about box stays open";
            },
            [&](wxDialog* box, const Modal& m) {
                boxes.push_back(m.caption);
                EXPECT_EQ(box->GetParent(), app->frame);
                EXPECT_TRUE(about && about->IsShown());
                return int(wxID_OK);
            });
        EXPECT_EQ(boxes, std::vector<wxString>{c.caption});
    }
}

// The window's close box and the Escape key end the modal box as its close button
// does, with wxID_CANCEL, and leave it to its owner to destroy.
TEST(AboutBox, CloseBoxAndEscapeEndItWithCancel)
{
    for (const char* way : {"close box", "Escape"}) {
        SCOPED_TRACE(way);
        AboutDialog dialog(nullptr);
        const int result = guitest::runModal(dialog, [&dialog, way = wxString(way)] {
            dialog.Raise();  // under Xvfb no window manager gives it the keyboard
            guitest::yieldFor(200);
            if (way == "Escape")
                wxUIActionSimulator().Char(WXK_ESCAPE);
            else
                dialog.Close();
        });
        EXPECT_EQ(result, wxID_CANCEL);
        EXPECT_FALSE(dialog.IsShown());
        EXPECT_FALSE(dialog.IsBeingDeleted());
    }
}

// A view that is not placed directly in an about box ignores link clicks.
TEST_F(About, ViewOutsideAnAboutBoxIgnoresLinks)
{
    Desktop desktop(Desktop::Recorder);
    startLoggedOut();
    AboutDialog dialog(app);
    auto* panel = new wxPanel(&dialog);
    auto* view = new AboutHtmlWindow;
    view->Create(panel, wxID_ANY);
    view->SetPage(AboutDialog::buildPage());
    view->OnLinkClicked(wxHtmlLinkInfo(productUrl));
    EXPECT_TRUE(desktop.recorded(500).empty());
    EXPECT_TRUE(view->GetOpenedPage().empty());

    // The same view class directly in the box hands the link on.
    wxHtmlWindow* direct = viewOf(&dialog);
    ASSERT_NE(direct, nullptr);
    direct->OnLinkClicked(wxHtmlLinkInfo(productUrl));
    EXPECT_EQ(desktop.recorded().Last(), productUrl);
}
