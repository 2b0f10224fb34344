/*
 * Fills a tree control from a Directory tree and keeps, under one directory or album, items for
 * the files of the last upload. Every item but the root carries a DirItemData with its kind and
 * upload path. remoteItemImages gives image indexes that match the image list setupImages builds,
 * in the same order. That list can only be built once the native window exists, so the constructor
 * queues an event whose handler, onCreate, calls setupImages. Uploaded-file items are found by
 * their kind and replaced as a group, and the tree walks use no recursion.
 */
#include "ui/remotefilebrowser.h"

#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include <cctype>
#include <utility>
#include <vector>

namespace {
// Delivered once the native window exists (the resource loader creates it after the
// default constructor has run).
wxDEFINE_EVENT(EVT_REMOTE_BROWSER_CREATE, wxCommandEvent);
}

wxIMPLEMENT_DYNAMIC_CLASS(RemoteFileBrowser, wxTreeCtrl);

wxBEGIN_EVENT_TABLE(RemoteFileBrowser, wxTreeCtrl)
    EVT_COMMAND(wxID_ANY, EVT_REMOTE_BROWSER_CREATE, RemoteFileBrowser::onCreate)
wxEND_EVENT_TABLE()

DirItemData::DirItemData(int type, const SharedPath& path) : type(type), path(path)
{
    const wxString& text = path;
    // An empty path has no last character; 'x' is not white space, so an empty path is kept and
    // still shared.
    const wxUniChar last = text.empty() ? wxUniChar('x') : text.Last();
    // Only ASCII values go to std::isspace, which is undefined for values beyond unsigned char. A
    // path "a/b " becomes "a/b" in a new SharedPath of its own, no longer shared with the node's.
    if (last < 127 && std::isspace(static_cast<int>(last.GetValue())))
        this->path = wxString(text).Trim(true);
}

RemoteItemImages remoteItemImages(int type)
{
    // Directories and both roots share the folder images. An album shows one image whether open or
    // closed. An uploaded file has no expanded image, and Root or any other value gets none.
    switch (type) {
    case DirectoryType::DirRoot:
    case DirectoryType::AlbumRoot:
    case DirectoryType::Dir:
        return {ImageDirClosed, ImageDirOpened};
    case DirectoryType::Album:
        return {ImageAlbum, ImageAlbum};
    case DirectoryType::UploadedFile:
        return {ImageFile, -1};
    default:
        return {-1, -1};
    }
}

RemoteFileBrowser::RemoteFileBrowser()
{
    // The resource loader makes the native window only after this constructor returns. Image setup
    // therefore waits in the event queue and runs in onCreate when pending events are processed.
    QueueEvent(new wxCommandEvent(EVT_REMOTE_BROWSER_CREATE, 0));
}

void RemoteFileBrowser::onCreate(wxCommandEvent&)
{
    wxLogDebug("Creating RemoteFileBrowser\n");
    setupImages();
}

void RemoteFileBrowser::setupImages()
{
    static const char* const names[] = {"IconDirClosed", "IconDirOpened", "IconAlbum", "IconFile"};
    // Mask on, room for four. The names are added in RemoteImage order, so the nth bitmap gets
    // index n.
    wxImageList* images = new wxImageList(16, 16, true, 4);
    for (const char* name : names) {
        wxBitmap bitmap = wxXmlResource::Get()->LoadBitmap(name);
        if (!bitmap.IsOk()) {
            // Keep the indexes right when the resource lacks an image.
            wxImage blank(16, 16);
            // A new wxImage is cleared to black, so masking black leaves the blank fully
            // transparent.
            blank.SetMaskColour(0, 0, 0);
            bitmap = wxBitmap(blank);
        }
        images->Add(bitmap);
    }
    // The control takes ownership of the list, so it is not deleted here.
    AssignImageList(images);
}

void RemoteFileBrowser::updateFiles(const Directory& root)
{
    wxLogDebug("RemoteFileBrowser::updateFiles - dir root address '%p'", static_cast<const void*>(&root));
    // No parent item is given, so a top node of type Root becomes the tree's root through AddRoot.
    addFiles(root, wxTreeItemId());
}

