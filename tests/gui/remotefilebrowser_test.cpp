// The remote tree: what a listing shows, the files added after an upload, and the
// upload path of the selection.
#include <gtest/gtest.h>

#include <wx/imaglist.h>

#include "support/framefixture.h"
#include "support/guitest.h"

namespace {

// One row as the tree shows it: label, normal and expanded image indexes, and the type and path of
// the item's data. A whole item can then be compared against one expected entry.
struct ItemView {
    wxString label;
    int normal;
    int expanded;
    int type;  // -1: no item data
    wxString path;
};

// Items without data, such as the root, get type -1 and an empty path, which the root row of the
// expected table relies on.
ItemView viewOf(const wxTreeCtrl* tree, const wxTreeItemId& id)
{
    const auto* data = static_cast<const DirItemData*>(tree->GetItemData(id));
    return {tree->GetItemText(id), tree->GetItemImage(id, wxTreeItemIcon_Normal),
            tree->GetItemImage(id, wxTreeItemIcon_Expanded), data ? data->type : -1,
            data ? data->path.str() : wxString()};
}

// Only direct children, in tree order; the result is empty for a leaf or an item without children.
std::vector<wxString> childLabels(const wxTreeCtrl* tree, const wxTreeItemId& item)
{
    std::vector<wxString> labels;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie))
        labels.push_back(tree->GetItemText(c));
    return labels;
}

class RemoteTree : public FrameFixture {
protected:
    // Clearing first makes every call start from an empty tree, so a second fill must give the
    // same count, not twice as many items.
    void fill()
    {
        frame->clearRemoteDirs();
        frame->setRemoteDirs(*sampleListing());
    }
    void select(const wxString& label)
    {
        const wxTreeItemId id = remoteItem(label);
        ASSERT_TRUE(id.IsOk()) << label;
        remote()->SelectItem(id);
    }
    std::vector<wxString> children(const wxString& label) { return childLabels(remote(), remoteItem(label)); }
};

}

// Root has no images. Both roots and plain directories switch between closed and open images. An
// album uses one image in both states, and an uploaded file has only a normal image.
TEST(RemoteImages, ByKind)
{
    struct Case {
        int type, normal, expanded;
    } cases[] = {
        {DirectoryType::Root, -1, -1},
        {DirectoryType::DirRoot, ImageDirClosed, ImageDirOpened},
        {DirectoryType::AlbumRoot, ImageDirClosed, ImageDirOpened},
        {DirectoryType::Dir, ImageDirClosed, ImageDirOpened},
        {DirectoryType::Album, ImageAlbum, ImageAlbum},
        {DirectoryType::UploadedFile, ImageFile, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remoteItemImages(c.type).normal, c.normal) << c.type;
        EXPECT_EQ(remoteItemImages(c.type).expanded, c.expanded) << c.type;
    }
}

TEST_F(RemoteTree, ShowsTheListingInPreOrderWithImagesAndData)
{
    // The image list is already there before any listing is filled in.
    ASSERT_EQ(remote()->GetImageList()->GetImageCount(), 4);
    fill();
    // The tree keeps nothing of the listing, which is gone by now.
    const std::vector<wxTreeItemId> items = preOrder(remote());
    // Pre-order: each entry comes before its subtree, so "docs" and "pics" sit between "My Files"
    // and "Albums".
    const ItemView expected[] = {
        {"/", -1, -1, -1, ""},
        {"My Files", ImageDirClosed, ImageDirOpened, DirectoryType::DirRoot, "/files"},
        {"docs", ImageDirClosed, ImageDirOpened, DirectoryType::Dir, "/files/docs"},
        {"pics", ImageDirClosed, ImageDirOpened, DirectoryType::Dir, "/files/pics"},
        {"Albums", ImageDirClosed, ImageDirOpened, DirectoryType::AlbumRoot, "/albums"},
        {"Holiday", ImageAlbum, ImageAlbum, DirectoryType::Album, "/albums/holiday"},
    };
    ASSERT_EQ(items.size(), std::size(expected));
    for (size_t i = 0; i < items.size(); ++i) {
        const ItemView got = viewOf(remote(), items[i]);
        EXPECT_EQ(got.label, expected[i].label);
        EXPECT_EQ(got.normal, expected[i].normal) << expected[i].label;
        EXPECT_EQ(got.expanded, expected[i].expanded) << expected[i].label;
        EXPECT_EQ(got.type, expected[i].type) << expected[i].label;
        EXPECT_EQ(got.path, expected[i].path) << expected[i].label;
        // No item is given a selected image.
        EXPECT_EQ(remote()->GetItemImage(items[i], wxTreeItemIcon_Selected), -1) << expected[i].label;
        EXPECT_EQ(remote()->GetItemImage(items[i], wxTreeItemIcon_SelectedExpanded), -1) << expected[i].label;
        // The root is skipped; only the items below it must start collapsed.
        if (i > 0) {
            EXPECT_FALSE(remote()->IsExpanded(items[i])) << expected[i].label;
        }
    }

    // A refill replaces everything.
    fill();
    // Six items again, not twelve, so the old items were removed rather than kept.
    EXPECT_EQ(preOrder(remote()).size(), std::size(expected));
}

