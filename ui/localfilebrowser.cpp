#include "ui/localfilebrowser.h"

#include <wx/log.h>
#include <wx/treectrl.h>

#include "ui/keyboardtree.h"

#include <set>
#include <vector>

namespace {
// Delivered once the native window exists; distinct from the remote tree's event.
wxDEFINE_EVENT(EVT_LOCAL_BROWSER_CREATE, wxCommandEvent);

const wxDirItemData* dirData(const wxTreeCtrl* tree, const wxTreeItemId& item)
{
    return static_cast<const wxDirItemData*>(tree->GetItemData(item));
}

// Whether an item below item (not itself) is selected.
bool selectionBelow(const wxTreeCtrl* tree, const wxTreeItemId& item)
{
    wxArrayTreeItemIds selected;
    tree->GetSelections(selected);
    for (const wxTreeItemId s : selected) {
        for (wxTreeItemId at = tree->GetItemParent(s); at.IsOk(); at = tree->GetItemParent(at)) {
            if (at == item)
                return true;
        }
    }
    return false;
}

// Items below item (not itself) in tree order, among those the tree holds now.
void collectItems(const wxTreeCtrl* tree, const wxTreeItemId& item, std::vector<wxTreeItemId>& out)
{
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
         child = tree->GetNextChild(item, cookie)) {
        out.push_back(child);
        collectItems(tree, child, out);
    }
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
    if (!tree)
        return;
    tree->SetWindowStyle(tree->GetWindowStyle() | wxTR_MULTIPLE);
    // The control's own window takes no focus, so that Tab and Shift+Tab go straight
    // to the tree inside it.
    SetCanFocus(false);
    // Opening the file system's root while the control was built scrolled it into
    // view by whole scroll steps, which cut the top row in half: start at the top,
    // where that root is the third section.
    tree->Scroll(0, 0);
}

wxTreeCtrl* LocalFileBrowser::CreateTreeCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                             const wxSize& size, long treeStyle)
{
    return new KeyboardTree(parent, id, pos, size, treeStyle);
}

void LocalFileBrowser::CollapseDir(wxTreeItemId parentId)
{
    wxTreeCtrl* tree = GetTreeCtrl();
    const bool dropsSelection = tree && parentId.IsOk() && selectionBelow(tree, parentId);
    wxGenericDirCtrl::CollapseDir(parentId);
    if (!dropsSelection)
        return;
    wxTreeEvent changed(wxEVT_TREE_SEL_CHANGED, tree, parentId);
    tree->GetEventHandler()->ProcessEvent(changed);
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

    // Re-reading a folder drops its items and opening one selects it: note what the
    // member had selected and where the tree stood, to give both back afterwards.
    std::set<wxString> selectedPaths;
    wxArrayTreeItemIds selected;
    tree->GetSelections(selected);
    for (const wxTreeItemId item : selected) {
        if (const wxDirItemData* data = dirData(tree, item))
            selectedPaths.insert(data->m_path);
    }
    int viewX = 0, viewY = 0;
    tree->GetViewStart(&viewX, &viewY);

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

    tree->UnselectAll();
    if (!root.IsOk())
        return;
    std::vector<wxTreeItemId> items;
    collectItems(tree, root, items);
    std::vector<wxTreeItemId> reselect;
    wxTreeItemId firstFile;
    for (const wxTreeItemId& item : items) {
        const wxDirItemData* data = dirData(tree, item);
        if (!data || selectedPaths.count(data->m_path) == 0)
            continue;
        reselect.push_back(item);
        if (!firstFile.IsOk() && !data->m_isDir)
            firstFile = item;
    }
    // Bottom up, so that the keyboard goes on from the first of them.
    for (auto it = reselect.rbegin(); it != reselect.rend(); ++it)
        tree->SelectItem(*it);
    tree->Scroll(viewX, viewY);
    if (firstFile.IsOk())
        tree->EnsureVisible(firstFile);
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
