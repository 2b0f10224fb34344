/*
 * Builds a throwaway desktop under /tmp for one test. The constructor saves and replaces
 * XDG_DATA_HOME, XDG_DATA_DIRS and PATH, writes a recording script and, depending on the chosen
 * Browser, a .desktop entry, and then makes the toolkit's MIME manager reread its data. The
 * destructor puts the saved variables back and removes the folder. The script leaves its arguments
 * in record() and its /proc stat line in record().stat; recorded() and recordedProcess() parse
 * these, and clear() deletes both so the next run can be told apart.
 */
#include "desktop.h"

#include "guitest.h"

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/mimetype.h>
#include <wx/utils.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace guitest {

namespace {

void writeFile(const wxString& path, const wxString& text, int mode)
{
    wxFFile f(path, "w");
    f.Write(text);
    f.Close();
    chmod(path.fn_str(), mode);
}

void copyProgram(const wxString& from, const wxString& to)
{
    wxCopyFile(from, to);
    chmod(to.fn_str(), 0700);
}

}

// The toolkit reads .desktop files in lower case, so the folder's path is lower case;
// only RecorderUnderCapitals puts its browser below a name with capitals.
Desktop::Desktop(Browser browser, bool withXdgOpen)
    : dir(wxString::Format("/tmp/drovik-browser-%ld", static_cast<long>(getpid())))
{
    // An unset variable is saved as an empty string, so the destructor unsets it again; it does
    // the same for one that was set but empty.
    for (const char* var : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "PATH"}) {
        wxString value;
        saved[var] = wxGetEnv(var, &value) ? value : wxString();
    }
    // Clears whatever an earlier run with the same process id left, so a stale args file never
    // passes for a new run.
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
    for (const char* sub : {"/home", "/data/applications", "/bin"})
        wxFileName::Mkdir(dir + sub, 0700, wxPATH_MKDIR_FULL);

    // PATH will name only dir/bin, hence the full path to mv. Writing to $RECORD.tmp and then
    // moving it means recorded(), which waits for $RECORD to exist, never reads a half-written
    // list. The stat line is written first, so it is present once the args file is.
    writeFile(dir + "/record.sh",
              "#!/bin/sh\n"
              "read -r stat < /proc/$$/stat; printf '%s' \"$stat\" > \"$RECORD.stat\"\n"
              "echo \"browser: $*\"; echo \"browser: $*\" >&2\n"
              "{ printf '%s\\0' \"$0\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$RECORD.tmp\"\n"
              "/bin/mv \"$RECORD.tmp\" \"$RECORD\"\n",
              0700);
    // This xdg-open is the same recorder, and it is the only program PATH can find.
    if (withXdgOpen)
        copyProgram(dir + "/record.sh", dir + "/bin/xdg-open");
    if (browser != None) {
        wxString exec = browser == Recorder ? dir + "/record.sh" : dir + "/no-such-browser";
        if (browser == BrokenInterpreter) {
            exec = dir + "/broken.sh";
            writeFile(exec, "#!" + dir + "/no-such-interpreter\n", 0700);
        }
        if (browser == RecorderUnderCapitals) {
            wxFileName::Mkdir(dir + "/Browsers", 0700);
            exec = dir + "/Browsers/Record.sh";
            copyProgram(dir + "/record.sh", exec);
        }
        writeFile(dir + "/data/applications/recorder.desktop",
                  "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + exec +
                      " --new-window %u\nMimeType=text/html;application/xhtml+xml;\n",
                  0600);
    }
    wxSetEnv("XDG_DATA_HOME", dir + "/home");
    wxSetEnv("XDG_DATA_DIRS", dir + "/data");
    wxSetEnv("PATH", dir + "/bin");
    wxSetEnv("RECORD", record());
    // Rescans with the new XDG folders so the manager sees recorder.desktop, or no entry at all
    // for None.
    wxTheMimeTypesManager->ClearData();
    wxTheMimeTypesManager->Initialize();
}

Desktop::~Desktop()
{
    for (const auto& [var, value] : saved) {
        if (value.empty())
            wxUnsetEnv(var);
        else
            wxSetEnv(var, value);
    }
    wxUnsetEnv("RECORD");
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
    // Drops the entries it read from the folder just removed.
    wxTheMimeTypesManager->ClearData();
    wxTheMimeTypesManager->Initialize();
}

wxArrayString Desktop::recorded(int waitMs) const
{
    wxArrayString args;
    // Returns an empty list when the script has not run within waitMs.
    if (!waitUntil([this] { return wxFileExists(record()); }, waitMs))
        return args;
    wxFFile file(record(), "rb");
    char buffer[4096];
    size_t n;
    std::string raw;
    while ((n = file.Read(buffer, sizeof buffer)) > 0)
        raw.append(buffer, n);
    size_t start = 0;
    // Every argument ends with a NUL, so "$0\0a\0" splits into $0 and a; any bytes after the last
    // NUL are dropped.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\0') {
            args.Add(wxString::FromUTF8(raw.substr(start, i - start)));
            start = i + 1;
        }
    }
    return args;
}

Desktop::Process Desktop::recordedProcess() const
{
    Process process;
    wxString stat;
    if (!wxFileExists(record() + ".stat") || !wxFFile(record() + ".stat").ReadAll(&stat))
        return process;
    // "pid (name) state ppid pgrp session ...": the name may hold blanks, not ')'.
    const wxArrayString fields = wxSplit(stat.AfterLast(')').Trim(false), ' ');
    // Example: "4242 (record.sh) S 4200 4242 4100 ..." leaves the fields S, 4200, 4242, 4100, so
    // group is 4242 and session is 4100; pid is taken from the text before the first blank.
    if (fields.size() < 4)
        return process;
    stat.BeforeFirst(' ').ToLong(&process.pid);
    fields[2].ToLong(&process.group);
    fields[3].ToLong(&process.session);
    return process;
}

void Desktop::clear() const
{
    for (const wxString& path : {record(), record() + ".stat"})
        if (wxFileExists(path))
            wxRemoveFile(path);
}

}
