#include "upload/piecefolder.h"

#include <wx/filename.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

const char* const PieceFolder::namePrefix = "drovik-";

namespace {

// Takes the lock that marks a folder as in use by a live run. Held until the descriptor
// is closed, which the system does when the run ends in any way.
bool lock(int folderFd)
{
    return ::flock(folderFd, LOCK_EX | LOCK_NB) == 0;
}

// Deletes the files in the folder open at folderFd; links are deleted, never followed.
void removeEntries(int folderFd)
{
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* list = ::fdopendir(listFd);
    if (!list) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(list)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(list);
    for (const std::string& name : names)
        ::unlinkat(folderFd, name.c_str(), 0);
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
    removeEntries(folderFd);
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
    wxString dir = wxFileName::GetTempDir();
    while (dir.length() > 1 && dir.EndsWith("/"))
        dir.RemoveLast();
    return dir;
}

bool PieceFolder::open()
{
    if (folderFd >= 0)
        return true;
    const std::string parent = bytes(temporaryFolder());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Made under a name that the clean-up at start passes over, and given its own
        // name only once it is locked: a start meanwhile never takes it for abandoned.
        std::string staging = parent + "/." + namePrefix + "XXXXXX";
        if (!::mkdtemp(&staging[0]))
            return false;
        const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::fchmod(fd, 0700) != 0 || !lock(fd)) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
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
        const std::string name = "piece-" + std::to_string(++nextPiece);
        const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = folder + "/" + wxString(name.c_str(), wxConvFile);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
}

int PieceFolder::openPiece(const wxString& path) const
{
    wxString name;
    if (folderFd < 0 || !path.StartsWith(folder + "/", &name) || name.empty() || name.Contains("/"))
        return -1;
    return ::openat(folderFd, name.fn_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

int PieceFolder::removeAbandoned(const wxString& temporaryFolder)
{
    const int parentFd = ::open(temporaryFolder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return 0;
    std::vector<std::string> candidates;
    const int listFd = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        const std::string prefix = namePrefix;
        while (const dirent* entry = ::readdir(list))
            if (std::string(entry->d_name).compare(0, prefix.size(), prefix) == 0)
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
        // Only this user's own folders, as this program makes them, and only when no live
        // run holds their lock.
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & 07777) == 0700 && lock(fd)) {
            removeEntries(fd);
            if (removeFolder(parentFd, name.c_str(), fd))
                ++removed;
        }
        ::close(fd);
    }
    ::close(parentFd);
    return removed;
}
