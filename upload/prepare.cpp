// Upload items from local files: the request-size estimate and the splitting of files
// too large for one request into temporary pieces.
#include "upload/reasons.h"
#include "upload/uploadcontext.h"
#include "upload/uploadutil.h"
#include "upload/vocabulary.h"

#include "service/codes.h"
#include "service/filedescriptor.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Every part of a request is charged this much for its boundary and headers.
const std::int64_t partOverhead = 112;
// The request's own framing: first boundary line, closing boundary and slack.
const std::int64_t requestOverhead = 107;
// Each "fsize" value is charged as ten digits.
const std::int64_t fsizeDigits = 10;
// Pieces hold whole blocks of this size.
const std::int64_t blockSize = 2048;
// The copy into pieces: the kernel copies up to this much per call; where it cannot, the
// copy goes through a buffer of copyChunk bytes. The application's preparation function
// runs after each call, so a call must stay short even on a slow disk: 1 MiB takes about
// a millisecond from the page cache and some 20 ms at 50 MB/s, and copies as fast as
// larger calls do.
const std::int64_t kernelChunk = 1 << 20;
const size_t copyChunk = 64 << 10;

constexpr std::int64_t length(const char* text)
{
    return std::char_traits<char>::length(text);
}

// A read-only descriptor of a regular file.
class InputFile
{
public:
    explicit InputFile(const wxString& path)
    {
        struct stat info;
        fd = openRegularFile(path.fn_str(), &info);
        if (fd >= 0) {
            size = info.st_size;
            state = FileState::of(info);
        }
    }
    ~InputFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    // Up to count bytes; 0 at the end of the file, -1 on an error.
    ssize_t read(char* buffer, size_t count)
    {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, count);
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }

    // The file is still as it was opened: the same content by its times and size, and
    // still the file at path.
    bool unchanged(const wxString& path) const
    {
        struct stat info;
        return ::fstat(fd, &info) == 0 && FileState::of(info) == state && ::stat(path.fn_str(), &info) == 0
            && FileState::of(info) == state;
    }

    int fd = -1;
    std::int64_t size = 0;
    FileState state;         // the file as it was opened
    bool kernelCopy = true;  // copy_file_range works from this file
};

// The pieces of the file being split: their files are deleted unless the pieces are
// handed over to the upload's items.
class PendingPieces
{
public:
    // Set when a piece could not be made or written: the temporary folder is full or
    // cannot be written.
    bool writeFailed = false;

    explicit PendingPieces(const PieceFolder& folder) : folder(folder) {}
    ~PendingPieces()
    {
        for (const auto& piece : pieces)
            folder.removePiece(piece->path);
    }
    PendingPieces(const PendingPieces&) = delete;
    PendingPieces& operator=(const PendingPieces&) = delete;
    void handOver(UploadFileArray& items)
    {
        for (auto& piece : pieces)
            items.push_back(std::move(piece));
        pieces.clear();
    }
    std::vector<std::unique_ptr<UploadFile>> pieces;

private:
    const PieceFolder& folder;
};

// A piece file open for writing; failed is set when a write to it fails.
struct PieceOutput
{
    int fd;
    bool failed = false;
};

// Errors of a copy between two files that come from the side written to.
bool writeError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
}

// The application's turns during the preparation: its function hears of every file and of
// every stretch of the copy into pieces, with the bytes copied so far and the bytes to be
// copied in all, and may ask to stop.
class PrepareProgress
{
public:
    PrepareProgress(UploadContext::PrepareFunction function, void* data) : function(function), data(data) {}
    bool reporting() const { return function != nullptr; }
    bool totalKnown() const { return known; }
    // The bytes to be copied in all; the function hears of them from then on.
    void setTotal(std::int64_t bytes)
    {
        total = bytes;
        known = true;
    }
    // A turn with the figures as they stand. False once the function has asked to stop.
    bool turn()
    {
        if (function && !stopped)
            stopped = function(data, static_cast<double>(copied), static_cast<double>(total)) != 0;
        return !stopped;
    }
    bool advance(std::int64_t bytes)
    {
        copied += bytes;
        return turn();
    }
    bool stopped = false;

private:
    UploadContext::PrepareFunction function;
    void* data;
    std::int64_t copied = 0;
    std::int64_t total = 0;
    bool known = false;
};

