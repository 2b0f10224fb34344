// The main frame: which controls and menu items each state leaves usable, the Upload
// button following both trees, the commands it forwards, and how it looks.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <map>

#include "support/framefixture.h"
#include "support/guitest.h"
#include "ui/progressdialog.h"

namespace {

class Frame : public FrameFixture {
protected:
    // The control or menu item's own enabled flag ("LocalTree" is the local tree's
    // inner tree control).
    bool enabled(const std::string& name)
    {
        if (name == "LocalTree")
            return localTree()->IsThisEnabled();
        if (wxMenuItem* item = frame->GetMenuBar()->FindItem(XRCID(name.c_str())))
            return item->IsEnabled();
        wxWindow* w = frame->FindWindow(XRCID(name.c_str()));
        EXPECT_NE(w, nullptr) << name;
        return w && w->IsThisEnabled();
    }
    std::map<std::string, bool> snapshot(const std::vector<std::string>& names)
    {
        std::map<std::string, bool> s;
        for (const std::string& n : names)
            s[n] = enabled(n);
        return s;
    }
    void enterState(int state)
    {
        app.state = state;
        frame->updateControls(state);
    }
    wxWindow* uploadButton() { return frame->FindWindow(XRCID("UploadButton")); }
    // Where the window lies in the frame's client area, as the layout placed it (the
    // screen positions follow only once the display has caught up).
    wxRect placeInFrame(wxWindow* window) const
    {
        wxRect r = window->GetRect();
        for (wxWindow* p = window->GetParent(); p && p != frame; p = p->GetParent())
            r.Offset(p->GetPosition() + p->GetClientAreaOrigin());
        return r;
    }
};

}

TEST_F(Frame, ControlsAndMenuItemsFollowTheState)
{
    // Enabled in state 1, in state 5, and in the busy states 3, 4 and 6.
    struct Row {
        std::string name;
        bool loggedOut, ready, busy;
    };
    const std::vector<Row> table = {
        {"Menu_User_LogIn", true, false, false},
        {"Menu_User_LogOut", false, true, false},
        {"Menu_Tools_FileManager", false, true, false},
        {"Menu_Tools_Online", false, true, false},
        {"Menu_View_Refresh", false, true, false},
        {"Menu_User_Change", true, true, false},
        {"Menu_User_Exit", true, true, false},
        {"Menu_Help_Topics", true, true, false},
        {"Menu_Help_About", true, true, false},
        {"Menu_User_Pref", false, false, false},
        {"ImageOptimizeCheckbox", false, false, false},
        {"UploadButton", false, false, false},  // nothing selected
        {"RemoteFileBrowser", true, true, false},
        {"MyFilesBrowser", true, true, false},
        {"LocalTree", true, true, false},
        {"MainPanel", true, true, false},
        {"RemoteLabel", true, true, false},
    };
    std::vector<std::string> names;
    for (const Row& r : table)
        names.push_back(r.name);

    ProgressDialog* progress = new ProgressDialog(&app, frame);
    // A window the resource made disabled, named in no set, is enabled by the first update.
    frame->FindWindow(XRCID("RemoteLabel"))->Disable();

    struct Step {
        int state;
        bool Row::*column;
    } steps[] = {{AppState::LoggedOut, &Row::loggedOut}, {AppState::LoggingIn, &Row::busy},
                 {AppState::RetrievingDirs, &Row::busy}, {AppState::Ready, &Row::ready},
                 {AppState::Uploading, &Row::busy},    {AppState::Ready, &Row::ready},
                 {AppState::LoggedOut, &Row::loggedOut}};
    for (const Step& step : steps) {
        enterState(step.state);
        for (const Row& r : table)
            EXPECT_EQ(enabled(r.name), r.*step.column) << r.name << " in state " << step.state;
        // The progress dialog and its abort button stay usable in every state.
        EXPECT_TRUE(progress->IsEnabled()) << step.state;
        EXPECT_TRUE(progress->FindWindow(XRCID("UploadAbort"))->IsEnabled()) << step.state;
        EXPECT_TRUE(frame->IsEnabled());
    }

    // States 2 and 0 leave everything as the state before gave it.
    for (int from : {int(AppState::Ready), int(AppState::LoggedOut)}) {
        enterState(from);
        const auto before = snapshot(names);
        for (int state : {int(AppState::RetrievingConfig), int(AppState::Initial), 42}) {
            enterState(state);
            EXPECT_EQ(snapshot(names), before) << state << " after " << from;
        }
    }
    EXPECT_FALSE(static_cast<wxCheckBox*>(frame->FindWindow(XRCID("ImageOptimizeCheckbox")))->GetValue());
    progress->Destroy();
}

