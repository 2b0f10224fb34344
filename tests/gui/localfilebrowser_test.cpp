// The local tree on a temporary home folder: which files the selection names, and a
// refresh that reads the disk again and reopens the same folders; the keys of both trees.
#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <memory>
#include <string>
#include <vector>

#include "support/framefixture.h"
#include "support/guitest.h"

namespace {

// Names f00.txt, f01.txt and so on.
std::string numbered(int i)
{
    return wxString::Format("f%02d.txt", i).utf8_string();
}

// Names folder000, folder001 and so on.
wxString folderName(int i)
{
    return wxString::Format("folder%03d", i);
}

// A listing with count folders in "My Files", more than the remote tree shows at once.
std::unique_ptr<Directory> manyFolders(int count)
{
    auto root = std::make_unique<Directory>("/", DirectoryType::Root, "", nullptr);
    Directory* files = root->addSubdir("My Files", DirectoryType::DirRoot, "/files");
    for (int i = 0; i < count; ++i)
        files->addSubdir(folderName(i), DirectoryType::Dir, "/files/" + folderName(i));
    return root;
}

class LocalTree : public FrameFixture {
protected:
    void SetUp() override
    {
        for (const char* f : {"docs/d.txt", "photos/a.jpg", "photos/b.jpg", "photos/2019/c.jpg",
                              "photos/2019/spring/s.jpg", "music/m.ogg"})
            writeFile(f);
        FrameFixture::SetUp();
    }
    void select(const wxString& relative)
    {
        const wxTreeItemId id = localItem(homePath(relative));
        ASSERT_TRUE(id.IsOk()) << relative;
        localTree()->SelectItem(id);
    }
    bool expanded(const wxString& relative)
    {
        const wxTreeItemId id = localItem(homePath(relative));
        return id.IsOk() && localTree()->IsExpanded(id);
    }
    // Whether the tree holds an item for the path, without opening anything.
    bool shown(const wxString& relative) { return shownLocalItem(homePath(relative)).IsOk(); }
    // Closes every top-level section (which drops what was read of them).
    void collapseAll()
    {
        const wxTreeItemId root = localTree()->GetRootItem();
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = localTree()->GetFirstChild(root, cookie); c.IsOk();
             c = localTree()->GetNextChild(root, cookie))
            localTree()->Collapse(c);
    }
    wxArrayString selectedFiles()
    {
        wxArrayString files;
        const int n = local()->getSelectedFiles(files);
        EXPECT_EQ(n, static_cast<int>(files.size()));
        return files;
    }
    // The labels of every selected item, files and folders, in tree order.
    std::vector<std::string> selectedLabels(const wxTreeCtrl* tree = nullptr) const
    {
        tree = tree ? tree : localTree();
        wxArrayTreeItemIds selected;
        tree->GetSelections(selected);
        std::vector<std::string> labels;
        for (const wxTreeItemId id : selected)
            labels.push_back(tree->GetItemText(id).utf8_string());
        return labels;
    }
    // Whether the item's whole row shows in the tree's window.
    bool inView(const wxTreeItemId& item, const wxTreeCtrl* tree = nullptr) const
    {
        tree = tree ? tree : localTree();
        wxRect row;
        return item.IsOk() && tree->GetBoundingRect(item, row) && row.y >= 0 &&
               row.GetBottom() < tree->GetClientSize().y;
    }
    // A click on the item's label as the member makes it, with Ctrl held for one more
    // item; returns when the tree has taken it as its current item.
    void click(const wxString& relative, bool addToSelection = false)
    {
        const wxTreeItemId item = shownLocalItem(homePath(relative));
        ASSERT_TRUE(item.IsOk()) << relative;
        clickItem(localTree(), item, addToSelection);
    }
    void clickItem(wxTreeCtrl* tree, const wxTreeItemId& item, bool addToSelection = false)
    {
        tree->EnsureVisible(item);
        wxRect label;
        ASSERT_TRUE(tree->GetBoundingRect(item, label, true));
        wxUIActionSimulator sim;
        sim.MouseMove(tree->ClientToScreen(label.GetPosition() + wxPoint(label.width / 2, label.height / 2)));
        if (addToSelection)
            sim.KeyDown(WXK_CONTROL);
        sim.MouseClick();
        if (addToSelection)
            sim.KeyUp(WXK_CONTROL);
        ASSERT_TRUE(guitest::waitUntil([&] { return tree->GetFocusedItem() == item && tree->IsSelected(item); }, 3000))
            << tree->GetItemText(item);
    }
    std::string focused(const wxTreeCtrl* tree = nullptr) const
    {
        tree = tree ? tree : localTree();
        const wxTreeItemId item = tree->GetFocusedItem();
        return item.IsOk() ? tree->GetItemText(item).utf8_string() : std::string();
    }
    // The folder "many" with count files, more than the tree shows at once, open in
    // the home section; the file system's root closed, so that what is typed matches
    // in the home section alone.
    void openMany(int count)
    {
        for (int i = 0; i < count; ++i)
            writeFile("many/" + numbered(i));
        ASSERT_TRUE(localItem(homePath("many/f00.txt")).IsOk());
        local()->CollapsePath("/");
        frame->Raise();
    }
};

}