TEST_F(RemoteTree, SelectedPathIsEmptyForRootAndFiles)
{
    fill();
    // Nothing is selected yet; the root and uploaded file items carry no path either, while a
    // directory gives its data path.
    EXPECT_EQ(remote()->getSelectedPath(), "");
    select("/");
    EXPECT_EQ(remote()->getSelectedPath(), "");
    select("docs");
    EXPECT_EQ(remote()->getSelectedPath(), "/files/docs");
    remote()->addUploadedFiles(wxArrayString(1, "a.jpg"));
    select("a.jpg");
    EXPECT_EQ(remote()->getSelectedPath(), "");
}

TEST_F(RemoteTree, UploadedFilesReplaceThoseOfTheLastUploadIntoTheSameDirectory)
{
    fill();
    // Builds a wxArrayString from literals, in the given order.
    const auto names = [](std::initializer_list<const char*> list) {
        wxArrayString a;
        for (const char* n : list)
            a.Add(n);
        return a;
    };

    select("My Files");
    // Files go under the selected directory, after its subdirectories, and the directory is
    // expanded.
    remote()->addUploadedFiles(names({"a.jpg", "b.jpg"}));
    EXPECT_TRUE(remote()->IsExpanded(remoteItem("My Files")));
    EXPECT_EQ(children("My Files"), (std::vector<wxString>{"docs", "pics", "a.jpg", "b.jpg"}));
    const ItemView file = viewOf(remote(), remoteItem("a.jpg"));
    EXPECT_EQ(file.type, DirectoryType::UploadedFile);
    EXPECT_EQ(file.normal, ImageFile);
    EXPECT_EQ(file.expanded, -1);
    EXPECT_EQ(remote()->GetItemImage(remoteItem("a.jpg"), wxTreeItemIcon_Selected), -1);
    EXPECT_EQ(file.path, "");

    select("pics");
    remote()->addUploadedFiles(names({"c.jpg"}));

    // The second upload into the same directory: only its names, after the directories.
    select("My Files");
    remote()->addUploadedFiles(names({"d.jpg"}));
    // The earlier "a.jpg" and "b.jpg" are gone, while "c.jpg" under "pics" stays: replacement is
    // per directory.
    EXPECT_EQ(children("My Files"), (std::vector<wxString>{"docs", "pics", "d.jpg"}));
    EXPECT_EQ(children("pics"), (std::vector<wxString>{"c.jpg"}));

    // An empty upload clears the file items and still opens the directory.
    select("pics");
    remote()->Collapse(remoteItem("pics"));
    remote()->addUploadedFiles(wxArrayString());
    EXPECT_TRUE(children("pics").empty());

    // A refill selects the root, not the directory chosen before.
    fill();
    EXPECT_EQ(remote()->GetItemText(remote()->GetSelection()), "/");

    // No selection (the tree was emptied meanwhile): nothing is added anywhere.
    frame->clearRemoteDirs();
    // Clearing the tree also drops the selection.
    ASSERT_FALSE(remote()->GetSelection().IsOk());
    remote()->addUploadedFiles(names({"e.jpg"}));
    EXPECT_EQ(remote()->GetCount(), 0u);
}

// A listing nested 50,000 levels deep, each level holding the entry's whole upload path
// of 100 KB: shown, selected at the bottom, found by its path and cleared again.
TEST_F(RemoteTree, DeepListingWithALongPath)
{
    // Every one of the 50,000 levels shares the same 100,000-character SharedPath.
    auto root = std::make_unique<Directory>("/", DirectoryType::Root, "", nullptr);
    const SharedPath path(wxString('c', 100000));
    Directory* node = root.get();
    {
        wxLogNull quiet;  // every node made is traced
        for (int i = 0; i < 50000; ++i)
            node = node->addSubdir("c", DirectoryType::Dir, path);
    }
    frame->clearRemoteDirs();
    {
        wxLogNull quiet;
        frame->setRemoteDirs(*root);
    }
    // The listing is freed before any query, so the tree must hold what it shows on its own.
    root.reset();
    // 50,000 directories plus the root give 50,001 items.
    EXPECT_EQ(remote()->GetCount(), 50001u);
    wxTreeItemId item = remote()->GetRootItem();
    wxTreeItemIdValue cookie;
    // Follows first children down until one has none, so item ends at the deepest directory.
    for (wxTreeItemId child = item; child.IsOk(); child = remote()->GetFirstChild(item, cookie))
        item = child;
    // Every level has the same path, and the expected match is the shallowest one, the root's
    // first child.
    EXPECT_EQ(remote()->findUploadPath(path), remote()->GetFirstChild(remote()->GetRootItem(), cookie));
    remote()->SelectItem(item);
    EXPECT_EQ(remote()->getSelectedPath().length(), 100000u);
    frame->clearRemoteDirs();
    EXPECT_EQ(remote()->GetCount(), 0u);
}
