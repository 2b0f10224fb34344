// Asks which of the files that already exist on the server are to be replaced.
#pragma once

#include <wx/arrstr.h>
#include <wx/dialog.h>

class wxCloseEvent;
class wxCommandEvent;
class wxKeyEvent;
class wxListCtrl;

class ExistingFileDialog : public wxDialog
{
public:
    // One row per name, in the given order (the order the service reported them).
    explicit ExistingFileDialog(const wxArrayString& names);
    ~ExistingFileDialog() override;

    // The chosen names, top row first, each chosen row once.
    void getSelected(wxArrayString& selected) const;

    // "ReplaceAll" selects every row, "ReplaceSelected" keeps the member's selection,
    // "ReplaceNone" and the close box clear the list; then the dialog ends with wxID_OK.
    void onReplace(wxCommandEvent& event);
    void onReplace(wxCloseEvent& event);

private:
    void fillList(const wxArrayString& names);
    void replace(int id);
    void onListKey(wxKeyEvent& event);

    wxListCtrl* list = nullptr;

    wxDECLARE_EVENT_TABLE();
};