TEST_F(LocalTree, SelectedFilesComeInTreeOrderWithoutFolders)
{
    EXPECT_TRUE(selectedFiles().empty());

    // Picked bottom-up, in two folders, with a folder among them.
    select("photos/b.jpg");
    select("photos/2019");
    select("docs/d.txt");
    select("photos/a.jpg");
    const wxArrayString files = selectedFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], homePath("docs/d.txt"));
    EXPECT_EQ(files[1], homePath("photos/a.jpg"));
    EXPECT_EQ(files[2], homePath("photos/b.jpg"));

    // Only folders selected: no files.
    localTree()->UnselectAll();
    select("photos/2019");
    EXPECT_TRUE(selectedFiles().empty());
}

TEST_F(LocalTree, RefreshReopensTheSameFoldersAndShowsNewFiles)
{
    // Two branches open under the home section, one two levels deep.
    ASSERT_TRUE(localItem(homePath("photos/2019/spring/s.jpg")).IsOk());
    ASSERT_TRUE(localItem(homePath("docs/d.txt")).IsOk());
    ASSERT_TRUE(expanded("photos/2019/spring"));
    ASSERT_FALSE(expanded("music"));

    writeFile("photos/2019/spring/new.jpg");
    writeFile("photos/e.jpg");
    writeFile("docs/new.txt");
    writeFile("music/new.ogg");
    EXPECT_FALSE(shown("photos/2019/spring/new.jpg"));

    local()->refresh();

    EXPECT_TRUE(expanded("photos/2019/spring"));
    EXPECT_TRUE(expanded("docs"));
    EXPECT_TRUE(shown("photos/2019/spring/new.jpg"));
    EXPECT_TRUE(shown("photos/e.jpg"));
    EXPECT_TRUE(shown("docs/new.txt"));
    // A closed folder stays closed.
    EXPECT_FALSE(shown("music/new.ogg"));
}

TEST_F(LocalTree, RefreshWithNothingOpenChangesNothing)
{
    // Close everything the control opened itself.
    collapseAll();
    localTree()->UnselectAll();
    const size_t items = preOrder(localTree()).size();

    local()->refresh();

    wxArrayTreeItemIds selected;
    EXPECT_EQ(localTree()->GetSelections(selected), 0u) << "nothing, not even '/', gets selected";
    EXPECT_EQ(preOrder(localTree()).size(), items);
}

