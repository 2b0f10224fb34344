#include "ui/localfilebrowser.h"

#include <wx/log.h>
#include <wx/treectrl.h>

#include <algorithm>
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
    case WXK_RIGHT:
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

// The row under item and the row over it, as the tree shows them (inside expanded
// folders only, the hidden root never); invalid at either end.
wxTreeItemId rowBelow(const wxTreeCtrl& tree, const wxTreeItemId& item)
{
    wxTreeItemIdValue cookie;
    if (tree.IsExpanded(item) && tree.GetChildrenCount(item, false) > 0)
        return tree.GetFirstChild(item, cookie);
    for (wxTreeItemId at = item; at.IsOk(); at = tree.GetItemParent(at)) {
        const wxTreeItemId next = tree.GetNextSibling(at);
        if (next.IsOk())
            return next;
    }
    return wxTreeItemId();
}

wxTreeItemId rowAbove(const wxTreeCtrl& tree, const wxTreeItemId& item)
{
    wxTreeItemId prev = tree.GetPrevSibling(item);
    if (!prev.IsOk()) {
        const wxTreeItemId parent = tree.GetItemParent(item);
        if (parent == tree.GetRootItem() && tree.HasFlag(wxTR_HIDE_ROOT))
            return wxTreeItemId();
        return parent;
    }
    while (tree.IsExpanded(prev) && tree.GetChildrenCount(prev, false) > 0)
        prev = tree.GetLastChild(prev);
    return prev;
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

// The directory control's inner tree, with the item that the arrow keys move from and a
// move by a page of rows.
class KeyboardTree : public wxTreeCtrl {
public:
    KeyboardTree(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
        : wxTreeCtrl(parent, id, pos, size, style)
    {
    }

    // The focused item, or while Shift extends the selection, the end that moves.
    wxTreeItemId keyItem() const { return wxTreeItemId(m_key_current); }

    // PageUp and PageDown: as many rows up or down as the window shows less one, the
    // selection following as it does for the arrow keys with the same modifiers.
    void movePage(bool down, bool shift, bool control)
    {
        const wxTreeItemId from = keyItem();
        if (!from.IsOk())
            return;
        wxRect row;
        const int rowHeight = GetBoundingRect(from, row) && row.height > 0 ? row.height : 1;
        const int rows = std::max(1, GetClientSize().y / rowHeight - 1);
        wxTreeItemId target = from;
        for (int i = 0; i < rows; ++i) {
            const wxTreeItemId next = down ? rowBelow(*this, target) : rowAbove(*this, target);
            if (!next.IsOk())
                break;
            target = next;
        }
        if (target == from)
            return;
        const bool multiple = HasFlag(wxTR_MULTIPLE);
        const bool extend = shift && multiple;
        DoSelectItem(target, !(extend || (control && multiple)), extend);
        m_key_current = static_cast<wxGenericTreeItem*>(target.GetID());
    }
};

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

// In a tree with several selectable items the toolkit moves the selection on arrow
// keys without scrolling it into view, lets PageUp and PageDown scroll without moving
// it, and its search by typed label adds every match to the selection instead of
// moving it. The tree handles the key here, at once, so that all of it can be put
// right before the event ends; the event is not skipped, so the tree does not handle
// it a second time.
void LocalFileBrowser::onTreeChar(wxKeyEvent& event)
{
    auto* tree = dynamic_cast<KeyboardTree*>(GetTreeCtrl());
    const int key = event.GetKeyCode();
    const bool search = searchesLabels(event);
    const bool page = key == WXK_PAGEUP || key == WXK_PAGEDOWN;
    if (!tree || !(search || movesSelection(key)) || (page && !tree->keyItem().IsOk())) {
        event.Skip();
        return;
    }
    // The item that the key selected, or to which it extended the selection.
    wxTreeItemId target;
    auto noteTarget = [&target](wxTreeEvent& changed) {
        changed.Skip();
        target = changed.GetItem();
    };
    const wxTreeItemId before = tree->GetFocusedItem();
    tree->Bind(wxEVT_TREE_SEL_CHANGED, noteTarget);
    if (page)
        tree->movePage(key == WXK_PAGEDOWN, event.ShiftDown(), event.ControlDown());
    else
        tree->OnChar(event);
    tree->Unbind(wxEVT_TREE_SEL_CHANGED, noteTarget);

    const wxTreeItemId now = tree->GetFocusedItem();
    if (search && now.IsOk() && now != before) {
        wxArrayTreeItemIds selected;
        tree->GetSelections(selected);
        for (const wxTreeItemId item : selected) {
            if (item != now)
                tree->UnselectItem(item);
        }
    }
    const wxTreeItemId shown = target.IsOk() ? target : tree->keyItem();
    if (shown.IsOk())
        tree->EnsureVisible(shown);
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
