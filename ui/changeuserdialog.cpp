#include "ui/changeuserdialog.h"

#include "service/user.h"
#include "ui/dialogplace.h"
#include "ui/drovik.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

wxBEGIN_EVENT_TABLE(ChangeUserDialog, wxDialog)
    EVT_BUTTON(XRCID("ChangeUserLogin"), ChangeUserDialog::onLogin)
wxEND_EVENT_TABLE()

ChangeUserDialog::ChangeUserDialog(Drovik* app, const User& member, bool showHost)
    : app(app)
{
    wxXmlResource::Get()->LoadDialog(this, nullptr, "ChangeUserDialog");

    idText = dynamic_cast<wxTextCtrl*>(FindWindow(XRCID("UserID")));
    passwordText = dynamic_cast<wxTextCtrl*>(FindWindow(XRCID("UserPassword")));
    hostChoice = dynamic_cast<wxChoice*>(FindWindow(XRCID("UserHost")));
    rememberCheck = dynamic_cast<wxCheckBox*>(FindWindow(XRCID("UserRemember")));
    autoLoginCheck = dynamic_cast<wxCheckBox*>(FindWindow(XRCID("UserAutoLogin")));

    if (!showHost) {
        if (hostChoice)
            hostChoice->Show(false);
        if (wxWindow* label = FindWindow(XRCID("UserHostLabel")))
            label->Show(false);
        // The dialog takes the size it has without them now, not once it shows, so
        // that it can be placed.
        if (wxSizer* sizer = GetSizer())
            sizer->SetSizeHints(this);
    }

    if (idText) {
        idText->SetMaxLength(User::idLength);
        idText->SetValue(member.id);
    }
    if (passwordText) {
        passwordText->SetMaxLength(User::passwordMaxLength);
        passwordText->SetValue(member.password);
    }
    if (hostChoice) {
        // The member's host stays the choice also when the resource does not list it:
        // a Login must not move the member to another host, least of all while the
        // choice is hidden.
        int item = hostChoice->FindString(member.host, false);
        if (item == wxNOT_FOUND && !member.host.empty())
            item = hostChoice->Append(member.host);
        if (item == wxNOT_FOUND && hostChoice->GetCount() > 0)
            item = 0;
        if (item != wxNOT_FOUND)
            hostChoice->SetSelection(item);
    }
    if (rememberCheck)
        rememberCheck->SetValue(member.isRemembered());
    if (autoLoginCheck)
        autoLoginCheck->SetValue(member.autoLogin);
    centreOnMainWindow(this);
}

ChangeUserDialog::~ChangeUserDialog() = default;

void ChangeUserDialog::onLogin(wxCommandEvent&)
{
    const bool autoLogin = autoLoginCheck && autoLoginCheck->GetValue();
    const bool remember = rememberCheck && rememberCheck->GetValue();
    const wxString host = hostChoice ? hostChoice->GetStringSelection() : wxString();
    const wxString password = passwordText ? passwordText->GetValue() : wxString();
    const wxString id = idText ? idText->GetValue() : wxString();

    const int result = app->setUser(id, password, host, remember, autoLogin, this);
    // Settings that could not be saved stop only a member who asked to be remembered: the
    // others asked for nothing to be stored, and are logged in all the same.
    const bool goOn = result == 0 || (result == ResultCode::SettingsNotSaved && !remember);
    if (!goOn) {
        focusOnError(result);
        return;
    }
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        SetReturnCode(wxID_OK);
        Show(false);
    }
}

void ChangeUserDialog::focusOnError(int code)
{
    if (code == ResultCode::SettingsNotSaved) {
        if (wxWindow* login = FindWindow(XRCID("ChangeUserLogin")))
            login->SetFocus();
        return;
    }
    wxTextCtrl* field = code == ResultCode::PasswordRejected ? passwordText : idText;
    if (field) {
        field->SetFocus();
        field->SetSelection(-1, -1);
    }
}