TEST_F(LocalTree, RefreshLeavesAnOpenSectionWithoutOpenSubFoldersAsItIs)
{
    // The home section open, and in it only a folder without entries, which counts as
    // closed: the home section is the deepest open folder.
    ASSERT_TRUE(wxFileName::Mkdir(homePath("empty"), 0700));
    collapseAll();
    local()->ExpandPath(homePath("empty"));
    const wxTreeItemId homeItem = shownLocalItem(wxString::FromUTF8(home.home()));
    const wxTreeItemId empty = shownLocalItem(homePath("empty"));
    ASSERT_TRUE(homeItem.IsOk() && empty.IsOk());
    ASSERT_TRUE(localTree()->IsExpanded(homeItem));
    ASSERT_FALSE(localTree()->ItemHasChildren(empty));

    writeFile("later.txt");
    local()->refresh();

    // Still open, and its listing was not read again.
    EXPECT_TRUE(localTree()->IsExpanded(shownLocalItem(wxString::FromUTF8(home.home()))));
    EXPECT_TRUE(shown("empty"));
    EXPECT_FALSE(shown("later.txt"));
}

// Arrow keys and a typed name move one selection, and it stays in view: the tree
// scrolls with it, and no earlier item or match stays highlighted.
TEST_F(LocalTree, KeysMoveOneSelectionThatStaysInView)
{
    openMany(40);
    click("many/f00.txt");
    ASSERT_EQ(selectedLabels(), std::vector<std::string>{"f00.txt"});

    wxUIActionSimulator keyboard;
    struct Step {
        std::vector<int> keys;  // pressed one after another
        const char* text;       // then typed
        std::string current;    // the one selected item afterwards
    } steps[] = {
        {std::vector<int>(30, WXK_DOWN), "", numbered(30)},
        {{WXK_END}, "", "/"},  // the last section, closed
        {{}, "f05", numbered(5)},
        {std::vector<int>(3, WXK_UP), "", numbered(2)},
        {{}, "many", "many"},
        {{}, "f3", numbered(30)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.current);
        for (int key : step.keys)
            keyboard.Char(key);
        if (*step.text) {
            // The member pauses before a new name: the tree forgets what was typed
            // before after half a second.
            guitest::yieldFor(800);
            keyboard.Text(step.text);
        }
        ASSERT_TRUE(guitest::waitUntil([&] { return focused() == step.current; }, 5000)) << focused();
        EXPECT_EQ(selectedLabels(), std::vector<std::string>{step.current});
        EXPECT_TRUE(inView(localTree()->GetFocusedItem()));
    }
}

// F5 reads the disk again: the files the member had selected and that still exist
// stay selected, the first of them in view, and the Upload button follows.
TEST_F(LocalTree, RefreshByKeyKeepsTheSelectedFilesThatStillExist)
{
    for (int i = 0; i < 40; ++i)
        writeFile("photos/" + numbered(i));
    frame->setRemoteDirs(*sampleListing());
    remote()->SelectItem(remoteItem("docs"));
    app.state = AppState::Ready;
    frame->updateControls(AppState::Ready);
    wxWindow* upload = frame->FindWindow(XRCID("UploadButton"));

    // Opened below the home section, so the refresh reads the home section again.
    ASSERT_TRUE(localItem(homePath("photos/f00.txt")).IsOk());
    frame->Raise();
    click("photos/f30.txt");
    click("photos/f33.txt", true);
    click("photos/f36.txt", true);
    ASSERT_EQ(selectedLabels(), (std::vector<std::string>{numbered(30), numbered(33), numbered(36)}));
    ASSERT_TRUE(upload->IsEnabled());

    struct Case {
        std::vector<int> removed;
        std::vector<std::string> selected;
    } cases[] = {
        {{}, {numbered(30), numbered(33), numbered(36)}},
        {{30}, {numbered(33), numbered(36)}},
        {{33, 36}, {}},
    };
    wxUIActionSimulator keyboard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.size());
        for (int i : c.removed)
            ASSERT_TRUE(wxRemoveFile(homePath("photos/" + numbered(i))));
        // Scrolled to the top, away from the selection.
        localTree()->Scroll(0, 0);
        app.calls.clear();
        keyboard.Char(WXK_F5);
        ASSERT_TRUE(guitest::waitUntil([&] { return !app.calls.empty(); }, 5000)) << "no refresh";
        EXPECT_EQ(app.calls, std::vector<std::string>{"retrieveRemoteDirs"});

        EXPECT_EQ(selectedLabels(), c.selected);
        if (!c.selected.empty()) {
            EXPECT_TRUE(inView(shownLocalItem(homePath("photos/" + c.selected.front()))));
        }
        EXPECT_EQ(upload->IsEnabled(), !c.selected.empty());
    }
}

