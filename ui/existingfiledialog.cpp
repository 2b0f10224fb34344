#include "ui/existingfiledialog.h"

#include "ui/dialogplace.h"
#include "ui/fileimagelist.h"
#include "ui/listfit.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/xrc/xmlres.h>

wxBEGIN_EVENT_TABLE(ExistingFileDialog, wxDialog)
    EVT_CLOSE(ExistingFileDialog::onReplace)
    EVT_BUTTON(XRCID("ReplaceAll"), ExistingFileDialog::onReplace)
    EVT_BUTTON(XRCID("ReplaceNone"), ExistingFileDialog::onReplace)
    EVT_BUTTON(XRCID("ReplaceSelected"), ExistingFileDialog::onReplace)
wxEND_EVENT_TABLE()

ExistingFileDialog::ExistingFileDialog(const wxArrayString& names)
{
    wxXmlResource::Get()->LoadDialog(this, nullptr, "ExistingFileDialog");
    // Escape answers as the close box does: nothing is replaced. (Enter goes to the
    // resource's default button, which replaces the selected rows only.)
    SetEscapeId(XRCID("ReplaceNone"));
    list = wxDynamicCast(FindWindow(XRCID("ExistingFileList")), wxListCtrl);
    if (list)
        fillList(names);
    centreOnMainWindow(this);
}

void ExistingFileDialog::fillList(const wxArrayString& names)
{
    assignFileImage(list);
    // The list takes Enter for itself and ends nothing: in the list, Enter answers with
    // the default button, as it does elsewhere in the dialog.
    wxWindow* rows = list->GetTargetWindow() ? list->GetTargetWindow() : list;
    rows->Bind(wxEVT_KEY_DOWN, &ExistingFileDialog::onListKey, this);
    // In report view the names stand in one column, one name a line.
    const bool report = list->InReportView();
    if (report)
        list->InsertColumn(0, wxString());
    for (size_t i = 0; i < names.GetCount(); ++i)
        list->InsertItem(static_cast<long>(i), names[i], 0);
    if (!report)
        return;
    list->SetColumnWidth(0, wxLIST_AUTOSIZE);
    fitDialogToList(this, list);
    // The column spans the list, so that a selected line is marked across its width.
    const int visible = list->GetTargetWindow()->GetClientSize().x;
    if (list->GetColumnWidth(0) < visible)
        list->SetColumnWidth(0, visible);
    showCutTextOnHover(list);
}

ExistingFileDialog::~ExistingFileDialog() = default;

void ExistingFileDialog::getSelected(wxArrayString& selected) const
{
    selected.Clear();
    if (!list)
        return;
    for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        selected.Add(list->GetItemText(row));
}

void ExistingFileDialog::onListKey(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    auto* button = wxDynamicCast(GetDefaultItem(), wxButton);
    if ((key != WXK_RETURN && key != WXK_NUMPAD_ENTER) || event.HasAnyModifiers() || !button ||
        !button->IsEnabled()) {
        event.Skip();
        return;
    }
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

void ExistingFileDialog::onReplace(wxCommandEvent& event)
{
    replace(event.GetId());
}

// The close box counts as "ReplaceNone". The event is not passed on, so the window is
// not destroyed here: its owner does that.
void ExistingFileDialog::onReplace(wxCloseEvent& event)
{
    replace(event.GetId());
}

void ExistingFileDialog::replace(int id)
{
    if (list) {
        if (id == XRCID("ReplaceAll")) {
            for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL); row != -1;
                 row = list->GetNextItem(row, wxLIST_NEXT_ALL))
                list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        } else if (id != XRCID("ReplaceSelected")) {
            list->DeleteAllItems();
        }
    }
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        SetReturnCode(wxID_OK);
        Hide();
    }
}