TEST_F(Frame, UploadButtonFollowsSelectionsInBothTrees)
{
    writeFile("photos/a.jpg");
    frame->setRemoteDirs(*sampleListing());
    enterState(AppState::Ready);
    ASSERT_FALSE(uploadButton()->IsEnabled());

    const auto selectRemote = [this](const wxString& label) { remote()->SelectItem(remoteItem(label)); };
    const auto selectLocal = [this](const wxString& relative) {
        localTree()->UnselectAll();
        const wxTreeItemId id = localItem(homePath(relative));
        ASSERT_TRUE(id.IsOk());
        localTree()->SelectItem(id);
    };

    struct Case {
        const char* local;   // selected alone in the local tree
        const char* remote;  // selected in the remote tree
        bool enabled;
    } cases[] = {
        {"photos/a.jpg", "/", false},     // the root has no upload path
        {"photos/a.jpg", "docs", true},
        {"photos", "docs", false},        // only a folder
        {"photos/a.jpg", "Holiday", true},
        {"photos/a.jpg", "a.jpg", false}, // an uploaded file has no upload path
    };
    for (const Case& c : cases) {
        if (std::string(c.remote) == "a.jpg") {
            selectRemote("pics");
            remote()->addUploadedFiles(wxArrayString(1, "a.jpg"));
        }
        selectLocal(c.local);
        selectRemote(c.remote);
        EXPECT_EQ(uploadButton()->IsEnabled(), c.enabled) << c.local << " -> " << c.remote;
        // The remote selection changed last; the local one alone moves it as well.
        selectLocal("photos");
        EXPECT_FALSE(uploadButton()->IsEnabled()) << c.remote;
        selectLocal(c.local);
        EXPECT_EQ(uploadButton()->IsEnabled(), c.enabled) << c.local << " -> " << c.remote;
    }

    // Outside state 5 a selection never enables it.
    enterState(AppState::LoggedOut);
    selectRemote("docs");
    selectLocal("photos/a.jpg");
    EXPECT_FALSE(uploadButton()->IsEnabled());
}

TEST_F(Frame, CommandsGoToTheApplication)
{
    struct Case {
        const char* name;
        std::vector<std::string> calls;
    } cases[] = {
        {"Menu_User_LogIn", {"logIn 1"}},
        {"Menu_User_LogOut", {"logOut"}},
        {"Menu_User_Change", {"changeUser"}},
        {"Menu_Tools_FileManager", {"openFileManager"}},
        {"Menu_Tools_Online", {"openOnlineTools"}},
        {"Menu_View_Refresh", {"retrieveRemoteDirs"}},
        {"Menu_Help_Topics", {"showHelp"}},
        {"Menu_Help_About", {"showAbout"}},
        {"Menu_User_Pref", {}},
    };
    for (const Case& c : cases) {
        app.calls.clear();
        wxCommandEvent event(wxEVT_MENU, XRCID(c.name));
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        EXPECT_EQ(app.calls, c.calls) << c.name;
    }

    // Upload: the selected files and the selected upload path, without asking again.
    writeFile("photos/a.jpg");
    writeFile("photos/b.jpg");
    frame->setRemoteDirs(*sampleListing());
    remote()->SelectItem(remoteItem("docs"));
    localTree()->UnselectAll();
    localTree()->SelectItem(localItem(homePath("photos/b.jpg")));
    localTree()->SelectItem(localItem(homePath("photos/a.jpg")));
    app.calls.clear();
    wxCommandEvent click(wxEVT_BUTTON, XRCID("UploadButton"));
    click.SetEventObject(uploadButton());
    uploadButton()->ProcessWindowEvent(click);
    const std::string expected = "uploadFiles /files/docs " + std::string(homePath("photos/a.jpg").utf8_str()) +
                                 " " + std::string(homePath("photos/b.jpg").utf8_str());
    EXPECT_EQ(app.calls, std::vector<std::string>{expected});
}