// PageUp and PageDown move the selection by the rows the window shows less one, in either
// tree; in the local tree Shift with them, with the arrows, Home or End extends it from the
// item where it started. Whichever item a key moves to, the tree scrolls it into view.
TEST_F(LocalTree, PageAndMovingKeysKeepTheMovingEndInViewInBothTrees)
{
    struct Row {
        const char* name;
        bool remoteTree;
        int count;  // local files or remote folders
    } rows[] = {
        {"local tree, 60 files", false, 60},
        {"remote tree, 120 folders", true, 120},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        wxTreeCtrl* tree = r.remoteTree ? static_cast<wxTreeCtrl*>(remote()) : localTree();
        const auto item = [&](int i) {
            return r.remoteTree ? remoteItem(folderName(i)) : shownLocalItem(homePath("many/" + numbered(i)));
        };
        if (r.remoteTree) {
            frame->setRemoteDirs(*manyFolders(r.count));
            remote()->Expand(remoteItem("My Files"));
        } else {
            openMany(r.count);
        }
        clickItem(tree, item(5));

        wxRect row;
        ASSERT_TRUE(tree->GetBoundingRect(tree->GetFocusedItem(), row));
        const int page = tree->GetClientSize().y / row.height - 1;
        ASSERT_GT(page, 2);
        ASSERT_LT(r.remoteTree ? 7 + 3 * page : 5 + page, r.count - 1) << "a page of " << page << " rows";

        struct Step {
            const char* name;
            int key;
            int modifiers;
            wxTreeItemId end;  // the item the key moved to
            int selected;      // how many items are selected then; 0: not counted
        };
        const wxTreeItemId root = tree->GetRootItem();
        wxTreeItemIdValue cookie;
        const wxTreeItemId firstSection = tree->GetFirstChild(root, cookie);
        const wxTreeItemId lastSection = tree->GetLastChild(root);
        // In the remote tree the next Down goes on from where PageDown went, and Home
        // goes to the root "/".
        const std::vector<Step> steps = r.remoteTree ? std::vector<Step>{
            {"PageDown", WXK_PAGEDOWN, wxMOD_NONE, item(5 + page), 1},
            {"PageDown again", WXK_PAGEDOWN, wxMOD_NONE, item(5 + 2 * page), 1},
            {"Down", WXK_DOWN, wxMOD_NONE, item(6 + 2 * page), 1},
            {"PageUp", WXK_PAGEUP, wxMOD_NONE, item(6 + page), 1},
            {"End", WXK_END, wxMOD_NONE, item(r.count - 1), 1},
            {"PageUp from the end", WXK_PAGEUP, wxMOD_NONE, item(r.count - 1 - page), 1},
            {"Home", WXK_HOME, wxMOD_NONE, root, 1},
            {"PageDown from the root", WXK_PAGEDOWN, wxMOD_NONE, item(page - 2), 1},
            {"Up", WXK_UP, wxMOD_NONE, item(page - 3), 1},
        } : std::vector<Step>{
            {"PageDown", WXK_PAGEDOWN, wxMOD_NONE, item(5 + page), 1},
            {"PageUp", WXK_PAGEUP, wxMOD_NONE, item(5), 1},
            {"Shift+Up", WXK_UP, wxMOD_SHIFT, item(4), 2},
            {"Shift+PageDown", WXK_PAGEDOWN, wxMOD_SHIFT, item(4 + page), 0},
            {"Shift+Down", WXK_DOWN, wxMOD_SHIFT, item(5 + page), 0},
            {"Shift+Home", WXK_HOME, wxMOD_SHIFT, firstSection, 0},
            {"Shift+End", WXK_END, wxMOD_SHIFT, lastSection, 0},
        };
        // With Shift the local selection grew from the item where it started, which kept
        // the focus.
        const wxString focusedAfter = r.remoteTree ? folderName(page - 3) : wxString(numbered(5));
        wxUIActionSimulator keyboard;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            ASSERT_TRUE(step.end.IsOk());
            // Scrolled to the other end of the list, away from the item the key goes to.
            const bool endAtTop = tree->GetBoundingRect(step.end, row) && row.y < 0;
            keyboard.Char(step.key, step.modifiers);
            ASSERT_TRUE(guitest::waitUntil(
                [&] {
                    return tree->IsSelected(step.end) &&
                           (step.selected == 0 || selectedLabels(tree).size() == size_t(step.selected));
                },
                5000))
                << focused(tree) << ", " << selectedLabels(tree).size() << " selected";
            EXPECT_TRUE(inView(step.end, tree)) << (endAtTop ? "above" : "below") << " the view";
            if (r.remoteTree && step.name == std::string("PageDown again")) {
                EXPECT_FALSE(guitest::saveScreenshot(frame, "remote_tree_page_down").empty());
            }
        }
        EXPECT_EQ(focused(tree), focusedAfter.utf8_string());
    }
}

