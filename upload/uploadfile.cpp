/*
 * Builds upload items, orders them by name or by size, and records a file's device, inode, size
 * and times as a FileState that later checks compare.
 */
#include "upload/uploadfile.h"

#include <sys/stat.h>

#include <cstring>

UploadFile::UploadFile(const wxString& path, std::int64_t size, const wxString& name,
                       const wxString& sourcePath, int flags, std::int64_t totalSize)
    : path(path), size(size), name(name), sourcePath(sourcePath.empty() ? path : sourcePath),
      flags(flags), totalSize(totalSize)
{
}

int compareUploadFileNames(const UploadFile& first, const UploadFile& second)
{
    // strcmp compares bytes as unsigned char and puts a prefix first.
    const int order = std::strcmp(first.name.utf8_str(), second.name.utf8_str());
    // Folds strcmp's result of any magnitude into -1, 0 or 1.
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int compareUploadFileSizes(const UploadFile& first, const UploadFile& second)
{
    if (first.size > second.size)
        return -1;
    return first.size < second.size ? 1 : 0;
}

FileState FileState::of(const struct stat& info)
{
    const auto nanoseconds = [](const struct timespec& time) {
        // For example, 2 seconds and 5 nanoseconds give 2000000005.
        return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
    };
    FileState state;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.size = info.st_size;
    state.modified = nanoseconds(info.st_mtim);
    state.changed = nanoseconds(info.st_ctim);
    return state;
}
