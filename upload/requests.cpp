// The engine's requests to the upload script: the listing, the upload batches, the
// overwrite request and the album notice.
#include "upload/reasons.h"
#include "upload/uploadcontext.h"
#include "upload/uploadutil.h"
#include "upload/vocabulary.h"

#include "service/codes.h"
#include "service/configmanager.h"
#include "service/filedescriptor.h"
#include "service/user.h"
#include "service/webclient.h"

#include <wx/log.h>
#include <wx/xml/xml.h>

#include <sys/stat.h>

#include <string>

namespace {

// A local file has changed since the preparation read it: its bytes, its size, or the
// file found at its path.
bool changedSince(const UploadFile& item, const struct stat& now)
{
    return FileState::of(now) != item.source;
}

// Deletes the upload's temporary pieces on every way out of the upload.
class PieceCleanup
{
public:
    PieceCleanup(const UploadFileArray& items, const PieceFolder& folder) : items(items), folder(folder) {}
    ~PieceCleanup()
    {
        if (armed)
            for (const auto& item : items)
                if (item->flags & UploadFile::TempFile)
                    folder.removePiece(item->path);
    }
    PieceCleanup(const PieceCleanup&) = delete;
    PieceCleanup& operator=(const PieceCleanup&) = delete;
    // The pieces are gone already.
    void dismiss() { armed = false; }

private:
    const UploadFileArray& items;
    const PieceFolder& folder;
    bool armed = true;
};

wxString uploadUrl()
{
    return ConfigManager::get()->getUploadUrl();
}

// After a request: its whole files that changed meanwhile do not count, whatever the
// service stored of them. (Pieces are copies, checked when they were made.)
void noteChangedFiles(const UploadBatch& batch, UploadErrorHash& errors)
{
    for (const UploadFile* item : batch) {
        struct stat now;
        if (!(item->flags & UploadFile::TempFile)
            && (::stat(item->path.fn_str(), &now) != 0 || changedSince(*item, now)))
            errors[item->name] = reason::changed;
    }
}

} // namespace

UploadBatch UploadContext::itemsToSend(const UploadBatch& batch, UploadErrorHash& errors, bool& unreadable,
                                       bool& stopped) const
{
    UploadBatch going;
    for (UploadFile* item : batch) {
        // A turn for the application before each file is looked at: a request of many
        // files takes a while to make.
        if (prepareFunction && prepareFunction(prepareData, 0, 0) != 0) {
            stopped = true;
            return UploadBatch();
        }
        struct stat now;
        const bool piece = item->flags & UploadFile::TempFile;
        const FileDescriptor file(piece ? pieceFolder.openPiece(item->path)
                                        : openRegularFile(item->path.fn_str(), &now));
        if (file.get() < 0) {
            unreadable = true;
            nameLeftOut(errors, item->name, reason::unreadable);
        } else if (!piece && changedSince(*item, now)) {
            errors[item->name] = reason::changed;
        } else {
            going.push_back(item);
        }
    }
    return going;
}

WebClient::FileOpener UploadContext::opener(const UploadFile& item) const
{
    if (item.flags & UploadFile::TempFile)
        return [this, path = item.path] { return pieceFolder.openPiece(path); };
    return [path = std::string(item.path.fn_str())] { return openRegularFile(path.c_str()); };
}

int UploadContext::getRemoteDirectories(WebClient& client, const User& member, Directory& root)
{
    client.addPostData(vocabulary::SUID, member.id);
    client.addPostData(vocabulary::mode, vocabulary::clientMode);
    if (const int code = client.post(uploadUrl()))
        return code;
    wxXmlDocument reply;
    if (const int code = client.getXmlResponse(reply))
        return code;
    return readListing(*reply.GetRoot(), root);
}

