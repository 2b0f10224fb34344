/*
 * Creates a DrovikFrame over a RecordingApp for each test and destroys it afterwards. It also
 * provides lookups in the frame's two trees, both found by walking preOrder: local items by full
 * path through each item's wxDirItemData, and remote items by label. sampleListing builds a fixed
 * Directory tree holding both kinds of roots.
 */
#include "support/framefixture.h"

#include <wx/ffile.h>
#include <wx/filename.h>

#include "support/guitest.h"

void FrameFixture::SetUp()
{
    frame = new DrovikFrame(&app);
    frame->SetPosition(wxPoint(40, 40));
    frame->Show();
    // The trees finish their set-up once their windows exist.
    ASSERT_TRUE(guitest::waitUntil(
        [this] {
            // The remote tree must have its image list and the local tree its multi-select style;
            // until then a test would act on half-built trees.
            return remote()->GetImageList() != nullptr && localTree()->HasFlag(wxTR_MULTIPLE);
        },
        5000));
}

void FrameFixture::TearDown()
{
    // Destroy only schedules the deletion; the short yield lets it happen before the next test
    // creates its own frame.
    if (frame && !frame->IsBeingDeleted())
        frame->Destroy();
    frame = nullptr;
    guitest::yieldFor(20);
}

wxString FrameFixture::homePath(const wxString& relative) const
{
    return wxString::FromUTF8(home.home()) + "/" + relative;
}

void FrameFixture::writeFile(const wxString& relative) const
{
    const wxString path = homePath(relative);
    wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL);
    wxFFile file(path, "w");
    ASSERT_TRUE(file.IsOpened()) << path;
    // Writes the relative path as the content, so each file's contents differ from every other's.
    file.Write(relative);
}

wxTreeItemId FrameFixture::localItem(const wxString& path)
{
    // Opening the parent folder loads its entries without touching the file itself.
    local()->ExpandPath(wxFileName(path).GetPath());
    return shownLocalItem(path);
}

wxTreeItemId FrameFixture::shownLocalItem(const wxString& path) const
{
    for (const wxTreeItemId& id : preOrder(localTree())) {
        const auto* data = static_cast<const wxDirItemData*>(localTree()->GetItemData(id));
        // This is an exact string match, so the same folder written with a trailing separator
        // finds nothing.
        if (data && data->m_path == path)
            return id;
    }
    return wxTreeItemId();
}

wxTreeItemId FrameFixture::remoteItem(const wxString& label) const
{
    for (const wxTreeItemId& id : preOrder(remote())) {
        if (remote()->GetItemText(id) == label)
            return id;
    }
    return wxTreeItemId();
}

std::unique_ptr<Directory> sampleListing()
{
    auto root = std::make_unique<Directory>("/", DirectoryType::Root, "", nullptr);
    Directory* files = root->addSubdir("My Files", DirectoryType::DirRoot, "/files");
    files->addSubdir("docs", DirectoryType::Dir, "/files/docs  ");
    files->addSubdir("pics", DirectoryType::Dir, "/files/pics");
    Directory* albums = root->addSubdir("Albums", DirectoryType::AlbumRoot, "/albums");
    albums->addSubdir("Holiday", DirectoryType::Album, "/albums/holiday");
    return root;
}

namespace {
// Goes depth first, putting each item before its children and the children in tree order.
void walk(const wxTreeCtrl* tree, const wxTreeItemId& item, std::vector<wxTreeItemId>& out)
{
    out.push_back(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
         child = tree->GetNextChild(item, cookie))
        walk(tree, child, out);
}
}

std::vector<wxTreeItemId> preOrder(const wxTreeCtrl* tree)
{
    std::vector<wxTreeItemId> out;
    const wxTreeItemId root = tree->GetRootItem();
    if (root.IsOk())
        walk(tree, root, out);
    return out;
}
