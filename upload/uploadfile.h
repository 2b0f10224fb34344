// Upload items (whole local files or temporary pieces of them) and request batches.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <vector>

struct stat;

// What a local file was when the preparation read it; a file found otherwise later has
// changed since, in its content or by being replaced.
struct FileState
{
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0, changed = 0;  // modification and change time, in nanoseconds

    static FileState of(const struct stat& info);
    bool operator==(const FileState& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified == other.modified && changed == other.changed;
    }
    bool operator!=(const FileState& other) const { return !(*this == other); }
};

class UploadFile
{
public:
    enum Flags : int
    {
        WholeFile = 1,   // the item is a whole local file
        TempFile = 2,    // path names a temporary piece file, deleted after the upload
        Piece = 4,       // the item is one piece of a split local file
        LastOfFile = 8   // the last, or the only, item of its local file
    };

    // An empty sourcePath stores the path instead.
    UploadFile(const wxString& path, std::int64_t size, const wxString& name,
               const wxString& sourcePath, int flags, std::int64_t totalSize);
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    wxString path;            // the file whose bytes this item sends
    std::int64_t size;        // the bytes of this item
    wxString name;            // the user's file name with extension, without directory
    wxString sourcePath;      // the user's file; the file name of the item's file part
    int flags;                // Flags
    std::int64_t totalSize;   // the whole file's size for a piece, 0 for a whole file ("fsize")

    // Which of the upload's local files the item belongs to (its index in the path list).
    int fileIndex = -1;
    // Set when the item went out in a request that succeeded and whose reply was read.
    bool sent = false;
    // The user's file as the preparation found it.
    FileState source;
};

// Owns the items of one upload. Does not delete any file on disk.
typedef std::vector<std::unique_ptr<UploadFile>> UploadFileArray;

// Names in ascending byte order (unsigned bytes of the UTF-8 text, a prefix first).
int compareUploadFileNames(const UploadFile& first, const UploadFile& second);
// Larger size first: -1 when the first is larger, 1 when it is smaller, 0 when equal.
int compareUploadFileSizes(const UploadFile& first, const UploadFile& second);

// The items of one request, in the order in which they were added; not owned.
typedef std::vector<UploadFile*> UploadBatch;
// The requests of one upload in sending order.
typedef std::vector<UploadBatch> UploadBatchArray;
