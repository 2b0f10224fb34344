#include "upload/piecefolder.h"

#include "service/environment.h"

#include <wx/filename.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

const char* const PieceFolder::namePrefix = "drovik-";

namespace {

// The file that marks a folder as one that this program made for its pieces. It holds
// markerText of the folder, and is written before the folder gets its public name.
const char markerName[] = ".drovik-pieces";
const char piecePrefix[] = "piece-";
// The characters of the part of a folder's name that mkdtemp fills in.
const size_t uniqueLength = 6;

// Takes the lock that marks a folder as in use by a live run. Held until the descriptor
// is closed, which the system does when the run ends in any way.
bool lock(int folderFd)
{
    return ::flock(folderFd, LOCK_EX | LOCK_NB) == 0;
}

bool isAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "drovik-" and the six letters or digits that mkdtemp puts in: the name of a run's folder.
bool isFolderName(const std::string& name)
{
    const std::string prefix = PieceFolder::namePrefix;
    if (name.size() != prefix.size() + uniqueLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!isAlphanumeric(name[i]))
            return false;
    return true;
}

// "piece-" and a number from 1 on, as createPiece names them.
bool isPieceName(const std::string& name)
{
    const size_t prefix = sizeof piecePrefix - 1;
    if (name.size() <= prefix || name.size() > prefix + 20 || name.compare(0, prefix, piecePrefix) != 0
        || name[prefix] == '0')
        return false;
    for (size_t i = prefix; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

// What the marker of the folder open at folderFd holds: the folder's own device and inode,
// so that a copy of the folder, or a marker put into another folder, is not taken for it.
std::string markerText(int folderFd)
{
    struct stat info;
    if (::fstat(folderFd, &info) != 0)
        return std::string();
    return "Temporary pieces of a Drovik upload, folder " + std::to_string(info.st_dev) + ":"
        + std::to_string(info.st_ino) + "\n";
}

bool writeMarker(int folderFd)
{
    const std::string text = markerText(folderFd);
    const int fd = ::openat(folderFd, markerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = !text.empty() && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    errno = error;
    return written;
}

// A regular file, not followed if it is a link.
bool isRegularFile(int folderFd, const char* name)
{
    struct stat info;
    return ::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// Whether the folder open at folderFd holds the marker that this program wrote into it.
bool hasMarker(int folderFd)
{
    const int fd = ::openat(folderFd, markerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string expected = markerText(folderFd);
    char text[256];
    struct stat info;
    const ssize_t n = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::read(fd, text, sizeof text) : -1;
    ::close(fd);
    return !expected.empty() && n == static_cast<ssize_t>(expected.size()) && expected.compare(0, n, text, n) == 0;
}

// The names in the folder open at folderFd, "." and ".." aside.
std::vector<std::string> entries(int folderFd)
{
    std::vector<std::string> names;
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return names;
    DIR* list = ::fdopendir(listFd);
    if (!list) {
        ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(list)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(list);
    return names;
}

// Deletes the pieces and the marker in the folder open at folderFd: regular files of
// those names only. Anything else stays, and keeps the folder from being removed.
void removePieces(int folderFd)
{
    for (const std::string& name : entries(folderFd))
        if ((isPieceName(name) || name == markerName) && isRegularFile(folderFd, name.c_str()))
            ::unlinkat(folderFd, name.c_str(), 0);
}

// Whether the folder open at folderFd is one that a run of this program made and that
// holds nothing but what the run put there: its marker and its pieces.
bool holdsOnlyPieces(int folderFd)
{
    if (!hasMarker(folderFd))
        return false;
    for (const std::string& name : entries(folderFd))
        if (!((isPieceName(name) || name == markerName) && isRegularFile(folderFd, name.c_str())))
            return false;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the empty folder name in parentFd when it is still the folder open at folderFd:
// in a temporary folder without the sticky bit, another user may have moved it meanwhile.
bool removeFolder(int parentFd, const char* name, int folderFd)
{
    struct stat mine, there;
    return ::fstat(folderFd, &mine) == 0 && ::fstatat(parentFd, name, &there, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(mine, there) && ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

std::string bytes(const wxString& text)
{
    return std::string(static_cast<const char*>(text.fn_str()));
}

} // namespace

PieceFolder::~PieceFolder()
{
    if (folderFd < 0)
        return;
    removePieces(folderFd);
    const wxFileName name(folder);
    const int parentFd = ::open(name.GetPath().fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd >= 0) {
        removeFolder(parentFd, name.GetFullName().fn_str(), folderFd);
        ::close(parentFd);
    }
    ::close(folderFd);
}

wxString PieceFolder::temporaryFolder()
{
    // A relative TMPDIR is taken from the folder that the program was started in, once:
    // the program works from its resource folder later, and its pieces, the sweep at
    // start and the messages must all mean the folder that it meant at the first look.
    // (Everything here runs on the GUI thread.)
    static std::map<std::string, wxString> resolved;
    const char* variable = std::getenv("TMPDIR");
    const std::string value = variable ? variable : "";
    const bool relative = !value.empty() && value[0] != '/';
    if (relative) {
        const auto found = resolved.find(value);
        if (found != resolved.end())
            return found->second;
    }
    wxString dir = environment::temporaryFolder();
    const wxString cwd = dir.empty() || dir.StartsWith("/") ? wxString() : wxGetCwd();
    if (!cwd.empty())
        dir = dir == "." ? cwd : cwd + "/" + dir;
    if (relative)
        resolved.emplace(value, dir);
    return dir;
}

bool PieceFolder::open()
{
    if (folderFd >= 0)
        return true;
    const std::string parent = bytes(temporaryFolder());
    if (parent.empty()) {
        // A temporary folder that the member named but that cannot be read.
        errno = ENOENT;
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Made under a name that the clean-up at start passes over, and given its own
        // name only once it is locked: a start meanwhile never takes it for abandoned.
        std::string staging = parent + "/." + namePrefix + "XXXXXX";
        if (!::mkdtemp(&staging[0]))
            return false;
        const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::fchmod(fd, 0700) != 0 || !lock(fd) || !writeMarker(fd)) {
            const int error = errno;
            if (fd >= 0) {
                ::unlinkat(fd, markerName, 0);
                ::close(fd);
            }
            ::rmdir(staging.c_str());
            errno = error;
            return false;
        }
        const std::string named = parent + "/" + namePrefix + staging.substr(staging.size() - 6);
        int renamed = ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL) {
            // A file system that cannot refuse to replace: look first.
            struct stat there;
            renamed = ::lstat(named.c_str(), &there) == 0 ? (errno = EEXIST, -1)
                                                           : ::rename(staging.c_str(), named.c_str());
        }
        if (renamed == 0) {
            folderFd = fd;
            folder = wxString(named.c_str(), wxConvFile);
            return true;
        }
        const int error = errno;
        ::unlinkat(fd, markerName, 0);
        ::close(fd);
        ::rmdir(staging.c_str());
        if (error != EEXIST) {
            errno = error;
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

int PieceFolder::createPiece(wxString& path)
{
    if (!open())
        return -1;
    for (;;) {
        const std::string name = piecePrefix + std::to_string(++nextPiece);
        const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = folder + "/" + wxString(name.c_str(), wxConvFile);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
}

bool PieceFolder::pieceName(const wxString& path, std::string& name) const
{
    wxString rest;
    if (folderFd < 0 || !path.StartsWith(folder + "/", &rest))
        return false;
    name = bytes(rest);
    return isPieceName(name);
}

int PieceFolder::openPiece(const wxString& path) const
{
    std::string name;
    if (!pieceName(path, name))
        return -1;
    return ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool PieceFolder::removePiece(const wxString& path) const
{
    std::string name;
    return pieceName(path, name) && ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

int PieceFolder::removeAbandoned(const wxString& temporaryFolder)
{
    const int parentFd = ::open(temporaryFolder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return 0;
    std::vector<std::string> candidates;
    const int listFd = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        while (const dirent* entry = ::readdir(list))
            if (isFolderName(entry->d_name))
                candidates.push_back(entry->d_name);
        ::closedir(list);
    } else if (listFd >= 0) {
        ::close(listFd);
    }

    int removed = 0;
    for (const std::string& name : candidates) {
        const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info;
        // Only this user's own folders, as this program makes them, only when no live run
        // holds their lock, and only when they hold nothing but a run's marker and pieces:
        // a folder of the member's that looks like one is left whole.
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & 07777) == 0700 && lock(fd) && holdsOnlyPieces(fd)) {
            removePieces(fd);
            if (removeFolder(parentFd, name.c_str(), fd))
                ++removed;
        }
        ::close(fd);
    }
    ::close(parentFd);
    return removed;
}