TEST_F(Frame, RefreshReadsTheOpenLocalFoldersAgain)
{
    writeFile("inbox/a.jpg");
    ASSERT_TRUE(localItem(homePath("inbox/a.jpg")).IsOk());
    writeFile("inbox/later.jpg");
    ASSERT_FALSE(shownLocalItem(homePath("inbox/later.jpg")).IsOk());
    wxCommandEvent refresh(wxEVT_MENU, XRCID("Menu_View_Refresh"));
    refresh.SetEventObject(frame);
    app.calls.clear();
    frame->ProcessWindowEvent(refresh);
    EXPECT_TRUE(shownLocalItem(homePath("inbox/later.jpg")).IsOk());
    EXPECT_EQ(app.calls, std::vector<std::string>{"retrieveRemoteDirs"});
}

TEST_F(Frame, ExitAndCloseBoxDestroyUnlessTheApplicationHoldsTheClose)
{
    // Held: the application destroys the frame itself later.
    app.holdClose = true;
    wxCommandEvent exit(wxEVT_MENU, XRCID("Menu_User_Exit"));
    frame->ProcessWindowEvent(exit);
    EXPECT_TRUE(frame->Close()) << "the close is never vetoed";
    EXPECT_FALSE(wxPendingDelete.Member(frame));
    EXPECT_EQ(app.calls, (std::vector<std::string>{"postponeClose", "postponeClose"}));

    app.holdClose = false;
    frame->ProcessWindowEvent(exit);
    EXPECT_TRUE(wxPendingDelete.Member(frame));

    FrameFixture::TearDown();
    FrameFixture::SetUp();
    EXPECT_TRUE(frame->Close());
    EXPECT_TRUE(wxPendingDelete.Member(frame));
}