void RemoteFileBrowser::addFiles(const Directory& top, const wxTreeItemId& topParent)
{
    // Depth first, in the children's order, with a stack of its own: a listing may nest
    // far deeper than the call stack would carry.
    std::vector<std::pair<const Directory*, wxTreeItemId>> pending{{&top, topParent}};
    while (!pending.empty()) {
        const Directory& dir = *pending.back().first;
        const wxTreeItemId parent = pending.back().second;
        pending.pop_back();
        wxLogDebug("RemoteFileBrowser::addFiles - dir address '%p'", static_cast<const void*>(&dir));
        wxTreeItemId item;
        if (dir.type == DirectoryType::Root) {
            item = AddRoot(dir.name);
        } else {
            const RemoteItemImages images = remoteItemImages(dir.type);
            // The tree owns the new item data. Nothing is expanded here; the expanded image only
            // shows once the member opens the item.
            item = AppendItem(parent, dir.name, images.normal, -1, new DirItemData(dir.type, dir.path));
            SetItemImage(item, images.expanded, wxTreeItemIcon_Expanded);
        }
        // Children are pushed in reverse so the first child is popped next. With children A and B,
        // B is pushed and then A, so A and its whole subtree are appended before B.
        for (auto child = dir.children.rbegin(); child != dir.children.rend(); ++child)
            pending.emplace_back(child->get(), item);
    }
}

void RemoteFileBrowser::addUploadedFiles(const wxArrayString& names)
{
    const wxTreeItemId selected = GetSelection();
    // The tree may have been refilled since the upload started: nothing to add to.
    if (selected.IsOk())
        replaceUploadedFiles(selected, names);
}

void RemoteFileBrowser::addUploadedFiles(const wxArrayString& names, const wxString& uploadPath)
{
    const wxTreeItemId directory = findUploadPath(uploadPath);
    if (directory.IsOk())
        replaceUploadedFiles(directory, names);
}

wxTreeItemId RemoteFileBrowser::findUploadPath(const wxString& uploadPath) const
{
    if (uploadPath.empty() || !GetRootItem().IsOk())
        return wxTreeItemId();
    // Pre-order walk without recursion: the next item is the first child, else the next
    // sibling of the item or of its nearest ancestor that has one.
    wxTreeItemId item = GetRootItem();
    while (item.IsOk()) {
        const auto* data = static_cast<const DirItemData*>(GetItemData(item));
        // The root has no data and uploaded files are skipped, so only directories and albums can
        // match.
        if (data && data->type != DirectoryType::UploadedFile && data->path == uploadPath)
            return item;
        wxTreeItemIdValue cookie;
        wxTreeItemId next = GetFirstChild(item, cookie);
        // Climbs from the item through its ancestors until one has a next sibling. Above the root
        // the parent is invalid, so the loop stops, next stays invalid and the walk ends.
        for (wxTreeItemId up = item; !next.IsOk() && up.IsOk(); up = GetItemParent(up))
            next = GetNextSibling(up);
        item = next;
    }
    return wxTreeItemId();
}

void RemoteFileBrowser::replaceUploadedFiles(const wxTreeItemId& parent, const wxArrayString& names)
{
    // Ids are collected first and deleted after the walk, so the child list is not changed while
    // the cookie steps through it.
    std::vector<wxTreeItemId> uploaded;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk();
         child = GetNextChild(parent, cookie)) {
        const auto* data = static_cast<const DirItemData*>(GetItemData(child));
        if (data && data->type == DirectoryType::UploadedFile)
            uploaded.push_back(child);
    }
    for (const wxTreeItemId& id : uploaded)
        Delete(id);

    // That is ImageFile; uploaded items get no expanded image and carry an empty path.
    const int image = remoteItemImages(DirectoryType::UploadedFile).normal;
    for (const wxString& name : names)
        AppendItem(parent, name, image, -1, new DirItemData(DirectoryType::UploadedFile));
    // Expanded so that the new file items show at once under their directory.
    Expand(parent);
}

wxString RemoteFileBrowser::getSelectedPath() const
{
    const wxTreeItemId selected = GetSelection();
    if (selected.IsOk()) {
        // The root has no item data, so selecting it gives an empty path.
        if (const auto* data = static_cast<const DirItemData*>(GetItemData(selected)))
            return data->path;
    }
    return wxString();
}
