// The folder of one run for the temporary pieces of split files: "drovik-XXXXXX" in the
// temporary folder, mode 0700, so that no other user can see, add or swap a piece, and
// locked for as long as the run holds it, so that a later start can tell the folders of
// runs that have ended from those of runs that go on.
#pragma once

#include <wx/string.h>

class PieceFolder
{
public:
    PieceFolder() = default;
    // Removes the folder with whatever is left in it.
    ~PieceFolder();
    PieceFolder(const PieceFolder&) = delete;
    PieceFolder& operator=(const PieceFolder&) = delete;

    // Makes a new empty piece file (0600) in the folder, which is made on first use, and
    // opens it for writing; its path goes to path. The descriptor, or -1 with errno set
    // when the folder or the file cannot be made.
    int createPiece(wxString& path);
    // Opens a piece that createPiece made for reading. The file is reached through the
    // folder that this run made and holds open, never by its path: whatever another user
    // puts at that path is not read. -1 when path names no piece of this folder.
    int openPiece(const wxString& path) const;

    // The folder's path; empty before the first piece.
    const wxString& path() const { return folder; }

    // The temporary folder that the run's folder goes into ($TMPDIR or the system's).
    static wxString temporaryFolder();
    // Removes from the temporary folder every piece folder whose run has ended, with its
    // pieces: folders of this user only, mode 0700, not locked by a live run. Returns how
    // many were removed.
    static int removeAbandoned(const wxString& temporaryFolder);

    // The beginning of the folders' names.
    static const char* const namePrefix;

private:
    bool open();

    int folderFd = -1;  // open on the folder, holding its lock
    wxString folder;
    unsigned long nextPiece = 0;
};