// The member drags the frame to any size: it never gets so small that a tree or the
// Upload button is cut off or squeezed, the two trees share the width, and the local
// tree's top row is whole, from the start on.
TEST_F(Frame, AtEverySizeBothTreesAndTheUploadButtonStayWhole)
{
    writeFile("Pictures/beach.jpg");
    frame->setRemoteDirs(*sampleListing());
    remote()->ExpandAll();
    frame->SetStatusText("Welcome to Drovik!");
    const wxSize defaultSize = frame->GetSize();

    struct Case {
        wxSize asked;
        const char* shot;  // empty: no screenshot
    } cases[] = {
        {defaultSize, ""},  // as it starts
        {wxSize(120, 90), "frame_minimum"},
        {wxSize(300, 600), ""},
        {wxSize(600, 400), ""},
        {wxSize(1200, 900), "frame_large"},
        {defaultSize, "frame_default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString::Format("%dx%d", c.asked.x, c.asked.y).utf8_string());
        frame->SetSize(c.asked);
        const wxSize expected(std::max(c.asked.x, frame->GetMinSize().x),
                              std::max(c.asked.y, frame->GetMinSize().y));
        ASSERT_TRUE(guitest::waitUntil(
            [&] {
                // Laid out down to the remote tree, which fills a panel of its own.
                return frame->GetSize() == expected &&
                       frame->FindWindow(XRCID("MainPanel"))->GetSize() == frame->GetClientSize() &&
                       remote()->GetSize() == remote()->GetParent()->GetClientSize();
            },
            3000))
            << frame->GetSize().x << "x" << frame->GetSize().y;

        const wxTreeItemId top = localTree()->GetFirstVisibleItem();
        ASSERT_TRUE(top.IsOk());
        wxRect row;
        ASSERT_TRUE(localTree()->GetBoundingRect(top, row));
        EXPECT_GE(row.y, 0) << "the top row is cut";

        const wxRect client(frame->GetClientSize());
        for (const char* name : {"MyFilesBrowser", "RemoteFileBrowser", "UploadButton", "ImageOptimizeCheckbox"}) {
            wxWindow* w = frame->FindWindow(XRCID(name));
            const wxRect r = placeInFrame(w);
            EXPECT_TRUE(client.Contains(r)) << name << " lies outside the frame";
            // Buttons and check boxes keep their labels whole, trees show several rows
            // of names.
            const wxSize least = w == local() || w == remote() ? wxSize(200, 6 * row.height) : w->GetBestSize();
            EXPECT_GE(r.width, least.x) << name;
            EXPECT_GE(r.height, least.y) << name;
        }
        EXPECT_NEAR(local()->GetSize().x, frame->FindWindow(XRCID("RemotePanel"))->GetSize().x, 4);
        if (*c.shot) {
            EXPECT_FALSE(guitest::saveScreenshot(frame, c.shot).empty());
        }
    }
}

TEST_F(Frame, Screenshots)
{
    for (const char* f : {"Documents/letter.odt", "Documents/notes.txt", "Pictures/beach.jpg",
                          "Pictures/sunset.jpg", "Pictures/2019/party.jpg"})
        writeFile(f);
    local()->ReCreateTree();
    enterState(AppState::LoggedOut);
    frame->SetStatusText("Welcome to Drovik!");
    EXPECT_FALSE(guitest::saveScreenshot(frame, "frame_logged_out").empty());

    frame->setRemoteDirs(*sampleListing());
    remote()->Expand(remoteItem("My Files"));
    remote()->Expand(remoteItem("Albums"));
    remote()->SelectItem(remoteItem("docs"));
    remote()->addUploadedFiles(wxArrayString(1, "beach.jpg"));
    const wxTreeItemId beach = localItem(homePath("Pictures/beach.jpg"));
    const wxTreeItemId sunset = localItem(homePath("Pictures/sunset.jpg"));
    local()->CollapsePath("/");
    // Opening folders selected them too: leave the two files only.
    localTree()->UnselectAll();
    localTree()->SelectItem(beach);
    localTree()->SelectItem(sunset);
    enterState(AppState::Ready);
    frame->SetStatusText("");
    EXPECT_TRUE(uploadButton()->IsEnabled());
    EXPECT_FALSE(guitest::saveScreenshot(frame, "frame_ready").empty());
}

// Alt with the Upload button's letter presses the button, as a click does: no menu of
// the frame takes the letter first.
TEST_F(Frame, AltWithTheUploadLetterPressesUpload)
{
    writeFile("photos/a.jpg");
    frame->setRemoteDirs(*sampleListing());
    enterState(AppState::Ready);
    localTree()->UnselectAll();
    localTree()->SelectItem(localItem(homePath("photos/a.jpg")));
    remote()->SelectItem(remoteItem("docs"));
    ASSERT_TRUE(uploadButton()->IsEnabled());
    const wxString label = uploadButton()->GetLabel();
    const int at = label.Find('&');
    ASSERT_NE(at, wxNOT_FOUND) << label;
    const int letter = wxTolower(label[at + 1]);

    // Under Xvfb the frame takes keys only after a click in it.
    frame->Raise();
    wxRect docs;
    ASSERT_TRUE(remote()->GetBoundingRect(remoteItem("docs"), docs, true));
    wxUIActionSimulator sim;
    sim.MouseMove(remote()->ClientToScreen(docs.GetPosition() + wxPoint(docs.width / 2, docs.height / 2)));
    sim.MouseClick();
    ASSERT_TRUE(guitest::waitUntil([&] { return wxWindow::FindFocus() == remote(); }, 3000));
    app.calls.clear();

    sim.Char(letter, wxMOD_ALT);
    const std::string expected = "uploadFiles /files/docs " + std::string(homePath("photos/a.jpg").utf8_str());
    EXPECT_TRUE(guitest::waitUntil([&] { return !app.calls.empty(); }, 3000)) << "Alt+" << char(letter);
    EXPECT_EQ(app.calls, std::vector<std::string>{expected});
    // A menu that opened instead would hold the keyboard: Escape closes it.
    sim.Char(WXK_ESCAPE);
}

// Tab and Shift+Tab run through the frame's controls as a member without a mouse uses
// them: the remote tree, the Upload button and the tree of local files, each once,
// with no stop on a window that shows no focus.
TEST_F(Frame, TabReachesEveryControlAndTheLocalTree)
{
    writeFile("photos/a.jpg");
    frame->setRemoteDirs(*sampleListing());
    enterState(AppState::Ready);
    const wxTreeItemId file = localItem(homePath("photos/a.jpg"));
    ASSERT_TRUE(file.IsOk());
    localTree()->UnselectAll();
    localTree()->SelectItem(file);
    remote()->SelectItem(remoteItem("docs"));
    ASSERT_TRUE(uploadButton()->IsEnabled());

    // The member clicks into the remote tree, then uses the keyboard alone.
    frame->Raise();
    wxRect docs;
    ASSERT_TRUE(remote()->GetBoundingRect(remoteItem("docs"), docs, true));
    wxUIActionSimulator sim;
    sim.MouseMove(remote()->ClientToScreen(docs.GetPosition() + wxPoint(docs.width / 2, docs.height / 2)));
    sim.MouseClick();
    ASSERT_TRUE(guitest::waitUntil([&] { return wxWindow::FindFocus() == remote(); }, 3000));

    const auto name = [&](wxWindow* w) -> std::string {
        if (w == remote())
            return "remote tree";
        if (w == localTree())
            return "local tree";
        if (w == uploadButton())
            return "Upload";
        return w ? w->GetName().utf8_string() : std::string("nothing");
    };
    struct Step {
        int modifiers;
        std::vector<std::string> cycle;  // where the focus goes, Tab after Tab
    } steps[] = {
        {wxMOD_NONE, {"Upload", "local tree", "remote tree", "Upload"}},
        {wxMOD_SHIFT, {"remote tree", "local tree", "Upload", "remote tree"}},
    };
    for (const Step& step : steps) {
        for (const std::string& next : step.cycle) {
            SCOPED_TRACE(next);
            sim.Char(WXK_TAB, step.modifiers);
            EXPECT_TRUE(guitest::waitUntil([&] { return name(wxWindow::FindFocus()) == next; }, 3000))
                << "the focus is on " << name(wxWindow::FindFocus());
            if (next == "local tree" && step.modifiers == wxMOD_NONE) {
                EXPECT_FALSE(guitest::saveScreenshot(frame, "frame_tab_local_tree").empty());
            }
        }
    }
    // In the local tree the keys work on its items: Up moves to the row above the file.
    sim.Char(WXK_TAB, wxMOD_SHIFT);
    ASSERT_TRUE(guitest::waitUntil([&] { return wxWindow::FindFocus() == localTree(); }, 3000));
    sim.Char(WXK_UP);
    EXPECT_TRUE(guitest::waitUntil([&] { return localTree()->GetFocusedItem() != file; }, 3000));
}
