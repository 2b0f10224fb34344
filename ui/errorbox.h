// The program's error box.
#pragma once

#include <wx/msgdlg.h>

// A message box with the error icon and an OK button that opens centred on the main
// window, wherever the member has moved it, also while the program is minimised. The
// desktop's own box is placed by the window manager over its parent, or anywhere when
// the parent is minimised.
class ErrorBox : public wxGenericMessageDialog {
public:
    ErrorBox(wxWindow* parent, const wxString& message, const wxString& caption);

    int ShowModal() override;

private:
    bool laidOut = false;
};
