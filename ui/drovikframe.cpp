/*
 * Builds the main window from the resource "DrovikFrame" and links it to the application through
 * the AppCommands pointer. Menu and button events go straight to that pointer. Each application
 * state is turned into a set of window ids to disable; enableControls then walks the child windows
 * and the menu bar to apply it. The Upload button is recomputed from the current tree selections
 * whenever they change and whenever the controls are updated. The browser and menu-bar pointers
 * are looked up once, after the resource is loaded, and every later use checks them for null.
 */
#include "ui/drovikframe.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/iconbndl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "ui/localfilebrowser.h"
#include "ui/remotefilebrowser.h"
#include "upload/directory.h"

wxIMPLEMENT_DYNAMIC_CLASS(DrovikFrame, wxFrame);

wxBEGIN_EVENT_TABLE(DrovikFrame, wxFrame)
    EVT_CLOSE(DrovikFrame::onClose)
    EVT_MENU(XRCID("Menu_User_LogIn"), DrovikFrame::onLogIn)
    EVT_MENU(XRCID("Menu_User_LogOut"), DrovikFrame::onLogOut)
    EVT_MENU(XRCID("Menu_User_Change"), DrovikFrame::onChangeUser)
    EVT_MENU(XRCID("Menu_User_Exit"), DrovikFrame::onExit)
    EVT_MENU(XRCID("Menu_Tools_FileManager"), DrovikFrame::onFileManager)
    EVT_MENU(XRCID("Menu_Tools_Online"), DrovikFrame::onOnlineTools)
    EVT_MENU(XRCID("Menu_View_Refresh"), DrovikFrame::onRefresh)
    EVT_MENU(XRCID("Menu_Help_Topics"), DrovikFrame::onHelpTopics)
    EVT_MENU(XRCID("Menu_Help_About"), DrovikFrame::onAbout)
    EVT_BUTTON(XRCID("UploadButton"), DrovikFrame::onUpload)
    EVT_TREE_SEL_CHANGED(wxID_ANY, DrovikFrame::onTreeSelChanged)
wxEND_EVENT_TABLE()

StateControls controlsForState(int state)
{
    // Each state maps to resource names. The default case reports changesControls false, so
    // updateControls returns and leaves every control as it was; for example, Ready disables only
    // the LogIn item.
    switch (state) {
    case AppState::LoggedOut:
        // Logged out, the commands that need a session are disabled, along with LogOut.
        return {true, {"Menu_User_LogOut", "Menu_Tools_FileManager", "Menu_Tools_Online",
                       "Menu_View_Refresh"}};
    case AppState::LoggingIn:
    case AppState::RetrievingDirs:
    case AppState::Uploading:
        // The frame's own name stands for every control and menu item.
        return {true, {"DrovikFrame"}};
    case AppState::Ready:
        return {true, {"Menu_User_LogIn"}};
    default:
        return {false, {}};
    }
}

// With app null, every handler that checks it returns without effect, and closeFrame destroys the
// frame at once.
DrovikFrame::DrovikFrame() = default;

DrovikFrame::DrovikFrame(AppCommands* app) : app(app)
{
    // Must run before the FindWindow and GetMenuBar calls below, since the windows and menus exist
    // only after the resource is loaded.
    wxXmlResource::Get()->LoadFrame(this, nullptr, "DrovikFrame");
    CreateStatusBar(1, wxSTB_DEFAULT_STYLE, 0, "status_line");
    // Never smaller than the layout's own least size, which keeps both trees, the check
    // box and the Upload button whole.
    if (wxWindow* panel = FindWindow(XRCID("MainPanel")))
        SetMinClientSize(panel->GetBestSize());

    wxIconBundle icons;
    // Sizes missing from the resource are skipped; if none load, the frame keeps its default icon.
    for (const char* name : {"AppIcon16", "AppIcon24", "AppIcon32", "AppIcon48"}) {
        const wxIcon icon = wxXmlResource::Get()->LoadIcon(name);
        if (icon.IsOk())
            icons.AddIcon(icon);
    }
    if (!icons.IsEmpty())
        SetIcons(icons);

    // FindWindow gives null when the resource lacks the id, and that null stays in the pointer.
    remoteBrowser = static_cast<RemoteFileBrowser*>(FindWindow(XRCID("RemoteFileBrowser")));
    localBrowser = static_cast<LocalFileBrowser*>(FindWindow(XRCID("MyFilesBrowser")));
    menuBar = GetMenuBar();

    // dynamic_cast leaves a window with that id alone unless it is a check box; the box starts
    // unchecked each time a frame is built.
    if (auto* optimize = dynamic_cast<wxCheckBox*>(FindWindow(XRCID("ImageOptimizeCheckbox"))))
        optimize->SetValue(false);
}

void DrovikFrame::updateControls(int state)
{
    const StateControls controls = controlsForState(state);
    if (!controls.changesControls)
        return;
    // The 6 is only a starting bucket count; the set grows as names are added.
    ControlIdHash disabled(6);
    for (const char* name : controls.disabled)
        disabled.insert(XRCID(name));
    // Applies in every state that changes the controls, so in Ready the button is still off when
    // the selection cannot be uploaded.
    if (!canUpload())
        disabled.insert(XRCID("UploadButton"));
    // These two are disabled in every state that changes the controls.
    disabled.insert(XRCID("Menu_User_Pref"));
    disabled.insert(XRCID("ImageOptimizeCheckbox"));
    enableControls(this, disabled);
}

