// A stand-in for the application object that records what the windows ask of it.
#pragma once

#include <string>
#include <vector>

#include "ui/appcommands.h"

// Every command except canUpload appends a text line to calls, so a test compares the order of
// requests, for example "logIn 1" followed by "uploadFiles /files/docs /home/a.txt".
class RecordingApp : public AppCommands {
public:
    // What canUpload looks at besides the selections, and what the close returns.
    int state = AppState::LoggedOut;
    bool holdClose = false;
    std::vector<std::string> calls;

    // The comma operator records the call first, then returns 0 as the command's result.
    int logIn(int mode) override { return record("logIn " + std::to_string(mode)), 0; }
    void logOut() override { record("logOut"); }
    void changeUser() override { record("changeUser"); }
    int retrieveRemoteDirs() override { return record("retrieveRemoteDirs"), 0; }
    int uploadFiles(const wxString& remotePath, const wxArrayString& localFiles) override
    {
        // Arguments are joined with single blanks, so a path containing a blank cannot be told
        // apart from two separate files.
        std::string call = "uploadFiles " + std::string(remotePath.utf8_str());
        for (const wxString& f : localFiles)
            call += " " + std::string(f.utf8_str());
        record(call);
        return 0;
    }
    bool canUpload(const wxString& remotePath, const wxArrayString& localFiles) override
    {
        // Records nothing; true only when there are files, a remote path and the state is Ready.
        return !localFiles.empty() && !remotePath.empty() && state == AppState::Ready;
    }
    void cancelOperation() override { record("cancelOperation"); }
    void showHelp() override { record("showHelp"); }
    void showAbout() override { record("showAbout"); }
    void openFileManager() override { record("openFileManager"); }
    void openOnlineTools() override { record("openOnlineTools"); }
    void openUrl(const wxString& url) override { record("openUrl " + std::string(url.utf8_str())); }
    // Records the request, then returns whatever the test has put in holdClose.
    bool postponeClose() override { return record("postponeClose"), holdClose; }

private:
    void record(const std::string& call) { calls.push_back(call); }
};
