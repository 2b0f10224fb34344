#include "ui/localfilebrowser.h"

#include <wx/log.h>
#include <wx/treectrl.h>

#include <set>
#include <vector>

namespace {
// Delivered once the native window exists; distinct from the remote tree's event.
wxDEFINE_EVENT(EVT_LOCAL_BROWSER_CREATE, wxCommandEvent);

const wxDirItemData* dirData(const wxTreeCtrl* tree, const wxTreeItemId& item)
{
    return static_cast<const wxDirItemData*>(tree->GetItemData(item));
}

// The keys with which the tree moves its selection, and those it searches item labels
// with (a letter, a digit or '_' without modifiers).
bool movesSelection(int key)
{
    switch (key) {
    case WXK_UP:
    case WXK_DOWN:
    case WXK_LEFT:
    case WXK_HOME:
    case WXK_END:
    case WXK_PAGEUP:
    case WXK_PAGEDOWN:
        return true;
    default:
        return false;
    }
}

bool searchesLabels(const wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    return !event.HasModifiers() && ((key >= '0' && key <= '9') || (key >= 'a' && key <= 'z') ||
                                     (key >= 'A' && key <= 'Z') || key == '_');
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
    tree->Bind(wxEVT_CHAR, &LocalFileBrowser::onTreeChar, this);
    // Opening the file system's root while the control was built scrolled it into
    // view by whole scroll steps, which cut the top row in half: start at the top,
    // where that root is the third section.
    tree->Scroll(0, 0);
}

// In a tree with several selectable items the toolkit moves the selection on arrow
// keys without scrolling it into view, and its search by typed label adds every match
// to the selection instead of moving it. The tree handles the key here, at once, so
// that both can be put right before the event ends; the event is not skipped, so the
// tree does not handle it a second time.
void LocalFileBrowser::onTreeChar(wxKeyEvent& event)
{
    wxTreeCtrl* tree = GetTreeCtrl();
    const bool search = searchesLabels(event);
    if (!tree || !(search || movesSelection(event.GetKeyCode()))) {
        event.Skip();
        return;
    }
    const wxTreeItemId before = tree->GetFocusedItem();
    tree->OnChar(event);
    const wxTreeItemId now = tree->GetFocusedItem();
    if (!now.IsOk() || now == before)
        return;
    if (search) {
        wxArrayTreeItemIds selected;
        tree->GetSelections(selected);
        for (const wxTreeItemId item : selected) {
            if (item != now)
                tree->UnselectItem(item);
        }
    }
    tree->EnsureVisible(now);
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
