// The program's main window: the local and the remote tree, the Upload button and the
// menus. It shows what the application decides and forwards every command to it.
#pragma once

#include <wx/frame.h>

#include <unordered_set>
#include <vector>

#include "ui/appcommands.h"

class Directory;
class LocalFileBrowser;
class RemoteFileBrowser;
class wxMenuBar;
class wxTreeEvent;

// The window ids to disable; only membership is asked.
typedef std::unordered_set<int> ControlIdHash;

// The names whose windows and menu items are disabled in a state, and whether the
// state changes the controls at all (the others leave them as they are).
struct StateControls {
    bool changesControls;
    std::vector<const char*> disabled;
};
StateControls controlsForState(int state);

class DrovikFrame : public wxFrame {
public:
    // A bare frame, for creation by class name: no resource, no application.
    DrovikFrame();
    // The program's frame, built from the resource "DrovikFrame"; not shown.
    explicit DrovikFrame(AppCommands* app);

    void updateControls(int state);
    void enableControls(wxWindow* window, const ControlIdHash& disabled);
    bool canUpload();

    void setRemoteDirs(const Directory& root);
    void clearRemoteDirs();
    // Adds names under the directory whose upload path is uploadPath, selected or not.
    void addUploadedFiles(const wxArrayString& names, const wxString& uploadPath);
    // Gives the keyboard focus back to the control that had it before an upload, or to
    // the remote tree when that control is gone, disabled or not one of the frame's.
    void focusAfterUpload(wxWindow* control);

    RemoteFileBrowser* getRemoteBrowser() const { return remoteBrowser; }
    LocalFileBrowser* getLocalBrowser() const { return localBrowser; }

private:
    void onClose(wxCloseEvent& event);
    void onExit(wxCommandEvent& event);
    void onLogIn(wxCommandEvent& event);
    void onLogOut(wxCommandEvent& event);
    void onChangeUser(wxCommandEvent& event);
    void onFileManager(wxCommandEvent& event);
    void onOnlineTools(wxCommandEvent& event);
    void onRefresh(wxCommandEvent& event);
    void onHelpTopics(wxCommandEvent& event);
    void onAbout(wxCommandEvent& event);
    void onUpload(wxCommandEvent& event);
    void onTreeSelChanged(wxTreeEvent& event);

    void updateUploadButton();
    void closeFrame();
    void selectedFiles(wxString& remotePath, wxArrayString& localFiles) const;

    AppCommands* app = nullptr;
    RemoteFileBrowser* remoteBrowser = nullptr;
    LocalFileBrowser* localBrowser = nullptr;
    wxMenuBar* menuBar = nullptr;

    wxDECLARE_DYNAMIC_CLASS(DrovikFrame);
    wxDECLARE_EVENT_TABLE();
};
