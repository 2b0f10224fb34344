// The upload engine: directory listing, item preparation and splitting, batch packing,
// the upload requests with their replies, the overwrite request and the album notice.
#pragma once

#include "upload/directory.h"
#include "upload/piecefolder.h"
#include "upload/uploadapp.h"
#include "upload/uploadfile.h"

#include "service/webclient.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>

class User;
class wxXmlNode;

class UploadContext
{
public:
    explicit UploadContext(UploadApp* app);
    UploadContext(const UploadContext&) = delete;
    UploadContext& operator=(const UploadContext&) = delete;

    // A listing entry of more levels than this is skipped: no remote folder is that deep,
    // and the tree controls free their items recursively.
    static constexpr size_t maxEntryLevels = 256;
    // So is an entry whose upload path has more characters than this (256 levels of the
    // longest names that a file system allows).
    static constexpr size_t maxEntryLength = 65536;
    // A listing that would make more nodes than this is refused as unreadable (316).
    // A node costs about 450 bytes, so a listing stays near 20 MB.
    static constexpr size_t maxListedNodes = 50000;

    // Listing: posts the request, sets uploadLimit and adds the directories under root.
    // 0, a code of the web client, or a code of readListing; on a failure the limit and
    // the tree stay as they were.
    int getRemoteDirectories(WebClient& client, const User& member, Directory& root);
    // Reads a listing reply's root: sets uploadLimit and adds the "dir" entries under tree,
    // a fresh root. 0; 323 when the reply holds an "error" entry and no "dir" entry (the
    // service refuses the listing, as when it has forgotten the session); 316 when the
    // entries would make more than maxListedNodes nodes. On a failure the limit is
    // unchanged and the tree has no children.
    int readListing(const wxXmlNode& root, Directory& tree);
    // Adds one "dir" element of the listing to the tree; returns the number of nodes made.
    // An entry of more than maxEntryLevels levels or maxEntryLength characters makes none.
    size_t addDirectory(Directory& root, const wxXmlNode& entry);

    // Estimated size of one upload request carrying fileCount items whose file names have
    // nameLen bytes in all and whose data has dataSize bytes in all.
    static std::int64_t estimateRequestSize(std::int64_t nameLen, std::int64_t dataSize, std::int64_t fileCount);
    // Makes the items of the given local files, splitting those that do not fit the limit
    // into temporary pieces in pieceFolder. 0; 314 when some file could not be read; 327
    // when a piece could not be made or written there (the temporary folder is full or
    // cannot be written; it goes before 314), the file being left out. 2 when the
    // preparation function asked to stop: the items and pieces made by this call are gone
    // again, and items is as it was. A file that changed while it was copied into pieces
    // is left out too, and so is one whose own name holds a control character (no part
    // header can carry it). Every file left out gets its row in leftOut (when given).
    int prepareFiles(const wxArrayString& paths, UploadFileArray& items, UploadErrorHash* leftOut = nullptr);

    // The application's function during the preparation: called before each file, once
    // all are done, and after each stretch of the copy of files into pieces, with the
    // bytes copied so far in this preparation and the bytes of all the files that it
    // splits. That total is 0 until the first file to split is met; from then on every
    // call has it. A non-zero return stops the preparation. The upload calls it again
    // before each file that it puts into a request, with 0 and 0; a non-zero return then
    // ends the upload's requests before that request, as a cancelled transfer does (2).
    // Nothing is called while none is installed.
    typedef int (*PrepareFunction)(void* data, double copied, double total);
    void setPrepareCallback(PrepareFunction function, void* data);
    void clearPrepareCallback();

    // Sorts the items largest first and packs them first fit into batches. Returns the sum
    // of the batches' estimates.
    std::int64_t makeBatches(UploadFileArray& items, UploadBatchArray& batches);