// Adds to total the sizes of the files from paths[from] on that are split under limit, as
// the file system gives them now: the files themselves are opened once, when they are
// prepared. The progress gets a turn after each path; false when it asks to stop.
bool addBytesToSplit(std::int32_t limit, const wxArrayString& paths, size_t from, PrepareProgress& progress,
                     std::int64_t& total)
{
    for (size_t index = from; index < paths.size(); ++index) {
        struct stat info;
        if (!WebClient::holdsControlCharacter(wxFileName(paths[index]).GetFullName())  // left out
            && ::stat(paths[index].fn_str(), &info) == 0 && S_ISREG(info.st_mode)
            && UploadContext::planSplit(limit, WebClient::fileNameLengthSent(paths[index]), info.st_size).pieces > 0)
            total += info.st_size;
        if (!progress.turn())
            return false;
    }
    return true;
}

// Copies count bytes from the input's position to the output. False on a read or write
// error (a write error also sets output.failed), a short write, when the input ends
// first, or when the progress says stop.
bool copyBytes(InputFile& input, PieceOutput& output, std::int64_t count, std::vector<char>& buffer,
               PrepareProgress& progress)
{
    while (count > 0) {
        if (input.kernelCopy) {
            const ssize_t copied = ::copy_file_range(input.fd, nullptr, output.fd, nullptr,
                                                     static_cast<size_t>(std::min(count, kernelChunk)), 0);
            if (copied > 0) {
                count -= copied;
                if (!progress.advance(copied))
                    return false;
                continue;
            }
            if (copied == 0)
                return false;  // the file became shorter
            if (errno == EINTR)
                continue;
            if (writeError(errno))
                output.failed = true;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return false;
            // Not between these two files: copy through the buffer from here on.
            input.kernelCopy = false;
        }
        if (buffer.empty())
            buffer.resize(copyChunk);
        const ssize_t got = input.read(buffer.data(), static_cast<size_t>(std::min<std::int64_t>(count, buffer.size())));
        if (got <= 0)
            return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(output.fd, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                output.failed = true;
                return false;
            }
            done += put;
        }
        count -= got;
        if (!progress.advance(got))
            return false;
    }
    return true;
}

// Copies the whole file into the planned pieces, made in the run's folder. False on a
// read or write error (a piece that cannot be made or written also sets
// pending.writeFailed), a short write, when the file does not end where its size said,
// or when the progress says stop.
bool splitFile(InputFile& input, const wxString& path, const wxString& name, int fileIndex,
               const UploadContext::SplitPlan& plan, std::vector<char>& buffer, PrepareProgress& progress,
               PieceFolder& folder, PendingPieces& pending)
{
    for (std::int64_t number = 1; number <= plan.pieces; ++number) {
        wxString piecePath;
        const int fd = folder.createPiece(piecePath);
        if (fd < 0) {
            pending.writeFailed = true;
            return false;
        }
        wxFile output(fd);
        pending.pieces.push_back(std::make_unique<UploadFile>(
            piecePath, 0, name, path, UploadFile::TempFile | UploadFile::Piece, input.size));
        UploadFile& piece = *pending.pieces.back();
        piece.fileIndex = fileIndex;

        const std::int64_t want = number == plan.pieces ? plan.lastSize : plan.pieceSize;
        PieceOutput written{output.fd()};
        if (!copyBytes(input, written, want, buffer, progress)) {
            pending.writeFailed = written.failed;
            return false;
        }
        piece.size = want;
        if (!output.Close()) {
            pending.writeFailed = true;
            return false;
        }
    }
    char probe;
    if (input.read(&probe, 1) != 0)
        return false;  // the file grew, or cannot be read
    pending.pieces.back()->flags |= UploadFile::LastOfFile;
    return true;
}

} // namespace

std::int64_t UploadContext::estimateRequestSize(std::int64_t nameLen, std::int64_t dataSize, std::int64_t fileCount)
{
    using namespace vocabulary;
    return partOverhead * (4 + 2 * fileCount) + requestOverhead
        + length(SUID) + length(mode) + length(clientMode) + length(funct) + length(uploadFunct) + length(destDir)
        + fileCount * (length(file) + length(fsize) + fsizeDigits)
        + nameLen + dataSize;
}

std::int64_t UploadContext::pieceCapacity(std::int32_t limit, std::int64_t overhead)
{
    // k blocks with k * blockSize + overhead < limit, i.e. k * blockSize <= limit - overhead - 1.
    const std::int64_t room = std::int64_t(limit) - overhead - 1;
    return room < blockSize ? 0 : room / blockSize * blockSize;
}

