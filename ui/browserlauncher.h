// Opens web addresses in the user's web browser.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <memory>

class wxFileType;

class BrowserLauncher {
public:
    // Looks up once which program the desktop opens HTML files with.
    BrowserLauncher();
    ~BrowserLauncher();
    BrowserLauncher(const BrowserLauncher&) = delete;
    BrowserLauncher& operator=(const BrowserLauncher&) = delete;

    // Starts the browser on url without waiting: the associated one, else the desktop's
    // opener. 0 when started; 324 when neither is known; 325 when none of them can be
    // started or url is not a web address.
    int openUrl(const wxString& url);

private:
    std::unique_ptr<wxFileType> fileType;
};

// The pieces of openUrl that do no input or output.
namespace browserlaunch {
// Stands for the address in a command template.
extern const char* const addressMark;

// True for an address that begins with "http://" or "https://" (scheme in any case).
bool isWebAddress(const wxString& url);
// The address without its query (and what follows it), for the trace log.
wxString withoutQuery(const wxString& url);
// Splits a command template holding addressMark into program and arguments (shell
// quoting rules, nothing run through a shell), drops every "file://" from it, and puts
// url in place of the mark as part of one argument; when no argument holds the mark,
// url is added as the last argument. Empty when the template names no program.
wxArrayString commandArguments(const wxString& commandTemplate, const wxString& url);
// The full path of program when it names an executable file, directly or through PATH;
// empty otherwise.
wxString findExecutable(const wxString& program);
}
