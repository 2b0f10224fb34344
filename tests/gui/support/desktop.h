// A private desktop for tests that open web pages: XDG data folders and a PATH of its
// own, with a browser registered for HTML whose program records the arguments it gets.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <map>

namespace guitest {

class Desktop {
public:
    // Recorder: a .desktop file whose Exec is the recording script. RecorderUnderCapitals:
    // the same script in a folder whose name has capitals. MissingProgram: its Exec names
    // a program that does not exist. BrokenInterpreter: its Exec is an executable script
    // whose interpreter does not exist, so the exec fails. None: no browser registered.
    // The recording script also prints its arguments on its standard output and error.
    enum Browser { Recorder, RecorderUnderCapitals, MissingProgram, BrokenInterpreter, None };

    explicit Desktop(Browser browser, bool withXdgOpen = false);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // The file the browser writes its arguments into.
    wxString record() const { return dir + "/args"; }
    // The arguments the browser got ($0 first), waiting up to waitMs for it to run;
    // empty when it did not run.
    wxArrayString recorded(int waitMs = 5000) const;
    // The process ids of the last run: its own, its process group and its session; all 0
    // when it did not run. Read after recorded() found the run.
    struct Process {
        long pid = 0, group = 0, session = 0;
    };
    Process recordedProcess() const;
    // Forgets the last run, so that the next one can be told apart.
    void clear() const;

    const wxString dir;

private:
    std::map<wxString, wxString> saved;
};

}
