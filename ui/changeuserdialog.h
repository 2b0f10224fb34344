// The dialog in which the member enters the member ID, password and member host and
// chooses whether they are remembered and used to log in at start-up.
#pragma once

#include <wx/dialog.h>

class Drovik;
class User;
class wxCheckBox;
class wxChoice;
class wxCommandEvent;
class wxTextCtrl;

class ChangeUserDialog : public wxDialog
{
public:
    // Filled from member; the host choice and its label are hidden unless showHost.
    ChangeUserDialog(Drovik* app, const User& member, bool showHost);
    ~ChangeUserDialog() override;

    // The Login button: hands the fields to the application, which validates, stores and
    // saves them; closes with OK when it accepts them (also when only the save failed and
    // "Remember me" is not ticked), else moves the focus to the field to correct.
    void onLogin(wxCommandEvent& event);
    void focusOnError(int code);

private:
    Drovik* app;
    wxTextCtrl* idText = nullptr;
    wxTextCtrl* passwordText = nullptr;
    wxChoice* hostChoice = nullptr;
    wxCheckBox* rememberCheck = nullptr;
    wxCheckBox* autoLoginCheck = nullptr;

    wxDECLARE_EVENT_TABLE();
};
