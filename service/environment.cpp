/*
 * Reads the character locale, the home, temporary and executable paths from the process
 * environment and the account database. Every file-system name goes through pathText, which turns
 * bytes into text with the toolkit's file-name conversion and refuses any text that does not
 * convert back to the same bytes. homeFolder and temporaryFolder look at variables first and then
 * fall back to fixed folders.
 */
#include "service/environment.h"

#include <wx/strconv.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace environment {

bool useCharacterLocale()
{
    const bool taken = std::setlocale(LC_CTYPE, "") != nullptr;
    // Sets the numeric category to "C" even when it had been changed before, so decimal points
    // stay '.'.
    std::setlocale(LC_NUMERIC, "C");
    return taken;
}

wxString pathText(const char* bytes)
{
    if (!bytes || !*bytes)
        return wxString();
    // A text that would not give back the same bytes names another file: none at all.
    const wxString text(bytes, *wxConvFileName);
    const wxCharBuffer back = text.fn_str();
    return back.data() && std::strcmp(back.data(), bytes) == 0 ? text : wxString();
}

bool pathVariable(const char* name, wxString* value)
{
    const char* bytes = std::getenv(name);
    if (!bytes || !*bytes)
        return false;
    *value = pathText(bytes);
    return true;
}

wxString homeFolder()
{
    wxString home;
    if (pathVariable("HOME", &home))
        return home;
    // 16384 bytes hold the entry's strings; when getpwuid_r needs more it fails and the "/"
    // fallback is used.
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        home = pathText(found->pw_dir);
    return home.empty() ? wxString("/") : home;
}

wxString temporaryFolder()
{
    const auto isFolder = [](const char* bytes) {
        struct stat info;
        return ::stat(bytes, &info) == 0 && S_ISDIR(info.st_mode);
    };
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
        const char* bytes = std::getenv(name);
        if (!bytes || !*bytes)
            continue;
        const wxString dir = pathText(bytes);
        // A variable that is set but does not decode stops the search rather than moving on to the
        // next name.
        if (dir.empty())
            return wxString();
        if (!isFolder(bytes))
            continue;
        // Strips trailing slashes: "/var/tmp//" gives "/var/tmp", and a value made only of slashes
        // gives "/".
        const size_t last = dir.find_last_not_of('/');
        return last == wxString::npos ? wxString("/") : dir.substr(0, last + 1);
    }
    return isFolder("/tmp") ? wxString("/tmp") : wxString(".");
}

wxString executablePath()
{
    std::string target(4096, '\0');
    // readlink writes no terminating NUL, so the string is cut to the length it returns.
    const ssize_t length = ::readlink("/proc/self/exe", &target[0], target.size() - 1);
    if (length <= 0)
        return wxString();
    target.resize(static_cast<size_t>(length));
    return pathText(target.c_str());
}

} // namespace environment