void DrovikFrame::enableControls(wxWindow* window, const ControlIdHash& disabled)
{
    // The frame's own id in the set disables every child and every menu item regardless of their
    // ids, as in Uploading.
    const bool all = disabled.count(XRCID("DrovikFrame")) != 0;
    for (wxWindow* child : window->GetChildren()) {
        // Dialogs owned by the frame (the progress dialog) stay as they are.
        if (child->IsTopLevel())
            continue;
        // Depth first: a child's descendants are set before the child itself.
        enableControls(child, disabled);
        child->Enable(!all && disabled.count(child->GetId()) == 0);
    }
    // Only the outermost call, on the frame itself, touches the menus, so the recursion does not
    // repeat them.
    if (window != this || !menuBar)
        return;
    for (size_t m = 0; m < menuBar->GetMenuCount(); ++m) {
        for (wxMenuItem* item : menuBar->GetMenu(m)->GetMenuItems()) {
            if (!item->IsSeparator())
                item->Enable(!all && disabled.count(item->GetId()) == 0);
        }
    }
}

void DrovikFrame::selectedFiles(wxString& remotePath, wxArrayString& localFiles) const
{
    // Cleared first so the caller gets only the current selection; the remote path is empty when
    // there is no remote tree.
    localFiles.Clear();
    if (localBrowser)
        localBrowser->getSelectedFiles(localFiles);
    remotePath = remoteBrowser ? remoteBrowser->getSelectedPath() : wxString();
}

bool DrovikFrame::canUpload()
{
    // Without an application the Upload button stays disabled.
    if (!app)
        return false;
    wxString path;
    wxArrayString files;
    selectedFiles(path, files);
    return app->canUpload(path, files);
}

void DrovikFrame::setRemoteDirs(const Directory& root)
{
    wxLogDebug("DrovikFrame::setRemoteDirs - dir root address '%p'", static_cast<const void*>(&root));
    if (remoteBrowser)
        remoteBrowser->updateFiles(root);
    wxLogDebug("DrovikFrame::setRemoteDirs - Done updating files");
}

void DrovikFrame::clearRemoteDirs()
{
    if (remoteBrowser)
        remoteBrowser->DeleteAllItems();
}

void DrovikFrame::addUploadedFiles(const wxArrayString& names, const wxString& uploadPath)
{
    if (remoteBrowser)
        remoteBrowser->addUploadedFiles(names, uploadPath);
}

void DrovikFrame::focusAfterUpload(wxWindow* control)
{
    // The control may be null (the weak reference was cleared), belong to another top-level
    // window, or be disabled; the remote tree then takes the focus, and if that is null too
    // nothing is focused.
    if (!control || wxGetTopLevelParent(control) != this || !control->IsEnabled())
        control = remoteBrowser;
    if (control)
        control->SetFocus();
}

void DrovikFrame::closeFrame()
{
    // When the application postpones the close, the frame stays open; the close event is not
    // vetoed here either way.
    if (app && app->postponeClose())
        return;
    Destroy();
}

void DrovikFrame::onClose(wxCloseEvent&)
{
    closeFrame();
}

void DrovikFrame::onExit(wxCommandEvent&)
{
    closeFrame();
}

void DrovikFrame::onLogIn(wxCommandEvent&)
{
    if (app)
        app->logIn(1);
}

void DrovikFrame::onLogOut(wxCommandEvent&)
{
    if (app)
        app->logOut();
}

void DrovikFrame::onChangeUser(wxCommandEvent&)
{
    if (app)
        app->changeUser();
}

void DrovikFrame::onFileManager(wxCommandEvent&)
{
    if (app)
        app->openFileManager();
}

void DrovikFrame::onOnlineTools(wxCommandEvent&)
{
    if (app)
        app->openOnlineTools();
}

void DrovikFrame::onRefresh(wxCommandEvent&)
{
    if (localBrowser) {
        // The button is recomputed before the remote refresh starts.
        localBrowser->refresh();
        // Files selected before may be gone from the disk.
        updateUploadButton();
    }
    if (app)
        app->retrieveRemoteDirs();
}

void DrovikFrame::onHelpTopics(wxCommandEvent&)
{
    if (app)
        app->showHelp();
}

void DrovikFrame::onAbout(wxCommandEvent&)
{
    if (app)
        app->showAbout();
}

void DrovikFrame::onUpload(wxCommandEvent&)
{
    if (!app)
        return;
    wxString path;
    wxArrayString files;
    selectedFiles(path, files);
    app->uploadFiles(path, files);
}

void DrovikFrame::onTreeSelChanged(wxTreeEvent& event)
{
    // Skipped so that other handlers of the tree event still run.
    event.Skip();
    updateUploadButton();
}

void DrovikFrame::updateUploadButton()
{
    // No update once the frame is being deleted.
    if (IsBeingDeleted())
        return;
    if (wxWindow* upload = FindWindow(XRCID("UploadButton")))
        upload->Enable(canUpload());
}