// "*", on the main keyboard or the keypad, acts as Right alone does, in either tree,
// whatever modifier typed it: on a closed folder it opens the folder one level (the
// folders inside it stay closed) and the focus stays; on an open folder it moves the
// focus to the first child, which is then the one selected item.
TEST_F(LocalTree, StarOpensTheFocusedFolderOneLevelInBothTrees)
{
    for (const char* folder : {"star", "pad"})
        writeFile(wxString(folder) + "/inner/core/c.txt");
    auto listing = std::make_unique<Directory>("/", DirectoryType::Root, "", nullptr);
    Directory* files = listing->addSubdir("My Files", DirectoryType::DirRoot, "/files");
    for (const char* folder : {"star", "pad"}) {
        Directory* top = files->addSubdir(folder, DirectoryType::Dir, wxString("/files/") + folder);
        top->addSubdir("inner", DirectoryType::Dir, wxString("/files/") + folder + "/inner")
            ->addSubdir("core", DirectoryType::Dir, wxString("/files/") + folder + "/inner/core");
    }
    frame->setRemoteDirs(*listing);
    remote()->Expand(remoteItem("My Files"));
    ASSERT_TRUE(localItem(homePath("star/inner")).IsOk());
    ASSERT_TRUE(localItem(homePath("pad/inner")).IsOk());
    localTree()->Collapse(shownLocalItem(homePath("star")));
    localTree()->Collapse(shownLocalItem(homePath("pad")));
    frame->Raise();

    // The display's keyboard types "*" as Shift+8. The rows on an open folder follow
    // those that opened it. A click on a folder soon after the last click on it would be
    // a double click, which closes it again: the rows that click alternate the folders.
    struct Case {
        const char* name;
        bool remoteTree;
        int key;
        int modifiers;
        const char* folder;
        bool open;  // the folder is open before the key
    } cases[] = {
        {"local tree, *", false, '8', wxMOD_SHIFT, "star", false},
        {"local tree, * on the open folder", false, '8', wxMOD_SHIFT, "star", true},
        {"local tree, keypad *", false, WXK_NUMPAD_MULTIPLY, wxMOD_NONE, "pad", false},
        {"local tree, keypad * on the open folder", false, WXK_NUMPAD_MULTIPLY, wxMOD_NONE, "pad", true},
        {"local tree, Ctrl+* on the open folder", false, '8', wxMOD_CONTROL | wxMOD_SHIFT, "star", true},
        {"remote tree, *", true, '8', wxMOD_SHIFT, "star", false},
        {"remote tree, * on the open folder", true, '8', wxMOD_SHIFT, "star", true},
        {"remote tree, keypad *", true, WXK_NUMPAD_MULTIPLY, wxMOD_NONE, "pad", false},
        {"remote tree, keypad * on the open folder", true, WXK_NUMPAD_MULTIPLY, wxMOD_NONE, "pad", true},
    };
    wxUIActionSimulator keyboard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxTreeCtrl* tree = c.remoteTree ? static_cast<wxTreeCtrl*>(remote()) : localTree();
        const wxTreeItemId folder = c.remoteTree ? remoteItem(c.folder) : shownLocalItem(homePath(c.folder));
        ASSERT_TRUE(folder.IsOk());
        ASSERT_EQ(tree->IsExpanded(folder), c.open);
        // A second click on the selected item would start editing its label.
        if (tree->GetFocusedItem() != folder || !tree->IsSelected(folder))
            clickItem(tree, folder);
        wxTreeItemIdValue cookie;
        const auto firstChild = [&] { return tree->GetFirstChild(folder, cookie); };

        keyboard.Char(c.key, c.modifiers);
        if (c.open) {
            ASSERT_TRUE(guitest::waitUntil([&] { return tree->GetFocusedItem() == firstChild(); }, 5000))
                << "the focus stayed on " << focused(tree) << ", " << selectedLabels(tree).size() << " selected";
        } else {
            ASSERT_TRUE(guitest::waitUntil([&] { return tree->IsExpanded(folder); }, 5000)) << "not opened";
        }
        const wxTreeItemId inner = firstChild();
        ASSERT_TRUE(inner.IsOk());
        EXPECT_EQ(tree->GetItemText(inner), "inner");
        EXPECT_TRUE(tree->IsExpanded(folder));
        EXPECT_FALSE(tree->IsExpanded(inner)) << "opened below the folder too";
        const std::string now = c.open ? "inner" : c.folder;
        EXPECT_EQ(focused(tree), now);
        EXPECT_EQ(selectedLabels(tree), std::vector<std::string>{now});
    }
}

