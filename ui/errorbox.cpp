#include "ui/errorbox.h"

#include "ui/dialogplace.h"

ErrorBox::ErrorBox(wxWindow* parent, const wxString& message, const wxString& caption)
    : wxGenericMessageDialog(parent, message, caption, wxOK | wxICON_ERROR)
{
}

int ErrorBox::ShowModal()
{
    // The box lays itself out on its first showing, centred on its parent; it is placed
    // between that and the showing.
    if (!laidOut) {
        DoCreateMsgdialog();
        laidOut = true;
    }
    centreOnMainWindow(this);
    return wxDialog::ShowModal();
}