    // One upload of the local files into the remote directory with the given upload path.
    // Writes the estimated size of all batch requests through estimate before the first
    // request and appends the names that count as uploaded to successful. A file that
    // cannot be opened when its request is built is left out of it (the result is then
    // 314); a file that is found changed since the preparation read it does not count and
    // gets an error entry under its name. A reply that refuses its request whole ends the
    // requests as a failed one does, with no code of its own: the service's message is in
    // the error dialog, and refusedWhole (when given) is set; so it is when the overwrite
    // request is refused whole. Every file that does not count has a row in the error
    // dialog: the service's message, or the program's own reason (see reasons.h), also
    // for each file that a stopped upload never sent. A preparation stopped by the
    // preparation function returns 2 at once: nothing is sent, no dialog is asked for and
    // no name counts (the estimate written is 0).
    int upload(WebClient& client, const User& member, const wxString& destination,
               const wxArrayString& paths, double* estimate, wxArrayString& successful,
               bool* refusedWhole = nullptr);

    // Reply readers. Each returns whether it filed a message under no file name (an
    // "error" entry without a "file", or with an empty one): such a message speaks for the
    // whole request, as the service's report of an expired session does, and none of the
    // request's files was stored.
    static bool readExisting(const wxXmlNode& root, wxArrayString& existing, UploadErrorHash& errors);
    static bool readReport(const wxXmlNode& root, UploadErrorHash& errors);
    static bool readError(const wxXmlNode& error, UploadErrorHash& errors);

    // Tells the service which existing names to replace. 0 when existing is empty or the
    // reply was read, else the web client's code or 316. When the request failed, or its
    // reply refused it whole (refusedWhole is then set, when given), the chosen names get
    // an error entry: none was replaced.
    int overwriteExisting(WebClient& client, const User& member, const wxString& destination,
                          const wxArrayString& existing, const wxArrayString& selected,
                          UploadErrorHash& errors, bool* refusedWhole = nullptr);
    // After the requests of an upload that stopped with the code stopped, or that a reply
    // refused whole: names each file with an item that did not go out in an answered
    // request, with why. A name that has a row already (the service's message, or a
    // reason found earlier) keeps it.
    static void nameUnsentFiles(const UploadFileArray& items, int stopped, bool refused, UploadErrorHash& errors);
    // The chosen names that may replace the member's stored files: those without any row
    // in errors. What the service holds under a name with a row may be a changed file, a
    // file of a refused request, or none of the member's.
    static wxArrayString replaceable(const wxArrayString& selected, const UploadErrorHash& errors);
    // Appends the names of the local files that count as uploaded and deletes every
    // temporary piece. Reorders items, existing and selected.
    void collectSuccessful(UploadFileArray& items, wxArrayString& existing, wxArrayString& selected,
                           const UploadErrorHash& errors, wxArrayString& successful);

    // Pure parts, for tests and the benchmark.
    // The "upload_limit" text read as base-10 strtol, clamped to the 32-bit range.
    static std::int32_t parseUploadLimit(const wxString& text);
    // Bytes of every piece but the last when a file whose single-file request costs
    // overhead besides its data is split under limit: k blocks of 2048 with k the largest
    // for which k * 2048 + overhead < limit. 0 when not even one block fits.
    static std::int64_t pieceCapacity(std::int32_t limit, std::int64_t overhead);
    // How a local file of fileSize bytes whose path has nameLen bytes is sent under limit:
    // whole (pieces 0), or as pieces of pieceSize bytes, the last of them lastSize bytes.
    struct SplitPlan
    {
        std::int64_t pieces = 0;
        std::int64_t pieceSize = 0;
        std::int64_t lastSize = 0;
    };
    static SplitPlan planSplit(std::int32_t limit, std::int64_t nameLen, std::int64_t fileSize);
    // The text of an element: the content of its first child node, stripped of white space.
    static wxString elementText(const wxXmlNode& element);

    std::int32_t uploadLimit;  // largest estimated request size; 0 until a listing sets it
    UploadApp* app;            // not owned; may be null (no dialogs)
    PieceFolder pieceFolder;   // where this run's temporary pieces go

private:
    // The items of a batch whose files can be opened now and have not changed since the
    // preparation; a changed one gets its error entry, an unreadable one sets unreadable.
    // The preparation function gets a turn before each item; when it asks to stop, stopped
    // is set and no item goes.
    UploadBatch itemsToSend(const UploadBatch& batch, UploadErrorHash& errors, bool& unreadable,
                            bool& stopped) const;
    // Opens an item's file when its request reads it: a piece through the run's own
    // folder, never by its path.
    WebClient::FileOpener opener(const UploadFile& item) const;

    PrepareFunction prepareFunction = nullptr;
    void* prepareData = nullptr;
};