// Closing the folder that holds the selected files drops them from the selection, and
// the Upload button follows: disabled when nothing selected is left, enabled while a
// selected file outside that folder remains.
TEST_F(LocalTree, ClosingTheFolderOfTheSelectedFilesUpdatesTheUploadButton)
{
    frame->setRemoteDirs(*sampleListing());
    remote()->SelectItem(remoteItem("docs"));
    app.state = AppState::Ready;
    frame->updateControls(AppState::Ready);
    wxWindow* upload = frame->FindWindow(XRCID("UploadButton"));

    struct Case {
        const char* name;
        std::vector<const char*> picked;  // clicked in turn, Control held from the second
        bool enabledAfter;
    } cases[] = {
        {"only files of the closed folder", {"photos/a.jpg", "photos/b.jpg"}, false},
        {"one file elsewhere too", {"docs/d.txt", "photos/a.jpg"}, true},
    };
    frame->Raise();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(localItem(homePath("photos/a.jpg")).IsOk());
        ASSERT_TRUE(localItem(homePath("docs/d.txt")).IsOk());
        for (size_t i = 0; i < c.picked.size(); ++i)
            click(c.picked[i], i > 0);
        ASSERT_TRUE(upload->IsEnabled());

        // A click on the folder's button, as the member closes it.
        const wxTreeItemId photos = shownLocalItem(homePath("photos"));
        ASSERT_TRUE(photos.IsOk() && localTree()->IsExpanded(photos));
        localTree()->EnsureVisible(photos);
        wxRect line;
        ASSERT_TRUE(localTree()->GetBoundingRect(photos, line));
        wxPoint button;
        for (int x = 0; x < line.width && button == wxPoint(); ++x) {
            int flags = 0;
            const wxPoint at(x, line.y + line.height / 2);
            if (localTree()->HitTest(at, flags) == photos && (flags & wxTREE_HITTEST_ONITEMBUTTON))
                button = at;
        }
        ASSERT_NE(button, wxPoint()) << "no button on the folder's line";
        wxUIActionSimulator mouse;
        mouse.MouseMove(localTree()->ClientToScreen(button));
        mouse.MouseClick();
        ASSERT_TRUE(guitest::waitUntil([&] { return !localTree()->IsExpanded(photos); }, 5000));

        EXPECT_EQ(upload->IsEnabled(), c.enabledAfter);
        EXPECT_EQ(selectedFiles().size(), c.enabledAfter ? 1u : 0u);
        localTree()->UnselectAll();
    }
}
