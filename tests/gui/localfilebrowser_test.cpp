// The local tree on a temporary home folder: which files the selection names, and a
// refresh that reads the disk again and reopens the same folders.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include "support/framefixture.h"
#include "support/guitest.h"

namespace {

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
