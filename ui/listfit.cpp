#include "ui/listfit.h"

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

namespace {

// The space that the list keeps around the text inside a cell's label area.
const int textPadding = 6;
// Room left on each side of the dialog for the window manager's frame.
const int screenMargin = 24;

// The area in which the list draws its rows (the list itself when it has no inner one).
wxWindow* rowArea(wxListCtrl* list)
{
    wxWindow* area = list->GetTargetWindow();
    return area ? area : list;
}

// The text of the cell under point (in the row area's coordinates) when it does not show
// in full there; empty otherwise.
wxString cutTextAt(wxListCtrl* list, const wxPoint& point)
{
    int flags = 0;
    const long row = list->HitTest(point, flags);
    if (row == wxNOT_FOUND)
        return wxString();
    const int visibleWidth = rowArea(list)->GetClientSize().x;
    for (int col = 0; col < list->GetColumnCount(); ++col) {
        wxRect cell, label;
        if (!list->GetSubItemRect(row, col, cell, wxLIST_RECT_BOUNDS) ||
            point.x < cell.GetLeft() || point.x > cell.GetRight())
            continue;
        if (!list->GetSubItemRect(row, col, label, wxLIST_RECT_LABEL))
            return wxString();
        const wxString text = list->GetItemText(row, col);
        const int needed = list->GetTextExtent(text).x + textPadding;
        const bool shown = needed <= label.width && label.GetLeft() >= 0 &&
                           label.GetLeft() + needed <= visibleWidth;
        return shown ? wxString() : text;
    }
    return wxString();
}

}  // namespace

void fitDialogToList(wxDialog* dialog, wxListCtrl* list)
{
    wxSizer* sizer = dialog->GetSizer();
    if (!sizer || !list->InReportView())
        return;
    int columns = 0;
    for (int col = 0; col < list->GetColumnCount(); ++col)
        columns += list->GetColumnWidth(col);
    // The list's frame, and a vertical scroll bar in case the rows need one.
    const int frame = list->GetSize().x - rowArea(list)->GetClientSize().x;
    const int wanted = columns + frame + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);

    const wxRect screen = wxDisplay(dialog).GetClientArea();
    const int aroundList = dialog->GetSize().x - list->GetSize().x;
    const int width = std::min(wanted, screen.width - aroundList - 2 * screenMargin);
    if (width <= list->GetSize().x)
        return;
    list->SetMinSize(wxSize(width, list->GetMinSize().y));
    sizer->SetSizeHints(dialog);
}

void showCutTextOnHover(wxListCtrl* list)
{
    wxWindow* area = rowArea(list);
    area->Bind(wxEVT_MOTION, [list, area](wxMouseEvent& event) {
        event.Skip();
        const wxString text = cutTextAt(list, event.GetPosition());
        if (text == area->GetToolTipText())
            return;
        if (text.empty())
            area->UnsetToolTip();
        else
            area->SetToolTip(text);
    });
    area->Bind(wxEVT_LEAVE_WINDOW, [area](wxMouseEvent& event) {
        event.Skip();
        area->UnsetToolTip();
    });
}