UploadContext::SplitPlan UploadContext::planSplit(std::int32_t limit, std::int64_t nameLen, std::int64_t fileSize)
{
    SplitPlan plan;
    const std::int64_t estimate = estimateRequestSize(nameLen, fileSize, 1);
    const std::int64_t capacity = pieceCapacity(limit, estimate - fileSize);
    // A file that fits is sent whole; so is one that cannot be split because not even one
    // block fits beside the request's overhead: it then goes in a request of its own and
    // the service decides.
    if (estimate <= limit || capacity == 0)
        return plan;
    plan.pieceSize = capacity;
    plan.pieces = (fileSize + capacity - 1) / capacity;
    plan.lastSize = fileSize - (plan.pieces - 1) * capacity;
    return plan;
}

int UploadContext::prepareFiles(const wxArrayString& paths, UploadFileArray& items, UploadErrorHash* leftOut)
{
    // A file left out gets its row, when the caller keeps them.
    const auto leaveOut = [leftOut](const wxString& path, const char* why) {
        if (leftOut)
            nameLeftOut(*leftOut, wxFileName(path).GetFullName(), why);
    };
    wxLogNull quiet;
    std::vector<char> buffer;
    PrepareProgress progress(prepareFunction, prepareData);
    const size_t itemsBefore = items.size();
    int result = 0;
    // The application gets a turn before each file and once all are done, whole files or
    // split, so that its window answers however many files there are; each file is opened
    // once.
    for (size_t index = 0; index < paths.size() && progress.turn(); ++index) {
        const wxString& path = paths[index];
        if (WebClient::holdsControlCharacter(wxFileName(path).GetFullName())) {
            // No part header could carry it as the file's own name.
            leaveOut(path, reason::controlCharacter);
            continue;
        }
        InputFile input(path);
        if (!input.isOpen()) {
            leaveOut(path, reason::unreadable);
            if (result == 0)
                result = ResultCode::FilesUnreadable;
            continue;
        }
        const wxString name = wxFileName(path).GetFullName();
        const SplitPlan plan = planSplit(uploadLimit, WebClient::fileNameLengthSent(path), input.size);
        if (plan.pieces == 0) {
            items.push_back(std::make_unique<UploadFile>(
                path, input.size, name, path, UploadFile::WholeFile | UploadFile::LastOfFile, 0));
            items.back()->fileIndex = static_cast<int>(index);
            items.back()->source = input.state;
            continue;
        }
        if (progress.reporting() && !progress.totalKnown()) {
            // The first file to split: the bytes of the copy are this file's and those of
            // the files after it that are split.
            std::int64_t total = input.size;
            if (!addBytesToSplit(uploadLimit, paths, index + 1, progress, total))
                break;
            progress.setTotal(total);
        }
        PendingPieces pending(pieceFolder);
        const bool split =
            splitFile(input, path, name, static_cast<int>(index), plan, buffer, progress, pieceFolder, pending);
        if (progress.stopped)
            break;  // the pieces of this file go with pending
        if (!pending.writeFailed && !input.unchanged(path)) {
            // Written to, grown, cut or replaced while it was copied: its pieces would mix
            // two contents, or miss some. They go with pending.
            leaveOut(path, reason::changed);
            continue;
        }
        if (split) {
            pending.handOver(items);
        } else if (pending.writeFailed) {
            leaveOut(path, reason::noRoomForPieces);
            result = ResultCode::TempFolderUnwritable;
        } else {
            leaveOut(path, reason::unreadable);
            if (result == ResultCode::Success)
                result = ResultCode::FilesUnreadable;
        }
    }
    if (!progress.stopped && progress.turn())
        return result;
    // Stopped: the items of this call go, and the pieces of the files split before.
    for (size_t made = itemsBefore; made < items.size(); ++made)
        if (items[made]->flags & UploadFile::TempFile)
            pieceFolder.removePiece(items[made]->path);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(itemsBefore), items.end());
    return ResultCode::Aborted;
}

void UploadContext::setPrepareCallback(PrepareFunction function, void* data)
{
    prepareFunction = function;
    prepareData = data;
}

void UploadContext::clearPrepareCallback()
{
    prepareFunction = nullptr;
    prepareData = nullptr;
}

UploadContext::UploadContext(UploadApp* app) : uploadLimit(0), app(app) {}
