#include "ui/localfilebrowser.h"

#include <wx/log.h>
#include <wx/treectrl.h>

namespace {
// Delivered once the native window exists; distinct from the remote tree's event.
wxDEFINE_EVENT(EVT_LOCAL_BROWSER_CREATE, wxCommandEvent);

const wxDirItemData* dirData(const wxTreeCtrl* tree, const wxTreeItemId& item)
{
    return static_cast<const wxDirItemData*>(tree->GetItemData(item));
}
}

wxIMPLEMENT_DYNAMIC_CLASS(LocalFileBrowser, wxGenericDirCtrl);

wxBEGIN_EVENT_TABLE(LocalFileBrowser, wxGenericDirCtrl)
    EVT_COMMAND(wxID_ANY, EVT_LOCAL_BROWSER_CREATE, LocalFileBrowser::onCreate)
wxEND_EVENT_TABLE()

LocalFileBrowser::LocalFileBrowser()
{
    QueueEvent(new wxCommandEvent(EVT_LOCAL_BROWSER_CREATE, 0));
}

void LocalFileBrowser::onCreate(wxCommandEvent&)
{
    wxLogDebug("Creating LocalFileBrowser\n");
    wxTreeCtrl* tree = GetTreeCtrl();
    if (tree)
        tree->SetWindowStyle(tree->GetWindowStyle() | wxTR_MULTIPLE);
}

int LocalFileBrowser::getSelectedFiles(wxArrayString& files) const
{
    files.Clear();
    const wxTreeCtrl* tree = GetTreeCtrl();
    if (!tree)
        return 0;
    wxArrayTreeItemIds selected;
    tree->GetSelections(selected);
    files.reserve(selected.size());
    for (size_t i = 0; i < selected.size(); ++i) {
        const wxDirItemData* data = dirData(tree, selected[i]);
        if (data && !data->m_isDir)
            files.Add(data->m_path);
    }
    files.Shrink();
    return static_cast<int>(files.size());
}

void LocalFileBrowser::refresh()
{
    wxArrayString paths;
    wxTreeCtrl* tree = GetTreeCtrl();
    const wxTreeItemId root = tree->GetRootItem();
    Freeze();
    tree->Freeze();
    if (root.IsOk())
        collectExpandedPaths(root, tree, paths);
    for (const wxString& path : paths) {
        // Opening "" would open and select the file system's root.
        if (!path.empty())
            ExpandPath(path);
    }
    tree->Thaw();
    Thaw();
}

void LocalFileBrowser::collectExpandedPaths(const wxTreeItemId& item, wxTreeCtrl* tree,
                                            wxArrayString& paths)
{
    bool deepest = true;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
         child = tree->GetNextChild(item, cookie)) {
        if (tree->ItemHasChildren(child) && tree->IsExpanded(child)) {
            deepest = false;
            collectExpandedPaths(child, tree, paths);
        }
    }
    if (deepest) {
        const wxDirItemData* data = dirData(tree, item);
        paths.Add(data ? data->m_path : wxString());
        return;
    }
    if (tree->GetItemParent(item) == tree->GetRootItem())
        CollapseDir(item);
}
