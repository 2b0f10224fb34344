#include "ui/keyboardtree.h"

#include <algorithm>

namespace {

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

// "*", on the main keyboard or the keypad. The toolkit opens every folder below the
// focused one with it, following links without end (a link to "/" leads back to
// itself through /proc), and the window never answers again.
bool opensAll(int key)
{
    return key == '*' || key == WXK_MULTIPLY || key == WXK_NUMPAD_MULTIPLY;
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

}

KeyboardTree::KeyboardTree()
{
    Bind(wxEVT_CHAR, &KeyboardTree::onChar, this);
}

KeyboardTree::KeyboardTree(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxTreeCtrl(parent, id, pos, size, style)
{
    Bind(wxEVT_CHAR, &KeyboardTree::onChar, this);
}

void KeyboardTree::movePage(bool down, bool shift, bool control)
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

// The toolkit moves the selection on arrow keys without scrolling it into view in a
// tree with several selectable items, lets PageUp and PageDown scroll without moving
// it, and its search by typed label adds every match to the selection instead of
// moving it. The tree handles the key here, at once, so that all of it can be put
// right before the event ends; the event is not skipped, so the tree does not handle
// it a second time. "*" works as Right without modifiers: it opens the focused folder,
// one level, or on an open folder moves to its first child. Shift or Ctrl, which may
// have typed "*", do not go on with it, where they would extend the selection.
void KeyboardTree::onChar(wxKeyEvent& event)
{
    if (opensAll(event.GetKeyCode())) {
        event.m_keyCode = WXK_RIGHT;
        event.m_uniChar = WXK_NONE;
        event.SetShiftDown(false);
        event.SetControlDown(false);
        event.SetAltDown(false);
        event.SetMetaDown(false);
    }
    const int key = event.GetKeyCode();
    const bool search = searchesLabels(event);
    const bool page = key == WXK_PAGEUP || key == WXK_PAGEDOWN;
    if (!(search || movesSelection(key)) || (page && !keyItem().IsOk())) {
        event.Skip();
        return;
    }
    // The item that the key selected, or to which it extended the selection.
    wxTreeItemId target;
    auto noteTarget = [&target](wxTreeEvent& changed) {
        changed.Skip();
        target = changed.GetItem();
    };
    const wxTreeItemId before = GetFocusedItem();
    Bind(wxEVT_TREE_SEL_CHANGED, noteTarget);
    if (page)
        movePage(key == WXK_PAGEDOWN, event.ShiftDown(), event.ControlDown());
    else
        OnChar(event);
    Unbind(wxEVT_TREE_SEL_CHANGED, noteTarget);

    const wxTreeItemId now = GetFocusedItem();
    if (search && HasFlag(wxTR_MULTIPLE) && now.IsOk() && now != before) {
        wxArrayTreeItemIds selected;
        GetSelections(selected);
        for (const wxTreeItemId item : selected) {
            if (item != now)
                UnselectItem(item);
        }
    }
    const wxTreeItemId shown = target.IsOk() ? target : keyItem();
    if (shown.IsOk())
        EnsureVisible(shown);
}