int UploadContext::upload(WebClient& client, const User& member, const wxString& destination,
                          const wxArrayString& paths, double* estimate, wxArrayString& successful,
                          bool* refusedWhole)
{
    using namespace vocabulary;
    UploadFileArray items;
    PieceCleanup cleanup(items, pieceFolder);
    UploadBatchArray batches;
    UploadErrorHash errors;
    wxArrayString existing, selected;

    if (refusedWhole)
        *refusedWhole = false;
    int prepared = prepareFiles(paths, items, &errors);
    if (prepared == ResultCode::Aborted) {
        // Stopped while files were split: nothing went out, so nothing is asked, counted
        // or announced. The preparation has deleted its pieces.
        if (estimate)
            *estimate = 0;
        return prepared;
    }
    const std::int64_t total = makeBatches(items, batches);
    if (estimate)
        *estimate = static_cast<double>(total);

    const wxString url = uploadUrl();
    const wxString memberId = member.id;
    int stopped = 0;
    bool refused = false;
    bool unreadable = false;
    for (const UploadBatch& packed : batches) {
        // Files are opened only as the request reads them; those that cannot be opened now
        // stay out, and the others go.
        bool asked = false;
        const UploadBatch batch = itemsToSend(packed, errors, unreadable, asked);
        if (asked) {
            // Stopped before this request went out, as a cancel during it would have.
            stopped = ResultCode::Aborted;
            break;
        }
        if (batch.empty())
            continue;
        client.addPostData(SUID, memberId);
        client.addPostData(mode, clientMode);
        client.addPostData(funct, uploadFunct);
        client.addPostData(destDir, destination);
        for (const UploadFile* item : batch) {
            client.addPostData(fsize, wxString::Format("%lld", static_cast<long long>(item->totalSize)));
            client.addPostFileSource(file, opener(*item), item->size, item->path, item->sourcePath);
        }
        stopped = client.postOnce(url);
        noteChangedFiles(batch, errors);
        if (stopped != 0)
            break;
        wxXmlDocument reply;
        if ((stopped = client.getXmlResponse(reply)) != 0)
            break;
        const wxXmlNode& root = *reply.GetRoot();
        const size_t existingBefore = existing.size();
        if (root.GetName() == "drovik_existing")
            refused = readExisting(root, existing, errors);
        else if (root.GetName() == "drovik_report")
            refused = readReport(root, errors);
        if (refused) {
            // A message for the whole request (an expired session): nothing of it was
            // stored, and the later requests would be refused alike.
            if (existing.size() > existingBefore)
                existing.RemoveAt(existingBefore, existing.size() - existingBefore);
            break;
        }
        // Only items of a request that went through and was answered count as sent.
        for (UploadFile* item : batch)
            item->sent = true;
    }
    nameUnsentFiles(items, stopped, refused, errors);

    if (app)
        app->showExistingFiles(existing, selected);
    selected = replaceable(selected, errors);
    bool overwriteRefused = false;
    overwriteExisting(client, member, destination, existing, selected, errors, &overwriteRefused);
    if (refusedWhole)
        *refusedWhole = refused || overwriteRefused;
    if (app)
        app->showUploadErrors(errors);
    const size_t before = successful.size();
    collectSuccessful(items, existing, selected, errors, successful);
    cleanup.dismiss();

    if (successful.size() > before) {
        client.addPostData(SUID, memberId);
        client.addPostData(mode, albumMode);
        client.addPostData(successfulUploads, one);
        client.addPostData(destDir, destination);
        client.postOnce(url);
    }
    if (unreadable && prepared == ResultCode::Success)
        prepared = ResultCode::FilesUnreadable;
    return stopped ? stopped : prepared;
}

int UploadContext::overwriteExisting(WebClient& client, const User& member, const wxString& destination,
                                     const wxArrayString& existing, const wxArrayString& selected,
                                     UploadErrorHash& errors, bool* refusedWhole)
{
    using namespace vocabulary;
    if (refusedWhole)
        *refusedWhole = false;
    if (existing.empty())
        return 0;
    size_t match = 0;
    for (const wxString& name : existing) {
        client.addPostData(file, name);
        if (match < selected.size() && name == selected[match]) {
            client.addPostData(sFile, name);
            ++match;
        }
    }
    client.addPostData(SUID, member.id);
    client.addPostData(mode, clientMode);
    client.addPostData(funct, overwriteFunct);
    client.addPostData(op, overwriteSelected);
    client.addPostData(currentDir, destination);

    int code = client.postOnce(uploadUrl());
    wxXmlDocument reply;
    if (code == 0)
        code = client.getXmlResponse(reply);
    // A message for the whole request refuses every replacement, as a failure does.
    const bool refused = code == 0 && readReport(*reply.GetRoot(), errors);
    if (refusedWhole)
        *refusedWhole = refused;
    if (code != 0 || refused) {
        // The chosen files were not replaced: they must not count as uploaded.
        for (const wxString& name : selected)
            errors[name] = reason::replaceFailed;
        return code;
    }
    return 0;
}
