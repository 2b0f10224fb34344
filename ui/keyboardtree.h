// A tree control driven by the keyboard as a member expects: every key that moves the
// focused item keeps it in view, PageUp and PageDown move it by a page of rows, and "*"
// opens the focused folder one level only. Both trees of the main frame are such trees.
#pragma once

#include <wx/treectrl.h>

class KeyboardTree : public wxTreeCtrl {
public:
    // Two-step creation, as the resource loader does it.
    KeyboardTree();
    KeyboardTree(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    // The focused item, or while Shift extends the selection, the end that moves.
    wxTreeItemId keyItem() const { return wxTreeItemId(m_key_current); }

    // PageUp and PageDown: as many rows up or down as the window shows less one, the
    // selection following as it does for the arrow keys with the same modifiers.
    void movePage(bool down, bool shift, bool control);

private:
    void onChar(wxKeyEvent& event);
};
