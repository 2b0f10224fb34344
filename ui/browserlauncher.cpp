#include "ui/browserlauncher.h"

#include "service/codes.h"
#include "service/environment.h"

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

extern char** environ;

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
    if (!environment::pathVariable("PATH", &pathList))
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

// Starts the program with its arguments, each passed as it is (no shell), and returns
// without waiting for it. The browser outlives the program: it starts in a session of its
// own, so Ctrl+C in the program's terminal and the end of that terminal do not reach it,
// and with no signal blocked. Its standard streams go to /dev/null: the address may hold
// the member's password, and a browser or an opener that complains prints its arguments
// there, which desktop sessions keep in a log file. The new process's id, or 0 when the
// program cannot be started, an exec failure included.
pid_t startDetached(const wxString& program, const wxArrayString& args)
{
    std::vector<wxCharBuffer> buffers;
    std::vector<char*> argv;
    for (const wxString& arg : args)
        buffers.push_back(arg.utf8_str());
    for (wxCharBuffer& b : buffers)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.fn_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return 0;
    // Collects the exit status when the program ends, so that no zombie stays behind.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

// Starts program and arguments without waiting. False when the program cannot be started.
bool start(wxArrayString args, const wxString& url)
{
    const wxString shown = traceCommand(args, url);
    const wxString program = browserlaunch::findExecutable(args[0]);
    args[0] = program;
    const pid_t pid = program.empty() ? 0 : startDetached(program, args);
    if (pid == 0) {
        wxLogDebug("Couldn't execute command '%s'", shown);
        return false;
    }
    wxLogDebug("Executing command '%s' pid = %ld", shown, static_cast<long>(pid));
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
        return ResultCode::BrowserFailed;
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
        return ResultCode::NoBrowser;
    }
    for (const wxArrayString& args : commands) {
        if (start(args, url))
            return 0;
    }
    return ResultCode::BrowserFailed;
}
