#include "ui/browserlauncher.h"

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <vector>

namespace browserlaunch {

const char* const addressMark = "DROVIK_ADDRESS_MARK_4F1C";

bool isWebAddress(const wxString& url)
{
    const wxString lower = url.Lower();
    return lower.StartsWith("http://") || lower.StartsWith("https://");
}

wxString withoutQuery(const wxString& url)
{
    return url.BeforeFirst('?');
}

wxArrayString commandArguments(const wxString& commandTemplate, const wxString& url)
{
    wxString command = commandTemplate;
    command.Replace("file://", "");
    wxArrayString args = wxCmdLineParser::ConvertStringToArgs(command, wxCMD_LINE_SPLIT_UNIX);
    if (args.empty() || args[0].empty() || args[0].Contains(addressMark))
        return wxArrayString();
    bool placed = false;
    for (wxString& arg : args) {
        if (arg.Replace(addressMark, url) > 0)
            placed = true;
    }
    if (!placed)
        args.Add(url);
    return args;
}

wxString findExecutable(const wxString& program)
{
    auto executable = [](const wxString& path) {
        return wxFileName::FileExists(path) && wxFileName::IsFileExecutable(path);
    };
    if (program.Contains("/"))
        return executable(program) ? program : wxString();
    wxString pathList;
    if (!wxGetEnv("PATH", &pathList))
        return wxString();
    wxStringTokenizer dirs(pathList, ":");
    while (dirs.HasMoreTokens()) {
        const wxString dir = dirs.GetNextToken();
        if (dir.empty())
            continue;
        const wxString candidate = dir + "/" + program;
        if (executable(candidate))
            return candidate;
    }
    return wxString();
}

}

namespace {
// The command as the trace log shows it: the address without its query.
wxString traceCommand(const wxArrayString& args, const wxString& url)
{
    wxString shown;
    for (const wxString& arg : args) {
        wxString part = arg;
        if (!url.empty())
            part.Replace(url, browserlaunch::withoutQuery(url));
        if (!shown.empty())
            shown += ' ';
        shown += part;
    }
    return shown;
}

// Starts program and arguments without waiting, each argument passed as it is (no
// shell). False when the program cannot be started.
bool start(wxArrayString args, const wxString& url)
{
    const wxString shown = traceCommand(args, url);
    const wxString program = browserlaunch::findExecutable(args[0]);
    if (program.empty()) {
        wxLogDebug("Couldn't execute command '%s'", shown);
        return false;
    }
    args[0] = program;

    std::vector<wxCharBuffer> buffers;
    std::vector<const char*> argv;
    for (const wxString& arg : args)
        buffers.push_back(arg.utf8_str());
    for (const wxCharBuffer& b : buffers)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    const long pid = wxExecute(argv.data(), wxEXEC_ASYNC);
    if (pid == 0) {
        wxLogDebug("Couldn't execute command '%s'", shown);
        return false;
    }
    if (pid == -1)
        wxLogDebug("Reusing existing process '%s'", shown);
    else
        wxLogDebug("Executing command '%s' pid = %ld", shown, pid);
    return true;
}
}

BrowserLauncher::BrowserLauncher()
{
    wxLogNull quiet;
    fileType.reset(wxTheMimeTypesManager->GetFileTypeFromExtension("html"));
    if (!fileType)
        fileType.reset(wxTheMimeTypesManager->GetFileTypeFromMimeType("text/html"));
}

BrowserLauncher::~BrowserLauncher() = default;

int BrowserLauncher::openUrl(const wxString& url)
{
    using namespace browserlaunch;

    if (!isWebAddress(url)) {
        wxLogDebug("Refusing to open '%s': not a web address", withoutQuery(url));
        return 325;
    }

    // The associated browser first, then the desktop's own opener. The toolkit reads
    // .desktop files in lower case, so an association's program whose path has capitals
    // cannot be started as named; the opener still reaches the member's browser.
    std::vector<wxArrayString> commands;
    if (fileType) {
        const wxArrayString args = commandArguments(fileType->GetOpenCommand(addressMark), url);
        if (!args.empty())
            commands.push_back(args);
    } else {
        wxLogDebug("No file type associated with html files");
    }
    if (!findExecutable("xdg-open").empty()) {
        wxArrayString opener;
        opener.Add("xdg-open");
        opener.Add(url);
        commands.push_back(opener);
    }
    if (commands.empty()) {
        wxLogDebug("Couldn't find command associated with html files");
        return 324;
    }
    for (const wxArrayString& args : commands) {
        if (start(args, url))
            return 0;
    }
    return 325;
}
