// The operations of the application object that the main frame and the progress
// dialog call. The windows know the application only through this interface, so that
// they can be built and tested without the whole application.
#pragma once

#include "service/codes.h"

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/string.h>

class AppCommands {
public:
    virtual ~AppCommands() = default;

    // Log-in, log-out and user roads. logIn's mode: 0 automatic, 1 requested.
    virtual int logIn(int mode) = 0;
    virtual void logOut() = 0;
    virtual void changeUser() = 0;
    // Re-reads the member's remote directories; returns the listing's result code.
    virtual int retrieveRemoteDirs() = 0;

    // Upload road: the remote upload path and the local file paths; returns the result code.
    virtual int uploadFiles(const wxString& remotePath, const wxArrayString& localFiles) = 0;
    // True only in the ready state with at least one local file and a non-empty path.
    virtual bool canUpload(const wxString& remotePath, const wxArrayString& localFiles) = 0;
    // The progress dialog's abort button.
    virtual void cancelOperation() = 0;

    // Web pages, help and the about box.
    virtual void showHelp() = 0;
    virtual void showAbout() = 0;
    virtual void openFileManager() = 0;
    virtual void openOnlineTools() = 0;
    virtual void openUrl(const wxString& url) = 0;

    // The main window was asked to close (its close box or the Exit command). Return
    // true when the application takes the close over and destroys the window itself
    // later (an operation is running); false lets the window go at once.
    virtual bool postponeClose() { return false; }
};
